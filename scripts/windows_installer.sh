#!/usr/bin/env bash
# Builds the Windows installer from a cross build:
#   bash scripts/windows_installer.sh [BUILD_DIR]      (default build-win)
# Stages the programs, the Qt DLLs (Core, Gui, Widgets, the windows platform plugin, the Vista
# style), the MinGW runtime DLLs and the status pictures, then runs makensis. Writes
# BUILD_DIR/sensorcfg-<version>-setup.exe, the version being the CMake project's, and prints
# its path on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
version=$(cache_value CMAKE_PROJECT_VERSION)
qt=$(cache_value SENSORCFG_QT_MINGW)
compiler=x86_64-w64-mingw32-g++-posix # as in cmake/mingw-w64-x86_64.cmake
[ -n "$version" ] && [ -d "$qt" ] || { echo "windows_installer.sh: $build is not a configured cross build" >&2; exit 1; }

stage=$(pwd)/$build/installer-stage
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp "$build/window/sensorcfg.exe" "$stage/"
[ -f "$build/ctl/sensorctl.exe" ] && cp "$build/ctl/sensorctl.exe" "$stage/"
for module in Core Gui Widgets; do
    cp "$qt/bin/Qt5$module.dll" "$stage/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$build/window/translations/qtbase_zh_CN.qm" "$stage/translations/" # Qt's own texts in Chinese
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$compiler" -print-file-name="$runtime")" "$stage/"
done
cp assets/开始.png assets/成功.png assets/失败.png "$stage/"
# Symbols are of no use to the user; the MinGW runtime DLLs come with all of theirs.
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/lib*.dll

installer=$(pwd)/$build/sensorcfg-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
    scripts/installer/sensorcfg.nsi
echo "$installer"
