# Installation of the library with its public headers, a CMake package config
# and a pkg-config file, and a Debian package of all that plus commtest.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(COMM32_INCLUDE_DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/comm32)
target_include_directories(comm32 PUBLIC $<INSTALL_INTERFACE:${COMM32_INCLUDE_DESTINATION}>)

install(TARGETS comm32 EXPORT Comm32Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The component's header includes the class-library pieces its declarations
# need (TComponent, TObject, TNotifyEvent, Exception), so those are public
# too; the worker threads, the platform's internals and the test hooks are not.
install(FILES platform/Win32.h DESTINATION ${COMM32_INCLUDE_DESTINATION}/platform)
install(FILES component/Comm32.h component/Misc.h
        DESTINATION ${COMM32_INCLUDE_DESTINATION}/component)
install(FILES classlib/Classes.h classlib/SysUtils.h
        DESTINATION ${COMM32_INCLUDE_DESTINATION}/classlib)

install(EXPORT Comm32Targets NAMESPACE Comm32::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Comm32)
configure_package_config_file(cmake/Comm32Config.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/Comm32Config.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Comm32)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Comm32ConfigVersion.cmake
        COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Comm32Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/Comm32ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Comm32)
configure_file(cmake/comm32.pc.in ${CMAKE_CURRENT_BINARY_DIR}/comm32.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/comm32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME comm32)
set(CPACK_PACKAGE_CONTACT "Comm32 developers <comm32@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial-port component TComm32 and its test program commtest")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6 (>= 6.4)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
