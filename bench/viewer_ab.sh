#!/bin/bash
# The shared bench's corvane runs without and with an attached viewer, alternating.
#   bench/viewer_ab.sh SERVER RATE REPS     (SERVER: corvane-file or corvane-console; RATE 0: max)
# Needs ../shared/bench set up (./bench.sh setup), CORVANE_BIN (default build/corvane) and
# build/bench/viewer_driver.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="${SHARED_BENCH:-$HERE/../shared/bench}"
export CORVANE_BIN="${CORVANE_BIN:-$HERE/build/corvane}"
VIEWER="${VIEWER:-$HERE/build/bench/viewer_driver}"
server=$1; rate=$2; reps=$3
cd "$SHARED"
for rep in $(seq 1 "$reps"); do
  for mode in none viewer; do
    if [ "$mode" = viewer ]; then
      "$VIEWER" --socket /run/corvane/control > "/tmp/viewer-$server-$rep.txt" 2>&1 &
      vp=$!
    fi
    line=$(./bench.sh one --server "$server" --rate "$rate" 2>&1 | grep "rep=" | tail -1)
    if [ "$mode" = viewer ]; then kill -INT "$vp"; wait "$vp"; fi
    recv=$(echo "$line" | sed -E 's/.*recv=([0-9]+).*/\1/')
    cpu=$(echo "$line" | sed -E 's/.*cpu=([0-9.]+)s.*/\1/')
    echo "$mode $rep: $line us/msg=$(python3 -c "print(round($cpu*1e6/$recv,3))")"
    [ "$mode" = viewer ] && cat "/tmp/viewer-$server-$rep.txt"
  done
done
