#!/bin/sh
# A whole-FLASH prog of a simulated device (K474.50A unless TYPE names another V2 type with a FLASH
# section, e.g. W480.87A) through Vornix on the simulated bus at real time against the minimum its
# traffic log implies (frame times at the bit rate plus the transport's data steps and the
# response waits of the type's timing tables). Every run is made as the invoking user and again
# without real-time rights (realtime_passes.sh); fails when a run of either pass is above the goal
# the bench prints (+2 %, or +3 % where write frames wait for their echo) or the host (everything
# but the simulated box, bus and device) uses 2 % or more of one core. Where write frames wait for
# their echo, a run whose machine woke its sleeping threads more than 50 us late on average (the
# bench measures it) has its time printed as not judged, and does not fail for it.
#
# usage: bench/flash_prog_timing.sh [BUILD_DIR] [RUNS] [TYPE]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${2:-1}
type=${3:-K474.50A}
. "$src/bench/realtime_passes.sh"
cmake --build "$build" --target flash_prog_timing >/dev/null
fail=0
summary=
for pass in $PASSES; do
  figure_start
  worst_cpu=
  limit=
  i=1
  while [ "$i" -le "$runs" ]; do
    echo "run $i $(pass_label "$pass")"
    out=$(run_pass "$pass" "$build/bench/flash_prog_timing" --type "$type") || fail=1
    echo "$out"
    check_no_rt "$pass" "$out" || fail=1
    pct=$(echo "$out" | sed -n 's/^prog time.*: \([-+][0-9.]*\) %$/\1/p')
    cpu=$(echo "$out" | sed -n 's/^host CPU time.*: \([0-9.]*\) % of one core.*/\1/p')
    limit=$(echo "$out" | sed -n 's/^goal *+\([0-9.]*\) %.*/\1/p')
    figure_take "$out" "$pct"
    worst_cpu=$(larger "$worst_cpu" "$cpu")
    i=$((i + 1))
  done
  prog=$(figure_summary "$limit" "over the minimum") || fail=1
  line="$(pass_label "$pass"): $runs runs ($type): $prog; host worst $worst_cpu % of one core (limit 2 %)"
  below "$worst_cpu" 2.0 || { line="$line: OVER"; fail=1; }
  summary="$summary$line
"
done
printf '%s' "$summary"
exit $fail
