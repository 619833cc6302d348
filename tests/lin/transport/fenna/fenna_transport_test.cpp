// The Fenna transport's configuration and its connection hello, against a bare simulated line that
// delivers exactly the bytes a test gives it.
#include "lin/transport/fenna/fenna_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/simulated_port.h"
#include "tests/support/report_recorder.h"
#include "tests/support/virtual_time.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Report keeps only the type, code and text of a report. From drops the reporter pointer, so two
// reports compare equal whenever those three match, whichever reporter sent them.
struct Report {
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter*, int type, int code, const std::string& text) { return {type, code, text}; }
};

// Lets gtest print a Report as {type, code, "text"} when an expectation on report vectors fails.
std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.type << ", " << report.code << ", \"" << report.text << "\"}";
}

using Recorder = test_support::ReportRecorder<Report>;

// Builds a 13-byte adapter frame that opens with ':' and ends with '\n'. Each version part takes
// two bytes, a zero and then the value cut to its low 8 bits, so a part of 300 would go out as 44.
Bytes Version(uint16_t major, uint16_t minor, uint16_t patch) {
  return {':', 0, 6, 0xDE, 0, 0, 0, static_cast<uint8_t>(major), 0, static_cast<uint8_t>(minor), 0,
          static_cast<uint8_t>(patch), '\n'};
}

// The checks pin each range at its edges. PowerPulse takes 1 to 100000 and also accepts
// hexadecimal text. InitBaud takes 2400 to 2000000 inclusive.
TEST(FennaConfigTest, ParametersAndTheirRanges) {
  CLINFennaSerialTransportConfig config("Fenna");
  EXPECT_EQ(config.GetParameter("Port"), "\\\\.\\COM1");
  EXPECT_EQ(config.GetParameter("InitBaud"), "19200");
  EXPECT_EQ(config.GetParameter("PowerPulse"), "500");
  EXPECT_EQ(config.GetParameterLevel("PowerPulse"), 4);
  EXPECT_TRUE(config.Validate("PowerPulse", "0x64"));
  EXPECT_FALSE(config.Validate("PowerPulse", "0"));
  EXPECT_FALSE(config.Validate("PowerPulse", "100001"));
  EXPECT_TRUE(config.Validate("InitBaud", "2400"));
  EXPECT_TRUE(config.Validate("InitBaud", "2000000"));
  EXPECT_FALSE(config.Validate("InitBaud", "2000001"));
  EXPECT_FALSE(config.Validate("InitBaud", "2399"));
  ASSERT_TRUE(config.SetParameter("PowerPulse", "0x64"));

  COSAReporter root("ROOT", &Recorder::Callback, 0);
  CLINFennaSerialTransport transport(&config, &root);
  // PowerPulse 0x64 is 100, and the transport reports 100000 for it, a factor of 1000 between the
  // parameter and the getter. The setter then takes 100000 and refuses 500000.
  EXPECT_EQ(transport.GetPowerPulseDuration(), 100000u);
  EXPECT_TRUE(transport.SetPowerPulseDuration(100000));
  EXPECT_FALSE(transport.SetPowerPulseDuration(500000));
  // Only these values are probed: break length 16 is taken and 13 refused; features 0 and 8 are
  // supported and 9 is not.
  EXPECT_TRUE(transport.SetBreakLength(16));
  EXPECT_FALSE(transport.SetBreakLength(13));
  EXPECT_EQ(transport.GetTimeResolution(), 100u);
  EXPECT_TRUE(transport.IsFeatureSupported(0));
  EXPECT_TRUE(transport.IsFeatureSupported(8));
  EXPECT_FALSE(transport.IsFeatureSupported(9));
}

class FennaHelloTest : public testing::Test {
 protected:
  static constexpr const char* kPort = "sim:fenna-hello";

  FennaHelloTest() {
    // The recorder is one shared instance, so reports left by earlier tests are drained before
    // this fixture's Open calls are judged.
    Recorder::Instance().Take();
    CLINFennaSerialTransportConfig config("Fenna");
    EXPECT_TRUE(config.SetParameter("Port", kPort));
    // Only the port differs from the defaults, pointing the transport at line_, which is created
    // under the same kPort name.
    transport_ = std::make_unique<CLINFennaSerialTransport>(&config, &root_);
  }

  // The adapter's answer reaches the host this long after Open begins.
  static constexpr uint64_t kAnswerUs = 5000;
  // The silence case waits this full bound. The product is formed in 64 bits, so multiplying the
  // millisecond limit by 1000 cannot overflow a narrower type.
  static constexpr uint64_t kHelloBoundUs = uint64_t{CLINFennaSerialTransport::kHelloTimeoutMs} * 1000;

  // Filters the line log to writes, so line settings and other entries do not disturb the expected
  // lists.
  Strings Writes() { return line_.log().Describe({sim::TrafficKind::kWrite}); }

  // Open, with the bytes still on their way while the hello purges the port (the line log is
  // cleared); how long Open took goes to open_us_.
  bool OpenWith(const Bytes& bytes) {
    line_.log().Clear();
    const uint64_t start = platform::NowMicroseconds();
    // Scheduling the bytes ahead is what lets them survive the purge. Bytes delivered at start
    // would be thrown away, like the stale frame in the noise test.
    line_.Deliver(bytes, start + kAnswerUs);
    const bool opened = transport_->Open();
    open_us_ = platform::NowMicroseconds() - start;
    return opened;
  }

