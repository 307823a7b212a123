#!/usr/bin/env bash
# Installs sensorcfg silently under Wine, checks what the installer put where, starts the
# installed program through its Start-menu entry and photographs it, then uninstalls silently
# and checks that nothing is left. Runs inside scripts/wine_env.sh (which provides the sealed
# namespace, WINEPREFIX and a display):
#   bash scripts/wine_env.sh bash scripts/installer/check_install.sh INSTALLER [SCREENSHOT.png]
# With SENSORCFG_TEST_PG_DIR set it also runs tests/wine_sensorctl.sh --database on the installed
# sensorctl.exe (see there for what else it needs).
# Needs xdotool (to find the window), and imagemagick for the picture.
set -euo pipefail
installer=$1
screenshot=${2:-}
[ -n "${WINEPREFIX:-}" ] || { echo "check_install.sh: run it under scripts/wine_env.sh" >&2; exit 1; }

program_dir="$WINEPREFIX/drive_c/Program Files/sensorcfg"
menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/sensorcfg"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\sensorcfg'
failures=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
# Wine's own programs run quietly, without the environment the tests set.
quiet_wine() {
    env -u WINEPATH -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM wine "$@" </dev/null 2>/dev/null
}

rm -rf "$program_dir" "$menu_dir"
milliseconds() { echo $(($(date +%s%N) / 1000000)); }
started=$(milliseconds)
quiet_wine "$(realpath "$installer")" /S >/dev/null
echo "silent install: $(($(milliseconds) - started)) ms"
for file in sensorcfg.exe sensorctl.exe Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll translations/qtbase_zh_CN.qm \
    Qt5Sql.dll sqldrivers/qsqlpsql.dll libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll \
    licenses/Qt/LICENSE.LGPL3 licenses/PostgreSQL/COPYRIGHT licenses/OpenSSL/LICENSE.txt \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll 开始.png 成功.png 失败.png uninstall.exe; do
    check "installed $file" test -f "$program_dir/$file"
done
check "Start-menu entry" test -f "$menu_dir/sensorcfg.lnk"
registered() { quiet_wine reg query "$uninstall_key" /v UninstallString >/dev/null; }
check "uninstall entry in the registry" registered
# The installed program finds every DLL beside itself: no WINEPATH.
version=$(cd "$program_dir" && quiet_wine ./sensorcfg.exe --version | tr -d '\r')
check "installed program runs ($version)" test -n "$version"
# The installed sensorctl.exe's database mode, against the test command's server when it names
# one (SENSORCFG_TEST_PG_DIR: tests/pg_server.sh started with --tls).
if [ -n "${SENSORCFG_TEST_PG_DIR:-}" ]; then
    check "the installed sensorctl.exe records into the database with TLS" \
        bash "$(dirname "$0")/../../tests/wine_sensorctl.sh" --database "$program_dir/sensorctl.exe"
fi

# The installed program, started as a user starts it, shows its window (photographed when
# asked). The console window's font, as a Chinese Windows sets it: one with the log's characters.
# Wine's console gives a character cells as wide as the font's average character: one cell under
# an English code page, where the Noto CJK font (whose average is a Chinese character's width)
# keeps the log's Chinese apart and readable, its Latin letters spaced out; two cells for a
# Chinese character under code page 936 (LANG=zh_CN.UTF-8), where a font of half that average
# fits. (WenQuanYi's half-width average in one cell drew Chinese glyphs over each other.) 52
# columns leave room for the window beside the console on the 1280-pixel display.
case ${LANG:-} in
zh_CN*) console_font='WenQuanYi Zen Hei Mono' ;;
*) console_font='Noto Sans Mono CJK SC' ;;
esac
quiet_wine reg add 'HKCU\Console' /v FaceName /t REG_SZ /d "$console_font" /f >/dev/null
quiet_wine reg add 'HKCU\Console' /v WindowSize /t REG_DWORD /d $(((25 << 16) | 52)) /f >/dev/null
quiet_wine reg add 'HKCU\Console' /v ScreenBufferSize /t REG_DWORD /d $(((500 << 16) | 52)) /f >/dev/null
xsetroot -solid '#5b6b7b' 2>/dev/null || true
# As a user starts it: the Start-menu entry, whose working folder holds the pictures. A
# console program started so gets its own console window, where the log goes.
(cd "$WINEPREFIX/drive_c" && env -u WINEPATH -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM \
    wine start /unix "$menu_dir/sensorcfg.lnk" </dev/null >/dev/null 2>&1)
window=$(timeout 60 xdotool search --sync --limit 1 --name '^MainWindow$' || true)
check "installed program shows its window" test -n "$window"
console=$(xdotool search --limit 1 --name 'sensorcfg.exe' || true)
if [ -n "$window" ] && [ -n "$screenshot" ]; then
    sleep 3 # its first ticks and log lines
    # No window manager places them: the console on the left, the window beside it.
    margin=10 right=0 bottom=0
    if [ -n "$console" ]; then
        xdotool windowmove "$console" "$margin" "$margin"
        eval "$(xdotool getwindowgeometry --shell "$console")"
        right=$((margin + WIDTH)) bottom=$((margin + HEIGHT))
    fi
    xdotool windowmove "$window" "$((right + margin))" "$margin"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    right=$((right + margin + WIDTH + margin))
    [ $((margin + HEIGHT + margin)) -gt "$bottom" ] && bottom=$((margin + HEIGHT + margin))
    sleep 1
    mkdir -p "$(dirname "$screenshot")"
    import -window root -crop "${right}x${bottom}+0+0" +repage "$screenshot"
    echo "saved $screenshot"
fi
# Ends the program and its console with the rest of Wine's processes.
wineserver -k
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
quiet_wine wineboot >/dev/null

started=$(milliseconds)
quiet_wine "$program_dir/uninstall.exe" /S >/dev/null
# The uninstaller copies itself away and returns at once; its copy removes the files.
for _ in $(seq 100); do
    [ -e "$program_dir" ] || break
    sleep 0.1
done
echo "silent uninstall: $(($(milliseconds) - started)) ms"
check "program folder removed" test ! -e "$program_dir"
check "Start-menu entry removed" test ! -e "$menu_dir"
unregistered() { ! registered; }
check "uninstall entry removed" unregistered
[ "$failures" -eq 0 ] || { echo "$failures installer checks failed" >&2; exit 1; }
echo "installer checks passed"
