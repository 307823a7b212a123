#!/usr/bin/env bash
# The tool as it is installed (sensorcfg, with its own screen scaling, fonts and language) against
# sensorsim at the other end of a pseudo-terminal, which is the port chosen when the window opens.
# Options before "--" go to sensorsim, those after it to sensorcfg:
#   bash scripts/demo.sh --only hand --acks --split 5
#   bash scripts/demo.sh -- --lang en
set -euo pipefail
cd "$(dirname "$0")/.."
sim_options=()
window_options=()
while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then
        shift
        window_options=("$@")
        break
    fi
    sim_options+=("$1")
    shift
done

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target sensorcfg sensorsim
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here (DISPLAY is not set): start it from a desktop session, or run" >&2
    echo "    xvfb-run -a bash scripts/demo.sh" >&2
    exit 1
fi

# sensorsim says "pty: PATH" first; what it prints after that (every frame) goes to a file, so
# that the console shows the tool's own log.
sim_log=$PWD/build/demo-sensorsim.log
coproc SIM { exec build/sim/sensorsim --pty "${sim_options[@]}"; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
read -r -t 5 first <&"${SIM[0]}" || { echo "demo: sensorsim did not start" >&2; exit 1; }
case $first in
    "pty: "*) port=${first#pty: } ;;
    *) echo "demo: sensorsim said \"$first\", not its port" >&2; exit 1 ;;
esac
# A coprocess's descriptors are not passed to background jobs: a copy of its output is.
exec {sim_output}<&"${SIM[0]}"
cat <&"$sim_output" >"$sim_log" &
echo "sensorsim is on $port (its frames: $sim_log)"

# The tool reads its status pictures from the working directory.
cd assets
status=0
../build/window/sensorcfg --port "$port" "${window_options[@]}" || status=$?
exit $status
