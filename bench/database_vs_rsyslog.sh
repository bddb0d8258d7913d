#!/usr/bin/env bash
# database_vs_rsyslog.sh - corvane's "Send to Database" rule beside rsyslog's ompgsql, both
# writing to ONE private PostgreSQL cluster, then corvane's file rule with and without a
# database rule beside it (../shared/bench/bench.sh).
#
#   bench/database_vs_rsyslog.sh [--rates "10000 20000 50000 100000"] [--seconds 5]
#       [--max-count 1000000] [--repeats 1] [--servers "corvane rsyslog"]
#       [--file-rates "150000 200000 250000"] [--maxwait 180] [--keep]
#
# Environment: PERF_DIR (a directory: the max-rate runs record perf profiles of the server and
# its database sessions there), CORVANE_CONFIG (KEY=VALUE words added to corvane's [Config],
# e.g. "DB_WRITER_NICE=0"), CORVANE_BIN (default build/corvane), DBPREP (default build/bench/dbprep_driver),
# SHARED_BENCH (default ../shared/bench: loadgen.c and bench.sh are copied from there),
# PEERS (default /tmp/corvane-dbbench-peers: rsyslog and rsyslog-pgsql unpacked from the
# distribution's packages with apt-get download + dpkg-deb -x; nothing is installed).
#
# Each database run: the table emptied, the server started, one probe row awaited, loadgen sends
# RATE*SECONDS datagrams (or MAX_COUNT as fast as it can), then the run waits until the table's
# highest ID has not moved for QUIET seconds. Reported: rows stored, duplicates, loss, end-to-end
# rows/s (rows / (last row's clock_timestamp() - first row's)), CPU µs per stored row of the
# server process and of the cluster's processes (its backends, WAL writer, checkpointer...).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CORVANE_BIN="${CORVANE_BIN:-$ROOT/build/corvane}"
DBPREP="${DBPREP:-$ROOT/build/bench/dbprep_driver}"
SHARED_BENCH="${SHARED_BENCH:-$ROOT/../shared/bench}"
PEERS="${PEERS:-/tmp/corvane-dbbench-peers}"
PGBIN=/usr/lib/postgresql/15/bin

RATES="10000 20000 50000 100000"
SECONDS_PER_RATE=5
MAX_COUNT=1000000
REPEATS=1
SERVERS="corvane rsyslog"
FILE_RATES="150000 200000 250000"
RCVBUF=33554432
QUIET=3
MAXWAIT=180
KEEP=0
UDP_PORT=15524

while [ $# -gt 0 ]; do
    case "$1" in
        --rates) RATES="$2"; shift ;;
        --seconds) SECONDS_PER_RATE="$2"; shift ;;
        --max-count) MAX_COUNT="$2"; shift ;;
        --repeats) REPEATS="$2"; shift ;;
        --servers) SERVERS="$2"; shift ;;
        --file-rates) FILE_RATES="$2"; shift ;;
        --maxwait) MAXWAIT="$2"; shift ;;
        --keep) KEEP=1 ;;
        -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
die() { log "error: $*"; exit 1; }
now() { date +%s.%N; }
[ -x "$CORVANE_BIN" ] || die "no corvane binary at $CORVANE_BIN (build it, or set CORVANE_BIN)"
[ -x "$DBPREP" ] || die "no $DBPREP (cmake --build build --target dbprep_driver)"
[ -f "$SHARED_BENCH/loadgen.c" ] || die "no loadgen.c in $SHARED_BENCH (set SHARED_BENCH)"

