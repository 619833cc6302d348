// The flash-with-INFO types as registered: what the rest of the system reads of their data.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/flash_info_family.h"
#include "bootloader/devices/registry.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/devices/v2_operations.h"

namespace {

class FlashInfoFamily : public testing::Test {
 protected:
  void SetUp() override { ZORRegisterBuiltInDeviceTypes(); }
  // Looks a type up by name and records a non-fatal failure naming it when it is missing. Callers
  // still get the null pointer, so tests that dereference the result directly rely on the type
  // being registered.
  static CZORDeviceInfo* Type(const char* name) {
    CZORDeviceInfo* info = FindDeviceInfo(name);
    EXPECT_NE(info, nullptr) << name;
    return info;
  }
};

// The dedicated and broadcast descriptions share one section layout and differ only in
// readability. Each row gives a type name and whether its sections are readable.
TEST_F(FlashInfoFamily, SectionsOfDedicatedAndBroadcastDescriptions) {
  struct Row {
    const char* type;
    bool readable;
  };
  for (const Row row : {Row{"K474.50A", true}, Row{"K474.51A", true}, Row{"K474.50A_BCAST", false},
                        Row{"K474.51A_BCAST", false}}) {
    SCOPED_TRACE(row.type);
    const CZORDeviceInfo* info = Type(row.type);
    ASSERT_NE(info, nullptr);
    // Exactly three sections, found by ids 0, 1 and 0x80, while id 2 gives null. Lookup therefore
    // goes by section id, not by position.
    ASSERT_EQ(info->GetMemorySections().size(), 3u);
    const ZORMemorySectionDesc* flash = info->GetMemorySection(0);
    const ZORMemorySectionDesc* page = info->GetMemorySection(1);
    const ZORMemorySectionDesc* ram = info->GetMemorySection(0x80);
    ASSERT_TRUE(flash && page && ram);
    EXPECT_EQ(flash->name, "FLASH");
    EXPECT_EQ(page->name, "INFO");
    EXPECT_EQ(ram->name, "RAM");
    EXPECT_EQ(info->GetMemorySection(2), nullptr);
    // FLASH: 32 KiB at 0x8000, 64 erase pages of 512, 8192 write pages of 4, CRC type 2.
    EXPECT_EQ(std::tuple(flash->size, flash->fill_byte, flash->check_type, flash->mapped_in_cpu, flash->cpu_address),
              std::tuple(32768u, 0xFF, 2u, true, 0x8000u));
    // Counts times sizes match the section size: 64 × 512 and 8192 × 4 both give 32768.
    EXPECT_EQ(std::tuple(flash->bulk_erasable, flash->erase_page_count, flash->erase_page_size),
              std::tuple(true, 64u, 512u));
    EXPECT_EQ(std::tuple(flash->write_page_count, flash->write_page_size), std::tuple(8192u, 4u));
    // INFO is 1024 bytes and not mapped in the CPU. Its 2 erase pages and 256 write pages give
    // 512-byte and 4-byte pages, the same as FLASH.
    EXPECT_EQ(std::tuple(page->size, page->mapped_in_cpu, page->erase_page_count, page->write_page_count),
              std::tuple(1024u, false, 2u, 256u));
    // RAM is 4096 bytes at 0x1000, not erasable, with 2048 write pages of 2 bytes (2048 × 2 =
    // 4096) and fill byte 0x00 rather than FLASH's 0xFF.
    EXPECT_EQ(std::tuple(ram->size, ram->fill_byte, ram->check_type, ram->cpu_address, ram->erasable,
                         ram->bulk_erasable, ram->write_page_count, ram->write_page_size),
              std::tuple(4096u, 0x00, 1u, 0x1000u, false, false, 2048u, 2u));
    for (const ZORMemorySectionDesc* section : {flash, page, ram}) EXPECT_EQ(section->readable, row.readable);
    // Read paging exists only where the section is readable, so broadcast descriptions report zero
    // RAM read pages.
    EXPECT_EQ(ram->read_page_count, row.readable ? 2048u : 0u);
    // Every row, broadcast included, lists the same two rates.
    EXPECT_EQ(info->GetBaudrates(), (std::vector<int32_t>{19200, 57600}));
  }
}

// K474.51A inserts EN_SOFT_RESET and STAY_IN_BOOTLOADER at ids 6 and 7. That moves BAUDRATE from 6
// to 8 and CALL_PROC from 17 to 19, giving 20 options against K474.50A's 18.
TEST_F(FlashInfoFamily, OptionTablesOfTheTwins) {
  const CZORDeviceInfo* a = Type("K474.50A");
  const CZORDeviceInfo* b = Type("K474.51A");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetConfigOptions().size(), 18u);
  EXPECT_EQ(b->GetConfigOptions().size(), 20u);
  EXPECT_EQ(a->FindConfigOption("BAUDRATE")->option_id, 6u);
  // The lowercase name still finds BAUDRATE, so option lookup ignores case.
  EXPECT_EQ(b->FindConfigOption("baudrate")->option_id, 8u);
  EXPECT_EQ(a->FindConfigOption("EN_SOFT_RESET"), nullptr);
  EXPECT_EQ(b->FindConfigOption("EN_SOFT_RESET")->option_id, 6u);
  EXPECT_EQ(b->FindConfigOption("STAY_IN_BOOTLOADER")->option_id, 7u);
  EXPECT_EQ(a->FindConfigOption("CALL_PROC")->option_id, 17u);
  EXPECT_EQ(b->FindConfigOption("CALL_PROC")->option_id, 19u);
  // CONFIG and STATIC_CONFIG keep their names on both types but carry different option types.
  EXPECT_EQ(std::pair(a->FindConfigOption("CONFIG")->option_type, b->FindConfigOption("CONFIG")->option_type),
            std::pair(11, 45));
  EXPECT_EQ(std::pair(a->FindConfigOption("STATIC_CONFIG")->option_type,
                      b->FindConfigOption("STATIC_CONFIG")->option_type),
            std::pair(18, 46));
  // On both types the four record options are read-only, and the three cookies and CALL_PROC are
  // write-only.
  for (const CZORDeviceInfo* info : {a, b}) {
    for (const char* name : {"CONFIG", "STATIC_CONFIG", "BOOTLOADER_INFO", "APP_INFO"}) {
      const ZORConfigOptionDesc* option = info->FindConfigOption(name);
      EXPECT_TRUE(option->readable && !option->writable) << name;
    }
    for (const char* name : {"KILL_COOKIE", "ACTIVE_COOKIE", "CALC_AND_SET_CRC", "CALL_PROC"}) {
      const ZORConfigOptionDesc* option = info->FindConfigOption(name);
      EXPECT_TRUE(!option->readable && option->writable) << name;
    }
  }
  // The broadcast description has no options at all.
  EXPECT_TRUE(Type("K474.50A_BCAST")->GetConfigOptions().empty());
}

