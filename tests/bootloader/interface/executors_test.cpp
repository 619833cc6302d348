// The memory, option, baud-rate and auto-addressing executors: every check with its text and code
// before any bus traffic, and each operation from the factory to the bytes on the bus.
#include <gtest/gtest.h>

#include <functional>

#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "foundation/integrity_check.h"
#include "tests/bootloader/interface/interface_fixture.h"

namespace interface_test {
namespace {

using NadList = std::vector<uint16_t>;
using Request = std::pair<uint8_t, Bytes>;

// NAD of the single K474.50A device that FoundDevice places and every executor test addresses.
constexpr uint8_t kNad = 0x21;

// Returns a with b appended; a is taken by value, so the caller's vector is untouched.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The key request that each V2 operation in these tests sends first: 0xBB 0x02 followed by the
// eight key bytes.
Bytes SetKeyRequest() { return Cat({0xBB, 0x02}, v2_bus_test::Key()); }

class ExecutorTest : public InterfaceTest {
 protected:
  // One K474.50A device at 0x21, found by a scan; bus log and reports cleared.
  sim::V2Device& FoundDevice() {
    sim::V2Device& device = AddDevice(K47450A(kNad));
    Enter(kNad, kNad);
    bus_.ClearFrames();
    Reports();
    // Drains notices as well as frames and reports, so checks on NoticesOf see only the action
    // under test.
    Notices();
    return device;
  }
  // Keeps only the executor's "ZORIF" reports and drops the backend's. This lets a test pin the
  // executor text while the backend's own wording varies.
  std::vector<Report> InterfaceReports() {
    std::vector<Report> result;
    for (Report& report : Reports())
      if (report.tag == "ZORIF") result.push_back(std::move(report));
    return result;
  }
  // Waits, hands the action to `inspect` while it still exists, then releases it.
  int32_t RunAndInspect(CZORInterfaceAction* action, const std::function<void()>& inspect) {
    // Returns -1 when the action never finishes, a value distinct from any action state, and
    // leaves the action unreleased.
    if (!WaitFinished(action)) return -1;
    const int32_t state = action->GetState();
    inspect();
    // Released only after inspect, because the read buffer belongs to the action and is gone once
    // it is released.
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return state;
  }
};

// Two 64-byte pages written from page 2 land at byte 128 = 0x0080 and 192 = 0x00C0, sent low byte
// first as 0x80 0x00 and 0xC0 0x00. Each page is followed by a check request with length 0x40 0x00
// = 64.
TEST_F(ExecutorTest, WriteLandsInDeviceMemoryPageByPageWithChecks) {
  sim::V2Device& device = FoundDevice();
  const Bytes data = v2_bus_test::Counting(2 * kWritePage, 0x30);
  CZORInterfaceAction* action = zor_->MemSectionWrite(kNad, Flash(), data.data(), 128, 2, 2);
  ASSERT_EQ(Run(action), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.PeekMemory(kFlashId, 2 * kWritePage, 2 * kWritePage), data);
  // The first bytes remain at the erased value 0xFF, so the write touched only pages 2 and 3.
  EXPECT_EQ(device.PeekMemory(kFlashId, 0, 4), Bytes(4, 0xFF));
  const Bytes first(data.begin(), data.begin() + 64);
  const Bytes second(data.begin() + 64, data.end());
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, SetKeyRequest()},
                                                 {kNad, Cat({0xBB, 0x22, kFlashId, 0x80, 0x00}, first)},
                                                 {kNad, {0xBB, 0x21, kFlashId, 0x80, 0x00, 0x40, 0x00}},
                                                 {kNad, Cat({0xBB, 0x22, kFlashId, 0xC0, 0x00}, second)},
                                                 {kNad, {0xBB, 0x21, kFlashId, 0xC0, 0x00, 0x40, 0x00}}}));
  // Page progress reaches the action: half after the first page.
  bool half = false;
  for (const Notice& notice : NoticesOf(action))
    half = half || (notice.state == ZOR_AS_RUNNING && notice.progress == 0.5);
  EXPECT_TRUE(half);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// A page whose check the device refuses fails the write: the device's answer, then the executor's.
