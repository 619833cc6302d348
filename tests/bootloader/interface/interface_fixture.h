// The bootloader interface on the simulated bus: real TRB transport, the real backends under the
// interface, simulated V2 and first-generation (V1, V1.1) devices, and test-only device descriptions
// with real type names whose behaviours call the real backend (memory write with check, read, erase,
// configuration read and write, speed switch). Every report under the interface and every action
// notification is recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/interface/zor_interface.h"
#include "platform/event.h"
#include "sim/v1_bus_device.h"
#include "sim/v1_device.h"
#include "tests/bootloader/protocol/v1_bus_fixture.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace interface_test {

using Bytes = std::vector<uint8_t>;

struct Report {
  std::string tag;
  int type = 0;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter* origin, int type, int code, const std::string& text) {
    return {origin->GetTag(), type, code, text};
  }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.tag << ", " << report.type << ", " << report.code << ", \"" << report.text << "\"}";
}

using Recorder = test_support::ReportRecorder<Report>;

// One action notification as the callback saw it.
struct Notice {
  CZORInterfaceAction* action = nullptr;
  int32_t state = 0;
  double progress = 0;
  bool operator==(const Notice&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Notice& notice) {
  return out << "{" << notice.action << ", " << notice.state << ", " << notice.progress << "}";
}

// Geometry shared by the host descriptions and the simulated devices.
inline constexpr uint8_t kFlashId = 0x03;   // 16-bit fields
inline constexpr uint32_t kFlashSize = 0x1000;
inline constexpr uint32_t kWritePage = 64;
inline constexpr uint32_t kErasePage = 256;
inline constexpr uint32_t kConfigOptionId = 1;
inline constexpr uint32_t kCommandOptionId = 2;
inline constexpr uint32_t kConfigSize = 28;
inline constexpr uint8_t kAppInfoCommand = 0x5A;  // what the size-0 option sends
// Options that keep the device busy for kLongDeviceWait, far beyond any join bound: "CALL_PROC"
// (size 0) calls the procedure at FLASH address 0 and waits that long for its answer; "SLOW_WRITE"
// writes its kWritePage bytes to FLASH address 0 without an answer and waits that long after the
// frames.
inline constexpr uint32_t kCallProcOptionId = 5;
inline constexpr uint32_t kSlowWriteOptionId = 6;
inline constexpr uint64_t kLongDeviceWait = 200000000;

// While set, a device behaviour's Sync waits until the gate is opened (holds the action thread).
class SyncGate {
 public:
  static SyncGate& Instance();
  void Close();
  void Open();
  // Called by Sync; returns at once while open.
  void Pass();

 private:
  std::atomic<bool> closed_{false};
  platform::Event open_{platform::Event::Mode::kManualReset, true};
};

// Test descriptions: "K474.50A" (V2, plain partner), "K467.17B" (V2, plain partner), "W306.15B" (V2,
// no partner), "W306.15A" (V2 name, no behaviour: fits no method), "474.50" (V1, plain partner),
// "475.28" (V1.1, dedicated partner), "K474.93A" (V2 with one listed bus rate, no parameters). The
// first-generation types list 19200, 57600 and 115200 bit/s and map the first two to a divider.
std::vector<CZORDedicatedDeviceInfo*> MakeInterfaceTestTypes();

// A simulated device of a test type: product id of the built-in map, FLASH at section-relative
// addresses, a 28-byte configuration block, the real integrity checks.
sim::V2DeviceConfig DeviceOfType(uint16_t function_id, uint8_t variant, uint8_t nad, uint32_t serial = 0x10);
inline sim::V2DeviceConfig K47450A(uint8_t nad, uint32_t serial = 0x10) {
  return DeviceOfType(0x474, 0x50, nad, serial);
}
inline sim::V2DeviceConfig K46717B(uint8_t nad, uint32_t serial = 0x10) {
  return DeviceOfType(0x467, 0x17, nad, serial);
}

// The dividers of the first-generation test types, and simulated devices of "474.50" (V1) and
// "475.28" (V1.1) with the product id of the built-in map that switch to the rates of those dividers.
inline constexpr uint16_t kDivider19200 = 1666;
inline constexpr uint16_t kDivider57600 = 555;
sim::V1DeviceConfig K47450(uint8_t nad, uint32_t serial = 0x10);
sim::V1DeviceConfig K47528(uint8_t nad, uint32_t serial = 0x10);

class InterfaceTest : public v2_bus_test::V2BusTest {
 protected:
  InterfaceTest();
  ~InterfaceTest() override;

