#!/usr/bin/env bash
# sensorctl.exe under Wine, inside scripts/wine_env.sh: detect finds both modules of the sensorsim
# on the registered port, and selftest passes on the port with the loopback plug, the checks that
# Wine cannot show skipped with the reason printed; a batch runs two jigs, and two batches share
# one record file and one ID range; and a port that cannot be opened is reported with Windows'
# own reason, in Wine's language.
#   bash tests/wine_sensorctl.sh path/to/sensorctl.exe
#
# With --database, the database mode of an installed sensorctl.exe (run as a user runs it: no
# WINEPATH, no QT_PLUGIN_PATH) against the test server of tests/pg_server.sh started with --tls:
# db init, a batch on two jigs with an ID range, and report, over 127.0.0.1 with TLS (verify-full
# against the test CA, named by a Windows path), the password from the Wine user's
# %APPDATA%\postgresql\pgpass.conf; at the same time a Linux station runs a batch on the same
# range into the same database. Every ID on the wires is given once, every spooled line is in the
# database once, the password is in no output, a password file named by passfile=C:\... is read,
# a wrong CA is refused, and without its sqldrivers folder the program says where the driver
# belongs. And a black-holed network mid-batch (a relay stopped for 30 s, see outage_case): the
# batch says the database is away, goes on configuring modules, says it is back, ends with its
# count, and every spooled line is in the database once.
#   bash tests/wine_sensorctl.sh --database path/to/installed/sensorctl.exe
# needs: SENSORCFG_TEST_PG (the server's URI, from pg_server.sh), SENSORCFG_TEST_PG_DIR (its
# folder), SENSORCTL_LINUX (a Linux sensorctl), SENSORSIM (the Linux sensorsim), socat.
set -uo pipefail
mode=hardware
if [ "${1:-}" = --database ]; then
    mode=database
    shift
fi
exe=$1
[ -n "${SENSORCFG_WINE_PORT:-}" ] && [ -n "${SENSORCFG_WINE_ECHO_PORT:-}" ] && [ -n "${SENSORCFG_WINE_JIG_PORT:-}" ] || {
    echo "run under scripts/wine_env.sh: no registered ports" >&2
    exit 1
}
failed=0
check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "PASS   : $what"
    else
        echo "FAIL!  : $what"
        failed=1
    fi
}
# Runs sensorctl.exe; its output, without Windows' line ends, in $out and its status in $status.
run() {
    out=$(wine "$exe" "$@" 2>&1 | tr -d '\r')
    status=${PIPESTATUS[0]}
    printf '$ sensorctl.exe %s\n%s\n(status %s)\n' "$*" "$out" "$status"
}

# A COM port of Wine's at a pty, or no longer; read when Wine's server starts (restart_wine).
register_port() { # COM PTY
    wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f </dev/null >/dev/null 2>&1
}
unregister_port() { # COM
    wine reg delete 'HKLM\Software\Wine\Ports' /v "$1" /f </dev/null >/dev/null 2>&1
}
# As scripts/wine_env.sh starts it: a persistent server, then the services and devices.
restart_wine() {
    wineserver -k
    wineserver -w
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
}

# The pty a sensorsim started with --pty serves, once its LOG names it (empty if it does not).
pty_of() { # LOG
    local path=
    for _ in $(seq 100); do
        path=$(sed -n 's/^pty: //p' "$1" | head -n1)
        [ -n "$path" ] && break
        sleep 0.1
    done
    echo "$path"
}

# A jig's hand for a Linux batch: each module the batch has printed its line for is taken off
# the simulator's jig (SIGUSR1) and, a while later, a new one put on, until the batch ends.
feed_linux_jig() { # BATCH_PID SIMULATOR_PID BATCH_OUTPUT
    local seen=0 now
    while kill -0 "$1" 2>/dev/null; do
        now=$(grep -c '^module [0-9]*: ' "$3" 2>/dev/null)
        if [ "${now:-0}" -gt "$seen" ]; then
            seen=$now
            kill -USR1 "$2"
            sleep 2
            kill -USR1 "$2"
        fi
        sleep 0.2
    done
}

