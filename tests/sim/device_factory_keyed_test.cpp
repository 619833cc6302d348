// Simulated devices of the keyed V2 types as the factory builds them from the registered
// descriptions: one CPU space behind the sections and the flat views, the password block each
// section and the configuration writes need, busy times inside the host's waits, the records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "sim/device_factory.h"
#include "sim/v2_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KeyedFactoryTest : public testing::Test {
 protected:
  // Each test first registers the built-in types and builds the default product map; the lookups
  // in Config and the keyed factory go through both.
  KeyedFactoryTest() {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }
  // The last argument, 0x12345678, reappears little-endian as bytes 2..5 of the K306.25A
  // configuration block. On failure the EXPECTs record the fault and an empty default config comes
  // back, so the caller's own assertions fail instead.
  static sim::V2DeviceConfig Config(const std::string& type, uint8_t nad) {
    const CZORDeviceInfo* info = FindDeviceInfo(type);
    EXPECT_NE(info, nullptr) << type;
    std::optional<sim::V2DeviceConfig> config = sim::MakeKeyedV2DeviceConfig(*info, nad, 0x12345678);
    EXPECT_TRUE(config.has_value()) << type;
    return config.value_or(sim::V2DeviceConfig{});
  }
  // Linear search by section id; returns nullptr when the config has no such section.
  static const sim::V2MemorySection* Section(const sim::V2DeviceConfig& config, uint8_t id) {
    for (const sim::V2MemorySection& s : config.sections)
      if (s.id == id) return &s;
    return nullptr;
  }
};

TEST_F(KeyedFactoryTest, SectionsPasswordsAndBusyTimesOfEachType) {
  struct Case {
    const char* type;
    uint8_t id;
    std::optional<ZORMemPasswordBlock> password;
    uint64_t write_us, erase_us;
  };
  // Each row is a type, a section id, the password block that section requires (none for 0xC2 on
  // W480.87A and section 1 on W491.32A) and its write and erase busy times in µs. The check time
  // is 5000 µs for every row.
  const Case cases[] = {
      {"W480.87A", 3, kZORMemPasswordsFlash, 4000, 10000},     {"W480.87A", 4, kZORMemPasswordsInfo, 4000, 10000},
      {"W480.87A", 0xC2, std::nullopt, 4000, 10000},           {"K306.25A", 3, kZORMemPasswordsFlash, 1000, 10000},
      {"W491.32A", 0x43, kZORMemPasswordsW49132AFlash, 4000, 6000}, {"W491.32A", 1, std::nullopt, 4000, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.id));
    const sim::V2DeviceConfig config = Config(c.type, 0x10);
    const sim::V2MemorySection* section = Section(config, c.id);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->password, c.password);
    // Every listed section, flat view or not, lies in the one CPU space.
    EXPECT_TRUE(section->cpu_space);
    ASSERT_TRUE(section->busy.has_value());
    EXPECT_EQ(section->busy->write_us, c.write_us);
    EXPECT_EQ(section->busy->erase_us, c.erase_us);
    EXPECT_EQ(section->busy->check_us, 5000u);
  }
  // Configuration writes use W491.32A's own password block, while K306.25A uses the common flash
  // block.
  EXPECT_EQ(Config("W491.32A", 0x10).config_password, kZORMemPasswordsW49132AFlash);
  EXPECT_EQ(Config("K306.25A", 0x10).config_password, kZORMemPasswordsFlash);
}

