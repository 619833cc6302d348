#!/bin/sh
# Dalvent --loop on the simulated bus in real time: mean run period and CPU share.
# Usage: bench/dalvent_loop_timing.sh [build-dir] [seconds] [runs]
set -e
build=${1:-build}
seconds=${2:-10}
runs=${3:-3}
cmake --build "$build" --target dalvent_loop_timing >/dev/null
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  "$build/bench/dalvent_loop_timing" "$seconds"
  i=$((i + 1))
done
