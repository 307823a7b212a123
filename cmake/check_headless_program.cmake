# cmake -DPROGRAM=FILE -DOBJDUMP=objdump -P check_headless_program.cmake
# Fails, and removes FILE, when the program loads Qt Gui, Qt Widgets or a display library
# itself. Run after each link of a program that must work without a desktop.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
    OUTPUT_VARIABLE headers RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${errors}")
endif()
# ELF: "  NEEDED               libQt5Core.so.5"; PE: "	DLL Name: Qt5Core.dll".
string(REGEX MATCHALL "(NEEDED|DLL Name:)[ \t]+[^ \t\n]+" loaded "${headers}")
set(forbidden "")
foreach(entry IN LISTS loaded)
    string(REGEX REPLACE "^(NEEDED|DLL Name:)[ \t]+" "" library "${entry}")
    if(library MATCHES "Qt[0-9]*(Gui|Widgets|OpenGL|XcbQpa)|^lib(X11|xcb|GL|EGL|OpenGL|fontconfig|freetype)[.-]")
        list(APPEND forbidden ${library})
    endif()
endforeach()
if(forbidden)
    file(REMOVE ${PROGRAM})
    message(FATAL_ERROR "${PROGRAM} must run without a desktop, but it loads: ${forbidden}")
endif()
