/*
 * Exercises the simulated serial port against a line with no device behind it, so every received
 * byte is one the test queues with Deliver at a chosen arrival time. Time is virtual, which lets
 * each read and write time-out be asserted to the microsecond from the arrival times and the
 * time-out settings. Beyond timing, the tests cover the line's call log, purge, wake-ups from
 * another thread, stalled writes, exclusive opening by name, injected call failures and the line's
 * own wake-up and CPU counters.
 */
#include "sim/simulated_port.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/serial_port.h"
#include "platform/thread.h"
#include "tests/support/virtual_time.h"

namespace {

using platform::SerialTimeouts;
using sim::SerialCall;
using sim::SimulatedLine;
using sim::TrafficKind;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Turns the platform's last error into text for assertion messages.
std::string LastErrorText() { return platform::ErrorText(platform::GetLastError()); }

class SimulatedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = platform::OpenSerialPort("sim:port-test");
    ASSERT_NE(port_, nullptr) << LastErrorText();
  }

  // Reads up to `size` bytes; the bytes returned.
  Bytes Read(size_t size) {
    Bytes buffer(size);
    size_t received = 0;
    EXPECT_TRUE(port_->Read(buffer.data(), size, &received)) << LastErrorText();
    buffer.resize(received);
    return buffer;
  }

  test_support::VirtualTime virtual_time_;
  // No device is attached, so writes go nowhere and reads see only what the test delivers.
  SimulatedLine line_{"sim:port-test", nullptr};
  std::unique_ptr<platform::SerialPort> port_;
};

TEST_F(SimulatedPortTest, LogsEveryCallInOrderWithExactBytes) {
  const Bytes out = {0x10, 0x10, 0x55, 0xC1};
  ASSERT_TRUE(port_->SetLineSettings(10417));
  ASSERT_TRUE(port_->SetDtr(false));
  ASSERT_TRUE(port_->SetDtr(true));
  ASSERT_TRUE(port_->SetRts(true));
  ASSERT_TRUE(port_->SetRts(false));
  ASSERT_TRUE(port_->SetBreak(true));
  ASSERT_TRUE(port_->SetBreak(false));
  ASSERT_TRUE(port_->Purge(platform::kPurgeRx | platform::kPurgeTx));
  ASSERT_TRUE(port_->Write(out.data(), out.size(), nullptr));
  // The two bytes arrive at once, so the read of three returns them and then waits out the
  // interval time-out; the log records it as "READ 3: 00 55", the size asked for followed by the
  // bytes taken.
  line_.Deliver(Bytes{0x00, 0x55}, platform::NowMicroseconds());
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  EXPECT_EQ(Read(3), (Bytes{0x00, 0x55}));
  ASSERT_TRUE(port_->Close());
  EXPECT_EQ(line_.log().Describe(),
            (Strings{"OPEN", "BAUD 10417", "DTR 0", "DTR 1", "RTS 1", "RTS 0", "BREAK 1", "BREAK 0", "PURGE 3",
                     "WRITE 10 10 55 c1", "READ 3: 00 55", "CLOSE"}));
  const auto entries = line_.log().Entries();
  // Log timestamps must never go backwards.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].time_us, entries[i].time_us) << i;
}