TEST_F(ExecutorTest, WriteWithAFailingCheckFails) {
  sim::V2Device& device = FoundDevice();
  // Refuses the check request (service byte 0x21), so the first page's data is sent but its check
  // fails.
  device.InjectNegativeResponse(0x31, 0x21);
  const Bytes data(kWritePage, 0x11);
  EXPECT_EQ(Run(zor_->MemSectionWrite(kNad, Flash(), data.data(), kWritePage, 0, 1)), ZOR_AS_FAILED);
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].tag, "ZORBEV2");
  EXPECT_EQ(reports[1], (Report{"ZORIF", RT_ERROR, 2, "Writing FLASH content has failed."}));
}

// Page 3 starts at 3 × 64 = 192, sent as 0xC0 0x00, and one read request of length 64 fills the
// action's buffer of exactly one page.
TEST_F(ExecutorTest, ReadFillsTheActionsBuffer) {
  sim::V2Device& device = FoundDevice();
  const Bytes content = v2_bus_test::Counting(kWritePage, 0x90);
  ASSERT_TRUE(device.PokeMemory(kFlashId, 3 * kWritePage, content));
  auto* action = zor_->MemSectionRead(kNad, Flash(), 3, 1);
  EXPECT_EQ(RunAndInspect(action,
                          [&] {
                            ASSERT_EQ(action->buffer_size, kWritePage);
                            EXPECT_EQ(Bytes(action->buffer.get(), action->buffer.get() + kWritePage), content);
                          }),
            ZOR_AS_SUCCEEDED);
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, SetKeyRequest()},
                                                 {kNad, {0xBB, 0x20, kFlashId, 0xC0, 0x00, 0x40, 0x00}}}));
}

// Erase fields are sent high byte first: page 1, count 1 is 0x00 0x01 0x00 0x01. Bulk erase is
// sent as page 0, count 0x0010 = 16, which is all of the section's erase pages. Page 3 is
// therefore untouched by the single erase and cleared by the bulk erase.
TEST_F(ExecutorTest, EraseAndBulkErase) {
  sim::V2Device& device = FoundDevice();
  ASSERT_TRUE(device.PokeMemory(kFlashId, kErasePage, Bytes(kErasePage, 0x00)));
  ASSERT_TRUE(device.PokeMemory(kFlashId, 3 * kErasePage, Bytes(kErasePage, 0x00)));
  ASSERT_EQ(Run(zor_->MemSectionErase(kNad, Flash(), 1, 1)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.PeekMemory(kFlashId, kErasePage, kErasePage), Bytes(kErasePage, 0xFF));
  EXPECT_EQ(device.PeekMemory(kFlashId, 3 * kErasePage, kErasePage), Bytes(kErasePage, 0x00));
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, SetKeyRequest()},
                                                 {kNad, {0xBB, 0x23, kFlashId, 0x00, 0x01, 0x00, 0x01}}}));
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionBulkErase(kNad, Flash())), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.PeekMemory(kFlashId, 3 * kErasePage, kErasePage), Bytes(kErasePage, 0xFF));
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, SetKeyRequest()},
                                                 {kNad, {0xBB, 0x23, kFlashId, 0x00, 0x00, 0x00, 0x10}}}));
}

