#!/usr/bin/env bash
# The Windows version: provides Qt for MinGW (scripts/build_qt_mingw.sh: unpacked from a cached
# build, or built from Debian's source once) and, built from Debian's sources when missing, Qt Sql
# with its PostgreSQL driver, libpq and OpenSSL (scripts/build_sql_mingw.sh, about 2 minutes),
# cross-builds the tool, its Windows tests and the pause benchmark in build-win, builds the Linux
# sensorsim the tests talk to and a Linux sensorctl (build-linux-sim), runs the tests under Wine
# in a sealed namespace (scripts/wine_env.sh), builds the installer and checks its silent
# install, start and uninstall under Wine, and between them the installed sensorctl.exe's
# database mode against a PostgreSQL server of its own on 127.0.0.1 with TLS
# (tests/pg_server.sh --tls, tests/wine_sensorctl.sh --database).
#   bash scripts/test_windows.sh [--qt-from-source]
# SENSORCFG_JOBS: parallel build jobs (default: every core).
# Needs root (the private mounts) and the packages `scripts/setup.sh --tests` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
jobs=${SENSORCFG_JOBS:-$(nproc)}
step_started=$SECONDS
step() {
    echo "== $1 ($((SECONDS - step_started)) s since the last step)"
    step_started=$SECONDS
}

step "Qt for MinGW"
qt=$(bash scripts/build_qt_mingw.sh "$@" | tail -n1)

step "Qt Sql, libpq and OpenSSL for MinGW"
SENSORCFG_LIBPQ_MINGW=$(bash scripts/build_sql_mingw.sh "$qt" | tail -n1)
export SENSORCFG_LIBPQ_MINGW

step "Linux sensorsim and sensorctl"
cmake -S . -B build-linux-sim -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-linux-sim -j"$jobs" --target sensorsim sensorctl

step "Windows cross build"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSENSORCFG_QT_MINGW="$qt" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DSENSORCFG_BENCH=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(pwd)/scripts/wine_qtest.sh" >/dev/null
cmake --build build-win -j"$jobs"

step "Windows installer"
installer=$(bash scripts/windows_installer.sh build-win | tail -n1)

echo "installer: $installer, $(stat -c %s "$installer") bytes"

# The database the installed sensorctl.exe records into, with a Linux station beside it; removed
# on every way out.
pg_dir=$(mktemp -d /tmp/sensorcfg-wine-pg.XXXXXX)
trap 'bash tests/pg_server.sh remove "$pg_dir"' EXIT
export "$(bash tests/pg_server.sh start "$pg_dir" --tls)"
export SENSORCFG_TEST_PG_DIR=$pg_dir SENSORCTL_LINUX=$(pwd)/build-linux-sim/ctl/sensorctl

step "Windows tests and installer under Wine"
SENSORSIM=$(pwd)/build-linux-sim/sim/sensorsim bash scripts/wine_env.sh bash -c '
    set -e
    (cd build-win && ctest --output-on-failure --timeout 600)
    bash scripts/installer/check_install.sh "$1"
' wine-tests "$installer"
step "done"
