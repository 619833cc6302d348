#!/bin/sh
# A whole-FLASH prog of a simulated device (K474.50A unless TYPE names another V2 type with a FLASH
# section, e.g. W480.87A) through Vornix on the simulated bus at real time against the minimum its
# traffic log implies (frame times at the bit rate plus the transport's data steps and the
# response waits of the type's timing tables); fails when a run is more than 2 % above it or the
# host (everything but the simulated box, bus and device) uses 2 % or more of one core.
#
# usage: bench/flash_prog_timing.sh [BUILD_DIR] [RUNS] [TYPE]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-1}
type=${3:-K474.50A}
cmake --build "$build" --target flash_prog_timing >/dev/null
worst=
worst_cpu=
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  out=$("$build/bench/flash_prog_timing" --type "$type")
  echo "$out"
  pct=$(echo "$out" | sed -n 's/^prog time.*: \([-+][0-9.]*\) %$/\1/p')
  cpu=$(echo "$out" | sed -n 's/^host CPU time.*: \([0-9.]*\) % of one core.*/\1/p')
  worst=$(awk -v a="${worst:-$pct}" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
  worst_cpu=$(awk -v a="${worst_cpu:-$cpu}" -v b="$cpu" 'BEGIN { print (b > a) ? b : a }')
  i=$((i + 1))
done
echo "worst of $runs runs ($type): $worst % over the minimum (limit +2 %), host $worst_cpu % of one core (limit 2 %)"
awk -v w="$worst" -v c="$worst_cpu" 'BEGIN { exit (w <= 2.0 && c < 2.0) ? 0 : 1 }'