// The config option reads back the simulator's counting pattern starting at 0x80. A 28-byte write
// goes out as 0xBB 0x12 0x01 plus the block. The size-0 command option goes out as 0xBB 0x14 with
// the command value and no data.
TEST_F(ExecutorTest, OptionsReadAndWrite) {
  sim::V2Device& device = FoundDevice();
  auto* read = zor_->ConfOptRead(kNad, Option(kConfigOptionId));
  EXPECT_EQ(RunAndInspect(read,
                          [&] {
                            EXPECT_EQ(Bytes(read->buffer.get(), read->buffer.get() + read->buffer_size),
                                      v2_bus_test::Counting(kConfigSize, 0x80));
                          }),
            ZOR_AS_SUCCEEDED);

  bus_.ClearFrames();
  const Bytes block(kConfigSize, 0x42);
  ASSERT_EQ(Run(zor_->ConfOptWrite(kNad, Option(kConfigOptionId), block.data(), kConfigSize)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.Config().config->bytes, block);
  EXPECT_EQ(NadRequests(),
            (std::vector<Request>{{kNad, SetKeyRequest()}, {kNad, Cat({0xBB, 0x12, 0x01}, block)}}));

  // An option of size 0 is written without data.
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->ConfOptWrite(kNad, Option(kCommandOptionId), nullptr, 0)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.GetCalls().app_info_value, kAppInfoCommand);
  EXPECT_EQ(NadRequests(),
            (std::vector<Request>{{kNad, SetKeyRequest()}, {kNad, {0xBB, 0x14, kAppInfoCommand}}}));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// Zero pages with a null buffer pass the size check (0 == 0), so only the key request is sent.
TEST_F(ExecutorTest, WriteOfNoPagesWithoutData) {
  FoundDevice();
  EXPECT_EQ(Run(zor_->MemSectionWrite(kNad, Flash(), nullptr, 0, 0, 0)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, SetKeyRequest()}}));
}

// The Key parameter is set to a key the device does not hold. The key request carries bytes 1 to
// 8, the device refuses it, and the write request is never sent, so flash stays erased.
TEST_F(ExecutorTest, FailingSyncStopsBeforeTheOperation) {
  sim::V2Device& device = FoundDevice();
  ASSERT_TRUE(zor_->GetDevice(kNad)->GetParameters()->SetValue("Key", "1-2-3-4-5-6-7-8"));
  const Bytes data(kWritePage, 0x11);
  EXPECT_EQ(Run(zor_->MemSectionWrite(kNad, Flash(), data.data(), kWritePage, 0, 1)), ZOR_AS_FAILED);
  EXPECT_EQ(InterfaceReports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 2, "Syncing ZOR has failed."}}));
  EXPECT_EQ(NadRequests(), (std::vector<Request>{{kNad, {0xBB, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}}}));
  EXPECT_EQ(device.PeekMemory(kFlashId, 0, kWritePage), Bytes(kWritePage, 0xFF));
  EXPECT_NE(zor_->GetDevice(kNad), nullptr) << "the device stays registered";
}

