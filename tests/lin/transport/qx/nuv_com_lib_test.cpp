// The NUV library on a simulated port without an adapter model: the test writes the adapter's
// bytes itself and reads what the library wrote from the line's log.
#include "lin/transport/qx/nuv_com_lib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "tests/support/virtual_time.h"
#include "sim/simulated_port.h"
#include "tests/support/report_recorder.h"
#include "tests/support/wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One report as the recorder keeps it. From drops the reporter pointer, so two reports are equal
// when type, code and text match, whichever reporter sent them.
struct Report {
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter*, int type, int code, const std::string& text) { return {type, code, text}; }
};
// Lets gtest print a mismatched Report as {type, code, "text"} in its failure message.
std::ostream& operator<<(std::ostream& out, const Report& r) { return out << "{" << r.type << ", " << r.code << ", \"" << r.text << "\"}"; }
using Recorder = test_support::ReportRecorder<Report>;

// Frames a message as the adapter sends it: start byte, type, the ASCII digits, then the end byte,
// so reserve counts three framing bytes. Msg(0xC1, "0100") gives seven bytes, the four digits
// sitting between the type and the end byte.
Bytes Msg(uint8_t type, const std::string& digits) {
  Bytes bytes;
  bytes.reserve(digits.size() + 3);
  bytes.push_back(kNUVStx);
  bytes.push_back(type);
  for (const char c : digits) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(kNUVEtx);
  return bytes;
}

// Owns a simulated line and one library on it. Every record callback and the text callback feed
// OnMessage, which appends to records_ under mutex_ and sets arrived_, so WaitRecords sees records
// and texts in the order the library delivered them.
class NUVComLibTest : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "sim:nuv-lib";

  NUVComLibTest() {
    // The recorder is process-wide; Take discards what earlier tests left, so each test compares
    // only its own reports.
    Recorder::Instance().Take();
    // The fixture's address travels as the user value and OnMessage casts it back, so the fixture
    // must outlive every callback.
    lib_.SetLinConfigCallback(&OnMessage, reinterpret_cast<uintptr_t>(this));
    lib_.SetLinTransmitCallback(&OnMessage, reinterpret_cast<uintptr_t>(this));
    lib_.SetLinReceiveCallback(&OnMessage, reinterpret_cast<uintptr_t>(this));
    lib_.SetTextCallback(&OnText, reinterpret_cast<uintptr_t>(this));
  }
  // mutex_, records_ and arrived_ are declared after lib_ and so are destroyed before it. Closing
  // here, before any member goes, stops callbacks from reaching them.
  ~NUVComLibTest() override { lib_.Close(); }

  // Clears the log after opening, so Writes() holds only what later calls write and not the open
  // sequence. A failed ASSERT_TRUE returns only from this helper, not from the test.
  void Open() {
    ASSERT_TRUE(lib_.Open(kPort));
    line_.log().Clear();
  }

  // One entry per write call, so each vector is exactly what one call put on the line.
  std::vector<Bytes> Writes() {
    std::vector<Bytes> writes;
    for (const sim::TrafficEntry& entry : line_.log().Entries({sim::TrafficKind::kWrite})) writes.push_back(entry.bytes);
    return writes;
  }

  // Waits until `count` records (or texts) have come in.
  std::vector<NUVRecord> WaitRecords(size_t count) {
    // Waits with arrived_, which OnMessage sets after each record. On a time-out the EXPECT fails
    // but whatever did arrive is still returned, so callers check the size themselves; the copy
    // may also hold more than count.
    EXPECT_TRUE(test_support::WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return records_.size() >= count;
        },
        &arrived_));
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  // Runs on the library's thread. The record is copied under the lock and the event is set after
  // the lock is released, so a woken waiter already sees the new record.
  static void OnMessage(const NUVRecord* record, uintptr_t user) {
    auto* self = reinterpret_cast<NUVComLibTest*>(user);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->records_.push_back(*record);
    }
    self->arrived_.Set();
  }
  // A text becomes a record with only text filled, so texts sit in records_ among the numeric
  // records in arrival order.
  static void OnText(const std::string* text, uintptr_t user) {
    NUVRecord record;
    record.text = *text;
    OnMessage(&record, user);
  }

  // Declared first, so it exists before the line and the library are built and outlives both.
  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  // Built before lib_, so a port named kPort already exists whenever a test opens it.
  sim::SimulatedLine line_{kPort, nullptr};
  CNUVComLib lib_{&root_};
  std::mutex mutex_;
  std::vector<NUVRecord> records_;
  // Auto-reset: each Set is consumed by one wait.
  platform::Event arrived_{platform::Event::Mode::kAutoReset};
};

