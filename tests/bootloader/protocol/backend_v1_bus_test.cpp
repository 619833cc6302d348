// The V1 backend's enter, scan, numbering, status, block reads, bit-rate change and configuration
// operations against simulated V1 devices, through the real TRB transport.
#include "bootloader/protocol/backend_v1.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "tests/bootloader/protocol/v1_bus_fixture.h"

namespace {

using v1_bus_test::Bytes;
using v1_bus_test::Cmd;
using v1_bus_test::Counting;
using v1_bus_test::DeviceConfig;
using v1_bus_test::kFlash;
using v1_bus_test::kNad;
using v1_bus_test::Report;

// Frame IDs used to filter captured bus traffic: host command frames, the reply header that
// answers a command, and the block reply that carries read data.
constexpr uint8_t kCmd = 0x38;
constexpr uint8_t kRep = 0x3A;
constexpr uint8_t kBlk = 0x3B;

// The expected enter command for number n. The four pattern bytes sit between 0xFF fillers and n
// goes in byte 1, so tests can compare whole frames, such as the 301 frames of the wrap test.
Bytes EnterFrame(uint8_t n) {
  return {0x7F, n, 0xFF, kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2],
          kZORV1EnterPattern[3], 0xFF};
}

// Tests run on the shared V1 bus fixture, which provides the simulated box, the bus recorder, the
// transport and the backend under test.
class BackendV1BusTest : public v1_bus_test::V1BusTest {
 protected:
  // An empty expected list. Comparing Reports() with it asserts that an operation stayed silent.
  std::vector<Report> None() { return {}; }
  // Backend reports carry the "ZORBE" source, a code and the exact text. In these tests, code 1
  // marks bus or device failures and code 3 marks arguments refused before any frame is sent.
  Report Error(int code, const std::string& text) { return {"ZORBE", code, text}; }
};

TEST_F(BackendV1BusTest, EnterSendsNumberedPatternFramesAfterThePulse) {
  sim::V1Device& device = AddDevice();
  // With a count of 3, one frame numbered 1 is sent, then after the power pulse the frames
  // numbered 1, 2 and 3.
  ASSERT_TRUE(v1_->EnterZOR(3, true, false));
  EXPECT_TRUE(device.InBootloader());
  EXPECT_EQ(box_.power_pulses(), 1);
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{EnterFrame(1), EnterFrame(1), EnterFrame(2), EnterFrame(3)}));
  const std::vector<v1_bus_test::Seen> frames = Traffic(kCmd);
  // The numbered frames follow the 328 ms power-off and the 5 ms wait.
  EXPECT_GE(frames[1].start_us - frames[0].start_us, 328000u + 5000u);
  // After entering, the counter of any NAD equals the last number sent, here 3. The numbered
  // frames went to no particular NAD.
  EXPECT_EQ(v1_->GetSequenceCounter(0x33), 3);
  EXPECT_EQ(Reports(), None());

  Clear();
  // The count-0 call sends only the single leading frame. It adds no power pulse, so the pulse
  // total stays at 1.
  ASSERT_TRUE(v1_->EnterZOR(0, false, true));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{EnterFrame(1)}) << "count 0 sends one frame";
  EXPECT_EQ(box_.power_pulses(), 1);
}

TEST_F(BackendV1BusTest, EnterNumbersWrapAndSetEveryCounter) {
  AddDevice();
  // A count of 300 gives 301 frames: the leading frame numbered 1, then 300 numbered frames.
  ASSERT_TRUE(v1_->EnterZOR(300, true, true));
  const std::vector<Bytes> frames = Data(kCmd);
  ASSERT_EQ(frames.size(), 301u);
  EXPECT_EQ(frames[0], EnterFrame(1));
  // Frame numbers are the low byte of n, so 255 is followed by 0, and 300 goes out as 44.
  for (uint32_t n = 1; n <= 300; ++n) ASSERT_EQ(frames[n], EnterFrame(static_cast<uint8_t>(n))) << n;
  // The counters end at 300 mod 256 = 44 for every NAD, including ones never addressed, such as
  // 0x10 and 0x55.
  EXPECT_EQ(v1_->GetSequenceCounter(0x10), 44);
  EXPECT_EQ(v1_->GetSequenceCounter(0x55), 44);
}

