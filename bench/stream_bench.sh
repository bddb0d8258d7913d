#!/usr/bin/env bash
# TCP and TLS intake: corvane beside rsyslog's imtcp (with its OpenSSL stream driver
# lmnsd_ossl for TLS), same sender, same file output, same machine, one run after the other.
#
#   bench/stream_bench.sh setup      # rsyslog + rsyslog-openssl unpacked into $PEERS (no install)
#   bench/stream_bench.sh [COUNT]    # 1 and 100 connections, TCP and TLS, both servers
#
# Each run: a fresh directory, the server started in the foreground, stream_driver sends COUNT
# octet-counted 120-byte messages, and the run ends when the server's file holds them all (or
# stops growing for 10 s). Figures: messages/s from the first byte sent to the last line
# written, and the server's CPU (utime+stime) per message.
# Environment: CORVANE_BIN (default build/corvane), STREAM_DRIVER (default
# build/bench/stream_driver), PEERS (default /tmp/stream-peers), SHARED_BENCH (the shared
# UDP bench, whose corvane-prep.py is copied into each run's directory).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CORVANE_BIN=${CORVANE_BIN:-$ROOT/build/corvane}
STREAM_DRIVER=${STREAM_DRIVER:-$ROOT/build/bench/stream_driver}
PEERS=${PEERS:-/tmp/stream-peers}
SHARED_BENCH=${SHARED_BENCH:-/work/shared/bench}
RS_BIN=$PEERS/root/usr/sbin/rsyslogd
RS_MOD=$PEERS/root/usr/lib/x86_64-linux-gnu/rsyslog

if [ "${1:-}" = setup ]; then
    mkdir -p "$PEERS" && cd "$PEERS"
    apt-get download rsyslog rsyslog-openssl
    for deb in rsyslog_*.deb rsyslog-openssl_*.deb; do dpkg-deb -x "$deb" root; done
    exit 0
fi
COUNT=${1:-300000}
TICKS=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
now() { date +%s.%N; }

# run SERVER PROTO CONNECTIONS: one line of figures
run() {
    local server=$1 proto=$2 conns=$3
    local dir; dir=$(mktemp -d /tmp/stream-bench-XXXXXX)
    local port=$((20000 + RANDOM % 20000)) udp=$((40000 + RANDOM % 20000))
    local file=$dir/out.log tag="run$RANDOM"
    local tlsArg=""
    if [ "$proto" = tls ]; then
        tlsArg=--tls
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -subj /CN=localhost -keyout "$dir/server.key" -out "$dir/server.pem" 2>/dev/null
        chmod 600 "$dir/server.key"
    fi
    local cmd
    if [ "$server" = corvane ]; then
        cp "$SHARED_BENCH/corvane-prep.py" "$dir/"
        python3 "$dir/corvane-prep.py" "$dir" "$file" file >/dev/null
        if [ "$proto" = tls ]; then
            printf 'TLS_PORT=%s\nTLS_CERT=%s\nTLS_KEY=%s\n' "$port" "$dir/server.pem" \
                "$dir/server.key" >> "$dir/data/CORVANE.INI"
        else
            printf 'TCP_PORT=%s\n' "$port" >> "$dir/data/CORVANE.INI"
        fi
        # A lock of its own: a corvane elsewhere on the machine must not keep this one out.
        cmd="env CORVANE_RUNTIME_DIR=$dir/run $CORVANE_BIN -headless -port=$udp -datadir=$dir/data/"
    else
        local driver=""
        if [ "$proto" = tls ]; then
            driver="StreamDriver.Name=\"ossl\" StreamDriver.Mode=\"1\" StreamDriver.AuthMode=\"anon\""
            cat > "$dir/rsyslog.conf" <<CONF
global(workDirectory="$dir" DefaultNetstreamDriverCertFile="$dir/server.pem"
       DefaultNetstreamDriverKeyFile="$dir/server.key" DefaultNetstreamDriverCAFile="$dir/server.pem")
CONF
        else
            echo "global(workDirectory=\"$dir\")" > "$dir/rsyslog.conf"
        fi
        cat >> "$dir/rsyslog.conf" <<CONF
module(load="imtcp" MaxSessions="1000" $driver)
input(type="imtcp" address="127.0.0.1" port="$port" ruleset="bench")
ruleset(name="bench") {
  action(type="omfile" file="$file" template="RSYSLOG_TraditionalFileFormat")
}
CONF
        cmd="$RS_BIN -n -f $dir/rsyslog.conf -i $dir/rsyslogd.pid -M $RS_MOD"
    fi
    $cmd > "$dir/server.out" 2>&1 &
    local pid=$!
    sleep 0.5
    kill -0 $pid 2>/dev/null || { echo "| $server | $proto | $conns | did not start: $(tail -1 "$dir/server.out") |"; return; }
    for _ in $(seq 100); do
        ss -ltn | grep -q ":$port " && break
        sleep 0.1
    done
    local cpu0 t0 t1 cpu1 lines=0 last=-1 still=0
    cpu0=$(cpu_ticks $pid); t0=$(now)
    "$STREAM_DRIVER" --port "$port" $tlsArg --connections "$conns" --count "$COUNT" \
        --tag "$tag" > "$dir/driver.out"
    while :; do
        lines=$(grep -c "$tag" "$file" 2>/dev/null || true)
        [ "$lines" -ge "$COUNT" ] && break
        if [ "$lines" = "$last" ]; then
            still=$((still + 1)); [ $still -ge 100 ] && break
        else
            still=0; last=$lines
        fi
        sleep 0.1
    done
    t1=$(now); cpu1=$(cpu_ticks $pid)
    kill $pid; wait $pid 2>/dev/null || true
    awk -v s="$server" -v p="$proto" -v c="$conns" -v n="$lines" -v want="$COUNT" \
        -v t0="$t0" -v t1="$t1" -v c0="$cpu0" -v c1="$cpu1" -v hz="$TICKS" 'BEGIN {
        printf "| %s | %s | %d | %d/%d | %.0f | %.2f |\n", s, p, c, n, want, n / (t1 - t0),
               (c1 - c0) / hz * 1e6 / (n > 0 ? n : 1) }'
    rm -rf "$dir"
}

echo "| server | protocol | connections | written/sent | msgs/s | server CPU µs/msg |"
echo "|---|---|---|---|---|---|"
for proto in tcp tls; do
    for conns in 1 100; do
        for server in corvane rsyslog; do
            run $server $proto $conns
        done
    done
done
