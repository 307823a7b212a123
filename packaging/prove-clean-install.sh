#!/usr/bin/env bash
# Proof that the packages install and work on a clean Debian 12:
#   bash packaging/prove-clean-install.sh [--debs FOLDER] [--screenshot FILE] [--keep]
# Builds the packages (packaging/package.sh) unless --debs names the folder that holds them,
# makes a fresh Debian 12 system with debootstrap under /var/tmp, and installs them there with
# apt (which brings what they depend on) in the order a production station and then a desktop
# would: first sensorctl, then sensorsim, each alone, showing that no Qt Gui, Widgets, X library
# or font came with them, and running from the installed files only
#   sensorctl --help, sensorsim --help, their man pages
#   sensorctl against sensorsim      (on the fresh system's own pseudo-terminal)
# then sensorcfg, where
#   sensorcfg --version              (it must print the package's version)
# runs and the menu entry's working directory holds the status pictures. For each package it
# prints its size, the packages it pulled in and the disk space they took.
# --screenshot FILE also starts the installed tool through its menu entry in a virtual display
# there (packaging/screenshot-installed.sh) and saves the picture to FILE.
# --keep leaves the fresh system in place (its path is printed).
# Needs root. Everything runs in a private mount namespace: the fresh system's mounts (proc, its
# own devpts) never show outside it and are unmounted on every way out. No device of this
# machine is bound into it. Mirrors: SENSORCFG_MIRROR, SENSORCFG_SECURITY_MIRROR.
set -euo pipefail
script=$(realpath "$0")
repo=$(dirname "$(dirname "$script")")

debs=
screenshot=
keep=false
while [ $# -gt 0 ]; do
    case $1 in
    --debs) debs=$(realpath "$2"); shift 2 ;;
    --screenshot) screenshot=$(realpath -m "$2"); shift 2 ;;
    --keep) keep=true; shift ;;
    *) echo "Usage: $0 [--debs FOLDER] [--screenshot FILE] [--keep]" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "Run as root: debootstrap, chroot and mount need it." >&2; exit 1; }

