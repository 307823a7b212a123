# Sourced by the benchmarks that run production batches against sensorsim on pseudo-terminals.
# Set before sourcing: sim and ctl (the two programs) and jig_modules (modules per jig).
# Gives: $work, a folder removed at the end, with profile.json in it; start_sim; batch_rate;
# and exit_hooks, commands run at the end before the simulators are stopped.

work=$(mktemp -d /tmp/sensorcfg-bench.XXXXXX)
chmod 755 "$work" # a database server of another user writes beside the records
sims=()
exit_hooks=()
cleanup() {
    local hook
    for hook in "${exit_hooks[@]}"; do eval "$hook" >/dev/null 2>&1 || true; done
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# start_sim OPTION...: a sensorsim with the options given; its pseudo-terminal's path in $sim_path.
start_sim() {
    local log=$work/sim${#sims[@]}.log
    "$sim" --pty "$@" >"$log" 2>&1 &
    sims+=($!)
    sim_path=
    for _ in $(seq 200); do
        sim_path=$(sed -n 's/^pty: //p' "$log" | head -n 1)
        [ -n "$sim_path" ] && return
        sleep 0.05
    done
    echo "sensorsim did not start" >&2
    exit 1
}

echo '{"delay": 60, "light": 40}' >"$work/profile.json"

# batch_rate LABEL RECORD PORT... [-- OPTION...]: a batch of `jig_modules` per port, recording
# into RECORD with the options given. Says "LABEL: N of M modules ok in S s: R modules/min" on
# standard error and prints R.
batch_rate() {
    local label=$1 record=$2
    shift 2
    local ports=() options=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        ports+=(--port "$1")
        shift
    done
    [ $# -gt 0 ] && shift && options=("$@")
    local count=$((jig_modules * ${#ports[@]} / 2)) start end out ok
    start=$(date +%s.%N)
    out=$("$ctl" "${ports[@]}" batch motion --profile "$work/profile.json" --record "$record" "${options[@]}" \
        --id-from 1 --id-to 1000000 --count "$count" 2>/dev/null || true)
    end=$(date +%s.%N)
    ok=$(grep -c ': ok id=' <<<"$out" || true)
    awk -v l="$label" -v n="$ok" -v all="$count" -v s="$start" -v e="$end" \
        'BEGIN { printf "  %s: %d of %d modules ok in %.1f s: %.1f modules/min\n", l, n, all, e - s, n * 60 / (e - s) }' >&2
    awk -v n="$ok" -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", n * 60 / (e - s) }'
}
