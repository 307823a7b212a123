#!/usr/bin/env bash
# Runs the database set-up of docs/production.md as written, so that the guide cannot drift: the
# shell blocks marked "<!-- db-guide: NAME -->" are taken from the guide and run, in order,
# against a fresh PostgreSQL cluster in a temporary folder (run by an unprivileged user, on
# 127.0.0.1 and a Unix socket only), with TLS and sslmode=verify-full. What differs from a Debian
# server is put in by the substitutions below, one per line, and nothing else:
#   /etc/postgresql/15/main     the cluster's folder (configuration and data in one)
#   sudo -u postgres            the cluster's superuser "postgres" over the cluster's socket
#   systemctl restart postgresql   pg_ctl restart
#   listen_addresses = '*', the factory's networks (10.x)   127.0.0.1
#   db.factory.example          still the name the certificate is checked against; libpq is told
#                               its address (hostaddr=127.0.0.1) and the cluster's port
#   ~ (the administrator's machine, the station)   a home folder each
#   PASSWORD, the password prompts   the test's passwords
# Then it checks what the guide promises: TLS on every connection, a station that records and a
# reader that reports, and what each is refused.
#
#   db_guide.sh SENSORCTL [GUIDE]    (ctest: db_guide; status 77: no PostgreSQL server here)
set -euo pipefail
ctl=$(realpath "$1")
guide=$(realpath "${2:-$(dirname "$0")/../docs/production.md}")
test_user=sensorcfg-test

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "db_guide.sh: no PostgreSQL server (Debian: postgresql)" >&2; exit 77; }
command -v openssl >/dev/null || { echo "db_guide.sh: no openssl" >&2; exit 77; }

# The server refuses root: run as an unprivileged user. And without a controlling terminal, so
# that the password prompts of createuser --pwprompt read standard input, as they do in a script.
if [ "$(id -u)" -eq 0 ]; then
    id "$test_user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$test_user"
    # The checkout may lie in a folder only root enters (a clone into mktemp -d): the user runs
    # copies of the script, the program and the guide from a folder of its reach.
    staged=$(mktemp -d)
    chmod 0755 "$staged"
    install -m 0755 "$0" "$staged/db_guide.sh"
    install -m 0755 "$ctl" "$staged/sensorctl"
    install -m 0644 "$guide" "$staged/production.md"
    status=0
    (cd "$staged" && runuser -u "$test_user" -- setsid -w bash "$staged/db_guide.sh" "$staged/sensorctl" \
        "$staged/production.md") || status=$?
    rm -rf "$staged"
    exit "$status"
fi
if [ -z "${DB_GUIDE_DETACHED:-}" ]; then
    exec env DB_GUIDE_DETACHED=1 setsid -w bash "$0" "$ctl" "$guide"
fi

work=$(mktemp -d)
data=$work/main # stands for /etc/postgresql/15/main
cleanup() {
    [ -f "$data/postmaster.pid" ] && "$bin/pg_ctl" -D "$data" -w -t 60 -m fast stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "db_guide.sh: $*" >&2
    [ -f "$work/server.log" ] && tail -n 20 "$work/server.log" >&2
    exit 1
}

