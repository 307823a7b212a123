#!/bin/bash
# Prints what recording into a PostgreSQL database costs next to a record file, with a server of
# its own (tests/pg_server.sh, on a Unix socket in a temporary folder, removed at the end):
#  - modules per minute on 4 jigs in one batch recording into the database, next to the same
#    batch recording into a file (goal: 0.95x or more), each jig a sensorsim whose modules are
#    put on and taken off by themselves;
#  - sensorctl report over 1,000,000 records in the database (summed up by the server) next to
#    the same records as a file; the two --json outputs are compared, and the import timed.
#
#   cmake --build build --target sensorctl sensorsim
#   bash bench/factory_bench.sh [BUILD_DIR] [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
records=${2:-1000000}
sim=$build/sim/sensorsim
ctl=$build/ctl/sensorctl
cycle=1500,500
jig_modules=10 # per jig

source bench/jig_sims.sh
exit_hooks+=('bash tests/pg_server.sh remove "$work/pg"')

admin=$(bash tests/pg_server.sh start "$work/pg" | sed 's/^SENSORCFG_TEST_PG=//')
database() { # the URI of database $1, created afresh
    psql -q "$admin" -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1" 2>/dev/null
    echo "${admin/\/postgres\?//$1?}"
}

if [ "${SKIP_JIGS:-}" != 1 ]; then
    echo "4 jigs (sensorsim --present-cycle $cycle, $jig_modules modules per jig):"
    paths=()
    for _ in 1 2 3 4; do
        start_sim --only motion --present-cycle "$cycle"
        paths+=("$sim_path")
    done
    file=$(batch_rate "file" "$work/jigs.jsonl" "${paths[@]}")
    db=$(batch_rate "database" "$(database jigs)" "${paths[@]}" -- --spool "$work/jigs-spool.jsonl")
    awk -v a="$db" -v b="$file" 'BEGIN { printf "  database / file: %.3fx (goal 0.95x or more)\n", a / b }'
fi

echo
echo "report over $records records:"
# Four stations' jigs, a failure in 37 followed by its retry (id_before), a day per 100,000.
awk -v n="$records" 'BEGIN {
    split("mismatch no-answer not-saved", bad, " ")
    for (i = 0; i < n; i++) {
        s = i % 4; failed = (i % 37 == 0); retry = (i % 37 == 1)
        before = retry ? 100000 + i - 1 : 12345678
        printf "{\"time\":\"2026-02-%02dT%02d:%02d:%02d.%03d+01:00\",\"station\":\"line%d\",\"sensorctl\":\"0.3.0\",\"port\":\"/dev/ttyUSB%d\",\"kind\":\"motion\",\"id\":%d,\"id_given\":%d,\"id_before\":%d,\"values\":{\"threshold\":5000,\"light\":40,\"delay\":60,\"id\":%d},\"result\":\"%s\",\"ms\":%d}\n",
            1 + int(i / 100000) % 28, int(i / 3600) % 24, int(i / 60) % 60, i % 60, i % 1000, s, s,
            100000 + i, 100000 + i, before, 100000 + i, failed ? bad[1 + i % 3] : "ok", 150 + i % 97
    }
}' >"$work/million.jsonl"
uri=$(database million)
start=$(date +%s.%N)
"$ctl" import "$work/million.jsonl" --to "$uri" >/dev/null
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$records" 'BEGIN { printf "  import: %.1f s (%.0f records/s)\n", e - s, n / (e - s) }'
psql -q "$uri" -c "VACUUM ANALYZE records" 2>/dev/null
time_report() { # label source
    local best=999999 start end
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        "$ctl" --json report "$2" >"$work/report-$1.json"
        end=$(date +%s.%N)
        best=$(awk -v b="$best" -v s="$start" -v e="$end" 'BEGIN { t = e - s; print (t < b ? t : b) }')
    done
    printf '  %-10s %.2f s (best of 3)\n' "$1" "$best" >&2
    echo "$best"
}
file_s=$(time_report file "$work/million.jsonl")
db_s=$(time_report database "$uri")
awk -v a="$db_s" -v b="$file_s" 'BEGIN { printf "  database / file: %.2fx the time\n", a / b }'
same=$(python3 - "$work/report-file.json" "$work/report-database.json" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
a.pop("files"); b.pop("files")
print("the same figures" if a == b else "DIFFERENT figures")
PY
)
echo "  --json of the two, but for \"files\": $same"