// Every refusal of the memory and option executors, in their order, before any bus traffic.
TEST_F(ExecutorTest, ChecksRefuseBeforeTheBus) {
  // The table holds 0x21 with a full description and 0x22, whose type has no description, so both
  // the "product" and the "internal" lookups can be made to fail.
  FoundDevice();
  AddDevice(DeviceOfType(0x999, 0x01, 0x22));
  Enter(kNad, 0x22);
  ZORMemorySectionDesc* flash = Flash();
  ZORMemorySectionDesc* ram = Type("K474.50A")->GetMemorySection(0x05);
  ZORMemorySectionDesc* rom = Type("K474.50A")->GetMemorySection(0x06);
  ZORConfigOptionDesc* config = Option(kConfigOptionId);
  ZORConfigOptionDesc* command = Option(kCommandOptionId);
  ZORConfigOptionDesc* serial = Option(3);
  ZORConfigOptionDesc* locked = Option(4);
  const Bytes page(kWritePage, 0);
  const Bytes two_pages(2 * kWritePage, 0);
  // Builds and queues a read directly, so the buffer can have a size the factory would not give
  // it, or no buffer at all.
  const auto odd_read = [&](uint32_t size, bool drop) {
    auto* action = new CZORInterfaceAction_ConfOptRead(zor_.get(), kNad, config);
    action->buffer_size = size;
    if (drop) action->buffer.reset();
    zor_->QueueAction(action);
    return action;
  };
  // Worked bounds: erasing pages 15 to 16 needs 15 + 2 = 17 > 16. Starting at 0xFFFFFFFF gives
  // 4294967297, so the sum does not wrap at 32 bits. 0x08000000 write pages × 64 = 8589934592 and
  // 0x4000000 read pages × 64 = 4294967296 likewise stay exact. Writing pages 63 to 64 needs 65 >
  // 64.
  const struct {
    std::function<CZORInterfaceAction*()> make;
    int code;
    const char* text;
  } cases[] = {
      // Bulk erase.
      {[&] { return zor_->MemSectionBulkErase(kNad, nullptr); }, 3, "No memory section specified to be erased."},
      {[&] { return zor_->MemSectionBulkErase(kNad, rom); }, 3, "Memory section 'ROM' is not bulk-erasable."},
      {[&] { return zor_->MemSectionBulkErase(256, flash); }, 3, "NAD for erasing memory content out of range."},
      {[&] { return zor_->MemSectionBulkErase(0x30, flash); }, 3, "No product description for NAD 0x30 found."},
      {[&] { return zor_->MemSectionBulkErase(0x22, flash); }, 3,
       "No internal device description for NAD 0x22 found."},
      {[&] { return zor_->MemSectionBulkErase(kNad, ram); }, 3,
       "Missing internal memory section data. Don't known how to bulk erase memory section."},
      // Erase.
      {[&] { return zor_->MemSectionErase(kNad, nullptr, 0, 1); }, 3, "No memory section specified to be erased."},
      {[&] { return zor_->MemSectionErase(kNad, rom, 0, 1); }, 3, "Memory section 'ROM' is not erasable."},
      {[&] { return zor_->MemSectionErase(256, flash, 0, 1); }, 3, "NAD for erasing memory content out of range."},
      {[&] { return zor_->MemSectionErase(kNad, flash, 15, 2); }, 2,
       "Trying to erase pages past the end of this memory section (17 > 16)."},
      {[&] { return zor_->MemSectionErase(kNad, flash, 0xFFFFFFFF, 2); }, 2,
       "Trying to erase pages past the end of this memory section (4294967297 > 16)."},
      {[&] { return zor_->MemSectionErase(5, flash, 0, 1); }, 3, "No product description for NAD 0x05 found."},
      {[&] { return zor_->MemSectionErase(kNad, ram, 0, 1); }, 3,
       "Missing internal memory section data. Don't known how to erase memory section."},
      // Write.
      {[&] { return zor_->MemSectionWrite(kNad, nullptr, page.data(), 64, 0, 1); }, 3,
       "No memory section specified to write memory content to."},
      {[&] { return zor_->MemSectionWrite(kNad, rom, page.data(), 64, 0, 1); }, 3,
       "Memory section 'ROM' is not writable."},
      {[&] { return zor_->MemSectionWrite(256, flash, page.data(), 64, 0, 1); }, 3,
       "NAD for writing memory content out of range."},
      {[&] { return zor_->MemSectionWrite(kNad, flash, page.data(), 63, 0, 1); }, 2,
       "Supplied data buffer size in memory write action does not match required size for specified number of "
       "pages (63 != 64)."},
      {[&] { return zor_->MemSectionWrite(kNad, flash, nullptr, 0, 0, 0x08000000); }, 2,
       "Supplied data buffer size in memory write action does not match required size for specified number of "
       "pages (0 != 8589934592)."},
      {[&] { return zor_->MemSectionWrite(kNad, flash, two_pages.data(), 128, 63, 2); }, 2,
       "Trying to write to pages past the end of this memory section (65 > 64)."},
      {[&] { return zor_->MemSectionWrite(0x22, flash, page.data(), 64, 0, 1); }, 3,
       "No internal device description for NAD 0x22 found."},
      {[&] { return zor_->MemSectionWrite(kNad, ram, page.data(), 64, 0, 1); }, 3,
       "Missing internal memory section data. Don't known how to write memory section."},
      // Read.
      {[&] { return zor_->MemSectionRead(kNad, nullptr, 0, 1); }, 3,
       "No memory section specified to read memory content from."},
      {[&] { return zor_->MemSectionRead(kNad, rom, 0, 1); }, 3, "Memory section 'ROM' is not readable."},
      {[&] { return zor_->MemSectionRead(256, flash, 0, 1); }, 3, "NAD for reading memory content out of range."},
      {[&] { return zor_->MemSectionRead(kNad, flash, 0, 0x4000000); }, 2,
       "Supplied data buffer size in memory read action does not match required size for specified number of "
       "pages (0 != 4294967296)."},
      {[&] { return zor_->MemSectionRead(kNad, flash, 64, 1); }, 2,
       "Trying to read from pages past the end of this memory section (65 > 64)."},
      {[&] { return zor_->MemSectionRead(kNad, ram, 0, 1); }, 3,
       "Missing internal memory section data. Don't known how to read memory section."},
      // Option write.
      {[&] { return zor_->ConfOptWrite(kNad, nullptr, page.data(), 4); }, 3, "No config option specified for writing."},
      {[&] { return zor_->ConfOptWrite(kNad, locked, page.data(), 4); }, 3, "Config optioon 'LOCKED' is not writable."},
      {[&] { return zor_->ConfOptWrite(256, config, page.data(), 28); }, 3,
       "NAD for writing config option is out of range."},
      {[&] { return zor_->ConfOptWrite(kNad, config, page.data(), 3); }, 2,
       "Supplied data buffer size mismatche in config option write action (3 != 28)."},
      {[&] { return zor_->ConfOptWrite(kNad, command, page.data(), 2); }, 2,
       "Supplied data buffer size mismatche in config option write action (2 != 0)."},
      {[&] { return zor_->ConfOptWrite(0x30, config, page.data(), 28); }, 3,
       "No product description for NAD 0x30 found."},
      // Option read.
      {[&] { return zor_->ConfOptRead(kNad, nullptr); }, 3, "No config option specified for reading."},
      {[&] { return zor_->ConfOptRead(kNad, command); }, 3, "Config optioon 'APP_CMD' is not readable."},
      {[&] { return zor_->ConfOptRead(256, config); }, 3, "NAD for reading config option is out of range."},
      {[&] { return odd_read(4, false); }, 2,
       "Supplied data buffer size mismatche in config option read action (4 != 28)."},
      {[&] { return odd_read(kConfigSize, true); }, 2, "Missing data buffer in configuration option read."},
      {[&] { return zor_->ConfOptRead(5, config); }, 3, "No product description for NAD 0x05 found."},
      {[&] { return zor_->ConfOptRead(kNad, serial); }, 3,
       "Missing internal config option data. Don't known how to get config option."},
  };
  // Drains what FoundDevice and Enter left, so each case's report list holds just its own refusal.
  // BusTraffic is checked once, after all the cases.
  bus_.ClearFrames();
  Reports();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Run(c.make()), ZOR_AS_FAILED);
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, c.code, c.text}}));
  }
  EXPECT_EQ(BusTraffic(), 0u);
}

