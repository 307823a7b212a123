#!/usr/bin/env bash
# Provides Qt 5.15 qtbase built for Windows with MinGW-w64 (posix threads), which the Windows
# cross build links against, in a cache folder kept between runs:
#   SENSORCFG_QT_MINGW   the folder (default ~/.cache/sensorcfg/qt5-mingw-5.15.8)
#   SENSORCFG_QT_MINGW_TARBALL  a prebuilt tree packed as qt5-mingw-5.15.8.tar.xz; used when its
#                        sha256 is the one below (default ../shared/cache/ beside the checkout)
# With --from-source (or no usable tarball) it builds Debian's own qtbase-opensource-src:
# configure takes minutes (its qmake bootstrap is single-threaded), make most of an hour.
# Prints the folder on its last line. Does nothing when the folder is already complete.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build_common.sh

qt_version=5.15.8
cache=${SENSORCFG_QT_MINGW:-$HOME/.cache/sensorcfg/qt5-mingw-$qt_version}
tarball=${SENSORCFG_QT_MINGW_TARBALL:-$(pwd)/../shared/cache/qt5-mingw-$qt_version.tar.xz}
tarball_sha256=1ef0ed22a2d86a01a950d79c97d48b3fa2c8c185fe07d5bfec2f6831186f7072
from_source=no
[ "${1:-}" = --from-source ] && from_source=yes
jobs=$(nproc); [ "$jobs" -gt 2 ] || jobs=2

# The folder is complete once its CMake package and the Windows platform plugin are there.
complete() {
    [ -f "$1/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ] && [ -f "$1/plugins/platforms/qwindows.dll" ]
}

if complete "$cache"; then
    echo "Qt for MinGW already in $cache"
    echo "$cache"
    exit 0
fi

seed_from_tarball() {
    [ -f "$tarball" ] || return 1
    echo "$tarball_sha256  $tarball" | sha256sum --check --status || {
        echo "Ignoring $tarball: its sha256 differs" >&2
        return 1
    }
    local unpack
    unpack=$(mktemp -d "$(dirname "$cache")/unpack.XXXXXX")
    tar -xJf "$tarball" -C "$unpack"
    rm -rf "$cache"
    mv "$unpack/qt5-mingw-$qt_version" "$cache"
    rmdir "$unpack"
}

build_from_source() {
    ensure_deb_src
    local work=${SENSORCFG_QT_MINGW_WORK:-$(dirname "$cache")/qtbase-mingw-work}
    rm -rf "$work"
    mkdir -p "$work/src" "$work/build"
    (cd "$work/src" && apt-get source qtbase-opensource-src)
    local source_dir
    source_dir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "qtbase-opensource-src-$qt_version*" | head -n1)
    [ -n "$source_dir" ] || { echo "Debian's qtbase-opensource-src is not $qt_version" >&2; exit 1; }

    use_posix_compilers "$work/bin"

    local started=$SECONDS
    (cd "$work/build" && "$source_dir/configure" -prefix "$cache" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
        -opensource -confirm-license -release -shared -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu \
        -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent \
        -no-feature-tabletevent \
        -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype)
    echo "Qt configure: $((SECONDS - started)) s"
    started=$SECONDS
    make -C "$work/build" -j"$jobs"
    echo "Qt make: $((SECONDS - started)) s"
    started=$SECONDS
    make -C "$work/build" install
    echo "Qt install: $((SECONDS - started)) s"
    rm -rf "$work"
}

mkdir -p "$(dirname "$cache")"
if [ "$from_source" = no ] && seed_from_tarball; then
    echo "Qt for MinGW unpacked from $tarball"
else
    build_from_source
fi
complete "$cache" || { echo "Qt for MinGW in $cache is incomplete" >&2; exit 1; }
echo "$cache"
