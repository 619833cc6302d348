// The V2 backend against simulated V2 devices on the simulated bus, through the real TRB transport.
#include "bootloader/protocol/backend_v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/protocol/pdu_transport.h"
#include "lin/transport/sequence.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tests/support/wait_for.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::kFlashId;
using v2_bus_test::kFlatId;
using v2_bus_test::kNad;
using v2_bus_test::Key;
using v2_bus_test::Report;
using v2_bus_test::Section;

// Returns a copy of a with b appended, which builds expected requests from a fixed header and a
// payload. For example, Cat({0xBB, 0x02}, Key()) gives 0xBB, 0x02 followed by every key byte.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies the flash password array into Bytes. This lets it be passed where the backend takes a
// byte vector and be appended to expected requests with Cat.
const Bytes kFlashPasswords(kZORMemPasswordsFlash.begin(), kZORMemPasswordsFlash.end());

// Fixture over the shared V2 bus fixture. It adds helpers that narrow the recorded traffic and
// reports to what one backend call produced.
class BackendV2BusTest : public v2_bus_test::V2BusTest {
 protected:
  // Keeps only the reports whose source is "ZORBEV2". Transport reports such as those from "LINTR"
  // do not disturb comparisons against an expected backend report list.
  std::vector<Report> BackendReports() { return ReportsOf("ZORBEV2"); }
  // Returns the last request PDU seen on the bus, or an empty vector when there was none. A test
  // with no traffic then fails its comparison instead of calling back() on an empty vector.
  Bytes LastRequest() {
    const std::vector<Bytes> requests = Requests();
    return requests.empty() ? Bytes{} : requests.back();
  }
  // Section descriptors for the fixture's two ids. By the refusal texts below, FLASH carries
  // 16-bit address fields and is erasable in 256-byte steps, while FLAT carries 32-bit fields and
  // is not erasable.
  std::unique_ptr<ZORMemorySectionDesc> flash_ = Section(kFlashId);
  std::unique_ptr<ZORMemorySectionDesc> flat_ = Section(kFlatId);
};

// Enters the bootloader by broadcast, then identifies and confirms one device. It also checks that
// a missing device fails quietly for probes but with a report for reads.
TEST_F(BackendV2BusTest, EnterIdentifyAndConfirm) {
  sim::V2Device& device = AddDevice();
  // Count 3 puts three enter frames on the bus, and the second argument true lets the fixture's
  // box pulse the power before the broadcast.
  ASSERT_TRUE(backend_->EnterZOR(3, true, false));
  EXPECT_TRUE(device.InBootloader());
  EXPECT_GE(box_.power_pulses(), 1) << "the devices restart before the broadcast";
  // Broadcast NAD 0x7F, a single-frame PCI with two data bytes, the request 0xBB 0x80, and the
  // unused bytes padded with 0xFF.
  const LINTpFrame enter{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(MasterFrames(), (std::vector<LINTpFrame>{enter, enter, enter}));

  bus_.ClearFrames();
  const int pulses = box_.power_pulses();
  // Here the second argument is false, so no power pulse is expected, and a count of 0 still sends
  // one frame rather than none.
  ASSERT_TRUE(backend_->EnterZOR(0, false, true));
  EXPECT_EQ(MasterFrames(), std::vector<LINTpFrame>{enter}) << "count 0 sends one frame";
  EXPECT_EQ(box_.power_pulses(), pulses);

  bus_.ClearFrames();
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  ASSERT_TRUE(backend_->ProbeProductId(kNad, &supplier, &function, &variant));
  // The standard LIN read-by-identifier request 0xB2 with identifier 0 and wildcard supplier
  // 0x7FFF and function 0xFFFF, both little-endian. A device of any product therefore answers.
  EXPECT_EQ(MasterFrames(), (std::vector<LINTpFrame>{{kNad, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF}}));
  EXPECT_EQ(supplier, 0x1B64);
  EXPECT_EQ(function, 0x0467);
  EXPECT_EQ(variant, 0x19);
  uint32_t serial = 0;
  ASSERT_TRUE(backend_->ReadSerialNumber(kNad, &serial));
  EXPECT_EQ(serial, 0xCAFEBABEu);
  EXPECT_TRUE(backend_->ConfirmBootloaderMode(kNad));
  // Confirmation sends sub-function 0x01, the same one ReadBootloaderInfo uses in RecordReads.
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x01}));
  EXPECT_EQ(Reports(), std::vector<Report>{});

  // Nobody at this NAD: the probes fail without a word, the reads with theirs.
  EXPECT_FALSE(backend_->ProbeProductId(0x22, &supplier, &function, &variant));
  // Both probe-style calls return false and add nothing to the full report list, as the next line
  // checks.
  EXPECT_FALSE(backend_->ConfirmBootloaderMode(0x22));
  EXPECT_EQ(Reports(), std::vector<Report>{});
  // ReadProductId does the same exchange as the probe but reports at level 1 when no answer comes.
  EXPECT_FALSE(backend_->ReadProductId(0x22, &supplier, &function, &variant));
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 1, "Missing data in diagnostic response."}}));
}

