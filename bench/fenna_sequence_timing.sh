#!/bin/sh
# Timing and CPU share of a 200-frame sequence through the Fenna transport and the simulated Fenna
# adapter on the simulated bus at real time.
# Usage: bench/fenna_sequence_timing.sh [build-dir] [runs]
exec "$(dirname "$0")/sequence_timing.sh" fenna "$@"
