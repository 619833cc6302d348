#!/bin/sh
# Timing and CPU share of a 200-frame QX sequence on the simulated bus at real time.
# Usage: bench/qx_sequence_timing.sh [build-dir] [runs]
set -e
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target sequence_timing >/dev/null
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  "$build/bench/sequence_timing" qx 200
  i=$((i + 1))
done
