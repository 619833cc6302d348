// Handing sequences, variable changes and configurations to the transports with each allocation
// failing in turn: each hand-over completes or throws std::bad_alloc, and then nothing is half
// queued and nothing leaks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lin/transport/lin_master.h"
#include "tests/lin/transport/idle_transport.h"
#include "tests/support/allocation_sweep.h"

namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;
using transport_test::IdleTransport;

// Enough hand-overs that the queue needs more room on the way.
constexpr size_t kHandOvers = 100;

// A sequence was once marked queued before the queue had taken it: when the queue could not grow,
// it was queued for nobody, its owner could not delete it, and a wait for it never ended.
TEST(TransportAllocationFailure, ASequenceThatCannotBeQueuedStaysTheCallers) {
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    IdleTransport transport;
    std::vector<std::unique_ptr<CLINTransportSequence>> sequences;
    for (size_t i = 0; i < kHandOvers; ++i) sequences.emplace_back(transport.CreateSequence(1, false));
    size_t started = 0;
    const FailingRead start = ReadFailingAt(n, [&] {
      for (; started < sequences.size(); ++started) EXPECT_TRUE(transport.StartSequence(sequences[started].get()));
      return true;
    });
    EXPECT_EQ(start.threw, start.injected) << "allocation " << n;
    EXPECT_EQ(transport.GetQueuedSequenceCount(), started) << "allocation " << n;
    for (size_t i = 0; i < sequences.size(); ++i) {
      EXPECT_EQ(sequences[i]->IsQueued(), i < started) << "allocation " << n << ", sequence " << i;
    }
    transport.CancelSequences();
    return start.injected;
  });
  EXPECT_GT(last, 1u);
}

// SetVariable makes an auto-delete change for the caller; one that could not be filled or queued
// once leaked, queued for nobody.
TEST(TransportAllocationFailure, AVariableChangeThatCannotBeQueuedIsFreed) {
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    IdleTransport transport;
    size_t set = 0;
    const FailingRead queue = ReadFailingAt(n, [&] {
      for (; set < kHandOvers; ++set) EXPECT_TRUE(transport.SetVariable(1, static_cast<uint32_t>(set) + 2, 7));
      return true;
    });
    EXPECT_EQ(queue.threw, queue.injected) << "allocation " << n;
    EXPECT_EQ(transport.GetQueuedVarChangeCount(), set) << "allocation " << n;
    return queue.injected;
  });
  EXPECT_GT(last, 2 * kHandOvers);
}

// CreateTransport promises to delete the configuration it is given; a transport that could not be
// made once left it behind.
TEST(LINMasterAllocationFailure, AConfigurationHandedOverIsFreedWhateverHappens) {
  for (const char* type : {"TRBv2", "Fenna", "QX_LIN"}) {
    SCOPED_TRACE(type);
    const uint64_t last = SweepAllocations([&](uint64_t n) {
      CLINMaster master(nullptr);
      const FailingRead create = ReadFailingAt(n, [&] {
        CLINTransport* transport = master.CreateTransport(master.CreateTransportConfig(type), true);
        CLINMaster::DeleteTransport(transport);
        return transport != nullptr;
      });
      EXPECT_TRUE(create.ok || create.threw) << "allocation " << n;
      return create.injected;
    });
    EXPECT_GT(last, 2u);
  }
}

}  // namespace
