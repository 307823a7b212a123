#!/usr/bin/env bash
# Makes the screenshots of the README and docs/window.md again: builds the tool, sensorsim and
# the screenshot driver, and drives the real window in a virtual display, writing into
# assets/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-tools -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSENSORCFG_TOOLS=ON
cmake --build build-tools -j"$(nproc)" --target sensorsim screenshots
mkdir -p assets/screenshots
out=$(pwd)/assets/screenshots
cd assets # the status pictures are read from the working directory
for language in zh en; do
    xvfb-run -a -s "-screen 0 1024x1024x24 -dpi 96" ../build-tools/scripts/screenshots ../build-tools/sim/sensorsim "$out" \
        $([ $language = en ] && echo en)
done
