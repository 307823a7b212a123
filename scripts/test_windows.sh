#!/usr/bin/env bash
# The Windows version: provides Qt for MinGW (scripts/build_qt_mingw.sh: unpacked from a cached
# build, or built from Debian's source once), cross-builds the tool, its Windows tests and the
# pause benchmark in build-win, builds the Linux sensorsim the tests talk to (build-linux-sim),
# runs the tests under Wine in a sealed namespace (scripts/wine_env.sh), builds the installer
# and checks its silent install, start and uninstall under Wine.
#   bash scripts/test_windows.sh [--qt-from-source]
# Needs root (the private mounts) and the packages `scripts/setup.sh --tests` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
jobs=$(nproc)
step_started=$SECONDS
step() {
    echo "== $1 ($((SECONDS - step_started)) s since the last step)"
    step_started=$SECONDS
}

step "Qt for MinGW"
qt=$(bash scripts/build_qt_mingw.sh "$@" | tail -n1)

step "Linux sensorsim"
cmake -S . -B build-linux-sim -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-linux-sim -j"$jobs" --target sensorsim

step "Windows cross build"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSENSORCFG_QT_MINGW="$qt" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DSENSORCFG_BENCH=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(pwd)/scripts/wine_qtest.sh" >/dev/null
cmake --build build-win -j"$jobs"

step "Windows installer"
installer=$(bash scripts/windows_installer.sh build-win | tail -n1)

step "Windows tests and installer under Wine"
SENSORSIM=$(pwd)/build-linux-sim/sim/sensorsim bash scripts/wine_env.sh bash -c '
    set -e
    (cd build-win && ctest --output-on-failure --timeout 600)
    bash scripts/installer/check_install.sh "$1"
' wine-tests "$installer"
step "done"