  void SetUp() override;
  void MakeInterface();
  void DestroyInterface();

  static void Callback(CZORInterface* zor_interface, CZORInterfaceAction* action, void* user);

  // Waits until the action has finished; false after the test's own time-out.
  bool WaitFinished(CZORInterfaceAction* action);
  // Runs an action to its end and returns its final state (the action is released).
  int32_t Run(CZORInterfaceAction* action);
  // The interface's reports (everything that reaches its parent) since the last call.
  std::vector<Report> Reports() { return Recorder::Instance().Take(); }
  std::vector<Notice> Notices();
  std::vector<Notice> NoticesOf(CZORInterfaceAction* action);
  // Master-request frames whose third byte is the service id.
  int FramesWithService(uint8_t service_id);
  int EnterBroadcasts();
  // The V2 requests ([0xBB, ...] PDUs) on the bus with the NAD they went to, in order.
  std::vector<std::pair<uint8_t, Bytes>> NadRequests();
  // NADs that got a LIN read by identifier, in order.
  std::vector<uint8_t> IdentifiedNads();
  // NADs that hold a device, and those in bootloader mode, over the whole 16-bit range.
  std::vector<uint16_t> DeviceNads();
  std::vector<uint16_t> ZORModeNads();
  // A first-generation device on the same bus, owned by the fixture.
  sim::V1Device& AddV1Device(sim::V1DeviceConfig config, int position = 1);
  // The data bytes of every frame with this frame id since the last ClearFrames, in order: master
  // frames and answered headers (checksum excluded); an unanswered header gives no bytes.
  std::vector<Bytes> FrameData(uint8_t frame_id);
  // Bus frames of any kind since the last ClearFrames.
  size_t BusTraffic() { return BusFrames().size(); }
  // The descriptions of the test registry.
  CZORDeviceInfo* Type(const char* name) { return FindDeviceInfo(name); }
  ZORMemorySectionDesc* Flash(const char* type = "K474.50A") { return Type(type)->GetMemorySection(kFlashId); }
  ZORConfigOptionDesc* Option(uint32_t id, const char* type = "K474.50A") { return Type(type)->GetConfigOption(id); }
  // Scan and assert success.
  void Enter(uint16_t start, uint16_t end, bool force_broadcast = false);
  void EnterForced(const char* type, uint16_t nad, bool force_broadcast = false);
  // A memory action on a forced device whose Sync waits at the closed gate: it holds the action
  // thread, and what is queued after it stays queued.
  CZORInterfaceAction* HoldThread();

  std::vector<std::unique_ptr<sim::V1Device>> v1_devices_;
  sim::V1BusDevices v1_attached_{&bus_};
  COSAReporter interface_root_{"IFROOT", &Recorder::Callback, 0};
  std::unique_ptr<ZORScopedDeviceInfoRegistryForTesting> registry_;
  std::unique_ptr<CZORInterface> zor_;

  std::mutex notices_mutex_;
  std::vector<Notice> notices_;
  platform::Event notified_{platform::Event::Mode::kAutoReset};
  // When set, the callback releases an action when it sees it finished (from inside the callback).
  std::atomic<bool> release_in_callback_{false};
  std::atomic<int> releases_in_callback_{0};
};

}  // namespace interface_test