TEST_F(FlashInfoFamily, ParametersInListingOrder) {
  std::vector<std::string> names;
  Type("K474.50A")->GetParameters()->GetNames(names);
  // Names come in listing order. CallProcProcessTime is last and is missing from the broadcast
  // list below.
  EXPECT_EQ(names, (std::vector<std::string>{"FlashNoCheck", "InfoNoCheck", "Key", "CallProcProcessTime"}));
  const CZORParameterSet& set = *Type("K474.51A")->GetParameters();
  EXPECT_EQ(set.GetValue("Key", ""), "0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F");
  EXPECT_EQ(set.GetNumber("CallProcProcessTime", 0), 1000000u);
  EXPECT_EQ(set.GetDescription("FlashNoCheck"), "Disables checks after FLASH erasure and programming actions.");
  EXPECT_EQ(set.GetLevel("Key"), ZOR_PL_ADVANCED);
  // Key is secret, so its listing line must not show the key text; the first byte's text is the
  // probe.
  EXPECT_TRUE(set.IsSecret("Key"));
  EXPECT_EQ(FormatParameterListLine(set, "Key").find("0x5A"), std::string::npos);
  // Cleared so that the broadcast listing is compared on its own.
  names.clear();
  Type("K474.51A_BCAST")->GetParameters()->GetNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"FlashNoCheck", "InfoNoCheck", "Key"}));
}

// Each row gives the device value a type's map returns for 57600 and whether that map has an entry
// for 115200. Both broadcast types answer like K474.50A.
TEST_F(FlashInfoFamily, BaudMapsAndFacts) {
  struct Row {
    const char* type;
    int32_t fast;
    bool has_115200;
  };
  for (const Row row : {Row{"K474.50A", 56206, false}, Row{"K474.51A", 57692, true}, Row{"K474.50A_BCAST", 56206, false},
                        Row{"K474.51A_BCAST", 56206, false}}) {
    SCOPED_TRACE(row.type);
    const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(Type(row.type)->GetInternalDeviceInfo());
    ASSERT_NE(map, nullptr);
    int32_t value = 0;
    EXPECT_TRUE(map->GetBaudrateValue(19200, &value) && value == 19200);
    EXPECT_TRUE(map->GetBaudrateValue(57600, &value) && value == row.fast);
    EXPECT_EQ(map->GetBaudrateValue(115200, &value), row.has_115200);
    // K474.51A's map has 115200, yet the rate is still unsupported, so a map entry alone does not
    // make a rate supported.
    EXPECT_FALSE(Type(row.type)->IsBaudrateSupported(115200));
  }
  const ZORV2DeviceFacts* a = ZORFindV2DeviceFacts(Type("K474.50A"));
  const ZORV2DeviceFacts* b = ZORFindV2DeviceFacts(Type("K474.51A"));
  ASSERT_TRUE(a && b);
  // The two dedicated types differ on every fact checked here: record tag 1 vs 5, static tag 1 vs
  // 9, which rate the speed answer uses, whether a CONFIG write switches rate, and the CALL_PROC
  // memory id 0x00 vs 0xA0.
  EXPECT_EQ(std::tuple(a->config.layout->tag, a->static_config_tag, a->speed_answer_at_old_rate,
                       a->config_write_switches_rate, a->call_proc_memory_id),
            std::tuple(1, 1, false, true, 0x00));
  EXPECT_EQ(std::tuple(b->config.layout->tag, b->static_config_tag, b->speed_answer_at_old_rate,
                       b->config_write_switches_rate, b->call_proc_memory_id),
            std::tuple(5, 9, true, false, 0xA0));
  // Broadcast types have no V2 facts.
  EXPECT_EQ(ZORFindV2DeviceFacts(Type("K474.50A_BCAST")), nullptr);
}

