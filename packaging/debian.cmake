# The Debian package, made by CPack (packaging/package.sh runs it):
# sensorcfg_<version>_<arch>.deb, its version the project's, its maintainer the changelog's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sensorcfg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SENSORCFG_CHANGELOG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configure radar motion and hand-sweep sensor modules")
set(CPACK_PACKAGE_DESCRIPTION
"sensorcfg is a desktop tool for setting up two kinds of small sensor modules
on a serial line: the radar motion module and the hand-sweep module. It reads
their parameters into a window, writes them back, and shows whether the
module answered; its running log shows every frame in the terminal beside the
window.
.
The package also holds sensorctl, which configures the same modules from the
command line, one at a time or a whole production batch, and sensorsim, which
stands in for a module on a pseudo-terminal or a serial port.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries; the window's Chinese texts need a CJK font, which no
# library names; the menu entry opens the tool's console in a terminal.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x-terminal-emulator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# Checked when the package is made, not when a developer configures: the changelog must have an
# entry for this version, and every program its man page.
list(LENGTH SENSORCFG_PROGRAMS program_count)
list(LENGTH SENSORCFG_MAN_PAGES man_page_count)
set(SENSORCFG_PACKAGE_CHECKS ${CMAKE_CURRENT_BINARY_DIR}/package-checks.cmake)
file(WRITE ${SENSORCFG_PACKAGE_CHECKS} "
if(NOT \"${SENSORCFG_CHANGELOG_VERSION}\" STREQUAL \"${PROJECT_VERSION}\")
    message(FATAL_ERROR \"packaging/changelog's newest entry is ${SENSORCFG_CHANGELOG_VERSION}, the \"
                        \"project's version ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}\")
endif()
if(NOT ${man_page_count} EQUAL ${program_count})
    message(FATAL_ERROR \"No man pages were made (is help2man installed?): \"
                        \"bash packaging/package.sh installs what the package needs\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${SENSORCFG_PACKAGE_CHECKS})
include(CPack)
