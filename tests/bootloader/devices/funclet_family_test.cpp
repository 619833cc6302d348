// The funclet family's descriptions as data: what each type and partner lists, the rows in which
// the three types differ, the two baud maps and the types' place in the registry.
#include "bootloader/devices/funclet_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/registry.h"

namespace {

using Names = std::vector<std::string>;

// Registers the built-in types before each lookup, so every test finds them whatever the order of
// the tests.
CZORDeviceInfo* Type(const std::string& name) {
  ZORRegisterBuiltInDeviceTypes();
  return FindDeviceInfo(name);
}

// Names in the description's own order, which the test compares as written.
Names SectionNames(const CZORDeviceInfo& info) {
  Names names;
  for (const ZORMemorySectionDesc* s : info.GetMemorySections()) names.push_back(s->name);
  return names;
}

TEST(FuncletFamily, TypesAndPartnersListTheirSectionsAndOptions) {
  const Names sections = {"EEPROM", "FLASH", "INFO", "RAM", "FLAT_DWORD", "FLAT_WORD", "FLAT_BYTE"};
  for (const char* name : {"W467.19A", "W467.19C", "467.19"}) {
    SCOPED_TRACE(name);
    CZORDeviceInfo* info = Type(name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDisplayName(), name);
    EXPECT_EQ(SectionNames(*info), sections);
    const auto options = info->GetConfigOptions();
    // Nineteen options whose ids run 0 to 18 in list order, so an option's index is its id.
    ASSERT_EQ(options.size(), 19u);
    for (uint32_t i = 0; i < 19; ++i) EXPECT_EQ(options[i]->option_id, i);
    EXPECT_EQ(options[16]->name, "CALL_PROC_FLAT_16BIT");
    EXPECT_EQ(info->GetBaudrates(), (std::vector<int32_t>{19200, 38400, 57600, 115200}));

    // Each type has a broadcast partner, named with _BCAST appended and displayed with "
    // (Broadcast)".
    CZORDeviceInfo* broadcast = Type(std::string(name) + "_BCAST");
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(broadcast->GetDisplayName(), std::string(name) + " (Broadcast)");
    EXPECT_EQ(SectionNames(*broadcast), sections);
    // None of the broadcast sections can be read.
    for (const ZORMemorySectionDesc* s : broadcast->GetMemorySections()) EXPECT_FALSE(s->readable) << s->name;
    ASSERT_EQ(broadcast->GetConfigOptions().size(), 1u);
    EXPECT_EQ(broadcast->GetConfigOptions()[0]->name, "SET_MEM_PASSWORDS");
    // The only broadcast option keeps the same id 13 as it would have at index 13 in the dedicated
    // list.
    EXPECT_EQ(broadcast->GetConfigOptions()[0]->option_id, 13u);
    for (const char* missing : {"EEPROMCheckPolling", "RAMCheckPolling", "CallProcProcessTime"})
      EXPECT_FALSE(broadcast->GetParameters()->SetValue(missing, "1")) << missing;
  }
}

TEST(FuncletFamily, RowsDifferOnlyInRamAndEepromFill) {
  struct Row {
    const char* type;
    uint32_t ram_size;
    uint32_t ram_address;
    uint8_t eeprom_fill;
  };
  // The rows differ only in RAM size and start and in the EEPROM fill byte.
  for (const Row& row : {Row{"W467.19A", 0x500, 0x0B00, 0xFF}, Row{"W467.19C", 0x800, 0x0800, 0xFF},
                         Row{"467.19", 0x800, 0x0800, 0x00}}) {
    SCOPED_TRACE(row.type);
    for (const std::string& name : {std::string(row.type), std::string(row.type) + "_BCAST"}) {
      const CZORDeviceInfo* info = Type(name);
      // The lowercase name still finds the RAM section.
      const ZORMemorySectionDesc* ram = info->FindMemorySection("ram");
      ASSERT_NE(ram, nullptr);
      EXPECT_EQ(ram->section_id, 0x90u);
      EXPECT_EQ(ram->size, row.ram_size);
      EXPECT_EQ(ram->cpu_address, row.ram_address);
      // 0x0B00 + 0x500 and 0x0800 + 0x800 both end at 0x1000.
      EXPECT_EQ(ram->cpu_address + ram->size, 0x1000u) << "ends below INFO";
      // The RAM's write pages multiply out to its full size, so a whole-RAM write needs no partial
      // page.
      EXPECT_EQ(ram->write_page_count * ram->write_page_size, row.ram_size) << "pages cover the whole RAM";
      EXPECT_EQ(info->FindMemorySection("EEPROM")->fill_byte, row.eeprom_fill);
      EXPECT_FALSE(ram->erasable);
      EXPECT_EQ(info->GetMemorySection(0x81)->name, "FLAT_WORD");
    }
  }
}

TEST(FuncletFamily, DedicatedAndBroadcastBaudMapsDiffer) {
  const CZORDeviceInfo* info = Type("467.19");
  auto* dedicated = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(info->GetInternalDeviceInfo());
  auto* broadcast =
      dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(Type("467.19_BCAST")->GetInternalDeviceInfo());
  ASSERT_NE(dedicated, nullptr);
  ASSERT_NE(broadcast, nullptr);
  // The dedicated map sends 19200 and 38400 unchanged and raises 57600 and 115200 to the device's
  // own values.
  EXPECT_EQ(dedicated->GetBaudrateMap(),
            (std::map<uint32_t, int32_t>{{19200, 19200}, {38400, 38400}, {57600, 57692}, {115200, 115384}}));
  // The broadcast map changes all four rates, each to a value other than the dedicated one.
  EXPECT_EQ(broadcast->GetBaudrateMap(),
            (std::map<uint32_t, int32_t>{{19200, 19212}, {38400, 38460}, {57600, 57636}, {115200, 115606}}));
}

TEST(FuncletFamily, RegisteredBetweenW48088AAndK30625A) {
  ZORRegisterBuiltInDeviceTypes();
  Names order;
  for (const auto& info : ZORDeviceInfoRegistry().GetDeviceInfos()) order.push_back(info->GetTypeName());
  const auto at = std::find(order.begin(), order.end(), "W480.88A");
  // Makes sure five names from W480.88A onward exist before they are sliced out.
  ASSERT_LT(at + 4, order.end());
  EXPECT_EQ(Names(at, at + 5), (Names{"W480.88A", "W467.19A", "W467.19C", "467.19", "K306.25A"}));
}

}  // namespace
