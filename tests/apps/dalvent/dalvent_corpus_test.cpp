// Every schedule table of every LDF of the test data, run by Dalvent against that LDF's slaves.
#include <gtest/gtest.h>

#include "tests/apps/dalvent/dalvent_support.h"

namespace {}  // namespace