// Each command in its response form (last argument 0) must put exactly one request PDU on the bus,
// followed by a single response header after the expected wait.
TEST_F(BackendV2BusTest, CommandsGoOutExactlyAndWaitForTheirAnswer) {
  sim::V2Device& device = AddDevice();
  Unlock();
  // Each case holds the call, its exact request bytes, and the microseconds expected between
  // request and header. Multi-byte fields go out little-endian: CallProc address 0x8000 becomes
  // 0x00, 0x80, and with the 32-bit flag 0x01000010 becomes 0x10, 0x00, 0x00, 0x01. EraseMemory
  // puts section byte 0x03, start 0x0100 and length 0x200 as 0x00, 0x01, 0x00, 0x02. ExitZOR's
  // delay 100 becomes 0x64, 0x00, and its wait is 10000 whatever else is passed.
  const struct {
    std::function<bool()> call;
    Bytes request;
    uint64_t wait;
  } cases[] = {
      {[&] { return backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0); }, Cat({0xBB, 0x02}, Key()), 30000},
      {[&] { return backend_->SetMemPasswords(kNad, kFlashPasswords, 2, 20000, 0); },
       Cat({0xBB, 0x04, 0x02}, kFlashPasswords), 20000},
      {[&] { return backend_->SetConfig(kNad, Bytes(28, 0x00), 1, 15000, 0); }, Cat({0xBB, 0x12, 0x01}, Bytes(28)),
       15000},
      {[&] { return backend_->SetDeviceAddress(kNad, {kNad}, 3, 10000, 0); }, Bytes{0xBB, 0x18, 0x03, kNad}, 10000},
      {[&] { return backend_->ModifyAppInfo(kNad, 0x05, 25000, 0); }, Bytes{0xBB, 0x14, 0x05}, 25000},
      {[&] { return backend_->CallProc(kNad, 0x03, 0x8000, false, 50000, 0); }, Bytes{0xBB, 0x30, 0x03, 0x00, 0x80},
       50000},
      {[&] { return backend_->CallProc(kNad, 0xC2, 0x01000010, true, 10000, 0); },
       Bytes{0xBB, 0x30, 0xC2, 0x10, 0x00, 0x00, 0x01}, 10000},
      {[&] { return backend_->EraseMemory(kNad, flash_.get(), 0x0100, 0x200, 40000, 0); },
       Bytes{0xBB, 0x23, 0x03, 0x00, 0x01, 0x00, 0x02}, 40000},
      {[&] { return backend_->ExitZOR(kNad, 2, 100, 0); }, Bytes{0xBB, 0x70, 0x02, 0x64, 0x00}, 10000},
  };
  for (const auto& c : cases) {
    // Prints the request bytes so a failure names its case.
    SCOPED_TRACE(testing::PrintToString(c.request));
    bus_.ClearFrames();
    EXPECT_TRUE(c.call());
    EXPECT_EQ(Requests(), std::vector<Bytes>{c.request});
    // One header means the answer was fetched once, with no polling.
    EXPECT_EQ(Headers(), 1);
    // The gap between the request and its header must match the case's wait, which is the
    // response-wait argument of each call.
    EXPECT_TRUE(IsOneWait(RequestToHeader(), c.wait));
    EXPECT_EQ(BackendReports(), std::vector<Report>{});
  }
  // The device's record of calls shows the effects landed. The last ModifyAppInfo value was 0x05
  // and the last procedure address was the 32-bit one.
  EXPECT_EQ(device.GetCalls().app_info_value, 0x05);
  EXPECT_EQ(device.GetCalls().procedure_address, 0x01000010u);
  EXPECT_EQ(device.GetCalls().exits, 1);
  // The ExitZOR case ran last and took the device out of the bootloader.
  EXPECT_FALSE(device.InBootloader());
}

// The no-response forms (last argument 1) set bit 0x80 in the sub-function, for example 0x02 to
// 0x82 and 0x30 to 0xB0. They ask for no header and wait once after their last frame.
TEST_F(BackendV2BusTest, NoResponseFormsWaitAndReadNothing) {
  sim::V2Device& device = AddDevice();
  Unlock();
  // The wait is the call's response-wait argument for a single NAD. For the broadcast cases at
  // 0x7F it is 0, even where ModifyAppInfo passes 90000.
  const struct {
    std::function<bool()> call;
    Bytes request;
    uint64_t wait_us;  // the call's one wait after its frames
  } cases[] = {
      {[&] { return backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 1); }, Cat({0xBB, 0x82}, Key()), 30000},
      {[&] { return backend_->SetMemPasswords(kNad, kFlashPasswords, 2, 60000, 1); },
       Cat({0xBB, 0x84, 0x02}, kFlashPasswords), 60000},
      {[&] { return backend_->SetConfig(0x7F, Bytes(28, 0x00), 1, 0, 1); }, Cat({0xBB, 0x92, 0x01}, Bytes(28)), 0},
      {[&] { return backend_->SetDeviceAddress(kNad, {kNad}, 3, 30000, 1); }, Bytes{0xBB, 0x98, 0x03, kNad}, 30000},
      {[&] { return backend_->ModifyAppInfo(0x7F, 0x07, 90000, 1); }, Bytes{0xBB, 0x94, 0x07}, 0},
      {[&] { return backend_->CallProc(kNad, 0x03, 0x8002, false, 70000, 1); }, Bytes{0xBB, 0xB0, 0x03, 0x02, 0x80},
       70000},
      {[&] { return backend_->EraseMemory(kNad, flash_.get(), 0x0000, 0x100, 80000, 1); },
       Bytes{0xBB, 0xA3, 0x03, 0x00, 0x00, 0x00, 0x01}, 80000},
      {[&] { return backend_->ExitZOR(0x7F, 2, 100, 1); }, Bytes{0xBB, 0xF0, 0x02, 0x64, 0x00}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    bus_.ClearFrames();
    EXPECT_TRUE(c.call());
    EXPECT_EQ(Requests(), std::vector<Bytes>{c.request});
    // No header at all: nothing is read back in the no-response form.
    EXPECT_EQ(Headers(), 0);
    const std::vector<sim::BusFrame> frames = BusFrames();
    ASSERT_FALSE(frames.empty());
    // Measured from the end of the last frame, since no header follows to measure against.
    EXPECT_TRUE(IsOneWait(SinceLastFrame(), c.wait_us));
    EXPECT_EQ(BackendReports(), std::vector<Report>{});
  }
  // The broadcast ModifyAppInfo with 0x07 and the CallProc at 0x8002 both reached the device,
  // though nothing was read back.
  EXPECT_EQ(device.GetCalls().app_info_value, 0x07);
  EXPECT_EQ(device.GetCalls().procedure_address, 0x8002u);
  EXPECT_FALSE(device.InBootloader()) << "the broadcast exit reached the device";
}

