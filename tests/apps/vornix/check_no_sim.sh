#!/bin/sh
# Fails when the shipped vornix binary holds simulator code. The demo binary, which links the
# simulator, must show it, so the check is known to see what it looks for.
# Usage: check_no_sim.sh <vornix> <vornix-demo>
set -eu
symbols() { nm -C "$1" 2>/dev/null; }
symbols "$1" | grep -q 'VornixMain' || { echo "cannot read the symbols of $1"; exit 1; }
symbols "$2" | grep -q 'sim::' || { echo "no simulator symbols seen in $2"; exit 1; }
if symbols "$1" | grep -q 'sim::'; then
  echo "$1 holds simulator code:"
  symbols "$1" | grep 'sim::' | head -5
  exit 1
fi
