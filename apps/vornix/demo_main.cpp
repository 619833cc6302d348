// vornix-demo: Vornix on the simulated bus, for users without an adapter or devices. It registers
// the port "sim:demo" with a simulated TRB converter box, the LIN bus and simulated bootloader
// devices made from the registered device types, runs VornixMain in real time and prints one line
// from the simulator's side. The only program that links the simulator.
//
//   vornix-demo [--sim=<type>@<nad>[:<serial>],...] [vornix arguments...]
//
// --sim picks the devices, of any registered type the simulator knows, V2 or first-generation
// (default K474.50A@0x10,K474.51A@0x20; "--sim=" leaves the bus empty)
// and is removed before Vornix sees argv. Without Vornix arguments the default job flashes and
// verifies a 2 KiB sample image and dumps the start of FLASH.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/vornix/vornix.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"
#include "foundation/file.h"
#include "foundation/ihex.h"
#include "foundation/reporter.h"
#include "foundation/text.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v1_bus_device.h"
#include "sim/v1_device.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"

namespace {

constexpr const char kPort[] = "sim:demo";
constexpr const char kDefaultDevices[] = "K474.50A@0x10,K474.51A@0x20";
constexpr uint32_t kSampleAddress = 0x8000;
constexpr uint32_t kSampleSize = 2048;

struct DeviceChoice {
  std::string type;
  uint8_t nad = 0;
  uint32_t serial = 0;
};

// "<type>@<nad>[:<serial>],..."; an empty text is an empty bus.
bool ParseDevices(const std::string& text, std::vector<DeviceChoice>& out) {
  std::vector<std::string> items;
  if (text.empty()) return true;
  if (!SplitString(text, ",", items, 0, 0, true)) return false;
  uint32_t next_serial = 1;
  for (const std::string& item : items) {
    const size_t at = item.find('@');
    if (at == std::string::npos || at == 0) return false;
    DeviceChoice choice;
    choice.type = item.substr(0, at);
    const std::string rest = item.substr(at + 1);
    const size_t colon = rest.find(':');
    uint32_t nad = 0;
    if (!ParseULong(rest.substr(0, colon), &nad, 0) || nad > 0xFF) return false;
    choice.nad = static_cast<uint8_t>(nad);
    choice.serial = next_serial++;
    if (colon != std::string::npos && !ParseULong(rest.substr(colon + 1), &choice.serial, 0)) return false;
    out.push_back(choice);
  }
  return true;
}

// The sample image: beside the program, else in the source tree it was built from.
std::string FindSample() {
  const std::string beside = GetExecutableDirectory() + "vornix-demo-sample.hex";
  if (FileExists(beside)) return beside;
  if (FileExists(LINSUITE_DEMO_SAMPLE)) return LINSUITE_DEMO_SAMPLE;
  return {};
}

bool EqualsFlash(const std::string& name) {
  if (name.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if ((name[i] & ~0x20) != "FLASH"[i]) return false;
  }
  return true;
}

// Whether the FLASH section of the device holds the sample image's bytes.
bool FlashHoldsFile(const sim::V2Device& device, const std::string& sample) {
  COSAReporter quiet("DEMO", static_cast<COSAReporter*>(nullptr));
  CIHexFile image(&quiet);
  if (!image.Read(sample)) return false;
  for (const sim::V2MemorySection& section : device.Config().sections) {
    if (!EqualsFlash(section.name)) continue;
    if (kSampleAddress < section.cpu_address) return false;
    uint8_t* expected = image.GetDataBuffer(kSampleAddress, kSampleSize, section.fill);
    if (expected == nullptr) return false;
    const std::vector<uint8_t> held = device.PeekMemory(section.id, kSampleAddress - section.cpu_address, kSampleSize);
    const bool same = held.size() == kSampleSize && std::memcmp(held.data(), expected, kSampleSize) == 0;
    CIHexFile::FreeDataBuffer(expected);
    return same;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string device_text = kDefaultDevices;
  if (args.size() > 1 && std::strncmp(args[1], "--sim=", 6) == 0) {
    device_text = args[1] + 6;
    args.erase(args.begin() + 1);
  }
  std::vector<DeviceChoice> choices;
  if (!ParseDevices(device_text, choices)) {
    std::fprintf(stderr, "vornix-demo: --sim=%s is not <type>@<nad>[:<serial>],...\n", device_text.c_str());
    return 255;
  }

  ZORRegisterBuiltInDeviceTypes();
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line(kPort, &box);
  sim::V2BusDevices attached(&bus);
  sim::V1BusDevices attached_v1(&bus);
  std::vector<std::unique_ptr<sim::V2Device>> devices;
  std::vector<std::unique_ptr<sim::V1Device>> v1_devices;
  int position = 0;
  for (const DeviceChoice& choice : choices) {
    ++position;
    std::unique_ptr<sim::V2Device> device = sim::MakeV2Device(choice.type, choice.nad, choice.serial);
    if (device != nullptr) {
      devices.push_back(std::move(device));
      devices.back()->SetBusPosition(position);
      attached.Attach(devices.back().get());
      continue;
    }
    // The first-generation types (V1 and V1.1).
    std::unique_ptr<sim::V1Device> v1_device = sim::MakeV1Device(choice.type, choice.nad, choice.serial);
    if (v1_device == nullptr) {
      std::fprintf(stderr, "vornix-demo: cannot simulate %s@0x%02x: not a registered type the simulator knows\n",
                   choice.type.c_str(), choice.nad);
      return 255;
    }
    v1_devices.push_back(std::move(v1_device));
    v1_devices.back()->SetBusPosition(position);
    attached_v1.Attach(v1_devices.back().get());
  }

  std::string sample;
  std::vector<std::string> job;
  if (args.size() == 1) {
    sample = FindSample();
    if (sample.empty()) {
      std::fprintf(stderr, "vornix-demo: the sample image vornix-demo-sample.hex is missing\n");
      return 255;
    }
    job = {"--enter-method", "V2", "flash_prog", "--page-count", "512", sample, "flash_verify", "--page-count", "512",
           sample, "FLASH_dump", "--page-count", "8", kPort};
    for (std::string& word : job) args.push_back(word.data());
  }
  args.push_back(nullptr);
  const int code = VornixMain(static_cast<int>(args.size()) - 1, args.data());

  std::string summary = "Simulator: " + std::to_string(bus.Frames().size()) + " frames on the bus";
  if (!sample.empty() && !devices.empty()) {
    char nad[8];
    std::snprintf(nad, sizeof(nad), "0x%02x", devices.front()->Config().nad);
    summary += std::string("; FLASH of the device at NAD ") + nad +
               (FlashHoldsFile(*devices.front(), sample) ? " holds the sample image" : " does not hold the sample image");
  }
  std::printf("%s.\n", summary.c_str());
  return code & 0xFF;
}