// Writes, reads and checks memory through both sections. It covers write modes 0 (answer after the
// wait), 1 (no answer) and 2 (polled).
TEST_F(BackendV2BusTest, MemoryInEveryWriteMode) {
  sim::V2Device& device = AddDevice();
  Unlock();
  // Passwords and an erase of the first 0x100 bytes come first, as the writes below need them.
  ASSERT_TRUE(backend_->SetMemPasswords(kNad, kFlashPasswords, 2, 10000, 0));
  ASSERT_TRUE(backend_->EraseMemory(kNad, flash_.get(), 0x0000, 0x100, 20000, 0));

  // Mode 0: one answer after the response wait. Addresses are offsets in the section.
  const Bytes first = Counting(16, 0x10);
  bus_.ClearFrames();
  // The arguments after the address are 10000 and a 20 ms response wait. The request is 0xBB 0x22,
  // section 0x03, the 16-bit offset, then the data.
  ASSERT_TRUE(backend_->WriteMemory(kNad, flash_.get(), first.data(), 16, 0x0000, 10000, 20000, 0));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0x22, 0x03, 0x00, 0x00}, first)});
  EXPECT_TRUE(IsOneWait(RequestToHeader(), 20000));
  EXPECT_EQ(device.PeekMemory(kFlashId, 0, 16), first);

  // Mode 1: no answer; the frames end with one response wait.
  const Bytes second = Counting(16, 0x40);
  bus_.ClearFrames();
  // Mode 1 sets bit 0x80 in the sub-function (0x22 to 0xA2), and offset 0x0010 goes out as 0x10,
  // 0x00. The 2 s response wait is spent once after the frames.
  ASSERT_TRUE(backend_->WriteMemory(kNad, flash_.get(), second.data(), 16, 0x0010, 10000, 2000000, 1));
  EXPECT_EQ(Requests(), std::vector<Bytes>{Cat({0xBB, 0xA2, 0x03, 0x10, 0x00}, second)});
  EXPECT_EQ(Headers(), 0);
  EXPECT_TRUE(IsOneWait(SinceLastFrame(), 2000000)) << "the no-response write waits once";
  EXPECT_EQ(device.PeekMemory(kFlashId, 0x10, 16), second);

  // Mode 2: polled until the busy device answers.
  {
    // With a 400 ms write busy time and a 1 s response wait, mode 2 must poll. It sends at least
    // two headers and at most 50 before the device answers.
    auto lock = attached_.Lock();
    device.MutableConfig().busy.write_us = 400000;
  }
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->WriteMemory(kNad, flash_.get(), first.data(), 16, 0x0020, 10000, 1000000, 2));
  EXPECT_GE(Headers(), 2);
  EXPECT_LE(Headers(), 50);
  EXPECT_EQ(device.PeekMemory(kFlashId, 0x20, 16), first);
  // A response wait of 20 ms allows exactly one attempt.
  bus_.ClearFrames();
  // The 20 ms response wait is far below the 400 ms busy time, so the first poll goes unanswered.
  // The call fails after that single header without a backend report.
  EXPECT_FALSE(backend_->WriteMemory(kNad, flash_.get(), first.data(), 16, 0x0030, 10000, 20000, 2));
  EXPECT_EQ(Headers(), 1);
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
  {
    auto lock = attached_.Lock();
    // Restores the default busy time. The sleep after it lets the still-running write at 0x0030
    // finish before the next request.
    device.MutableConfig().busy.write_us = sim::V2BusyTimes{}.write_us;
  }
  platform::SleepMicroseconds(400000);  // the device ends its write

  // Read and check back.
  bus_.ClearFrames();
  Bytes read(32, 0x00);
  // Reads 32 bytes from offset 0, so it covers the two writes at 0x0000 and 0x0010. The request is
  // section 0x03, offset 0x0000, and length 0x0020 as 0x20, 0x00.
  ASSERT_TRUE(backend_->ReadMemory(kNad, flash_.get(), 0x0000, 32, read.data(), 10000, 10000));
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x20, 0x03, 0x00, 0x00, 0x20, 0x00}));
  EXPECT_EQ(read, Cat(first, second));
  // The device's check is the section's check type (CCITT CRC-16) over the range.
  uint16_t check = 0;
  // The length 0x100 goes out as 0x00, 0x01, and the result is compared against the check computed
  // here from the device's own memory.
  ASSERT_TRUE(backend_->CheckMemory(kNad, flash_.get(), 0x0000, 0x100, &check, 10000));
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x21, 0x03, 0x00, 0x00, 0x00, 0x01}));
  const Bytes content = device.PeekMemory(kFlashId, 0, 0x100);
  EXPECT_EQ(check, v2_bus_test::CheckValue(kIntegrityCheckCCITTCRC16, content));
  // The flat view sees the same bytes at FLASH's CPU address.
  Bytes cpu(8);
  // Offset 0x10 in the flat section at FLASH's CPU address lands on the bytes of the second write.
  // The flat section therefore addresses the same memory by CPU address.
  ASSERT_TRUE(backend_->ReadMemory(kNad, flat_.get(), v2_bus_test::kFlashCpuAddress + 0x10, 8, cpu.data(), 10000, 10000));
  EXPECT_EQ(cpu, Bytes(second.begin(), second.begin() + 8));

  // 32-bit fields, and a broadcast write in the no-response form.
  const Bytes flat{1, 2, 3, 4, 5, 6, 7, 8};
  bus_.ClearFrames();
  // A broadcast write is allowed in mode 1, though RefusedArgumentsSendNothing shows mode 2
  // refused. Section 0xC2 carries the address as four bytes, 0x01000008 becoming 0x08, 0x00, 0x00,
  // 0x01.
  ASSERT_TRUE(backend_->WriteMemory(0x7F, flat_.get(), flat.data(), 8, 0x01000008, 10000, 10000, 1));
  EXPECT_EQ(LastRequest(), Cat({0xBB, 0xA2, 0xC2, 0x08, 0x00, 0x00, 0x01}, flat));
  Bytes flat_read(8);
  ASSERT_TRUE(backend_->ReadMemory(kNad, flat_.get(), 0x01000008, 8, flat_read.data(), 10000, 10000));
  // In the 32-bit section the length is also four bytes, so 8 becomes 0x08, 0x00, 0x00, 0x00.
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x20, 0xC2, 0x08, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(flat_read, flat);
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
}

