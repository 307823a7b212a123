#!/usr/bin/env bash
# Builds the Windows installer from a cross build:
#   bash scripts/windows_installer.sh [BUILD_DIR]      (default build-win)
# Stages the programs, the Qt DLLs (Core, Gui, Widgets, Sql, the windows platform plugin, the
# Vista style, the PostgreSQL driver), libpq and OpenSSL (scripts/build_sql_mingw.sh's folder:
# SENSORCFG_LIBPQ_MINGW, default ~/.cache/sensorcfg/libpq-mingw-15-openssl-3.0), the MinGW
# runtime DLLs, the status pictures and the licence texts of Qt, PostgreSQL and OpenSSL, then
# runs makensis. Writes
# BUILD_DIR/sensorcfg-<version>-setup.exe, the version being the CMake project's, and prints
# its path on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-win}" && pwd) # relative to the checkout, or absolute

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
version=$(cache_value CMAKE_PROJECT_VERSION)
qt=$(cache_value SENSORCFG_QT_MINGW)
compiler=x86_64-w64-mingw32-g++-posix # as in cmake/mingw-w64-x86_64.cmake
[ -n "$version" ] && [ -d "$qt" ] || { echo "windows_installer.sh: $build is not a configured cross build" >&2; exit 1; }
libpq=${SENSORCFG_LIBPQ_MINGW:-$HOME/.cache/sensorcfg/libpq-mingw-15-openssl-3.0}
[ -f "$libpq/bin/libpq.dll" ] || { echo "windows_installer.sh: no libpq in $libpq (scripts/build_sql_mingw.sh)" >&2; exit 1; }

stage=$build/installer-stage
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/sqldrivers" "$stage/licenses"
cp "$build/window/sensorcfg.exe" "$stage/"
[ -f "$build/ctl/sensorctl.exe" ] && cp "$build/ctl/sensorctl.exe" "$stage/"
for module in Core Gui Widgets Sql; do
    cp "$qt/bin/Qt5$module.dll" "$stage/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# sensorctl adds its own folder to Qt's library paths: Qt finds the driver in sqldrivers\ there,
# and the driver finds libpq (and libpq its OpenSSL) beside the program.
cp "$qt/plugins/sqldrivers/qsqlpsql.dll" "$stage/sqldrivers/"
for dll in libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
    cp "$libpq/bin/$dll" "$stage/"
done
cp -r "$qt/share/licenses/qt" "$stage/licenses/Qt"
cp -r "$libpq/share/licenses/postgresql" "$stage/licenses/PostgreSQL"
cp -r "$libpq/share/licenses/openssl" "$stage/licenses/OpenSSL"
cp "$build/window/translations/qtbase_zh_CN.qm" "$stage/translations/" # Qt's own texts in Chinese
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$compiler" -print-file-name="$runtime")" "$stage/"
done
cp assets/开始.png assets/成功.png assets/失败.png "$stage/"
# Symbols are of no use to the user; the MinGW runtime DLLs come with all of theirs.
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/lib*.dll "$stage"/Qt5Sql.dll \
    "$stage"/sqldrivers/qsqlpsql.dll

installer=$build/sensorcfg-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$installer" \
    scripts/installer/sensorcfg.nsi
echo "$installer"
