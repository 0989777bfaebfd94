# Installation as Linux libraries are installed:
#   lib/     libtqxthnk.so.1 (with its dev link), libtqxclnt.so beside it (the
#            thunk loads it by that name from its own folder), libcertkit.so.1
#   include/ tqxthnk.h, certkit.h
#   bin/     tqxhost, tqxfeed, tqxwatch, certkitctl
#   lib/pkgconfig/  tqxthnk.pc, certkit.pc
#   lib/cmake/tqx/  tqxConfig.cmake: imported targets tqx::tqxthnk, tqx::certkit
include(CMakePackageConfigHelpers)

target_include_directories(tqxthnk INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS tqxthnk certkit EXPORT tqxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tqxclnt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/tqxthnk.h include/certkit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tqxhost tqxfeed tqxwatch certkitctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT tqxTargets NAMESPACE tqx:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tqx)
configure_package_config_file(cmake/tqxConfig.cmake.in ${CMAKE_BINARY_DIR}/tqxConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tqx)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tqxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tqxConfig.cmake ${CMAKE_BINARY_DIR}/tqxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tqx)

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH TQX_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(_pc tqxthnk certkit)
  configure_file(cmake/${_pc}.pc.in ${CMAKE_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
