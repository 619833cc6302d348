// The PDU transport on the simulated bus, against a device that echoes every PDU it receives or
// answers with frames a test scripts.
#include "bootloader/protocol/pdu_transport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::Report;

// Echoes each PDU sent to its NAD; scripted frames, when given, are answered instead, one per header.
class EchoDevice final : public sim::LinDevice {
 public:
  // nad_ is the only NAD whose master frames the device takes.
  explicit EchoDevice(uint8_t nad) : nad_(nad) {}

  // Replaces the queued answer frames, and each later slave-response header takes one. An empty
  // list clears the queue.
  void Script(std::vector<LINTpFrame> frames) {
    // The lock serializes Script from the test with the bus callbacks, which share answer_ and
    // receiver_.
    std::lock_guard lock(mutex_);
    answer_.assign(frames.begin(), frames.end());
  }

  uint32_t BitRate() const override { return v2_bus_test::kRate; }

  bool OnHeader(uint8_t pid, uint64_t, sim::LinResponse* response) override {
    std::lock_guard lock(mutex_);
    // Stays silent for any other id and whenever nothing is queued.
    if (pid != sim::ProtectedId(kLINSlaveResponseId) || answer_.empty()) return false;
    const LINTpFrame frame = answer_.front();
    answer_.pop_front();
    response->bytes.assign(frame.begin(), frame.end());
    // The checksum over the eight frame bytes is appended, giving the same nine-byte layout that
    // OnFrame expects from the host.
    response->bytes.push_back(sim::LinChecksum(response->bytes));
    return true;
  }

  // Reads and answers with the simulator's codec, so that the host's codec meets another one. The
  // host's empty request (a single frame of no bytes, which that codec refuses) is echoed as such.
  void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t) override {
    std::lock_guard lock(mutex_);
    // Nine bytes are eight data bytes plus the checksum. Frames of any other length, NAD or id are
    // ignored.
    if (pid != sim::ProtectedId(kLINMasterRequestId) || bytes.size() != 9 || bytes[0] != nad_) return;
    const std::span<const uint8_t> frame = bytes.first(8);
    // The empty request is answered at once with the same empty frame, padded with 0xFF, without
    // touching the receiver.
    if (frame[1] == 0x00) {
      answer_.assign({LINTpFrame{nad_, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
      return;
    }
    // Partial PDUs only advance the receiver. The echo is queued once the last frame arrives,
    // split into frames by the simulator's codec.
    if (receiver_.Take(frame) != sim::TpReceiver::Result::kComplete) return;
    const std::vector<sim::TpFrame> frames = sim::TpSplit(nad_, receiver_.Payload());
    answer_.assign(frames.begin(), frames.end());
  }

 private:
  const uint8_t nad_;
  std::mutex mutex_;
  sim::TpReceiver receiver_;
  std::deque<LINTpFrame> answer_;
};

class PduTransportBusTest : public v2_bus_test::V2BusTest {
 protected:
  void SetUp() override {
    // The device joins the bus before the transport opens, so it is present for the whole test.
    bus_.AddDevice(&echo_);
    OpenTransport();
  }
  void TearDown() override { bus_.RemoveDevice(&echo_); }

  // Members of this fixture are destroyed before those of the base, so TearDown must take echo_
  // off the bus first.
  EchoDevice echo_{0x21};
  CZORPDUMessageTransport& pdu() { return *backend_->GetPDUTransport(); }
};

TEST_F(PduTransportBusTest, PdusOfEverySizeClassGoOutAndComeBack) {
  for (size_t size : {0, 1, 5, 6, 7, 8, 11, 12, 13, 95, 96, 101, 4095}) {
    SCOPED_TRACE(size);
    bus_.ClearFrames();
    const Bytes payload = Counting(size, 0x30);
    Bytes response{0xEE};
    // The largest one at the default spacing; the others faster, to keep the suite short.
    const uint64_t spacing = size == 4095 ? kZORPduDefaultDataStepDelay : 2000;
    ASSERT_TRUE(pdu().Request(0x21, payload, response, spacing, 10000, 0, 0));
    EXPECT_EQ(response, payload);
    // A single frame holds up to six bytes. Above that, a first frame carries five and each
    // consecutive frame six, so the count is 1 + ceil((size - 5) / 6); e.g. 7 bytes give 2 frames,
    // 12 give 3 and 4095 give 683.
    const size_t frames = size <= 6 ? 1 : 1 + (size - 5 + 5) / 6;
    ASSERT_EQ(MasterFrames().size(), frames);
    EXPECT_EQ(Requests(), std::vector<Bytes>{payload});
    // The host must poll with one header per answer frame, and the echo comes back in as many
    // frames as were sent.
    EXPECT_EQ(Headers(), static_cast<int>(frames));
  }
  EXPECT_EQ(ReportsOf("ZORBE"), std::vector<Report>{});
}

TEST_F(PduTransportBusTest, SixteenthConsecutiveFrameWrapsItsNumber) {
  // 5 + 17 * 6 = 107 bytes fill one first frame and exactly 17 consecutive frames, 18 in all.
  ASSERT_TRUE(pdu().Send(0x21, Counting(5 + 17 * 6), 2000, 0));
  const std::vector<LINTpFrame> frames = MasterFrames();
  ASSERT_EQ(frames.size(), 18u);
  EXPECT_EQ(frames[0][1], 0x10);
  EXPECT_EQ(frames[0][2], 107);
  // Consecutive frames are numbered from 0x21 on, so the fifteenth is 0x2F and the sixteenth wraps
  // to 0x20.
  EXPECT_EQ(frames[15][1], 0x2F);
  EXPECT_EQ(frames[16][1], 0x20);
  EXPECT_EQ(frames[17][1], 0x21);
}

TEST_F(PduTransportBusTest, RefusalsSendNothing) {
  line_.log().Clear();
  // 4096 is one past 4095, the largest size sent in the round trip above, and NAD 0x100 is out of
  // range.
  EXPECT_FALSE(pdu().Send(0x21, Counting(4096), 2000, 0));
  EXPECT_FALSE(pdu().Send(0x100, {0x01}, 2000, 0));
  uint16_t nad = 0x7F;
  Bytes response;
  // Reception refuses the broadcast NAD 0x7F as well as 0x100, although sending to 0x7F is allowed
  // below.
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, false));
  nad = 0x100;
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, false));
  EXPECT_EQ(ReportsOf("ZORBE"), (std::vector<Report>{{"ZORBE", 1, "Message length out of range."},
                                                     {"ZORBE", 1, "NAD out of range."},
                                                     {"ZORBE", 1, "NAD out of range."},
                                                     {"ZORBE", 1, "NAD out of range."}}));
  // None of the refusals may reach the line: the log holds no writes.
  EXPECT_TRUE(line_.log().Entries({sim::TrafficKind::kWrite}).empty());
  // The broadcast NAD may be sent to.
  EXPECT_TRUE(pdu().Send(0x7F, {0xBB, 0x80}, 2000, 0));
}

