#!/usr/bin/env bash
# The folder map of docs/developing.md against the folders git tracks: every tracked folder of
# the first two levels (`ctl/`, `ctl/factory/`) has its row, and every row names a folder that
# is tracked. Deeper folders (the icon's sizes) belong to their parent's row.
#   bash tests/folder_map.sh SOURCE_DIR
# Status 0: they agree; 1: they differ (each difference printed); 77: not a git checkout.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: the folder map is not checked"
    exit 77
fi
guide=docs/developing.md

# The rows: table lines of the section "## The folder map" whose first cell is a folder.
mapped=$(awk '
    /^## / { in_map = ($0 == "## The folder map") }
    in_map && /^\| `[^`]*\/` \|/ { sub(/^\| `/, ""); sub(/` \|.*/, ""); print }
' "$guide" | sort -u)
# The tracked folders, two levels deep, from the index (names as they are, not quoted).
tracked=$(git -c core.quotePath=off ls-files | awk -F/ '
    NF > 1 { print $1 "/" }
    NF > 2 { print $1 "/" $2 "/" }
' | sort -u)

status=0
while IFS= read -r folder; do
    echo "tracked, but not in the folder map of $guide: $folder"
    status=1
done < <(comm -23 <(echo "$tracked") <(echo "$mapped") | sed '/^$/d')
while IFS= read -r folder; do
    echo "in the folder map of $guide, but not a tracked folder: $folder"
    status=1
done < <(comm -13 <(echo "$tracked") <(echo "$mapped") | sed '/^$/d')
[ "$status" -eq 0 ] && echo "the folder map names every tracked folder ($(echo "$mapped" | wc -l) rows)"
exit "$status"
