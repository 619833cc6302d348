/*
 * Tests platform serial ports against a pseudo-terminal pair: the port opens the slave side, and
 * the test writes and reads the master side. The tests cover exclusive opening, bit rates, raw
 * byte transfer, Windows-style read and write time-outs, ReadAfterLead, purging, WakeRead
 * cancelling a blocked read or write, modem-line calls failing on a pty, calls on a closed port,
 * COM-name resolution, the simulated-port registry, and listing ports from a sysfs-like tree.
 * Failures are checked as errno values through GetLastError.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "tests/platform/pty_pair.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/virtual_time.h"

namespace {

using platform::OpenSerialPort;
using platform::SerialPort;
using platform::SerialTimeouts;

using test_support::PtyPair;

// Turns the last platform error into its system text for failure messages.
std::string LastErrorText() { return platform::ErrorText(platform::GetLastError()); }

class SerialPortPtyTest : public ::testing::Test {
 protected:
  // ASSERT failures here stop the test before its body runs, so each body can rely on an open port
  // set to 19200.
  void SetUp() override {
    ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal: " << std::strerror(errno);
    port_ = OpenSerialPort(pty_.slave_name());
    ASSERT_NE(port_, nullptr) << LastErrorText();
    ASSERT_TRUE(port_->SetLineSettings(19200)) << LastErrorText();
  }

  // Members are built in order scale_, pty_, port_ and destroyed in reverse, so the port is closed
  // before the master side. At scale 0.1 the time-outs measured on the platform clock pass ten
  // times faster in real time.
  platform::ScopedTimeScale scale_{0.1};
  PtyPair pty_;
  std::unique_ptr<SerialPort> port_;
};

// A real device's reads wait in the system, which virtual time cannot see: refused loudly.
using SerialPortPtyDeathTest = SerialPortPtyTest;
// The 100 ms total time-out would end the read in real time, but under virtual time the Read must
// abort with this message instead.
TEST_F(SerialPortPtyDeathTest, AReadOnVirtualTimeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(port_->SetTimeouts({.read_total_constant_ms = 100}));
  EXPECT_DEATH(
      {
        test_support::VirtualTime virtual_time;
        uint8_t byte = 0;
        size_t received = 0;
        (void)port_->Read(&byte, 1, &received);
      },
      "virtual time: a real serial port waits in the system, where the clock cannot see it");
}

TEST_F(SerialPortPtyTest, OpensExclusively) {
  platform::SetLastError(0);
  // A second open of a port that is already open fails with EBUSY. The port opened at the end is a
  // temporary and closes at the end of its statement.
  EXPECT_EQ(OpenSerialPort(pty_.slave_name()), nullptr) << "a second open of an open port must fail";
  EXPECT_EQ(platform::GetLastError(), EBUSY);
  ASSERT_TRUE(port_->Close());
  EXPECT_NE(OpenSerialPort(pty_.slave_name()), nullptr) << "closing releases the port: " << LastErrorText();
}

// LIN rates are no standard termios rates; they go through BOTHER. The pty driver keeps whatever
// rate it is given, so on a pty every positive rate is taken; a rate of 0 (a hang-up request in
// termios) is refused before the driver sees it. A UART driver that falls back to another rate is
// caught by the read-back and gives the same EINVAL.
TEST_F(SerialPortPtyTest, TakesAnyBitRateAndReportsARefusedOne) {
  for (uint32_t rate : {10417u, 56206u, 19212u, 115384u, 2400u}) {
    EXPECT_TRUE(port_->SetLineSettings(rate)) << rate << ": " << LastErrorText();
  }
  platform::SetLastError(0);
  // A rate of 0 must fail with EINVAL.
  EXPECT_FALSE(port_->SetLineSettings(0));
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  EXPECT_EQ(LastErrorText(), "Invalid argument");
}

TEST_F(SerialPortPtyTest, MovesBytesBothWaysUntranslated) {
  // Bytes a cooked line would eat or translate: CR, LF, XON, XOFF, ^C, DEL, 0x00, 0xFF.
  const std::vector<uint8_t> out = {0x55, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x00, 0xFF};
  size_t written = 0;
  ASSERT_TRUE(port_->Write(out.data(), out.size(), &written)) << LastErrorText();
  EXPECT_EQ(written, out.size());
  // Receive waits on the master side for exactly as many bytes as were written.
  EXPECT_EQ(pty_.Receive(out.size()), out);

  const std::vector<uint8_t> in = {0x00, 0x0D, 0x11, 0x13, 0x1A, 0x04, 0xFF, 0x10};
  pty_.Send(in);
  // The total read limit is 100 + 8 * 10 = 180 ms, which is ample for bytes already sent.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  std::vector<uint8_t> got(in.size());
  size_t received = 0;
  ASSERT_TRUE(port_->Read(got.data(), got.size(), &received)) << LastErrorText();
  EXPECT_EQ(received, in.size());
  EXPECT_EQ(got, in);
}

TEST_F(SerialPortPtyTest, ReadEndsWhenTheTotalTimeOutExpires) {
  // With nothing sent, the read ends at the total limit of 100 + 4 * 10 = 140 ms, which is 140000
  // microseconds, and still returns success.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 10, .read_total_constant_ms = 100}));
  uint8_t buffer[4];
  // The value 99 shows that a timed-out read sets received to 0.
  size_t received = 99;
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received)) << "a time-out is no failure";
  EXPECT_EQ(received, 0u);
  EXPECT_GE(platform::NowMicroseconds() - start, 140000u) << "100 ms + 4 * 10 ms";
}

TEST_F(SerialPortPtyTest, ReadEndsAtTheIntervalTimeOutWithWhatHasArrived) {
  // The two bytes arrive together, and the 20 ms gap after them ends the read long before the 60 s
  // total.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 20, .read_total_multiplier_ms = 0, .read_total_constant_ms = 60000}));
  pty_.Send({0x12, 0x34});
  uint8_t buffer[8];
  size_t received = 0;
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(buffer[1], 0x34);
  EXPECT_LT(platform::NowMicroseconds() - start, 60000000u) << "the interval time-out, not the total, ended it";
}

// ReadAfterLead waits first for one byte with the one-byte total, 100 + 1000 * 1 = 1100 ms. Only
// when that byte equals the lead does it read the rest, so an empty line times out after 1.1 s
// rather than 4.1 s.
TEST_F(SerialPortPtyTest, LeadReadTakesTheRestOnlyAfterTheLead) {
  // Totals far apart: 1.1 s for one byte, 4.1 s for the whole read.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 100, .read_total_multiplier_ms = 1000, .read_total_constant_ms = 100}));
  uint8_t buffer[4] = {};
  size_t received = 99;
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(port_->ReadAfterLead(0x00, buffer, sizeof buffer, &received)) << "a time-out is no failure";
  EXPECT_EQ(received, 0u);
  const uint64_t waited = platform::NowMicroseconds() - start;
  EXPECT_GE(waited, 1100000u) << "the total of a one-byte read";
  EXPECT_LT(waited, 4100000u) << "not the total of the whole read";

  // The first byte matches the lead 0x00, so the three bytes after it are read as well.
  pty_.Send({0x00, 0x12, 0x34, 0x56});
  ASSERT_TRUE(port_->ReadAfterLead(0x00, buffer, sizeof buffer, &received)) << LastErrorText();
  ASSERT_EQ(received, 4u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56}));

  // 0x55 is not the lead, so the read ends after one byte and 0x12 waits in the queue.
  pty_.Send({0x55, 0x12});
  ASSERT_TRUE(port_->ReadAfterLead(0x00, buffer, sizeof buffer, &received)) << LastErrorText();
  ASSERT_EQ(received, 1u) << "another first byte ends the read";
  EXPECT_EQ(buffer[0], 0x55);
  ASSERT_TRUE(port_->Read(buffer, 1, &received));
  ASSERT_EQ(received, 1u);
  EXPECT_EQ(buffer[0], 0x12) << "the rest stays for the next read";
}

TEST_F(SerialPortPtyTest, ReturnAtOnceModeTakesOnlyWhatIsThere) {
  // Return-at-once with nothing pending gives 0 bytes at once.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = SerialTimeouts::kReadIntervalReturnAtOnce}));
  uint8_t buffer[4];
  size_t received = 99;
  ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
}

TEST_F(SerialPortPtyTest, FirstByteModeReturnsOnceBytesAreThere) {
  // FirstByte returns once at least one byte is there, so the two bytes may come out of one read
  // or two, depending on when they reach the slave.
  ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts::FirstByte(60000)));
  pty_.Send({0x12, 0x34});
  uint8_t buffer[8];
  size_t received = 0;
  const uint64_t start = platform::NowMicroseconds();
  ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received));
  ASSERT_GE(received, 1u);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_LT(platform::NowMicroseconds() - start, 60000000u) << "the first byte, not a time-out, ended it";
  // A 50 ms limit, so the empty read further down ends at the constant: 50000 microseconds.
  ASSERT_TRUE(port_->SetTimeouts(SerialTimeouts::FirstByte(50)));
  if (received == 1) {
    ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 0x34);
  }
  const uint64_t quiet = platform::NowMicroseconds();
  ASSERT_TRUE(port_->Read(buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_GE(platform::NowMicroseconds() - quiet, 50000u) << "with nothing there, the constant";
}

TEST_F(SerialPortPtyTest, PurgeDiscardsUnreadBytes) {
  pty_.Send({1, 2, 3});
  // The bytes reach the slave's queue asynchronously; wait until one read would see them.
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = 0, .read_total_multiplier_ms = 0, .read_total_constant_ms = 5000}));
  uint8_t first = 0;
  size_t received = 0;
  // Reading one byte first proves the sent bytes have reached the slave's queue before the purge.
  ASSERT_TRUE(port_->Read(&first, 1, &received));
  ASSERT_EQ(received, 1u);
  ASSERT_TRUE(port_->Purge(platform::kPurgeRx | platform::kPurgeTx)) << LastErrorText();
  ASSERT_TRUE(port_->SetTimeouts({.read_interval_ms = SerialTimeouts::kReadIntervalReturnAtOnce}));
  uint8_t rest[4];
  // Bytes 2 and 3 were discarded by the purge, so return-at-once finds nothing.
  ASSERT_TRUE(port_->Read(rest, sizeof rest, &received));
  EXPECT_EQ(received, 0u);
}

TEST_F(SerialPortPtyTest, WakeReadEndsABlockedReadAndIsKeptWhenNoReadWaits) {
  ASSERT_TRUE(port_->SetTimeouts({}));  // no time-out at all: only data or a wake-up ends a read
  // A WakeRead with no read in progress is kept and fails the next Read with ECANCELED.
  port_->WakeRead();
  uint8_t buffer[4];
  size_t received = 0;
  EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received)) << "an earlier wake-up ends the next read";
  EXPECT_EQ(platform::GetLastError(), ECANCELED);

  platform::Thread waker;
  // This wake-up arrives while the Read below is blocked: 20 virtual ms, 2 ms real at scale 0.1.
  ASSERT_TRUE(waker.Start([this] {
    platform::SleepMilliseconds(20);
    port_->WakeRead();
  }));
  EXPECT_FALSE(port_->Read(buffer, sizeof buffer, &received));
  EXPECT_EQ(platform::GetLastError(), ECANCELED);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(waker.Join(platform::kInfinite));
}

TEST_F(SerialPortPtyTest, BoundedWriteTimesOutWhenNobodyDrainsTheLine) {
  // A 50 ms write limit with no multiplier: once the pty buffer fills, the write stops with
  // ETIMEDOUT after writing only part of the data.
  ASSERT_TRUE(port_->SetTimeouts({.write_total_multiplier_ms = 0, .write_total_constant_ms = 50}));
  const std::vector<uint8_t> lots(4 * 1024 * 1024, 0xA5);  // far more than the pty buffers
  size_t written = 0;
  platform::SetLastError(0);
  EXPECT_FALSE(port_->Write(lots.data(), lots.size(), &written));
  EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, lots.size());
}

// Without a write time-out, a write nobody drains ends only by a wake-up (a stop request).
TEST_F(SerialPortPtyTest, WakeReadEndsAWriteNobodyDrains) {
  // All-zero time-outs let the write block; only the other thread's WakeRead ends it, with
  // ECANCELED.
  ASSERT_TRUE(port_->SetTimeouts({}));
  const std::vector<uint8_t> lots(4 * 1024 * 1024, 0xA5);
  platform::Thread waker;
  ASSERT_TRUE(waker.Start([this] {
    platform::SleepMilliseconds(50);
    port_->WakeRead();
  }));
  size_t written = 0;
  EXPECT_FALSE(port_->Write(lots.data(), lots.size(), &written));
  EXPECT_EQ(platform::GetLastError(), ECANCELED);
  EXPECT_LT(written, lots.size());
  EXPECT_TRUE(waker.Join(platform::kInfinite));
}

// A pty has no modem lines: the calls must fail with the system's text, never pretend success.
// (The kernel accepts a break on a pty and does nothing, so SetBreak cannot be checked here.)
TEST_F(SerialPortPtyTest, ModemLineCallsFailWithTheSystemText) {
  const std::string expected = platform::ErrorText(ENOTTY);
  // The error is cleared before each call so that a stale error cannot satisfy the check.
  platform::SetLastError(0);
  EXPECT_FALSE(port_->SetDtr(true));
  EXPECT_EQ(LastErrorText(), expected);
  platform::SetLastError(0);
  EXPECT_FALSE(port_->SetRts(false));
  EXPECT_EQ(LastErrorText(), expected);
  platform::ModemStatus status;
  platform::SetLastError(0);
  EXPECT_FALSE(port_->GetModemStatus(&status));
  EXPECT_EQ(LastErrorText(), expected);
}

TEST_F(SerialPortPtyTest, CallsOnAClosedPortFail) {
  ASSERT_TRUE(port_->Close());
  uint8_t byte = 0;
  size_t count = 0;
  EXPECT_FALSE(port_->Write(&byte, 1, &count));
  // Write on a closed port fails with EBADF; the other calls are checked only for failure.
  EXPECT_EQ(platform::GetLastError(), EBADF);
  EXPECT_FALSE(port_->Read(&byte, 1, &count));
  EXPECT_FALSE(port_->SetLineSettings(19200));
  EXPECT_FALSE(port_->SetBreak(true));
  EXPECT_FALSE(port_->Purge(platform::kPurgeRx));
}

TEST(SerialPortOpenTest, MissingDeviceFailsWithENOENT) {
  platform::SetLastError(0);
  EXPECT_EQ(OpenSerialPort("/dev/no-such-serial-port"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT);
  EXPECT_EQ(LastErrorText(), "No such file or directory");
  platform::SetLastError(0);
  // An empty name also fails with ENOENT.
  EXPECT_EQ(OpenSerialPort(""), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT);
}

TEST(SerialPortOpenTest, ANonTerminalIsRefused) {
  platform::SetLastError(0);
  EXPECT_EQ(OpenSerialPort("/dev/null"), nullptr);
  // /dev/null opens but is no terminal, so the open is refused with ENOTTY.
  EXPECT_EQ(platform::GetLastError(), ENOTTY);
}

// Case-insensitive COMn, optionally after the prefix backslash backslash dot backslash, maps to
// /dev/ttyS(n-1): COM12 becomes /dev/ttyS11. COM0, a leading zero, a missing number, trailing text
// and other names pass through unchanged.
TEST(SerialPortNameTest, ResolvesComNamesToTtyS) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"\\\\.\\COM12", "/dev/ttyS11"},
      {"com3", "/dev/ttyS2"},
      {"COM0", "COM0"},
      {"COM01", "COM01"},
      {"COM", "COM"},
      {"COM1x", "COM1x"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"sim:COM1", "sim:COM1"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ResolveSerialPortName(c.name), c.path) << c.name;
}

// A stand-in port for the registry: only identity matters here.
class NullPort final : public SerialPort {
 public:
  bool SetLineSettings(uint32_t) override { return true; }
  bool SetTimeouts(const SerialTimeouts&) override { return true; }
  // Reports no bytes received and success.
  bool Read(uint8_t*, size_t, size_t* received) override { *received = 0; return true; }
  // Claims every byte written; written may be null here.
  bool Write(const uint8_t*, size_t size, size_t* written) override {
    if (written) *written = size;
    return true;
  }
  bool SetDtr(bool) override { return true; }
  bool SetRts(bool) override { return true; }
  bool GetModemStatus(platform::ModemStatus*) override { return true; }
  bool SetBreak(bool) override { return true; }
  bool Purge(unsigned) override { return true; }
  void WakeRead() override {}
  bool Close() override { return true; }
};

// Opening an unregistered sim: name fails like a missing device. A registered opener runs once per
// open, and the name appears in ListSerialPorts.
TEST(SimulatedPortRegistryTest, OpensOnlyWhatIsRegistered) {
  platform::SetLastError(0);
  EXPECT_EQ(OpenSerialPort("sim:registry-test"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT) << "nothing registered fails like a missing device";

  int opened = 0;
  ASSERT_TRUE(platform::RegisterSimulatedPort("sim:registry-test", [&opened]() -> std::unique_ptr<SerialPort> {
    ++opened;
    return std::make_unique<NullPort>();
  }));
  EXPECT_NE(OpenSerialPort("sim:registry-test"), nullptr);
  EXPECT_EQ(opened, 1);
  const auto listed = platform::ListSerialPorts();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "sim:registry-test"), listed.end());

  // Registering the same name again returns true and replaces the opener, whose EBUSY reaches the
  // caller.
  ASSERT_TRUE(platform::RegisterSimulatedPort("sim:registry-test", []() -> std::unique_ptr<SerialPort> {
    platform::SetLastError(EBUSY);
    return nullptr;
  }));
  EXPECT_EQ(OpenSerialPort("sim:registry-test"), nullptr);
  EXPECT_EQ(platform::GetLastError(), EBUSY) << "the opener's error reaches the caller";

  platform::UnregisterSimulatedPort("sim:registry-test");
  EXPECT_EQ(OpenSerialPort("sim:registry-test"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENOENT);
  // Registration is refused for a name without the sim: prefix.
  EXPECT_FALSE(platform::RegisterSimulatedPort("bus1", [] { return std::unique_ptr<SerialPort>(); }))
      << "only sim: names can be simulated";
}

// Only entries with a device subdirectory are listed, and an entry whose type file reads 0 is
// skipped. The result is sorted by name and prefixed with the given device directory. A missing
// root gives an empty list.
TEST(SerialPortListTest, ListsTtysWithADeviceAndSkipsEmptyUartSlots) {
  namespace fs = std::filesystem;
  const fs::path root = test_support::ScratchPath("serial_list");
  const auto make = [&](const std::string& name, bool device, const char* type) {
    fs::create_directories(root / name);
    if (device) fs::create_directories(root / name / "device");
    if (type) std::ofstream(root / name / "type") << type << "\n";
  };
  make("tty0", false, nullptr);       // virtual console: no device
  make("ttyS1", true, "0");           // legacy 8250 slot without a UART
  make("ttyS0", true, "4");           // a real 16550A
  make("ttyUSB0", true, nullptr);     // USB adapter: no type attribute
  make("ttyACM0", true, nullptr);
  EXPECT_EQ(platform::ListSerialPortsIn(root.string(), "/dev"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
  EXPECT_TRUE(platform::ListSerialPortsIn((root / "missing").string(), "/dev").empty());
}

}  // namespace
