#!/usr/bin/env bash
# The picture of `sensorctl report --html` in docs/production.md, made from the build at hand:
# a week of made-up records of three stations (failures, retries, a reservation without its
# result, an ID read back twice) reported as a page, opened in headless Chromium (Debian's
# chromium) and shot in English and in Chinese.
#
#   bash scripts/report_screenshot.sh [BUILD_DIR]   (default build; writes assets/screenshots/)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
ctl=$(cd "$build" && pwd)/ctl/sensorctl
[ -x "$ctl" ] || { echo "no $ctl: build sensorctl first" >&2; exit 2; }
command -v chromium >/dev/null || { echo "chromium is not installed (scripts/setup.sh --tests)" >&2; exit 2; }
work=$(mktemp -d /tmp/report-screenshot.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One record a module and a retry for each failure; the numbers only look like a line's.
awk 'BEGIN {
    split("line1 line2 line3", stations, " ")
    split("mismatch no-answer not-saved", failures, " ")
    id = 20000; n = 0
    for (day = 1; day <= 7; day++)
        for (s = 1; s <= 3; s++)
            for (m = 0; m < 60 + 10 * s; m++) {
                n++; id++
                minute = m % 60; hour = 7 + int(m / 60)
                time = sprintf("2026-03-%02dT%02d:%02d:%02d.000+08:00", day, hour, minute, (n * 7) % 60)
                fail = (n * 37 + day * s * 11) % (40 - 8 * s + day) == 0
                result = fail ? failures[1 + n % 3] : "ok"
                ms = 180 + (n * 13) % 70 + (fail ? 400 : 0) + s * 10
                printf("{\"time\":\"%s\",\"station\":\"%s\",\"port\":\"/dev/ttyUSB%d\",\"kind\":\"motion\",\"id_given\":%d,\"result\":\"reserved\"}\n", time, stations[s], m % 2, id)
                printf("{\"time\":\"%s\",\"station\":\"%s\",\"port\":\"/dev/ttyUSB%d\",\"kind\":\"motion\",\"id\":%d,\"id_given\":%d,\"id_before\":12345678,\"result\":\"%s\",\"ms\":%d}\n", time, stations[s], m % 2, id, id, result, ms)
                if (fail && (n % 4 != 0)) {
                    retry = sprintf("2026-03-%02dT%02d:%02d:%02d.500+08:00", day, hour, minute, (n * 7) % 60)
                    printf("{\"time\":\"%s\",\"station\":\"%s\",\"port\":\"/dev/ttyUSB%d\",\"kind\":\"motion\",\"id\":%d,\"id_given\":%d,\"id_before\":%d,\"result\":\"ok\",\"ms\":%d}\n", retry, stations[s], m % 2, id, id, id, ms - 300)
                }
            }
    printf("{\"time\":\"2026-03-07T17:59:00.000+08:00\",\"station\":\"line2\",\"port\":\"/dev/ttyUSB0\",\"kind\":\"motion\",\"id_given\":29999,\"result\":\"reserved\"}\n")
    printf("{\"time\":\"2026-03-07T18:00:00.000+08:00\",\"station\":\"line3\",\"port\":\"/dev/ttyUSB1\",\"kind\":\"motion\",\"id\":20005,\"result\":\"ok\",\"ms\":230}\n")
}' >"$work/week.jsonl"

shoot() { # LANGUAGE PICTURE
    (cd "$work" && LC_ALL=$1 LANG=$1 LANGUAGE= "$ctl" report --html week.jsonl >page.html)
    chromium --headless --disable-gpu --no-sandbox --no-first-run --user-data-dir="$work/browser" \
        --hide-scrollbars --window-size=1000,2600 --screenshot="$2" "file://$work/page.html" 2>/dev/null
    echo "$2"
}
shoot en_US.UTF-8 "$here/assets/screenshots/report-page.png"
shoot zh_CN.UTF-8 "$here/assets/screenshots/zh-report-page.png"
