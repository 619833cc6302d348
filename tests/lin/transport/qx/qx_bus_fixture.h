// A QX transport on the simulated bus: the simulated QX adapter behind a simulated port, one
// scripted slave at 19200 bit/s, report and callback recorders. The clock runs scaled; tests wait
// for events, never sleep.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/lin_master.h"
#include "lin/transport/qx/qx_transport.h"
#include "lin/transport/sequence.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "tests/support/virtual_time.h"
#include "sim/lin_bus.h"
#include "sim/qx_adapter.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "tests/support/report_recorder.h"
#include "tests/support/wait_for.h"

namespace qx_test {

struct Report {
  std::string tag;
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter* origin, int type, int code, const std::string& text) {
    return {origin->GetTag(), type, code, text};
  }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.tag << ", " << report.type << ", " << report.code << ", \"" << report.text << "\"}";
}

using ReportRecorder = test_support::ReportRecorder<Report>;
using Bytes = std::vector<uint8_t>;

// STX, type, the digits, ETX: a message as the host writes it.
inline Bytes Msg(uint8_t type, const std::string& digits) {
  Bytes bytes;
  bytes.reserve(digits.size() + 3);
  bytes.push_back(0x02);
  bytes.push_back(type);
  for (const char c : digits) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(0x03);
  return bytes;
}

struct KeptEntry {
  int32_t step = 0;
  uint64_t time = 0;
  Bytes tx;
  Bytes rx;
};

class QxBusTest : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "sim:qx-transport";

  QxBusTest() {
    ReportRecorder::Instance().Take();
    bus_.AddDevice(&slave_);
  }

  ~QxBusTest() override {
    if (transport_ != nullptr) {
      transport_->Close();
      transport_.reset();
    }
    bus_.RemoveDevice(&slave_);
  }

  // The transport on the simulated line, opened; reports, line log and bus frames cleared after.
  void OpenTransport(const std::string& parameters = "") {
    CreateTransport(parameters);
    ASSERT_TRUE(transport_->Open());
    ReportRecorder::Instance().Take();
    line_.log().Clear();
    bus_.ClearFrames();
  }

  // Made by the facade from "QX_LIN:Port=sim:...,<parameters>", as the programs make it.
  void CreateTransport(const std::string& parameters = "") {
    std::string text = std::string("QX_LIN:Port=") + kPort;
    if (!parameters.empty()) text += "," + parameters;
    transport_.reset(dynamic_cast<CLINQXMasterTransport*>(master_.CreateTransport(text)));
    ASSERT_NE(transport_, nullptr);
    transport_->SetSequenceDoneCallback(&QxBusTest::OnDone, reinterpret_cast<uintptr_t>(this));
    transport_->SetLogEntryCallback(&QxBusTest::OnLog, reinterpret_cast<uintptr_t>(this));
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

  // What the host wrote, message by message.
  std::vector<Bytes> Writes() {
    std::vector<Bytes> writes;
    for (const sim::TrafficEntry& entry : line_.log().Entries({sim::TrafficKind::kWrite})) writes.push_back(entry.bytes);
    return writes;
  }
  std::vector<sim::TrafficEntry> WriteEntries() { return line_.log().Entries({sim::TrafficKind::kWrite}); }

  std::vector<Report> Reports() { return ReportRecorder::Instance().Take(); }

  // The log entries delivered so far, once at least `count` have come (the logging thread delivers
  // them after the run has been handed back); the kept list is emptied.
  std::vector<KeptEntry> TakeLogEntries(size_t count) {
    EXPECT_TRUE(test_support::WaitFor([&] {
      std::lock_guard<std::mutex> lock(log_mutex_);
      return log_entries_.size() >= count;
    }));
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::vector<KeptEntry> entries;
    entries.swap(log_entries_);
    return entries;
  }

  static void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) {
    reinterpret_cast<QxBusTest*>(user)->done_.Set();
  }
  static bool OnLog(CLINTransport*, CLINTransportLogEntry* entry, uintptr_t user) {
    auto* self = reinterpret_cast<QxBusTest*>(user);
    if (auto* bus = dynamic_cast<CLINTransportLogEntry_BusAction*>(entry)) {
      KeptEntry kept;
      kept.step = bus->GetStepIndex();
      kept.time = bus->GetTime();
      if (bus->GetTxData() != nullptr) kept.tx.assign(bus->GetTxData(), bus->GetTxData() + bus->GetTxLength());
      if (bus->GetRxData() != nullptr) kept.rx.assign(bus->GetRxData(), bus->GetRxData() + bus->GetRxLength());
      std::lock_guard<std::mutex> lock(self->log_mutex_);
      self->log_entries_.push_back(std::move(kept));
    }
    return false;
  }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &ReportRecorder::Callback, 0};
  CLINMaster master_{&root_};  // the transport's parent reporter
  sim::LinBus bus_;
  sim::QxAdapter adapter_{&bus_};
  sim::SimulatedLine line_{kPort, &adapter_};
  sim::ScriptedSlave slave_{19200};
  std::unique_ptr<CLINQXMasterTransport> transport_;
  std::unique_ptr<CLINTransportSequence> sequence_;
  platform::Event done_{platform::Event::Mode::kAutoReset};
  std::mutex log_mutex_;
  std::vector<KeptEntry> log_entries_;
};

}  // namespace qx_test
