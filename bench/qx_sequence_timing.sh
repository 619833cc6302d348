#!/bin/sh
# Timing and CPU share of a 200-frame QX sequence on the simulated bus at real time.
# Usage: bench/qx_sequence_timing.sh [build-dir] [runs]
exec "$(dirname "$0")/sequence_timing.sh" qx "$@"