WORK="$(mktemp -d /tmp/dbbench.XXXXXX)"
chmod 755 "$WORK"
PGPID=""; SERVER_PID=""; RMEM_OLD=""
stop_pid() {  # only ever a PID this script started
    local pid="$1" i
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    [ -n "$SERVER_PID" ] && stop_pid "$SERVER_PID"
    if [ -n "$PGPID" ]; then
        kill -INT "$PGPID" 2>/dev/null || true
        while kill -0 "$PGPID" 2>/dev/null; do sleep 0.1; done
    fi
    [ -n "$RMEM_OLD" ] && sysctl -q -w net.core.rmem_max="$RMEM_OLD" >/dev/null || true
    if [ "$KEEP" = 1 ]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- tools and peers
if [ ! -x "$PEERS/rsyslog/usr/sbin/rsyslogd" ] || [ ! -f "$PEERS/pgsql/usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so" ]; then
    log "unpacking rsyslog and rsyslog-pgsql into $PEERS"
    dl="$WORK/deb"; mkdir -p "$dl"
    (cd "$dl" && apt-get download rsyslog rsyslog-pgsql >/dev/null 2>&1) \
        || die "apt-get download rsyslog rsyslog-pgsql failed (run apt-get update first)"
    rm -rf "$PEERS"; mkdir -p "$PEERS/rsyslog" "$PEERS/pgsql"
    dpkg-deb -x "$dl"/rsyslog_*.deb "$PEERS/rsyslog"
    dpkg-deb -x "$dl"/rsyslog-pgsql_*.deb "$PEERS/pgsql"
    ls "$dl"/*.deb | xargs -n1 basename > "$PEERS/VERSIONS"
fi
# rsyslog looks for its modules in one directory: both packages' modules side by side
mkdir -p "$WORK/rsmod"
ln -s "$PEERS"/rsyslog/usr/lib/x86_64-linux-gnu/rsyslog/*.so "$WORK/rsmod/"
ln -s "$PEERS/pgsql/usr/lib/x86_64-linux-gnu/rsyslog/ompgsql.so" "$WORK/rsmod/"
mkdir -p "$WORK/sharedbench"; cp "$SHARED_BENCH"/* "$WORK/sharedbench/"; chmod -R u+w "$WORK/sharedbench"
make -s -C "$WORK/sharedbench" >/dev/null || die "building loadgen failed"
LOADGEN="$WORK/sharedbench/loadgen"

cur="$(sysctl -n net.core.rmem_max)"
if [ "$cur" -lt "$RCVBUF" ]; then RMEM_OLD="$cur"; sysctl -q -w net.core.rmem_max="$RCVBUF" >/dev/null; fi

# ---------------------------------------------------------------- the PostgreSQL cluster
PGDIR="$WORK/pg"; mkdir -p "$PGDIR"; chown postgres: "$PGDIR"
PGPORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
PASSWORD="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
(cd "$PGDIR" && runuser -u postgres -- "$PGBIN/initdb" -D "$PGDIR/data" -U postgres -E UTF8 \
    --locale=C.UTF-8 --auth-local=trust --auth-host=scram-sha-256 >"$PGDIR/initdb.log") \
    || die "initdb failed: $(cat "$PGDIR/initdb.log")"
(cd "$PGDIR" && runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/server.log" -w \
    -o "-p $PGPORT -k $PGDIR -c listen_addresses=127.0.0.1" start >/dev/null) \
    || die "postgres did not start: $(cat "$PGDIR/server.log")"
PGPID="$(head -1 "$PGDIR/data/postmaster.pid")"
psql_admin() { psql -X -q -A -t -h "$PGDIR" -p "$PGPORT" -U postgres -v ON_ERROR_STOP=1 "$@"; }
psql_admin -d postgres <<SQL >/dev/null
CREATE ROLE bench LOGIN PASSWORD '$PASSWORD';
CREATE DATABASE corvane OWNER bench;
CREATE DATABASE rsyslog OWNER bench;
SQL
# The same table for both: the shipped schema, plus the moment each row was stored.
for db in corvane rsyslog; do
    { cat "$ROOT/data/POSTGRESQL.SQL"
      echo "ALTER TABLE SystemLog ADD COLUMN Stored TIMESTAMPTZ DEFAULT clock_timestamp();"
      echo "ALTER TABLE SystemLog OWNER TO bench;"; } | psql_admin -d "$db" >/dev/null
done

# corvane: a data source in a private odbc.ini with the credentials; rsyslog: a private pgpass.
export ODBCSYSINI="$WORK/odbc"; mkdir -p "$ODBCSYSINI"; : > "$ODBCSYSINI/user.ini"
export ODBCINI="$ODBCSYSINI/user.ini"
: > "$ODBCSYSINI/odbcinst.ini"
( umask 077; cat > "$ODBCSYSINI/odbc.ini" <<EOF
[CorvaneBench]
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
Servername=127.0.0.1
Port=$PGPORT
Database=corvane
Username=bench
Password=$PASSWORD
SSLmode=disable
EOF
  echo "127.0.0.1:$PGPORT:rsyslog:bench:$PASSWORD" > "$WORK/pgpass" )

# ---------------------------------------------------------------- one run
cluster_pids() { echo "$PGPID"; pgrep -P "$PGPID" || true; }
ticks_of() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
snapshot_cluster() {  # "pid ticks" lines
    local p; for p in $(cluster_pids); do echo "$p $(ticks_of "$p")"; done
}
cluster_delta() {  # ticks used since the snapshot in $1 (processes born since count from 0)
    awk 'NR==FNR { t0[$1]=$2; next } { d += $2 - ($1 in t0 ? t0[$1] : 0) } END { print d+0 }' \
        "$1" <(snapshot_cluster)
}
udp_rcvbuf_errors() {  # datagrams the kernel dropped for want of receive buffer (whole namespace)
    awk '/^Udp:/ { if (!h) { for (i = 1; i <= NF; i++) n[$i] = i; h = 1 } else print $n["RcvbufErrors"] }' /proc/net/snmp
}
max_id() { psql_admin -d "$1" -c "SELECT COALESCE(max(ID),0) FROM SystemLog" 2>/dev/null || echo -1; }
port_busy() { [ -n "$(ss -Hlun "sport = :$UDP_PORT" 2>/dev/null)" ]; }
HZ="$(getconf CLK_TCK)"
CONFIG_ARGS=""; for kv in ${CORVANE_CONFIG:-}; do CONFIG_ARGS="$CONFIG_ARGS --config $kv"; done
RESULTS="$WORK/runs.tsv"
echo -e "server\trate\tsent\tstored\tunique\tdups\tloss\tkernel_drops\tloss_pct\te2e_rows_s\tserver_us_row\tcluster_us_row\trows_per_xact\tloadavg" > "$RESULTS"

start_server() {  # $1 = corvane|rsyslog, in $DIR
    case "$1" in
        corvane)
            "$DBPREP" "$DIR/data" --database CorvaneBench --rcvbuf "$RCVBUF" $CONFIG_ARGS || die "dbprep failed"
            (cd "$DIR" && exec "$CORVANE_BIN" -headless -port="$UDP_PORT" -datadir="$DIR/data/") \
                >"$DIR/stdout" 2>"$DIR/stderr" </dev/null &
            ;;
        rsyslog)
            cat > "$DIR/rsyslog.conf" <<EOF
global(workDirectory="$DIR")
module(load="imudp" threads="1" batchSize="128" timeRequery="8")
module(load="ompgsql")
input(type="imudp" address="127.0.0.1" port="$UDP_PORT" rcvbufSize="$RCVBUF" ruleset="bench")
template(name="row" type="string" option.sql="on"
         string="INSERT INTO SystemLog (MsgDate, Peer, MsgText, MsgHost, Severity, Facility, Priority) VALUES ('%timereported:::date-rfc3164%', '%fromhost-ip%', '%msg%', '%hostname%', '%syslogseverity-text%', '%syslogfacility-text%', %pri%)")
ruleset(name="bench") {
  action(type="ompgsql" conninfo="postgresql://bench@127.0.0.1:$PGPORT/rsyslog?sslmode=disable"
         template="row" queue.type="LinkedList" queue.size="250000"
         queue.dequeueBatchSize="1000" queue.workerThreads="1")
}
EOF
            (cd "$DIR" && PGPASSFILE="$WORK/pgpass" exec "$PEERS/rsyslog/usr/sbin/rsyslogd" -n \
                -f "$DIR/rsyslog.conf" -i "$DIR/rsyslogd.pid" -M "$WORK/rsmod") \
                >"$DIR/stdout" 2>"$DIR/stderr" </dev/null &
            ;;
    esac
    SERVER_PID=$!
}

run_once() {  # server rate(0 = max) count
    local name="$1" rate="$2" count="$3" db tag i
    db="$name"; [ "$name" = rsyslog ] || db=corvane
    tag="$(printf '%s%s' "${name:0:3}" "$(date +%s%N | tail -c 9)")"
    DIR="$(mktemp -d "$WORK/run.XXXXXX")"
    psql_admin -d "$db" -c "TRUNCATE SystemLog RESTART IDENTITY" >/dev/null
    port_busy && die "UDP port $UDP_PORT is in use"
    start_server "$name"
    for i in $(seq 100); do port_busy && break; kill -0 "$SERVER_PID" 2>/dev/null || { cat "$DIR/stderr" >&2; die "$name exited"; }; sleep 0.1; done
    for i in $(seq 100); do  # a probe row: the connection is up
        "$LOADGEN" --port "$UDP_PORT" --count 1 --tag "probe$tag" >/dev/null
        sleep 0.2; [ "$(max_id "$db")" -gt 0 ] && break
    done
    [ "$(max_id "$db")" -gt 0 ] || die "$name stored no probe row: $(cat "$DIR/stderr")"
    sleep 0.5
    local snap="$DIR/cluster.snap" s0 la lg t_sent last moved id
    snapshot_cluster > "$snap"; s0="$(ticks_of "$SERVER_PID")"; la="$(cut -d' ' -f1 /proc/loadavg)"
    local k0; k0="$(udp_rcvbuf_errors)"
    local perf=""
    if [ -n "${PERF_DIR:-}" ] && [ "$rate" = 0 ]; then  # the server and its sessions, sampled
        local pids; pids="$(psql_admin -d postgres -c "SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE usename = 'bench'")"
        mkdir -p "$PERF_DIR"
        perf record -q -F 499 -g -p "$SERVER_PID${pids:+,$pids}" -o "$PERF_DIR/$name.data" >/dev/null 2>&1 &
        perf=$!
    fi
    lg="$("$LOADGEN" --port "$UDP_PORT" --count "$count" --rate "$rate" --tag "$tag" --max-seconds 300)"
    t_sent="$(now)"; last=-1; moved="$t_sent"
    while :; do
        id="$(max_id "$db")"
        if [ "$id" != "$last" ]; then last="$id"; moved="$(now)"; fi
        awk -v a="$(now)" -v b="$moved" -v q="$QUIET" 'BEGIN{exit !(a-b>=q)}' && break
        awk -v a="$(now)" -v b="$t_sent" -v m="$MAXWAIT" 'BEGIN{exit !(a-b>=m)}' && { log "hit the $MAXWAIT s wait"; break; }
        sleep 0.5
    done
    local s1 c k1; s1="$(ticks_of "$SERVER_PID")"; c="$(cluster_delta "$snap")"; k1="$(udp_rcvbuf_errors)"
    if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf" || true; fi
    stop_pid "$SERVER_PID"; SERVER_PID=""
    local sent stored unique span xacts
    sent="$(sed -n 's/.*sent=\([0-9]*\).*/\1/p' <<<"$lg")"
    # (xmin: the transaction that stored a row; their number shows how rows were batched)
    read -r stored unique span xacts < <(psql_admin -d "$db" -F ' ' -c "
        SELECT count(*), count(DISTINCT substring(MsgText from 'seq=([0-9]+)')),
               COALESCE(extract(epoch from max(Stored) - min(Stored)), 0),
               count(DISTINCT xmin::text)
        FROM SystemLog WHERE MsgText LIKE '%run=$tag %'")
    awk -v OFS='\t' -v n="$name" -v r="$rate" -v sent="$sent" -v st="$stored" -v un="$unique" \
        -v span="$span" -v s="$((s1 - s0))" -v c="$c" -v hz="$HZ" -v la="$la" -v x="$xacts" -v kd="$((k1 - k0))" 'BEGIN {
        loss = sent - un; rows = st > 0 ? st : 1
        printf "%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.3f\t%.0f\t%.2f\t%.2f\t%.0f\t%s\n", n, (r == 0 ? "max" : r),
            sent, st, un, st - un, loss, kd, 100.0 * loss / (sent > 0 ? sent : 1),
            (span > 0 ? st / span : 0), 1e6 * s / hz / rows, 1e6 * c / hz / rows,
            st / (x > 0 ? x : 1), la }' \
        | tee -a "$RESULTS" >&2
    [ "$KEEP" = 1 ] || rm -rf "$DIR"
}

