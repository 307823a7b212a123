# Programs that must run where there is no desktop (sensorctl, sensorsim): they may reach Qt Core
# but never Qt Gui, Qt Widgets or a library of the display. Two checks, both failing the build:
#   - when the project is configured, their link libraries, followed through every library they
#     link, must not name a forbidden target;
#   - after each link, the libraries the program itself loads (objdump -p: ELF NEEDED entries,
#     or the DLLs of a Windows program) must not be forbidden ones; a program that fails this
#     is removed, so that a second build does not pass over it.
#
#   sensorcfg_headless(TARGET)     in the folder that defines TARGET
#   sensorcfg_check_headless()     once, at the end of the root CMakeLists.txt

set(SENSORCFG_FORBIDDEN_TARGETS "Qt[0-9]*::(Gui|Widgets|OpenGL|OpenGLWidgets|XcbQpa)|X11|xcb|OpenGL::")
set(SENSORCFG_CHECK_LIBRARIES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_headless_program.cmake)

function(sensorcfg_headless target)
    if(CMAKE_OBJDUMP)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                    -P ${SENSORCFG_CHECK_LIBRARIES_SCRIPT}
            VERBATIM)
    else()
        message(STATUS "No objdump: the libraries ${target} loads are not checked after its link")
    endif()
    set_property(GLOBAL APPEND PROPERTY SENSORCFG_HEADLESS_TARGETS ${target})
endfunction()

# Appends to the variable named by OUT every item that TARGET links, directly or through the
# libraries it links; SEEN holds the targets already followed.
function(_sensorcfg_link_closure target out seen)
    set(items ${${out}})
    set(followed ${${seen}})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
        set(target ${aliased})
    endif()
    if(target IN_LIST followed)
        return()
    endif()
    list(APPEND followed ${target})
    get_target_property(type ${target} TYPE)
    set(direct "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(imported ${target} IMPORTED)
        if(NOT imported)
            get_target_property(direct ${target} LINK_LIBRARIES)
        endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct interface)
        if(item MATCHES "-NOTFOUND$" OR item STREQUAL "")
            continue()
        endif()
        # $<LINK_ONLY:Qt5::Gui> and the like: the target inside counts.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        list(APPEND items "${item}")
        if(TARGET ${item})
            _sensorcfg_link_closure(${item} items followed)
        endif()
    endforeach()
    set(${out} ${items} PARENT_SCOPE)
    set(${seen} ${followed} PARENT_SCOPE)
endfunction()

function(sensorcfg_check_headless)
    get_property(targets GLOBAL PROPERTY SENSORCFG_HEADLESS_TARGETS)
    foreach(target IN LISTS targets)
        set(items "")
        set(followed "")
        _sensorcfg_link_closure(${target} items followed)
        foreach(item IN LISTS items)
            if(item MATCHES "${SENSORCFG_FORBIDDEN_TARGETS}")
                message(FATAL_ERROR "${target} must run without a desktop, but it links ${item} "
                                    "(through: ${followed}). Link it to sensorcfg_link, not to the window.")
            endif()
        endforeach()
        message(STATUS "${target} links no display library: ${followed}")
    endforeach()
endfunction()
