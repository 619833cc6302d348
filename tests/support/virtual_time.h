// Virtual time for a test (platform/clock.h): the clock stands still while a thread of the test
// runs and jumps to the next deadline when all of them wait, so time assertions can be exact and
// do not depend on machine load. Declare it before anything that starts threads or opens ports,
// so that it is turned on first and off last.
#pragma once

#include "platform/clock.h"

namespace test_support {

class VirtualTime {
 public:
  VirtualTime() { platform::EnterVirtualTime(); }
  ~VirtualTime() { platform::LeaveVirtualTime(); }
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;
};

}  // namespace test_support
