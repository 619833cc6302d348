// What the transport fixtures share: a transport of one adapter model on the simulated bus behind a
// simulated port, one scripted slave at 19200 bit/s, the report recorder, and the sequence-done and
// log-entry callbacks. Each fixture makes its own transport (CreateTransport). The clock runs on
// virtual time; tests wait for events, never sleep.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "sim/lin_bus.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "tests/support/virtual_time.h"

namespace transport_test {

// A bus-action log entry as the callback saw it.
struct KeptEntry {
  uint32_t number = 0;
  int32_t step = 0;
  uint64_t time = 0;
  uint32_t break_length = 0;
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;
  std::thread::id thread;
};

// Recorder is a test_support::ReportRecorder; Adapter a sim port model made from the bus.
template <typename Recorder, typename Transport, typename Adapter>
class AdapterBusTest : public ::testing::Test {
 protected:
  explicit AdapterBusTest(const char* port) : line_{port, &adapter_} {
    Recorder::Instance().Take();
    bus_.AddDevice(&slave_);
  }

  ~AdapterBusTest() override {
    CloseTransport();
    bus_.RemoveDevice(&slave_);
  }

  // Makes transport_ with `parameters` and hands it to WatchTransport.
  virtual void CreateTransport(const std::string& parameters) = 0;

  // The transport on the simulated line, opened; reports, line log and bus frames cleared after.
  void OpenTransport(const std::string& parameters = "") {
    CreateTransport(parameters);
    ASSERT_TRUE(transport_->Open());
    Recorder::Instance().Take();
    line_.log().Clear();
    bus_.ClearFrames();
  }

  // For a fixture whose transport's parent goes before this base does.
  void CloseTransport() {
    if (transport_ != nullptr) {
      transport_->Close();
      transport_.reset();
    }
  }

  void WatchTransport() {
    transport_->SetSequenceDoneCallback(&AdapterBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
    transport_->SetLogEntryCallback(&AdapterBusTest::OnLog, reinterpret_cast<uintptr_t>(this));
  }

  CLINTransportSequence* NewSequence(uint32_t tag = 1) {
    sequence_.reset(transport_->CreateSequence(tag, false));
    return sequence_.get();
  }

  // Starts the sequence and waits for its hand-back; the final state.
  TransportSequenceState Run(CLINTransportSequence* sequence = nullptr) {
    if (sequence == nullptr) sequence = sequence_.get();
    done_.Reset();
    EXPECT_TRUE(transport_->StartSequence(sequence));
    return WaitDone(sequence);
  }

  TransportSequenceState WaitDone(CLINTransportSequence* sequence) {
    EXPECT_TRUE(done_.Wait(60000)) << "sequence not handed back";
    EXPECT_TRUE(transport_->WaitForSequence(sequence, 1));
    return sequence->GetState();
  }

  // Ends the running sequence by Close (stop) or by an abort with value 0 of its tag, and gives its
  // final state once handed back. No time may pass meanwhile: nothing waits a wait out.
  TransportSequenceState EndRun(CLINTransportSequence* sequence, bool stop) {
    const uint64_t at = platform::NowMicroseconds();
    if (stop) {
      EXPECT_TRUE(transport_->Close());
    } else {
      transport_->AbortSequence(sequence->GetTag(), 0);
    }
    const TransportSequenceState state = WaitDone(sequence);
    EXPECT_EQ(platform::NowMicroseconds(), at) << "the run ended at once";
    return state;
  }

  static void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) {
    reinterpret_cast<AdapterBusTest*>(user)->done_.Set();
  }
  static bool OnLog(CLINTransport*, CLINTransportLogEntry* entry, uintptr_t user) {
    auto* self = reinterpret_cast<AdapterBusTest*>(user);
    if (auto* bus = dynamic_cast<CLINTransportLogEntry_BusAction*>(entry)) {
      KeptEntry kept;
      kept.number = bus->GetEntryNumber();
      kept.step = bus->GetStepIndex();
      kept.time = bus->GetTime();
      kept.break_length = bus->GetBreakLength();
      if (bus->GetTxData() != nullptr) kept.tx.assign(bus->GetTxData(), bus->GetTxData() + bus->GetTxLength());
      if (bus->GetRxData() != nullptr) kept.rx.assign(bus->GetRxData(), bus->GetRxData() + bus->GetRxLength());
      kept.thread = std::this_thread::get_id();
      std::lock_guard<std::mutex> lock(self->log_mutex_);
      self->log_entries_.push_back(std::move(kept));
    }
    self->logged_.Set();
    return false;
  }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  Adapter adapter_{&bus_};
  sim::SimulatedLine line_;
  sim::ScriptedSlave slave_{19200};
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<CLINTransportSequence> sequence_;
  platform::Event done_{platform::Event::Mode::kAutoReset};
  platform::Event logged_{platform::Event::Mode::kAutoReset};
  std::mutex log_mutex_;
  std::vector<KeptEntry> log_entries_;
};

}  // namespace transport_test