TEST_F(BackendV1BusTest, DevicesEnterOnlyOnTheirOwnEnterFrame) {
  sim::V1Device& device = AddDevice();
  // A frame with the wrong pattern or a V1.1 enter frame leaves the device in its application.
  std::unique_ptr<CLINTransportSequence> sequence(transport_->CreateSequence(1, false));
  Bytes wrong = EnterFrame(1);
  // Flipping one bit of the third pattern byte makes the pattern wrong.
  wrong[5] ^= 0x01;
  sequence->AddLINFrame(kCmd, wrong.data(), 8, LIN_CRC_EXT);
  // A V1.1 enter frame has a different layout, with its pattern in byte 2. A V1 device must not
  // act on it.
  const Bytes v1_1{0x7F, 0xFF, kZORV1_1EnterPattern, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  sequence->AddLINFrame(kCmd, v1_1.data(), 8, LIN_CRC_EXT);
  // The right bytes with the classic checksum: not a frame the device takes.
  const Bytes right = EnterFrame(1);
  sequence->AddLINFrame(kCmd, right.data(), 8, LIN_CRC_CLASSIC);
  transport_->StartSequence(sequence.get());
  ASSERT_TRUE(transport_->WaitForSequence(sequence.get(), 1));
  // The sequence still succeeds: frames the device ignores are not bus errors.
  EXPECT_EQ(sequence->GetState(), TSS_SUCCESS);
  EXPECT_FALSE(device.InBootloader());
  // After ignoring the three frames, the device still enters on a proper enter frame.
  ASSERT_TRUE(v1_->EnterZOR(1, false, true));
  EXPECT_TRUE(device.InBootloader());
}

TEST_F(BackendV1BusTest, CountersFollowEnterCommandsAndClose) {
  {
    // A fresh backend numbers from 1: the first frame to any NAD carries 2.
    AddDevice();
    uint8_t value = 0;
    // Outside bootloader mode the device does not answer. The frame still shows the numbering: a
    // fresh counter of 1 is incremented before sending, giving 2.
    EXPECT_FALSE(v1_->ReadTimeWindow(kNad, &value));  // not in bootloader mode: silent
    EXPECT_EQ(Data(kCmd).front()[1], 2);
    Clear();
  }
  // Enter(5) leaves every counter at 5, so the next command to kNad carries 6.
  Enter(5);
  uint8_t value = 0;
  ASSERT_TRUE(v1_->ReadTimeWindow(kNad, &value));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 6, 0xFC, 0x00, 0x00})});
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 6);
  // Only the addressed NAD advanced. Counters are kept per NAD.
  EXPECT_EQ(v1_->GetSequenceCounter(0x11), 5) << "another NAD still starts from the broadcast value";

  Clear();
  // Closing sends one numbered frame to each listed NAD, then five frames to 0x7F with number 0.
  // It resets the listed NAD's counter to 0.
  ASSERT_TRUE(v1_->CloseZOR({kNad}));
  std::vector<Bytes> expected{Cmd({kNad, 7, 0xF0})};
  for (int i = 0; i < 5; ++i) expected.push_back(Cmd({0x7F, 0x00, 0xF0}));
  EXPECT_EQ(Data(kCmd), expected);
  EXPECT_FALSE(devices_[0]->InBootloader());
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 0);
  // Each close frame at least 10 ms after the one before.
  const std::vector<v1_bus_test::Seen> seen = Traffic(kCmd);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].start_us - seen[i - 1].start_us, 10000u);

  // A NAD the frame cannot carry is left out, not cut to its low byte.
  Clear();
  // 0x110 does not fit the one-byte address field, so no frame goes to it. Only the five 0x7F
  // frames remain.
  ASSERT_TRUE(v1_->CloseZOR({0x110}));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>(5, Cmd({0x7F, 0x00, 0xF0})));
  Clear();
  // An empty list still sends the five 0x7F close frames.
  ASSERT_TRUE(v1_->CloseZOR({}));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>(5, Cmd({0x7F, 0x00, 0xF0})));
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1BusTest, RepeatsAreAnsweredButNotExecutedAndStrictDevicesNeedResync) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  ASSERT_TRUE(v1_->WriteTimeWindow(kNad, 2));
  // The device's count of executed commands before the repeat. Executing the repeat would raise
  // it.
  const int executed = device.GetCalls().executed;
  // The same number again: a repeat.
  v1_->SetSequenceCounter(kNad, static_cast<uint8_t>(v1_->GetSequenceCounter(kNad) - 1));
  uint8_t window = 0;
  ASSERT_TRUE(v1_->ReadTimeWindow(kNad, &window));
  EXPECT_EQ(window, 2) << "the repeat keeps the reply of the frame it repeats";
  EXPECT_EQ(device.GetCalls().executed, executed);
  EXPECT_EQ(device.GetCalls().repeats, 1);

  // Strict numbering: a jump is adopted but not executed, so the read gets no answer.
  device.SetStrictNumbering(true);
  // From 0x40, the next read carries 0x41, a jump the strict device takes as its new number
  // without acting on it.
  v1_->SetSequenceCounter(kNad, 0x40);
  Clear();
  EXPECT_FALSE(v1_->ReadTimeWindow(kNad, &window));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading device configuration.")});
  // The expected list starts with the failed read's frame (0x41), since nothing was cleared in
  // between. The resync adds three status commands, 0x42 to 0x44, which bring the strict device
  // back in step.
  ASSERT_TRUE(v1_->ResyncDevice(kNad));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 0x41, 0xFC, 0x00, 0x00}), Cmd({kNad, 0x42, 0xFE}),
                                            Cmd({kNad, 0x43, 0xFE}), Cmd({kNad, 0x44, 0xFE})}));
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 0x44);
  ASSERT_TRUE(v1_->ReadTimeWindow(kNad, &window));
  EXPECT_EQ(window, 2);
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1BusTest, StatusProbeAndRead) {
  AddDevice();
  Enter(1);
  uint16_t answering = 0;
  uint8_t bytes[5] = {};
  // The status command goes out as number 2. The answering NAD is reply byte 0, and the five
  // status bytes are reply bytes 1 to 5 (2, FF, FF, FF, 01). The two bytes after them are not
  // copied.
  ASSERT_TRUE(v1_->ReadDeviceStatus(kNad, &answering, bytes));
  EXPECT_EQ(answering, kNad);
  EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{2, 0xFF, 0xFF, 0xFF, 0x01}));
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 2, 0xFE})});
  EXPECT_EQ(Data(kRep), (std::vector<Bytes>{{kNad, 2, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03}}));
  // The confirmation of the scan: the resync's three status commands, then the probe.
  Clear();
  // Confirmation runs a resync (numbers 3 to 5) and then the probe (6). Each of the four commands
  // gets a reply frame.
  EXPECT_TRUE(v1_->ConfirmBootloaderMode(kNad));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 3, 0xFE}), Cmd({kNad, 4, 0xFE}), Cmd({kNad, 5, 0xFE}),
                                            Cmd({kNad, 6, 0xFE})}));
  EXPECT_EQ(Data(kRep).size(), 4u);

  // Nobody at 0x22: the probe is silent, the read reports; neither is true.
  Clear();
  // Probe and confirmation fail without a report. Only the read variant reports the missing
  // answer, naming the NAD in hex.
  EXPECT_FALSE(v1_->ProbeDeviceStatus(0x22, &answering, bytes));
  EXPECT_FALSE(v1_->ConfirmBootloaderMode(0x22));
  EXPECT_EQ(Reports(), None());
  EXPECT_FALSE(v1_->ReadDeviceStatus(0x22, &answering, bytes));
  EXPECT_EQ(Reports(),
            std::vector<Report>{Error(1, "LIN interaction has failed while trying to get device status from NAD 0x22.")});

  // A status reply carrying another NAD does not confirm the NAD asked (the resync's three replies
  // carry it too: they are not examined).
  devices_[0]->InjectReplyNad(0x11, 4);
  EXPECT_FALSE(v1_->ConfirmBootloaderMode(kNad));
  EXPECT_EQ(Reports(), None());
  devices_[0]->InjectReplyNad(0x11, 3);
  EXPECT_TRUE(v1_->ConfirmBootloaderMode(kNad));

  // A strict device out of step answers the probe only after the resync.
  devices_[0]->SetStrictNumbering(true);
  // Even from a counter of 0x40, the strict device confirms, because the resync inside the
  // confirmation realigns it first.
  v1_->SetSequenceCounter(kNad, 0x40);
  EXPECT_TRUE(v1_->ConfirmBootloaderMode(kNad));
  v1_->SetSequenceCounter(kNad, 0x50);
  // A bare probe has no resync, so a strict device out of step stays silent. The probe still
  // reports nothing.
  EXPECT_FALSE(v1_->ProbeDeviceStatus(kNad, &answering, bytes)) << "without the resync";
  EXPECT_EQ(Reports(), None());

  // 0x7F and 0x100 are both refused as NADs before any frame goes out. Read and resync report, the
  // probe does not, which gives two reports per round.
  for (uint16_t bad : {uint16_t{0x7F}, uint16_t{0x100}}) {
    Clear();
    EXPECT_FALSE(v1_->ReadDeviceStatus(bad, &answering, bytes));
    EXPECT_FALSE(v1_->ProbeDeviceStatus(bad, &answering, bytes));
    EXPECT_FALSE(v1_->ResyncDevice(bad));
    EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "NAD out of range."), Error(1, "NAD out of range.")}));
    EXPECT_EQ(FrameCount(), 0u);
  }
}

