// The 32-bit flash family's descriptions as data: what each type and partner lists, the parameter
// sets (the hidden password settings among them), and clones bound to a device.
#include "bootloader/devices/flash32_family.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"

namespace {

// Registers the built-in device types before every lookup, so a test can call this first without
// its own setup, then looks the type up by name. The tests check the result against null before
// using it.
CZORDeviceInfo* Type(const std::string& name) {
  ZORRegisterBuiltInDeviceTypes();
  return FindDeviceInfo(name);
}

// Names come out in the order the description lists them, so the comparisons below check order as
// well as content.
std::vector<std::string> SectionNames(const CZORDeviceInfo& info) {
  std::vector<std::string> names;
  for (const ZORMemorySectionDesc* s : info.GetMemorySections()) names.push_back(s->name);
  return names;
}
std::vector<std::string> OptionNames(const CZORDeviceInfo& info) {
  std::vector<std::string> names;
  for (const ZORConfigOptionDesc* o : info.GetConfigOptions()) names.push_back(o->name);
  return names;
}
std::vector<std::string> ParameterNames(const CZORDeviceInfo& info) {
  std::vector<std::string> names;
  info.GetParameters()->GetNames(names);
  return names;
}

using Names = std::vector<std::string>;

// Each case is compared against its type and against the "_BCAST" partner that the registry holds
// for it.
TEST(Flash32Family, TypesAndPartnersListTheirSectionsOptionsAndParameters) {
  // The W480 types and K306.25A share these sections; W491.32A lists FLASH, INFO and EEPROM
  // instead.
  const Names flat_sections = {"FLASH", "INFO", "FLAT_32BIT", "FLAT_16BIT", "FLAT_8BIT"};
  const Names w480_options = {"BOOTLOADER_INFO",
                              "STATIC_CONFIG",
                              "CONFIG",
                              "ACCESS_FLAGS",
                              "TIME_WINDOW",
                              "EN_SOFT_RESET",
                              "SERIAL",
                              "KEY",
                              "LOCK",
                              "SET_KEY",
                              "SET_CURRENT_SPEED",
                              "SET_MEM_PASSWORDS",
                              "READ_EFFECTIVE_ACCESS_FLAGS",
                              "DEVICE_ADDRESS",
                              "CALL_PROC_16BIT",
                              "CALL_PROC_32BIT",
                              "GET_FUNCLET_BUFFER_INFO"};
  // The check switches and the key that every type without EEPROM offers, in listed order.
  const Names checks = {"FLASHNoCheck",
                        "FLASHCheckPolling",
                        "FLASHINFONoCheck",
                        "FLASHINFOCheckPolling",
                        "FLATNoCheck",
                        "FLATCheckPolling",
                        "Key"};
  // Returns a copy of a with b appended. For example, with(with(checks, {"CallProcProcessTime"}),
  // hidden) gives the seven check names, then the call time, then the two password names: ten in
  // all.
  auto with = [](Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The password parameters come last in every type's parameter list.
  const Names hidden = {"FLASHPasswords", "FLASHINFOPasswords"};
  struct Case {
    const char* name;
    Names sections;
    Names options;
    Names parameters;
  };
  // K306.25A has no call-procedure options, so it has no CallProcProcessTime. W491.32A adds EEPROM
  // checks between the INFO and FLAT ones.
  const std::vector<Case> cases = {
      {"W480.87A", flat_sections, w480_options, with(with(checks, {"CallProcProcessTime"}), hidden)},
      {"W480.88A", flat_sections, w480_options, with(with(checks, {"CallProcProcessTime"}), hidden)},
      {"K306.25A",
       flat_sections,
       {"BOOTLOADER_INFO", "CONFIG", "ACCESS_FLAGS", "TIME_WINDOW", "EN_SOFT_RESET", "SERIAL", "KEY", "NAD", "SET_KEY",
        "SET_CURRENT_SPEED", "SET_MEM_PASSWORDS", "DEVICE_ADDRESS"},
       with(checks, hidden)},
      {"W491.32A",
       {"FLASH", "INFO", "EEPROM"},
       {"BOOTLOADER_INFO", "STATIC_CONFIG", "CONFIG", "ACCESS_FLAGS", "TIME_WINDOW", "EN_SOFT_RESET", "SERIAL", "KEY",
        "LOCK", "SNPD_PRESELECTION_THRESHOLD", "SNPD_SELECTION_THRESHOLD", "SET_KEY", "SET_CURRENT_SPEED",
        "SET_MEM_PASSWORDS", "READ_EFFECTIVE_ACCESS_FLAGS", "DEVICE_ADDRESS"},
       with({"FLASHNoCheck", "FLASHCheckPolling", "FLASHINFONoCheck", "FLASHINFOCheckPolling", "EEPROMNoCheck",
             "EEPROMCheckPolling", "FLATNoCheck", "FLATCheckPolling", "Key", "CallProcProcessTime"},
            hidden)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CZORDeviceInfo* info = Type(c.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetDisplayName(), c.name);
    EXPECT_EQ(SectionNames(*info), c.sections);
    EXPECT_EQ(OptionNames(*info), c.options);
    EXPECT_EQ(ParameterNames(*info), c.parameters);
    // Every type offers the same four nominal rates.
    EXPECT_EQ(info->GetBaudrates(), (std::vector<int32_t>{19200, 38400, 57600, 115200}));
    const auto* internal = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(info->GetInternalDeviceInfo());
    ASSERT_NE(internal, nullptr);
    // The internal map pairs each nominal rate with the value the V2 backend uses for it. For
    // example, 115200 maps to 115606.
    EXPECT_EQ(internal->GetBaudrateMap(),
              (std::map<uint32_t, int32_t>{{19200, 19212}, {38400, 38460}, {57600, 57636}, {115200, 115606}}));
    EXPECT_EQ(info->GetInternalDeviceInfo()->backend_type, ZOR_BACKEND_V2);

    // The partner's name is the type name plus "_BCAST". Its display name appends " (Broadcast)".
    const CZORDeviceInfo* partner = FindDeviceInfo(std::string(c.name) + "_BCAST");
    ASSERT_NE(partner, nullptr);
    EXPECT_EQ(partner->GetDisplayName(), std::string(c.name) + " (Broadcast)");
    EXPECT_EQ(SectionNames(*partner), c.sections);
    // A partner section cannot be read and has no read pages. Its write and erase page counts
    // equal those of the type's section with the same id.
    for (const ZORMemorySectionDesc* s : partner->GetMemorySections()) {
      EXPECT_FALSE(s->readable) << s->name;
      EXPECT_EQ(s->read_page_count, 0u);
      const ZORMemorySectionDesc* own = info->GetMemorySection(s->section_id);
      EXPECT_EQ(s->write_page_count, own->write_page_count);
      EXPECT_EQ(s->erase_page_count, own->erase_page_count);
    }
    // The partner offers only SET_MEM_PASSWORDS, under the same option id as the type's.
    EXPECT_EQ(OptionNames(*partner), Names{"SET_MEM_PASSWORDS"});
    EXPECT_EQ(partner->GetConfigOptions()[0]->option_id, info->FindConfigOption("SET_MEM_PASSWORDS")->option_id);
    EXPECT_EQ(partner->GetInternalDeviceInfo()->backend_type, ZOR_BACKEND_V2);
    // The partner carries neither the polling switch nor the call time.
    for (const char* absent : {"FLASHCheckPolling", "CallProcProcessTime"})
      EXPECT_FALSE(partner->GetParameters()->Exists(absent, true)) << absent;
  }
}

TEST(Flash32Family, SectionDataAsListed) {
  const CZORDeviceInfo* w480 = Type("W480.87A");
  // 0xC1 is the id of FLAT_16BIT on this type. It is not erasable.
  const ZORMemorySectionDesc* flat16 = w480->GetMemorySection(0xC1);
  ASSERT_NE(flat16, nullptr);
  EXPECT_EQ(flat16->name, "FLAT_16BIT");
  EXPECT_EQ(flat16->size, 0xFFFFFFFFu);
  EXPECT_EQ(flat16->write_page_count, 0x80000000u);
  EXPECT_FALSE(flat16->erasable);
  // The lookup by name ignores case, so "flash" finds section id 3. A name that no section carries
  // gives null.
  EXPECT_EQ(w480->FindMemorySection("flash"), w480->GetMemorySection(3));
  EXPECT_EQ(w480->FindMemorySection("FLASH_INFO"), nullptr);
  const ZORMemorySectionDesc* info = w480->FindMemorySection("INFO");
  EXPECT_EQ(info->cpu_address, 0x01000000u);
  // The INFO section's erase pages add up to 2048 bytes, however they are split into count and
  // size.
  EXPECT_EQ(info->erase_page_count * info->erase_page_size, 2048u);

  const CZORDeviceInfo* w491 = Type("W491.32A");
  EXPECT_EQ(w491->GetMemorySection(0x43)->size, 0x18000u);
  // W491.32A has no section with id 3.
  EXPECT_EQ(w491->GetMemorySection(3), nullptr);
  const ZORMemorySectionDesc* eeprom = w491->GetMemorySection(1);
  EXPECT_EQ(eeprom->cpu_address, 0x44000000u);
  // EEPROM is filled with 0x00, and it erases in 4-byte pages.
  EXPECT_EQ(eeprom->fill_byte, 0x00);
  EXPECT_EQ(eeprom->erase_page_size, 4u);

  const CZORDeviceInfo* k306 = Type("K306.25A");
  // Option ids do not follow list order: on K306.25A, id 1 is SET_KEY and id 4 is CONFIG.
  EXPECT_EQ(k306->GetConfigOption(1)->name, "SET_KEY");
  EXPECT_EQ(k306->GetConfigOption(4)->name, "CONFIG");
  EXPECT_EQ(k306->GetConfigOption(4)->option_type, 91);
  EXPECT_EQ(k306->GetConfigOption(4)->size, 18);
  EXPECT_EQ(k306->GetConfigOption(0)->option_type, 63);
  // K306.25A has no option with id 12.
  EXPECT_EQ(k306->GetConfigOption(12), nullptr);
  EXPECT_EQ(w491->GetConfigOption(2)->option_type, 97);
  EXPECT_EQ(w491->FindConfigOption("STATIC_CONFIG")->size, 96);
  // CONFIG is read-only on W480.87A, while LOCK can be written.
  EXPECT_FALSE(w480->FindConfigOption("CONFIG")->writable);
  EXPECT_TRUE(w480->FindConfigOption("LOCK")->writable);
}

TEST(Flash32Family, ParametersDefaultsAndRefusals) {
  const CZORDeviceInfo* w480 = Type("W480.87A");
  // A device built from the type gets its own parameter set. The const_cast is needed because the
  // constructor takes a non-const description.
  ZORDevice device(const_cast<CZORDeviceInfo*>(w480), 0, 0, 0, 0);
  CZORParameterSet& set = *device.GetParameters();
  EXPECT_EQ(set.GetValue("Key", ""), kZORDefaultDeviceKeyText);
  EXPECT_EQ(set.GetValue("FLASHNoCheck", ""), "false");
  // The call time defaults to 1000000.
  EXPECT_EQ(set.GetNumber("CallProcProcessTime", 0), 1000000u);
  EXPECT_EQ(set.GetLevel("Key"), ZOR_PL_ADVANCED);
  EXPECT_EQ(set.GetDescription("FLASHCheckPolling"),
            "Poll for bootloader response after prolonged write actions (Faster, but less LIN conform).");
  // The password blocks: hidden, secret, and the device constants as text.
  EXPECT_EQ(set.GetLevel("FLASHPasswords"), ZOR_PL_HIDDEN);
  EXPECT_TRUE(set.IsSecret("FLASHINFOPasswords"));
  EXPECT_EQ(set.GetValue("FLASHPasswords", ""), "0x03-0x31-0xA7-0x5C-0x82-0xE4-0x19");
  // A hidden parameter yields an empty list line.
  EXPECT_EQ(FormatParameterListLine(set, "FLASHPasswords"), "");
  ZORDevice w491(Type("W491.32A"), 0, 0, 0, 0);
  ZORMemPasswordBlock block{};
  // The parameter's text is parsed into a block. On W491.32A, the flash block equals its own
  // constant, while the INFO block equals the shared one.
  ASSERT_TRUE(ParseMemoryPasswords(&w491, "FLASHPasswords", block));
  EXPECT_EQ(block, kZORMemPasswordsW49132AFlash);
  ASSERT_TRUE(ParseMemoryPasswords(&w491, "FLASHINFOPasswords", block));
  EXPECT_EQ(block, kZORMemPasswordsInfo);
  // Times outside 0 .. 2^31-1 are refused when assigned; so are parameters a type lacks.
  EXPECT_FALSE(set.ParseAssignments("CallProcProcessTime=-5", nullptr));
  EXPECT_TRUE(set.ParseAssignments("CallProcProcessTime=0x7FFFFFFF", nullptr));
  ZORDevice k306(Type("K306.25A"), 0, 0, 0, 0);
  // K306.25A lacks the call time, so assigning it fails.
  EXPECT_FALSE(k306.GetParameters()->ParseAssignments("CallProcProcessTime=5", nullptr));
  // A boolean switch refuses any text other than a boolean.
  EXPECT_FALSE(set.SetValue("FLASHNoCheck", "maybe"));
  uint8_t key[kZORDeviceKeySize];
  ASSERT_TRUE(ParseDeviceKey(&device, key));
  // Only the first 8 bytes of the parsed key are compared with the default key.
  EXPECT_TRUE(std::equal(key, key + 8, kZORDefaultDeviceKey.begin()));
}

TEST(Flash32Family, ClonesAreOfTheirOwnClassAndBoundToTheirDevice) {
  CZORDeviceInfo* w480 = Type("W480.87A");
  ZORDevice device(w480, 0, 0, 0, 0);
  // The device's section behaviour is a clone of a class specific to W480.87A, and it points back
  // to the device that owns it.
  const CZORInternalMemorySectionInfo* flat = device.GetMemorySectionInfo(0xC1);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(typeid(*flat), typeid(CZORInternalMemorySectionInfo_W48087A_FLAT));
  EXPECT_EQ(flat->device, &device);
  EXPECT_EQ(flat->section_id, 0xC1u);
  // The behaviour of option id 15 is a clone of the W480.87A call-procedure class.
  const CZORInternalConfigOptionInfo& call_proc = *device.GetConfigOptionInfo(15);
  EXPECT_EQ(typeid(call_proc), typeid(CZORInternalConfigOptionInfo_W48087A_CallProc));
  auto* internal = dynamic_cast<CZORInternalDeviceInfo_W48087A*>(device.GetInternalDeviceInfo());
  ASSERT_NE(internal, nullptr);
  // A rate added to the device's clone must not show up in the prototype's map.
  internal->AddBaudrate(9600, 9600);
  int32_t value = 0;
  EXPECT_FALSE(
      dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(w480->GetInternalDeviceInfo())->GetBaudrateValue(9600, &value))
      << "each clone has its own map";
  // The broadcast partner's clones have classes of their own as well.
  ZORDevice broadcast(FindDeviceInfo("W480.88A_BCAST"), 0, 0, 0, 0);
  const CZORInternalMemorySectionInfo& info_section = *broadcast.GetMemorySectionInfo(4);
  EXPECT_EQ(typeid(info_section), typeid(CZORInternalMemorySectionInfo_W48088A_Broadcast_FLASH_INFO));
  const CZORInternalDeviceInfo& broadcast_internal = *broadcast.GetInternalDeviceInfo();
  EXPECT_EQ(typeid(broadcast_internal), typeid(CZORInternalDeviceInfo_W48088A_Broadcast));
  // A prototype never talks to a device.
  EXPECT_FALSE(w480->GetMemorySection(3)->internal->ErasePages(0, 1, nullptr));
  EXPECT_FALSE(w480->GetInternalDeviceInfo()->SetBaudrate(nullptr, 19212));
}

}  // namespace