// A read takes the bytes that arrive within the time-outs, by their arrival times: three bytes
// 10 ms apart, then a gap longer than the interval time-out, then two more.
TEST_F(SimulatedPortTest, ReadHonoursIntervalAndTotalTimeOutsByArrivalTime) {
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 0, .read_total_constant_ms = 1000}));
  const uint64_t t0 = platform::NowMicroseconds();
  line_.Deliver(Bytes{1}, t0 + 100000);
  line_.Deliver(Bytes{2}, t0 + 110000);
  line_.Deliver(Bytes{3}, t0 + 120000);
  line_.Deliver(Bytes{4, 5}, t0 + 400000);
  EXPECT_EQ(Read(5), (Bytes{1, 2, 3})) << "the 280 ms gap exceeds the interval time-out";
  // The last byte came at 120 ms, and the 100 ms interval time-out ends the read at 220 ms, well
  // before its 1000 ms total.
  EXPECT_EQ(platform::NowMicroseconds(), t0 + 220000) << "the read lasted until the interval time-out";
  EXPECT_EQ(Read(5), (Bytes{4, 5})) << "late bytes stay for the next read";
  // The second read starts at 220 ms, takes bytes 4 and 5 at 400 ms, and ends 100 ms later on the
  // interval.
  EXPECT_EQ(platform::NowMicroseconds(), t0 + 500000);

  // Total time-out: 300 ms + 2 * 10 ms; a byte at 600 ms is too late although the interval
  // time-out would still wait for it.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 1000, .read_total_multiplier_ms = 10, .read_total_constant_ms = 300}));
  const uint64_t t1 = platform::NowMicroseconds();
  line_.Deliver(Bytes{6}, t1 + 150000);
  line_.Deliver(Bytes{7}, t1 + 600000);
  EXPECT_EQ(Read(2), (Bytes{6}));
  // 300 ms plus 2 bytes times 10 ms gives a total of 320 ms, counted from the read's start.
  EXPECT_EQ(platform::NowMicroseconds(), t1 + 320000);
  // The byte at 600 ms is still queued, and the next read waits for it.
  EXPECT_EQ(Read(2), (Bytes{7}));
}

TEST_F(SimulatedPortTest, ReadWithoutAnyByteWaitsTheTotalTimeOut) {
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_TRUE(Read(4).empty());
  // With no byte the interval never starts, so only the total counts: 100 ms + 4 * 10 ms = 140 ms.
  EXPECT_EQ(platform::NowMicroseconds() - start, 140000u);
}

// A lead read is the read of the lead byte and, when it matches, the read of the rest from the
// lead's arrival, in one call: every case ends with the bytes and at the time of the two reads.
TEST_F(SimulatedPortTest, LeadReadEndsAsAReadOfTheLeadThenOneOfTheRest) {
  struct Arrival {
    uint8_t value;
    uint64_t at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;  // from the read's start
    Bytes bytes;
    uint64_t end_ms;
  };
  // With these time-outs the one-byte read of the lead has a 110 ms total and the read of the
  // five-byte rest 150 ms; for example, a lead at 105 ms followed by 0x55 at 106 ms ends on the
  // rest's interval at 206 ms, and a lead at 120 ms misses the 110 ms total.
  const Case cases[] = {
      {"lead and rest back to back", {{0x00, 1}, {0x55, 2}, {0x50, 3}, {0x12, 4}, {0x34, 5}, {0x69, 6}},
       {0x00, 0x55, 0x50, 0x12, 0x34, 0x69}, 6},
      {"nothing: the one-byte read's total", {}, {}, 110},
      {"another first byte ends the read", {{0x55, 1}, {0x50, 2}, {0x12, 3}}, {0x55}, 1},
      {"lead alone: the rest's total from the lead", {{0x00, 1}}, {0x00}, 151},
      {"late lead: the rest's time-outs from its arrival", {{0x00, 105}, {0x55, 106}}, {0x00, 0x55}, 206},
      {"lead too late", {{0x00, 120}}, {}, 110},
      // Before the rest's first byte only its total counts; the interval comes after it.
      {"slow first byte of the rest", {{0x00, 1}, {0x55, 140}}, {0x00, 0x55}, 151},
      {"gap in the rest beyond the interval", {{0x00, 1}, {0x55, 2}, {0x50, 150}}, {0x00, 0x55}, 102},
  };
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  for (const Case& c : cases) {
    for (const bool one_call : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (one_call ? "" : " (two reads)"));
      // A full second lets bytes queued for later by the previous case arrive, so the purge that
      // follows can drop them.
      platform::SleepMilliseconds(1000);  // what the last case left has arrived
      ASSERT_TRUE(port_->Purge(platform::kPurgeRx));
      line_.log().Clear();
      const uint64_t start = platform::NowMicroseconds();
      for (const Arrival& a : c.arrivals) line_.Deliver(Bytes{a.value}, start + a.at_ms * 1000);
      Bytes buffer(6);
      size_t received = 0;
      // The qualified call runs the base class's version, made of two separate reads, so the
      // override must match it byte for byte and to the microsecond.
      const bool ok = one_call ? port_->ReadAfterLead(0x00, buffer.data(), buffer.size(), &received)
                               : port_->SerialPort::ReadAfterLead(0x00, buffer.data(), buffer.size(), &received);
      ASSERT_TRUE(ok) << LastErrorText();
      buffer.resize(received);
      EXPECT_EQ(buffer, c.bytes);
      EXPECT_EQ(platform::NowMicroseconds() - start, c.end_ms * 1000);
      if (one_call) {
        // Only the single call is checked for one logged read; the base version logs two.
        EXPECT_EQ(line_.log().Entries({TrafficKind::kRead}).size(), 1u);
      }
    }
  }
}