// 57600 is requested, and the device and the transport both end at 56206, the rate that the
// request encodes.
TEST_F(ExecutorTest, BaudChangeMovesDeviceAndTransport) {
  sim::V2Device& device = FoundDevice();
  ASSERT_EQ(Run(zor_->SetBaudrate(57600)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(device.BitRate(), 56206u);
  EXPECT_EQ(transport_->GetBaudrate(), 56206u);
  // 56206 = 0x00DB8E, 24 bits little-endian; no Sync request of its own before it.
  EXPECT_EQ(NadRequests(),
            (std::vector<Request>{{kNad, SetKeyRequest()}, {kNad, {0xBB, 0x03, 0x00, 0x8E, 0xDB, 0x00}}}));
  // Everything afterwards runs at the new rate.
  bus_.ClearFrames();
  ASSERT_EQ(Run(zor_->MemSectionRead(kNad, Flash(), 0, 1)), ZOR_AS_SUCCEEDED);
  // Each frame of the later read uses the new rate, so the transport really switched and not just
  // its reported value.
  for (const sim::BusFrame& frame : BusFrames()) EXPECT_EQ(frame.bit_rate, 56206u);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// Each case sets up its own table first, covering in order: no device, a forced device plus its
// broadcast partner, a device without a description, a type without baud-rate support, and two
// rates the device cannot take.
TEST_F(ExecutorTest, BaudChangeRefusals) {
  AddDevice(K47450A(kNad));
  AddDevice(DeviceOfType(0x999, 0x01, 0x22));
  AddDevice(K46717B(0x23));
  const struct {
    std::function<void()> setup;
    int32_t rate;
    int code;
    const char* text;
  } cases[] = {
      {[&] { zor_->ClearDevices(); }, 57600, 2, "At least one device need to be present for baudrate change."},
      {[&] { EnterForced("K474.50A", kNad, true); }, 57600, 2,
       "Current ZOR implementation does not support changing of baudrate, if more than one device is connected to "
       "the bus."},
      {[&] { Enter(0x22, 0x22); }, 57600, 2, "Unknown device type. Can't change baudrate."},
      {[&] { EnterForced("K474.93A", kNad); }, 57600, 3, "Device type does not support changig bus baudrate."},
      {[&] { Enter(kNad, kNad); }, 38400, 2, "Device does not support a baudrate of 38400 bps."},
      {[&] { Enter(kNad, kNad); }, 115200, 2,
       "Can't determine corresponding baudrate value for a baudrate of 115200 bps."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    c.setup();
    bus_.ClearFrames();
    Reports();
    EXPECT_EQ(Run(zor_->SetBaudrate(c.rate)), ZOR_AS_FAILED);
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, c.code, c.text}}));
    EXPECT_EQ(BusTraffic(), 0u);
  }
  // A device that refuses the switch: its answer, then the executor's message; the rate stays.
  Enter(0x23, 0x23);
  // devices_[2] is the K46717B at 0x23. It refuses the baud-rate request (service byte 0x03), so
  // the transport stays at kRate.
  devices_[2]->InjectNegativeResponse(0x31, 0x03);
  EXPECT_EQ(Run(zor_->SetBaudrate(57600)), ZOR_AS_FAILED);
  const std::vector<Report> reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{"ZORIF", RT_ERROR, 2, "Changing baudrate to 57600 bps has failed."}));
  EXPECT_EQ(transport_->GetBaudrate(), v2_bus_test::kRate);
}

