// Entering bootloader mode with method "V2" on simulated V2 devices: the scan, the verification,
// the broadcast device, forced types, re-entering.
#include <gtest/gtest.h>

#include "bootloader/core/zor_device.h"
#include "tests/bootloader/interface/interface_fixture.h"

namespace interface_test {
namespace {

using NadList = std::vector<uint16_t>;

// The enter request in the form the tests expect on NAD 0x7F. It appears once per scan at the head
// of NadRequests, before any device-specific request.
const Bytes kEnter{0xBB, 0x80};
// Sent once to each NAD that answered the identification, in NAD order. This includes a device
// that then turns out not to be in bootloader mode, as UnconfirmedCandidateIsDiscardedButCounted
// shows.
const Bytes kBootloaderInfo{0xBB, 0x01};

class EnterScanTest : public InterfaceTest {
 protected:
  // Runs EnterZOR with one enter repetition, no forced type name and a final argument of true, and
  // returns the action's end state through Run. Tests that need a different enter count or the
  // false flag call EnterZOR themselves.
  int32_t Scan(uint16_t start, uint16_t end, bool stop_at_first = false, bool force_broadcast = false,
               int32_t method = ZOR_EM_V2) {
    return Run(zor_->EnterZOR(method, 1, start, end, stop_at_first, force_broadcast, "", true));
  }
  // Gives "(none)" instead of a null description, so a missing description shows up as a plain
  // string mismatch rather than a crash in the assertion.
  std::string TypeAt(uint16_t nad) {
    CZORDeviceInfo* info = zor_->GetDeviceInfo(nad);
    return info == nullptr ? "(none)" : info->GetTypeName();
  }
};

// Two devices of one type with serials 0x111 and 0x222 are found in 0x20..0x30. The broadcast
// device at 0x7F is added without forcing it, and takes the type's _BCAST partner as its type.
TEST_F(EnterScanTest, TwoDevicesOfOneTypeAndTheirBroadcastDevice) {
  AddDevice(K47450A(0x21, 0x111));
  AddDevice(K47450A(0x23, 0x222));
  ASSERT_EQ(Scan(0x20, 0x30), ZOR_AS_SUCCEEDED);

  EXPECT_EQ(DeviceNads(), (NadList{0x21, 0x23, 0x7F}));
  EXPECT_EQ(ZORModeNads(), (NadList{0x21, 0x23, 0x7F}));
  EXPECT_EQ(zor_->firstFoundNad, 0x21);
  EXPECT_EQ(zor_->lastFoundNad, 0x23);
  EXPECT_EQ(TypeAt(0x21), "K474.50A");
  EXPECT_EQ(TypeAt(0x23), "K474.50A");
  EXPECT_EQ(TypeAt(0x7F), "K474.50A_BCAST");
  const ZORDevice* found = zor_->GetDevice(0x23);
  // These values are read from the device during the scan. Function 0x474 and variant 0x50 are
  // what the type name K474.50A is matched against.
  EXPECT_EQ(found->supplier_id, 0x1B64);
  EXPECT_EQ(found->function_id, 0x474);
  EXPECT_EQ(found->variant, 0x50);
  EXPECT_EQ(found->serial, 0x222u);
  EXPECT_EQ(found->nad, 0x23);
  EXPECT_EQ(found->zor_interface, zor_.get());
  EXPECT_EQ(found->backend_v2, zor_->GetBackendV2());
  ASSERT_NE(found->GetInternalDeviceInfo(), nullptr);
  EXPECT_EQ(found->GetInternalDeviceInfo()->device, found);
  // The broadcast device is made, not identified, so no supplier or serial is read for it and both
  // stay 0. It still shares the V2 backend.
  const ZORDevice* broadcast = zor_->GetDevice(0x7F);
  EXPECT_EQ(broadcast->supplier_id, 0);
  EXPECT_EQ(broadcast->serial, 0u);
  EXPECT_EQ(broadcast->backend_v2, zor_->GetBackendV2());
  EXPECT_EQ(broadcast->nad, 0x7F);
  for (const auto& device : devices_) EXPECT_TRUE(device->InBootloader());

  // One enter broadcast, one identification per NAD, a serial read and a confirmation per answer.
  NadList identified;
  // IdentifiedNads yields uint8_t. Copying into a NadList lets it be compared with a list built
  // from uint16_t loop values.
  for (uint8_t nad : IdentifiedNads()) identified.push_back(nad);
  NadList expected;
  // 0x20..0x30 is 17 NADs, each identified once, plus a second request at 0x21 and 0x23 for the
  // serial, giving 19 entries in all.
  for (uint16_t nad = 0x20; nad <= 0x30; ++nad) {
    expected.push_back(nad);
    if (nad == 0x21 || nad == 0x23) expected.push_back(nad);  // product id, then serial
  }
  EXPECT_EQ(identified, expected);
  EXPECT_EQ(NadRequests(), (std::vector<std::pair<uint8_t, Bytes>>{
                               {0x7F, kEnter}, {0x21, kBootloaderInfo}, {0x23, kBootloaderInfo}}));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// What the cases show: forcing adds 0x7F for a single device. It does not add 0x7F for two types,
// for a type without a broadcast partner, or for a type with no map entry. Each case's table is
// all the scan registers.
TEST_F(EnterScanTest, BroadcastDeviceRule) {
  const struct {
    const char* name;
    std::vector<sim::V2DeviceConfig> devices;
    bool force;
    NadList table;
  } cases[] = {
      {"one device", {K47450A(0x21)}, false, {0x21}},
      {"one device, forced broadcast", {K47450A(0x21)}, true, {0x21, 0x7F}},
      {"two types", {K47450A(0x21), K46717B(0x22)}, true, {0x21, 0x22}},
      {"type without partner", {DeviceOfType(0x306, 0x15, 0x21), DeviceOfType(0x306, 0x15, 0x22)}, true, {0x21, 0x22}},
      {"no map entry", {DeviceOfType(0x999, 0x01, 0x21), DeviceOfType(0x999, 0x01, 0x22)}, true, {0x21, 0x22}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Detaches every device added so far, so each case's scan sees only the devices that case
    // adds.
    for (const auto& device : devices_) attached_.Detach(device.get());
    for (const sim::V2DeviceConfig& config : c.devices) AddDevice(config);
    ASSERT_EQ(Scan(0x20, 0x24, false, c.force), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
  }
}

// Function 0x999 has no map entry, yet the device is still registered. It has an empty type name
// and no descriptions, and the serial 0x77 is read all the same.
TEST_F(EnterScanTest, DeviceWithoutMapEntryIsRegisteredWithoutDescription) {
  AddDevice(DeviceOfType(0x999, 0x01, 0x21, 0x77));
  ASSERT_EQ(Scan(0x21, 0x21), ZOR_AS_SUCCEEDED);
  const ZORDevice* device = zor_->GetDevice(0x21);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(zor_->IsInZORMode(0x21));
  EXPECT_EQ(device->type_name, "");
  EXPECT_EQ(device->GetDeviceInfo(), nullptr);
  EXPECT_EQ(device->GetInternalDeviceInfo(), nullptr);
  EXPECT_EQ(device->function_id, 0x999);
  EXPECT_EQ(device->serial, 0x77u);
  EXPECT_EQ(IdentifiedNads(), (std::vector<uint8_t>{0x21, 0x21})) << "one NAD: product id and serial";
}

// With stop_at_first the scan from 1 ends at the first device. NADs 1, 2 and 3 are identified, 3
// once more for its serial, and the device at 5 is never asked.
TEST_F(EnterScanTest, StopAtFirstIdentifiesOneDevice) {
  AddDevice(K47450A(3));
  AddDevice(K47450A(5));
  ASSERT_EQ(Scan(1, 125, true), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(DeviceNads(), NadList{3});
  EXPECT_EQ(zor_->firstFoundNad, 3);
  EXPECT_EQ(zor_->lastFoundNad, 3);
  EXPECT_EQ(IdentifiedNads(), (std::vector<uint8_t>{1, 2, 3, 3}));
}

// A device that answers the identification but is not in bootloader mode (it missed the enter
// broadcast) is not registered, but bounds the found NADs.
TEST_F(EnterScanTest, UnconfirmedCandidateIsDiscardedButCounted) {
  // The device at 0x24 misses the enter broadcast. It answers identification and bootloader info
  // but is not confirmed, so only 0x21 and the forced 0x7F are registered, while lastFoundNad
  // still moves to 0x24.
  AddDevice(K47450A(0x21));
  sim::V2Device& late = AddDevice(K47450A(0x24));
  late.InjectMissBroadcastFrame();
  ASSERT_EQ(Scan(0x20, 0x28, false, true), ZOR_AS_SUCCEEDED);
  EXPECT_FALSE(late.InBootloader());
  EXPECT_EQ(zor_->firstFoundNad, 0x21);
  EXPECT_EQ(zor_->lastFoundNad, 0x24);
  EXPECT_EQ(DeviceNads(), (NadList{0x21, 0x7F}));
  EXPECT_FALSE(zor_->IsInZORMode(0x24));
  EXPECT_EQ(NadRequests(), (std::vector<std::pair<uint8_t, Bytes>>{
                               {0x7F, kEnter}, {0x21, kBootloaderInfo}, {0x24, kBootloaderInfo}}));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// 255 is accepted as an end NAD, unlike 256 in the next test. A device at the very top of the
// range is found.
TEST_F(EnterScanTest, WholeNadRangeEnds) {
  AddDevice(K47450A(0xFF));
  ASSERT_EQ(Scan(0, 255), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(DeviceNads(), NadList{0xFF});
  // Every NAD but the broadcast NAD gets one identification; the device one more (serial).
  EXPECT_EQ(IdentifiedNads().size(), 255u + 1u);
}

// Each case first fills the table and then fails with code 3 before any frame. The failed call
// still drops the earlier table and resets firstFoundNad to 0xFFFF.
TEST_F(EnterScanTest, NadRangeIsCheckedBeforeTheBus) {
  AddDevice(K47450A(0x21));
  const struct {
    uint16_t start;
    uint16_t end;
    const char* text;
  } cases[] = {
      {256, 256, "Start NAD while trying to enter ZOR mode out of range."},
      {0, 256, "End NAD while trying to enter ZOR mode out of range."},
      {0x22, 0x21, "End NAD may not be less than start NAD."},
  };
  for (const auto& c : cases) {
    // Refilled every round, because the previous round's failure emptied the table.
    Enter(0x21, 0x21);
    ASSERT_NE(zor_->GetDevice(0x21), nullptr);
    bus_.ClearFrames();
    // Drains the reports of the Enter above, so the next check sees only the failing call's
    // report.
    Reports();
    EXPECT_EQ(Scan(c.start, c.end), ZOR_AS_FAILED) << c.text;
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 3, c.text}}));
    EXPECT_EQ(BusTraffic(), 0u);
    EXPECT_EQ(DeviceNads(), NadList{}) << "the earlier table is gone";
    EXPECT_EQ(zor_->firstFoundNad, 0xFFFF);
  }
}

// Method values 0 and 8 are both refused with code 3 and the same text, without touching the bus.
TEST_F(EnterScanTest, MethodsOutsideTheFamilies) {
  AddDevice(K47450A(0x21));
  EXPECT_EQ(Scan(0x21, 0x21, false, false, 0), ZOR_AS_FAILED);
  EXPECT_EQ(Scan(0x21, 0x21, false, false, 8), ZOR_AS_FAILED);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 3, "Unsupported ZOR enter method requested."},
                                            {"ZORIF", RT_ERROR, 3, "Unsupported ZOR enter method requested."}}));
  EXPECT_EQ(BusTraffic(), 0u);
}