// Record reads send only 0xBB and a sub-function, then return the whole answer. Length or tag
// faults fail with a row-specific message and leave the caller's vector as it was.
TEST_F(BackendV2BusTest, RecordReads) {
  sim::V2Device& device = AddDevice();
  Unlock();
  // Each case holds the call, its sub-function, the answer length the call is given, and the
  // expected request-to-header wait. ReadAppInfo is the one case where 200000 µs is expected.
  const struct {
    std::function<bool(Bytes&)> call;
    uint8_t sub_function;
    size_t length;
    uint64_t wait;
  } cases[] = {
      {[&](Bytes& r) { return backend_->ReadBootloaderInfo(kNad, 30, r, 3); }, 0x01, 30, 10000},
      {[&](Bytes& r) { return backend_->ReadStaticConfig(kNad, 80, r, 15); }, 0x10, 80, 10000},
      {[&](Bytes& r) { return backend_->ReadConfig(kNad, 30, r, 1); }, 0x11, 30, 10000},
      {[&](Bytes& r) { return backend_->ReadAppInfo(kNad, 18, r, 2, 10000); }, 0x13, 18, 200000},
      {[&](Bytes& r) { return backend_->ReadEffectiveAccessFlags(kNad, 3, r, 8); }, 0x15, 3, 10000},
      {[&](Bytes& r) { return backend_->ReadDeviceAddress(kNad, 3, r, 3); }, 0x17, 3, 10000},
      {[&](Bytes& r) { return backend_->GetFuncletBufferInfo(kNad, 7, r, 2); }, 0x31, 7, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.sub_function});
    bus_.ClearFrames();
    Bytes response;
    ASSERT_TRUE(c.call(response));
    EXPECT_EQ(Requests(), std::vector<Bytes>{Bytes({0xBB, c.sub_function})});
    EXPECT_TRUE(IsOneWait(RequestToHeader(), c.wait));
    ASSERT_EQ(response.size(), c.length);
    // 0xFB is the request byte 0xBB plus 0x40, the positive-response form, and it leads every
    // record returned.
    EXPECT_EQ(response[0], 0xFB);
  }
  EXPECT_EQ(BackendReports(), std::vector<Report>{});

  // One byte more, one byte less, another tag: the row's failure message, the vector untouched.
  for (int delta : {1, -1}) {
    // The record comes back one byte longer, then one byte shorter, than the 30 asked for. Both
    // are refused.
    device.InjectRecordFault(std::nullopt, delta);
    Bytes response{0xEE};
    EXPECT_FALSE(backend_->ReadBootloaderInfo(kNad, 30, response, 3));
    // The vector is pre-filled with 0xEE to show a failed read writes nothing into it.
    EXPECT_EQ(response, Bytes{0xEE});
    EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, "Reading bootloader information has failed."}}));
  }
  // Injects a record with tag 4 instead of the static config's 0x10, with the length left as
  // expected.
  device.InjectRecordFault(uint8_t{4});
  Bytes response;
  EXPECT_FALSE(backend_->ReadStaticConfig(kNad, 80, response, 15));
  EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, "Reading static config has failed."}}));
}

// Each negative response code injected on ModifyAppInfo yields its own level-2 text. Any code not
// listed, here 0x99, yields the generic unknown-code text.
TEST_F(BackendV2BusTest, EveryNegativeResponseCodeGivesItsText) {
  sim::V2Device& device = AddDevice();
  Unlock();
  const struct {
    uint8_t code;
    const char* text;
  } cases[] = {
      {0x12, "(Sub) Function not supported."},
      {0x13, "Message format error."},
      {0x14, "Response will be too long."},
      {0x22, "Precondition incorrect."},
      {0x31, "Parameter out of range."},
      {0x33, "Access denied (missmatching or not set key?)."},
      {0x70, "Parameter / allignment error."},
      {0x99, "Unknown error code received."},
  };
  for (const auto& c : cases) {
    device.InjectNegativeResponse(c.code);
    EXPECT_FALSE(backend_->ModifyAppInfo(kNad, 1, 10000, 0));
    EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 2, c.text}})) << int{c.code};
  }
  // The device's own refusals.
  const Bytes wrong_key(8, 0x00);
  // An all-zero key is refused by the device itself with 0x33, not by the host.
  EXPECT_FALSE(backend_->SetKey(kNad, wrong_key.data(), 0));
  EXPECT_EQ(BackendReports(),
            (std::vector<Report>{{"ZORBEV2", 2, "Access denied (missmatching or not set key?)."}}));
  Bytes read(4);
  // After the refused key, a memory read gets the same access-denied answer.
  EXPECT_FALSE(backend_->ReadMemory(kNad, flash_.get(), 0x0000, 4, read.data(), 10000, 10000));
  EXPECT_EQ(BackendReports(),
            (std::vector<Report>{{"ZORBEV2", 2, "Access denied (missmatching or not set key?)."}}));
}

