#!/bin/sh
# Time to program 8 KiB into a simulated V1 device (128 blocks) on the simulated bus at real time
# against the minimum the programming sequence asks for; fails when a run is more than 2 % above it.
#
# usage: bench/v1_program_timing.sh [BUILD_DIR] [RUNS] [BYTES] [WAIT_PER_BLOCK_US]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-3}
bytes=${3:-8192}
wait=${4:-10000}
cmake --build "$build" --target v1_program_timing >/dev/null
worst=
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  out=$("$build/bench/v1_program_timing" "$bytes" "$wait")
  echo "$out"
  pct=$(echo "$out" | sed -n 's/.*: \([-+][0-9.]*\) %$/\1/p')
  worst=$(awk -v a="${worst:-$pct}" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
  i=$((i + 1))
done
echo "worst of $runs runs: $worst % over the minimum (limit +2 %)"
awk -v w="$worst" 'BEGIN { exit (w <= 2.0) ? 0 : 1 }'
