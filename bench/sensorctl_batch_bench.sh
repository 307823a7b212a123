#!/bin/bash
# Prints what a production batch costs, against sensorsim on pseudo-terminals:
#  - modules per minute on 4 jigs in one batch next to 1 jig, each jig a sensorsim whose modules
#    are put on and taken off by themselves (--present-cycle);
#  - the CPU and wake-ups of a batch waiting 30 s for a module that never answers, next to
#    `sleep 30`.
#
#   cmake --build build --target sensorctl sensorsim
#   bash bench/sensorctl_batch_bench.sh [BUILD_DIR] [SECONDS_WAITING]
set -euo pipefail

build=${1:-build}
waiting_s=${2:-30}
sim=$build/sim/sensorsim
ctl=$build/ctl/sensorctl
# A module stays on the jig long enough to be found (a read every 500 ms) and configured on a
# loaded machine.
cycle=1500,500
jig_modules=10 # per jig

source "$(dirname "$0")/jig_sims.sh"

if [ "${SKIP_JIGS:-}" != 1 ]; then # SKIP_JIGS=1: the waiting batch only
echo "Parallel jigs (sensorsim --present-cycle $cycle, $jig_modules modules per jig):"
paths=()
for _ in 1 2 3 4; do
    start_sim --only motion --present-cycle "$cycle"
    paths+=("$sim_path")
done
one=$(batch_rate "1 jig" "$work/record1.jsonl" "${paths[0]}")
four=$(batch_rate "4 jigs" "$work/record4.jsonl" "${paths[@]}")
awk -v a="$four" -v b="$one" 'BEGIN { printf "4 jigs / 1 jig: %.2fx (goal 3.8x or more)\n", a / b }'
fi

echo
echo "Waiting ${waiting_s} s for a module that never answers (sensorsim --silent):"
start_sim --only motion --silent
measure() { # label command...
    local label=$1
    shift
    /usr/bin/time -f '%U %S %e %w' -o "$work/time" "$@" >/dev/null 2>&1 || true
    # The last line: a first one says when the command's status was not 0 (timeout's is 124).
    read -r user sys wall switches < <(tail -n 1 "$work/time")
    awk -v l="$label" -v u="$user" -v s="$sys" -v w="$wall" -v c="$switches" \
        'BEGIN { printf "%-22s user %.2f s, sys %.2f s over %.1f s: %.2f %% of a core, %.1f wake-ups/s\n", l, u, s, w, (u + s) * 100 / w, c / w }'
}
measure "sensorctl batch:" timeout -s INT "$waiting_s" "$ctl" --port "$sim_path" batch motion \
    --profile "$work/profile.json" --record "$work/waiting.jsonl"
measure "sleep:" sleep "$waiting_s"