// Arguments the host can reject are refused before any traffic. Each yields a level-3 report, and
// the line log shows no write afterwards.
TEST_F(BackendV2BusTest, RefusedArgumentsSendNothing) {
  AddDevice();
  Unlock();
  // Clears the setup traffic from Unlock so the check after the loop sees only this test's writes.
  line_.log().Clear();
  Bytes data(8, 0x11);
  Bytes response;
  uint16_t value = 0;
  uint16_t id = 0;
  // Range cases follow the field sizes. NADs above 0xFF are refused everywhere, and 0x7F is
  // refused for reads and for response-less broadcast commands. 0xFFFC + 8 passes 0xFFFF and
  // 0xFFFFFFFC + 8 overflows 32 bits. A CallProc address of 0x10000 exceeds 16 bits without the
  // 32-bit flag, and an ExitZOR delay of 0x10000 exceeds its 16-bit field. Read and write lengths,
  // including 0, and read starts must be multiples of 4. Erase starts must be multiples of 256.
  const struct {
    std::function<bool()> call;
    const char* text;
  } cases[] = {
      {[&] { return backend_->SetKey(0x100, Key().data(), 0); }, "NAD out of range in set key method."},
      {[&] { return backend_->SetKey(0x7F, Key().data(), 0); }, "Broadcast set key requires response flag to be set."},
      {[&] { return backend_->SetKey(kNad, nullptr, 0); }, "Missing key."},
      {[&] { return backend_->SetConfig(0x7F, data, 1, 0, 0); }, "Broadcast set config requires response flag to be set."},
      {[&] { return backend_->SetConfig(kNad, {}, 1, 0, 0); }, "Missing data in set config method."},
      {[&] { return backend_->SetMemPasswords(kNad, {}, 2, 0, 0); }, "Missing data in set memory passwords method."},
      {[&] { return backend_->SetDeviceAddress(0x100, data, 3, 0, 1); }, "NAD out of range in set device address method."},
      {[&] { return backend_->ModifyAppInfo(0x7F, 1, 0, 0); }, "Broadcast Modify App Info requires response flag to be set."},
      {[&] { return backend_->CallProc(kNad, 3, 0x10000, false, 0, 0); }, "Address out of range for call procedure method."},
      {[&] { return backend_->ExitZOR(kNad, 2, 0x10000, 0); }, "Delay time value out of range for close ZOR method."},
      {[&] { return backend_->ReadConfig(0x7F, 30, response, 1); }, "NAD out of range in read conf method."},
      {[&] { return backend_->ReadAppInfo(0x100, 18, response, 2, 0); }, "NAD out of range in read app info method."},
      {[&] { return backend_->ReadMemory(kNad, flash_.get(), 0x0000, 4, nullptr, 0, 0); },
       "Missing data buffer in memory read method."},
      {[&] { return backend_->ReadMemory(0x7F, flash_.get(), 0x0000, 4, data.data(), 0, 0); },
       "NAD out of range in memory read method."},
      {[&] { return backend_->ReadMemory(kNad, flash_.get(), 0x0000, 0, data.data(), 0, 0); },
       "Lenght of data to be read memory to be aligned to 4 bytes."},
      {[&] { return backend_->ReadMemory(kNad, flash_.get(), 0x0000, 6, data.data(), 0, 0); },
       "Lenght of data to be read memory to be aligned to 4 bytes."},
      {[&] { return backend_->ReadMemory(kNad, flash_.get(), 0x0002, 4, data.data(), 0, 0); },
       "Start address for read memory needs to be aligned to 4 bytes."},
      {[&] { return backend_->ReadMemory(kNad, flash_.get(), 0x12344, 4, data.data(), 0, 0); },
       "Address range 0x00012344 + 0x4 does not fit the 16-bit fields of memory section 'FLASH'."},
      {[&] { return backend_->CheckMemory(kNad, nullptr, 0, 4, &value, 0); },
       "Missing memory section in memory check method."},
      {[&] { return backend_->CheckMemory(kNad, flash_.get(), 0xFFFC, 8, &value, 0); },
       "Address range 0x0000fffc + 0x8 does not fit the 16-bit fields of memory section 'FLASH'."},
      {[&] { return backend_->WriteMemory(kNad, flash_.get(), nullptr, 4, 0x0000, 0, 0, 0); }, "Missing data for write memory."},
      {[&] { return backend_->WriteMemory(kNad, nullptr, data.data(), 4, 0x0000, 0, 0, 0); },
       "Missing memory section for write memory."},
      {[&] { return backend_->WriteMemory(0x7F, flash_.get(), data.data(), 4, 0x0000, 0, 0, 2); },
       "Broadcast memory writing requires response flag to be set."},
      {[&] { return backend_->WriteMemory(kNad, flash_.get(), data.data(), 6, 0x0000, 0, 0, 0); },
       "Lenght of data to be write memory to be aligned to 4 bytes."},
      {[&] { return backend_->WriteMemory(kNad, flat_.get(), data.data(), 8, 0xFFFFFFFC, 0, 0, 0); },
       "Address range 0xfffffffc + 0x8 does not fit the 32-bit fields of memory section 'FLAT'."},
      {[&] { return backend_->EraseMemory(kNad, flat_.get(), 0, 4, 0, 0); }, "The memory section 'FLAT' is not erasable."},
      {[&] { return backend_->EraseMemory(kNad, flash_.get(), 0x0080, 0x100, 0, 0); },
       "Start address for erase memory needs to be aligned to 256 bytes."},
      {[&] { return backend_->EraseMemory(0x7F, flash_.get(), 0x0000, 0x100, 0, 0); },
       "Broadcast memory erasing requires response flag to be set."},
      {[&] { return backend_->SetCurrentSpeed(kNad, 0x1000000, false, 0); },
       "Baudrate value out of range for set current speed method."},
      {[&] { return backend_->SetCurrentSpeed(0x7F, 38400, false, 0); },
       "Broadcast set current speed requires response flag to be set."},
      {[&] { return backend_->SetCurrentSpeed(kNad, 0, false, 1); },
       "Baudrate value out of range for set current speed method."},
      {[&] { return backend_->SetConfigAndBaudrate(kNad, {}, 38400, 0, 0); }, "Missing data in set config method."},
      {[&] { return backend_->SetConfigAndBaudrate(kNad, data, -1, 0, 0); },
       "Baudrate value out of range in set config method."},
      {[&] { return backend_->ReadProductId(0x7F, &id, &id, nullptr); }, "NAD out of range while reading product ID."},
      {[&] { return backend_->ReadSerialNumber(0x100, nullptr); }, "NAD out of range while reading product serial number."},
      {[&] { return backend_->AutoAddress(0x20, 0x10, Key().data(), 0xB5, 0x02, nullptr); },
       "End NAD lower than start NAD."},
      {[&] { return backend_->AutoAddress(0x7F, 0x80, Key().data(), 0xB5, 0x02, nullptr); },
       "Start NAD out of range for auto adressing."},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.text;
    // Every refusal adds exactly one report, at level 3, with the text given in its row.
    EXPECT_EQ(BackendReports(), (std::vector<Report>{{"ZORBEV2", 3, c.text}}));
  }
  // Confirms no refused call put a single write on the line.
  EXPECT_TRUE(line_.log().Entries({sim::TrafficKind::kWrite}).empty());
  // Silent probes refuse without a word.
  EXPECT_FALSE(backend_->ProbeProductId(0x7F, &id, &id, nullptr));
  EXPECT_FALSE(backend_->ProbeBootloaderInfo(0x100, 0, response, 0));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// A device that does not answer as it should ends every request in a failure, never a success and
// never a hang.
TEST_F(BackendV2BusTest, SilentLateOrWrongDevicesFail) {
  sim::V2Device& device = AddDevice();
  Unlock();
  const Bytes data(4, 0x5A);
  Bytes read(4);
  // Recovery times outlast each fault. The late answer comes at 1.5 s and the sleep is 1.6 s, and
  // the busy time of 3 s is slept out in full.
  const struct {
    const char* name;
    std::function<void()> fault;
    uint64_t recovery_us;  // until the device is free again
  } faults[] = {
      {"silent", [&] { device.SetSilent(true); }, 0},
      // Far later than the read time-outs, also for a host thread that a loaded machine holds up.
      {"late", [&] { device.InjectLateResponse(1500000); }, 1600000},
      {"wrong rate", [&] { device.InjectAnswerBitRate(9600); }, 0},
      {"bad checksum", [&] { device.InjectBadChecksum(); }, 0},
      {"short", [&] { device.InjectShortResponse(3); }, 0},
      // A slow slave: 150 ms between its bytes, more than a read waits between two.
      {"slow", [&] { device.InjectSlowResponse(150000); }, 1300000},
      // Longer than any of the calls waits, failed polls with their read time-outs included.
      {"busy", [&] { device.InjectExtraBusy(3000000); }, 3000000},
  };
  // The calls cover a plain command, a memory read, a polled write, a record read and a speed
  // change.
  const struct {
    const char* name;
    std::function<bool()> call;
  } calls[] = {
      {"set key", [&] { return backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0); }},
      {"read", [&] { return backend_->ReadMemory(kNad, flat_.get(), 0x01000000, 4, read.data(), 10000, 10000); }},
      {"write polling", [&] { return backend_->WriteMemory(kNad, flat_.get(), data.data(), 4, 0x01000000, 10000, 60000, 2); }},
      {"record", [&] {
         Bytes response;
         return backend_->ReadBootloaderInfo(kNad, 30, response, 3);
       }},
      {"speed", [&] { return backend_->SetCurrentSpeed(kNad, 19200, false, 0); }},
  };
  for (const auto& fault : faults) {
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(fault.name) + " / " + call.name);
      {
        auto lock = attached_.Lock();
        fault.fault();
      }
      EXPECT_FALSE(call.call());
      {
        // Only silence and the answer bit rate are lifted here. The other injections are not reset
        // in this loop.
        auto lock = attached_.Lock();
        device.SetSilent(false);
        device.InjectAnswerBitRate(0);
      }
      if (fault.recovery_us != 0) platform::SleepMicroseconds(fault.recovery_us);
      // Discards the reports of the failed call so they do not build up across the pairings.
      Reports();
      ASSERT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0)) << "the device is still reachable";
    }
  }
  // None of the failed speed changes moved the transport off the fixture's rate.
  EXPECT_EQ(transport_->GetBaudrate(), v2_bus_test::kRate);
}

