#!/usr/bin/env bash
# The real binary on its own: --help and --version without a display, a clear message and
# status 1 when there is no display at all, and in a virtual display a window that closes with
# status 0 as a user closes it: with a console that is read, with a reader that has gone away,
# and when started with its standard descriptors closed.
set -u
tool=$1 closer=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing"; exit 1; }
failed=0
check() { # name, then a command that must succeed
    local name=$1; shift
    if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failed=1; fi
}

check "--help without a display" bash -c 'out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$0" --help) && grep -q "Usage: sensorcfg" <<<"$out"' "$tool"
check "--version without a display" bash -c \
    'out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$0" --version) && grep -Eq "^sensorcfg [0-9]+\.[0-9]+" <<<"$out"' "$tool"
check "no display: message and status 1" bash -c \
    'err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$0" 2>&1 >/dev/null); s=$?;
     [ $s -eq 1 ] && grep -q "no display" <<<"$err"' "$tool"

# Starts the tool in the way named, closes its window, and expects status 0.
run_and_close() {
    xvfb-run -a -s "-screen 0 1024x1024x24" bash -c '
        tool=$1 closer=$2 way=$3
        case $way in
            read) "$tool" > >(cat >/dev/null) & pid=$! ;;
            reader-gone) "$tool" > >(true) & pid=$! ;;   # as `sensorcfg | true`
            closed) "$tool" <&- >&- 2>&- & pid=$! ;;
        esac
        if [ "$way" = closed ]; then
            # Once the window is up, the display connection must not have taken a standard number.
            "$closer" MainWindow 30 --wait || { echo "no window"; kill $pid; exit 1; }
            for fd in 0 1 2; do
                target=$(readlink /proc/$pid/fd/$fd)
                [ "$target" = /dev/null ] || { echo "descriptor $fd is $target"; kill $pid; exit 1; }
            done
        fi
        "$closer" MainWindow 30 || { echo "no window"; kill $pid; exit 1; }
        for i in $(seq 100); do
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 $pid 2>/dev/null; then echo "the tool did not end after its window was closed"; kill -9 $pid; exit 1; fi
        wait $pid; status=$?
        echo "exit status $status"
        [ $status -eq 0 ]
    ' _ "$tool" "$closer" "$1"
}
check "window closes with status 0" run_and_close read
check "reader gone (| true): runs on, closes with status 0" run_and_close reader-gone
check "closed standard descriptors: null device, closes with status 0" run_and_close closed
exit $failed
