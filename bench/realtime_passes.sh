# Sourced by the timing scripts. Each figure is taken twice: as the invoking user, and without the
# right to raise a thread to real-time priority, as an ordinary user (one in the dialout group
# flashing through /dev/ttyUSB0, say) runs the tools. The second pass sets RLIMIT_RTPRIO to 0 and,
# where the caller holds CAP_SYS_NICE (root), takes that capability out of the bounding and
# inheritable sets (setpriv and prlimit, both util-linux); root's RLIMIT_RTPRIO alone would not
# stop it. The benches print how many of their threads run real-time, which must be none there.

PASSES="user no_rt"

pass_label() {
  case "$1" in
    user) echo "as $(id -un)" ;;
    *) echo "without real-time rights" ;;
  esac
}

# run_pass PASS COMMAND...
run_pass() {
  pass=$1
  shift
  if [ "$pass" = user ]; then
    "$@"
    return
  fi
  effective=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status)
  if [ $((0x${effective:-0} >> 23 & 1)) -eq 1 ]; then
    setpriv --bounding-set -sys_nice --inh-caps -sys_nice prlimit --rtprio=0 -- "$@"
  else
    prlimit --rtprio=0 -- "$@"
  fi
}

# check_no_rt PASS OUTPUT: false (with a message) when the pass without the right still got a
# real-time thread.
check_no_rt() {
  [ "$1" = user ] && return 0
  threads=$(echo "$2" | sed -n 's/^real-time threads *\([0-9]*\) of.*/\1/p')
  [ "${threads:-0}" -eq 0 ] && return 0
  echo "FAIL: $threads thread(s) got real-time priority in the pass without real-time rights" >&2
  return 1
}

# The larger of two numbers; the second when the first is empty.
larger() { awk -v a="${1:-$2}" -v b="$2" 'BEGIN { print (b > a) ? b : a }'; }
# True when $1 <= $2 (at_most) or $1 < $2 (below).
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { exit (v != "" && v <= l) ? 0 : 1 }'; }
below() { awk -v v="$1" -v l="$2" 'BEGIN { exit (v != "" && v < l) ? 0 : 1 }'; }
smaller() { awk -v a="${1:-$2}" -v b="$2" 'BEGIN { print (b < a) ? b : a }'; }

# A figure that may depend on how late the machine wakes a sleeping thread: each bench prints that
# latency and whether its figure is judged (bench/wake_latency.h). Per pass: figure_start, then
# figure_take OUTPUT PERCENT for each run, then figure_summary LIMIT WHAT prints the figure's part
# of the pass's summary and is false when a judged run is above LIMIT. Runs not judged never fail.
figure_start() {
  judged_worst= judged_runs=0 unjudged_worst= unjudged_runs=0 mean_lo= mean_hi= median_lo= median_hi=
}
figure_take() {
  mean=$(echo "$1" | sed -n 's/^wake-up latency *mean \([0-9.]*\) us.*/\1/p')
  median=$(echo "$1" | sed -n 's/^wake-up latency.*, median \([0-9.]*\) us.*/\1/p')
  mean_lo=$(smaller "$mean_lo" "$mean") mean_hi=$(larger "$mean_hi" "$mean")
  median_lo=$(smaller "$median_lo" "$median") median_hi=$(larger "$median_hi" "$median")
  if echo "$1" | grep -q '^figure judged *no'; then
    unjudged_worst=$(larger "$unjudged_worst" "$2") unjudged_runs=$((unjudged_runs + 1))
  else
    judged_worst=$(larger "$judged_worst" "$2") judged_runs=$((judged_runs + 1))
  fi
}
figure_summary() {
  text= ok=0
  if [ "$judged_runs" -gt 0 ]; then
    text="$judged_runs judged, worst $judged_worst % $2 (limit +$1 %)"
    at_most "$judged_worst" "$1" || { text="$text: OVER"; ok=1; }
  fi
  if [ "$unjudged_runs" -gt 0 ]; then
    text="${text:+$text; }$unjudged_runs not judged, worst $unjudged_worst % $2 (goal +$1 %)"
  fi
  echo "$text; wake-up latency mean $mean_lo to $mean_hi us, median $median_lo to $median_hi us"
  return $ok
}