TEST_F(BackendV1BusTest, IdentificationThroughReadByIdentifier) {
  AddDevice();
  Enter(1);
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  // Product ID and serial come from read-by-identifier requests on frame 0x3C, identifier 0 and
  // then identifier 1.
  ASSERT_TRUE(v1_->ProbeProductId(kNad, &supplier, &function, &variant));
  EXPECT_EQ(supplier, 0x1B64);
  EXPECT_EQ(function, 0x0480);
  EXPECT_EQ(variant, 0x01);
  uint32_t serial = 0;
  ASSERT_TRUE(v1_->ReadSerialNumber(kNad, &serial));
  EXPECT_EQ(serial, 0x12345678u);
  EXPECT_EQ(Data(0x3C), (std::vector<Bytes>{{kNad, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF},
                                            {kNad, 0x06, 0xB2, 0x01, 0xFF, 0x7F, 0xFF, 0xFF}}));
  // These requests use no number, so the counter stays at the 1 left by Enter(1).
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 1) << "identification does not number";
  EXPECT_FALSE(v1_->ProbeProductId(0x22, &supplier, &function, &variant));
  EXPECT_EQ(Reports(), None());
  // With nobody answering, the probe is silent while the read reports missing response data.
  EXPECT_FALSE(v1_->ReadProductId(0x22, &supplier, &function, &variant));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Missing data in diagnostic response.")});
  Clear();
  // NAD checks come before any frame. Each check has its own code-3 text.
  EXPECT_FALSE(v1_->ReadProductId(0x7F, &supplier, &function, &variant));
  EXPECT_FALSE(v1_->ReadSerialNumber(0x100, &serial));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(3, "NAD out of range while reading product ID."),
                                            Error(3, "NAD out of range while reading product serial number.")}));
  EXPECT_EQ(FrameCount(), 0u);
}

