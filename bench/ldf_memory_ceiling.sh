#!/bin/sh
# A generated LDF of about 90 MB, written by the writer (ldf_parse_scaling --write), read in a fresh
# process under address-space ceilings of 0.8 to 1.8 GB in steps of 0.1 GB (prlimit --as): each
# read must either succeed or end with "Fatal parser error: out of dynamic memory" (LDFP 5), within
# 30 s. Prints per ceiling the outcome, the wall time and the peak RSS; fails when a read hangs past
# LIMIT seconds, dies by a signal, ends any other way, or takes longer than 30 s. Needs no root: a
# process may always lower its own limits. The file lives in a scratch folder removed at exit.
#
# usage: bench/ldf_memory_ceiling.sh [BUILD_DIR] [LIMIT_SECONDS, default 60]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
limit=${2:-60}
# A user who may not write the build folder reads with the program already built there.
if [ -w "$build" ]; then cmake --build "$build" --target ldf_parse_scaling >/dev/null; fi
program=$build/bench/ldf_parse_scaling
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

file=$scratch/generated.ldf
"$program" --write 85000 "$file"
echo "file: $(($(wc -c <"$file") / 1000000)) MB, written by the writer from a generated model"
fail=0
for tenths in 8 9 10 11 12 13 14 15 16 17 18; do
  bytes=$((tenths * 100000000))
  start=$(date +%s.%N)
  status=0
  timeout -k 5 "$limit" prlimit --as="$bytes" -- "$program" --read "$file" >"$scratch/out" 2>"$scratch/err" || status=$?
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  rss=$(sed -n 's/^peak RSS: //p' "$scratch/out")
  case $status in
    0) outcome="read OK, $(sed -n 's/^read: //p' "$scratch/out")" ;;
    5) outcome="LDFP 5: $(sed -n 's/^LDFP#5: //p' "$scratch/err" | head -n 1)" ;;
    124 | 137) outcome="FAIL: still running after $limit s, killed" ;;
    *)
      if [ "$status" -gt 128 ]; then
        outcome="FAIL: died by signal $((status - 128))"
      else
        outcome="FAIL: exit $status: $(cat "$scratch/out" "$scratch/err" | tail -n 2 | tr '\n' ' ')"
      fi
      ;;
  esac
  case $status in 0 | 5) ;; *) fail=1 ;; esac
  if ! awk -v s="$seconds" 'BEGIN { exit (s <= 30) ? 0 : 1 }'; then
    outcome="$outcome; FAIL: over 30 s"
    fail=1
  fi
  echo "ceiling $(awk -v t="$tenths" 'BEGIN { printf "%.1f", t / 10 }') GB: $outcome; ${seconds} s; peak RSS ${rss:-unknown}"
done
exit $fail
