#!/usr/bin/env bash
# Builds the Debian package from this checkout and checks it:
#   bash packaging/package.sh    ->  build-pkg/sensorcfg_<version>_<arch>.deb
# Installs what is missing (the build's packages, then help2man, dpkg-dev, lintian,
# desktop-file-utils, appstream), builds with Debian's hardening flags, makes the package with
# CPack, and fails unless lintian finds no error, desktop-file-validate passes on the menu entry
# and appstreamcli validate on the AppStream metadata.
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
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack --config CPackConfig.cmake)
deb=$(ls "$build"/sensorcfg_*.deb)

echo "Checking $deb"
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents"/usr/share/applications/sensorcfg.desktop
appstreamcli validate --no-net --explain "$contents"/usr/share/metainfo/*.metainfo.xml
lintian_status=0
report=$(lintian --fail-on error --info "$deb" 2>&1) || lintian_status=$?
# Its note that it runs as root says nothing about the package.
grep -v '^running with root privileges' <<<"$report" || true
[ "$lintian_status" -eq 0 ] || { echo "lintian found errors in $deb" >&2; exit 1; }
echo "Made $deb"