# A port nobody listens on.
port=$((20000 + $$ % 20000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

admin_password=admin-$RANDOM$RANDOM
station_password=station-$RANDOM$RANDOM
reader_password=reader-$RANDOM$RANDOM

# "apt-get install postgresql" as Debian does it: a cluster with a "postgres" superuser reached
# over the local socket only (Debian: peer; here: trust for the one user running it), its
# conf.d folder included at the end of postgresql.conf, and no TCP line in pg_hba.conf (Debian's
# are for 127.0.0.1 and ::1 only, where this test puts the factory's networks).
"$bin/initdb" -D "$data" -U postgres --auth-local=trust --auth-host=reject -E UTF8 --locale=C.UTF-8 \
    >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
mkdir "$data/conf.d"
echo "local all all trust" >"$data/pg_hba.conf"
cat >>"$data/postgresql.conf" <<CONF
port = $port
unix_socket_directories = '$work'
listen_addresses = ''
fsync = off
include_dir = 'conf.d'
CONF
"$bin/pg_ctl" -D "$data" -w -t 60 -l "$work/server.log" start >/dev/null || fail "the cluster did not start"
export PGHOST=$work PGPORT=$port PGUSER=postgres PGDATABASE=postgres
mkdir -p "$work/bin"
ln -s "$ctl" "$work/bin/sensorctl"
for tool in createuser createdb psql; do ln -s "$bin/$tool" "$work/bin/$tool"; done
export PATH=$work/bin:$PATH

# The block NAME of the guide, with the substitutions above.
block() {
    awk -v name="$1" '
        $0 == "<!-- db-guide: " name " -->" { want = 1; next }
        want && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$guide" |
        sed -e '/^apt-get install postgresql$/d' \
            -e "s|/etc/postgresql/15/main|$data|g" \
            -e 's|^sudo -u postgres ||' \
            -e 's|chown postgres:postgres|chown "$(id -un)"|' \
            -e "s|^systemctl restart postgresql\$|pg_ctl -D '$data' -w -t 60 -l '$work/server.log' restart|" \
            -e "s|listen_addresses = '\\*'|listen_addresses = '127.0.0.1'|" \
            -e 's|10\.[0-9.]*/[0-9]*|127.0.0.1/32|g' \
            -e "s|db\\.factory\\.example:5432:|db.factory.example:$port:|g" \
            -e "s|db\\.factory\\.example/production?|db.factory.example:$port/production?hostaddr=127.0.0.1\\&|g" \
            -e "s|:line_admin:PASSWORD|:line_admin:$admin_password|" \
            -e "s|:line3:PASSWORD|:line3:$station_password|"
}
# Runs block NAME in folder DIR with HOME=DIR and standard input INPUT; its output in $work/NAME.out.
run_block() {
    local name=$1 dir=$2 input=$3 text
    text=$(block "$name")
    [ -n "$text" ] || fail "the guide has no block \"$name\""
    mkdir -p "$dir"
    (cd "$dir" && HOME=$dir PATH=$work/bin:$bin:$PATH bash -euo pipefail -c "$text" <<<"$input") \
        >"$work/$name.out" 2>&1 || { cat "$work/$name.out" >&2; fail "the guide's block \"$name\" failed"; }
}

# Runs block NAME line by line in folder DIR, each line a whole command with its own standard
# input (the next argument): a program that prompts reads its answers through a buffer, and would
# take those of the next line too.
run_lines() {
    local name=$1 dir=$2 text line at=0
    shift 2
    text=$(block "$name")
    [ -n "$text" ] || fail "the guide has no block \"$name\""
    : >"$work/$name.out"
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        at=$((at + 1))
        (cd "$dir" && HOME=$dir bash -euo pipefail -c "$line" <<<"${!at:-}") >>"$work/$name.out" 2>&1 ||
            { cat "$work/$name.out" >&2; fail "the guide's block \"$name\" failed at: $line"; }
    done <<<"$text"
}
pair() { printf '%s\n%s' "$1" "$1"; } # a password and its repetition, as --pwprompt asks

admin_home=$work/admin
station_home=$work/station
reader_home=$work/reader
run_block certificate "$data" ""
run_block configuration "$data" ""
run_lines database "$data" "$(pair "$admin_password")"
mkdir -p "$admin_home" "$station_home" "$reader_home"
for home in "$admin_home" "$station_home" "$reader_home"; do cp "$data/factory-ca.crt" "$home/"; done
run_block init "$admin_home" ""
grep -q "holds sensorctl's tables, version" "$work/init.out" || fail "db init said: $(cat "$work/init.out")"
run_lines logins "$data" "$(pair "$station_password")" "$(pair "$reader_password")"
run_block station "$station_home" ""
grep -qx "/dev/null: 0 record(s), 0 added, 0 already in the database" "$work/station.out" ||
    fail "the station's check said: $(cat "$work/station.out")"

# What the guide promises. The reader sets up as the station does.
mkdir -p "$reader_home/.postgresql"
cp "$reader_home/factory-ca.crt" "$reader_home/.postgresql/root.crt"
echo "db.factory.example:$port:production:mes:$reader_password" >"$reader_home/.pgpass"
chmod 600 "$reader_home/.pgpass"
uri() { # the URI of login $1 as the guide writes it, on this test's address and port
    echo "postgresql://$1@db.factory.example:$port/production?hostaddr=127.0.0.1&sslmode=verify-full${2:-}"
}
as_station() { HOME=$station_home "$@"; }
as_reader() { HOME=$reader_home "$@"; }

records=$work/line3.jsonl
for i in 1 2 3; do
    echo "{\"time\":\"2025-03-04T10:0$i:00.000+01:00\",\"station\":\"line3\",\"port\":\"ttyUSB0\",\"kind\":\"motion\",\"id\":$i,\"id_given\":$i,\"result\":\"ok\",\"ms\":600}"
done >"$records"
out=$(as_station sensorctl import "$records" --to "$(uri line3)") || fail "the station's import failed: $out"
[ "$out" = "$records: 3 record(s), 3 added, 0 already in the database" ] || fail "the station's import said: $out"
out=$(as_reader sensorctl --json report "$(uri mes)") || fail "the reader's report failed: $out"
grep -q '"attempts": *3' <<<"$out" || fail "the reader's report said: $out"

# Every connection is TLS, and one without is refused by pg_hba.conf.
ssl=$(as_station psql -Atc "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()" "$(uri line3)") ||
    fail "psql as the station failed"
[ "$ssl" = t ] || fail "the station's connection is not TLS: $ssl"
if out=$(as_station sensorctl import /dev/null --to \
    "postgresql://line3@db.factory.example:$port/production?hostaddr=127.0.0.1&sslmode=disable" 2>&1); then
    fail "a station's login without TLS was let in: $out"
fi
grep -q "no encryption" <<<"$out" || fail "without TLS: $out"
# verify-full checks the name: the same server under another name is refused.
if out=$(as_station sensorctl import /dev/null --to \
    "postgresql://line3@localhost:$port/production?hostaddr=127.0.0.1&sslmode=verify-full" 2>&1); then
    fail "a server certificate for another name was taken: $out"
fi
grep -q "does not match host name" <<<"$out" || fail "another name: $out"

# The station and the reader may do nothing but what they use.
refused() { # LOGIN HOME SQL: the statement is refused for want of the right
    local said
    if said=$(HOME=$2 psql -v ON_ERROR_STOP=1 -Atc "$3" "$(uri "$1")" 2>&1); then
        fail "$1 was allowed: $3"
    fi
    grep -q "permission denied" <<<"$said" || fail "$1, $3: $said"
}
refused line3 "$station_home" "UPDATE id_blocks SET last = first"
refused line3 "$station_home" "INSERT INTO id_blocks (first, last, station) VALUES (1, 4294967295, 'all')"
refused line3 "$station_home" "DELETE FROM records"
refused line3 "$station_home" "SELECT count(*) FROM records"
refused mes "$reader_home" "INSERT INTO records (key, time, day, station, port, result, at_ms, line) VALUES ('k', '', '', 's', '', 'ok', 0, '{}')"
refused mes "$reader_home" "SELECT * FROM sensorctl_take_block(1, 100, 'mes', 20)"
block=$(as_station psql -Atc "SELECT block_first || '-' || block_last FROM sensorctl_take_block(1000, 1999, 'line3', 20)" \
    "$(uri line3)") || fail "the station could not take a block"
[ "$block" = 1000-1019 ] || fail "the station's block: $block"
echo "db_guide.sh: the guide's database set-up works as written (PostgreSQL $("$bin/postgres" --version | awk '{print $3}'), TLS, verify-full)"
