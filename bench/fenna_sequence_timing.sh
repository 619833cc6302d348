#!/bin/sh
# Timing and CPU share of a 200-frame sequence through the Fenna transport and the simulated Fenna
# adapter on the simulated bus at real time.
# Usage: bench/fenna_sequence_timing.sh [build-dir] [runs]
set -e
build=${1:-build}
runs=${2:-3}
cmake --build "$build" --target fenna_sequence_timing >/dev/null
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  "$build/bench/fenna_sequence_timing" 200
  i=$((i + 1))
done
