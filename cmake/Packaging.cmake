# Installation of the libraries with their public headers, a CMake package
# config and a pkg-config file, and three Debian packages made from it:
#   libcomm32-<major>  the shared library            (component `runtime`)
#   libcomm32-dev      headers, static library, .so link, CMake and pkg-config files
#                                                     (component `development`)
#   commtest           the test program and its manual page (component `commtest`)

# Debian's multiarch directory whatever the prefix (GNUInstallDirs picks it
# only for /usr, and the packages are made from a /usr/local configuration).
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
                                   OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(COMM32_INCLUDE_DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/comm32)
set(COMM32_CMAKE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Comm32)
set(COMM32_LIBRARY_TARGETS comm32)
if(TARGET comm32_shared)
  list(APPEND COMM32_LIBRARY_TARGETS comm32_shared)
endif()
foreach(target IN LISTS COMM32_LIBRARY_TARGETS)
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${COMM32_INCLUDE_DESTINATION}>)
endforeach()

install(TARGETS ${COMM32_LIBRARY_TARGETS} EXPORT Comm32Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development)
# What a user of the component includes: the installed headers of each layer
# (CMakeLists.txt names them), and nothing else of the sources.
get_property(COMM32_INSTALLED_HEADERS GLOBAL PROPERTY COMM32_INSTALLED_HEADERS)
foreach(header IN LISTS COMM32_INSTALLED_HEADERS)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES ${header} DESTINATION ${COMM32_INCLUDE_DESTINATION}/${folder}
          COMPONENT development)
endforeach()

install(EXPORT Comm32Targets NAMESPACE Comm32:: DESTINATION ${COMM32_CMAKE_DESTINATION}
        COMPONENT development)
configure_package_config_file(cmake/Comm32Config.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/Comm32Config.cmake
        INSTALL_DESTINATION ${COMM32_CMAKE_DESTINATION})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Comm32ConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Comm32Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Comm32ConfigVersion.cmake
        DESTINATION ${COMM32_CMAKE_DESTINATION} COMPONENT development)
# Relocatable: the prefix is found from the file's own place, so the file is
# right in the packages (/usr) and in any other prefix alike.
file(RELATIVE_PATH COMM32_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/comm32.pc.in ${CMAKE_CURRENT_BINARY_DIR}/comm32.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/comm32.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The program's manual page, compressed as Debian's manual pages are.
set(COMM32_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/commtest.1.gz)
add_custom_command(OUTPUT ${COMM32_MANPAGE}
                   COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/docs/commtest.1 > ${COMM32_MANPAGE}
                   DEPENDS docs/commtest.1 VERBATIM)
add_custom_target(comm32_manpage ALL DEPENDS ${COMM32_MANPAGE})
install(FILES ${COMM32_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT commtest)

# ---- Debian packages -------------------------------------------------------
# Who is named as the packages' maintainer: Debian's own DEBFULLNAME/DEBEMAIL
# when set, else the identity of this source tree's commits.
set(COMM32_DEFAULT_MAINTAINER "")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(COMM32_DEFAULT_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(COMM32_DEFAULT_MAINTAINER "${git_name} <${git_email}>")
    endif()
  endif()
endif()
set(COMM32_PACKAGE_MAINTAINER "${COMM32_DEFAULT_MAINTAINER}" CACHE STRING
    "Maintainer of the Debian packages, as \"Name <address>\"")
if(NOT COMM32_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(WARNING "COMM32_PACKAGE_MAINTAINER (\"${COMM32_PACKAGE_MAINTAINER}\") is not "
                  "\"Name <address>\": set it, or DEBFULLNAME and DEBEMAIL, before making packages")
endif()

set(COMM32_DEB_RELEASE 1)
set(COMM32_DEB_VERSION ${PROJECT_VERSION}-${COMM32_DEB_RELEASE})
set(COMM32_RUNTIME_PACKAGE libcomm32-${PROJECT_VERSION_MAJOR})

# Each package carries the licence and the packaging's changelog in
# /usr/share/doc/<package>/; a plain `cmake --install` leaves them out.
configure_file(cmake/deb/changelog.Debian.in ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian @ONLY)
set(COMM32_DEB_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian.gz)
add_custom_command(OUTPUT ${COMM32_DEB_CHANGELOG}
                   COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian
                           > ${COMM32_DEB_CHANGELOG}
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.Debian VERBATIM)
add_custom_target(comm32_deb_changelog ALL DEPENDS ${COMM32_DEB_CHANGELOG})
foreach(component_package IN ITEMS runtime:${COMM32_RUNTIME_PACKAGE}
                                   development:libcomm32-dev commtest:commtest)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES cmake/deb/copyright ${COMM32_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME comm32)
set(CPACK_PACKAGE_VENDOR "The Comm32 developers")
set(CPACK_PACKAGE_CONTACT "${COMM32_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL development)
if(TARGET comm32_shared)
  list(PREPEND CPACK_COMPONENTS_ALL runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
endif()
if(COMM32_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL commtest)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${COMM32_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE comm32)
# Dependencies come from the binaries (dpkg-shlibdeps). CPack strips the
# binaries itself and keeps their debug symbols in -dbgsym packages (so its
# own CPACK_STRIP_FILES, which would throw them away first, stays off).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMMTEST_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${COMM32_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for the programs linked with it, and the dynamic linker's
# cache refreshed when it comes or goes.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The paragraph both library packages open their extended description with.
set(COMM32_DEB_ABOUT
    "TComm32 opens a serial port by its device name and runs a read thread and a
write thread over asynchronous I/O. Received data, line-error reports and
hang-up requests reach the owner's thread as events; an optional trace log
records every step.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "serial-port component TComm32 (shared library)
${COMM32_DEB_ABOUT}

This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcomm32-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "serial-port component TComm32 (development files)
${COMM32_DEB_ABOUT}

This package contains the headers, the static library, the CMake package
(find_package(Comm32)) and the pkg-config file.")

set(CPACK_DEBIAN_COMMTEST_PACKAGE_NAME commtest)
set(CPACK_DEBIAN_COMMTEST_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_COMMTEST_DESCRIPTION
    "test window and console for the TComm32 serial-port component
commtest opens a serial port with the TComm32 component, sends typed lines
followed by CR LF and shows what comes back. It runs as a Qt window or, with
--console, on standard input and output; --demo uses a built-in virtual
device that echoes every line, and --list-ports lists the serial devices.")
include(CPack)
