#!/usr/bin/env bash
# The English texts are complete: the committed .ts holds every text of the window's code (a
# fresh lupdate into a copy adds none), and lrelease finds none of them unfinished.
set -euo pipefail
lrelease=${1:-lrelease}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
lupdate=$(dirname "$lrelease")/lupdate
[ -x "$lupdate" ] || lupdate=$(command -v lupdate)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for ts in "$source_dir"/window/translations/*.ts; do
    copy="$work/$(basename "$ts")"
    cp "$ts" "$copy"
    "$lupdate" -silent -no-obsolete -locations none -source-language zh_CN -target-language en_US \
        "$source_dir/window" "$source_dir/link" -ts "$copy"
    report=$("$lrelease" "$copy" -qm "$work/out.qm" 2>&1)
    echo "$report"
    if ! grep -Eq 'Generated [0-9]+ translation\(s\) \([0-9]+ finished and 0 unfinished\)' <<<"$report" ||
        grep -q 'untranslated' <<<"$report"; then
        echo "FAIL: $(basename "$ts") has unfinished or missing translations:" >&2
        diff "$ts" "$copy" >&2 || true
        status=1
    fi
done
exit $status
