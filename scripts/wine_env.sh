#!/usr/bin/env bash
# Runs a command with Wine ready, inside a sealed mount namespace:
#   bash scripts/wine_env.sh COMMAND [ARGS...]
# Wine maps COM1, COM2, ... to the machine's /dev/ttyS* on its own, and /dev/ttyS0 can be the
# machine's console. So every Wine run of the project happens in a private mount namespace in
# which each /dev/ttyS* (and ttyUSB*, ttyACM*) is covered by /dev/null, /dev/pts is a private
# devpts instance for the test ptys, and Wine's server sockets are private; the script checks
# all of that before it starts Wine and refuses to run otherwise. The mounts end with the
# namespace: nothing is left in the machine's own.
#
# Inside, before COMMAND runs: a virtual display (Xvfb), a persistent wineserver and Wine's
# services (started with their output detached, or CTest waits for them forever), and the Linux
# sensorsim on a pty registered as a COM port for listing (HKLM\Software\Wine\Ports).
# COMMAND sees:
#   WINEPREFIX, DISPLAY, WINEDEBUG     the Wine it runs in
#   SENSORCFG_WINE_PORT                the registered port ("COM9"), sensorsim at its other end
#   SENSORCFG_WINE_PORT_LOG            the file that port's sensorsim writes its lines to
#   SENSORCFG_WINE_ECHO_PORT           a registered port ("COM8") with sensorsim --echo, a
#                                      loopback plug, at its other end
#   SENSORCFG_WINE_JIG_PORT            a registered port ("COM7") with a motion module at its
#                                      other end: a second jig for a batch
#   SENSORCFG_WINE_JIG_PORT_LOG        the file that port's sensorsim writes its lines to
#   SENSORCFG_WINE_SIM_SPOOL           the simulator service's folder: a Windows program starts
#                                      a Linux sensorsim through it (see tests/wine_sensorsim.cpp)
# Settings: SENSORCFG_WINEPREFIX (default ~/.cache/sensorcfg/wineprefix), SENSORSIM (the Linux
# sensorsim; default build-linux-sim/sim/sensorsim, else build/sim/sensorsim).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [ "${1:-}" != --sealed ]; then
    [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
    [ "$(id -u)" -eq 0 ] || { echo "wine_env.sh needs root for its private mounts (unshare -m)" >&2; exit 1; }
    # The namespace and devpts of the caller, so that the inside can prove it has its own.
    export SENSORCFG_OUTER_MNT_NS=$(readlink /proc/self/ns/mnt)
    export SENSORCFG_OUTER_PTS_DEV=$(stat -c %d /dev/pts)
    exec unshare --mount --propagation private "$BASH" "$0" --sealed "$@"
fi
shift

# ---- Seal the namespace ------------------------------------------------------------------------
serial_devices() {
    local device
    for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$device" ] && echo "$device"
    done
    return 0
}
for device in $(serial_devices); do
    mount --bind /dev/null "$device"
done
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
mount --bind /dev/pts/ptmx /dev/ptmx
wine_sockets=/tmp/.wine-$(id -u)
mkdir -p "$wine_sockets"
mount -t tmpfs -o mode=0700 tmpfs "$wine_sockets"

# ---- Refuse to start Wine unless all of it holds ---------------------------------------------------
refuse() {
    echo "wine_env.sh: refusing to start Wine: $*" >&2
    exit 1
}
[ "$(readlink /proc/self/ns/mnt)" != "$SENSORCFG_OUTER_MNT_NS" ] || refuse "not in a private mount namespace"
for device in $(serial_devices); do
    [ "$(stat -L -c '%t:%T' "$device")" = "$(stat -L -c '%t:%T' /dev/null)" ] || refuse "$device is not covered by /dev/null"
done
[ "$(stat -f -c %T /dev/pts)" = devpts ] || refuse "/dev/pts is not a devpts"
[ "$(stat -c %d /dev/pts)" != "$SENSORCFG_OUTER_PTS_DEV" ] || refuse "/dev/pts is the machine's devpts instance"
[ "$(stat -L -c %d:%i /dev/ptmx)" = "$(stat -L -c %d:%i /dev/pts/ptmx)" ] || refuse "/dev/ptmx is not the private instance's"
[ "$(ls /dev/pts | grep -vc '^ptmx$')" -eq 0 ] || refuse "the private devpts is not empty"
[ "$(stat -f -c %T "$wine_sockets")" = tmpfs ] || refuse "Wine's server sockets are not private"

# ---- Wine and what the tests need ------------------------------------------------------------------
export WINEPREFIX=${SENSORCFG_WINEPREFIX:-$HOME/.cache/sensorcfg/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko download prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
mkdir -p "$WINEPREFIX"
state=$(mktemp -d /tmp/sensorcfg-wine.XXXXXX)
pids=()
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "${SENSORCFG_WINE_SIM_SPOOL:-}" ] && simulators_left
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$state"
}
trap cleanup EXIT

