#!/usr/bin/env bash
# sensorctl report over files and over a database of the same records, side by side, at 1 and
# 4 million records (each with its reservation, from report_bench's generator), and the report of
# one station over one day at 4 million; each the median of a few runs on the clock, and the
# file report's peak memory (the whole process, from /usr/bin/time). The server is the tests'
# own (tests/pg_server.sh), with its default settings, removed at the end.
#
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DSENSORCFG_BENCH=ON
#   cmake --build build-release -j4 --target sensorctl report_bench
#   bash bench/report_db_bench.sh [build-release] [runs]
#
# The records reach the database through sensorctl import, which ends with VACUUM (ANALYZE), so the
# report reads the indexes of the IDs alone; import's own speed is bench/import_bench.sh's.
set -euo pipefail
build=${1:-build-release}
runs=${2:-3}
ctl=$build/ctl/sensorctl
generator=$build/bench/report_bench
[ -x "$ctl" ] && [ -x "$generator" ] || { echo "build sensorctl and report_bench in $build first" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/report-db-bench.XXXXXX)
server=$work/pg
cleanup() {
    bash "$here/tests/pg_server.sh" remove "$server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
export "$(bash "$here/tests/pg_server.sh" start "$server")"
psql "host=$server user=sensorcfg-test dbname=postgres" -qc "CREATE DATABASE bench" >/dev/null
uri="postgresql:///bench?host=$server&user=sensorcfg-test"

# Seconds (median of $runs) and peak resident MiB (greatest) of a command, its output dropped.
measure() {
    local times=() peak=0
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
        read -r seconds kib <"$work/time"
        times+=("$seconds")
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
    mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$generator" --write "$work/first.jsonl" 1000000 0
"$generator" --write "$work/rest.jsonl" 3000000 1000000
cat "$work/first.jsonl" "$work/rest.jsonl" >"$work/all.jsonl"
one_day=(--station line1 --since 2026-02-03 --until 2026-02-03)

"$ctl" import "$work/first.jsonl" --to "$uri" >/dev/null
measure "$ctl" report "$work/first.jsonl"; file_1m=$median; file_1m_mib=$mib
measure "$ctl" report "$uri"; db_1m=$median; db_1m_mib=$mib
"$ctl" import "$work/rest.jsonl" --to "$uri" >/dev/null
measure "$ctl" report "$work/all.jsonl"; file_4m=$median; file_4m_mib=$mib
measure "$ctl" report "$uri"; db_4m=$median; db_4m_mib=$mib
measure "$ctl" report "${one_day[@]}" "$uri"; day_db=$median
measure "$ctl" report "${one_day[@]}" "$work/all.jsonl"; day_file=$median

echo "sensorctl report, seconds on the clock (median of $runs), records each with its reservation:"
echo "  1 M records: database $db_1m s, file $file_1m s: database/file $(ratio "$db_1m" "$file_1m") (goal <= 1.0)"
echo "  4 M records: database $db_4m s, file $file_4m s: database/file $(ratio "$db_4m" "$file_4m") (goal <= 1.0)"
echo "  file report 4 M / 1 M: $(ratio "$file_4m" "$file_1m") (goal <= 4.2)"
echo "  one station, one day (${one_day[*]}) over 4 M: database $day_db s (goal well under 0.5), file $day_file s"
echo "  peak memory: file report $file_1m_mib MiB at 1 M, $file_4m_mib MiB at 4 M;" \
    "database report (sensorctl alone) $db_1m_mib MiB at 1 M, $db_4m_mib MiB at 4 M"
