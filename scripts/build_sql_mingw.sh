#!/usr/bin/env bash
# Provides what sensorctl.exe's database mode loads, for MinGW-w64 (posix threads), built from
# Debian's own source packages:
#   OpenSSL 3.0 (openssl) and libpq with TLS through it (postgresql-15), in a folder of their own
#   (SENSORCFG_LIBPQ_MINGW; default ~/.cache/sensorcfg/libpq-mingw-15-openssl-3.0): bin/ holds
#   libpq.dll, libssl-3-x64.dll, libcrypto-3-x64.dll; share/licenses/ their licence texts;
#   Qt Sql and its PostgreSQL driver from the same qtbase source as the Qt for MinGW folder,
#   installed into that folder (the first argument, made by scripts/build_qt_mingw.sh):
#   bin/Qt5Sql.dll, lib/cmake/Qt5Sql, plugins/sqldrivers/qsqlpsql.dll, and Qt's licence texts
#   from that source in share/licenses/qt/ (the cached tree has none), for the installer.
#   bash scripts/build_sql_mingw.sh QT_FOLDER
# Builds only what is missing; each step prints its time. Prints the libpq folder on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build_common.sh
qt=$(cd "${1:?the Qt for MinGW folder}" && pwd)

# Tested versions: used when the mirror still has them, their upstream tarballs checked.
openssl_debian=3.0.22-1~deb12u2
openssl_orig_sha256=67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81
postgresql_debian=15.20-0+deb12u1
postgresql_orig_sha256=30e65cbbb771a39b553ed2df7e65622e65647aed55dbc19bd0fe853ff0a08442
qt_version=5.15.8 # the Qt folder's: its qtbase source is Debian's of the same version
qtbase_orig_sha256=d1c61b777850c2953862a8d52c7afb56350a99b23af763beb44c51c6fe8c0e38

libpq=${SENSORCFG_LIBPQ_MINGW:-$HOME/.cache/sensorcfg/libpq-mingw-15-openssl-3.0}
work=${SENSORCFG_SQL_MINGW_WORK:-$(dirname "$libpq")/sql-mingw-work}
jobs=$(nproc); [ "$jobs" -le 4 ] || jobs=4
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date +%s)}

# OpenSSL's and libpq's configurations embed their prefix in messages: paths a Windows station
# has, in a folder only an administrator writes (a configuration file where a user could write
# would let that user choose what the program trusts).
win_openssldir='C:/Program Files/Common Files/SSL'
win_openssl_libdir='C:/Program Files/OpenSSL/lib'

openssl_done() { [ -f "$libpq/bin/libssl-3-x64.dll" ] && [ -f "$libpq/include/openssl/ssl.h" ]; }
libpq_done() { [ -f "$libpq/bin/libpq.dll" ] && [ -f "$libpq/include/libpq-fe.h" ]; }
qtsql_done() {
    [ -f "$qt/bin/Qt5Sql.dll" ] && [ -f "$qt/lib/cmake/Qt5Sql/Qt5SqlConfig.cmake" ] &&
        [ -f "$qt/plugins/sqldrivers/qsqlpsql.dll" ] && [ -f "$qt/share/licenses/qt/LICENSE.LGPL3" ]
}

timed() { # WHAT COMMAND...
    local what=$1 started=$SECONDS
    shift
    "$@"
    echo "$what: $((SECONDS - started)) s" >&2
}

# Runs a build step with its output (compilers' warnings included) in LOG, shown when it fails.
logged() { # LOG COMMAND...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        echo "build_sql_mingw.sh: failed: $* (the whole output: $log)" >&2
        return 1
    }
}

build_openssl() {
    local src
    src=$(fetch_source "$work/openssl" openssl "$openssl_debian" 3.0. "$openssl_orig_sha256" | tail -n1)
    (
        cd "$src"
        logged configure.log ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- shared no-tests \
            --prefix="$libpq" --libdir=lib --openssldir="$win_openssldir"
        # Configure takes a host path for its folders: the Windows ones are given to make.
        logged make.log make -j"$jobs" build_sw OPENSSLDIR="$win_openssldir" \
            ENGINESDIR="$win_openssl_libdir/engines-3" MODULESDIR="$win_openssl_libdir/ossl-modules"
        logged install.log make install_sw
        mkdir -p "$libpq/share/licenses/openssl"
        cp LICENSE.txt "$libpq/share/licenses/openssl/LICENSE.txt"
    )
}

build_libpq() {
    local src
    src=$(fetch_source "$work/postgresql" postgresql-15 "$postgresql_debian" 15. "$postgresql_orig_sha256" | tail -n1)
    (
        cd "$src"
        logged configure.log ./configure --host=x86_64-w64-mingw32 --prefix="$libpq" \
            CC=x86_64-w64-mingw32-gcc CXX=x86_64-w64-mingw32-g++ \
            --with-ssl=openssl --with-includes="$libpq/include" --with-libraries="$libpq/lib" \
            --without-readline --without-zlib --without-icu --without-gssapi --without-ldap
        logged make.log make -C src/interfaces/libpq -j"$jobs"
        logged install.log make -C src/interfaces/libpq install
        logged install-include.log make -C src/include install
        mkdir -p "$libpq/share/licenses/postgresql"
        cp COPYRIGHT "$libpq/share/licenses/postgresql/COPYRIGHT"
    )
}

build_qtsql() {
    local src
    src=$(fetch_source "$work/qtbase" qtbase-opensource-src "5.15.8+dfsg-11+deb12u3" "$qt_version" \
        "$qtbase_orig_sha256" | tail -n1)
    # The cached Qt's qmake names the prefix it was built for: a qt.conf points it at this folder.
    cat >"$work/qt.conf" <<CONF
[Paths]
Prefix=$qt
CONF
    local qmake=("$qt/bin/qmake" -qtconf "$work/qt.conf")
    (
        cd "$src/src/sql"
        # What Qt's configure writes for a module it builds: the one feature Qt Sql has.
        cat >qtsql-config.h <<'H'
#define QT_FEATURE_sqlmodel 1
H
        : >qtsql-config_p.h
        cat >qtsql-config.pri <<'PRI'
QT.sql.enabled_features = sqlmodel
QT.sql.disabled_features =
QT.sql.QT_CONFIG = sqlmodel
QT.sql.exports =
QT.sql_private.enabled_features =
QT.sql_private.disabled_features =
QT.sql_private.libraries =
PRI
        logged qmake.log "${qmake[@]}" sql.pro
        logged make.log make -j"$jobs"
        logged install.log make install
    )
    (
        cd "$src/src/plugins/sqldrivers"
        logged qmake.log "${qmake[@]}" sqldrivers.pro -- PSQL_INCDIR="$libpq/include" PSQL_LIBDIR="$libpq/lib"
        logged make.log make sub-psql -j"$jobs"
        logged install.log make -C psql install
    )
    mkdir -p "$qt/share/licenses/qt"
    cp "$src"/LICENSE.LGPL3 "$src"/LICENSE.GPL2 "$src"/LICENSE.GPL3 "$src"/LICENSE.GPL3-EXCEPT "$qt/share/licenses/qt/"
}

mkdir -p "$work"
use_posix_compilers "$work/bin"
openssl_done || timed "OpenSSL build" build_openssl
libpq_done || timed "libpq build" build_libpq
qtsql_done || timed "Qt Sql build" build_qtsql
for done in openssl_done libpq_done qtsql_done; do
    "$done" || { echo "build_sql_mingw.sh: $done does not hold after the build" >&2; exit 1; }
done
rm -rf "$work"
echo "$libpq"