  // Declared first, so the virtual clock exists before the line and transport are built and
  // outlives them. Members are destroyed in reverse order, so transport_ goes before line_ and
  // root_.
  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::SimulatedLine line_{kPort, nullptr};
  std::unique_ptr<CLINFennaSerialTransport> transport_;
  // Set by every OpenWith and compared exactly: to kAnswerUs when a frame arrives, to
  // kHelloBoundUs on silence.
  uint64_t open_us_ = 0;
};

// Version 1.2.7 opens, as 1.2.1 does in the noise test. Version 1.2.0 is refused as too old, a
// different minor or major version as incompatible, and no answer as a timeout. Each of these
// gives one report of code 5.
TEST_F(FennaHelloTest, VersionsAndSilenceGiveTheirMessages) {
  struct Case {
    Bytes bytes;
    bool opens;
    Strings reports;
  };
  const std::string too_old =
      "This software requires a more recent Fenna software version (>= v1.2.1). Please upgrade first.";
  const std::string incompatible = "This software version is not compatible with the Fenna software version.";
  const Case cases[] = {
      {Version(1, 2, 7), true, {}},
      {Version(1, 2, 0), false, {too_old}},
      {Version(1, 3, 5), false, {incompatible}},
      {Version(2, 0, 0), false, {incompatible}},
      {{}, false, {"TIMEOUT: Fenna device not found."}},
  };
  // The same transport_ and line_ serve every case, so each iteration has to end with Close
  // returning true and the transport closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(OpenWith(c.bytes), c.opens);
    EXPECT_EQ(open_us_, c.bytes.empty() ? kHelloBoundUs : kAnswerUs) << "decided as the frame is complete";
    EXPECT_EQ(transport_->IsOpen(), c.opens);
    Strings texts;
    for (const Report& report : Recorder::Instance().Take()) {
      EXPECT_EQ(report.code, 5) << report.text;
      texts.push_back(report.text);
    }
    EXPECT_EQ(texts, c.reports);
    EXPECT_EQ(Writes(), c.opens ? Strings{"WRITE 3a 00 07 fa 00 00 01 00 01 00 02 00 01 0a"} : Strings{})
        << "nothing goes out before the version frame, the enable frame after it";
    EXPECT_EQ(line_.IsOpen(), c.opens) << "a failed Open leaves the port closed";
    EXPECT_TRUE(transport_->Close());
    EXPECT_FALSE(transport_->IsOpen());
  }
}

TEST_F(FennaHelloTest, NoiseAndBrokenFramesBeforeTheVersionAreSkipped) {
  Bytes bytes = {0x00, 0x55};
  // ':' with a frame whose 12th byte is not '\n': skipped, and its bytes are not searched again.
  bytes.push_back(':');
  // With the first ':' these 11 make a 13-byte run whose last byte is 'x'. The run fails the '\n'
  // check while still holding ':' bytes that could start a frame.
  for (int i = 0; i < 11; ++i) bytes.push_back(':');
  bytes.push_back('x');
  const Bytes version = Version(1, 2, 1);
  bytes.insert(bytes.end(), version.begin(), version.end());
  // Left on the line from before: the purge removes it, so it cannot refuse the adapter.
  line_.Deliver(Version(2, 0, 0), platform::NowMicroseconds());
  // The wanted frame sits after 15 bytes of noise and broken frame, and Open still finishes at
  // kAnswerUs.
  EXPECT_TRUE(OpenWith(bytes));
  EXPECT_EQ(open_us_, kAnswerUs);
  EXPECT_TRUE(Recorder::Instance().Take().empty());
  // Exactly one line-settings entry is logged during this Open.
  EXPECT_EQ(line_.log().Describe({sim::TrafficKind::kLineSettings}), Strings{"BAUD 921600"});
  // Open on an already open transport returns false and reports RT_ERROR with code 3.
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 3, "Port already open."}}));
  EXPECT_TRUE(transport_->IsOpen()) << "a second Open leaves the first connection alone";
}

// Each FailCall makes the named serial call fail with the given errno. In all three cases the
// report has code 4, with that errno's description inside "Win Error: '...'".
TEST_F(FennaHelloTest, PortFailuresFailOpenAndLeaveItClosed) {
  line_.FailCall(sim::SerialCall::kOpen, ENOENT);
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'No such file or directory'"}}));
  // This failure comes after the port was opened, so the check below shows that Open closes it
  // again.
  line_.FailCall(sim::SerialCall::kLineSettings, EINVAL);
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Invalid argument'"}}));
  EXPECT_FALSE(line_.IsOpen());
  line_.FailCall(sim::SerialCall::kWrite, EIO);
  // Here the port opens, and version 1.2.1 arrives and is accepted; only the enable write fails.
  // So the port must be closed even though the version check passed.
  EXPECT_FALSE(OpenWith(Version(1, 2, 1))) << "the enable frame cannot be written";
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_FALSE(transport_->IsOpen());
}

}  // namespace