TEST_F(SimulatedPortTest, ReturnAtOnceTakesOnlyArrivedBytes) {
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = SerialTimeouts::kReadIntervalReturnAtOnce}));
  line_.Deliver(Bytes{1, 2}, platform::NowMicroseconds());
  // Due ten seconds later, this byte is not taken by a read that returns at once.
  line_.Deliver(Bytes{3}, platform::NowMicroseconds() + 10000000);
  EXPECT_EQ(Read(3), (Bytes{1, 2}));
}

TEST_F(SimulatedPortTest, FirstByteModeReturnsWithWhatHasArrivedOnceAByteIsThere) {
  ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts::FirstByte(500)));
  const uint64_t start = platform::NowMicroseconds();
  line_.Deliver(Bytes{1, 2}, start + 3000);
  line_.Deliver(Bytes{3}, start + 4000);
  EXPECT_EQ(Read(8), (Bytes{1, 2}));
  EXPECT_EQ(platform::NowMicroseconds() - start, 3000u) << "no interval wait after the bytes";
  EXPECT_EQ(Read(8), (Bytes{3}));
  EXPECT_EQ(platform::NowMicroseconds() - start, 4000u);
  EXPECT_TRUE(Read(8).empty());
  // The third read starts at 4 ms and finds nothing, so it waits the full 500 ms for a first byte:
  // 504 ms in all.
  EXPECT_EQ(platform::NowMicroseconds() - start, 504000u) << "at most the constant for the first byte";
}

TEST_F(SimulatedPortTest, PurgeDiscardsArrivedButNotInFlightBytes) {
  line_.Deliver(Bytes{1, 2}, platform::NowMicroseconds());
  line_.Deliver(Bytes{9}, platform::NowMicroseconds() + 2000000);
  EXPECT_EQ(line_.ArrivedBytes(), 2u);
  // The purge drops the two bytes that have arrived, but the byte still on its way at two seconds
  // arrives afterwards and the 3000 ms total reaches it.
  ASSERT_TRUE(port_->Purge(platform::kPurgeRx));
  EXPECT_EQ(line_.ArrivedBytes(), 0u);
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 0, .read_total_multiplier_ms = 0, .read_total_constant_ms = 3000}));
  EXPECT_EQ(Read(3), (Bytes{9}));
}

TEST_F(SimulatedPortTest, WakeReadEndsABlockedRead) {
  // All-zero time-outs: the read blocks with no limit until bytes come or the port is woken.
  ASSERT_TRUE(port_->SetTimeouts({}));
  const uint64_t start = platform::NowMicroseconds();
  platform::Thread waker;
  ASSERT_TRUE(waker.Start([this] {
    platform::SleepMilliseconds(50);
    port_->WakeRead();
  }));
  uint8_t buffer[2];
  size_t received = 0;
  EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received));
  // The woken read fails with ECANCELED at the moment of the wake-up, 50 ms in.
  EXPECT_EQ(platform::GetLastError(), ECANCELED);
  EXPECT_EQ(platform::NowMicroseconds() - start, 50000u);
  EXPECT_TRUE(waker.Join(platform::kInfinite));
}