TEST_F(BackendV1BusTest, BlockReadsAndMemoryReads) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  const Bytes content = Counting(200, 3);
  // The 200 counting bytes are placed at flash address 0x8010 in the simulated device so the read
  // can be checked byte for byte.
  device.Poke(kFlash, 0x8010, content);
  Bytes read(200, 0);
  CZORProgressIndicator progress(0.0);
  ASSERT_TRUE(v1_->ReadMemory(kNad, 1, 0x8010, 200, read.data(), &progress));
  EXPECT_EQ(read, content);
  // The 200 bytes are read in blocks of at most 64: 64, 64 and 64 from 0x8010, 0x8050 and 0x8090,
  // then the remaining 8 from 0x80D0. Each block is its own numbered command, 2 to 5, with the
  // address high byte first.
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 2, 0xC4, 0x80, 0x10, 64, 1}), Cmd({kNad, 3, 0xC4, 0x80, 0x50, 64, 1}),
                                            Cmd({kNad, 4, 0xC4, 0x80, 0x90, 64, 1}), Cmd({kNad, 5, 0xC4, 0x80, 0xD0, 8, 1})}));
  const std::vector<Bytes> blocks = Data(kBlk);
  ASSERT_EQ(blocks.size(), 4u);
  // Even the 8-byte request gets a 67-byte block reply. Its header is NAD, number and 0xFF.
  EXPECT_EQ(blocks[3].size(), 67u);
  EXPECT_EQ(Bytes(blocks[3].begin(), blocks[3].begin() + 3), (Bytes{kNad, 5, 0xFF}));

  // Device error status and refused arguments.
  Clear();
  // The injected status code (0x05) appears in the report, formatted in hex.
  device.InjectErrorStatus(0x05, 0xC4);
  uint8_t block[64];
  EXPECT_FALSE(v1_->ReadBlock(kNad, 1, 0x8000, 16, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "Device reported an error (Code 0x05) while reading data from device.")});
  Clear();
  // Each refusal must give false and exactly one code-3 report, and no refusal may put a frame on
  // the bus.
  const struct {
    std::function<bool()> call;
    Report report;
  } refusals[] = {
      {[&] { return v1_->ReadBlock(kNad, 1, 0x8000, 0, block); },
       Error(3, "Only data block of size 1...64 byte can be read (Requested size 0).")},
      {[&] { return v1_->ReadBlock(kNad, 1, 0x8000, 65, block); },
       Error(3, "Only data block of size 1...64 byte can be read (Requested size 65).")},
      {[&] { return v1_->ReadBlock(kNad, 1, 0x8000, 8, nullptr); }, Error(3, "Missing data buffer in block read method.")},
      {[&] { return v1_->ReadBlock(0x7F, 1, 0x8000, 8, block); }, Error(3, "NAD out of range in block read method.")},
      {[&] { return v1_->ReadMemory(kNad, 1, 0x10000, 8, read.data(), nullptr); },
       Error(3, "Start address is out of range.")},
      {[&] { return v1_->ReadMemory(kNad, 1, 0xFFF0, 0x20, read.data(), nullptr); },
       Error(3, "Length of data to be read is out of range.")},
  };
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(refusal.call());
    EXPECT_EQ(Reports(), std::vector<Report>{refusal.report});
  }
  EXPECT_EQ(FrameCount(), 0u);
  // A zero-length read succeeds without sending anything, even with null buffers.
  EXPECT_TRUE(v1_->ReadMemory(kNad, 1, 0x8000, 0, nullptr, nullptr)) << "nothing to read";

  // A silent device and a short block reply end in their messages.
  device.SetSilent(true);
  EXPECT_FALSE(v1_->ReadBlock(kNad, 1, 0x8000, 8, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading data from device.")});
  device.SetSilent(false);
  device.InjectShortReply(10);
  EXPECT_FALSE(v1_->ReadBlock(kNad, 1, 0x8000, 8, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading data from device.")});
  device.InjectBadChecksum();
  EXPECT_FALSE(v1_->ReadBlock(kNad, 1, 0x8000, 8, block));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading data from device.")});
}

TEST_F(BackendV1BusTest, BaudrateChangeMovesDeviceAndTransport) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  ASSERT_TRUE(v1_->ChangeBaudrate(kNad, 57600, 0x0011));
  // The rate argument 0x0011 goes into the last two bytes of the command, high byte first.
  EXPECT_EQ(Data(kCmd), std::vector<Bytes>{Cmd({kNad, 2, 0xFC, 0x01, 0x04, 0x00, 0x11})});
  EXPECT_EQ(device.BitRate(), 57600u);
  EXPECT_EQ(transport_->GetBaudrate(), 57600u);
  uint8_t window = 0;
  Clear();
  ASSERT_TRUE(v1_->ReadTimeWindow(kNad, &window));
  // The next frame already runs at the new rate: the transport was switched after the command.
  EXPECT_EQ(bus_.Frames().front().bit_rate, 57600u);

  // The frame fails on the bus: the transport still follows the new rate, the result is false.
  box_.InjectCorruptEchoByte(3, 0x01);
  EXPECT_FALSE(v1_->ChangeBaudrate(kNad, 19200, 0x0034));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while changing baudrate.")});
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(device.BitRate(), 19200u) << "only the echo was wrong: the device switched";

  // Both at 57600 again (the device did not hear this one), then a device that does not switch:
  // out of reach at the rate the host moved to.
  ASSERT_TRUE(v1_->ChangeBaudrate(kNad, 57600, 0x0011));
  // The device now ignores the rate change. The host still moves to 19200, so later frames miss
  // the device, which stays at 57600.
  device.InjectNoRateSwitch();
  ASSERT_TRUE(v1_->ChangeBaudrate(kNad, 19200, 0x0034));
  EXPECT_EQ(device.BitRate(), 57600u);
  Clear();
  EXPECT_FALSE(v1_->ReadTimeWindow(kNad, &window));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while reading device configuration.")});
  // The NAD is checked before the bus, so the host stays at its current rate.
  EXPECT_FALSE(v1_->ChangeBaudrate(0x7F, 19200, 0x0034));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(3, "NAD out of range for changing baudrate.")});
}

