#!/usr/bin/env bash
# Installs the Debian packages that building and running sensorcfg need, and with --tests also
# those that its whole test run needs (the build against Qt 6, the Windows cross build and
# Wine), if any is missing.
# Safe to run again: it installs nothing when all are present.
set -euo pipefail

packages=(
    g++ make cmake                  # the compiler and the build
    qtbase5-dev qtbase5-dev-tools   # Qt 5 Widgets and moc
    qttools5-dev-tools              # lrelease, which builds the window's English texts
    fonts-wqy-zenhei                # a CJK font, so the Chinese captions render
    qttranslations5-l10n            # Qt's own texts (buttons, file dialogs) in Chinese
    xvfb xauth libx11-dev           # a virtual display for the screenshots and the close test
    x11-utils                       # xprop: a small screen's free area (a panel) for the pictures and test_fit
    help2man                        # man pages made from each program's --help
    libqt5sql5-psql                 # Qt's PostgreSQL driver: sensorctl's database mode
    libpq-dev                       # libpq's header: records go as COPY data through the driver's connection
)
if [ "${1:-}" = --tests ]; then
    packages+=(
        qt6-base-dev                          # the build against Qt 6 (its moc, OpenGL headers, xcb plugin)
        qt6-translations-l10n                 # Qt 6's own texts in Chinese, for that build's tests
        g++-mingw-w64-x86-64-posix dpkg-dev   # the Windows cross build; apt-get source for its Qt
        wine wine64 nsis xdotool              # its tests and installer under Wine
        x11-xserver-utils                     # xsetroot: a plain desktop behind the installed program's picture;
                                              # xrdb: a screen's dpi for test_fit (Xft.dpi, as a desktop sets it)
        imagemagick                           # the picture of the installed program under Wine (import)
        fonts-noto-cjk                        # the second CJK font the window's fit is tested with
        libqt6sql6-psql                       # the database mode against Qt 6
        postgresql                            # the server the database tests start (tests/pg_server.sh)
        chromium                              # the browser that opens report --html in its test
        locales                               # zh_CN.UTF-8, the Chinese Windows the Wine suites run in
        socat                                 # the relay the Wine database suite black-holes mid-batch
    )
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Please run as root, or install sudo (for: ${missing[*]:-locales})" >&2; exit 1; }
    run_as_root=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${run_as_root[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${run_as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Wine takes its Windows locale and code page from LANG; with LANG=zh_CN.UTF-8 it is a Chinese
# Windows (code page 936) only when glibc has that locale, else it falls back to English. Enabled
# in /etc/locale.gen, so that a later locale-gen (a locales upgrade) keeps it.
if [ "${1:-}" = --tests ] && ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
    echo "Generating the zh_CN.UTF-8 locale"
    "${run_as_root[@]}" sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | "${run_as_root[@]}" tee -a /etc/locale.gen >/dev/null
    "${run_as_root[@]}" locale-gen
fi