// An enter count of 3 gives three enter broadcasts. With the last argument false, the box gives
// exactly one extra power pulse.
TEST_F(EnterScanTest, EnterCountAndPowerPulse) {
  AddDevice(K47450A(0x21));
  const int pulses = box_.power_pulses();
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 3, 0x21, 0x21, false, false, "", false)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(EnterBroadcasts(), 3);
  EXPECT_EQ(box_.power_pulses(), pulses + 1);
  EXPECT_EQ(DeviceNads(), NadList{0x21});
}

// Progress: the scan and the verification each count for half; both indicators are gone at the
// end, then the action finishes at 1.
TEST_F(EnterScanTest, ProgressMovesByNadThroughBothPhases) {
  // 0x20..0x24 is five NADs. The scan moves from 0 to 0.5 in four steps of 0.125, one per NAD
  // after the first, so NAD 0x22 reports 0.25. The verification then repeats this from 0.5 to 1.
  AddDevice(K47450A(0x22));
  CZORInterfaceAction* action = zor_->EnterZOR(ZOR_EM_V2, 1, 0x20, 0x24, false, false, "", true);
  ASSERT_EQ(Run(action), ZOR_AS_SUCCEEDED);
  std::vector<double> running;
  for (const Notice& notice : NoticesOf(action))
    if (notice.state == ZOR_AS_RUNNING) running.push_back(notice.progress);
  EXPECT_EQ(running, (std::vector<double>{0,   0,     0,    0,     0,   // started, two children, reset
                                          0,   0.125, 0.25, 0.375, 0.5, 0.5,  // scan by NAD, then done
                                          0.5, 0.625, 0.75, 0.875, 1,   1,    // verification
                                          1,   0,                             // children removed
                                          1}));                               // finished
}