// The device is as strict as the protocol: each host fault below gets no answer on the bus, and the
// same request sent right is served.
TEST_F(BackendV2BusTest, HostFaultsGetNoAnswer) {
  sim::V2Device& device = AddDevice();
  CZORPDUMessageTransport& pdu = *backend_->GetPDUTransport();
  // Sends these 0x3C frames (data bytes as given) in one sequence, then asks for the answer.
  const auto answer_to = [&](const std::vector<Bytes>& frames) {
    CLINTransportSequence* sequence = pdu.CreatePDUSequence(10000, 0, 0);
    for (const Bytes& frame : frames)
      sequence->AddLINFrame(kLINMasterRequestId, frame.data(), static_cast<uint32_t>(frame.size()), LIN_CRC_CLASSIC);
    EXPECT_TRUE(pdu.RunSequence(sequence));
    uint16_t nad = kNad;
    Bytes answer;
    pdu.ReceivePDU(nad, answer, 10000, 10000, true);
    return answer;
  };

  // The enter request at the device's own NAD: the device stays in its application.
  EXPECT_TRUE(pdu.Send(kNad, {0xBB, 0x80}, 10000, 0));
  EXPECT_FALSE(device.InBootloader());
  Unlock();

  // Each fault breaks one transport rule. The padding is 0x00 instead of 0xFF. A frame carries
  // seven bytes instead of eight. A first frame (PCI 0x10) announces two bytes, which fit a single
  // frame. A consecutive frame is numbered 2 (0x22) where 1 must follow the first frame.
  const struct {
    const char* name;
    std::vector<Bytes> frames;
  } faults[] = {
      {"padding 0x00", {{kNad, 0x02, 0xBB, 0x15, 0x00, 0x00, 0x00, 0x00}}},
      {"seven data bytes", {{kNad, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF}}},
      {"first frame for two bytes", {{kNad, 0x10, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF}}},
      {"consecutive frame numbered 2",
       {{kNad, 0x10, 0x07, 0xBB, 0x12, 0x01, 0x00, 0x00}, {kNad, 0x22, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_EQ(answer_to(fault.frames), Bytes{});
  }
  // The well-formed request for sub-function 0x15 returns a three-byte record, as in RecordReads.
  EXPECT_EQ(answer_to({{kNad, 0x02, 0xBB, 0x15, 0xFF, 0xFF, 0xFF, 0xFF}}), (Bytes{0xFB, 8, 0x1F}));
  // Drains the reports left by the unanswered fault requests.
  Reports();

  // A host that skips the response wait of a write asks while the device still works.
  {
    auto lock = attached_.Lock();
    device.MutableConfig().busy.write_us = 200000;
  }
  ASSERT_TRUE(backend_->SetMemPasswords(kNad, kFlashPasswords, 2, 10000, 0));
  const Bytes data = Counting(4);
  // A response wait of 0 asks while the 200 ms write is still running. The host sees no answer and
  // the transport reports once, but the device still performs the write.
  EXPECT_FALSE(backend_->WriteMemory(kNad, flash_.get(), data.data(), 4, 0x0000, 10, 0, 0));
  EXPECT_EQ(ReportsOf("LINTR").size(), 1u) << "no answer on the bus";
  // A request while the device still works would be lost, and the answer of the first write would
  // pass for its own: the next one waits until the device is done.
  ASSERT_TRUE(test_support::WaitFor([&] {
    auto lock = attached_.Lock();
    return !device.Busy();
  }));
  EXPECT_TRUE(backend_->WriteMemory(kNad, flash_.get(), data.data(), 4, 0x0004, 10, 250000, 0));
  // The first 8 bytes hold the data twice, so the write that failed on the host side still landed
  // at offset 0.
  EXPECT_EQ(device.PeekMemory(kFlashId, 0, 8), Cat(data, data));
}

// Rate changes in three forms: answered at the new rate, answered at the old rate, and unanswered.
// It also covers a mismatch between host and device over which rate carries the answer.
TEST_F(BackendV2BusTest, BitRateSwitchAtTheNewAndTheOldRate) {
  sim::V2Device& device = AddDevice();
  Unlock();
  // Answered at the new rate: the sequence switches before the header.
  ASSERT_TRUE(backend_->SetCurrentSpeed(kNad, 38400, false, 0));
  // After 0x03 comes a zero byte, then the rate as three little-endian bytes: 38400 = 0x009600
  // gives 0x00, 0x96, 0x00. This three-byte field is why 0x1000000 is refused.
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x03, 0x00, 0x00, 0x96, 0x00}));
  EXPECT_EQ(transport_->GetBaudrate(), 38400u);
  EXPECT_EQ(device.BitRate(), 38400u);
  Bytes response;
  EXPECT_TRUE(backend_->ReadBootloaderInfo(kNad, 30, response, 3));

  // Answered at the old rate.
  {
    auto lock = attached_.Lock();
    device.MutableConfig().answer_speed_change_at_old_rate = true;
  }
  bus_.ClearFrames();
  // The third argument true tells the backend to take the answer at the old rate. The last frame
  // on the bus is therefore still at 38400.
  ASSERT_TRUE(backend_->SetCurrentSpeed(kNad, 19200, true, 0));
  std::vector<sim::BusFrame> frames = BusFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().bit_rate, 38400u) << "the answer came at the old rate";
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_TRUE(backend_->ReadBootloaderInfo(kNad, 30, response, 3));

  // The host expects the new rate, the device answers at the old one: the switch fails and the
  // transport stays where it was.
  Reports();
  // Here the host expects the new rate while the device answers at the old one. The call fails
  // with a level-1 report and the transport stays at 19200.
  EXPECT_FALSE(backend_->SetCurrentSpeed(kNad, 38400, false, 0));
  EXPECT_EQ(BackendReports(),
            (std::vector<Report>{{"ZORBEV2", 1, "LIN interaction has failed while changing baudrate."}}));
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(device.BitRate(), 19200u) << "the device switches once its answer is out";
  uint16_t answer_nad = kNad;
  Bytes late;
  // The answer is still pending at the old rate and can be read afterwards. Once it is out, the
  // device moves to 38400.
  ASSERT_TRUE(backend_->GetPDUTransport()->ReceivePDU(answer_nad, late, 10000, 0, false));
  EXPECT_EQ(late, (Bytes{0xFB, 0x01}));
  EXPECT_EQ(device.BitRate(), 38400u);

  // No-response form: the transport follows at once, nothing is read.
  {
    auto lock = attached_.Lock();
    device.MutableConfig().answer_speed_change_at_old_rate = false;
  }
  // Puts the host back at the device's 38400 before the no-response switch.
  ASSERT_TRUE(transport_->SetBaudrate(38400));
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->SetCurrentSpeed(kNad, 19200, false, 1));
  // In the no-response form, 19200 = 0x004B00 goes out as 0x00, 0x4B, 0x00 after 0x83.
  EXPECT_EQ(LastRequest(), (Bytes{0xBB, 0x83, 0x00, 0x00, 0x4B, 0x00}));
  EXPECT_EQ(Headers(), 0);
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(device.BitRate(), 19200u);
  EXPECT_TRUE(backend_->ReadBootloaderInfo(kNad, 30, response, 3));

  // The configuration record that carries the rate.
  Bytes record(28, 0x00);
  // Bytes 4 and 5 hold 0x9600 little-endian, matching the 38400 passed alongside the record.
  record[4] = 0x00;
  record[5] = 0x96;
  bus_.ClearFrames();
  ASSERT_TRUE(backend_->SetConfigAndBaudrate(kNad, record, 38400, 0, 0));
  EXPECT_EQ(LastRequest(), Cat({0xBB, 0x12, 0x01}, record));
  // Both sides now run at the rate given to SetConfigAndBaudrate, and a following record read
  // works at that rate.
  EXPECT_EQ(transport_->GetBaudrate(), 38400u);
  EXPECT_EQ(device.BitRate(), 38400u);
  EXPECT_TRUE(backend_->ReadBootloaderInfo(kNad, 30, response, 3));
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
}

