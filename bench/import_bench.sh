#!/bin/bash
# Prints how fast `sensorctl import` brings records into PostgreSQL next to psql's \copy of the
# same rows into a table with the same key and indexes (goal: import / \copy 1.25 or less), with
# a server of its own (tests/pg_server.sh, a Unix socket in a temporary folder, removed at the
# end). The records are lines as batches write them (four stations, a failure in 37 and its
# retry); the rows for \copy are those the import made, copied out of its database, so both
# load the same bytes. Each figure is the whole process (/usr/bin/time -v), best of RUNS, each
# into a fresh database.
#
#   cmake --build build --target sensorctl
#   bash bench/import_bench.sh [BUILD_DIR] [RECORDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
records=${2:-1000000}
runs=${3:-1}
ctl=$(realpath "$build/ctl/sensorctl")
work=$(mktemp -d)
chmod 755 "$work" # the server runs as an unprivileged user under it
trap 'bash tests/pg_server.sh remove "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

admin=$(bash tests/pg_server.sh start "$work/pg" | sed 's/^SENSORCFG_TEST_PG=//')
database() { # the URI of database $1, created afresh with sensorctl's tables
    psql -q "$admin" -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1" 2>/dev/null
    local uri=${admin/\/postgres\?//$1?}
    "$ctl" db init "$uri" >/dev/null
    echo "$uri"
}
# Runs "$@" under /usr/bin/time -v; prints "seconds peak_kib".
timed() {
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null
    awk '/Elapsed \(wall clock\)/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i] }
         /Maximum resident/ { kib = $NF } END { printf "%.2f %d\n", s, kib }' "$work/time"
}

awk -v n="$records" 'BEGIN {
    split("mismatch no-answer not-saved", failures, " ")
    for (i = 0; i < n; ++i) {
        failed = i % 37 == 0; retry = i % 37 == 1; station = i % 4
        printf "{\"time\":\"2026-02-%02dT%02d:%02d:%02d.%03d+01:00\",\"station\":\"line%d\",\"sensorctl\":\"0.3.0\",", \
            1 + int(i / 100000) % 28, int(i / 3600) % 24, int(i / 60) % 60, i % 60, i % 1000, station
        printf "\"port\":\"/dev/ttyUSB%d\",\"kind\":\"motion\",\"id\":%d,\"id_given\":%d,", station, 100000 + i, 100000 + i
        if (retry) printf "\"id_before\":%d,", 100000 + i - 1
        printf "\"values\":{\"delay\":60,\"id\":%d,\"light\":40,\"threshold\":5000},\"result\":\"%s\",\"saved\":true,\"ms\":%d}\n", \
            100000 + i, failed ? failures[1 + i % 3] : "ok", 150 + i % 97
    }
}' >"$work/records.jsonl"
echo "import of $records records ($(du -m "$work/records.jsonl" | cut -f1) MB) next to psql \\copy of the same rows:"

columns="key, time, at, day, station, port, kind, result, id, id_given, id_before, ms, out_of_range, at_ms, line"
best_import= best_copy= best_again=
for run in $(seq "$runs"); do
    uri=$(database imported)
    read -r seconds kib < <(timed "$ctl" import "$work/records.jsonl" --to "$uri")
    echo "  run $run: sensorctl import  $seconds s, peak $((kib / 1024)) MiB"
    [ -z "$best_import" ] || awk -v a="$seconds" -v b="$best_import" 'BEGIN { exit !(a < b) }' && best_import=$seconds
    read -r again _ < <(timed "$ctl" import "$work/records.jsonl" --to "$uri")
    echo "  run $run: the same again (every line there already)  $again s"
    [ -z "$best_again" ] || awk -v a="$again" -v b="$best_again" 'BEGIN { exit !(a < b) }' && best_again=$again
    [ -f "$work/rows.tsv" ] || psql -q "$uri" -c "\\copy (SELECT $columns FROM records ORDER BY seq) TO '$work/rows.tsv'"
    copy_uri=$(database copied)
    read -r seconds kib < <(timed psql -q "$copy_uri" -c "\\copy records ($columns) FROM '$work/rows.tsv'")
    echo "  run $run: psql \\copy         $seconds s, peak $((kib / 1024)) MiB"
    [ -z "$best_copy" ] || awk -v a="$seconds" -v b="$best_copy" 'BEGIN { exit !(a < b) }' && best_copy=$seconds
    [ "$(psql -Atq "$copy_uri" -c 'SELECT count(*) FROM records')" = "$records" ] || { echo "the copy lost rows" >&2; exit 1; }
done
awk -v i="$best_import" -v c="$best_copy" -v a="$best_again" -v n="$records" 'BEGIN {
    printf "best: import %.2f s (%.0f records/s), \\copy %.2f s: import / \\copy = %.2f (goal 1.25 or less)\n", i, n / i, c, i / c
    printf "      import of lines all there already: %.2f s\n", a
}'
