#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: runs one under Wine (inside
# scripts/wine_env.sh) and prints its QtTest report. On Windows, QtTest sends the report to the
# debugger unless the process has a console window, which a Wine process on pipes has not; so
# the report goes to a file, printed when the program ends.
set -uo pipefail
program=$1
shift
report=$(mktemp /tmp/sensorcfg-qtest.XXXXXX)
wine "$program" -o "$report,txt" "$@"
status=$?
cat "$report"
rm -f "$report"
exit "$status"