// Progress indicator that records each total progress value before passing the change on to the
// base class.
class ProgressRecorder : public CZORProgressIndicator {
 public:
  ProgressRecorder() : CZORProgressIndicator(0.0) {}
  // Appends the current total so the test can check the highest value reached.
  void ProgressChanged() override {
    seen.push_back(GetTotalProgress());
    CZORProgressIndicator::ProgressChanged();
  }
  std::vector<double> seen;
};

// Three devices share NAD 0x30 and hold serials 0x1000 plus their position. Auto-addressing must
// give 0x10 to position 3, 0x11 to position 2 and 0x12 to position 1.
TEST_F(BackendV2BusTest, AutoAddressingGivesNadsInBusOrder) {
  // Three devices of one type at the same NAD; the farthest one takes the first NAD.
  for (int position = 1; position <= 3; ++position)
    AddDevice(v2_bus_test::DeviceConfig(0x30, 0x1000u + static_cast<uint32_t>(position)), position);
  // Enters the bootloader with a single broadcast before addressing starts.
  ASSERT_TRUE(backend_->EnterZOR(1, true, true));
  bus_.ClearFrames();
  ProgressRecorder progress;
  // The arguments are the NAD range 0x10 to 0x12, the device key, and the 0xB5 and 0x02 bytes that
  // appear in every addressing frame checked below.
  ASSERT_TRUE(backend_->AutoAddress(0x10, 0x12, kZORDefaultDeviceKey.data(), 0xB5, 0x02, &progress));
  EXPECT_EQ(devices_[2]->Nad(), 0x10);
  EXPECT_EQ(devices_[1]->Nad(), 0x11);
  EXPECT_EQ(devices_[0]->Nad(), 0x12);
  ASSERT_FALSE(progress.seen.empty());
  // Progress must reach exactly 1.0 at its highest point.
  EXPECT_EQ(*std::max_element(progress.seen.begin(), progress.seen.end()), 1.0);

  // The frames: broadcast key, then the five sub-steps with the NAD in the third.
  const std::vector<LINTpFrame> frames = MasterFrames();
  std::vector<LINTpFrame> snpd;
  // Keeps only frames whose third byte is 0xB5, leaving out the key request and any other traffic.
  for (const LINTpFrame& frame : frames)
    if (frame[2] == 0xB5) snpd.push_back(frame);
  // Each frame is a broadcast with supplier 0x7FFF as 0xFF, 0x7F, then the sub-step, the 0x02
  // passed in, and the NAD. Sub-step 2 repeats once per device with NADs 0x10, 0x11 and 0x12, and
  // the other sub-steps carry 0x00.
  EXPECT_EQ(snpd, (std::vector<LINTpFrame>{{0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x00, 0x02, 0x00},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x01, 0x02, 0x00},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x02, 0x02, 0x10},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x02, 0x02, 0x11},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x02, 0x02, 0x12},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x03, 0x02, 0x00},
                                            {0x7F, 0x06, 0xB5, 0xFF, 0x7F, 0x04, 0x02, 0x00}}));
  // The first request is the key sent by broadcast in its no-response form (0x82).
  EXPECT_EQ(Requests().front(), Cat({0xBB, 0x82}, Key()));

  // Each device now answers at its own NAD.
  for (uint16_t nad = 0x10; nad <= 0x12; ++nad) {
    uint32_t serial = 0;
    ASSERT_TRUE(backend_->ReadSerialNumber(nad, &serial));
    // 0x13 - nad maps 0x10 to 3, so NAD 0x10 answers with serial 0x1003, the device at position 3.
    EXPECT_EQ(serial, 0x1000u + (0x13 - nad));
  }
  EXPECT_EQ(BackendReports(), std::vector<Report>{});
}

