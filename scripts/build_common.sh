# Shared by the scripts/build_*_mingw.sh scripts (sourced, not run).

# Debian's mirror is already configured for binaries; apt-get source needs its deb-src twin.
ensure_deb_src() {
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local src=/etc/apt/sources.list.d/debian-src.sources
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src"
        else
            grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/debian-src.list
        fi
        apt-get update
    fi
}

# The posix-threads compilers under the names that configure scripts and Qt's win32-g++ mkspec
# call (x86_64-w64-mingw32-gcc/g++; the win32 flavour has no std::thread), in a folder put first
# on PATH, without touching the system's choice.
use_posix_compilers() { # FOLDER
    mkdir -p "$1"
    ln -sf "$(command -v x86_64-w64-mingw32-gcc-posix)" "$1/x86_64-w64-mingw32-gcc"
    ln -sf "$(command -v x86_64-w64-mingw32-g++-posix)" "$1/x86_64-w64-mingw32-g++"
    export PATH="$1:$PATH"
}

# apt-get source PACKAGE into FOLDER: the pinned Debian version when the mirror still has it
# (its upstream tarball then checked against the pinned sha256), else the mirror's current one
# of the same upstream series, named in a warning (apt checks it against the signed index).
# Prints the unpacked source folder on its last line.
fetch_source() { # FOLDER PACKAGE PINNED_VERSION UPSTREAM_SERIES ORIG_SHA256
    local folder=$1 package=$2 pinned=$3 series=$4 sha256=$5 version
    ensure_deb_src >&2
    mkdir -p "$folder"
    if (cd "$folder" && apt-get source --only-source "$package=$pinned" >&2); then
        version=$pinned
        local orig
        orig=$(find "$folder" -maxdepth 1 -name "${package}_${pinned%-*}.orig.tar.*" ! -name '*.asc' | head -n1)
        echo "$sha256  $orig" | sha256sum --check --status || {
            echo "$orig: its sha256 is not the pinned one" >&2
            return 1
        }
    else
        version=$(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -V | tail -n1)
        case $version in
        "$series"*) ;;
        *) echo "Debian's $package is $version, not of the $series series" >&2; return 1 ;;
        esac
        echo "warning: Debian's $package $pinned is gone from the mirror; building $version" >&2
        (cd "$folder" && apt-get source --only-source "$package=$version" >&2)
    fi
    local upstream=${version%-*}
    upstream=${upstream#*:}
    find "$folder" -maxdepth 1 -mindepth 1 -type d -name "*-$upstream*" | head -n1
}
