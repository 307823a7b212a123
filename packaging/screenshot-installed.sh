#!/usr/bin/env bash
# Starts the installed sensorcfg through its menu entry, as a desktop does, in a virtual display,
# and saves a picture of the screen: the tool's window and the terminal that the entry opened for
# its log.
#   bash packaging/screenshot-installed.sh OUT.png [DESKTOP-ENTRY]
# Runs where the package is installed (packaging/prove-clean-install.sh --screenshot runs it in
# its fresh Debian system). Needs xvfb, xterm (the terminal), libglib2.0-bin (gio launch: GLib's
# launcher, which opens a terminal for Terminal=true and starts the program in Path=), xdotool,
# x11-xserver-utils and imagemagick.
set -euo pipefail
out=$1
entry=${2:-/usr/share/applications/sensorcfg.desktop}
[ -f "$entry" ] || { echo "No menu entry at $entry: is sensorcfg installed?" >&2; exit 1; }

screen_width=1400
screen_height=1000
margin=10
work=$(mktemp -d)
xvfb_pid=
stop() {
    # The terminal and the tool end with the display they are shown on.
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

Xvfb -noreset -displayfd 3 -screen 0 "${screen_width}x${screen_height}x24" -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
xsetroot -solid '#5b6b7b'

# The terminal's own settings, as a user keeps them: a font for the log's Chinese characters.
cat >"$work/xterm-resources" <<'RESOURCES'
XTerm*faceName: DejaVu Sans Mono
XTerm*faceNameDoublesize: WenQuanYi Zen Hei
XTerm*faceSize: 10
XTerm*geometry: 80x30
XTerm*background: #fdfdfd
XTerm*foreground: #202020
XTerm*scrollBar: false
RESOURCES
export XENVIRONMENT="$work/xterm-resources"
# What a desktop session provides.
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# What the terminal and the tool say when the display goes away at the end is no news.
gio launch "$entry" 2>"$work/launch.log" &
tool=$(timeout 60 xdotool search --sync --limit 1 --classname sensorcfg)
terminal=$(timeout 60 xdotool search --sync --limit 1 --class XTerm)
# No window manager places them: the terminal on the left, the window beside it.
xdotool windowmove "$terminal" "$margin" "$margin"
eval "$(xdotool getwindowgeometry --shell "$terminal")"
terminal_width=$WIDTH terminal_height=$HEIGHT
tool_x=$((margin + terminal_width + 2 * margin))
xdotool windowmove "$tool" "$tool_x" "$margin"
eval "$(xdotool getwindowgeometry --shell "$tool")"
picture_width=$((tool_x + WIDTH + margin))
picture_height=$((margin + (HEIGHT > terminal_height ? HEIGHT : terminal_height) + margin))
sleep 3 # the window's first ticks and its first log lines
import -window root -crop "${picture_width}x${picture_height}+0+0" +repage "$out"
echo "Saved $out (${picture_width}x${picture_height})"
