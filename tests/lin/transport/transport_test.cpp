/*
 * Tests the CLINTransport base class through TestTransport, whose single worker thread pops queued
 * sequences, runs their steps and hands each back. Fixture callbacks record each hand-back into a
 * shared Record, reached through the user word. The tests pin down the queue rules: a started
 * sequence is queued until its done callback has run; queued sequences and changes can be neither
 * requeued nor deleted; Close and the destructor hand back what is still queued as ignored or
 * cancelled. They also cover variable changes applied at sync points, log entries that a callback
 * keeps or leaves to the transport, and the bounds of WaitForSequence.
 */
#include "lin/transport/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/support/wait_for.h"

namespace {

using platform::Event;

// A small transport: one worker that runs a sequence's DATA, DELAY, SYNC_POINT, ABORT_POINT and
// STOP steps (DATA echoes its bytes and logs a bus action), and otherwise just walks the steps.
class TestTransport : public CLINTransport {
 public:
  // The base gets null as its first argument and an optional parent reporter.
  explicit TestTransport(COSAReporter* parent = nullptr) : CLINTransport(nullptr, parent) {}
  // Closing here stops and joins the worker before the members it uses are destroyed.
  ~TestTransport() override { Close(); }

  // A second Open while already open is refused. The worker thread runs Run until stop_ is set.
  bool Open() override {
    if (open_) return false;
    open_ = true;
    return worker_.Start([this] { Run(); });
  }
  // Queued sequences and changes are handed back and the log cleared before stop_ is set. The
  // worker is then joined, so nothing is left running when Close returns.
  bool Close() override {
    CancelSequences();
    CancelVarChanges();
    ClearLog();
    stop_.Set();
    const bool joined = worker_.Join(platform::kInfinite);
    open_ = false;
    return joined;
  }
  bool IsOpen() override { return open_; }
  // Feature codes 0 through 8 are reported as supported.
  bool IsFeatureSupported(uint32_t code) override { return code <= 8; }
  uint64_t GetTimeResolution() override { return 1000; }
  uint32_t GetBreakLength() override { return 16; }
  int32_t GetMaxValue() override { return 0x7FFFFFFF; }
  uint64_t GetPowerPulseDuration() override { return 328000; }
  int32_t GetMinValue() override { return 1; }
  // Accepts only the device's fixed 328000 and then lets the base store it. DefaultsAndSetters
  // relies on 500000 being refused.
  bool SetPowerPulseDuration(uint64_t us) override {
    return us == GetPowerPulseDuration() && CLINTransport::SetPowerPulseDuration(us);
  }
  // Waiting sequences with the tag are removed and handed back as ignored. The running one is
  // flagged under run_lock_, so it cannot be between pop and run. Execute ends a run at once for
  // value 0, and for other values only at the next ABORT_POINT. The return is false in every case.
  bool AbortSequence(uint32_t tag, uint32_t value) override {
    RemoveQueuedSequences(tag);
    std::lock_guard<std::mutex> run(run_lock_);
    if (current_ != nullptr && current_->GetTag() == tag) current_->SetAbort(static_cast<uint8_t>(value));
    return false;
  }
  // Wakes the worker. The result passes through to StartSequence, which per AFailedWakeStillQueues
  // then returns false even though the sequence stays queued.
  bool OnSequenceQueued() override {
    work_.Set();
    return wake_result_;
  }
  bool OnVarChangeQueued() override {
    work_.Set();
    return true;
  }
  void OnVarChangesCancelled() override { ++var_changes_cancelled_hooks; }
  void OnSequencesCancelled() override { ++sequences_cancelled_hooks; }

  // The tests read these counters to check that Close calls each cancelled hook once.
  std::atomic<int> var_changes_cancelled_hooks{0};
  std::atomic<int> sequences_cancelled_hooks{0};
  // Public so a test can make the wake fail.
  bool wake_result_ = true;

 private:
  // Waits for stop or work, then drains the queue until it is empty. work_ auto-resets, so one
  // wake must serve every sequence queued so far. The pop and the store into current_ share one
  // lock hold, so AbortSequence finds a sequence either still queued or current. current_ is
  // cleared before NotifySequenceDone, because the sequence may be restarted or deleted from
  // there.
  void Run() {
    while (true) {
      // Index 0 is stop_, and returning ends the worker thread.
      if (platform::WaitAny({&stop_, &work_}, platform::kInfinite) == 0) return;
      while (!stop_.IsSet()) {
        CLINTransportSequence* sequence = nullptr;
        {
          std::lock_guard<std::mutex> run(run_lock_);
          sequence = current_ = PopNextSequence();
        }
        if (sequence == nullptr) break;
        Execute(sequence);
        {
          std::lock_guard<std::mutex> run(run_lock_);
          current_ = nullptr;
        }
        // Per the tests, the callback runs under the transport lock, the queued flag drops after
        // it, and auto-delete sequences are deleted after it.
        NotifySequenceDone(sequence);
      }
    }
  }

