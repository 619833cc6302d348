#!/bin/sh
# Time of a 4 KiB memory-write action through the bootloader interface against the same backend
# calls made directly, both on the simulated bus at real time; fails when a run of the interface is
# more than 2 % slower.
#
# usage: bench/interface_write_timing.sh [BUILD_DIR] [RUNS]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-3}
cmake --build "$build" --target interface_write_timing >/dev/null
worst=
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  out=$("$build/bench/interface_write_timing")
  echo "$out"
  pct=$(echo "$out" | sed -n 's/.*direct: \([-+][0-9.]*\) %$/\1/p')
  worst=$(awk -v a="${worst:-$pct}" -v b="$pct" 'BEGIN { print (b > a) ? b : a }')
  i=$((i + 1))
done
echo "worst of $runs runs: $worst % over the direct calls (limit +2 %)"
awk -v w="$worst" 'BEGIN { exit (w <= 2.0) ? 0 : 1 }'
