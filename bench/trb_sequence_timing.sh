#!/bin/sh
# Timing and CPU share of a 200-frame TRB sequence on the simulated bus at real time.
# Usage: bench/trb_sequence_timing.sh [build-dir] [runs]
exec "$(dirname "$0")/sequence_timing.sh" trb "$@"