  // Walks the steps from index 0, setting TSS_ACTIVE with the elapsed time before each one. A null
  // step or a STOP ends the run with TSS_SUCCESS at that index. Trace: AddDelay(100)->AddStop ends
  // with success at step 1.
  void Execute(CLINTransportSequence* sequence) {
    const uint64_t base = platform::NowMicroseconds();
    const auto elapsed = [base] { return platform::NowMicroseconds() - base; };
    int32_t index = 0;
    while (true) {
      // A stop request, or an abort with value 0, ends the run as aborted before the next step. A
      // nonzero abort value waits for an ABORT_POINT.
      if (stop_.IsSet() || (sequence->GetAbortFlag() && sequence->GetAbortValue() == 0)) {
        sequence->SetState(TSS_ABORTED, elapsed(), index);
        return;
      }
      sequence->SetState(TSS_ACTIVE, elapsed(), index);
      CLINTransportSequenceStep* step = sequence->GetStep(index);
      if (step == nullptr || step->GetType() == TSST_STOP) {
        sequence->SetState(TSS_SUCCESS, elapsed(), index);
        return;
      }
      switch (step->GetType()) {
        case TSST_ABORT_POINT:
          if (sequence->GetAbortFlag()) {
            sequence->SetState(TSS_ABORTED, elapsed(), index);
            return;
          }
          break;
        case TSST_DELAY:
          // The sleep ends early only when stop_ is set, so Close does not wait out a long delay.
          // The next loop pass then sees stop_ and reports the run aborted. An abort with value 0
          // waits until the delay is over.
          platform::SleepUnlessSignalled(stop_, static_cast<CLINTransportSequenceStep_Delay*>(step)->delay);
          break;
        case TSST_SYNC_POINT:
          // Each sync point consumes at most one queued change, taken in queue order whatever its
          // tag.
          ApplyNextVarChange(sequence, elapsed(), index);
          break;
        case TSST_DATA: {
          auto* data = static_cast<CLINTransportSequenceStep_Data*>(step);
          {
            // The buffers are touched only under the step's lock. min(tx, rx) bytes are echoed,
            // and rx_fill records how many.
            COSALock lock(data->GetLock());
            const uint32_t n = std::min(data->GetTxLength(), data->GetRxLength());
            if (n != 0) std::copy_n(data->GetTxBuffer(), n, data->GetRxBuffer());
            data->rx_fill = n;
          }
          // An entry is built only when the mask has LMF_BUS_ACTION. DeliverLogEntry takes it over
          // and, per LogEntriesAreKeptOrDeleted, deletes it when the callback returns false.
          if ((GetLogMask() & LMF_BUS_ACTION) != 0) {
            DeliverLogEntry(new CLINTransportLogEntry_BusAction(
                kLINLogEntrySourceTransport, log_number_++, sequence->GetTag(), index, elapsed(), 0, data->break_len,
                data->GetTxBuffer(), data->GetTxLength(), data->GetRxBuffer(), data->rx_fill));
          }
          break;
        }
        default:
          break;
      }
      ++index;
    }
  }

  // A change with another tag is still consumed, and it is marked with time 0 and step -1.
  // Otherwise each value is written only to a variable whose flags are 0. An unknown id marks the
  // whole change VCS_APPLIED_UNKNOWN_VAR, yet its known values are still applied.
  void ApplyNextVarChange(CLINTransportSequence* sequence, uint64_t time, int32_t index) {
    CLINTransportSequenceVarChange* change = PopNextVarChange();
    if (change == nullptr) return;
    if (change->GetSequenceTag() != sequence->GetTag()) {
      change->SetState(VCS_TAG_MISMATCH, 0, -1);
    } else {
      bool unknown = false;
      {
        // The change's values are read under its own lock while the worker applies them.
        COSALock lock(change->GetLock());
        for (const auto& [id, value] : change->GetValues()) {
          CLINTransportSequenceVar* variable = sequence->GetVariable(id);
          if (variable == nullptr) {
            unknown = true;
          } else if (variable->GetFlags() == 0) {
            variable->SetValue(value);
            variable->SetChange(time, index);
          }
        }
      }
      change->SetState(unknown ? VCS_APPLIED_UNKNOWN_VAR : VCS_APPLIED, time, index);
    }
    // Every popped change is handed back, whatever state it got.
    NotifyVarChangeDone(change);
  }

