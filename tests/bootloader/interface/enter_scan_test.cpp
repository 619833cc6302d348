// Entering bootloader mode with method "V2" on simulated V2 devices: the scan, the verification,
// the broadcast device, forced types, re-entering.
#include <gtest/gtest.h>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/zor_device.h"
#include "tests/bootloader/interface/interface_fixture.h"

namespace interface_test {
namespace {

using NadList = std::vector<uint16_t>;

const Bytes kEnter{0xBB, 0x80};
const Bytes kBootloaderInfo{0xBB, 0x01};

class EnterScanTest : public InterfaceTest {
 protected:
  int32_t Scan(uint16_t start, uint16_t end, bool stop_at_first = false, bool force_broadcast = false,
               int32_t method = ZOR_EM_V2) {
    return Run(zor_->EnterZOR(method, 1, start, end, stop_at_first, force_broadcast, "", true));
  }
  std::string TypeAt(uint16_t nad) {
    CZORDeviceInfo* info = zor_->GetDeviceInfo(nad);
    return info == nullptr ? "(none)" : info->GetTypeName();
  }
};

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
  EXPECT_EQ(found->supplier_id, 0x1B64);
  EXPECT_EQ(found->function_id, 0x474);
  EXPECT_EQ(found->variant, 0x50);
  EXPECT_EQ(found->serial, 0x222u);
  EXPECT_EQ(found->nad, 0x23);
  EXPECT_EQ(found->zor_interface, zor_.get());
  EXPECT_EQ(found->backend_v2, zor_->GetBackendV2());
  ASSERT_NE(found->GetInternalDeviceInfo(), nullptr);
  EXPECT_EQ(found->GetInternalDeviceInfo()->device, found);
  const ZORDevice* broadcast = zor_->GetDevice(0x7F);
  EXPECT_EQ(broadcast->supplier_id, 0);
  EXPECT_EQ(broadcast->serial, 0u);
  EXPECT_EQ(broadcast->backend_v2, zor_->GetBackendV2());
  EXPECT_EQ(broadcast->nad, 0x7F);
  for (const auto& device : devices_) EXPECT_TRUE(device->InBootloader());

  // One enter broadcast, one identification per NAD, a serial read and a confirmation per answer.
  NadList identified;
  for (uint8_t nad : IdentifiedNads()) identified.push_back(nad);
  NadList expected;
  for (uint16_t nad = 0x20; nad <= 0x30; ++nad) {
    expected.push_back(nad);
    if (nad == 0x21 || nad == 0x23) expected.push_back(nad);  // product id, then serial
  }
  EXPECT_EQ(identified, expected);
  EXPECT_EQ(NadRequests(), (std::vector<std::pair<uint8_t, Bytes>>{
                               {0x7F, kEnter}, {0x21, kBootloaderInfo}, {0x23, kBootloaderInfo}}));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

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
    for (const auto& device : devices_) attached_.Detach(device.get());
    for (const sim::V2DeviceConfig& config : c.devices) AddDevice(config);
    ASSERT_EQ(Scan(0x20, 0x24, false, c.force), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
  }
}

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

TEST_F(EnterScanTest, WholeNadRangeEnds) {
  AddDevice(K47450A(0xFF));
  ASSERT_EQ(Scan(0, 255), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(DeviceNads(), NadList{0xFF});
  // Every NAD but the broadcast NAD gets one identification; the device one more (serial).
  EXPECT_EQ(IdentifiedNads().size(), 255u + 1u);
}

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
    Enter(0x21, 0x21);
    ASSERT_NE(zor_->GetDevice(0x21), nullptr);
    bus_.ClearFrames();
    Reports();
    EXPECT_EQ(Scan(c.start, c.end), ZOR_AS_FAILED) << c.text;
    EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 3, c.text}}));
    EXPECT_EQ(BusTraffic(), 0u);
    EXPECT_EQ(DeviceNads(), NadList{}) << "the earlier table is gone";
    EXPECT_EQ(zor_->firstFoundNad, 0xFFFF);
  }
}

