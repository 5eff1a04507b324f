# For module authors: the libraries, their public headers (under include/pcsuite) and a CMake
# package, so that find_package(pcsuite) gives pcsuite::toolkit and the rest.
add_library(pcsuite::program ALIAS pcsuite_program)
# Installed as libpcsuite-machine.a and so on: the bare names are too common to own.
foreach(lib machine pcservices toolkit pcwindows common)
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME pcsuite-${lib})
endforeach()
set_target_properties(pcsuite_program PROPERTIES EXPORT_NAME program)
install(TARGETS machine pcservices toolkit pcwindows common pcsuite_program
        EXPORT pcsuite-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${PCSUITE_INSTALL_INCLUDE})
# As Debian's packaging strips them: the libraries keep their symbols, not their debug
# information (three quarters of their size); a debug build installs them whole.
if(CMAKE_STRIP)
  install(CODE "
    if(NOT \"\${CMAKE_INSTALL_CONFIG_NAME}\" STREQUAL \"Debug\")
      file(GLOB archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libpcsuite-*.a\")
      foreach(archive \${archives})
        execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --enable-deterministic-archives
                                \${archive} COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()
install(EXPORT pcsuite-targets NAMESPACE pcsuite:: DESTINATION ${PCSUITE_INSTALL_CMAKE})

include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/pcsuite-config.cmake.in
  ${PROJECT_BINARY_DIR}/pcsuite-config.cmake INSTALL_DESTINATION ${PCSUITE_INSTALL_CMAKE})
# 0.x: a new minor version may change the libraries.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pcsuite-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pcsuite-config.cmake
              ${PROJECT_BINARY_DIR}/pcsuite-config-version.cmake
        DESTINATION ${PCSUITE_INSTALL_CMAKE})
