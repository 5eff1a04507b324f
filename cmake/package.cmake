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
# pchost loads chafa when it first draws a picture, which dpkg-shlibdeps cannot see: named here
# as the package that holds the library on the build machine.
execute_process(COMMAND dpkg-query -S libchafa.so.0 OUTPUT_VARIABLE PCSUITE_CHAFA_OWNER ERROR_QUIET)
string(REGEX MATCH "^[^:,]+" PCSUITE_CHAFA_PACKAGE "${PCSUITE_CHAFA_OWNER}")
if(NOT PCSUITE_CHAFA_PACKAGE)
  set(PCSUITE_CHAFA_PACKAGE "libchafa0t64 | libchafa0")
endif()
# The PDFs of printouts are set in DejaVu Sans Mono, which cairo finds through fontconfig.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${PCSUITE_CHAFA_PACKAGE}, fonts-dejavu-core")
# Screenshots draw text with the console font of console-data.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
# The site server writes to the journal through libsystemd, loaded only when it runs under it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_PACKAGE_RECOMMENDS}, libsystemd0")
# Stripped programs in the package, their debug information in pcsuite-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
