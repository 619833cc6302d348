#!/bin/sh
# Time to send one 4095-byte PDU (683 frames) on the simulated bus at real time against its
# minimum, 683 times the data-step delay in force; fails when a run is more than 2 % above it.
#
# usage: bench/pdu_timing.sh [BUILD_DIR] [RUNS] [DATA_STEP_DELAY_US]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-3}
delay=${3:-10000}
cmake --build "$build" --target pdu_timing >/dev/null
worst=
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  out=$("$build/bench/pdu_timing" "$delay")
  echo "$out"
  pct=$(echo "$out" | sed -n 's/.*: \([-+][0-9.]*\) %$/\1/p')
  worst=$(awk -v a="${worst:-$pct}" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
  i=$((i + 1))
done
echo "worst of $runs runs: $worst % over the minimum (limit +2 %)"
awk -v w="$worst" 'BEGIN { exit (w <= 2.0) ? 0 : 1 }'
