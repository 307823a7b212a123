#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, from Debian's postgresql package: in a folder of its
# own, on a Unix socket in that folder only (no TCP port), run by an unprivileged user (the
# server refuses root). The tests reach it through SENSORCFG_TEST_PG.
#
#   pg_server.sh start DIR   creates the server in DIR (empty or new) on first use, starts it,
#                            and prints the line to export: SENSORCFG_TEST_PG=postgresql://...
#   pg_server.sh stop DIR    stops it (the data stays, for a start again)
#   pg_server.sh remove DIR  stops it and removes DIR
#
# Two logins: the test user over the socket without a password (trust), and "sensorcfg-pw" with
# the password "right-secret" (scram-sha-256), for the tests of a wrong password.
set -euo pipefail
action=${1:?start, stop or remove}
dir=${2:?the folder of the server}
test_user=sensorcfg-test

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "pg_server.sh: no PostgreSQL server (Debian: postgresql)" >&2; exit 1; }

# Runs a server command as the unprivileged user when we are root, else as ourselves.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$test_user" -- "$@"
    else
        "$@"
    fi
}

owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    id "$test_user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$test_user"
    owner=$test_user
fi

case "$action" in
start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown "$test_user" "$dir"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        as_owner "$bin/initdb" -D "$dir/data" -U "$owner" --auth-local=trust --auth-host=reject -E UTF8 \
            --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
        cat >"$dir/data/pg_hba.conf" <<HBA
local all sensorcfg-pw scram-sha-256
local all all trust
HBA
        cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
fsync = off
password_encryption = scram-sha-256
CONF
        fresh=1
    fi
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
    if [ "${fresh:-0}" = 1 ]; then
        as_owner "$bin/psql" -h "$dir" -U "$owner" -d postgres -q -v ON_ERROR_STOP=1 \
            -c "CREATE ROLE \"sensorcfg-pw\" LOGIN CREATEDB PASSWORD 'right-secret'" >/dev/null
    fi
    echo "SENSORCFG_TEST_PG=postgresql:///postgres?host=$dir&user=$owner"
    ;;
stop)
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null
    true
    ;;
remove)
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null
    rm -rf "$dir"
    ;;
*)
    echo "pg_server.sh: start, stop or remove" >&2
    exit 2
    ;;
esac
