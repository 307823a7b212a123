# The Debian packages, made by CPack (packaging/package.sh runs it), one per install component:
#   sensorcfg   the window, its pictures, menu entry, icon and man page: for a desktop
#   sensorctl   the command line: Qt Core only, for production stations without a desktop
#   sensorsim   the module simulator, for demos and training; Qt Core only
# Each is <name>_<version>_<arch>.deb, its version the project's, its maintainer the changelog's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sensorcfg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SENSORCFG_CHANGELOG_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${SENSORCFG_PROGRAMS})
foreach(program IN LISTS SENSORCFG_PROGRAMS)
    string(TOUPPER ${program} component)
    set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${program}) # not CPack's sensorcfg-<component>
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# Each description: its summary line, then the text.
set(CPACK_DEBIAN_SENSORCFG_DESCRIPTION
"configure radar motion and hand-sweep sensor modules
sensorcfg is a desktop tool for setting up two kinds of small sensor modules
on a serial line: the radar motion module and the hand-sweep module. It reads
their parameters into a window, writes them back, and shows whether the
module answered; its running log shows every frame in the terminal beside the
window.
.
The package sensorctl configures the same modules from the command line, and
sensorsim stands in for a module to try the tool without one.")
set(CPACK_DEBIAN_SENSORCTL_DESCRIPTION
"configure sensor modules from the command line
sensorctl reads and writes the parameters of the radar motion module and the
hand-sweep module on a serial line, with the same frames and timing as the
desktop tool sensorcfg: one module from a script, or a whole production batch
on a test jig with a record of every module. Its exit status tells a script
what happened.
.
It needs no desktop: only Qt Core, for production stations without a display.")
set(CPACK_DEBIAN_SENSORSIM_DESCRIPTION
"stand-in for the sensor modules that sensorcfg configures
sensorsim behaves like a radar motion module, a hand-sweep module, or both, on
a pseudo-terminal that it creates or on a serial port, and prints every frame
it receives and sends. It serves demos and training without hardware, and a
firmware or QA engineer on a null-modem cable.")

# The window's Chinese texts need a CJK font, and Qt's own texts (the dialogs' buttons) their
# Chinese translation, which no library names; the menu entry opens the tool's console in a
# terminal.
if(SENSORCFG_QT EQUAL 6)
    set(SENSORCFG_QT_TRANSLATIONS qt6-translations-l10n)
else()
    set(SENSORCFG_QT_TRANSLATIONS qttranslations5-l10n)
endif()
set(CPACK_DEBIAN_SENSORCFG_PACKAGE_DEPENDS "fonts-wqy-zenhei | fonts-noto-cjk, ${SENSORCFG_QT_TRANSLATIONS}")
set(CPACK_DEBIAN_SENSORCFG_PACKAGE_RECOMMENDS "x-terminal-emulator")
set(CPACK_DEBIAN_SENSORCFG_PACKAGE_SUGGESTS "sensorctl, sensorsim")
set(CPACK_DEBIAN_SENSORCTL_PACKAGE_SUGGESTS "sensorsim")

# Every installed file must belong to one of the packages: one installed without a component
# would be left out of all three.
get_cmake_property(SENSORCFG_INSTALL_COMPONENTS COMPONENTS)
foreach(component IN LISTS SENSORCFG_INSTALL_COMPONENTS)
    if(NOT component IN_LIST CPACK_COMPONENTS_ALL)
        message(FATAL_ERROR "Files are installed in the component \"${component}\", which no package "
                            "carries: give install() COMPONENT sensorcfg, sensorctl or sensorsim")
    endif()
endforeach()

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
