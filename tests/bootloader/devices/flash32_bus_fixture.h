// The 32-bit flash family on the simulated bus: simulated V2 devices configured from a type's own
// description, found-device records made from the same description and bound to the real V2
// backend, and the request exchanges read back from the traffic log (virtual time, so exact).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/flash32_family.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "tests/support/bus_exchanges.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"

namespace flash32_test {

using v2_bus_test::Bytes;

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Block(const ZORMemPasswordBlock& block) { return Bytes(block.begin(), block.end()); }

inline const Bytes kSetKey = Cat({0xBB, 0x02}, v2_bus_test::Key());
inline const Bytes kBroadcastSetKey = Cat({0xBB, 0x82}, v2_bus_test::Key());
inline const Bytes kFlashPasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsFlash));
inline const Bytes kInfoPasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsInfo));
inline const Bytes kW49132APasswords = Cat({0xBB, 0x04, 0x02}, Block(kZORMemPasswordsW49132AFlash));

// The password block the simulated device demands for a section id of this family.
inline std::optional<ZORMemPasswordBlock> PasswordOf(const std::string& type, uint32_t id) {
  if (id == 4) return kZORMemPasswordsInfo;
  if (id == 3) return kZORMemPasswordsFlash;
  if (id == 0x43 && type == "W491.32A") return kZORMemPasswordsW49132AFlash;
  return std::nullopt;
}

// A simulated device of a type, built by the simulator from its description and constants, with
// records of known patterns the tests compare against.
inline sim::V2DeviceConfig DeviceFromDescription(const CZORDeviceInfo& info, uint8_t nad) {
  if (ZORProductMap().GetEntries().empty()) CreateDefaultProductMap();
  std::optional<sim::V2DeviceConfig> made = sim::MakeKeyedV2DeviceConfig(info, nad, 0x1000u + nad);
  EXPECT_TRUE(made.has_value()) << info.GetTypeName();
  sim::V2DeviceConfig config = made.value_or(sim::V2DeviceConfig{});
  const std::string type = info.GetTypeName();
  const bool k306 = type == "K306.25A";
  const bool w491 = type == "W491.32A";
  config.records[0x01].bytes = v2_bus_test::Counting(28);
  if (!k306) {
    config.records[0x10].bytes = v2_bus_test::Counting(w491 ? 96 : 88, 0x30);
    config.records[0x15].bytes = {0x1B};
  }
  if (!k306 && !w491) config.records[0x31].bytes = {0xC2, 0, 1, 0, 0, 0x40, 0, 0, 0};
  // access flags, time window 0xF2 (bit 3 clear, bits 4-7 set), serial, key, then the type's tail.
  Bytes block = Cat({0x07, 0xF2, 0x78, 0x56, 0x34, 0x12}, v2_bus_test::Key());
  if (k306)
    block = Cat(block, {0xEE, nad, 0xA1, 0xA2});
  else if (w491)
    block = Cat(block, {0x00, 0xEE, 0x34, 0x12, 0x78, 0x56});
  else
    block = Cat(block, {0x00});
  config.config->bytes = block;
  return config;
}

// One request PDU as it went over the bus, with the waits around it.
using Exchange = test_support::BusExchange;

// The found devices of the broadcast tests, as an interface keeps them.
class FoundDevices : public CZORFoundDevices {
 public:
  ZORDevice* GetDevice(uint16_t nad) const override {
    const auto it = devices.find(nad);
    return it == devices.end() ? nullptr : it->second;
  }
  uint16_t GetFirstFoundNad() const override { return first; }
  uint16_t GetLastFoundNad() const override { return last; }

  std::map<uint16_t, ZORDevice*> devices;
  uint16_t first = 0xFFFF;
  uint16_t last = 0xFFFF;
};

class Flash32BusTest : public v2_bus_test::V2BusTest {
 protected:
  static CZORDeviceInfo* Type(const std::string& name) {
    ZORRegisterBuiltInDeviceTypes();
    CZORDeviceInfo* info = FindDeviceInfo(name);
    EXPECT_NE(info, nullptr) << name;
    return info;
  }

  // A simulated device of the type at the NAD, in bootloader mode, and its host record.
  ZORDevice& Add(const std::string& type, uint8_t nad, int position = 1) {
    CZORDeviceInfo* info = Type(type);
    sims_[nad] = &AddDevice(DeviceFromDescription(*info, nad), position);
    return Record(info, nad);
  }
  // The host record of a device (also the broadcast device at 0x7F).
  ZORDevice& Record(CZORDeviceInfo* info, uint16_t nad) {
    records_.push_back(std::make_unique<ZORDevice>(info, 0x1B64, 0x480, 0x87, 0));
    ZORDevice& device = *records_.back();
    device.backend_v2 = backend_.get();
    device.nad = nad;
    device.found_devices = &found_;
    found_.devices[nad] = &device;
    return device;
  }
  void Enter() {
    ASSERT_TRUE(backend_->EnterZOR(1, true, true));
    bus_.ClearFrames();
    Reports();
  }

  sim::V2Device& Sim(uint8_t nad) { return *sims_.at(nad); }

  static CZORInternalMemorySectionInfo* SectionOf(ZORDevice& device, const std::string& name) {
    const ZORMemorySectionDesc* section = device.GetDeviceInfo()->FindMemorySection(name);
    return section == nullptr ? nullptr : device.GetMemorySectionInfo(section->section_id);
  }
  static const ZORConfigOptionDesc* OptionDesc(ZORDevice& device, const std::string& name) {
    return device.GetDeviceInfo()->FindConfigOption(name);
  }
  static CZORInternalConfigOptionInfo* OptionOf(ZORDevice& device, const std::string& name) {
    const ZORConfigOptionDesc* option = OptionDesc(device, name);
    return option == nullptr ? nullptr : device.GetConfigOptionInfo(option->option_id);
  }
  bool WriteOption(ZORDevice& device, const std::string& name, const Bytes& value) {
    CZORInternalConfigOptionInfo* option = OptionOf(device, name);
    return option != nullptr && option->Write(value.data(), static_cast<uint32_t>(value.size()), nullptr);
  }
  bool ReadOption(ZORDevice& device, const std::string& name, Bytes& value) {
    CZORInternalConfigOptionInfo* option = OptionOf(device, name);
    return option != nullptr && option->Read(value.data(), static_cast<uint32_t>(value.size()), nullptr);
  }

  // Every request since the last ClearFrames, read by the simulator's decoder.
  std::vector<Exchange> Exchanges() { return test_support::BusExchanges(bus_.Frames()); }
  std::vector<Bytes> Sent() {
    std::vector<Bytes> requests;
    for (const Exchange& e : Exchanges()) requests.push_back(e.request);
    return requests;
  }
  std::vector<uint8_t> Nads() {
    std::vector<uint8_t> nads;
    for (const Exchange& e : Exchanges()) nads.push_back(e.nad);
    return nads;
  }
  bool NoTraffic() { return bus_.Frames().empty(); }

  static void Set(ZORDevice& device, const std::string& name, const std::string& value) {
    ASSERT_TRUE(device.GetParameters()->SetValue(name, value)) << name << "=" << value;
  }

  FoundDevices found_;
  std::map<uint8_t, sim::V2Device*> sims_;
  std::vector<std::unique_ptr<ZORDevice>> records_;
};

}  // namespace flash32_test
