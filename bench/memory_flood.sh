#!/usr/bin/env bash
# Peak memory of the real corvane under a flood whose messages it cannot keep up with: every
# message goes to the root window and is printed with -console into a pipe that a slow reader
# drains (about 6 MB/s), so the receiver falls behind and the receive queue fills. Prints the
# peak RSS (VmHWM), the kernel's drop count and how long SIGTERM took, for the queue limit given.
#
#   bench/memory_flood.sh CORVANE LOADGEN [RX_QUEUE_LIMIT] [COUNT]
set -euo pipefail
corvane=$1
loadgen=$2
limit=${3:-}
count=${4:-2000000}
port=${PORT:-5577}
dir=$(mktemp -d /tmp/corvane-flood-XXXXXX)
trap 'rm -rf "$dir"' EXIT
{
    printf '[Config]\nOPEN_NEW_LOG_WINDOW=0\n'
    if [ -n "$limit" ]; then printf 'RX_QUEUE_LIMIT=%s\n' "$limit"; fi
} > "$dir/CORVANE.INI"

slow_reader='import sys, time
last = b""
while True:
    chunk = sys.stdin.buffer.read(65536)
    if not chunk:
        break
    last = (last + chunk)[-8192:]
    time.sleep(0.01)
open(sys.argv[1], "wb").write(last)'
"$corvane" -headless -console -port="$port" -datadir="$dir" 2> "$dir/stderr" \
    | python3 -c "$slow_reader" "$dir/tail.txt" &
sleep 1
pid=$(pgrep -f -- "-port=$port -datadir=$dir" | head -1)
"$loadgen" --port "$port" --count "$count" > "$dir/loadgen.txt"
hwm=$(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")
start=$(date +%s.%N)
kill -TERM "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
end=$(date +%s.%N)
wait || true
echo "limit=${limit:-default} $(grep -o 'sent=[0-9]*' "$dir/loadgen.txt") peak_rss=$hwm" \
     "sigterm_to_exit=$(awk "BEGIN { printf \"%.2f\", $end - $start }")s"
grep -o 'Datagrams received.*' "$dir/tail.txt" || true