TEST_F(EnterScanTest, MethodsOutsideTheFamilies) {
  AddDevice(K47450A(0x21));
  EXPECT_EQ(Scan(0x21, 0x21, false, false, 0), ZOR_AS_FAILED);
  EXPECT_EQ(Scan(0x21, 0x21, false, false, 8), ZOR_AS_FAILED);
  EXPECT_EQ(Reports(), (std::vector<Report>{{"ZORIF", RT_ERROR, 3, "Unsupported ZOR enter method requested."},
                                            {"ZORIF", RT_ERROR, 3, "Unsupported ZOR enter method requested."}}));
  EXPECT_EQ(BusTraffic(), 0u);
}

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
    ASSERT_EQ(Run(zor_->EnterZOR(c.method, 1, 0x21, 0x30, false, c.force, c.type, true)), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
    EXPECT_EQ(zor_->firstFoundNad, c.found);
    EXPECT_EQ(zor_->lastFoundNad, c.found);
    EXPECT_EQ(Reports(), c.reports);
    // One enter broadcast when a device is made, no scan at all.
    EXPECT_EQ(EnterBroadcasts(), c.table.empty() ? 0 : 1);
    EXPECT_EQ(IdentifiedNads(), std::vector<uint8_t>{});
    for (uint16_t nad : c.table) {
      const ZORDevice* device = zor_->GetDevice(nad);
      EXPECT_EQ(device->supplier_id, 0);
      EXPECT_EQ(device->serial, 0u);
      EXPECT_EQ(device->backend_v2, zor_->GetBackendV2());
      EXPECT_EQ(device->nad, nad);
    }
  }
}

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

// ---- First generation (V1 and V1.1) -------------------------------------------------------------

constexpr uint8_t kCommandFrame = 0x38;
constexpr uint8_t kReplyFrame = 0x3A;

// [NAD, bytes...] padded with 0xFF to the 8 bytes of a command frame.
Bytes Command(std::initializer_list<uint8_t> bytes) {
  Bytes frame(bytes);
  frame.resize(8, 0xFF);
  return frame;
}

Bytes V1Enter(uint8_t number) {
  return Command({0x7F, number, 0xFF, kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2],
                  kZORV1EnterPattern[3]});
}

const Bytes kV1_1Enter = Command({0x7F, 0xFF, kZORV1_1EnterPattern});

bool IsV1Method(int32_t method) { return method >= ZOR_EM_V1 && method <= ZOR_EM_V1_SINGLE; }

class FirstGenerationScanTest : public EnterScanTest {
 protected:
  // A device of the method's family.
  sim::V1Device& AddOfFamily(int32_t method, uint8_t nad, uint32_t serial = 0x10) {
    return AddV1Device(IsV1Method(method) ? K47450(nad, serial) : K47528(nad, serial));
  }
  int32_t ScanWith(int32_t method, uint32_t count, uint16_t start, uint16_t end, bool stop_at_first = false) {
    return Run(zor_->EnterZOR(method, count, start, end, stop_at_first, false, "", true));
  }
  // Enter frames of either generation among the command frames.
  int EnterFrames() {
    int count = 0;
    for (const Bytes& frame : FrameData(kCommandFrame))
      count += frame == kV1_1Enter || frame == V1Enter(frame[1]);
    return count;
  }
};

