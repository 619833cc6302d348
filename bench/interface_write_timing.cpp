// Writes 4 KiB to a simulated V2 device at real time twice: once as a memory-write action through
// the bootloader interface (action thread, notifications, per-type behaviour), once as the same
// backend calls made directly (set key, then one write request per page), and prints the
// interface's wall time over the direct one.
//
// Usage: interface_write_timing
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/interface/zor_interface.h"
#include "bootloader/protocol/backend_v2.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/event.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"

namespace {

constexpr uint8_t kNad = 0x21;
constexpr uint8_t kFlashId = 0x03;
// 4096 / 128 gives 32 pages, used for both the section spec and the page loop.
constexpr uint32_t kSize = 4096;
constexpr uint32_t kPage = 128;
constexpr uint64_t kDataStepDelay = 10000;
constexpr uint64_t kResponseWait = 10000;

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

// The calls a V2 family makes for one page, shared by both runs.
bool WritePageDirect(CZORBackendV2& backend, const ZORMemorySectionDesc* section, uint32_t page, const uint8_t* data) {
  // The page number becomes a byte offset, for example page 3 starts at byte 384. Each request
  // asks for a response, so each page waits for the device before the next starts.
  return backend.WriteMemory(kNad, section, data, kPage, page * kPage, kDataStepDelay, kResponseWait,
                             ZORV2_WRITE_WITH_RESPONSE);
}

// The device behaviour selects the V2 backend. Its Sync sets the key with the same call the direct
// run makes, so both runs begin with the same request.
class BenchDevice final : public ZORCloneable<BenchDevice, CZORInternalDeviceInfo> {
 public:
  explicit BenchDevice(CZORDeviceInfo* info) : ZORCloneable(info) { backend_type = ZOR_BACKEND_V2; }
  bool Sync(CZORInterfaceAction*) override {
    return device->backend_v2->SetKey(device->nad, kZORDefaultDeviceKey.data(), 0);
  }
};

// Each page the interface writes is routed to WritePageDirect, with the section looked up by
// section_id. The interface run thus makes the same backend calls as the direct run, and the
// difference in time is the interface's own overhead.
class BenchFlash final : public ZORCloneable<BenchFlash, CZORInternalMemorySectionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t, CZORProgressIndicator*) override {
    return WritePageDirect(*device->backend_v2, owner->GetMemorySection(section_id), page, data);
  }
};

// A single flash section of 32 writable pages of 128 bytes, matching the simulated device's
// section size and id.
constexpr ZORSectionSpec kSections[] = {{.type = ZOR_MST_FLASH,
                                         .name = "FLASH",
                                         .size = kSize,
                                         .id = kFlashId,
                                         .behaviour = &ZORMakeSectionBehaviour<BenchFlash>,
                                         .write = {.enabled = true, .count = kSize / kPage, .size = kPage}}};
constexpr ZORDeviceTypeSpec kType = {.type_name = "K474.50A",
                                     .display_name = "K474.50A",
                                     .behaviour = &ZORMakeDeviceBehaviour<BenchDevice>,
                                     .sections = kSections};

// Runs on every action notification but sets the event only once the action is finished. The
// auto-reset event lets each Wait consume one signal.
void Finished(CZORInterface*, CZORInterfaceAction* action, void* user) {
  if (action->IsFinished()) static_cast<platform::Event*>(user)->Set();
}

}  // namespace

int main() {
  // Registering the type makes FindDeviceInfo("K474.50A") resolve for the section lookups and for
  // the interface's EnterZOR.
  ZORScopedDeviceInfoRegistryForTesting registry({new CZORDedicatedDeviceInfo(kType, nullptr)});
  const ZORMemorySectionDesc* section = FindDeviceInfo("K474.50A")->GetMemorySection(kFlashId);

  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:iface-bench", &box);
  sim::V2DeviceConfig device_config;
  device_config.identification = {.supplier_id = 0x1B64, .function_id = 0x474, .variant = 0x50, .serial = 1};
  device_config.nad = kNad;
  sim::V2MemorySection flash;  // request address 0 is its first byte
  flash.id = kFlashId;
  flash.name = "FLASH";
  flash.size = kSize;
  flash.write_page = 4;
  device_config.sections.push_back(flash);
  sim::V2Device device(device_config);
  sim::V2BusDevices attached(&bus);
  attached.Attach(&device);
  COSAReporter root("BENCH", &PrintReport, 0);

  CLINSerialTransportConfig config("TRBv3");
  config.SetParameter("Port", "sim:iface-bench");
  auto transport = std::make_unique<CLINSerialTransport>(&config, &root);
  // Without an open transport neither run can start, so setup failures exit with 1.
  if (!transport->Open()) return 1;

  std::vector<uint8_t> data(kSize);
  // The byte pattern wraps at 256: byte 37 holds 259 mod 256, which is 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);

  // Direct backend calls.
  double direct = 0;
  bool direct_ok = true;
  {
    CZORBackendV2 backend(transport.get(), &root);
    // Entry happens before the clock starts, so only the key and the page writes are timed.
    if (!backend.EnterZOR(1, true, true)) return 1;
    const auto start = std::chrono::steady_clock::now();
    direct_ok = backend.SetKey(kNad, kZORDefaultDeviceKey.data(), 0);
    // The loop stops at the first failed page and leaves direct_ok false.
    for (uint32_t page = 0; direct_ok && page < kSize / kPage; ++page)
      direct_ok = WritePageDirect(backend, section, page, data.data() + page * kPage);
    direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // The same through the interface.
  double through_interface = 0;
  int32_t state = 0;
  {
    platform::Event finished(platform::Event::Mode::kAutoReset);
    CZORInterface zor(transport.get(), &root);
    zor.SetActionCallback(&Finished, &finished);
    CZORInterfaceAction* enter = zor.EnterZOR(ZOR_EM_V2, 1, kNad, kNad, false, false, "K474.50A", true);
    while (!enter->IsFinished()) finished.Wait(1000);
    zor.ReleaseAction(enter);
    // The interface's entry is also left out of the timing, so both figures cover the same work.
    const auto start = std::chrono::steady_clock::now();
    CZORInterfaceAction* write =
        zor.MemSectionWrite(kNad, FindDeviceInfo("K474.50A")->GetMemorySection(kFlashId), data.data(), kSize, 0,
                            kSize / kPage);
    while (!write->IsFinished()) finished.Wait(1000);
    through_interface = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The state is read before ReleaseAction, after which the action is no longer used.
    state = write->GetState();
    zor.ReleaseAction(write);
  }
  transport->Close();

  // The bit rate is printed as fixed text, not read from the transport or device.
  std::printf("data              %u bytes in %u pages of %u, 19200 bit/s\n", kSize, kSize / kPage, kPage);
  std::printf("direct calls      %.4f s (%s)\n", direct, direct_ok ? "ok" : "FAILED");
  std::printf("interface action  %.4f s (state %d)\n", through_interface, state);
  // For example, 1.05 s through the interface against 1.00 s direct prints +5.00 %.
  std::printf("interface over direct: %+.2f %%\n", (through_interface / direct - 1.0) * 100.0);
  // Exits 0 only when both runs succeed and 2 when either run fails, keeping 1 for setup failures.
  return direct_ok && state == ZOR_AS_SUCCEEDED ? 0 : 2;
}