log "PostgreSQL 15 cluster on 127.0.0.1:$PGPORT in $PGDIR; peers: $(tr '\n' ' ' < "$PEERS/VERSIONS")"
log "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for rep in $(seq "$REPEATS"); do
    for server in $SERVERS; do
        for rate in $RATES; do run_once "$server" "$rate" $((rate * SECONDS_PER_RATE)); done
        run_once "$server" 0 "$MAX_COUNT"
    done
done
echo; column -t -s $'\t' "$RESULTS"

# ---------------------------------------------------------------- the file rule beside a database rule
if [ -n "$FILE_RATES" ]; then
    export CORVANE_BIN
    echo
    log "corvane-file with and without a database rule beside it (../shared/bench/bench.sh one)"
    psql_admin -d corvane -c "TRUNCATE SystemLog RESTART IDENTITY" >/dev/null
    for rate in $FILE_RATES; do
        for variant in plain withdb; do
            if [ "$variant" = plain ]; then
                "$WORK/sharedbench/bench.sh" one --server corvane-file --rate "$rate" --no-sysctl 2>&1 \
                    | grep -E 'rate=|bench.sh:' | sed "s/^/$variant /" || true
            else
                "$WORK/sharedbench/bench.sh" one --name corvane-file-db --rate "$rate" --no-sysctl \
                    --prep "$DBPREP {DIR}/data --database CorvaneBench --file {DIR}/logs --rcvbuf {RCVBUF} --link {FILE} $CONFIG_ARGS" \
                    --cmd "$CORVANE_BIN -headless -port={PORT} -datadir={DIR}/data/" 2>&1 \
                    | grep -E 'rate=|bench.sh:' | sed "s/^/$variant /" || true
                log "rows the database rule stored so far: $(max_id corvane)"
            fi
        done
    done
fi
log "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
