# The suites that run on Windows, and here under Wine: the protocol units, the window, the
# controller with its fakes, the Windows port facility, and the tool end to end against the
# Linux sensorsim. The Linux facility's suite and the simulator's own are Linux programs.
# Included by tests/CMakeLists.txt when building for Windows.

sensorcfg_test(test_protocol test_protocol.cpp)
sensorcfg_test(test_layout test_layout.cpp)
sensorcfg_test(test_controller test_controller.cpp support.h)
sensorcfg_test(test_winport test_winport.cpp)
sensorcfg_test(test_fit test_fit.cpp)
# The end-to-end suite starts sensorsim as a program; under Wine it starts the stand-in that has
# scripts/wine_env.sh run the Linux sensorsim on the Linux side.
add_executable(wine_sensorsim wine_sensorsim.cpp)
sensorcfg_test(test_e2e test_e2e.cpp support.h wait_until.h)
# A Windows path, since the tests change the current folder to one on C: (Wine's Z: is the root).
target_compile_definitions(test_e2e PRIVATE SENSORSIM_PATH="Z:$<TARGET_FILE:wine_sensorsim>")
add_dependencies(test_e2e wine_sensorsim)
set_tests_properties(test_controller test_winport test_e2e PROPERTIES LABELS threaded)
foreach(_test test_protocol test_layout test_controller test_e2e)
    target_compile_options(${_test} PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/mingw_posix.h)
endforeach()

# The DLLs a test loads: Qt's and the MinGW runtime's. Under Wine, Unix paths on WINEPATH are
# found through the Z: drive.
get_target_property(_qtcore_dll Qt${SENSORCFG_QT}::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(_qt_bin "${_qtcore_dll}" DIRECTORY)
get_filename_component(_qt_root "${_qt_bin}" DIRECTORY)
set(_dll_path "${_qt_bin}")
foreach(_runtime libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
        OUTPUT_VARIABLE _runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_runtime_dir "${_runtime_path}" DIRECTORY)
    list(APPEND _dll_path "${_runtime_dir}")
endforeach()
# sensorctl links libpq itself (records go as COPY data), so libpq.dll and OpenSSL's DLLs too.
if(SENSORCFG_LIBPQ_MINGW)
    list(APPEND _dll_path "${SENSORCFG_LIBPQ_MINGW}/bin")
endif()
list(REMOVE_DUPLICATES _dll_path)
string(REPLACE ";" "\\;" _dll_path "${_dll_path}")

# Qt's default font engine garbles small Chinese text under Wine; FreeType draws it from the
# CJK font that set-up installs. (Without a console window QtTest on Windows reports to the
# debugger only: scripts/wine_qtest.sh, CTest's emulator, has the report written to a file.)
# Wine's Windows locale and code page follow LANG: the default suites run in its English
# (C.UTF-8: code page 1252), whatever the caller's LANG is.
set(_wine_env "QT_QPA_PLATFORM=windows:fontengine=freetype;QT_PLUGIN_PATH=${_qt_root}/plugins;WINEPATH=${_dll_path}")
foreach(_test test_protocol test_layout test_controller test_winport test_e2e test_fit)
    set_tests_properties(${_test} PROPERTIES ENVIRONMENT "${_wine_env};LANG=C.UTF-8")
endforeach()
# The suites that carry a reason from Windows to the user again, on a Chinese Windows: with
# LANG=zh_CN.UTF-8 (the glibc locale scripts/setup.sh generates) Wine is a Chinese Windows with
# code page 936, whose reasons are Chinese text that a wrong decoding garbles.
foreach(_test test_controller test_winport)
    add_test(NAME ${_test}_zh COMMAND ${_test})
    set_tests_properties(${_test}_zh PROPERTIES ENVIRONMENT "${_wine_env};LANG=zh_CN.UTF-8" TIMEOUT 600
        LABELS threaded)
endforeach()

# The window as installed, with the fonts Windows (here Wine) has, at 100 % and at 150 %: every
# text fits and the hand-sweep tab's firmware row lies inside its page. The display's scale is
# Wine's LogPixels, set before the walk and put back after it.
set(_desktop "HKCU\\Control Panel\\Desktop")
foreach(_scale 100 150)
    math(EXPR _dpi "96 * ${_scale} / 100")
    add_test(NAME test_fit_${_scale}_dpi COMMAND wine reg add ${_desktop} /v LogPixels /t REG_DWORD /d ${_dpi} /f)
    add_test(NAME test_fit_${_scale} COMMAND test_fit "fits:as installed")
    set_tests_properties(test_fit_${_scale}_dpi PROPERTIES FIXTURES_SETUP dpi_${_scale})
    set_tests_properties(test_fit_${_scale} PROPERTIES FIXTURES_REQUIRED dpi_${_scale} ENVIRONMENT
        "QT_QPA_PLATFORM=windows:fontengine=freetype;QT_PLUGIN_PATH=${_qt_root}/plugins;WINEPATH=${_dll_path};SENSORCFG_FIT_SCALE=${_scale}e-2")
endforeach()
set_tests_properties(test_fit_150_dpi PROPERTIES DEPENDS test_fit_100)
add_test(NAME test_fit_dpi_back COMMAND wine reg add ${_desktop} /v LogPixels /t REG_DWORD /d 96 /f)
set_tests_properties(test_fit_dpi_back PROPERTIES FIXTURES_CLEANUP "dpi_100;dpi_150")
# sensorctl.exe detect and selftest against the ports that scripts/wine_env.sh registers: a
# script runs it under Wine, since it is no QtTest program.
# Run in English and in Chinese: its message for a port that cannot be opened carries Windows'
# reason in either language intact.
add_test(NAME sensorctl_hardware COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_sensorctl.sh $<TARGET_FILE:sensorctl>)
set_tests_properties(sensorctl_hardware PROPERTIES ENVIRONMENT "WINEPATH=${_dll_path};LANG=C.UTF-8" TIMEOUT 300)
add_test(NAME sensorctl_hardware_zh COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_sensorctl.sh $<TARGET_FILE:sensorctl>)
set_tests_properties(sensorctl_hardware_zh PROPERTIES ENVIRONMENT "WINEPATH=${_dll_path};LANG=zh_CN.UTF-8"
    TIMEOUT 300)