  bool open_ = false;
  // Manual reset keeps stop_ set, so the wait, the drain loop, Execute and the delay sleep all see
  // it.
  Event stop_{Event::Mode::kManualReset};
  Event work_{Event::Mode::kAutoReset};
  // Guards current_ between the worker and AbortSequence.
  std::mutex run_lock_;
  CLINTransportSequence* current_ = nullptr;
  // Numbers the log entries this transport builds, counting from 0 across runs.
  uint32_t log_number_ = 0;
  platform::Thread worker_;
};

// True when another thread cannot take the transport lock right now.
bool LockHeldElsewhere(CLINTransport* transport) {
  // The lock is tried from a fresh thread, so a lock held by the calling thread counts as held.
  std::atomic<bool> taken{false};
  platform::Thread probe;
  probe.Start([&] {
    if (transport->GetTransportLock().Native().try_lock()) {
      taken = true;
      transport->GetTransportLock().Native().unlock();
    }
  });
  probe.Join(platform::kInfinite);
  return !taken;
}

// What the callbacks saw, in order.
struct Record {
  // Guards every vector below. Entries at the same index in the sequence vectors, and likewise in
  // the change vectors, belong to the same callback.
  std::mutex mutex;
  std::vector<CLINTransportSequence*> sequences;
  std::vector<TransportSequenceState> states;
  std::vector<bool> queued_in_callback;
  std::vector<bool> locked_in_callback;
  std::vector<CLINTransportSequenceVarChange*> changes;
  std::vector<VarChangeState> change_states;
  std::vector<bool> change_queued_in_callback;
  std::vector<CLINTransportLogEntry*> entries;
  bool keep_entries = false;
  bool probe_lock = false;
  // Set by each sequence callback so that WaitFor can wake early.
  Event done{Event::Mode::kAutoReset};
};

void OnSequenceDone(CLINTransport* transport, CLINTransportSequence* sequence, uintptr_t user) {
  auto* record = reinterpret_cast<Record*>(user);
  const bool locked = record->probe_lock && LockHeldElsewhere(transport);
  std::lock_guard<std::mutex> guard(record->mutex);
  record->sequences.push_back(sequence);
  record->states.push_back(sequence->GetState());
  // Records whether the flag was still up at the callback, to check that it drops only afterwards.
  record->queued_in_callback.push_back(sequence->IsQueued());
  record->locked_in_callback.push_back(locked);
  record->done.Set();
}

void OnVarChangeDone(CLINTransport* /*transport*/, CLINTransportSequenceVarChange* change, uintptr_t user) {
  auto* record = reinterpret_cast<Record*>(user);
  std::lock_guard<std::mutex> guard(record->mutex);
  record->changes.push_back(change);
  record->change_states.push_back(change->GetState());
  record->change_queued_in_callback.push_back(change->IsQueued());
}

// Returning true keeps the entry, and TearDown deletes it. Returning false leaves the entry to the
// transport.
bool OnLogEntry(CLINTransport* /*transport*/, CLINTransportLogEntry* entry, uintptr_t user) {
  auto* record = reinterpret_cast<Record*>(user);
  std::lock_guard<std::mutex> guard(record->mutex);
  if (!record->keep_entries) return false;
  record->entries.push_back(entry);
  return true;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport_ = std::make_unique<TestTransport>();
    // The user word carries the Record's address back to the callbacks.
    transport_->SetSequenceDoneCallback(OnSequenceDone, reinterpret_cast<uintptr_t>(&record_));
    transport_->SetVarChangeDoneCallback(OnVarChangeDone, reinterpret_cast<uintptr_t>(&record_));
    transport_->SetLogEntryCallback(OnLogEntry, reinterpret_cast<uintptr_t>(&record_));
  }
  void TearDown() override {
    // The transport goes first so the worker is joined and no callback can add entries while they
    // are being deleted.
    transport_.reset();
    for (CLINTransportLogEntry* entry : record_.entries) CLINTransport::DeleteLogEntry(entry);
  }

  // Waits (bounded) until the sequence is handed back.
  bool WaitDone(CLINTransportSequence* sequence) {
    // Bounded, and woken by done instead of relying only on polling.
    return test_support::WaitFor([sequence] { return !sequence->IsQueued(); }, &record_.done);
  }