// A write the line never takes: it ends at its write time-out, or, without one, only when the
// port is woken; nothing reaches the line either way.
TEST_F(SimulatedPortTest, StalledWriteEndsAtItsTimeOutOrWakeUp) {
  line_.StallWrites(2);
  const Bytes data{0x10, 0x10, 0x55};
  size_t written = 99;
  // The write time-out is 40 ms + 3 bytes * 1 ms = 43 ms.
  ASSERT_TRUE(port_->SetTimeouts({.write_total_multiplier_ms = 1, .write_total_constant_ms = 40}));
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_FALSE(port_->Write(data.data(), data.size(), &written));
  EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
  EXPECT_GE(platform::NowMicroseconds() - start, 43000u);
  // written is reset to zero even though it held 99 beforehand.
  EXPECT_EQ(written, 0u);

  // Without a write time-out, only WakeRead ends the second stalled write.
  ASSERT_TRUE(port_->SetTimeouts({}));
  platform::Thread waker;
  ASSERT_TRUE(waker.Start([this] {
    platform::SleepMilliseconds(50);
    port_->WakeRead();
  }));
  EXPECT_FALSE(port_->Write(data.data(), data.size(), &written));
  EXPECT_EQ(platform::GetLastError(), ECANCELED);
  EXPECT_TRUE(waker.Join(platform::kInfinite));
  // Both stalled writes are logged as failed; neither reached the line.
  EXPECT_EQ(line_.log().Describe({TrafficKind::kWrite}), (Strings{"WRITE 10 10 55 FAILED", "WRITE 10 10 55 FAILED"}));
  EXPECT_TRUE(port_->Write(data.data(), data.size(), &written)) << "two writes stalled, the third goes out";
}

TEST_F(SimulatedPortTest, ABlockedReadSeesBytesWrittenFromAnotherThread) {
  ASSERT_TRUE(port_->SetTimeouts({}));
  const uint64_t start = platform::NowMicroseconds();
  platform::Thread feeder;
  ASSERT_TRUE(feeder.Start([this] {
    platform::SleepMilliseconds(20);
    line_.Deliver(Bytes{0xAB, 0xCD}, platform::NowMicroseconds());
  }));
  EXPECT_EQ(Read(2), (Bytes{0xAB, 0xCD}));
  // The blocked read returns as soon as the bytes are delivered, 20 ms in.
  EXPECT_EQ(platform::NowMicroseconds() - start, 20000u);
  EXPECT_TRUE(feeder.Join(platform::kInfinite));
}

// The line's own share for benchmarks: a blocked read woken by bytes queued for later is the
// line's wake-up (a driver would sleep on); one woken by bytes that have arrived is the host's.
TEST_F(SimulatedPortTest, CountsOnlyItsOwnWakeUpsOfABlockedReader) {
  ASSERT_TRUE(port_->SetTimeouts({}));
  // A feeder thread delivers one byte 20 ms after the read starts, due arrival_delay_us later.
  const auto read_fed_from_another_thread = [this](uint64_t arrival_delay_us) {
    platform::Thread feeder;
    EXPECT_TRUE(feeder.Start([this, arrival_delay_us] {
      platform::SleepMilliseconds(20);
      line_.Deliver(Bytes{0xAB}, platform::NowMicroseconds() + arrival_delay_us);
    }));
    EXPECT_EQ(Read(1), (Bytes{0xAB}));
    EXPECT_TRUE(feeder.Join(platform::kInfinite));
  };
  read_fed_from_another_thread(5000);
  // The 5000 µs delay would count as the line's own wake-up, but measurement is off.
  EXPECT_EQ(line_.OwnReaderWakeups(), 0u) << "nothing is measured until it is switched on";
  EXPECT_EQ(line_.OwnCpuNanoseconds(), 0u);

  line_.MeasureOwnCpu(true);
  read_fed_from_another_thread(0);
  EXPECT_EQ(line_.OwnReaderWakeups(), 0u) << "the byte had arrived: the host's wake-up";
  const uint64_t start = platform::NowMicroseconds();
  read_fed_from_another_thread(5000);
  // 20 ms until delivery plus the 5 ms arrival delay.
  EXPECT_EQ(platform::NowMicroseconds() - start, 25000u);
  EXPECT_EQ(line_.OwnReaderWakeups(), 1u);
  EXPECT_GT(line_.OwnCpuNanoseconds(), 0u);
}

