# comm32_stream: the byte streams of the tests and the bench (Stream.h), one
# generator for both, without GoogleTest.
if(NOT TARGET comm32_stream)
  add_library(comm32_stream STATIC ${CMAKE_CURRENT_LIST_DIR}/Stream.cpp)
  target_include_directories(comm32_stream PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  # Optimised whatever the build: a far side or a checker of the bench makes
  # many records at once, and the compiler does them side by side only so.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Stream.cpp PROPERTIES COMPILE_OPTIONS -O3)
endif()