// Three devices share NAD 0x30 at positions 1 to 3. The sequence gives position 3 NAD 0x10 and
// position 1 NAD 0x12, numbering them in reverse order of position. It opens with the no-response
// key form (0xBB 0x82) to 0x7F and uses seven frames of service 0xB5. Afterwards the table is
// empty.
TEST_F(ExecutorTest, AutoAddressingRenumbersAndEmptiesTheTable) {
  for (int position = 1; position <= 3; ++position)
    AddDevice(K47450A(0x30, 0x1000u + static_cast<uint32_t>(position)), position);
  EnterForced("K474.50A", 0x30);
  ASSERT_EQ(zor_->GetDevices().size(), 1u);
  bus_.ClearFrames();
  CZORInterfaceAction* action =
      zor_->RunAA(kZORAutoAddressingSnpd, 0x10, 0x12, kZORDefaultDeviceKey.data(), ZOR_BACKEND_V2, 0xB5, 0x02);
  ASSERT_EQ(Run(action), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(devices_[2]->Nad(), 0x10);
  EXPECT_EQ(devices_[1]->Nad(), 0x11);
  EXPECT_EQ(devices_[0]->Nad(), 0x12);
  EXPECT_EQ(DeviceNads(), NadList{});
  EXPECT_EQ(NadRequests().front(), (Request{0x7F, Cat({0xBB, 0x82}, v2_bus_test::Key())}));
  EXPECT_EQ(FramesWithService(0xB5), 7);
  EXPECT_EQ(Reports(), std::vector<Report>{});
  // The new NADs answer a scan.
  Enter(0x10, 0x12);
  EXPECT_EQ(DeviceNads(), (NadList{0x10, 0x11, 0x12, 0x7F}));
}

// In every case, success or failure, nothing is sent and the table is emptied. Method 2 and the
// NAD range checks fail with code 3. Backend 9 finds no protocol and succeeds, and both
// first-generation backends fail without a report.
TEST_F(ExecutorTest, AutoAddressingRefusals) {
  AddDevice(K47450A(kNad));
  const struct {
    uint32_t method;
    uint16_t start;
    uint16_t end;
    uint8_t backend;
    int32_t state;
    std::vector<Report> reports;
  } cases[] = {
      {2, 0x10, 0x12, ZOR_BACKEND_V2, ZOR_AS_FAILED,
       {{"ZORIF", RT_ERROR, 3, "Currently only KORVA_SNPD method for auto adressing supported."}}},
      {1, 256, 0x12, ZOR_BACKEND_V2, ZOR_AS_FAILED,
       {{"ZORIF", RT_ERROR, 3, "Start NAD for auto adressing out of range."}}},
      {1, 0x10, 256, ZOR_BACKEND_V2, ZOR_AS_FAILED,
       {{"ZORIF", RT_ERROR, 3, "End NAD for auto adressing out of range."}}},
      {1, 0x12, 0x10, ZOR_BACKEND_V2, ZOR_AS_FAILED,
       {{"ZORIF", RT_ERROR, 3, "End NAD may not be less than start NAD."}}},
      // No protocol of that type: nothing to do.
      {1, 0x10, 0x12, 9, ZOR_AS_SUCCEEDED, {}},
      // The first generation is not built in yet: like a missing backend.
      {1, 0x10, 0x12, ZOR_BACKEND_V1, ZOR_AS_FAILED, {}},
      {1, 0x10, 0x12, ZOR_BACKEND_V1_1, ZOR_AS_FAILED, {}},
  };
  for (const auto& c : cases) {
    // Refilled each round, because every case empties the table.
    Enter(kNad, kNad);
    ASSERT_FALSE(zor_->GetDevices().empty());
    bus_.ClearFrames();
    Reports();
    CZORInterfaceAction* action =
        zor_->RunAA(c.method, c.start, c.end, kZORDefaultDeviceKey.data(), c.backend, 0xB5, 0x02);
    EXPECT_EQ(Run(action), c.state);
    EXPECT_EQ(Reports(), c.reports);
    EXPECT_EQ(BusTraffic(), 0u);
    EXPECT_EQ(DeviceNads(), NadList{}) << "emptied whatever follows";
  }
  // A backend failure: its own report first, then the executor's.
  EXPECT_EQ(Run(zor_->RunAA(1, 0x10, 0x12, nullptr, ZOR_BACKEND_V2, 0xB5, 0x02)), ZOR_AS_FAILED);
  const std::vector<Report> reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].tag, "ZORBEV2");
  EXPECT_EQ(reports[1], (Report{"ZORIF", RT_ERROR, 2, "Performing autoadressing sequence has failed."}));
}

}  // namespace
}  // namespace interface_test