TEST_F(NUVComLibTest, OpenSetsUpTheLinkOnceAndSendersWriteWholeMessages) {
  EXPECT_EQ(lib_.GetTag(), "LM");
  EXPECT_FALSE(lib_.IsOpen());
  EXPECT_FALSE(lib_.SetPower(1)) << "nothing is written while closed";
  ASSERT_TRUE(lib_.Open(kPort));
  EXPECT_TRUE(lib_.IsOpen());
  // Opening sets the line itself to 500000 baud, independent of the LIN rate sent later in the
  // 0x9F message, then purges twice.
  EXPECT_EQ(line_.log().Describe(), (std::vector<std::string>{"OPEN", "BAUD 500000", "PURGE 2", "PURGE 1"}));
  EXPECT_TRUE(lib_.Open(kPort)) << "open already: nothing reopened";
  EXPECT_EQ(line_.log().Entries({sim::TrafficKind::kOpen}).size(), 1u);
  line_.log().Clear();

  EXPECT_TRUE(lib_.SetPower(1));
  // 19200 is 0x4B00, which appears as the digits 4b00 in the config message below; 115200 is
  // 0x1C200 and needs 17 bits.
  EXPECT_TRUE(lib_.SendLinConfig(0, 19200));
  EXPECT_FALSE(lib_.SendLinConfig(0, 115200)) << "the rate does not fit its 16-bit field";
  // Payloads are padded with 0xFF to eight bytes: {1, 2} goes out as count 0002, id 3c, 0102 and
  // six ff. 67 bytes are refused for frames and requests alike.
  EXPECT_TRUE(lib_.SendLinFrame(0x3C, {1, 2}, true));
  EXPECT_FALSE(lib_.SendLinFrame(0x3C, Bytes(67, 0), true));
  EXPECT_TRUE(lib_.RequestLinFrame(0x3D, 11, true));
  EXPECT_FALSE(lib_.RequestLinFrame(0x3D, 67));
  // The 16-bit field carries tenths: 1.5 becomes 000f and 0.1 becomes 0001. The leading byte is 64
  // until the call with 7, and the later one-argument call still sends 07, so that value is kept
  // between calls.
  EXPECT_TRUE(lib_.SendMessageB1(1.5));
  EXPECT_TRUE(lib_.SendMessageB1(1.5, 7));
  EXPECT_TRUE(lib_.SendMessageB1(0.1));
  EXPECT_TRUE(lib_.SendMessage1A());
  EXPECT_EQ(Writes(), (std::vector<Bytes>{Bytes{0x02, 0xC1, '0', '1', 0x03}, Msg(0x9F, "00004b000000"),
                                          Msg(0x90, "00023c0102ffffffffffff"), Msg(0x91, "000b3d"), Msg(0xB1, "64000f"),
                                          Msg(0xB1, "07000f"), Msg(0xB1, "070001"), Bytes{0x02, 0x1A, 0x52, 0x03}}));
  // None of these calls, refused ones included, reported anything.
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
  EXPECT_EQ(CNUVComLib::GetVersionNumber(), 0x01000001u);
  EXPECT_EQ(CNUVComLib::GetVersionText(false), "v1.0.1");
}

