// The action classes, the queue, the action thread and the interface's lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bootloader/core/zor_device.h"
#include "platform/clock.h"
#include "tests/bootloader/interface/interface_fixture.h"
#include "tests/support/wait_for.h"

namespace interface_test {
namespace {

// The last check compares two `const char*` values, so it passes only if repeated calls return the
// same buffer rather than building a new string each time.
TEST(InterfaceVersionTest, NumberAndTexts) {
  EXPECT_EQ(GetZORLibVersionNumber(), 0x0101004Du);
  EXPECT_STREQ(GetZORLibVersionString(false), "v1.1.77");
  EXPECT_STREQ(GetZORLibVersionString(true), "ZORLib v1.1.77");
  EXPECT_EQ(GetZORLibVersionString(true), GetZORLibVersionString(true)) << "built once";
}

// Every action class is built with a null interface and default arguments. Each must report its
// own type code (1 to 11) and display name, start in ZOR_AS_CREATED and report a total progress of
// 1.0. The section and option are captured by reference, so they must outlive the loop that calls
// the lambdas.
TEST(InterfaceActionTest, ClassesCarryTypeAndName) {
  ZORMemorySectionDesc section(nullptr);
  ZORConfigOptionDesc option(nullptr);
  const struct {
    std::function<CZORInterfaceAction*()> make;
    int32_t type;
    const char* name;
  } cases[] = {
      {[] { return new CZORInterfaceAction_EnterZOR(nullptr, 4, 1, 0, 10, false, false, "", true); }, 1, "Enter ZOR"},
      {[] { return new CZORInterfaceAction_CloseZOR(nullptr, 4); }, 2, "Close ZOR"},
      {[] { return new CZORInterfaceAction_SetBaudrate(nullptr, 57600); }, 3, "Set Baud"},
      {[&] { return new CZORInterfaceAction_MemSectionBulkErase(nullptr, 1, &section); }, 4, "Bulk Erase Memory"},
      {[&] { return new CZORInterfaceAction_MemSectionErase(nullptr, 1, &section, 0, 1); }, 5, "Erase Memory"},
      {[&] { return new CZORInterfaceAction_MemSectionWrite(nullptr, 1, &section, nullptr, 0, 0, 0); }, 6,
       "Write Memory"},
      {[&] { return new CZORInterfaceAction_MemSectionRead(nullptr, 1, &section, 0, 0); }, 7, "Read Memory"},
      {[&] { return new CZORInterfaceAction_ConfOptWrite(nullptr, 1, &option, nullptr, 0); }, 8, "Write Option"},
      {[&] { return new CZORInterfaceAction_ConfOptRead(nullptr, 1, &option); }, 9, "Read Option"},
      {[] { return new CZORInterfaceAction_ReEnterZOR(nullptr, 4, 1, true); }, 10, "Re-enter ZOR"},
      {[] { return new CZORInterfaceAction_RunAA(nullptr, 1, 1, 2, nullptr, 2, 0xB5, 0x02); }, 11, "Autoadressing"},
  };
  for (const auto& c : cases) {
    // None of these actions was ever queued, so the `unique_ptr` deletes each one directly rather
    // than through ReleaseAction.
    std::unique_ptr<CZORInterfaceAction> action(c.make());
    EXPECT_EQ(action->GetType(), c.type);
    EXPECT_EQ(action->GetDisplayName(), c.name);
    EXPECT_EQ(action->GetState(), ZOR_AS_CREATED);
    EXPECT_EQ(action->GetTotalProgress(), 1.0);
  }
}

TEST(InterfaceActionTest, BuffersAreCopiedOrMadeOrLeftOut) {
  uint8_t bytes[3] = {1, 2, 3};
  // Overwriting `bytes[0]` after construction shows whether the action kept the caller's pointer
  // or took its own copy.
  CZORInterfaceAction_MemSectionWrite write(nullptr, 1, nullptr, bytes, 3, 0, 1);
  bytes[0] = 9;
  ASSERT_EQ(write.data_size, 3u);
  EXPECT_EQ(Bytes(write.data.get(), write.data.get() + 3), (Bytes{1, 2, 3})) << "a copy, not the caller's bytes";
  // Null data with a nonzero size gives an empty write (size 0), and a zero size gives no buffer,
  // so neither case copies anything.
  EXPECT_EQ(CZORInterfaceAction_MemSectionWrite(nullptr, 1, nullptr, nullptr, 5, 0, 1).data_size, 0u);
  EXPECT_EQ(CZORInterfaceAction_MemSectionWrite(nullptr, 1, nullptr, bytes, 0, 0, 1).data, nullptr);
  EXPECT_EQ(CZORInterfaceAction_ConfOptWrite(nullptr, 1, nullptr, bytes, 2).data_size, 2u);

  ZORMemorySectionDesc section(nullptr);
  section.read_page_size = 64;
  section.fill_byte = 0xA5;
  // The buffer is sized from the page count times the section's read page size (2 × 64 = 128
  // here). It is filled with the section's fill byte before any read.
  CZORInterfaceAction_MemSectionRead read(nullptr, 1, &section, 3, 2);
  ASSERT_EQ(read.buffer_size, 128u);
  EXPECT_EQ(Bytes(read.buffer.get(), read.buffer.get() + 128), Bytes(128, 0xA5));
  // Zero pages give no buffer, and a null section gives size 0, so a read built without geometry
  // allocates nothing.
  EXPECT_EQ(CZORInterfaceAction_MemSectionRead(nullptr, 1, &section, 0, 0).buffer, nullptr);
  EXPECT_EQ(CZORInterfaceAction_MemSectionRead(nullptr, 1, nullptr, 0, 2).buffer_size, 0u);
  // 4 GiB does not fit the 32-bit size: no buffer rather than a wrapped one.
  section.read_page_size = 0x100000;
  // Traced: 0x100000 × 0x1000 = 2^32, which as a 32-bit size would wrap to 0.
  CZORInterfaceAction_MemSectionRead huge(nullptr, 1, &section, 0, 0x1000);
  EXPECT_EQ(huge.buffer, nullptr);
  EXPECT_EQ(huge.buffer_size, 0u);

  ZORConfigOptionDesc option(nullptr);
  option.size = 4;
  // An option read takes its size from the option description and starts zero-filled, unlike a
  // memory read, which uses the section's fill byte.
  CZORInterfaceAction_ConfOptRead read_option(nullptr, 1, &option);
  ASSERT_EQ(read_option.buffer_size, 4u);
  EXPECT_EQ(Bytes(read_option.buffer.get(), read_option.buffer.get() + 4), Bytes(4, 0));
  EXPECT_EQ(CZORInterfaceAction_ConfOptRead(nullptr, 1, nullptr).buffer, nullptr);
}

TEST(InterfaceActionTest, EnterMethodNames) {
  const char* names[] = {"V1", "V1_REENT", "V1_SINGLE", "V2", "V1.1", "V1.1_REENT", "V1.1_SINGLE"};
  // Method numbers 1 to 7 index the name table from one; 0 and 8 fall just outside the range and
  // give null.
  for (int32_t method = 1; method <= 7; ++method) EXPECT_STREQ(ZOREnterMethodName(method), names[method - 1]);
  EXPECT_EQ(ZOREnterMethodName(0), nullptr);
  EXPECT_EQ(ZOREnterMethodName(8), nullptr);
}

class InterfaceQueueTest : public InterfaceTest {
 protected:
  // The tests use this as a short queued action: one run sends a single enter broadcast, which
  // EnterBroadcasts counts.
  CZORInterfaceAction* ReEnter() { return zor_->ReEnterZOR(ZOR_EM_V2, 1, true); }
};

TEST_F(InterfaceQueueTest, FreshInterfaceHasNoDevices) {
  // 0xFFFF marks that no device has been found yet.
  EXPECT_EQ(zor_->firstFoundNad, 0xFFFF);
  EXPECT_EQ(zor_->lastFoundNad, 0xFFFF);
  // The loop visits every NAD below 0x100 one by one, then every 0x100th value (0x100, 0x200 …
  // 0xFF00). The counter is 32-bit so that 0xFF00 + 0x100 = 0x10000 can end the loop instead of
  // wrapping to 0.
  for (uint32_t nad = 0; nad <= 0xFFFF; nad += nad < 0x100 ? 1 : 0x100) {
    EXPECT_EQ(zor_->GetDevice(static_cast<uint16_t>(nad)), nullptr);
    EXPECT_EQ(zor_->GetDeviceInfo(static_cast<uint16_t>(nad)), nullptr);
    EXPECT_FALSE(zor_->IsInZORMode(static_cast<uint16_t>(nad)));
  }
  EXPECT_FALSE(zor_->IsBusy());
  // The interface is destroyed before the reports are read, so the check also covers the thread's
  // shutdown.
  DestroyInterface();
  EXPECT_EQ(Reports(), std::vector<Report>{}) << "an idle thread ends through its stop event";
}

TEST_F(InterfaceQueueTest, EveryActionIsNotifiedInOrder) {
  CZORInterfaceAction* action = ReEnter();
  ASSERT_EQ(Run(action), ZOR_AS_SUCCEEDED);
  // Queued: progress 0 (state 0), state 1. Started: progress 0, state 2. Finished: progress 1, state 3.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{action, 0, 0.0},
                                            {action, 1, 0.0},
                                            {action, 1, 0.0},
                                            {action, 2, 0.0},
                                            {action, 2, 1.0},
                                            {action, 3, 1.0}}));
  // One broadcast shows the action ran exactly once.
  EXPECT_EQ(EnterBroadcasts(), 1);
  EXPECT_FALSE(zor_->IsBusy());
}

