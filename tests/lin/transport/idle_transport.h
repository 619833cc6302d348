// A transport that never runs anything: what is queued stays queued until it is cancelled.
#pragma once

#include "lin/transport/transport.h"

namespace transport_test {

// The base gets a null configuration and a null reporter. Open and Close succeed, but IsOpen stays
// false. The queue hooks accept and do nothing, and AbortSequence returns false, so a queued item
// leaves only by cancellation.
class IdleTransport : public CLINTransport {
 public:
  IdleTransport() : CLINTransport(nullptr, nullptr) {}
  bool Open() override { return true; }
  bool Close() override { return true; }
  bool IsOpen() override { return false; }
  bool IsFeatureSupported(uint32_t) override { return false; }
  uint64_t GetTimeResolution() override { return 1000; }
  uint32_t GetBreakLength() override { return 16; }
  int32_t GetMaxValue() override { return 1; }
  uint64_t GetPowerPulseDuration() override { return 0; }
  int32_t GetMinValue() override { return 1; }
  bool AbortSequence(uint32_t, uint32_t) override { return false; }
  bool OnSequenceQueued() override { return true; }
  bool OnVarChangeQueued() override { return true; }
  void OnVarChangesCancelled() override {}
  void OnSequencesCancelled() override {}
};

}  // namespace transport_test