  platform::ScopedTimeScale scale_{0.01};
  Record record_;
  std::unique_ptr<TestTransport> transport_;
};

// The defaults include a 500000 stored pulse and a break length of 16. The pulse setter refuses
// 500000 because TestTransport only accepts 328000.
TEST_F(TransportTest, DefaultsAndSetters) {
  EXPECT_EQ(transport_->GetTag(), "LINTR");
  EXPECT_EQ(transport_->GetLogMask(), 0u);
  EXPECT_EQ(transport_->GetStoredPowerPulseDuration(), 500000u);
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(transport_->GetDefaultDataStepDelay(), 10000u);
  EXPECT_EQ(transport_->GetStoredBreakLength(), 16u);
  EXPECT_TRUE(transport_->SetLogMask(0xFFFFFFFF));
  EXPECT_TRUE(transport_->SetBaudrate(10417));
  EXPECT_TRUE(transport_->SetDefaultDataStepDelay(5000));
  EXPECT_TRUE(transport_->SetBreakLength(13));
  EXPECT_FALSE(transport_->SetPowerPulseDuration(500000));
  EXPECT_TRUE(transport_->SetPowerPulseDuration(328000));
  EXPECT_EQ(transport_->GetLogMask(), 0xFFFFFFFFu);
  EXPECT_EQ(transport_->GetBaudrate(), 10417u);
  EXPECT_EQ(transport_->GetDefaultDataStepDelay(), 5000u);
  EXPECT_EQ(transport_->GetStoredBreakLength(), 13u);
  EXPECT_EQ(transport_->GetStoredPowerPulseDuration(), 328000u);
}

