#!/bin/sh
# Time to receive one 4095-byte answer PDU (683 frames, one sequence each) from a simulated V2
# device at real time against its floor, 683 times the data-step delay plus one header and 8-byte
# response on the bus; fails when a run is more than 2 % above it.
#
# usage: bench/pdu_receive_timing.sh [BUILD_DIR] [RUNS] [DATA_STEP_DELAY_US]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-3}
delay=${3:-10000}
cmake --build "$build" --target pdu_receive_timing >/dev/null
worst=
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  out=$("$build/bench/pdu_receive_timing" "$delay")
  echo "$out"
  pct=$(echo "$out" | sed -n 's/.*: \([-+][0-9.]*\) %$/\1/p')
  worst=$(awk -v a="${worst:-$pct}" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
  i=$((i + 1))
done
echo "worst of $runs runs: $worst % over the floor (limit +2 %)"
awk -v w="$worst" 'BEGIN { exit (w <= 2.0) ? 0 : 1 }'
