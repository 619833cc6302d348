#!/bin/sh
# Timing and CPU share of a 200-frame sequence through one adapter's transport on the simulated bus
# at real time: trb (converter box), qx or fenna (the simulated adapter).
# Usage: bench/sequence_timing.sh trb|qx|fenna [build-dir] [runs]
set -e
build=${2:-build}
runs=${3:-3}
# The Fenna program runs one transport only and takes no adapter word.
case "$1" in
  trb | qx) target=sequence_timing adapter=$1 ;;
  fenna) target=fenna_sequence_timing adapter= ;;
  *) echo "usage: $0 trb|qx|fenna [build-dir] [runs]" >&2; exit 2 ;;
esac
cmake --build "$build" --target "$target" >/dev/null
i=1
while [ "$i" -le "$runs" ]; do
  echo "run $i"
  "$build/bench/$target" $adapter 200
  i=$((i + 1))
done
