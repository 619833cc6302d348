// A TRB transport on the simulated bus (adapter_bus_fixture.h) behind the converter box. The clock
// runs on virtual time, so times are exact.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "sim/trb_box.h"
#include "tests/lin/transport/adapter_bus_fixture.h"
#include "tests/support/report_recorder.h"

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

using KeptEntry = transport_test::KeptEntry;

class TrbBusTest : public transport_test::AdapterBusTest<ReportRecorder, CLINSerialTransport, sim::TrbBox> {
 protected:
  static constexpr const char* kPort = "sim:trb-transport";

  TrbBusTest() : AdapterBusTest(kPort) {}

  void CreateTransport(const std::string& parameters = "") override {
    CLINSerialTransportConfig config("TRBv3");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    if (!parameters.empty()) {
      ASSERT_TRUE(config.ParseParameters(parameters));
    }
    transport_ = std::make_unique<CLINSerialTransport>(&config, &root_);
    WatchTransport();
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

  // The converter box is this fixture's adapter.
  sim::TrbBox& box_ = adapter_;
};

}  // namespace trb_test
