#!/usr/bin/env bash
# The desktop under a flood: runs the real corvane on Xvfb (with trayer as the notification
# area, so that the root logger window is shown as on a desktop), sends RATE datagrams per
# second for DURATION seconds with the shared load generator, and reports the main (GUI)
# thread's CPU share, the grid's paints per second, the menu latency and the server's counters.
# With CORVANE_GUI_EDITOR=filters|monitors|formats the desktop opens that editor over lists of a
# real configuration's size and reports how long a refresh of its lists takes, from the request
# until painted, while the load runs.
# "headless" runs the same load against `corvane -headless` for the counters to compare.
#
#   LOADGEN=/path/to/loadgen bench/gui_load.sh [desktop|headless]
#
# Environment: CORVANE_BIN (default: build-probe/corvane, a build with the desktop's benchmark
# probe, CORVANE_GUI_PROBE=ON, made here when missing), RATE (200000), DURATION (10), PORT (5599).
# The desktop run needs xvfb-run, xauth and trayer: scripts/setup.sh installs those that are missing.
set -euo pipefail
mode=${1:-desktop}

if [ "$mode" = desktop ]; then
    bash "$(dirname "$0")/../scripts/setup.sh"  # xvfb, xauth and trayer among the rest
fi
if [ -z "${CORVANE_BIN:-}" ]; then
    root=$(dirname "$0")/..
    cmake -S "$root" -B "$root/build-probe" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCORVANE_GUI_PROBE=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >/dev/null
    cmake --build "$root/build-probe" --target corvane >/dev/null
    CORVANE_BIN=$root/build-probe/corvane
fi
bin=$(realpath "$CORVANE_BIN")
loadgen=${LOADGEN:?set LOADGEN to the shared load generator}
rate=${RATE:-200000}
duration=${DURATION:-10}
port=${PORT:-5599}
count=$((rate * duration))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
ticks=$(getconf CLK_TCK)

# utime + stime of one thread, in clock ticks (fields 14 and 15 after the command name).
thread_ticks() { sed 's/.*) //' "/proc/$1/task/$2/stat" | awk '{print $12 + $13}'; }

if [ "$mode" = desktop ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
               --expand false >/dev/null 2>&1 &
        sleep 1
        echo $$ > "$1/pid"
        CORVANE_GUI_STATS=1 exec "$2" -port="$3" -datadir="$1/data/"' \
        sh "$work" "$bin" "$port" > "$work/out" 2> "$work/err" &
    runner=$!
    for _ in $(seq 100); do
        grep -q corvane-gui-stats "$work/err" 2>/dev/null && break
        sleep 0.1
    done
else
    sh -c 'echo $$ > "$1/pid"; exec "$2" -headless -port="$3" -datadir="$1/data/"' \
        sh "$work" "$bin" "$port" > "$work/out" 2> "$work/err" &
    runner=$!
    sleep 1
fi
pid=$(cat "$work/pid")

xvfb=""
if [ "$mode" = desktop ]; then
    xvfb=$(pgrep -P "$runner" -x Xvfb || true)
fi
process_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
before_xvfb=$([ -n "$xvfb" ] && process_ticks "$xvfb" || echo 0)
before_main=$(thread_ticks "$pid" "$pid")
start=$(date +%s.%N)
stats_from=$(wc -l < "$work/err")
"$loadgen" --port "$port" --count "$count" --rate "$rate" --max-seconds $((duration * 3)) \
    > "$work/loadgen" 2>&1
end=$(date +%s.%N)
after_main=$(thread_ticks "$pid" "$pid")
after_xvfb=$([ -n "$xvfb" ] && process_ticks "$xvfb" || echo 0)
sleep 2  # what the receiver still holds reaches the window
echo "mode: $mode, $count datagrams at $rate/s"
sed 's/^/loadgen: /' "$work/loadgen" | tail -3
awk -v b="$before_main" -v a="$after_main" -v s="$start" -v e="$end" -v t="$ticks" \
    'BEGIN { printf "main thread CPU during the send: %.1f%% of a core\n", (a - b) / t / (e - s) * 100 }'
if [ -n "$xvfb" ]; then
    awk -v b="$before_xvfb" -v a="$after_xvfb" -v s="$start" -v e="$end" -v t="$ticks" \
        'BEGIN { printf "Xvfb (the X server) CPU during the send: %.1f%% of a core\n", (a - b) / t / (e - s) * 100 }'
fi
echo "threads (name: CPU seconds since start):"
for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    printf '  %s: %.2f\n' "$(cat "$task/comm")" "$(echo "$(thread_ticks "$pid" "$tid") / $ticks" | bc -l)"
done
if [ "$mode" = desktop ]; then
    tail -n +"$((stats_from + 1))" "$work/err" | grep corvane-gui-stats > "$work/stats" || true
    echo "per second while loaded (paints, menu latency, counters):"
    sed 's/^corvane-gui-stats /  /' "$work/stats"
    # The seconds of the send itself: the first DURATION reports.
    head -n "$duration" "$work/stats" | awk '{ split($2, p, "="); v[NR] = p[2] } END {
        n = asort(v); if (n) printf "grid paints/s while sending: min %d, median %d over %d s\n", v[1], v[int((n+1)/2)], n }' 
    kill -TERM "$pid"
else
    kill -TERM "$pid"
    wait "$runner" || true
    grep "Datagrams received" "$work/out" | tail -1
fi
wait "$runner" 2>/dev/null || true
