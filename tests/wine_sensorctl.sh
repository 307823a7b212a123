#!/usr/bin/env bash
# sensorctl.exe under Wine, inside scripts/wine_env.sh: detect finds both modules of the sensorsim
# on the registered port, and selftest passes on the port with the loopback plug, the checks that
# Wine cannot show skipped with the reason printed; a batch runs two jigs, and two batches share
# one record file and one ID range; and a port that cannot be opened is reported with Windows'
# own reason, in Wine's language.
#   bash tests/wine_sensorctl.sh path/to/sensorctl.exe
set -uo pipefail
exe=$1
[ -n "${SENSORCFG_WINE_PORT:-}" ] && [ -n "${SENSORCFG_WINE_ECHO_PORT:-}" ] && [ -n "${SENSORCFG_WINE_JIG_PORT:-}" ] || {
    echo "run under scripts/wine_env.sh: no registered ports" >&2
    exit 1
}
failed=0
check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "PASS   : $what"
    else
        echo "FAIL!  : $what"
        failed=1
    fi
}
# Runs sensorctl.exe; its output, without Windows' line ends, in $out and its status in $status.
run() {
    out=$(wine "$exe" "$@" 2>&1 | tr -d '\r')
    status=${PIPESTATUS[0]}
    printf '$ sensorctl.exe %s\n%s\n(status %s)\n' "$*" "$out" "$status"
}

run --port "$SENSORCFG_WINE_PORT" detect
check "detect exits 0" [ "$status" = 0 ]
# Any ID: the batches below give this module new ones, and the suite runs once per language
# against the same simulator.
check "detect finds the motion module" grep -qxE 'kind=motion baud=9600 id=[0-9]+' <<<"$out"
check "detect finds the hand-sweep module" grep -qx 'kind=hand baud=9600 firmware=V1.2.3' <<<"$out"

run --port "$SENSORCFG_WINE_ECHO_PORT" selftest
check "selftest exits 0" [ "$status" = 0 ]
check "selftest says why the rate is not judged" grep -q '^read back: skipped: Wine ' <<<"$out"
check "selftest says why the second open is not judged" grep -q '^2nd open: skipped: Wine ' <<<"$out"
check "selftest echoes at 9600 bit/s" grep -qE '^9600 +pass +9600 skip +256 in order .* PASS$' <<<"$out"
check "no row fails" bash -c '! grep -q "FAIL$" <<<"$1"' - "$out"

# A batch on two jigs: one module on each, IDs reserved and given once, both recorded.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"delay": 60}' >"$work/profile.json"
# The IDs in the record file's lines of RESULT ("reserved", or anything else), sorted.
ids_of() { # FILE RESULT
    local pattern='"result":"reserved"'
    if [ "$2" = reserved ]; then grep "$pattern" "$1"; else grep -v "$pattern" "$1"; fi |
        sed -n 's/.*"id_given":\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' '
}
run --port "$SENSORCFG_WINE_PORT" --port "$SENSORCFG_WINE_JIG_PORT" batch motion --profile "Z:$work/profile.json" \
    --record "Z:$work/two-jigs.jsonl" --id-from 100 --count 2
check "a batch on two jigs exits 0" [ "$status" = 0 ]
check "each jig did one module" grep -qx "$SENSORCFG_WINE_JIG_PORT: done=1 passed=1 failed=0" <<<"$out"
check "the summary counts both" grep -qx "done=2" <<<"$out"
check "both IDs reserved once" [ "$(ids_of "$work/two-jigs.jsonl" reserved)" = "100 101 " ]
check "both modules recorded" [ "$(ids_of "$work/two-jigs.jsonl" result)" = "100 101 " ]

# Two batches at once on one record file and one range: the file's lock keeps the IDs apart.
for port in "$SENSORCFG_WINE_PORT" "$SENSORCFG_WINE_JIG_PORT"; do
    wine "$exe" --port "$port" batch motion --profile "Z:$work/profile.json" --record "Z:$work/shared.jsonl" \
        --id-from 200 --count 1 >"$work/$port.out" 2>&1 &
done
wait
cat "$work"/COM*.out | tr -d '\r'
check "two batches on one file give two IDs" [ "$(ids_of "$work/shared.jsonl" result)" = "200 201 " ]

# A port that is no serial device: scripts/wine_env.sh covers /dev/ttyS0, Wine's COM1, with
# /dev/null. The message carries Windows' own reason in the language Wine runs in (LANG, set by
# tests/windows.cmake), byte for byte: Chinese text under code page 936 included.
case ${LANG:-} in
zh_CN*) reason='无效的句柄。' ;;
*) reason='Invalid handle.' ;;
esac
run --port COM1 motion read
check "a port that is no serial device exits 3" [ "$status" = 3 ]
check "its message carries Windows' reason intact: $reason" \
    grep -qxF "  COM1: is not a serial device ($reason)" <<<"$out"
exit "$failed"
