#!/usr/bin/env bash
# Installs what is missing, starts a PostgreSQL server of its own for the database tests (on a
# Unix socket in a temporary folder, removed at the end), builds sensorcfg with its tests against
# Qt 5, and runs every test;
# builds it again against Qt 6 and runs every test there too; the threaded tests run once more
# in a ThreadSanitizer build (Qt 5). Then the three Debian packages are built and checked, and
# installed into a fresh Debian 12 system where their programs run from the installed files; and
# the Windows version is cross-built, tested under Wine and packed as an installer (these two as
# root only: they need debootstrap and private mount namespaces). At the end it prints the time
# each part took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
timings=()
part=
part_started=$SECONDS
started=$SECONDS
step() { # step WHAT: ends the part before, with its time, and announces the next
    [ -n "$part" ] && timings+=("$(printf '%-46s %5d s' "$part" $((SECONDS - part_started)))")
    part=$*
    part_started=$SECONDS
    echo; echo "=== $* ($(date +%T))"
}

step "set-up: the Debian packages that are missing"
bash scripts/setup.sh --tests

step "a PostgreSQL server for the database tests"
# Its own, on a Unix socket in a temporary folder, stopped and removed on every way out.
pg_server=$PWD/tests/pg_server.sh
pg_dir=$(mktemp -d /tmp/sensorcfg-pg.XXXXXX)
trap 'bash "$pg_server" remove "$pg_dir" || true' EXIT
export "$(bash "$pg_server" start "$pg_dir")"
echo "$SENSORCFG_TEST_PG"

step "build and test (Qt 5)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSENSORCFG_QT=5
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure)

step "build and test (Qt 6)"
cmake -S . -B build-qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSENSORCFG_QT=6
cmake --build build-qt6 -j"$jobs"
(cd build-qt6 && ctest --output-on-failure)

step "threaded tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSENSORCFG_QT=5 -DSENSORCFG_TSAN=ON
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest -L threaded --output-on-failure)

step "Debian packages"
bash packaging/package.sh
if [ "$(id -u)" -eq 0 ]; then
    step "the packages on a clean Debian 12"
    bash packaging/prove-clean-install.sh --debs build-pkg
else
    echo "Not root: skipping the clean-system install (sudo bash packaging/prove-clean-install.sh)."
fi
if [ "$(id -u)" -eq 0 ]; then
    step "Windows: cross build, tests under Wine, installer"
    bash scripts/test_windows.sh
else
    echo "Not root: skipping the Windows tests (they need a private mount namespace): sudo bash scripts/test_windows.sh"
fi
step "done"
printf '%s\n' "Time per part:" "${timings[@]/#/  }" "$(printf '  %-46s %5d s' total $((SECONDS - started)))"
