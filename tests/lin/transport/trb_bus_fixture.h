// A TRB transport on the simulated bus: converter box, one scripted slave at 19200 bit/s, report and
// callback recorders. The clock runs on virtual time, so times are exact; tests wait for events, never sleep.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "sim/lin_bus.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "tests/support/report_recorder.h"
#include "tests/support/virtual_time.h"

namespace trb_test {

struct Report {
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter*, int type, int code, const std::string& text) { return {type, code, text}; }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.type << ", " << report.code << ", \"" << report.text << "\"}";
}

using ReportRecorder = test_support::ReportRecorder<Report>;

struct KeptEntry {
  uint32_t number = 0;
  int32_t step = 0;
  uint64_t time = 0;
  uint32_t break_length = 0;
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;
  std::thread::id thread;
};

class TrbBusTest : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "sim:trb-transport";

  TrbBusTest() {
    ReportRecorder::Instance().Take();
    bus_.AddDevice(&slave_);
  }

  ~TrbBusTest() override {
    if (transport_ != nullptr) {
      transport_->Close();
      transport_.reset();
    }
    bus_.RemoveDevice(&slave_);
  }

  // The transport on the simulated line, opened (the line log is cleared after Open).
  void OpenTransport(const std::string& parameters = "") {
    CreateTransport(parameters);
    ASSERT_TRUE(transport_->Open());
    ReportRecorder::Instance().Take();
    line_.log().Clear();
    bus_.ClearFrames();
  }

  void CreateTransport(const std::string& parameters = "") {
    CLINSerialTransportConfig config("TRBv3");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    if (!parameters.empty()) {
      ASSERT_TRUE(config.ParseParameters(parameters));
    }
    transport_ = std::make_unique<CLINSerialTransport>(&config, &root_);
    transport_->SetSequenceDoneCallback(&TrbBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
    transport_->SetLogEntryCallback(&TrbBusTest::OnLog, reinterpret_cast<uintptr_t>(this));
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

  std::vector<std::string> Traffic() {
    return line_.log().Describe({sim::TrafficKind::kWrite, sim::TrafficKind::kRead, sim::TrafficKind::kRts,
                                 sim::TrafficKind::kDtr, sim::TrafficKind::kBreak, sim::TrafficKind::kPurge,
                                 sim::TrafficKind::kLineSettings});
  }

  std::vector<KeptEntry> LogEntries() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_entries_;
  }

  static void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) {
    reinterpret_cast<TrbBusTest*>(user)->done_.Set();
  }
  static bool OnLog(CLINTransport*, CLINTransportLogEntry* entry, uintptr_t user) {
    auto* self = reinterpret_cast<TrbBusTest*>(user);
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
  COSAReporter root_{"ROOT", &ReportRecorder::Callback, 0};
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{kPort, &box_};
  sim::ScriptedSlave slave_{19200};
  std::unique_ptr<CLINSerialTransport> transport_;
  std::unique_ptr<CLINTransportSequence> sequence_;
  platform::Event done_{platform::Event::Mode::kAutoReset};
  platform::Event logged_{platform::Event::Mode::kAutoReset};
  std::mutex log_mutex_;
  std::vector<KeptEntry> log_entries_;
};

}  // namespace trb_test