// The whole exchange of a V1 scan of one NAD, frame by frame: the enter broadcast with its leading
// frame, the identification, the second broadcast, the confirmation (three resync status commands
// and the status probe, numbered on from the broadcast's counter) and the last broadcast.
TEST_F(FirstGenerationScanTest, V1ScanOnTheBus) {
  sim::V1Device& device = AddV1Device(K47450(0x21, 0x4711));
  ASSERT_EQ(ScanWith(ZOR_EM_V1, 2, 0x21, 0x21), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(FrameData(kCommandFrame),
            (std::vector<Bytes>{V1Enter(1), V1Enter(1), V1Enter(2), V1Enter(1), V1Enter(2),
                                Command({0x21, 3, 0xFE}), Command({0x21, 4, 0xFE}), Command({0x21, 5, 0xFE}),
                                Command({0x21, 6, 0xFE}), V1Enter(1), V1Enter(2)}));
  EXPECT_EQ(FrameData(kReplyFrame).size(), 4u) << "a reply header after each status command";
  EXPECT_EQ(IdentifiedNads(), (std::vector<uint8_t>{0x21, 0x21})) << "product id, then serial";
  EXPECT_TRUE(device.InBootloader());

  EXPECT_EQ(DeviceNads(), NadList{0x21});
  EXPECT_EQ(ZORModeNads(), NadList{0x21});
  EXPECT_EQ(TypeAt(0x21), "474.50");
  const ZORDevice* found = zor_->GetDevice(0x21);
  EXPECT_EQ(found->function_id, 0x474);
  EXPECT_EQ(found->variant, 0x50);
  EXPECT_EQ(found->serial, 0x4711u);
  // Only the backend of the family that found it.
  EXPECT_NE(found->backend_v1, nullptr);
  EXPECT_EQ(found->backendV1_1, nullptr);
  EXPECT_EQ(found->backend_v2, nullptr);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

TEST_F(FirstGenerationScanTest, V1_1ScanOnTheBus) {
  sim::V1Device& device = AddV1Device(K47528(0x21));
  ASSERT_EQ(ScanWith(ZOR_EM_V1_1, 2, 0x21, 0x21), ZOR_AS_SUCCEEDED);
  const Bytes status = Command({0x21, 0xFE});
  EXPECT_EQ(FrameData(kCommandFrame),
            (std::vector<Bytes>{kV1_1Enter, kV1_1Enter, kV1_1Enter, kV1_1Enter, kV1_1Enter, status, status, status,
                                status, kV1_1Enter, kV1_1Enter}));
  EXPECT_TRUE(device.InBootloader());
  EXPECT_EQ(DeviceNads(), NadList{0x21});
  EXPECT_EQ(TypeAt(0x21), "475.28");
  const ZORDevice* found = zor_->GetDevice(0x21);
  EXPECT_EQ(found->backend_v1, nullptr);
  EXPECT_NE(found->backendV1_1, nullptr);
  EXPECT_EQ(found->backend_v2, nullptr);
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

// Enter broadcasts per method, counted on the bus: with an enter count of 2 each broadcast is two
// enter frames and the first one has a leading frame more. The plain methods enter first, after
// the scan and after the verification; SINGLE once; REENT also before each NAD scanned.
TEST_F(FirstGenerationScanTest, EnterBroadcastsPerMethod) {
  const struct {
    int32_t method;
    bool stop_at_first;
    int broadcasts;
    NadList table;
  } cases[] = {
      {ZOR_EM_V1, false, 3, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_SINGLE, false, 1, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_REENT, false, 5 + 3, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_REENT, true, 2 + 3, {0x21}},
      {ZOR_EM_V1_1, false, 3, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_1_SINGLE, false, 1, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_1_REENT, false, 5 + 3, {0x21, 0x23, 0x7F}},
      {ZOR_EM_V1_1_SINGLE, true, 1, {0x21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ZOREnterMethodName(c.method)) + (c.stop_at_first ? " stop at first" : ""));
    for (const auto& device : v1_devices_) v1_attached_.Detach(device.get());
    AddOfFamily(c.method, 0x21);
    AddOfFamily(c.method, 0x23);
    bus_.ClearFrames();
    ASSERT_EQ(ScanWith(c.method, 2, 0x20, 0x24, c.stop_at_first), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(EnterFrames(), 1 + 2 * c.broadcasts);
    if (IsV1Method(c.method)) {
      // Each broadcast numbers its frames 1, 2 again.
      std::vector<Bytes> enters;
      for (const Bytes& frame : FrameData(kCommandFrame))
        if (frame[0] == 0x7F) enters.push_back(frame);
      std::vector<Bytes> expected{V1Enter(1)};
      for (int i = 0; i < c.broadcasts; ++i) {
        expected.push_back(V1Enter(1));
        expected.push_back(V1Enter(2));
      }
      EXPECT_EQ(enters, expected);
    }
    // Two devices of a type with a partner: the broadcast device too.
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
    if (c.table.size() > 1) {
      EXPECT_EQ(TypeAt(0x7F), IsV1Method(c.method) ? "474.50_BCAST" : "475.28_BCAST");
      const ZORDevice* broadcast = zor_->GetDevice(0x7F);
      EXPECT_NE(broadcast->backend_v1, nullptr);
      EXPECT_NE(broadcast->backendV1_1, nullptr);
      EXPECT_EQ(broadcast->backend_v2, zor_->GetBackendV2());
    }
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
}

// A device whose status answers carry another NAD is not registered, but it answered the
// identification, so it still bounds the first and last found NAD.
TEST_F(FirstGenerationScanTest, StatusAnswerWithAnotherNadIsDiscardedButCounted) {
  for (int32_t method : {ZOR_EM_V1, ZOR_EM_V1_1}) {
    SCOPED_TRACE(ZOREnterMethodName(method));
    for (const auto& device : v1_devices_) v1_attached_.Detach(device.get());
    sim::V1Device& low = AddOfFamily(method, 0x21);
    AddOfFamily(method, 0x23);
    sim::V1Device& high = AddOfFamily(method, 0x25);
    // The three resync answers (not examined) and the status probe's.
    low.InjectReplyNad(0x30, 4);
    high.InjectReplyNad(0x31, 4);
    bus_.ClearFrames();
    ASSERT_EQ(ScanWith(method, 1, 0x20, 0x28), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), NadList{0x23});
    EXPECT_EQ(ZORModeNads(), NadList{0x23});
    EXPECT_FALSE(zor_->IsInZORMode(0x21));
    EXPECT_FALSE(zor_->IsInZORMode(0x25));
    EXPECT_EQ(zor_->firstFoundNad, 0x21);
    EXPECT_EQ(zor_->lastFoundNad, 0x25);
    // Each of the three got its confirmation.
    int probes_21 = 0;
    int probes_25 = 0;
    for (const Bytes& frame : FrameData(kCommandFrame)) {
      probes_21 += frame[0] == 0x21;
      probes_25 += frame[0] == 0x25;
    }
    EXPECT_EQ(probes_21, 4);
    EXPECT_EQ(probes_25, 4);
    EXPECT_EQ(Reports(), std::vector<Report>{});
  }
}

TEST_F(FirstGenerationScanTest, ForcedTypes) {
  AddV1Device(K47450(0x21));
  AddV1Device(K47528(0x22));
  const char* const kWarning = "The Enter ZOR method does not match the device type.";
  const struct {
    const char* type;
    int32_t method;
    bool force;
    NadList table;
    std::vector<Report> reports;
  } cases[] = {
      {"474.50", ZOR_EM_V1, false, {0x21}, {}},
      {"474.50", ZOR_EM_V1_SINGLE, true, {0x21, 0x7F}, {}},
      {"475.28", ZOR_EM_V1_1_REENT, true, {0x21, 0x7F}, {}},
      {"475.28_BCAST", ZOR_EM_V1_1, false, {0x7F}, {}},
      // A V2 type, or a type of the other first generation.
      {"K474.50A", ZOR_EM_V1, false, {}, {{"ZORIF", RT_WARN, 3, kWarning}}},
      {"K474.50A", ZOR_EM_V1_1_SINGLE, false, {}, {{"ZORIF", RT_WARN, 3, kWarning}}},
      {"474.50", ZOR_EM_V1_1, false, {}, {{"ZORIF", RT_WARN, 3, kWarning}}},
      {"475.28", ZOR_EM_V1_REENT, false, {}, {{"ZORIF", RT_WARN, 3, kWarning}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + ZOREnterMethodName(c.method));
    bus_.ClearFrames();
    ASSERT_EQ(Run(zor_->EnterZOR(c.method, 2, 0x21, 0x30, false, c.force, c.type, true)), ZOR_AS_SUCCEEDED);
    EXPECT_EQ(DeviceNads(), c.table);
    EXPECT_EQ(ZORModeNads(), c.table);
    EXPECT_EQ(Reports(), c.reports);
    // One broadcast (leading frame and two) when a device is made, no scan at all.
    EXPECT_EQ(EnterFrames(), c.table.empty() ? 0 : 3);
    EXPECT_EQ(BusTraffic(), c.table.empty() ? 0u : 3u);
    for (uint16_t nad : c.table) {
      const ZORDevice* device = zor_->GetDevice(nad);
      EXPECT_EQ(device->supplier_id, 0);
      EXPECT_EQ(device->serial, 0u);
      EXPECT_NE(device->backend_v1, nullptr);
      EXPECT_NE(device->backendV1_1, nullptr);
      EXPECT_EQ(device->backend_v2, zor_->GetBackendV2());
    }
  }
}

TEST_F(FirstGenerationScanTest, ReEnter) {
  EXPECT_EQ(Run(zor_->ReEnterZOR(ZOR_EM_V1_REENT, 3, true)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(FrameData(kCommandFrame), (std::vector<Bytes>{V1Enter(1), V1Enter(2), V1Enter(3)})) << "no leading frame";
  bus_.ClearFrames();
  EXPECT_EQ(Run(zor_->ReEnterZOR(ZOR_EM_V1_1_SINGLE, 2, true)), ZOR_AS_SUCCEEDED);
  EXPECT_EQ(FrameData(kCommandFrame), (std::vector<Bytes>{kV1_1Enter, kV1_1Enter}));
  EXPECT_EQ(Reports(), std::vector<Report>{});
}

}  // namespace
}  // namespace interface_test
