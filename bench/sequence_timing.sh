#!/bin/sh
# Timing and CPU share of a 200-frame sequence through one adapter's transport on the simulated bus
# at real time: trb (converter box), qx or fenna (the simulated adapter). Every run is made as the
# invoking user and again without real-time rights (realtime_passes.sh). Fails when a run of either
# pass is more than 2 % over its minimum (trb, qx) or the TRB host uses 2 % or more of one core;
# the QX host's CPU and the Fenna figures are printed without a limit.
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
. "$(dirname "$0")/realtime_passes.sh"
cmake --build "$build" --target "$target" >/dev/null
fail=0
summary=
for pass in $PASSES; do
  worst=
  worst_cpu=
  i=1
  while [ "$i" -le "$runs" ]; do
    echo "run $i $(pass_label "$pass")"
    out=$(run_pass "$pass" "$build/bench/$target" $adapter 200) || fail=1
    echo "$out"
    check_no_rt "$pass" "$out" || fail=1
    worst=$(larger "$worst" "$(echo "$out" | sed -n 's/^wall time[^:]*: \([-+][0-9.]*\) %.*/\1/p')")
    worst_cpu=$(larger "$worst_cpu" "$(echo "$out" | sed -n 's/^  host .*: \([0-9.]*\) % (total.*/\1/p')")
    i=$((i + 1))
  done
  line="$(pass_label "$pass"): worst of $runs runs ($1): $worst % over the minimum"
  case "$1" in
    trb)
      line="$line (limit +2 %), host $worst_cpu % of one core (limit 2 %)"
      at_most "$worst" 2.0 && below "$worst_cpu" 2.0 || { line="$line: OVER"; fail=1; }
      ;;
    qx)
      line="$line (limit +2 %), host $worst_cpu % of one core"
      at_most "$worst" 2.0 || { line="$line: OVER"; fail=1; }
      ;;
  esac
  summary="$summary$line
"
done
printf '%s' "$summary"
exit $fail