database_suite() {
    local pg_dir=${SENSORCFG_TEST_PG_DIR:?the folder of the test server} linux_ctl=${SENSORCTL_LINUX:?a Linux sensorctl}
    local port server_uri
    port=$(cat "$pg_dir/tls/port") || { echo "the test server has no TLS port: pg_server.sh start DIR --tls" >&2; return 1; }
    server_uri=${SENSORCFG_TEST_PG:?the URI of the test server}
    # A database of this run's own, owned by the password login the Windows station uses; that
    # login runs db init, which makes sensorctl's group roles the first time: CREATEROLE.
    local db=wine_station_$$
    sql() { psql "$server_uri" -X -q -t -A -v ON_ERROR_STOP=1 "$@"; }
    sql -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db OWNER \"sensorcfg-pw\"" \
        -c "ALTER ROLE \"sensorcfg-pw\" CREATEROLE"
    local linux_uri=${server_uri/\/postgres\?//$db?}

    # What a Windows user sets up: the CA in a folder of C:, the password in the file libpq
    # reads on Windows, %APPDATA%\postgresql\pgpass.conf.
    local appdata localappdata certs
    appdata=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' </dev/null 2>/dev/null | tr -d '\r')")
    localappdata=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')")
    certs=$WINEPREFIX/drive_c/certs
    mkdir -p "$appdata/postgresql" "$certs"
    cp "$pg_dir/tls/ca.crt" "$certs/ca.crt"
    cp "$pg_dir/tls/other-ca.crt" "$certs/other-ca.crt"
    printf '127.0.0.1:%s:%s:sensorcfg-pw:right-secret\n' "$port" "$db" >"$appdata/postgresql/pgpass.conf"
    local uri="postgresql://sensorcfg-pw@127.0.0.1:$port/$db?sslmode=verify-full&sslrootcert=C:\certs\ca.crt"
    local wrong_ca_uri="postgresql://sensorcfg-pw@127.0.0.1:$port/$db?sslmode=verify-full&sslrootcert=C:\certs\other-ca.crt"

    # This run's spool only: the prefix is kept between runs.
    rm -f "$localappdata"/sensorctl/spool/wine7-*
    local work linux_sim_pid=
    work=$(mktemp -d)
    echo '{"delay": 60}' >"$work/profile.json"
    # The Linux station's jig: a motion module of its own, taken off once the batch has printed
    # its line and another put on (the Wine ports' modules stay in: one module per jig there).
    # Not on a clock of the simulator's own: on a loaded machine a module could then leave in
    # the middle of its exchange, and the batch rightly count it failed.
    "$SENSORSIM" --pty --only motion </dev/null >"$work/linux-sim.log" 2>&1 &
    linux_sim_pid=$!
    local linux_pty
    linux_pty=$(pty_of "$work/linux-sim.log")
    # Where the IDs on the wires of this run start: the Wine ports' simulators ran before.
    local wine_log_start jig_log_start
    wine_log_start=$(wc -l <"$SENSORCFG_WINE_PORT_LOG")
    jig_log_start=$(wc -l <"$SENSORCFG_WINE_JIG_PORT_LOG")

    # As installed: the program finds its DLLs and its driver beside itself.
    # A generous bound: a station that hangs fails the suite rather than the whole test command.
    installed() { timeout 300 env -u WINEPATH -u QT_PLUGIN_PATH wine "$exe" "$@"; }
    all_output=$work/all-output.txt
    : >"$all_output"
    run_installed() {
        out=$(installed "$@" 2>&1 </dev/null | tr -d '\r')
        status=${PIPESTATUS[0]}
        printf '$ sensorctl.exe %s\n%s\n(status %s)\n' "$*" "$out" "$status" | tee -a "$all_output"
    }

    run_installed db init "$uri"
    check "db init over TLS exits 0" [ "$status" = 0 ]

    # The two stations at once, on one range.
    installed --port "$SENSORCFG_WINE_PORT" --port "$SENSORCFG_WINE_JIG_PORT" batch motion \
        --profile "Z:$work/profile.json" --record "$uri" --station wine7 --id-from 5000 --id-to 5999 --count 2 \
        </dev/null >"$work/wine-batch.out" 2>&1 &
    local wine_pid=$!
    local linux_status=1
    if [ -n "$linux_pty" ]; then
        timeout 300 "$linux_ctl" --port "$linux_pty" batch motion --profile "$work/profile.json" \
            --record "$linux_uri" --station linux3 --id-from 5000 --id-to 5999 --count 6 --spool "$work/linux.jsonl" \
            </dev/null >"$work/linux-batch.out" 2>&1 &
        local linux_pid=$!
        feed_linux_jig "$linux_pid" "$linux_sim_pid" "$work/linux-batch.out" &
        local linux_feeder=$!
        wait "$linux_pid"
        linux_status=$?
        wait "$linux_feeder"
    fi
    wait "$wine_pid"
    local wine_status=$?
    tr -d '\r' <"$work/wine-batch.out" | tee -a "$all_output"
    echo "(status $wine_status)"
    cat "$work/linux-batch.out" | tee -a "$all_output"
    echo "(Linux station: status $linux_status)"
    check "the Windows station's batch on two jigs exits 0" [ "$wine_status" = 0 ]
    check "the Linux station's batch exits 0" [ "$linux_status" = 0 ]
    check "each Windows jig did one module" [ "$(tr -d '\r' <"$work/wine-batch.out" | grep -c ': done=1 passed=1 failed=0$')" = 2 ]

    # Every ID written to a module, on any of the three wires, once.
    local wire_ids
    wire_ids=$( (tail -n +"$((wine_log_start + 1))" "$SENSORCFG_WINE_PORT_LOG"
        tail -n +"$((jig_log_start + 1))" "$SENSORCFG_WINE_JIG_PORT_LOG"
        cat "$work/linux-sim.log") | sed -n 's/.*motion: stored .* id \([0-9]*\)$/\1/p' | sort -n)
    echo "IDs on the wires: $(tr '\n' ' ' <<<"$wire_ids")"
    check "eight IDs went out on the wires" [ "$(grep -c . <<<"$wire_ids")" = 8 ]
    check "no ID went out twice" [ -z "$(uniq -d <<<"$wire_ids")" ]
    check "every ID is of the range" [ -z "$(awk '$1 < 5000 || $1 > 5999' <<<"$wire_ids")" ]
    local db_ids
    db_ids=$(psql "$linux_uri" -X -t -A -c "SELECT id_given FROM records WHERE result <> 'reserved' ORDER BY 1")
    check "the database holds a result for each ID on the wires" [ "$db_ids" = "$wire_ids" ]
    # Every line each station spooled is in the database, once.
    local wine_spool spooled in_db
    wine_spool=$(ls "$localappdata"/sensorctl/spool/wine7-*.jsonl 2>/dev/null | head -n1)
    check "the Windows station's spool is under its local application data ($wine_spool)" test -f "$wine_spool"
    spooled=$(( $(cat "$wine_spool" "$work/linux.jsonl" 2>/dev/null | wc -l) ))
    in_db=$(psql "$linux_uri" -X -t -A -c "SELECT count(*) FROM records")
    check "every spooled line is in the database once ($spooled lines, $in_db rows)" [ "$spooled" = "$in_db" ]
    check "both stations' lines are there" [ "$(psql "$linux_uri" -X -t -A -c \
        "SELECT string_agg(station || '=' || n, ' ' ORDER BY station) FROM (SELECT station, count(*) AS n FROM records WHERE result <> 'reserved' GROUP BY station) s")" = "linux3=6 wine7=2" ]

    run_installed report "$uri"
    check "report over TLS exits 0" [ "$status" = 0 ]
    check "report sums up both stations" grep -q '^attempts: 8 in the database' <<<"$out"

    outage_case

    # A password file named in the URI by a Windows path, the usual one out of the way.
    mv "$appdata/postgresql/pgpass.conf" "$certs/pgpass-line7.conf"
    run_installed db init "$uri&passfile=C:\certs\pgpass-line7.conf"
    check "passfile=C:\\certs\\pgpass-line7.conf is read" [ "$status" = 0 ]
    mv "$certs/pgpass-line7.conf" "$appdata/postgresql/pgpass.conf"

    run_installed db init "$wrong_ca_uri"
    check "a wrong CA exits 7" [ "$status" = 7 ]
    check "a wrong CA is said: certificate verify failed" grep -q 'cannot reach the database .*certificate verify failed' <<<"$out"

    check "the password appears in no output" bash -c '! grep -q right-secret "$1"' - "$all_output"

    # The program without its driver (Qt's plugins are looked for beside the program only): the
    # message says where the driver belongs, in Windows' terms.
    local bare=$WINEPREFIX/drive_c/sensorctl-without-driver
    rm -rf "$bare"
    cp -r "$(dirname "$exe")" "$bare"
    rm -rf "$bare/sqldrivers"
    out=$(env -u WINEPATH -u QT_PLUGIN_PATH wine "$bare/sensorctl.exe" db init "$uri" 2>&1 </dev/null | tr -d '\r')
    status=${PIPESTATUS[0]}
    printf '$ sensorctl.exe db init URI (no sqldrivers folder)\n%s\n(status %s)\n' "$out" "$status"
    check "without its driver: status 7" [ "$status" = 7 ]
    check "without its driver: says where it belongs, no Debian package" grep -qF \
        "Qt's PostgreSQL driver is not installed (it belongs in sqldrivers\\qsqlpsql.dll beside sensorctl.exe" <<<"$out"
    rm -rf "$bare"

    kill "$linux_sim_pid" 2>/dev/null
    wait "$linux_sim_pid" 2>/dev/null
    rm -rf "$work" "$certs" "$appdata/postgresql/pgpass.conf" "$wine_spool" "$wine_spool.delivered"
    sql -c "DROP DATABASE IF EXISTS $db"
}

# A black-holed network mid-batch, the way a dead switch behaves: the installed sensorctl.exe runs a
# two-jig batch of 20 modules on a range of its own through a TCP relay (socat, in a process
# group of its own) to the server's TLS port; after 4 modules the relay is stopped (SIGSTOP:
# its connections stay open, nothing flows) for 30 s, then goes on. The batch must say the
# database is away, go on configuring modules from the IDs in hand, say it is back, end with its
# count, and leave every spooled line in the database once, the IDs on the wires unique. The
# jigs are the test's own sensorsims, each module taken off (SIGUSR1) once the batch has
# printed its line and a new one put on while the test's gate is open: the gate closes during
# the outage, so the batch cannot reach its count before the network is back, however slow or
# fast the machine is. (One Ctrl-C during the outage is not run here: Wine gives no way to
# send a console program a Ctrl-C from outside.)
# Uses the caller's uri parts, work folder, all_output, appdata and localappdata.
outage_case() {
    local count=20 relay_port relay_pid relay_group batch_pid gate=$work/gate
    milliseconds() { echo $(($(date +%s%N) / 1000000)); }
    seconds_since() { awk -v ms=$(($(milliseconds) - $1)) 'BEGIN { printf "%.1f", ms / 1000 }'; }
    relay_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '127.0.0.1:%s:%s:sensorcfg-pw:right-secret\n' "$relay_port" "$db" >>"$appdata/postgresql/pgpass.conf"
    local relay_uri="postgresql://sensorcfg-pw@127.0.0.1:$relay_port/$db?sslmode=verify-full&sslrootcert=C:\certs\ca.crt"
    setsid socat "TCP-LISTEN:$relay_port,bind=127.0.0.1,reuseaddr,fork" "TCP:127.0.0.1:$port" </dev/null \
        >"$work/relay.log" 2>&1 &
    relay_pid=$!
    for _ in $(seq 100); do
        [ -n "$(ss -Hltn "sport = :$relay_port")" ] && break
        sleep 0.1
    done
    relay_group=$(ps -o pgid= -p "$relay_pid" | tr -d ' ')
    check "the relay listens on 127.0.0.1:$relay_port" [ -n "$(ss -Hltn "sport = :$relay_port")" ]
    check "the relay is a process group of its own" [ "$relay_group" = "$relay_pid" ]
    local sim1 sim2 pty1 pty2
    "$SENSORSIM" --pty --only motion </dev/null >"$work/outage-sim1.log" 2>&1 &
    sim1=$!
    "$SENSORSIM" --pty --only motion </dev/null >"$work/outage-sim2.log" 2>&1 &
    sim2=$!
    pty1=$(pty_of "$work/outage-sim1.log")
    pty2=$(pty_of "$work/outage-sim2.log")
    # A batch takes only ports that Windows lists: COM5 and COM6 are registered at the two, and
    # Wine reads its registered ports when its server starts. Taken away again at the end (the
    # prefix is kept between runs, and the installed window lists the ports).
    local port1=COM5 port2=COM6
    register_port "$port1" "$pty1"
    register_port "$port2" "$pty2"
    restart_wine

    rm -f "$localappdata"/sensorctl/spool/wine8-*
    touch "$gate"
    local started
    started=$(milliseconds)
    # A bound of its own: 30 s of outage on top of a batch.
    timeout 900 env -u WINEPATH -u QT_PLUGIN_PATH wine "$exe" --port "$port1" --port "$port2" batch motion \
        --profile "Z:$work/profile.json" --record "$relay_uri" --station wine8 --id-from 7000 --id-to 7999 \
        --count "$count" </dev/null >"$work/outage.out" 2>"$work/outage.err" &
    batch_pid=$!
    running() { kill -0 "$batch_pid" 2>/dev/null; }
    modules() { tr -d '\r' <"$work/outage.out" | grep -c 'module [0-9]*: '; }
    at_least() { [ "$(modules)" -ge "$1" ]; }
    said() { tr -d '\r' <"$work/outage.err" | grep -qF -- "$1"; }
    # True once COMMAND holds; false after SECONDS, or when the batch has ended without it.
    wait_until() { # SECONDS COMMAND...
        local until=$((SECONDS + $1))
        shift
        until "$@"; do
            if [ "$SECONDS" -ge "$until" ] || ! running; then
                "$@"
                return
            fi
            sleep 0.2
        done
    }
    # A jig's hand: each module the batch has printed its line for is taken off, and a new one
    # put on while the gate is open.
    feed_jig() { # SIMULATOR_PID PORT
        local seen=0 now
        while running; do
            now=$(tr -d '\r' <"$work/outage.out" | grep -cF -- "$2 module ")
            if [ "$now" -gt "$seen" ]; then
                seen=$now
                kill -USR1 "$1"
                sleep 2
                while [ ! -e "$gate" ] && running; do sleep 0.2; done
                kill -USR1 "$1"
            fi
            sleep 0.2
        done
    }
    feed_jig "$sim1" "$port1" &
    local feeder1=$!
    feed_jig "$sim2" "$port2" &
    local feeder2=$!

    wait_until 300 at_least 4
    check "the batch through the relay configures modules" at_least 4
    local before stopped away_after=none at_away at_cont back_after=none
    before=$(modules)
    kill -STOP -- "-$relay_group"
    stopped=$(milliseconds)
    wait_until 120 said " is away ("
    said " is away (" && away_after=$(seconds_since "$stopped")
    at_away=$(modules)
    check "the batch says the database is away during the outage (${away_after} s after the relay stopped)" \
        said " is away ("
    wait_until 300 at_least $((at_away + 3))
    check "modules go on being configured while the database is away" at_least $((at_away + 3))
    rm -f "$gate"
    while running && [ $(($(milliseconds) - stopped)) -lt 30000 ]; do sleep 0.5; done
    at_cont=$(modules)
    check "the batch runs on through 30 s of outage" running
    check "it is not said back while the relay is stopped" bash -c '! grep -qF "is back" "$1"' - "$work/outage.err"
    kill -CONT -- "-$relay_group"
    local went_on
    went_on=$(milliseconds)
    wait_until 120 said "is back"
    said "is back" && back_after=$(seconds_since "$went_on")
    check "the batch says the database is back (${back_after} s after the relay went on)" said "is back"
    touch "$gate"
    wait "$batch_pid"
    local batch_status=$?
    wait "$feeder1" "$feeder2"
    local took
    took=$(seconds_since "$started")
    {
        echo "\$ sensorctl.exe --port $port1 --port $port2 batch motion ... --record (relay) --count $count"
        tr -d '\r' <"$work/outage.out"
        tr -d '\r' <"$work/outage.err"
        echo "(status $batch_status)"
    } | tee -a "$all_output"
    echo "outage figures: away said ${away_after} s after the relay stopped, back ${back_after} s after it went on;" \
        "modules done: $before at the stop, $at_away when away was said, $at_cont when the relay went on," \
        "$(modules) at the end; the batch took ${took} s"
    check "the batch through the outage exits 0" [ "$batch_status" = 0 ]
    check "the batch ends with its count" grep -qx "done=$count" <(tr -d '\r' <"$work/outage.out")
    check "every module passed" grep -qx "passed=$count" <(tr -d '\r' <"$work/outage.out")
    check "nothing waits undelivered at the end" grep -qx "undelivered=0" <(tr -d '\r' <"$work/outage.out")
    check "no raw Qt warning on standard error" bash -c '! grep -q QPSQL "$1"' - "$work/outage.err"

    local wire_ids
    wire_ids=$(cat "$work/outage-sim1.log" "$work/outage-sim2.log" |
        sed -n 's/.*motion: stored .* id \([0-9]*\)$/\1/p' | sort -n)
    echo "IDs on the wires: $(tr '\n' ' ' <<<"$wire_ids")"
    check "$count IDs went out on the wires" [ "$(grep -c . <<<"$wire_ids")" = "$count" ]
    check "no ID went out twice" [ -z "$(uniq -d <<<"$wire_ids")" ]
    check "every ID is of the range 7000-7999" [ -z "$(awk '$1 < 7000 || $1 > 7999' <<<"$wire_ids")" ]
    check "the database holds a result for each ID on the wires" [ "$(psql "$linux_uri" -X -t -A -c \
        "SELECT id_given FROM records WHERE station = 'wine8' AND result <> 'reserved' ORDER BY 1")" = "$wire_ids" ]
    # Each line of the spool, by its key (the SHA-256 of the line), in the database once, and
    # nothing else of this station.
    local spool spool_keys db_keys
    spool=$(ls "$localappdata"/sensorctl/spool/wine8-*.jsonl 2>/dev/null | head -n1)
    spool_keys=$(while IFS= read -r line; do printf '%s' "$line" | sha256sum | cut -d' ' -f1; done <"$spool" |
        LC_ALL=C sort)
    db_keys=$(psql "$linux_uri" -X -t -A -c "SELECT key FROM records WHERE station = 'wine8'" | LC_ALL=C sort)
    check "the batch spooled under its local application data ($spool)" [ -n "$spool_keys" ]
    check "every spooled line is in the database once ($(grep -c . <<<"$spool_keys") lines, $(grep -c . <<<"$db_keys") rows)" \
        [ "$spool_keys" = "$db_keys" ]

    kill -CONT -- "-$relay_group" 2>/dev/null
    kill -- "-$relay_group" "$sim1" "$sim2" 2>/dev/null
    wait "$relay_pid" "$sim1" "$sim2" 2>/dev/null
    unregister_port "$port1"
    unregister_port "$port2"
    restart_wine
    rm -f "$spool" "$spool.delivered"
}

if [ "$mode" = database ]; then
    database_suite
    exit "$failed"
fi

run --port "$SENSORCFG_WINE_PORT" detect
check "detect exits 0" [ "$status" = 0 ]
# Any ID: the batches below give this module new ones, and the suite runs once per language
# against the same simulator.
check "detect finds the motion module" grep -qxE 'kind=motion baud=9600 id=[0-9]+' <<<"$out"
check "detect finds the hand-sweep module" grep -qx 'kind=hand baud=9600 firmware=V1.2.3' <<<"$out"

run --port "$SENSORCFG_WINE_ECHO_PORT" selftest
check "selftest exits 0" [ "$status" = 0 ]
check "selftest says why the rate is not judged" grep -q '^read back: skipped: Wine ' <<<"$out"
check "selftest says why the second open is not judged" grep -q '^2nd open: skipped: Wine ' <<<"$out"
check "selftest echoes at 9600 bit/s" grep -qE '^9600 +pass +9600 skip +256 in order .* PASS$' <<<"$out"
check "no row fails" bash -c '! grep -q "FAIL$" <<<"$1"' - "$out"

# A batch on two jigs: one module on each, IDs reserved and given once, both recorded.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{"delay": 60}' >"$work/profile.json"
# The IDs in the record file's lines of RESULT ("reserved", or anything else), sorted.
ids_of() { # FILE RESULT
    local pattern='"result":"reserved"'
    if [ "$2" = reserved ]; then grep "$pattern" "$1"; else grep -v "$pattern" "$1"; fi |
        sed -n 's/.*"id_given":\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' '
}
run --port "$SENSORCFG_WINE_PORT" --port "$SENSORCFG_WINE_JIG_PORT" batch motion --profile "Z:$work/profile.json" \
    --record "Z:$work/two-jigs.jsonl" --id-from 100 --count 2
check "a batch on two jigs exits 0" [ "$status" = 0 ]
check "each jig did one module" grep -qx "$SENSORCFG_WINE_JIG_PORT: done=1 passed=1 failed=0" <<<"$out"
check "the summary counts both" grep -qx "done=2" <<<"$out"
check "both IDs reserved once" [ "$(ids_of "$work/two-jigs.jsonl" reserved)" = "100 101 " ]
check "both modules recorded" [ "$(ids_of "$work/two-jigs.jsonl" result)" = "100 101 " ]

# Two batches at once on one record file and one range: the file's lock keeps the IDs apart.
for port in "$SENSORCFG_WINE_PORT" "$SENSORCFG_WINE_JIG_PORT"; do
    wine "$exe" --port "$port" batch motion --profile "Z:$work/profile.json" --record "Z:$work/shared.jsonl" \
        --id-from 200 --count 1 >"$work/$port.out" 2>&1 &
done
wait
cat "$work"/COM*.out | tr -d '\r'
check "two batches on one file give two IDs" [ "$(ids_of "$work/shared.jsonl" result)" = "200 201 " ]

# A port that is no serial device: scripts/wine_env.sh covers /dev/ttyS0, Wine's COM1, with
# /dev/null. The message carries Windows' own reason in the language Wine runs in (LANG, set by
# tests/windows.cmake), byte for byte: Chinese text under code page 936 included.
case ${LANG:-} in
zh_CN*) reason='无效的句柄。' ;;
*) reason='Invalid handle.' ;;
esac
run --port COM1 motion read
check "a port that is no serial device exits 3" [ "$status" = 3 ]
check "its message carries Windows' reason intact: $reason" \
    grep -qxF "  COM1: is not a serial device ($reason)" <<<"$out"
exit "$failed"
