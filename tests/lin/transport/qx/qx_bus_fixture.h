// A QX transport on the simulated bus (adapter_bus_fixture.h) behind the simulated QX adapter,
// made by the facade as the programs make it.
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
#include "sim/qx_adapter.h"
#include "sim/simulated_port.h"
#include "tests/lin/transport/adapter_bus_fixture.h"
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

using KeptEntry = transport_test::KeptEntry;

class QxBusTest : public transport_test::AdapterBusTest<ReportRecorder, CLINQXMasterTransport, sim::QxAdapter> {
 protected:
  static constexpr const char* kPort = "sim:qx-transport";

  QxBusTest() : AdapterBusTest(kPort) {}
  // The transport goes before the master that made it.
  ~QxBusTest() override { CloseTransport(); }

  // Made by the facade from "QX_LIN:Port=sim:...,<parameters>", as the programs make it.
  void CreateTransport(const std::string& parameters = "") override {
    std::string text = std::string("QX_LIN:Port=") + kPort;
    if (!parameters.empty()) text += "," + parameters;
    transport_.reset(dynamic_cast<CLINQXMasterTransport*>(master_.CreateTransport(text)));
    ASSERT_NE(transport_, nullptr);
    WatchTransport();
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

  CLINMaster master_{&root_};  // the transport's parent reporter
};

}  // namespace qx_test
