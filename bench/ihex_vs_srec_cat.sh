#!/bin/sh
# Times our Intel HEX read+write (bench/ihex_copy) against srec_cat converting the same file
# (intel to intel), side by side, and prints the ratio.
#
# usage: bench/ihex_vs_srec_cat.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  an existing build directory holding bench/ihex_copy; without one, an optimised
#              build (the project's default RelWithDebInfo) is made in build-bench/ at the top of
#              the source tree.
#   RUNS       timed runs per tool (default 5); the best run of each counts.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
runs=${2:-5}

command -v srec_cat >/dev/null 2>&1 || { echo "srec_cat not found (Debian package srecord)" >&2; exit 1; }

if [ -z "$build" ]; then
  build="$src/build-bench"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target ihex_copy
fi
tool="$build/bench/ihex_copy"
[ -x "$tool" ] || { echo "$tool not found: build the target ihex_copy first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# A 4 MiB random image at an odd address, so records cross 64 KiB blocks as srec_cat writes them.
offset=0x08000007
head -c 4194304 /dev/urandom > "$work/image.bin"
srec_cat "$work/image.bin" -binary -offset $offset -o "$work/in.hex" -intel

now_ns() { date +%s%N; }

# Best wall time in microseconds of running "$@" $runs times.
best_us() {
  best=
  i=0
  while [ $i -lt "$runs" ]; do
    start=$(now_ns)
    "$@"
    end=$(now_ns)
    t=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ $t -lt $best ]; then best=$t; fi
    i=$((i + 1))
  done
  echo $best
}

ours=$(best_us "$tool" "$work/in.hex" "$work/ours.hex")
theirs=$(best_us srec_cat "$work/in.hex" -intel -o "$work/theirs.hex" -intel)

# Both outputs must hold the image we started from.
for f in ours theirs; do
  srec_cat "$work/$f.hex" -intel -offset -$offset -o "$work/$f.bin" -binary
  cmp -s "$work/$f.bin" "$work/image.bin" || { echo "$f.hex does not hold the image" >&2; exit 1; }
done

size=$(wc -c < "$work/in.hex")
echo "input: 4 MiB image, $size bytes of Intel HEX; best of $runs runs"
printf '%-28s %10s us\n' "ihex_copy (read+write)" "$ours" "srec_cat (intel -> intel)" "$theirs"
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "srec_cat / ours = %.2f (above 1: we are faster)\n", t / o }'