# A display of our own: the Windows platform plugin draws through Wine's X11 driver.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$state/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$state/display" ] && break
    sleep 0.1
done
[ -s "$state/display" ] || { echo "wine_env.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$state/display")

start_wine() {
    wineserver -p </dev/null >/dev/null 2>&1
    # wineboot also starts services.exe and the devices (mountmgr, which maps COM ports).
    wine wineboot </dev/null >/dev/null 2>&1
}

# sensorsim on a pty of the private instance: the registered port's other end.
sensorsim=${SENSORSIM:-}
if [ -z "$sensorsim" ]; then
    for candidate in "$root/build-linux-sim/sim/sensorsim" "$root/build/sim/sensorsim"; do
        [ -x "$candidate" ] && { sensorsim=$candidate; break; }
    done
fi
[ -x "$sensorsim" ] || { echo "wine_env.sh: no Linux sensorsim (build it, or set SENSORSIM)" >&2; exit 1; }
# start_port_sim VAR LOG [OPTIONS...]: sensorsim with the options, its lines going to LOG; its
# pty path in VAR. (Not in a command substitution: its pid must reach the clean-up.)
start_port_sim() {
    local var=$1 log=$2 path
    shift 2
    "$sensorsim" --pty "$@" </dev/null >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        grep -qs '^pty: ' "$log" && break
        sleep 0.1
    done
    path=$(sed -n 's/^pty: //p' "$log" | head -n1)
    [ -n "$path" ] || { echo "wine_env.sh: sensorsim gave no pty" >&2; exit 1; }
    printf -v "$var" %s "$path"
}
export SENSORCFG_WINE_PORT=COM9
export SENSORCFG_WINE_PORT_LOG=$state/port-sensorsim.log
start_port_sim pty "$SENSORCFG_WINE_PORT_LOG"
# A second port with a loopback plug at its other end, for sensorctl selftest.
export SENSORCFG_WINE_ECHO_PORT=COM8
start_port_sim echo_pty "$state/echo-sensorsim.log" --echo
# A third with a motion module, for a batch on two jigs.
export SENSORCFG_WINE_JIG_PORT=COM7
export SENSORCFG_WINE_JIG_PORT_LOG=$state/jig-sensorsim.log
start_port_sim jig_pty "$SENSORCFG_WINE_JIG_PORT_LOG" --only motion

# The simulator service: starts a Linux sensorsim for each request of tests/wine_sensorsim.cpp
# and ends it when that program's FIFO closes, that is when the Windows program has ended.
export SENSORCFG_WINE_SIM_SPOOL=$state/sims
mkdir -p "$SENSORCFG_WINE_SIM_SPOOL"
serve_simulators() {
    local spool=$SENSORCFG_WINE_SIM_SPOOL request id args
    while :; do
        for request in "$spool"/*.args; do
            [ -e "$request" ] || continue
            id=${request%.args}
            mapfile -t args <"$request"
            rm -f "$request"
            mkfifo "$id.alive"
            (
                : >"$id.out" # there before "ready", whenever sensorsim gets to write
                "$sensorsim" "${args[@]}" </dev/null >>"$id.out" 2>&1 &
                echo $! >"$id.pid"
                touch "$id.ready"
                cat "$id.alive" >/dev/null # returns when the Windows side has gone
                kill "$(cat "$id.pid")" 2>/dev/null
                wait
                rm -f "$id".*
            ) &
        done
        sleep 0.01
    done
}
serve_simulators &
pids+=($!)
simulators_left() {
    local pid_file
    for pid_file in "$SENSORCFG_WINE_SIM_SPOOL"/*.pid; do
        [ -e "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null
    done
    return 0
}

start_wine
# Registered ports are read when the server and the device manager start: restart both.
wine reg add 'HKLM\Software\Wine\Ports' /v "$SENSORCFG_WINE_PORT" /t REG_SZ /d "$pty" /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v "$SENSORCFG_WINE_ECHO_PORT" /t REG_SZ /d "$echo_pty" /f </dev/null >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v "$SENSORCFG_WINE_JIG_PORT" /t REG_SZ /d "$jig_pty" /f </dev/null >/dev/null 2>&1
wineserver -k
wineserver -w
start_wine

"$@"