TEST_F(BackendV1BusTest, ConfigurationReadsTakeTheirReplyBytes) {
  AddDevice();
  Enter(1);
  uint8_t byte = 0;
  // Each typed read sends the same command with its item ID in the last byte. The command list
  // below gives the IDs: time window 0x00, command ID 0x01, initial NAD 0x02, protocol version
  // 0x05, ZOR version 0x06, build 0x0A, serial 27, FBL pin 15.
  ASSERT_TRUE(v1_->ReadTimeWindow(kNad, &byte));
  EXPECT_EQ(byte, 0x01);
  ASSERT_TRUE(v1_->ReadCmdId(kNad, &byte));
  EXPECT_EQ(byte, 0x22);
  ASSERT_TRUE(v1_->ReadInitialNAD(kNad, &byte));
  EXPECT_EQ(byte, kNad);
  uint16_t version = 0;
  ASSERT_TRUE(v1_->ReadProtocolVersion(kNad, &version));
  EXPECT_EQ(version, 0x0103);
  uint32_t zor = 0;
  ASSERT_TRUE(v1_->ReadZORVersion(kNad, &zor));
  // The ZOR version is reply bytes 3 to 6 taken high byte first. ReadConfig of the same item 0x06
  // below shows the raw 00 02 05 11.
  EXPECT_EQ(zor, 0x00020511u);
  uint16_t build = 0;
  ASSERT_TRUE(v1_->ReadZORBuildVersion(kNad, &build));
  EXPECT_EQ(build, 0x012C);
  uint32_t serial = 0;
  ASSERT_TRUE(v1_->ReadDeviceSerial(kNad, &serial));
  EXPECT_EQ(serial, 0x12345678u);
  uint8_t pin = 0;
  uint8_t enabled = 0;
  ASSERT_TRUE(v1_->ReadFBLPin(kNad, &pin, &enabled));
  EXPECT_EQ(pin, 3);
  EXPECT_EQ(enabled, 1);
  Bytes six(6, 0);
  ASSERT_TRUE(v1_->ReadConfig(kNad, 0x06, 6, six.data()));
  EXPECT_EQ(six, (Bytes{0x00, 0x02, 0x05, 0x11, 0xFF, 0xFF})) << "reply bytes 3 to 7, then 0xFF";
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{
                            Cmd({kNad, 2, 0xFC, 0x00, 0x00}), Cmd({kNad, 3, 0xFC, 0x00, 0x01}),
                            Cmd({kNad, 4, 0xFC, 0x00, 0x02}), Cmd({kNad, 5, 0xFC, 0x00, 0x05}),
                            Cmd({kNad, 6, 0xFC, 0x00, 0x06}), Cmd({kNad, 7, 0xFC, 0x00, 0x0A}),
                            Cmd({kNad, 8, 0xFC, 0x00, 27}), Cmd({kNad, 9, 0xFC, 0x00, 15}),
                            Cmd({kNad, 10, 0xFC, 0x00, 0x06})}));
  // The reply header 10 ms after its command's step began (the break follows the step's start).
  const std::vector<v1_bus_test::Seen> seen = Traffic();
  // Each reply header must start at least 9000 µs after the frame before it, which is its command.
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].id == kRep) {
      EXPECT_GE(seen[i].start_us - seen[i - 1].start_us, 9000u);
    }
  }
  EXPECT_EQ(Reports(), None());

  // Once silent, each read reports failure with its own text naming what was being read.
  devices_[0]->SetSilent(true);
  EXPECT_FALSE(v1_->ReadProtocolVersion(kNad, &version));
  EXPECT_FALSE(v1_->ReadZORVersion(kNad, &zor));
  EXPECT_FALSE(v1_->ReadZORBuildVersion(kNad, &build));
  EXPECT_FALSE(v1_->ReadConfig(kNad, 0x06, 1, six.data()));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "LIN interaction has failed while reading device protocol version."),
                                            Error(1, "LIN interaction has failed while reading device ZOR version."),
                                            Error(1, "LIN interaction has failed while reading device ZOR build version."),
                                            Error(1, "LIN interaction has failed while reading device configuration.")}));
}

