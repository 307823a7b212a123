#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, from Debian's postgresql package: in a folder of its
# own, on a Unix socket in that folder only (no TCP port), run by an unprivileged user (the
# server refuses root). The tests reach it through SENSORCFG_TEST_PG.
#
#   pg_server.sh start DIR   creates the server in DIR (empty or new) on first use, starts it,
#                            and prints the line to export: SENSORCFG_TEST_PG=postgresql://...
#   pg_server.sh start DIR --tls
#                            the same, and the server also listens on 127.0.0.1, on a free port
#                            chosen at its first start, with TLS only there, for a station that
#                            has no Unix socket (Windows under Wine). The URI printed then names
#                            the port; DIR/tls/ holds what the test needs: port (the port),
#                            ca.crt (the test CA that signed the server's certificate, made for
#                            127.0.0.1 and localhost) and other-ca.crt (a CA the server does not
#                            use, to be refused). Over TCP only "sensorcfg-pw" logs in.
#   pg_server.sh stop DIR    stops it (the data stays, for a start again)
#   pg_server.sh remove DIR  stops it and removes DIR
#
# Two logins: the test user over the socket without a password (trust), and "sensorcfg-pw" with
# the password "right-secret" (scram-sha-256), for the tests of a wrong password.
set -euo pipefail
action=${1:?start, stop or remove}
dir=${2:?the folder of the server}
tls=no
[ "${3:-}" = --tls ] && tls=yes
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

# A free port on 127.0.0.1, as the kernel hands one out (the server binds it a moment later).
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The test CA, the server's key and certificate signed by it, a second CA that signed nothing the
# server has, and the configuration that turns TCP with TLS on: once per server folder.
set_up_tls() {
    local tls=$dir/tls
    rm -rf "$tls"
    mkdir -p "$tls"
    (
        cd "$tls"
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=sensorcfg test CA" \
            -keyout ca.key -out ca.crt 2>/dev/null
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=another CA" \
            -keyout other-ca.key -out other-ca.crt 2>/dev/null
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
        printf 'subjectAltName = IP:127.0.0.1, DNS:localhost\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
            -extfile server.ext -out server.crt 2>/dev/null
        rm -f server.csr server.ext ca.srl ca.key other-ca.key
        chmod 0600 server.key
    )
    [ "$(id -u)" -eq 0 ] && chown -R "$test_user" "$tls"
    local port
    port=$(free_port)
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'
CONF
    # Over TCP: TLS and the password login only; the lines are read in order, first match wins.
    cat >>"$dir/data/pg_hba.conf" <<HBA
hostssl all sensorcfg-pw 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 reject
HBA
    echo "$port" >"$tls/port"
}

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
    [ "$tls" = yes ] && [ ! -f "$dir/tls/port" ] && set_up_tls
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
    # The port names the Unix socket too: it is in the URI once the server has one of its own.
    port=5432
    [ -f "$dir/tls/port" ] && port=$(cat "$dir/tls/port")
    if [ "${fresh:-0}" = 1 ]; then
        as_owner "$bin/psql" -h "$dir" -p "$port" -U "$owner" -d postgres -q -v ON_ERROR_STOP=1 \
            -c "CREATE ROLE \"sensorcfg-pw\" LOGIN CREATEDB PASSWORD 'right-secret'" >/dev/null
    fi
    if [ -f "$dir/tls/port" ]; then
        echo "SENSORCFG_TEST_PG=postgresql:///postgres?host=$dir&port=$port&user=$owner"
    else
        echo "SENSORCFG_TEST_PG=postgresql:///postgres?host=$dir&user=$owner"
    fi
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
