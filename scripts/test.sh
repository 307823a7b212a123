#!/usr/bin/env bash
# Installs what is missing, builds sensorcfg with its tests, and runs every test; the threaded
# tests run once more in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSENSORCFG_TSAN=ON
cmake --build build-tsan -j"$jobs"
(cd build-tsan && ctest -L threaded --output-on-failure)
