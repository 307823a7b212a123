# A man page for each program, made at build time by help2man from the program's own --help,
# so that the page cannot say anything else than --help does. Without help2man there are none
# (packaging/package.sh installs it; the Debian package is refused without them).
find_program(SENSORCFG_HELP2MAN help2man)
set(SENSORCFG_MAN_PAGES "")
if(NOT SENSORCFG_HELP2MAN OR CMAKE_CROSSCOMPILING)
    message(STATUS "No man pages: help2man not found, or the programs cannot run here")
    return()
endif()

# The NAME line of each page; everything else comes from --help.
set(sensorcfg_man_name "configure radar motion and hand-sweep sensor modules on a serial port")
set(sensorctl_man_name "configure sensor modules from the command line, one or a whole batch")
set(sensorsim_man_name "a stand-in for the sensor modules that sensorcfg configures")

foreach(program IN LISTS SENSORCFG_PROGRAMS)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        # help2man runs help-for-man.sh, which runs the program; the version string gives the
        # page the program's name. No display is needed to print the help, and none is opened.
        COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen
                SENSORCFG_MAN_PROGRAM=$<TARGET_FILE:${program}>
                timeout 60 ${SENSORCFG_HELP2MAN} --no-info --no-discard-stderr --section=1 --locale=C.UTF-8
                "--name=${${program}_man_name}" "--version-string=${program} ${PROJECT_VERSION}"
                --output=${page} ${CMAKE_CURRENT_SOURCE_DIR}/help-for-man.sh
        COMMAND gzip -9nf ${page}
        DEPENDS ${program} ${CMAKE_CURRENT_SOURCE_DIR}/help-for-man.sh
        COMMENT "Man page of ${program} from its --help"
        VERBATIM)
    list(APPEND SENSORCFG_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(sensorcfg_man_pages ALL DEPENDS ${SENSORCFG_MAN_PAGES})
foreach(program IN LISTS SENSORCFG_PROGRAMS)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT ${program})
endforeach()