# Into a private mount namespace first, so that no mount made below can leak.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    args=()
    [ -n "$debs" ] && args+=(--debs "$debs")
    [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
    $keep && args+=(--keep)
    exec unshare --mount --propagation private -- bash "$script" "${args[@]}"
fi
cd "$repo"

source packaging/need-packages.sh
mirror=${SENSORCFG_MIRROR:-http://deb.debian.org/debian}
security_mirror=${SENSORCFG_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
started=$SECONDS
lap=$SECONDS
timings=()
took() { # took WHAT: notes the seconds since the last note
    timings+=("$(printf '%-34s %4d s' "$1" $((SECONDS - lap)))")
    lap=$SECONDS
}

if [ -z "$debs" ]; then
    bash packaging/package.sh
    debs=$repo/build-pkg
    took "build the packages"
fi
declare -A deb_of
for package in sensorctl sensorsim sensorcfg; do
    deb_of[$package]=$(ls "$debs/${package}"_*.deb) || { echo "No $package package in $debs" >&2; exit 1; }
done
version=$(dpkg-deb --field "${deb_of[sensorcfg]}" Version)
need_packages debootstrap

root=$(mktemp -d /var/tmp/sensorcfg-clean-debian.XXXXXX)
chmod 0755 "$root" # its / : apt's own user must get through it
mounts=()
sim_pid=
failures=0
finish() {
    local status=$?
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    local index
    for ((index = ${#mounts[@]} - 1; index >= 0; index--)); do
        umount "${mounts[index]}" || umount --lazy "${mounts[index]}"
    done
    if $keep; then
        echo "The fresh system stays in $root"
    elif grep -q " $root/" /proc/self/mountinfo; then
        echo "Something is still mounted under $root: left in place" >&2
    else
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

echo "Making a fresh Debian 12 in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { cat "$root.debootstrap.log" >&2; rm -f "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"
# The node debootstrap makes for the machine's console is the machine's serial console here.
rm -f "$root/dev/console"
took "debootstrap bookworm (minbase)"

mount_in_root() { # mount_in_root MOUNT-ARGUMENTS... TARGET
    mount "$@"
    mounts+=("${@: -1}")
}
mount_in_root -t proc proc "$root/proc"
# A devpts of its own: sensorsim's pseudo-terminal lives there, and no terminal of this machine.
mount_in_root -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount_in_root --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"

# Commands in the fresh system run with its own plain environment.
root_env=(/usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
in_root() {
    chroot "$root" "${root_env[@]}" "$@"
}
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
cp "${deb_of[@]}" "$root/tmp/"
in_root apt-get -q update >/dev/null

installed_packages() {
    in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort
}
used_kib() { # the fresh system's files, apt's downloaded archives removed
    in_root apt-get clean
    du -skx "$root" | cut -f1
}
sizes=()
before_packages=$(installed_packages)
before_kib=$(used_kib)
install_package() { # install_package NAME: installs its .deb with apt, notes what it brought
    local package=$1 deb=${deb_of[$1]} added after_kib
    in_root apt-get -q install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
        { cat "$root/tmp/apt.log" >&2; exit 1; }
    grep -E '^(Setting up '"$package"'|[0-9]+ upgraded)' "$root/tmp/apt.log" || true
    added=$(comm -13 <(echo "$before_packages") <(installed_packages) | grep -vx "$package" || true)
    after_kib=$(used_kib)
    sizes+=("$(printf '%-10s .deb %5d KiB, installed %6d KiB; pulls in %3d packages, %6.1f MiB in all' \
        "$package" $(($(stat -c %s "$deb") / 1024)) "$(dpkg-deb --field "$deb" Installed-Size)" \
        "$(grep -c . <<<"$added")" "$(awk -v kib=$((after_kib - before_kib)) 'BEGIN { print kib / 1024 }')")")
    echo "$package pulled in: $(tr '\n' ' ' <<<"${added:-nothing}")"
    before_packages=$(installed_packages)
    before_kib=$after_kib
}

check() { # check WHAT COMMAND...: runs the command, says ok or FAILED
    local what=$1
    shift
    if "$@"; then
        echo "ok      $what"
    else
        echo "FAILED  $what"
        failures=$((failures + 1))
    fi
}
version_printed() {
    local printed
    printed=$(in_root sensorcfg --version)
    echo "        sensorcfg --version: $printed"
    [ "$printed" = "sensorcfg $version" ]
}
help_prints() {
    in_root "$1" --help >"$root/tmp/help.txt" && [ -s "$root/tmp/help.txt" ]
}
pictures_in_entry_folder() {
    local folder
    folder=$(sed -n 's/^Path=//p' "$root/usr/share/applications/sensorcfg.desktop")
    echo "        the menu entry starts the tool in $folder"
    in_root test -f "$folder/开始.png" -a -f "$folder/成功.png" -a -f "$folder/失败.png"
}
man_pages_installed() {
    local program
    for program in "$@"; do
        [ -f "$root/usr/share/man/man1/$program.1.gz" ] || return 1
    done
}
# What a desktop brings, which a station without one must not get.
no_desktop_library() {
    local found
    found=$(installed_packages | grep -E '^(libqt[0-9]*(gui|widgets|opengl|dbus|xcb)|qt[0-9]*-qpa|libx11|libxcb|libgl1|libegl|libwayland|libfontconfig|fonts-)' || true)
    [ -z "$found" ] || { echo "        installed: $(tr '\n' ' ' <<<"$found")"; return 1; }
    echo "        dpkg -l shows Qt: $(installed_packages | grep -i qt | tr '\n' ' ')"
}
start_sensorsim() {
    # chroot and env exec, so that this is sensorsim's own process id.
    chroot "$root" "${root_env[@]}" sensorsim --pty >"$root/tmp/sensorsim.log" 2>&1 &
    sim_pid=$!
    local _
    for _ in $(seq 50); do
        grep -q '^pty: ' "$root/tmp/sensorsim.log" && break
        sleep 0.1
    done
    sim_pty=$(sed -n 's/^pty: //p' "$root/tmp/sensorsim.log")
    echo "        sensorsim serves $sim_pty"
    [ -n "$sim_pty" ]
}
sensorctl_reads() { # sensorctl_reads EXPECTED-LINE ARGUMENTS...
    local expected=$1 output
    shift
    output=$(in_root timeout 20 sensorctl --port "$sim_pty" "$@")
    echo "        sensorctl $* -> $(tr '\n' ' ' <<<"$output")"
    grep -qx "$expected" <<<"$output"
}

echo "A station without a desktop: sensorctl, then sensorsim, from the installed files:"
install_package sensorctl
install_package sensorsim
took "install sensorctl and sensorsim"
check "no Qt Gui, Widgets, X library or font installed" no_desktop_library
check "sensorctl --help" help_prints sensorctl
check "sensorsim --help" help_prints sensorsim
check "man pages of sensorctl and sensorsim" man_pages_installed sensorctl sensorsim
check "the bash completion of sensorctl" test -s "$root/usr/share/bash-completion/completions/sensorctl"
check "sensorsim --pty starts" start_sensorsim
check "sensorctl motion read against sensorsim" sensorctl_reads "threshold=1000" motion read
check "sensorctl hand firmware against sensorsim" sensorctl_reads "firmware=V1.2.3" hand firmware
took "run their checks"

echo "A desktop: sensorcfg added:"
install_package sensorcfg
took "install sensorcfg"
check "sensorcfg --version prints $version" version_printed
check "the menu entry's folder holds the status pictures" pictures_in_entry_folder
check "the man page of sensorcfg" man_pages_installed sensorcfg
took "run its checks"

if [ -n "$screenshot" ]; then
    in_root apt-get -q install -y --no-install-recommends xvfb xauth xterm libglib2.0-bin xdotool \
        x11-xserver-utils imagemagick >/dev/null
    cp packaging/screenshot-installed.sh "$root/tmp/"
    # The tool lists the serial ports from sysfs, and logs the list: this gives its log a first
    # line. Listing opens nothing, and this system has no device node for any port.
    mount_in_root -t sysfs -o ro sysfs "$root/sys"
    check "the tool started through its menu entry, screenshot" \
        in_root timeout 180 bash /tmp/screenshot-installed.sh /tmp/installed.png
    mkdir -p "$(dirname "$screenshot")"
    [ -f "$root/tmp/installed.png" ] && cp "$root/tmp/installed.png" "$screenshot" && echo "        saved $screenshot"
    took "screenshot (X packages and the run)"
fi

timings+=("$(printf '%-34s %4d s' total $((SECONDS - started)))")
printf '%s\n' "On a minimal Debian 12, in this order:" "${sizes[@]/#/  }"
printf '%s\n' "Time:" "${timings[@]/#/  }"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "sensorctl, sensorsim and sensorcfg $version install and work on a clean Debian 12."
