#!/usr/bin/env bash
# Installs what is missing, builds sensorcfg and starts it in the folder with its pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target sensorcfg sensorsim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
sensorcfg is a desktop program, and there is no display here (DISPLAY is not set).
Start it from a desktop session, or in a virtual display:
    xvfb-run -a bash scripts/run.sh
MSG
    exit 1
fi
# The tool reads its status pictures from the working directory.
cd assets
exec ../build/window/sensorcfg "$@"