TEST_F(InterfaceQueueTest, NullAndRepeatedQueueingAreIgnored) {
  zor_->QueueAction(nullptr);
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  CZORInterfaceAction* action = ReEnter();
  // This second queueing of an action that is already queued must be ignored. The six notices and
  // the single broadcast below are what a single run produces.
  zor_->QueueAction(action);
  ASSERT_EQ(Run(action), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Notices().size(), 6u) << "queued and run once";
  EXPECT_EQ(EnterBroadcasts(), 1);
}

TEST_F(InterfaceQueueTest, ReleaseOnlyFinishedActions) {
  EXPECT_FALSE(zor_->ReleaseAction(nullptr));
  // HoldThread parks the action thread at the closed gate, so the action queued next stays in the
  // queue. This gives one action each in the running, queued and created states.
  CZORInterfaceAction* held = HoldThread();
  CZORInterfaceAction* queued = ReEnter();
  EXPECT_TRUE(zor_->IsBusy());
  EXPECT_FALSE(zor_->ReleaseAction(held)) << "running";
  EXPECT_FALSE(zor_->ReleaseAction(queued)) << "queued";
  // This action lives on the stack and is never queued; a release must refuse it rather than take
  // it over.
  CZORInterfaceAction_SetBaudrate created(zor_.get(), 19200);
  EXPECT_FALSE(zor_->ReleaseAction(&created)) << "created";
  // Once the gate opens, both actions finish in order, and Run releases each of them.
  SyncGate::Instance().Open();
  EXPECT_EQ(Run(held), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(Run(queued), ZOR_AS_SUCCEEDED);
}

// A callback that releases an action from inside its last notification must not free it under
// the interface: the release is refused and the caller releases it afterwards.
TEST_F(InterfaceQueueTest, ReleaseFromTheFinalNotificationIsRefused) {
  // From here on, the callback tries to release every action it sees finished, from inside that
  // notification.
  release_in_callback_ = true;
  CZORInterfaceAction* action = ReEnter();
  // WaitFinished is used rather than Run because Run would release the action itself.
  ASSERT_TRUE(WaitFinished(action));
  CZORInterfaceAction* held = HoldThread();
  CZORInterfaceAction* cancelled = ReEnter();
  // Cancelling gives the queued action a final notification as well, so the callback's release
  // attempt is tried on the cancelled path too.
  EXPECT_TRUE(zor_->CancelAllActions());
  SyncGate::Instance().Open();
  ASSERT_TRUE(WaitFinished(held));
  // The condition is checked again on each notification until the interface is idle, so every
  // final notification has been delivered.
  EXPECT_TRUE(test_support::WaitFor([this] { return !zor_->IsBusy(); }, &notified_));
  // A count of zero means every release attempted inside the callback was refused.
  EXPECT_EQ(releases_in_callback_, 0);
  release_in_callback_ = false;
  // Each action can still be released here, which shows that the refused in-callback releases left
  // all three alive.
  EXPECT_TRUE(zor_->ReleaseAction(action));
  EXPECT_TRUE(zor_->ReleaseAction(held));
  EXPECT_TRUE(zor_->ReleaseAction(cancelled));
}

TEST_F(InterfaceQueueTest, CancelTakesTheQueuedActionsOnly) {
  // An empty queue still counts as a successful cancel, but nothing is notified.
  EXPECT_TRUE(zor_->CancelAllActions());
  EXPECT_EQ(Notices(), std::vector<Notice>{}) << "nothing queued, nothing notified";

  CZORInterfaceAction* held = HoldThread();
  CZORInterfaceAction* first = ReEnter();
  CZORInterfaceAction* second = ReEnter();
  CZORInterfaceAction* third = ReEnter();
  // The queueing notices are drained and the frames cleared, so only what the cancel itself causes
  // is checked next.
  Notices();
  bus_.ClearFrames();
  EXPECT_TRUE(zor_->CancelAllActions());
  // Each queued action gets state 1 and then state 5, both with progress 1.0, in queue order.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{first, 1, 1.0},
                                            {first, 5, 1.0},
                                            {second, 1, 1.0},
                                            {second, 5, 1.0},
                                            {third, 1, 1.0},
                                            {third, 5, 1.0}}));
  EXPECT_EQ(held->GetState(), ZOR_AS_RUNNING);
  SyncGate::Instance().Open();
  EXPECT_EQ(Run(held), ZOR_AS_SUCCEEDED) << "the running action ends with its own result";
  for (CZORInterfaceAction* action : {first, second, third}) EXPECT_TRUE(zor_->ReleaseAction(action));
  // The held action is a memory action on a forced device and sends no enter broadcast, so zero
  // broadcasts shows that none of the cancelled re-enters ran.
  EXPECT_EQ(EnterBroadcasts(), 0);
}