TEST_F(FlashInfoFamily, ProductMapNamesBothTypes) {
  CreateDefaultProductMap();
  // Once the default product map is built, product lookup with variant 0x50 or 0x51 returns the
  // very objects found by name.
  EXPECT_EQ(FindProductDeviceInfoV2(0x1B64, 0x474, 0x50, 7), FindDeviceInfo("K474.50A"));
  EXPECT_EQ(FindProductDeviceInfoV2(0x1B64, 0x474, 0x51, 7), FindDeviceInfo("K474.51A"));
}

// Exactly eight hyphen-separated numbers are needed. Spaces around them are allowed, 0x means hex,
// and a leading zero means octal ("010" gives 8). Values above 255 keep the low byte, so 0x1FF
// gives 0xFF and 256 gives 0x00. An empty or non-numeric field fails.
TEST(DeviceKey, Texts) {
  struct Row {
    const char* text;
    bool ok;
    std::array<uint8_t, 8> key;
  };
  const Row rows[] = {
      {"0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F", true, {0x5A, 0x3C, 0x96, 0xE1, 0x7B, 0x2D, 0xC4, 0x8F}},
      {" 1 - 2-010-0x10-255-0-7-8 ", true, {1, 2, 8, 16, 255, 0, 7, 8}},
      {"0x1FF-256-1-2-3-4-5-6", true, {0xFF, 0x00, 1, 2, 3, 4, 5, 6}},  // low byte only
      {"1-2-3-4-5-6-7", false, {}},
      {"1-2-3-4-5-6-7-8-9", false, {}},
      {"1-2-3-x-5-6-7-8", false, {}},
      {"1-2-3--5-6-7-8", false, {}},
      {"", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Pre-filled with 0xEE so that a successful parse must write every byte. Failing rows leave
    // the buffer unchecked.
    std::array<uint8_t, 8> key{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ZORParseByteList(row.text, kZORDeviceKeySize, key.data()), row.ok);
    if (row.ok) {
      EXPECT_EQ(key, row.key);
    }
  }
}

// Each ZORDevice has its own parameters. Setting Key on the first gives a last byte of 8, while
// the second device of the same type still parses the default key, whose first byte is 0x5A.
TEST_F(FlashInfoFamily, ClonesReadTheirDevicesOwnKey) {
  CZORDeviceInfo* info = Type("K474.50A");
  ZORDevice first(info, 0x1B64, 0x474, 0x50, 1);
  ZORDevice second(info, 0x1B64, 0x474, 0x50, 2);
  ASSERT_TRUE(first.GetParameters()->SetValue("Key", "1-2-3-4-5-6-7-8"));
  uint8_t key[8];
  ASSERT_TRUE(ParseDeviceKey(&first, key));
  EXPECT_EQ(key[7], 8);
  ASSERT_TRUE(ParseDeviceKey(&second, key));
  EXPECT_EQ(key[0], 0x5A);
  // Every section has a clone bound to its device, of the family's class.
  ASSERT_NE(first.GetMemorySectionInfo(0), nullptr);
  EXPECT_EQ(first.GetMemorySectionInfo(0)->device, &first);
  // The FLASH (0) and RAM (0x80) clones are of family-specific classes, checked through
  // dynamic_cast.
  EXPECT_NE(dynamic_cast<CZORInternalMemorySectionInfo_K47450A_Flash*>(first.GetMemorySectionInfo(0)), nullptr);
  EXPECT_NE(dynamic_cast<CZORInternalMemorySectionInfo_K47450A_RAM*>(first.GetMemorySectionInfo(0x80)), nullptr);
}

}  // namespace
