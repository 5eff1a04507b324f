# The Debian package: `cpack --preset deb` after the default build (see the README).
set(PCSUITE_MAINTAINER "pcsuite developers <pcsuite@example.org>" CACHE STRING
    "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcsuite)
set(CPACK_PACKAGE_CONTACT "${PCSUITE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "DOS menu launcher and screen-buffer service on a virtual PC in the terminal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The launcher START and the resident screen-buffer service SCRBUF of a
menu-driven DOS application suite, with the virtual IBM PC they run on,
shown in a terminal by pchost. idtool writes the launcher's module
description files and pictool its start-up logos. The package holds a
demo site (pchost --demo) and the libraries and headers to write module
programs with (find_package(pcsuite) in CMake).")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pchost (and pictool) load these libraries the first time they need them (machine/library.h),
# which dpkg-shlibdeps cannot see: each named here as the package that holds it on the build
# machine. The names are those the programs load.
set(PCSUITE_LOADED_LIBRARIES libchafa.so.0 libpng16.so.16 libz.so.1 libcups.so.2 libcairo.so.2
    libvterm.so.0 libutf8proc.so.2 libsodium.so.23)
set(PCSUITE_LOADED_PACKAGES)
foreach(lib IN LISTS PCSUITE_LOADED_LIBRARIES)
  execute_process(COMMAND dpkg-query -S "*/${lib}" OUTPUT_VARIABLE owner ERROR_QUIET)
  string(REGEX MATCH "^[^:,]+" package "${owner}")
  if(package)
    list(APPEND PCSUITE_LOADED_PACKAGES ${package})
  elseif(lib STREQUAL "libchafa.so.0")
    list(APPEND PCSUITE_LOADED_PACKAGES "libchafa0t64 | libchafa0")
  endif()
endforeach()
list(REMOVE_DUPLICATES PCSUITE_LOADED_PACKAGES)
# The PDFs of printouts are set in DejaVu Sans Mono, which cairo finds through fontconfig.
list(APPEND PCSUITE_LOADED_PACKAGES fonts-dejavu-core)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${PCSUITE_LOADED_PACKAGES})
# Screenshots draw text with the console font of console-data.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
# The site server writes to the journal through libsystemd, loaded only when it runs under it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_PACKAGE_RECOMMENDS}, libsystemd0")
# Stripped programs in the package, their debug information in pcsuite-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The site server's user is made at install (sysusers.d), before its unit may be enabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
