#!/usr/bin/env bash
# No two units depend on each other: a unit (a header and its source, `ctl/production/ledger`)
# whose files include another unit's header, while that unit's files include its own.
#   bash tests/unit_cycles.sh SOURCE_DIR
# Status 0: none; 1: each such pair printed; 77: not a git checkout.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: the units are not checked"
    exit 77
fi
git -c core.quotePath=off ls-files -- '*.cpp' '*.h' | while IFS= read -r file; do
    # Every include names its file from the repository root, so the include is the unit's path.
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
        while IFS= read -r included; do
            printf '%s %s\n' "${file%.*}" "${included%.*}"
        done
done | awk '
    $1 != $2 { depends[$1, $2] = 1 }
    END {
        found = 0
        for (pair in depends) {
            split(pair, unit, SUBSEP)
            if (unit[1] < unit[2] && ((unit[2], unit[1]) in depends)) {
                print "units that depend on each other: " unit[1] " and " unit[2]
                found = 1
            }
        }
        if (!found) print "no two units depend on each other"
        exit found
    }
'
