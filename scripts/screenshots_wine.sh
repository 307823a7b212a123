#!/usr/bin/env bash
# Makes the pictures of the window under Wine in docs/window.md, at 100 % and at 150 % (Wine's
# LogPixels 96 and 144), as the fit suite walks it: the Windows build's test_fit leaves them in a folder.
# Needs root and the Windows build (scripts/test_windows.sh makes both build-win and the Linux
# sensorsim that scripts/wine_env.sh wants).
#   sudo bash scripts/screenshots_wine.sh
set -euo pipefail
cd "$(dirname "$0")/.."
pictures=$(mktemp -d)
trap 'rm -rf "$pictures"' EXIT
SENSORCFG_FIT_PICTURES=$pictures bash scripts/wine_env.sh bash -c \
    'cd build-win && ctest --output-on-failure -R "^test_fit_(100|150|100_dpi|150_dpi|dpi_back)$"'
for scale in 100 150; do
    for tab in motion hand; do
        cp "$pictures/window-$scale-$tab.png" "assets/screenshots/wine-$scale-$tab.png"
        echo "wrote assets/screenshots/wine-$scale-$tab.png"
    done
done