TEST_F(PduTransportBusTest, FrameLevelErrorsOfTheAnswer) {
  // A first frame announcing 13 bytes carries five of them, so two consecutive frames must follow.
  const LINTpFrame first{0x21, 0x10, 0x0D, 1, 2, 3, 4, 5};
  const struct {
    std::vector<LINTpFrame> frames;
    bool ok;
    Bytes payload;
    const char* message;  // null: fails without a message of the PDU transport
    int headers;
  } cases[] = {
      {{first, {0x22, 0x21, 6, 7, 8, 9, 10, 11}}, false, {1, 2, 3, 4, 5}, "NAD mismatch", 2},
      {{first, {0x21, 0x30, 6, 7, 8, 9, 10, 11}}, false, {1, 2, 3, 4, 5}, "PCI-type CF expected", 2},
      {{first, {0x21, 0x22, 6, 7, 8, 9, 10, 11}}, false, {1, 2, 3, 4, 5}, "Sequence mismatch", 2},
      {{first, {0x21, 0x21, 6, 7, 8, 9, 10, 11}, {0x21, 0x23, 12, 13, 0xFF, 0xFF, 0xFF, 0xFF}},
       false, Counting(11), "Sequence mismatch", 3},
      {{{0x21, 0x21, 1, 2, 3, 4, 5, 6}}, false, {}, nullptr, 1},                  // starts with a CF
      {{{0x21, 0x30, 1, 2, 3, 4, 5, 6}}, false, {}, nullptr, 1},                  // flow control
      {{{0x21, 0x07, 1, 2, 3, 4, 5, 6}}, false, Counting(6), nullptr, 1},         // SF longer than 6
      {{{0x21, 0x00, 1, 2, 3, 4, 5, 6}}, true, {}, nullptr, 1},                   // empty SF
      {{{0x21, 0x10, 0x00, 1, 2, 3, 4, 5}}, true, {}, nullptr, 1},                // empty FF
      {{{0x21, 0x10, 0x03, 1, 2, 3, 4, 5}}, true, {1, 2, 3}, nullptr, 1},         // FF without CF
      {{{0x33, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}}, true, {0xFB, 0x01}, nullptr, 1},  // NAD adopted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.frames));
    bus_.ClearFrames();
    echo_.Script(c.frames);
    uint16_t nad = 0x21;
    Bytes response;
    EXPECT_EQ(pdu().ReceivePDU(nad, response, 2000, 0, false), c.ok);
    EXPECT_EQ(response, c.payload);
    // ReceivePDU returns through nad the NAD of the first answer frame, so 0x33 replaces 0x21 in
    // the last case.
    EXPECT_EQ(nad, c.frames[0][0]);
    std::vector<Report> expected;
    if (c.message != nullptr) expected.push_back({"ZORBE", 1, c.message});
    EXPECT_EQ(ReportsOf("ZORBE"), expected);
    // Reception stops at the first faulty frame, so a bad second frame means exactly two headers.
    EXPECT_EQ(Headers(), c.headers);
    echo_.Script({});
  }
}

TEST_F(PduTransportBusTest, SilenceIsAFailureWithoutAMessageOfItsOwn) {
  uint16_t nad = 0x21;
  Bytes response;
  // With the last argument true, the timeout ends the reception without any report. With false,
  // exactly one report follows.
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, true));
  EXPECT_EQ(Reports(), std::vector<Report>{}) << "silent mode lets the run end without a report";
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, false));
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].tag, "LINTR") << "the transport tells what went wrong on the bus";
  // A consecutive frame that never comes fails the reception.
  echo_.Script({{0x21, 0x10, 0x0D, 1, 2, 3, 4, 5}});
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, true));
  // The five bytes of the first frame stay in response although the call fails.
  EXPECT_EQ(response, Counting(5));
}

TEST_F(PduTransportBusTest, ClosedTransportEndsEveryExchange) {
  // Closing the transport under the backend must make both a request and a reception fail.
  transport_->Close();
  Bytes response;
  EXPECT_FALSE(pdu().Request(0x21, {0xBB, 0x01}, response, 2000, 10000, 0, 0));
  uint16_t nad = 0x21;
  EXPECT_FALSE(pdu().ReceivePDU(nad, response, 2000, 0, true));
}

}  // namespace