TEST_F(InterfaceQueueTest, ActionsOfNoKnownTypeFail) {
  // Types 0 and 12 exist nowhere; types 1 and 6 in the base class reach their executors as null.
  std::vector<CZORInterfaceAction*> actions;
  // Plain base-class actions with types 0, 12, 1 and 6 are queued in that order and each run to
  // its end.
  for (int32_t type : {0, 12, 1, 6}) {
    actions.push_back(new CZORInterfaceAction(zor_.get(), type, "odd"));
    zor_->QueueAction(actions.back());
  }
  // Each fails quietly: no report, and not a single frame on the bus.
  for (CZORInterfaceAction* action : actions) EXPECT_EQ(Run(action), ZOR_AS_FAILED);
  EXPECT_EQ(Reports(), std::vector<Report>{});
  EXPECT_EQ(BusTraffic(), 0u);
}

// The destructor stops the thread: the running action is cut short (state 4), the queued ones are
// cancelled, and the thread ends in time.
TEST_F(InterfaceQueueTest, DestroyingCutsShortAndCancels) {
  AddDevice(K47450A(0x21));
  // 100000 enter broadcasts: minutes of bus time.
  CZORInterfaceAction* running = zor_->EnterZOR(ZOR_EM_V2, 100000, 0x21, 0x21, false, false, "", true);
  CZORInterfaceAction* queued = ReEnter();
  // Three broadcasts show that the action thread is inside the run before destruction starts.
  ASSERT_TRUE(test_support::WaitFor([this] { return EnterBroadcasts() >= 3; }));
  DestroyInterface();
  EXPECT_EQ(running->GetState(), ZOR_AS_FAILED);
  EXPECT_EQ(queued->GetState(), ZOR_AS_CANCELLED);
  // A count below the 100000 requested shows the run was cut short rather than completed.
  EXPECT_LT(EnterBroadcasts(), 100000);
  for (const Report& report : Reports()) EXPECT_NE(report.text, "Action thread didn't terminate on time.");
  // Both actions are deleted directly because the interface that could release them no longer
  // exists.
  delete running;
  delete queued;
}