// A set stop event makes calls fail, both before they start and while they wait or run a sequence.
// Once it is reset, the transport keeps working.
TEST_F(BackendV2BusTest, StopRequestEndsWaits) {
  AddDevice();
  Unlock();
  platform::Event stop(platform::Event::Mode::kManualReset);
  backend_->SetStopEvent(&stop);
  stop.Set();
  // With the event already set, both calls fail. The second would otherwise wait 10 s.
  EXPECT_FALSE(backend_->SetConfig(kNad, Bytes(28), 1, 0, 0));
  EXPECT_FALSE(backend_->SetMemPasswords(kNad, kFlashPasswords, 2, 10000000, 1));
  stop.Reset();
  EXPECT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0));

  // A stop while the backend sleeps out a long wait, and while a long sequence runs.
  for (const bool in_sequence : {false, true}) {
    stop.Reset();
    bus_.ClearFrames();
    uint64_t stopped_at = 0;
    platform::Thread stopper;
    // The stopper thread waits for the first master frame, notes the time, then sets the event.
    // The stop therefore falls inside the call started below.
    ASSERT_TRUE(stopper.Start([&] {
      EXPECT_TRUE(test_support::WaitFor([&] { return !MasterFrames().empty(); }));
      stopped_at = platform::NowMicroseconds();
      stop.Set();
    }));
    if (in_sequence) {
      // The transport ends the aborted run at its next step: a wait in progress completes first.
      EXPECT_FALSE(backend_->EraseMemory(kNad, flash_.get(), 0x0000, 0x100, 2000000, 1));
      EXPECT_TRUE(stopper.Join(platform::kInfinite));
      EXPECT_LE(platform::NowMicroseconds() - stopped_at, 2000000u) << "at most the erase wait in progress";
    } else {
      // 1000 s of virtual time: only the stop ends it, once the request frame in progress is done.
      EXPECT_FALSE(backend_->SetConfig(kNad, Bytes(28), 1, 1000000000, 1));
      EXPECT_TRUE(stopper.Join(platform::kInfinite));
      EXPECT_LT(platform::NowMicroseconds() - stopped_at, 1000000u) << "the stop ended the wait";
    }
  }
  stop.Reset();
  EXPECT_TRUE(backend_->SetKey(kNad, kZORDefaultDeviceKey.data(), 0)) << "the transport runs on";
  // The backend keeps the event's address and stop is a local, so the pointer is cleared before
  // stop goes out of scope.
  backend_->SetStopEvent(nullptr);
}

}  // namespace
