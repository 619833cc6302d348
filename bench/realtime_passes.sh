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
