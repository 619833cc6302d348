// Dalvent on the simulated bus: set-up lines, runs, listings, loops and stop signals.
#include <gtest/gtest.h>

#include "tests/apps/dalvent/dalvent_support.h"

namespace {

using dalvent_test::Banner;
using dalvent_test::DalventBusTest;
using dalvent_test::RunDalvent;

}  // namespace
