# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, the posix-threads flavour (the
# win32 flavour has no std::thread), against Qt built for MinGW by scripts/build_qt_mingw.sh.
# The Qt folder: -DSENSORCFG_QT_MINGW=..., else the environment's SENSORCFG_QT_MINGW, else the
# script's default cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT SENSORCFG_QT_MINGW)
    if(DEFINED ENV{SENSORCFG_QT_MINGW})
        set(SENSORCFG_QT_MINGW $ENV{SENSORCFG_QT_MINGW})
    else()
        set(SENSORCFG_QT_MINGW $ENV{HOME}/.cache/sensorcfg/qt5-mingw-5.15.8)
    endif()
endif()
set(SENSORCFG_QT_MINGW ${SENSORCFG_QT_MINGW} CACHE PATH "Qt 5.15 qtbase built for MinGW-w64")
# try_compile projects see the toolchain file again; hand them the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SENSORCFG_QT_MINGW)

# libpq for MinGW (scripts/build_sql_mingw.sh): sensorctl hands records to the server as COPY
# data through the driver's libpq connection, so it links libpq itself.
if(NOT SENSORCFG_LIBPQ_MINGW)
    if(DEFINED ENV{SENSORCFG_LIBPQ_MINGW})
        set(SENSORCFG_LIBPQ_MINGW $ENV{SENSORCFG_LIBPQ_MINGW})
    else()
        set(SENSORCFG_LIBPQ_MINGW $ENV{HOME}/.cache/sensorcfg/libpq-mingw-15-openssl-3.0)
    endif()
endif()
set(SENSORCFG_LIBPQ_MINGW ${SENSORCFG_LIBPQ_MINGW} CACHE PATH "libpq (with OpenSSL) built for MinGW-w64")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SENSORCFG_LIBPQ_MINGW)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${SENSORCFG_QT_MINGW} ${SENSORCFG_LIBPQ_MINGW})
set(CMAKE_PREFIX_PATH ${SENSORCFG_QT_MINGW})
# Programs (moc, rcc, uic in Qt's bin/) run on this machine; libraries and headers are Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
