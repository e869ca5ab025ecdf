# The library's layers, each an object library of its own, and what each may
# include made a matter of the build rather than of review.
#
# A header is always named "<layer>/<file>.h", and the folders that a target
# searches decide which ones it finds. They are made here in the build tree,
# of symbolic links to the sources:
#
#   layers/<layer>/own/<layer>    the whole source folder: its rooms'
#                                 (subfolders') and internal headers, for the
#                                 layer's own sources only (PRIVATE);
#   layers/<layer>/face/<layer>   the headers the layers above use inside the
#                                 library (INTERFACE, passed upwards along the
#                                 one-way links of target_link_libraries);
#   layers/installed/<layer>      the installed headers of every layer: what a
#                                 program that uses the library sees, and all
#                                 that app/ and the bench see.
#
# So a layer that includes a header of a layer above it, or reaches into
# another layer's rooms or internals, fails to compile. The tests reach in
# on purpose and are given the source tree itself (tests/CMakeLists.txt).

set(COMM32_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)
# Made afresh at each configuration, so that a header taken off a list is gone.
file(REMOVE_RECURSE ${COMM32_LAYERS_DIR})
file(MAKE_DIRECTORY ${COMM32_LAYERS_DIR}/installed)

# Links `folder`/<layer>/<header> to the source of each header.
function(comm32_link_headers folder layer)
  file(MAKE_DIRECTORY ${folder}/${layer})
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${layer}/${header})
      message(FATAL_ERROR "cmake/Layers.cmake: no ${layer}/${header}")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer}/${header} ${folder}/${layer}/${header}
         SYMBOLIC)
  endforeach()
endfunction()

# The folder that holds a link to the whole source folder `name`, for the
# layers' own sources. (app/ makes its rooms' folders the same way, under
# layers/app/: app/CMakeLists.txt.)
function(comm32_own_folder name out)
  set(folder ${COMM32_LAYERS_DIR}/${name}/own)
  file(MAKE_DIRECTORY ${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${folder}/${name} SYMBOLIC)
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# comm32_layer(<layer> [INSTALLED <header>...] [FACE <header>...] [BELOW <target>...])
# Makes the object library comm32_<layer> of the sources in <layer>/ and its
# rooms (subfolders). INSTALLED headers
# are installed and seen by every layer above and by users; FACE headers only
# by the layers above, inside the library. BELOW names the layer it builds on.
function(comm32_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INSTALLED;FACE;BELOW")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  set(target comm32_${layer})
  add_library(${target} OBJECT ${sources})
  comm32_own_folder(${layer} own)
  set(face ${COMM32_LAYERS_DIR}/${layer}/face)
  comm32_link_headers(${face} ${layer} ${arg_INSTALLED} ${arg_FACE})
  comm32_link_headers(${COMM32_LAYERS_DIR}/installed ${layer} ${arg_INSTALLED})
  target_include_directories(${target} PRIVATE ${own} INTERFACE ${face})
  target_link_libraries(${target} PUBLIC ${arg_BELOW} Threads::Threads)
  # Built once for both variants of the library. Only what a user of the
  # component calls is exported from the shared library (COMM32_API,
  # platform/Export.h); everything else is hidden, which the static library
  # and the tests linking it do not notice.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  list(TRANSFORM arg_INSTALLED PREPEND ${layer}/)
  set_property(GLOBAL APPEND PROPERTY COMM32_INSTALLED_HEADERS ${arg_INSTALLED})
  set_property(GLOBAL APPEND PROPERTY COMM32_LAYER_TARGETS ${target})
endfunction()