TEST_F(KeyedFactoryTest, FlatViewsShowFlashAndInfoInOneCpuSpace) {
  sim::V2Device device(Config("W480.87A", 0x10));
  // Section 3 offset 0x100 shows through view 0xC0 at the same address. Section 4 offset 0x10
  // shows through 0xC2 at 0x01000010, so the info section sits at 0x01000000 in the CPU space.
  ASSERT_TRUE(device.PokeMemory(3, 0x100, {0x11, 0x22}));
  ASSERT_TRUE(device.PokeMemory(4, 0x10, {0x33}));
  EXPECT_EQ(device.PeekMemory(0xC0, 0x100, 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(device.PeekMemory(0xC2, 0x01000010, 1), (Bytes{0x33}));
  // A write through view 0xC1 lands in section 3, so the views are windows onto the sections and
  // not copies.
  ASSERT_TRUE(device.PokeMemory(0xC1, 0x200, {0x44, 0x55}));
  EXPECT_EQ(device.PeekMemory(3, 0x200, 2), (Bytes{0x44, 0x55}));
  EXPECT_EQ(device.PeekMemory(0xC0, 0x02000000, 2), (Bytes{0xFF, 0xFF})) << "unused space reads as the fill byte";
}

TEST_F(KeyedFactoryTest, RecordsAndConfigurationBlocks) {
  const Bytes key(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end());
  // The K306.25A block is 18 bytes with tag 11. Bytes 2..5 hold 0x12345678 as 78 56 34 12, bytes
  // 6..13 hold the default key, and byte 15 holds the NAD 0x2A; config_fields points at that same
  // offset 15.
  const sim::V2DeviceConfig k306 = Config("K306.25A", 0x2A);
  ASSERT_TRUE(k306.config.has_value());
  EXPECT_EQ(k306.config->tag, 11);
  ASSERT_EQ(k306.config->bytes.size(), 18u);
  EXPECT_EQ(k306.config->bytes[15], 0x2A);
  EXPECT_EQ(Bytes(k306.config->bytes.begin() + 2, k306.config->bytes.begin() + 6), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(Bytes(k306.config->bytes.begin() + 6, k306.config->bytes.begin() + 14), key);
  EXPECT_EQ(k306.config_fields.nad_offset, 15u);
  EXPECT_EQ(k306.records.at(0x01).tag, 3);
  EXPECT_EQ(k306.records.at(0x01).bytes.size(), 28u);
  EXPECT_EQ(k306.records.count(0x10), 0u) << "no static configuration";
  EXPECT_EQ(k306.records.count(0x31), 0u) << "no funclet buffer";

  // W491.32A carries a 96-byte record 0x10 and a 20-byte configuration block that has no NAD
  // field.
  const sim::V2DeviceConfig w491 = Config("W491.32A", 0x10);
  EXPECT_EQ(w491.records.at(0x10).bytes.size(), 96u);
  EXPECT_EQ(w491.config->bytes.size(), 20u);
  EXPECT_EQ(w491.config_fields.nad_offset, std::nullopt);

  const sim::V2DeviceConfig w480 = Config("W480.87A", 0x10);
  // On W480.87A, record 0x31 is tag 1 and 9 bytes long, and the device-address block holds only
  // the NAD.
  EXPECT_EQ(w480.records.at(0x31).tag, 1);
  EXPECT_EQ(w480.records.at(0x31).bytes.size(), 9u);
  EXPECT_EQ(w480.records.at(0x15).tag, 7);
  ASSERT_TRUE(w480.device_address.has_value());
  EXPECT_EQ(w480.device_address->bytes, Bytes{0x10});
  EXPECT_TRUE(w480.answer_speed_change_at_old_rate);
  EXPECT_EQ(w480.busy.call_proc_us, 500000u) << "half the default procedure time";
}

TEST_F(KeyedFactoryTest, OtherTypesAreNotKeyed) {
  // K474.50A gets no keyed config, yet MakeV2Device still builds it, and it does the same for
  // W480.88A.
  EXPECT_FALSE(sim::MakeKeyedV2DeviceConfig(*FindDeviceInfo("K474.50A"), 0x10, 1).has_value());
  EXPECT_NE(sim::MakeV2Device("K474.50A", 0x10, 1), nullptr);
  EXPECT_NE(sim::MakeV2Device("W480.88A", 0x10, 1), nullptr);
}

TEST_F(KeyedFactoryTest, ATypeWithoutAProductMapEntryTakesTheCallersIdentification) {
  const CZORDeviceInfo& info = *FindDeviceInfo("W467.19A");
  // Without a product map entry, the overload taking only a serial number has no identification to
  // use and returns nothing. Given a full V2Identification, the same type builds.
  EXPECT_FALSE(sim::MakeKeyedV2DeviceConfig(info, 0x21, 5).has_value());
  const auto config = sim::MakeKeyedV2DeviceConfig(
      info, 0x21, sim::V2Identification{.supplier_id = 0x1B64, .function_id = 0x467, .variant = 0x19, .serial = 5});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->identification.function_id, 0x467);
  EXPECT_EQ(config->config->bytes.at(0), 0x21) << "the funclet block keeps the NAD first";
}

}  // namespace