TEST_F(SimulatedPortTest, OpensExclusivelyAndUnregistersWithTheLine) {
  platform::SetLastError(0);
  // A second open of a line that is already open fails with EBUSY.
  EXPECT_EQ(platform::OpenSerialPort("sim:port-test"), nullptr);
  EXPECT_EQ(platform::GetLastError(), EBUSY);
  ASSERT_TRUE(port_->Close());
  EXPECT_FALSE(line_.IsOpen());
  {
    SimulatedLine other("sim:short-lived", nullptr);
    // The line accepts opens only while the object exists; once it is destroyed the name is
    // unknown and an open fails with ENOENT.
    EXPECT_NE(platform::OpenSerialPort("sim:short-lived"), nullptr);
  }
  EXPECT_EQ(platform::OpenSerialPort("sim:short-lived"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT);
}

TEST_F(SimulatedPortTest, InjectedFailuresCarryTheirSystemText) {
  ASSERT_TRUE(port_->Close());
  // Called without a count, the fault covers only the next open, as the successful reopen below
  // shows.
  line_.FailCall(SerialCall::kOpen, EACCES);
  EXPECT_EQ(platform::OpenSerialPort("sim:port-test"), nullptr);
  EXPECT_EQ(LastErrorText(), "Permission denied");
  EXPECT_FALSE(line_.IsOpen()) << "a failed open leaves the line closed";
  port_ = platform::OpenSerialPort("sim:port-test");
  ASSERT_NE(port_, nullptr) << "the fault was for one open";

  const struct {
    SerialCall call;
    int error;
    std::function<bool()> invoke;
  } cases[] = {
      {SerialCall::kLineSettings, EINVAL, [&] { return port_->SetLineSettings(19200); }},
      {SerialCall::kWrite, EIO, [&] { const uint8_t b = 1; size_t n = 0; return port_->Write(&b, 1, &n); }},
      {SerialCall::kRead, EIO, [&] { uint8_t b = 0; size_t n = 0; return port_->Read(&b, 1, &n); }},
      {SerialCall::kModemStatus, ENXIO, [&] { platform::ModemStatus s; return port_->GetModemStatus(&s); }},
      {SerialCall::kDtr, EIO, [&] { return port_->SetDtr(true); }},
      {SerialCall::kRts, EIO, [&] { return port_->SetRts(true); }},
      {SerialCall::kBreak, EPIPE, [&] { return port_->SetBreak(true); }},
      {SerialCall::kPurge, EIO, [&] { return port_->Purge(platform::kPurgeRx); }},
  };
  // The reads in the cases must return at once, not block, when they succeed.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = SerialTimeouts::kReadIntervalReturnAtOnce}));
  for (const auto& c : cases) {
    // Each fault is armed for a single call: the first invocation fails with its error and the
    // second succeeds.
    line_.FailCall(c.call, c.error, 1);
    platform::SetLastError(0);
    EXPECT_FALSE(c.invoke()) << static_cast<int>(c.call);
    EXPECT_EQ(platform::GetLastError(), c.error) << static_cast<int>(c.call);
    EXPECT_TRUE(c.invoke()) << "one failure only: " << static_cast<int>(c.call);
  }
  // kAlways fails every write until ClearFaults.
  line_.FailCall(SerialCall::kWrite, EIO, sim::kAlways);
  const uint8_t byte = 0x55;
  size_t written = 0;
  EXPECT_FALSE(port_->Write(&byte, 1, &written));
  EXPECT_FALSE(port_->Write(&byte, 1, &written));
  EXPECT_EQ(written, 0u);
  line_.ClearFaults();
  EXPECT_TRUE(port_->Write(&byte, 1, &written));
  const Strings writes = line_.log().Describe({TrafficKind::kWrite});
  // The first two entries come from the write case in the loop above.
  EXPECT_EQ(writes, (Strings{"WRITE 01 FAILED", "WRITE 01", "WRITE 55 FAILED", "WRITE 55 FAILED", "WRITE 55"}));
}

}  // namespace
