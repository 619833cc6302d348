// Actions queued through the factories with each allocation failing in turn, the action thread
// held so that what is queued stays queued.
#include <gtest/gtest.h>

#include "tests/bootloader/interface/interface_fixture.h"
#include "tests/support/allocation_sweep.h"

namespace interface_test {
namespace {

using test_support::FailingRead;
using test_support::ReadFailingAt;
using test_support::SweepAllocations;

class InterfaceAllocationTest : public InterfaceTest {};

// A factory's action was once handed to the queue held by nothing: when the queue could not grow
// it leaked, and when a notification of its queueing threw it was queued all the same, to run with
// nobody to release it. One whose queueing throws is neither queued nor left behind.
TEST_F(InterfaceAllocationTest, AnActionWhoseQueueingThrowsIsNeitherQueuedNorLeft) {
  CZORInterfaceAction* held = HoldThread();
  zor_->CancelAllActions();  // gives the queue's storage back: each run makes and frees its own
  Notices();
  const uint64_t last = SweepAllocations([&](uint64_t n) {
    CZORInterfaceAction* queued = nullptr;
    const FailingRead queue = ReadFailingAt(n, [&] {
      queued = zor_->SetBaudrate(19200);
      return true;
    });
    EXPECT_EQ(queue.threw, queue.injected) << "allocation " << n;
    EXPECT_EQ(queued == nullptr, queue.threw) << "allocation " << n;
    Notices();
    // Cancelling shows what the queue holds: the action handed out, or nothing.
    EXPECT_TRUE(zor_->CancelAllActions());
    for (const Notice& notice : Notices()) EXPECT_EQ(notice.action, queued) << "allocation " << n;
    if (queued != nullptr) {
      EXPECT_TRUE(zor_->ReleaseAction(queued)) << "allocation " << n;
    }
    return queue.injected;
  });
  EXPECT_GT(last, 3u);
  SyncGate::Instance().Open();
  EXPECT_EQ(Run(held), ZOR_AS_SUCCEEDED);
}

}  // namespace
}  // namespace interface_test