TEST_F(BackendV1BusTest, ConfigurationWritesReadBack) {
  sim::V1Device& device = AddDevice();
  Enter(1);
  const Bytes three{0x0A, 0x0B, 0x0C};
  ASSERT_TRUE(v1_->WriteConfig(kNad, 40, 3, three.data()));
  // A config write is a write command followed by a read-back of the same item, numbered 2 and 3.
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 2, 0xFC, 0x01, 40, 0x0A, 0x0B, 0x0C}),
                                            Cmd({kNad, 3, 0xFC, 0x00, 40})}));
  EXPECT_EQ(device.Item(40), three);
  const std::vector<v1_bus_test::Seen> seen = Traffic();
  // Three frames are seen: the write, the read-back command and its reply. The write itself draws
  // no reply frame.
  ASSERT_EQ(seen.size(), 3u);
  // The read-back starts at least 50 ms after the write began.
  EXPECT_GE(seen[1].start_us - seen[0].start_us, 50000u);
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), 3);

  const struct {
    std::function<bool()> call;
    uint8_t id;
    Bytes value;
  } writes[] = {
      {[&] { return v1_->WriteFBLPin(kNad, 7, 0); }, 15, {7, 0}},
      {[&] { return v1_->WriteAppCheckMode(kNad, 2); }, 13, {2}},
      {[&] { return v1_->WriteDisableFlashRead(kNad, 5); }, 14, {1}},
      {[&] { return v1_->WriteDisableFlashWrite(kNad, 1); }, 32, {1}},
      {[&] { return v1_->WriteProtectLevel(kNad, 0xFA); }, 29, {0xFA}},
      {[&] { return v1_->WriteDisableJTAG(kNad, 9); }, 30, {1}},
      {[&] { return v1_->WriteDisableSFRAccess(kNad, 1); }, 31, {1}},
      {[&] { return v1_->WriteTimeWindow(kNad, 3); }, 0, {3}},
  };
  for (const auto& write : writes) {
    EXPECT_TRUE(write.call()) << int(write.id);
    EXPECT_EQ(device.Item(write.id), write.value) << int(write.id);
  }
  uint8_t value = 0;
  ASSERT_TRUE(v1_->ReadAppCheckMode(kNad, &value));
  EXPECT_EQ(value, 2);
  ASSERT_TRUE(v1_->ReadProtectLevel(kNad, &value));
  EXPECT_EQ(value, 0xFA);
  ASSERT_TRUE(v1_->ReadDisableJTAG(kNad, &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Reports(), None());

  // Zero bytes: both frames go out, 8 reply bytes suffice.
  Clear();
  // Even with zero bytes and a null buffer, the write and the read-back are both sent.
  ASSERT_TRUE(v1_->WriteConfig(kNad, 40, 0, nullptr));
  EXPECT_EQ(Data(kCmd).size(), 2u);

  // A read-only item keeps its value: the read-back tells.
  const Bytes version{0x09, 0x09};
  // Item 0x05 keeps its two bytes, so the multi-byte mismatch gives the generic text. The one-byte
  // item 0x0A gives a text naming both values.
  EXPECT_FALSE(v1_->WriteConfig(kNad, 0x05, 2, version.data()));
  const uint8_t one = 0x44;
  EXPECT_FALSE(v1_->WriteConfig(kNad, 0x0A, 1, &one));
  EXPECT_EQ(Reports(), (std::vector<Report>{
                           Error(1, "Setting configuration data failed. Device reports different values."),
                           Error(1, "Setting configuration data failed. Device reports value 0x01 but 0x44 has been requested.")}));
  // A read-back reply of 5 bytes counts as a failed bus interaction, not a mismatch.
  device.InjectShortReply(5);
  EXPECT_FALSE(v1_->WriteConfig(kNad, 40, 1, &one));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while setting configuration data.")});

  // Restore, cookie, serial number.
  ASSERT_TRUE(v1_->RestoreDefaultConfig(kNad));
  EXPECT_EQ(device.Item(40), (Bytes{0, 0, 0}));
  ASSERT_TRUE(v1_->WriteAppCRCCookie(kNad, 0xA5));
  EXPECT_EQ(device.Cookie(), 0xA5);
  // An injected error status makes the cookie write fail with the code in the text. The cookie
  // stays at 0xA5.
  device.InjectErrorStatus(0x21, 0xFB);
  EXPECT_FALSE(v1_->WriteAppCRCCookie(kNad, 0x5A));
  device.InjectErrorStatus(0x22, 0xFD);
  EXPECT_FALSE(v1_->RestoreDefaultConfig(kNad));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "Setting application CRC cookie has failed with status code 0x21."),
                                            Error(1, "Setting default config has failed with status code 0x22.")}));
  EXPECT_EQ(device.Cookie(), 0xA5);
  Clear();
  const uint32_t serial = 0xA1B2C3D4;
  const uint8_t c = v1_->GetSequenceCounter(kNad);
  // The 32-bit serial is written low byte first as two items: 0x0B gets D4 C3 and 0x0C gets B2 A1.
  ASSERT_TRUE(v1_->WriteSerialNumber(kNad, &serial));
  EXPECT_EQ(device.Serial(), serial);
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, uint8_t(c + 1), 0xFC, 0x01, 0x0B, 0xD4, 0xC3}),
                                            Cmd({kNad, uint8_t(c + 2), 0xFC, 0x01, 0x0C, 0xB2, 0xA1})}));
  EXPECT_EQ(v1_->GetSequenceCounter(kNad), uint8_t(c + 3));
  EXPECT_EQ(Reports(), None());
}

