#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool with sensorsim at the other end of a
# pseudo-terminal that appears in the port list. Options go to sensorsim, e.g. --acks --split 5.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-tools -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSENSORCFG_TOOLS=ON
cmake --build build-tools -j"$(nproc)" --target sensorsim demo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here (DISPLAY is not set): start it from a desktop session, or run" >&2
    echo "    xvfb-run -a bash scripts/demo.sh" >&2
    exit 1
fi
cd assets
exec ../build-tools/scripts/demo ../build-tools/sim/sensorsim "$@"