TEST_F(NUVComLibTest, IncomingMessagesReachTheirSlotsInOrder) {
  Open();
  Bytes stream{'n', 'o', 0x03, 0xFF};                          // noise before the first STX
  const Bytes config = Msg(0x9F, "01024B00A1B2");             // upper-case digits
  stream.insert(stream.end(), config.begin(), config.end());
  const Bytes short_config = Msg(0x9F, "01024b00a1");          // five bytes: dropped
  stream.insert(stream.end(), short_config.begin(), short_config.end());
  const Bytes unfinished{0x02, 0x90, '0', '1'};               // restarted by the next STX
  stream.insert(stream.end(), unfinished.begin(), unfinished.end());
  const Bytes transmit = Msg(0x92, "00083c");
  stream.insert(stream.end(), transmit.begin(), transmit.end());
  const Bytes power = Msg(0xC1, "0100");                       // slot without a callback
  stream.insert(stream.end(), power.begin(), power.end());
  const Bytes bad = Msg(0x90, "00083g");                       // not hexadecimal: dropped
  stream.insert(stream.end(), bad.begin(), bad.end());
  const Bytes text = Msg(0x3F, "QX 2.0");
  stream.insert(stream.end(), text.begin(), text.end());
  // The receive answer carries count 0002, id 3d, then eight data bytes, padded with ff as a sent
  // frame is.
  const Bytes receive = Msg(0x91, "00023d0a0bffffffffffff");
  // The receive answer arrives in two pieces.
  line_.Deliver(stream, 0);
  // The second half is stamped 500 microseconds later, so the parser must keep the first seven
  // bytes across separate reads.
  line_.Deliver(std::span<const uint8_t>(receive).first(7), 0);
  line_.Deliver(std::span<const uint8_t>(receive).subspan(7), platform::NowMicroseconds() + 500);

  // Of the eight messages, only four reach a callback: the short, the unfinished, the power and
  // the non-hex ones do not.
  const std::vector<NUVRecord> records = WaitRecords(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, 0x9Fu);
  // The third field reads 4B00 as written, while the fourth swaps its two bytes, A1B2 becoming
  // 0xB2A1.
  EXPECT_EQ(records[0].fields, (std::vector<uint32_t>{1, 2, 0x4B00, 0xB2A1}));
  EXPECT_EQ(records[1].type, 0x92u);
  EXPECT_EQ(records[1].fields, (std::vector<uint32_t>{0, 8, 0x3C}));
  EXPECT_EQ(records[2].text, "QX 2.0");
  EXPECT_EQ(records[3].type, 0x91u);
  // For a receive answer the fields stop at the id, and the eight data bytes land in bytes
  // instead.
  EXPECT_EQ(records[3].fields, (std::vector<uint32_t>{0, 2, 0x3D}));
  EXPECT_EQ(records[3].bytes, (Bytes{0x0A, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
}

TEST_F(NUVComLibTest, AFailedReadStopsTheLinkWithoutClosingThePort) {
  Open();
  line_.FailCall(sim::SerialCall::kRead, EIO);
  // The blocked read returns with this message; the next read fails.
  line_.Deliver(Msg(0xC1, "0100"), 0);
  // The library leaves the open state on its own receive thread, and nothing signals the test, so
  // it polls.
  ASSERT_TRUE(test_support::WaitFor([&] { return !lib_.IsOpen(); }));
  // The stop event stays set until Close, which clears it again.
  EXPECT_TRUE(lib_.GetStopEvent().IsSet());
  EXPECT_TRUE(line_.IsOpen()) << "the receive thread never closes the port";
  EXPECT_FALSE(lib_.SetPower(1));
  EXPECT_FALSE(lib_.RequestLinFrame(0x3D, 8, true));
  EXPECT_TRUE(Writes().empty()) << "a failed link writes nothing";
  // The error is reported with code 4 and the system's text for EIO.
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));

  // Close after a failed link still closes the port and clears the stop event, so the following
  // Open starts a working link.
  EXPECT_TRUE(lib_.Close());
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_FALSE(lib_.GetStopEvent().IsSet());
  ASSERT_TRUE(lib_.Open(kPort)) << "opened again after Close";
  line_.Deliver(Msg(0x90, "00013c"), 0);
  EXPECT_EQ(WaitRecords(1).size(), 1u);
  EXPECT_TRUE(lib_.SetPower(0));
}

TEST_F(NUVComLibTest, FailuresOfOpenAndWriteAreReported) {
  CNUVComLib other(&root_);
  // No simulated line has this name, so the open fails with ENOENT and is reported through the
  // same parent reporter.
  EXPECT_FALSE(other.Open("sim:nobody-here"));
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'No such file or directory'"}}));

  // With line settings failing, Open fails and the port is closed again, yet GetBaudrate returns
  // the requested 921600.
  line_.FailCall(sim::SerialCall::kLineSettings, EINVAL);
  EXPECT_FALSE(lib_.Open(kPort, 921600));
  EXPECT_FALSE(lib_.IsOpen());
  EXPECT_FALSE(line_.IsOpen()) << "a failed Open leaves nothing open";
  EXPECT_EQ(lib_.GetBaudrate(), 921600u);
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Invalid argument'"}}));

  Open();
  // Only one write fails here: the second SetPower goes through on the same open link.
  line_.FailCall(sim::SerialCall::kWrite, EIO);
  EXPECT_FALSE(lib_.SetPower(1));
  EXPECT_TRUE(lib_.IsOpen()) << "a failed write is not fatal";
  EXPECT_EQ(Recorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'Input/output error'"}}));
  EXPECT_TRUE(lib_.SetPower(1));
}

TEST_F(NUVComLibTest, CloseJoinsBothThreadsWhileTheyWait) {
  Open();
  // Both threads are blocked: the receive thread in a read, the processing thread on its signal.
  EXPECT_TRUE(lib_.Close());
  EXPECT_FALSE(lib_.IsOpen());
  EXPECT_TRUE(lib_.Close()) << "nothing left to close";
  EXPECT_EQ(Recorder::Instance().Take(), std::vector<Report>{});
}

// Capacity 5. Push 4 (count 4), pop 1, 2, 3 (count 1), push 5, 6, 7, wrapping past the end (count
// 4); of {1, 2} only 1 fits (count 5). Popping up to 8 then returns the five in order: 4, 5, 6, 7,
// 1.
TEST(NUVReceiveRingTest, WrapsAndStopsWhenFull) {
  NUVReceiveRing ring(5);
  const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t out[8] = {};
  EXPECT_EQ(ring.Push(in, 4), 4u);
  EXPECT_EQ(ring.Pop(out, 3), 3u);
  EXPECT_EQ(ring.Push(in + 4, 3), 3u);
  EXPECT_EQ(ring.Push(in, 2), 1u) << "only the free space is taken";
  EXPECT_EQ(ring.Count(), 5u);
  EXPECT_EQ(ring.Pop(out, 8), 5u);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{4, 5, 6, 7, 1}));
  EXPECT_EQ(ring.Count(), 0u);
}

}  // namespace