TEST_F(BackendV1BusTest, TimeWindowAndInitialNadWrites) {
  sim::V1DeviceConfig config = DeviceConfig();
  sim::V1Device& device = AddDevice(config);
  Enter(1);
  // The refused write still gets a read-back, which shows type 1, so the report names both types.
  device.InjectErrorStatus(0x07, 0xFC);  // the write is refused; the read-back shows the old type
  EXPECT_FALSE(v1_->WriteTimeWindow(kNad, 2));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(
                           1, "Setting time-window has failed. Device reports time window type 1 but type 2 has been requested.")});

  // Read back at the old NAD: the new one takes effect at the next power-on.
  Clear();
  // The failed time-window write used numbers 2 and 3, so this write and its read-back go out as 4
  // and 5. With false as the last argument, the read-back goes to the old NAD.
  ASSERT_TRUE(v1_->WriteInitialNAD(kNad, 0x20, false));
  EXPECT_EQ(Data(kCmd), (std::vector<Bytes>{Cmd({kNad, 4, 0xFC, 0x01, 0x02, 0x20}), Cmd({kNad, 5, 0xFC, 0x00, 0x02})}));
  EXPECT_EQ(device.PowerOnNad(), 0x20);
  EXPECT_EQ(device.Nad(), kNad);
  // Asked at the new NAD, nobody answers yet.
  EXPECT_FALSE(v1_->WriteInitialNAD(kNad, 0x21, true));
  EXPECT_EQ(Reports(), std::vector<Report>{Error(1, "LIN interaction has failed while setting initial NAD configuration.")});

  // Without traffic: the same NAD, refused NADs and values.
  Clear();
  // Asking for the NAD already in use succeeds without any frame.
  EXPECT_TRUE(v1_->WriteInitialNAD(0x20, 0x20, true));
  const struct {
    std::function<bool()> call;
    Report report;
  } refusals[] = {
      {[&] { return v1_->WriteInitialNAD(0x20, 0x7F, true); }, Error(3, "New initial NAD out of range.")},
      {[&] { return v1_->WriteInitialNAD(0x7F, 0x20, true); }, Error(3, "NAD out of range while setting initial NAD configuration.")},
      {[&] { return v1_->WriteTimeWindow(kNad, 4); }, Error(3, "Time window argument of range.")},
      {[&] { return v1_->WriteTimeWindow(0x100, 1); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->WriteConfig(kNad, 40, 4, Bytes(4).data()); }, Error(3, "Too many bytes requested to be set in command.")},
      {[&] { return v1_->WriteConfig(0x7F, 40, 1, Bytes(1).data()); }, Error(3, "NAD out of range while setting initial NAD configuration.")},
      {[&] { return v1_->WriteFBLPin(kNad, 16, 1); }, Error(3, "Bootloader PIN configuration out of range.")},
      {[&] { return v1_->WriteAppCheckMode(kNad, 3); }, Error(3, "Invalid application check mode 3.")},
      {[&] { return v1_->WriteProtectLevel(kNad, 2); }, Error(3, "Invalid protection level number.")},
      {[&] { return v1_->ReadConfig(0x7F, 1, 1, Bytes(1).data()); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->ReadTimeWindow(0x100, nullptr); }, Error(3, "NAD out of range in read conf.")},
      {[&] { return v1_->RestoreDefaultConfig(0x7F); }, Error(3, "NAD out of range in setting config defaults.")},
      {[&] { return v1_->WriteAppCRCCookie(0x7F, 1); }, Error(3, "NAD out of range in setting application CRC cookie.")},
      {[&] { return v1_->WriteSerialNumber(0x7F, nullptr); }, Error(3, "NAD out of range while setting initial NAD configuration.")},
  };
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(refusal.call());
    EXPECT_EQ(Reports(), std::vector<Report>{refusal.report});
  }
  // Key lengths 3 and 1 fail with no report and no frame. Together with the refusals, the whole
  // block sends nothing.
  uint8_t key[2] = {1, 2};
  EXPECT_FALSE(v1_->ReadFTPKey(kNad, 3, key));
  EXPECT_FALSE(v1_->WriteFTPKey(kNad, 1, key));
  EXPECT_EQ(Reports(), None());
  EXPECT_EQ(FrameCount(), 0u);
}