// A forced type name builds the table without any identification. An exact name registers the
// start NAD, 0x7F as well when forced and a partner exists, and only 0x7F for the _BCAST name.
// Names that differ in case or do not exist give an empty table silently, and a name with no
// matching method gives a warning. Every case still ends in ZOR_AS_SUCCEEDED.
TEST_F(EnterScanTest, ForcedTypes) {
  AddDevice(K47450A(0x21));
  const struct {
    const char* type;
    int32_t method;
    bool force;
    NadList table;
    uint16_t found;
    std::vector<Report> reports;
  } cases[] = {
      {"K474.50A", ZOR_EM_V2, false, {0x21}, 0x21, {}},
      {"K474.50A", ZOR_EM_V2, true, {0x21, 0x7F}, 0x21, {}},
      {"K474.50A_BCAST", ZOR_EM_V2, true, {0x7F}, 0x7F, {}},
      {"W306.15B", ZOR_EM_V2, true, {0x21}, 0x21, {}},
      {"k474.50a", ZOR_EM_V2, false, {}, 0xFFFF, {}},
      {"nothing", ZOR_EM_V2, false, {}, 0xFFFF, {}},
      {"474.50", ZOR_EM_V2, false, {}, 0xFFFF,
       {{"ZORIF", RT_WARN, 3, "The Enter ZOR method does not match the device type."}}},
      {"W306.15A", ZOR_EM_V2, false, {}, 0xFFFF,
       {{"ZORIF", RT_WARN, 3, "The Enter ZOR method does not match the device type."}}},
      {"K474.50A", 9, false, {}, 0xFFFF,
       {{"ZORIF", RT_WARN, 3, "The Enter ZOR method does not match the device type."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " method " + std::to_string(c.method));
    bus_.ClearFrames();
    // The range is 0x21..0x30, but a forced type is placed only at the start NAD 0x21, so
    // firstFoundNad and lastFoundNad are equal.
    ASSERT_EQ(Run(zor_->EnterZOR(c.method, 1, 0x21, 0x30, false, c.force, c.type, true)), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
    EXPECT_EQ(zor_->firstFoundNad, c.found);
    EXPECT_EQ(zor_->lastFoundNad, c.found);
    EXPECT_EQ(Reports(), c.reports);
    // One enter broadcast when a device is made, no scan at all.
    EXPECT_EQ(EnterBroadcasts(), c.table.empty() ? 0 : 1);
    EXPECT_EQ(IdentifiedNads(), std::vector<uint8_t>{});
    // Forced devices are never read from the bus, so supplier and serial stay 0 for each of them.
    for (uint16_t nad : c.table) {
      const ZORDevice* device = zor_->GetDevice(nad);
      EXPECT_EQ(device->supplier_id, 0);
      EXPECT_EQ(device->serial, 0u);
      EXPECT_EQ(device->backend_v2, zor_->GetBackendV2());
      EXPECT_EQ(device->nad, nad);
    }
  }
}

// Re-entering sends the enter broadcast as many times as asked, here 2, and leaves the table as it
// was. Method 0 is refused with code 3.
TEST_F(EnterScanTest, ReEnter) {
  AddDevice(K47450A(0x21));
  Enter(0x21, 0x21);
  bus_.ClearFrames();
  EXPECT_EQ(Run(zor_->ReEnterZOR(ZOR_EM_V2, 2, true)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(EnterBroadcasts(), 2);
  EXPECT_EQ(DeviceNads(), NadList{0x21}) << "the table stays";
  EXPECT_EQ(Run(zor_->ReEnterZOR(0, 1, true)), ZOR_AS_FAILED);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 3, "Unsupported ZOR re-enter method requested."}}));
}

// Until the first-generation backends are built in, their methods end like a missing backend: state
// 4, no report, no traffic.
TEST_F(EnterScanTest, FirstGenerationMethodsWithoutTheirBackends) {
  // All four operations fail for each first-generation method in this fixture, and together they
  // leave no report and no bus traffic.
  AddDevice(K47450A(0x21));
  for (int32_t method : {ZOR_EM_V1, ZOR_EM_V1_REENT, ZOR_EM_V1_SINGLE, ZOR_EM_V1_1, ZOR_EM_V1_1_REENT,
                         ZOR_EM_V1_1_SINGLE}) {
    SCOPED_TRACE(ZOREnterMethodName(method));
    EXPECT_EQ(Scan(0x21, 0x21, false, false, method), ZOR_AS_FAILED);
    EXPECT_EQ(Run(zor_->EnterZOR(method, 1, 0x21, 0x21, false, false, "474.50", true)), ZOR_AS_FAILED);
    EXPECT_EQ(Run(zor_->ReEnterZOR(method, 1, true)), ZOR_AS_FAILED);
    EXPECT_EQ(Run(zor_->CloseZOR(method)), ZOR_AS_FAILED);
  }
  EXPECT_EQ(Reports(), std::vector<Report>{});
  EXPECT_EQ(BusTraffic(), 0u);
}

}  // namespace
}  // namespace interface_test
