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
# A small screen, 1366 x 768 with a 40-pixel panel at the bottom, as a window manager publishes
# it (the display keeps the free area set before the window starts: -noreset).
xvfb-run -a -s "-noreset -screen 0 1366x768x24 -dpi 96" bash -c \
    'xprop -root -f _NET_WORKAREA 32cccc -set _NET_WORKAREA "0, 0, 1366, 728" && exec "$@"' _ \
    ../build-tools/scripts/screenshots ../build-tools/sim/sensorsim "$out" small