TEST_F(BackendV1BusTest, FtpKeyBytesAreTwoItems) {
  sim::V1DeviceConfig config = DeviceConfig();
  // Items 5 and 6 become one-byte entries, one for each key byte.
  config.items[5] = {{0x00}, true};
  config.items[6] = {{0x00}, true};
  sim::V1Device& device = AddDevice(config);
  Enter(1);
  const uint8_t key[2] = {0x3C, 0xC3};
  ASSERT_TRUE(v1_->WriteFTPKey(kNad, 2, key));
  EXPECT_EQ(device.Item(5), Bytes{0x3C});
  EXPECT_EQ(device.Item(6), Bytes{0xC3});
  uint8_t read[2] = {};
  ASSERT_TRUE(v1_->ReadFTPKey(kNad, 2, read));
  EXPECT_EQ(Bytes(read, read + 2), (Bytes{0x3C, 0xC3}));
  // Six command frames fit a write and a read-back for each of the two key bytes, plus one read
  // for each byte.
  EXPECT_EQ(Data(kCmd).size(), 6u);
}

TEST_F(BackendV1BusTest, WithoutTransportEveryOperationFails) {
  // Both backends are built with a null transport, so every bus operation must fail early.
  CZORBackend v1(nullptr, &root_);
  CZORBackendV1_1 v11(nullptr, &root_);
  uint8_t byte = 0;
  uint16_t word = 0;
  EXPECT_FALSE(v1.EnterZOR(1, false, true));
  EXPECT_FALSE(v1.ReadTimeWindow(kNad, &byte));
  EXPECT_FALSE(v1.ProgramFlash(kNad, 0x40, Bytes(64).data(), 64, 0x8000, nullptr, nullptr, 0));
  EXPECT_FALSE(v11.ReadSCIDivider(kNad, &word));
  EXPECT_FALSE(v11.WriteData(kNad, Bytes(4).data(), 4, 0x100, nullptr, 0));
  // Each operation reports "Missing transport." once, with its backend's own source: ZORBE for V1,
  // ZORBEV1_1 for V1.1.
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "Missing transport."), Error(1, "Missing transport."),
                                            Error(1, "Missing transport."), {"ZORBEV1_1", 1, "Missing transport."},
                                            {"ZORBEV1_1", 1, "Missing transport."}}));
  // The probes stay silent; the confirmation reports only through its resync.
  EXPECT_FALSE(v1.ProbeProductId(kNad, &word, &word, &byte));
  EXPECT_FALSE(v1.ProbeDeviceStatus(kNad, &word, nullptr));
  EXPECT_FALSE(v11.ProbeDeviceStatus(kNad, &word, nullptr));
  EXPECT_EQ(Reports(), None());
  EXPECT_FALSE(v1.ConfirmBootloaderMode(kNad));
  EXPECT_FALSE(v11.ConfirmBootloaderMode(kNad));
  EXPECT_EQ(Reports(), (std::vector<Report>{Error(1, "Missing transport."), {"ZORBEV1_1", 1, "Missing transport."}}));
}

}  // namespace
