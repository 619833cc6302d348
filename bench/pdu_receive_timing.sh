#!/bin/sh
# Time to receive one 4095-byte answer PDU (683 frames, one sequence each) from a simulated V2
# device at real time against its floor, 683 times the data-step delay plus one header and 8-byte
# response on the bus. Every run is made as the invoking user and again without real-time rights
# (realtime_passes.sh); fails when a run of either pass is more than 2 % above the floor. A run
# whose machine woke its sleeping threads more than 50 us late on average (the bench measures it)
# has its time printed as not judged, and does not fail for it.
#
# usage: bench/pdu_receive_timing.sh [BUILD_DIR] [RUNS] [DATA_STEP_DELAY_US]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-3}
delay=${3:-10000}
. "$src/bench/realtime_passes.sh"
cmake --build "$build" --target pdu_receive_timing >/dev/null
fail=0
summary=
for pass in $PASSES; do
  figure_start
  i=1
  while [ "$i" -le "$runs" ]; do
    echo "run $i $(pass_label "$pass")"
    out=$(run_pass "$pass" "$build/bench/pdu_receive_timing" "$delay") || fail=1
    echo "$out"
    check_no_rt "$pass" "$out" || fail=1
    figure_take "$out" "$(echo "$out" | sed -n 's/^wall time.*: \([-+][0-9.]*\) %$/\1/p')"
    i=$((i + 1))
  done
  line="$(pass_label "$pass"): $runs runs: $(figure_summary 2.0 "over the floor")" || fail=1
  summary="$summary$line
"
done
printf '%s' "$summary"
exit $fail
