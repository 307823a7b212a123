#!/usr/bin/env bash
# Builds the three Debian packages from this checkout and checks them:
#   bash packaging/package.sh    ->  build-pkg/{sensorcfg,sensorctl,sensorsim}_<version>_<arch>.deb
# Installs what is missing (the build's packages, then help2man, dpkg-dev, lintian,
# desktop-file-utils, appstream), builds with Debian's hardening flags, makes the packages with
# CPack, and fails unless lintian finds neither error nor warning in any of them,
# desktop-file-validate passes on the menu entry and appstreamcli validate on the AppStream
# metadata, and sensorctl and sensorsim depend on no Qt Gui, Widgets or X library.
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/need-packages.sh
bash scripts/setup.sh
need_packages help2man dpkg-dev file gzip lintian desktop-file-utils appstream

build=build-pkg
# The flags Debian builds its own packages with (hardening, reproducible paths).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSENSORCFG_QT=5 \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack --config CPackConfig.cmake)
debs=()
for package in sensorcfg sensorctl sensorsim; do
    deb=$(ls "$build/${package}"_*.deb 2>/dev/null) || { echo "CPack made no $package package" >&2; exit 1; }
    debs+=("$deb")
done

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
failed=false
for deb in "${debs[@]}"; do
    package=$(dpkg-deb --field "$deb" Package)
    echo "Checking $deb"
    dpkg-deb --field "$deb" Depends | sed 's/^/  Depends: /'
    mkdir "$contents/$package"
    dpkg-deb -x "$deb" "$contents/$package"
    if [ "$package" = sensorcfg ]; then
        desktop-file-validate "$contents/$package"/usr/share/applications/sensorcfg.desktop
        appstreamcli validate --no-net --explain "$contents/$package"/usr/share/metainfo/*.metainfo.xml
    elif dpkg-deb --field "$deb" Depends | grep -Eiq 'qt[0-9]*(gui|widgets)|libx11|libxcb|libgl|fonts-'; then
        echo "$deb must not depend on Qt Gui, Widgets, X or a font" >&2
        failed=true
    fi
    lintian_status=0
    report=$(lintian --fail-on error,warning --info "$deb" 2>&1) || lintian_status=$?
    # Its note that it runs as root says nothing about the package.
    grep -v '^running with root privileges' <<<"$report" || true
    [ "$lintian_status" -eq 0 ] || { echo "lintian found errors or warnings in $deb" >&2; failed=true; }
done
$failed && exit 1
ls -l "${debs[@]}" | awk '{printf "Made %s (%d KiB)\n", $NF, ($5 + 1023) / 1024}'