// The interface hands its stop request to the first-generation backends as well.
TEST_F(InterfaceQueueTest, DestroyingCutsShortAFirstGenerationRun) {
  AddV1Device(K47450(0x21));
  // The same stop check is done once with each first-generation enter method, on a fresh interface
  // each time.
  for (int32_t method : {ZOR_EM_V1, ZOR_EM_V1_1}) {
    SCOPED_TRACE(ZOREnterMethodName(method));
    bus_.ClearFrames();
    CZORInterfaceAction* running = zor_->EnterZOR(method, 100000, 0x21, 0x21, false, false, "", true);
    // Frames with id 0x38 carry the first-generation enter commands; three of them show that the
    // run has begun.
    ASSERT_TRUE(test_support::WaitFor([this] { return FrameData(0x38).size() >= 3; }));
    DestroyInterface();
    EXPECT_EQ(running->GetState(), ZOR_AS_FAILED);
    EXPECT_LT(FrameData(0x38).size(), 100001u);
    for (const Report& report : Reports()) EXPECT_NE(report.text, "Action thread didn't terminate on time.");
    delete running;
    // A fresh interface is made for the next pass and for the fixture's teardown.
    MakeInterface();
  }
}

// A library caller may destroy the interface with the transport still open while an action waits
// for the device: the run that waits is aborted, so the thread ends at once instead of after the
// wait, and the answer is never fetched.
TEST_F(InterfaceQueueTest, DestroyingDuringALongDeviceWaitEndsTheWaitAtOnce) {
  AddDevice(K47450A(0x21));
  const Bytes data(kWritePage, 0x5A);
  const struct {
    const char* name;
    uint32_t option;
    const uint8_t* data;
    uint32_t size;
  } cases[] = {{"DELAY after the frames", kSlowWriteOptionId, data.data(), kWritePage}, {"CALL PROC answer wait", kCallProcOptionId, nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass runs on a new interface, so the device is forced into bootloader mode again first.
    EnterForced("K474.50A", 0x21);
    const size_t requests = NadRequests().size();
    CZORInterfaceAction* running = zor_->ConfOptWrite(0x21, Option(c.option), c.data, c.size);
    // The key, then the option's request; then a second into the device's time.
    ASSERT_TRUE(test_support::WaitFor([&] { return NadRequests().size() == requests + 2; }));
    const uint64_t sent = platform::NowMicroseconds();
    // The wait lets a second pass inside the device's long wait, so destruction comes while the
    // action thread is blocked.
    ASSERT_TRUE(test_support::WaitFor([&] { return platform::NowMicroseconds() >= sent + 1000000; }));
    const size_t traffic = BusTraffic();
    const uint64_t at = platform::NowMicroseconds();
    DestroyInterface();
    // The clock must not move during destruction, so the long device wait was abandoned, not
    // served.
    EXPECT_EQ(platform::NowMicroseconds(), at) << "the wait ended at once";
    EXPECT_EQ(running->GetState(), ZOR_AS_FAILED);
    // No further frames means the answer was never fetched after the abort.
    EXPECT_EQ(BusTraffic(), traffic);
    // The transport stays open, so the abort did not come from closing the transport.
    EXPECT_TRUE(transport_->IsOpen());
    for (const Report& report : Reports()) EXPECT_NE(report.text, "Action thread didn't terminate on time.");
    delete running;
    MakeInterface();
  }
}

// The program's teardown closes the transport first: a running action then fails instead of
// waiting, and the interface goes down quietly afterwards.
TEST_F(InterfaceQueueTest, TransportClosedFirst) {
  AddDevice(K47450A(0x21));
  CZORInterfaceAction* running = zor_->EnterZOR(ZOR_EM_V2, 100000, 0x21, 0x21, false, false, "", true);
  ASSERT_TRUE(test_support::WaitFor([this] { return EnterBroadcasts() >= 3; }));
  // Closing the transport mid-run is how the running action learns to stop here; no stop request
  // from the interface is involved.
  transport_->Close();
  EXPECT_EQ(Run(running), ZOR_AS_FAILED);
  // An action queued after the close fails as well.
  EXPECT_EQ(Run(ReEnter()), ZOR_AS_FAILED);
  // The failure reports are drained so that the last check sees only what destruction itself
  // reports.
  Reports();
  DestroyInterface();
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

}  // namespace
}  // namespace interface_test
