#!/usr/bin/env bash
# Makes the icon's PNGs from its drawing: assets/icon/sensorcfg.svg ->
# assets/icon/<N>x<N>/sensorcfg.png at the sizes desktops look for in the hicolor theme.
# Run it again after changing the drawing, and commit the PNGs with it; the build only copies them.
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/need-packages.sh
need_packages librsvg2-bin

sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
    mkdir -p "assets/icon/${size}x${size}"
    rsvg-convert --width "$size" --height "$size" assets/icon/sensorcfg.svg \
        --output "assets/icon/${size}x${size}/sensorcfg.png"
done
echo "Made ${sizes[*]} pixel icons in assets/icon/"
