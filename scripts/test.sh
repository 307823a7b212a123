#!/usr/bin/env bash
# Installs what is missing, builds sensorcfg with its tests, and runs every test; the threaded
# tests run once more in a ThreadSanitizer build. Then the Debian package is built and checked,
# and installed into a fresh Debian 12 system where its programs run from the installed files;
# and the Windows version is cross-built, tested under Wine and packed as an installer (these
# two as root only: they need debootstrap and private mount namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
jobs=$(nproc)
step() { echo; echo "=== $* ($(date +%T))"; }

step "build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure)

step "threaded tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSENSORCFG_TSAN=ON
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest -L threaded --output-on-failure)

step "Debian package"
bash packaging/package.sh
if [ "$(id -u)" -eq 0 ]; then
    step "the package on a clean Debian 12"
    bash packaging/prove-clean-install.sh --deb "$(ls build-pkg/sensorcfg_*.deb)"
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
