#!/usr/bin/env bash
# Runs a command with every core busy, as on a CI machine that other builds share:
#   bash tests/busy.sh [--processes N] COMMAND [ARGUMENT...]
# starts N CPU-bound processes (default: nproc), runs COMMAND under that load and exits with its
# status. The load stops on every way out: when COMMAND ends, when this script is interrupted or
# ended by a signal, and even when it is killed outright (each load process checks, between its
# rounds of work, that this script still runs).
set -u

count=$(nproc)
if [ "${1-}" = --processes ]; then
    count=${2-}
    shift 2 || true
fi
if [ $# -eq 0 ] || ! [[ $count =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash tests/busy.sh [--processes N] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

owner=$$
load=()
stop_load() {
    [ ${#load[@]} -eq 0 ] && return
    kill "${load[@]}" 2>/dev/null
    wait "${load[@]}" 2>/dev/null
    load=()
}
trap stop_load EXIT
# A signal ends the script (and so the load, through the EXIT trap) with the usual status.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < count; i++)); do
    # Pure computation in the shell: no system call but the check on the owner, about every
    # tenth of a second of work.
    (
        trap - HUP INT TERM
        while kill -0 "$owner" 2>/dev/null; do
            for ((n = 0; n < 100000; n++)); do :; done
        done
    ) &
    load+=($!)
done
echo "busy.sh: $count CPU-bound processes running; now: $*" >&2

"$@"
status=$?
stop_load
echo "busy.sh: load stopped; the command ended with status $status" >&2
exit "$status"