// Not open, so the sequence stays waiting. Restarting or deleting it is refused while it is
// queued. Close hands it back as ignored and calls each cancelled hook once.
TEST_F(TransportTest, StartRefusesNullAndQueuedSequences) {
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  EXPECT_FALSE(transport_->StartSequence(nullptr));
  EXPECT_TRUE(transport_->StartSequence(seq));
  EXPECT_TRUE(seq->IsQueued());
  EXPECT_EQ(seq->GetState(), TSS_WAITING);
  EXPECT_FALSE(transport_->StartSequence(seq));
  EXPECT_EQ(transport_->GetQueuedSequenceCount(), 1u);
  EXPECT_FALSE(transport_->DeleteSequence(seq)) << "queued";
  EXPECT_FALSE(transport_->DeleteSequence(nullptr));

  // Not open: the sequence waits; Close hands it back as ignored.
  EXPECT_EQ(seq->GetState(), TSS_WAITING);
  transport_->Close();
  EXPECT_FALSE(seq->IsQueued());
  EXPECT_EQ(seq->GetState(), TSS_IGNORED);
  EXPECT_EQ(transport_->sequences_cancelled_hooks.load(), 1);
  EXPECT_EQ(transport_->var_changes_cancelled_hooks.load(), 1);
  ASSERT_EQ(record_.sequences.size(), 1u);
  EXPECT_TRUE(record_.queued_in_callback[0]) << "the flag drops only after the callback";
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

TEST_F(TransportTest, AFailedWakeStillQueues) {
  transport_->wake_result_ = false;
  CLINTransportSequence* seq = transport_->CreateSequence(1, true);
  EXPECT_FALSE(transport_->StartSequence(seq));
  EXPECT_TRUE(seq->IsQueued());
  EXPECT_EQ(transport_->GetQueuedSequenceCount(), 1u);
}

// The STOP at index 1 is where success is reported, hence state step 1.
TEST_F(TransportTest, RunCallbackUnderTheLockThenFlagDrops) {
  record_.probe_lock = true;
  CLINTransportSequence* seq = transport_->CreateSequence(7, false);
  CLINTransportSequenceVar* v = seq->CreateVariable(1, 5, 1, "v");
  seq->AddDelay(100)->AddStop();
  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(WaitDone(seq));
  EXPECT_EQ(seq->GetState(), TSS_SUCCESS);
  EXPECT_EQ(seq->GetStateStep(), 1);
  ASSERT_EQ(record_.sequences.size(), 1u);
  EXPECT_EQ(record_.sequences[0], seq);
  EXPECT_EQ(record_.states[0], TSS_SUCCESS);
  EXPECT_TRUE(record_.queued_in_callback[0]);
  EXPECT_TRUE(record_.locked_in_callback[0]) << "the callback runs with the transport lock held";

  // Starting it again resets it: variables back to their initial values.
  v->SetValue(99);
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(WaitDone(seq));
  EXPECT_EQ(v->GetValue(), 5);
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// Only states and flags are read, never the deleted sequences, since the transport deletes each
// one after its callback.
TEST_F(TransportTest, AutoDeleteSequencesAreDeletedAfterTheirCallback) {
  ASSERT_TRUE(transport_->Open());
  for (int i = 0; i < 20; ++i) {
    CLINTransportSequence* seq = transport_->CreateSequence(static_cast<uint32_t>(i), true);
    seq->AddEmptyData();
    ASSERT_TRUE(transport_->StartSequence(seq));
  }
  ASSERT_TRUE(test_support::WaitFor(
      [this] {
        std::lock_guard<std::mutex> guard(record_.mutex);
        return record_.sequences.size() == 20;
      },
      &record_.done));
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(record_.states[i], TSS_SUCCESS);
    EXPECT_TRUE(record_.queued_in_callback[i]);
  }
  // Leak and use-after-free checks are the sanitizers' part.
}

// Nothing runs because the transport is never opened. Removal returns true only when something was
// removed, and hands the sequences back in queue order, a then c. The test then deletes the
// sequences itself, as none is still queued.
TEST_F(TransportTest, RemoveQueuedSequencesByTag) {
  CLINTransportSequence* a = transport_->CreateSequence(3, false);
  CLINTransportSequence* b = transport_->CreateSequence(4, false);
  CLINTransportSequence* c = transport_->CreateSequence(3, false);
  transport_->StartSequence(a);
  transport_->StartSequence(b);
  transport_->StartSequence(c);
  EXPECT_FALSE(transport_->RemoveQueuedSequences(99));
  EXPECT_TRUE(transport_->RemoveQueuedSequences(3));
  EXPECT_EQ(a->GetState(), TSS_IGNORED);
  EXPECT_EQ(c->GetState(), TSS_IGNORED);
  EXPECT_FALSE(a->IsQueued());
  EXPECT_FALSE(c->IsQueued());
  EXPECT_TRUE(b->IsQueued());
  EXPECT_EQ(b->GetState(), TSS_WAITING);
  EXPECT_EQ(transport_->GetQueuedSequenceCount(), 1u);
  ASSERT_EQ(record_.sequences.size(), 2u);
  EXPECT_EQ(record_.sequences[0], a);
  EXPECT_EQ(record_.sequences[1], c);
  EXPECT_FALSE(transport_->RemoveQueuedSequences(3));
  // b is the only sequence with tag 4, so the abort hands it back as ignored.
  EXPECT_FALSE(transport_->AbortSequence(4, 0));
  EXPECT_EQ(b->GetState(), TSS_IGNORED);
  delete a;
  delete b;
  delete c;
}

TEST_F(TransportTest, DeletionRefusedWhileQueuedAndTheSequenceStillRuns) {
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  seq->AddStop();
  transport_->StartSequence(seq);
  EXPECT_FALSE(transport_->DeleteSequence(seq));
  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(WaitDone(seq));
  EXPECT_EQ(seq->GetState(), TSS_SUCCESS);
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// auto_seq is handed back and then deleted by the transport, which is why two sequence callbacks
// show up but only seq and change are deleted here.
TEST_F(TransportTest, DestructorIgnoresAndNotifiesWhatIsStillQueued) {
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  CLINTransportSequence* auto_seq = transport_->CreateSequence(2, true);
  CLINTransportSequenceVarChange* change = transport_->CreateVarChange(1, 1, false);
  transport_->StartSequence(seq);
  transport_->StartSequence(auto_seq);
  transport_->QueueVarChange(change);
  transport_.reset();
  EXPECT_EQ(seq->GetState(), TSS_IGNORED);
  EXPECT_FALSE(seq->IsQueued());
  EXPECT_EQ(change->GetState(), VCS_CANCELLED);
  EXPECT_FALSE(change->IsQueued());
  EXPECT_EQ(record_.sequences.size(), 2u);
  ASSERT_EQ(record_.change_states.size(), 1u);
  EXPECT_EQ(record_.change_states[0], VCS_CANCELLED);
  delete seq;
  delete change;
}

// Trace over three sync points: known at step 0 sets host to 10 and skips bus (flags 1); unknown
// at step 1 sets host to 11 and misses id 77; other at step 2 is a tag mismatch. The SetVariable
// change finds no sync point left and stays queued.
TEST_F(TransportTest, VariableChangesAreAppliedAtSyncPoints) {
  CLINTransportSequence* seq = transport_->CreateSequence(9, false);
  CLINTransportSequenceVar* host = seq->CreateVariable(1, 1, 0, "host");
  CLINTransportSequenceVar* bus = seq->CreateVariable(1, 2, 1, "bus");
  seq->AddSyncPoint()->AddSyncPoint()->AddSyncPoint()->AddStop();

  CLINTransportSequenceVarChange* known = transport_->CreateVarChange(1, 9, false);
  known->AddValue(host, 10)->AddValue(bus, 20);
  CLINTransportSequenceVarChange* unknown = transport_->CreateVarChange(1, 9, false);
  unknown->AddValue(host, 11)->AddValue(77u, 1);
  CLINTransportSequenceVarChange* other = transport_->CreateVarChange(1, 8, false);
  other->AddValue(host, 12);
  ASSERT_TRUE(transport_->QueueVarChange(known));
  EXPECT_FALSE(transport_->QueueVarChange(known));
  EXPECT_FALSE(transport_->QueueVarChange(nullptr));
  EXPECT_EQ(known->GetState(), VCS_QUEUED);
  EXPECT_FALSE(transport_->DeleteVarChange(known));
  // Ignored, because the change is already queued.
  known->AddValue(host, 99);
  EXPECT_EQ(known->GetValues().size(), 2u) << "a queued change takes no more values";
  ASSERT_TRUE(transport_->QueueVarChange(unknown));
  ASSERT_TRUE(transport_->QueueVarChange(other));
  ASSERT_TRUE(transport_->SetVariable(9, host->GetId(), 55));  // auto-delete; stays queued past the run

  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(WaitDone(seq));
  EXPECT_EQ(known->GetState(), VCS_APPLIED);
  EXPECT_EQ(known->GetStep(), 0);
  EXPECT_EQ(unknown->GetState(), VCS_APPLIED_UNKNOWN_VAR);
  EXPECT_EQ(unknown->GetStep(), 1);
  EXPECT_EQ(other->GetState(), VCS_TAG_MISMATCH);
  EXPECT_EQ(other->GetTime(), 0u);
  EXPECT_EQ(other->GetStep(), -1);
  EXPECT_EQ(host->GetValue(), 11);
  EXPECT_EQ(host->GetChangeStep(), 1);
  EXPECT_EQ(bus->GetValue(), 2) << "changes skip variables the sequence writes";
  EXPECT_FALSE(known->IsQueued());
  EXPECT_EQ(transport_->GetQueuedVarChangeCount(), 1u);

  // Closing hands back the fourth change cancelled. As an auto-delete change it is freed, leaving
  // three for the test to delete.
  transport_->Close();  // the SetVariable change is cancelled and deleted
  ASSERT_EQ(record_.change_states.size(), 4u);
  EXPECT_EQ(record_.change_states[3], VCS_CANCELLED);
  for (bool queued : record_.change_queued_in_callback) EXPECT_TRUE(queued) << "the flag drops after the callback";
  EXPECT_EQ(transport_->GetQueuedVarChangeCount(), 0u);
  for (auto* change : {known, unknown, other}) EXPECT_TRUE(transport_->DeleteVarChange(change));
  EXPECT_FALSE(transport_->DeleteVarChange(nullptr));
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// The first run logs entries 0 and 1, which the transport deletes because nothing keeps them. The
// second run's frame is therefore number 2. Its break length is the stored default of 16. Its rx
// length equals tx because the worker echoes min(tx, rx) bytes.
TEST_F(TransportTest, LogEntriesAreKeptOrDeleted) {
  transport_->SetLogMask(0xFFFFFFFF);
  const uint8_t data[] = {0x11, 0x22};
  CLINTransportSequence* seq = transport_->CreateSequence(4, false);
  seq->AddLINFrame(0x3C, data, 2, LIN_CRC_CLASSIC)->AddLINHeader(0x3D, 1, LIN_CRC_CLASSIC);
  ASSERT_TRUE(transport_->Open());

  // Not kept: the transport deletes every entry (the sanitizers check it).
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(WaitDone(seq));

  record_.keep_entries = true;
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(WaitDone(seq));
  std::lock_guard<std::mutex> guard(record_.mutex);
  ASSERT_EQ(record_.entries.size(), 2u);
  auto* frame = dynamic_cast<CLINTransportLogEntry_BusAction*>(record_.entries[0]);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetType(), kLINLogEntryTypeBusAction);
  EXPECT_EQ(frame->GetSource(), kLINLogEntrySourceTransport);
  EXPECT_EQ(frame->GetEntryNumber(), 2u);
  EXPECT_EQ(frame->GetSequenceTag(), 4u);
  EXPECT_EQ(frame->GetStepIndex(), 0);
  EXPECT_EQ(frame->GetBreakLength(), 16u);
  ASSERT_EQ(frame->GetTxLength(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(frame->GetTxData(), frame->GetTxData() + 5),
            (std::vector<uint8_t>{0x55, 0x3C, 0x11, 0x22, 0x00}));
  EXPECT_EQ(frame->GetRxLength(), 5u);
  EXPECT_EQ(record_.entries[1]->GetStepIndex(), 1);
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// A null tx pointer with length 3 gives null data and length 0. A length of 0 gives null rx data
// despite a real pointer. Real bytes are copied, never aliased, and DeleteLogEntry accepts null.
TEST(LogEntryTest, BusActionCopiesOnlyRealBytes) {
  const uint8_t tx[] = {1, 2, 3};
  CLINTransportLogEntry_BusAction none(1, 5, 6, 7, 8, 9, 0, nullptr, 3, tx, 0);
  EXPECT_EQ(none.GetTxData(), nullptr);
  EXPECT_EQ(none.GetTxLength(), 0u);
  EXPECT_EQ(none.GetRxData(), nullptr);
  EXPECT_EQ(none.GetRxLength(), 0u);
  EXPECT_EQ(none.GetEntryNumber(), 5u);
  EXPECT_EQ(none.GetSequenceTag(), 6u);
  EXPECT_EQ(none.GetStepIndex(), 7);
  EXPECT_EQ(none.GetTime(), 8u);
  EXPECT_EQ(none.GetAuxValue(), 9u);
  EXPECT_EQ(none.GetBreakLength(), 0u);

  auto* copy = new CLINTransportLogEntry_BusAction(1, 0, 0, 0, 0, 0, 16, tx, 3, tx, 2);
  EXPECT_NE(copy->GetTxData(), tx);
  EXPECT_EQ(copy->GetTxData()[2], 3);
  EXPECT_EQ(copy->GetRxLength(), 2u);
  CLINTransport::DeleteLogEntry(copy);
  CLINTransport::DeleteLogEntry(nullptr);
}

// A callback may call back into the transport: it restarts its own sequence a few times.
void Restart(CLINTransport* transport, CLINTransportSequence* sequence, uintptr_t user) {
  auto* remaining = reinterpret_cast<std::atomic<int>*>(user);
  // Still queued here, so a restart from inside the callback is refused.
  if (transport->StartSequence(sequence)) std::abort();
  remaining->fetch_sub(1);
}

// The second argument of WaitForSequence is the time between looks, in milliseconds. Each pass
// restarts the sequence outside the callback.
TEST_F(TransportTest, CallbacksMayCallBackIntoTheTransport) {
  std::atomic<int> remaining{3};
  transport_->SetSequenceDoneCallback(Restart, reinterpret_cast<uintptr_t>(&remaining));
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  seq->AddStop();
  ASSERT_TRUE(transport_->Open());
  while (remaining.load() > 0) {
    ASSERT_TRUE(transport_->StartSequence(seq));
    ASSERT_TRUE(transport_->WaitForSequence(seq, 1));
  }
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// While the transport is not open, the wait takes the sequence back itself, returns false and
// marks it ignored. A sequence that is not queued returns true at once, and null returns false.
TEST_F(TransportTest, WaitForSequenceNeverWaitsWithoutBound) {
  // Never opened: the wait takes the sequence back.
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  ASSERT_TRUE(transport_->StartSequence(seq));
  EXPECT_FALSE(transport_->WaitForSequence(seq, 1));
  EXPECT_FALSE(seq->IsQueued());
  EXPECT_EQ(seq->GetState(), TSS_IGNORED);
  EXPECT_FALSE(transport_->WaitForSequence(nullptr, 1));
  EXPECT_TRUE(transport_->WaitForSequence(seq, 1)) << "a sequence that is done needs no wait";

  // Open but running a long delay: a stop request ends the wait and leaves the sequence queued.
  seq->Reset();  // steps are added only to a new sequence
  seq->AddDelay(3600ull * 1000 * 1000);
  ASSERT_EQ(seq->GetStepCount(), 1);
  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(transport_->StartSequence(seq));
  // Close must find the run in progress: one still waiting in the queue is handed back ignored.
  ASSERT_TRUE(test_support::WaitFor([seq] { return seq->GetState() == TSS_ACTIVE; }));
  Event stop(Event::Mode::kManualReset);
  platform::Thread stopper;
  stopper.Start([&] {
    platform::SleepMilliseconds(20);
    stop.Set();
  });
  // The stop event ends the wait with false, but the running sequence stays with the worker.
  EXPECT_FALSE(transport_->WaitForSequence(seq, 1, &stop));
  stopper.Join(platform::kInfinite);
  EXPECT_TRUE(seq->IsQueued());
  transport_->Close();  // the worker wakes on its stop event and hands the run back as aborted
  EXPECT_FALSE(seq->IsQueued());
  EXPECT_EQ(seq->GetState(), TSS_ABORTED);
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// The wait ends at the hand-back, not at its next look: with a minute between looks (three times
// the test's own bound) it still ends as soon as the worker is done.
TEST_F(TransportTest, WaitForSequenceWakesAtTheHandBack) {
  // The 60000 ms gap between looks would outlast the bound of test_support::WaitFor, so the wait
  // must be woken by the hand-back. This is tried both without and with a stop event.
  CLINTransportSequence* seq = transport_->CreateSequence(1, false);
  seq->AddDelay(1000)->AddStop();
  ASSERT_TRUE(transport_->Open());
  constexpr uint32_t kMinuteMs = 60u * 1000u;
  Event stop(Event::Mode::kManualReset);
  for (Event* with_stop : {static_cast<Event*>(nullptr), &stop}) {
    std::atomic<bool> done{false};
    platform::Thread waiter;
    ASSERT_TRUE(transport_->StartSequence(seq));
    waiter.Start([&] { done = transport_->WaitForSequence(seq, kMinuteMs, with_stop); });
    EXPECT_TRUE(test_support::WaitFor([&] { return done.load(); }));
    waiter.Join(platform::kInfinite);
    EXPECT_EQ(seq->GetState(), TSS_SUCCESS);
  }
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// The value-0 abort lands during the first delay. The sleep ignores it, and the next loop pass
// ends the run as aborted before the second delay.
TEST_F(TransportTest, AbortWithValueZeroEndsTheRun) {
  CLINTransportSequence* seq = transport_->CreateSequence(6, false);
  seq->AddDelay(1000000)->AddDelay(1000000)->AddStop();
  ASSERT_TRUE(transport_->Open());
  ASSERT_TRUE(transport_->StartSequence(seq));
  ASSERT_TRUE(test_support::WaitFor([seq] { return seq->GetState() == TSS_ACTIVE; }));
  EXPECT_FALSE(transport_->AbortSequence(6, 0));
  ASSERT_TRUE(WaitDone(seq));
  EXPECT_EQ(seq->GetState(), TSS_ABORTED);
  EXPECT_TRUE(transport_->DeleteSequence(seq));
}

// Owners on several threads start, poll and restart their sequences while the worker runs them
// and a log callback is active; the sanitizers watch the hand-over.
TEST_F(TransportTest, ConcurrentOwnersUnderLoad) {
  transport_->SetLogMask(LMF_BUS_ACTION);
  ASSERT_TRUE(transport_->Open());
  constexpr int kOwners = 4;
  constexpr int kRuns = 25;
  std::atomic<int> failures{0};
  std::vector<std::unique_ptr<platform::Thread>> owners;
  for (int owner = 0; owner < kOwners; ++owner) {
    owners.push_back(std::make_unique<platform::Thread>());
    owners.back()->Start([this, owner, &failures] {
      const uint8_t data[] = {static_cast<uint8_t>(owner)};
      CLINTransportSequence* seq = transport_->CreateSequence(static_cast<uint32_t>(100 + owner), false);
      CLINTransportSequenceVar* v = seq->CreateVariable(1, owner, 0, "v");
      seq->AddLINFrame(0x10, data, 1, LIN_CRC_EXT)->AddSyncPoint()->AddStop();
      for (int run = 0; run < kRuns; ++run) {
        transport_->SetVariable(static_cast<uint32_t>(100 + owner), v->GetId(), run);
        CLINTransportSequence* extra = transport_->CreateSequence(static_cast<uint32_t>(200 + owner), true);
        extra->AddEmptyData();
        transport_->StartSequence(extra);
        if (!transport_->StartSequence(seq) || !transport_->WaitForSequence(seq, 1)) ++failures;
        if (seq->GetState() != TSS_SUCCESS) ++failures;
        (void)v->GetValue();
      }
      if (!transport_->DeleteSequence(seq)) ++failures;
    });
  }
  for (auto& owner : owners) EXPECT_TRUE(owner->Join(platform::kInfinite));
  EXPECT_EQ(failures.load(), 0);
  transport_->Close();
  EXPECT_EQ(transport_->GetQueuedVarChangeCount(), 0u);
}

}  // namespace
