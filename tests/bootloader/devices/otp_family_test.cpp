// The descriptions of the OTP and EEPROM family as the registry holds them: names, partners,
// parameters, baud rates and maps, sections and options, each compared with its table.
#include "bootloader/devices/otp_family.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/devices/registry.h"

namespace {

// Checks the OTP/EEPROM device descriptions that the registry holds once the built-in types are
// registered, against tables written in the tests. SetUp registers the types before each test, and
// Info looks a type up by name. Sections and Options flatten the registry descriptors into
// SectionRow and OptionRow values, checking fields that every entry must share along the way.
// Whole vectors are then compared in registry order, so both content and order count. The
// defaulted operator== and the stream operators let gtest compare rows field by field and print
// any row that differs.
struct SectionRow {
  std::string name;
  int32_t type;
  uint32_t id;
  uint32_t size;
  uint32_t check;
  uint32_t cpu;
  uint32_t erase_count, erase_size, write_count, write_size, read_count, read_size;
  bool operator==(const SectionRow&) const = default;
};
// gtest uses this to print a row that differs; cpu is written in decimal, so the K OTP row shows
// "@32768" for 0x8000.
std::ostream& operator<<(std::ostream& out, const SectionRow& r) {
  return out << r.name << " t" << r.type << " id" << r.id << " " << r.size << " c" << r.check << " @" << r.cpu << " e"
             << r.erase_count << "x" << r.erase_size << " w" << r.write_count << "x" << r.write_size << " r"
             << r.read_count << "x" << r.read_size;
}

// Field order matches the brace initializers in the option tables, so each table row reads id,
// name, type, size, writable, readable.
struct OptionRow {
  uint32_t id;
  std::string name;
  int32_t type;
  int32_t size;
  bool writable, readable;
  bool operator==(const OptionRow&) const = default;
};
// The access flags print only when set, so the write-only option 11 prints as "11 CALC_AND_SET_CRC
// t23 s1 w".
std::ostream& operator<<(std::ostream& out, const OptionRow& r) {
  return out << r.id << " " << r.name << " t" << r.type << " s" << r.size << (r.writable ? " w" : "")
             << (r.readable ? " r" : "");
}

// Fill byte, CPU mapping, bulk erase and the internal pointer are checked here rather than stored
// in the row, because every section in this family must have the same values. EXPECT lets the loop
// go on, and the section name labels any failure.
std::vector<SectionRow> Sections(const CZORDeviceInfo& info) {
  std::vector<SectionRow> rows;
  for (const ZORMemorySectionDesc* s : info.GetMemorySections()) {
    EXPECT_EQ(s->fill_byte, 0x00) << s->name;
    EXPECT_TRUE(s->mapped_in_cpu) << s->name;
    EXPECT_FALSE(s->bulk_erasable) << s->name;
    EXPECT_NE(s->internal, nullptr) << s->name;
    rows.push_back({s->name, s->type, s->section_id, s->size, s->check_type, s->cpu_address, s->erase_page_count,
                    s->erase_page_size, s->write_page_count, s->write_page_size, s->read_page_count,
                    s->read_page_size});
  }
  return rows;
}

// Only the internal pointer is checked apart from the row; options keep the order that
// GetConfigOptions returns.
std::vector<OptionRow> Options(const CZORDeviceInfo& info) {
  std::vector<OptionRow> rows;
  for (const ZORConfigOptionDesc* o : info.GetConfigOptions()) {
    EXPECT_NE(o->internal, nullptr) << o->name;
    rows.push_back({o->option_id, o->name, o->option_type, o->size, o->writable, o->readable});
  }
  return rows;
}

// The names come back in the order GetNames fills them, and the tests compare that order exactly.
std::vector<std::string> Names(const CZORDeviceInfo& info) {
  std::vector<std::string> names;
  info.GetParameters()->GetNames(names);
  return names;
}

class OtpFamilyTest : public testing::Test {
 protected:
  void SetUp() override { ZORRegisterBuiltInDeviceTypes(); }
  // The failure message names the type that was not found.
  static CZORDeviceInfo& Info(const std::string& name) {
    CZORDeviceInfo* info = FindDeviceInfo(name);
    EXPECT_NE(info, nullptr) << name;
    return *info;
  }
};

TEST_F(OtpFamilyTest, TypesPartnersAndNames) {
  // An empty partner marks a type that has no broadcast description; here that is both W306 types.
  const std::map<std::string, std::string> partners = {{"K467.17A", "K467.17A_BCAST"},
                                                       {"K467.17B", "K467.17B_BCAST"},
                                                       {"W306.15A", ""},
                                                       {"W306.15B", ""},
                                                       {"K474.93A", "K474.93A_BCAST"}};
  for (const auto& [name, partner] : partners) {
    // The cast to a reference throws std::bad_cast if the type is not a dedicated device, and
    // gtest reports that as a failure.
    auto& info = dynamic_cast<CZORDedicatedDeviceInfo&>(Info(name));
    EXPECT_EQ(info.GetDisplayName(), name);
    EXPECT_EQ(info.GetBaudrates(), (std::vector<int32_t>{19200, 57600}));
    auto* behaviour = dynamic_cast<CZORIDInfo_BaudrateMapV2*>(info.GetInternalDeviceInfo());
    ASSERT_NE(behaviour, nullptr);
    EXPECT_EQ(info.GetInternalDeviceInfo()->backend_type, ZOR_BACKEND_V2);
    // Keys are requested rates and values are the rates actually produced; 115200 is mapped even
    // though GetBaudrates offers only 19200 and 57600.
    EXPECT_EQ(behaviour->GetBaudrateMap(), (std::map<uint32_t, int32_t>{{19200, 19200}, {57600, 57692}, {115200, 115384}}));
    if (partner.empty()) {
      EXPECT_EQ(info.GetBroadcastInfo(), nullptr);
      continue;
    }
    CZORDeviceInfo* broadcast = info.GetBroadcastInfo();
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(broadcast->GetTypeName(), partner);
    EXPECT_EQ(broadcast->GetDisplayName(), name + " (Broadcast)");
    // Looking up the partner by name must return the same object that the dedicated device holds
    // as its broadcast info.
    EXPECT_EQ(FindDeviceInfo(partner), broadcast);
    EXPECT_TRUE(broadcast->GetConfigOptions().empty());
    auto* map = dynamic_cast<CZORIDInfo_BaudrateMapV2*>(broadcast->GetInternalDeviceInfo());
    ASSERT_NE(map, nullptr);
    // The broadcast map has no 115200 entry, and it maps 57600 to 57552 rather than 57692.
    EXPECT_EQ(map->GetBaudrateMap(), (std::map<uint32_t, int32_t>{{19200, 19200}, {57600, 57552}}));
    // A broadcast type shares its OTP constants with its dedicated device.
    EXPECT_EQ(ZORFindOtpTypeConstants(broadcast), ZORFindOtpTypeConstants(&info));
  }
  // The class form W47493A is the type "K474.93A".
  EXPECT_NE(dynamic_cast<CZORDeviceInfo_W47493A*>(&Info("K474.93A")), nullptr);
  EXPECT_EQ(ZORFindOtpTypeConstants(&Info("K474.93A")), &kZOROtpW47493A);
}

TEST_F(OtpFamilyTest, Parameters) {
  // One type is sampled from each table group: K467, W306 and K474.
  for (const char* name : {"K467.17A", "W306.15B", "K474.93A"}) {
    CZORDeviceInfo& info = Info(name);
    EXPECT_EQ(Names(info), (std::vector<std::string>{"OTPNoCheck", "OTPCheckPolling", "OTPSoakCount", "OTPSkipEmpty",
                                                     "EEPROMNoCheck", "Key", "CallProcProcessTime"}));
    const CZORParameterSet& set = *info.GetParameters();
    EXPECT_EQ(set.GetValue("Key", ""), kZORDefaultDeviceKeyText);
    EXPECT_TRUE(set.IsSecret("Key"));
    EXPECT_EQ(set.GetValue("OTPSkipEmpty", ""), "true");
    EXPECT_EQ(set.GetNumber("OTPSoakCount", 0), 5u);
    EXPECT_EQ(set.GetNumber("CallProcProcessTime", 0), 1000000u);
    EXPECT_EQ(set.GetDescription("OTPNoCheck"), "Disables checks after OTP programming actions.");
    for (const std::string& parameter : Names(info)) EXPECT_EQ(set.GetLevel(parameter), ZOR_PL_ADVANCED) << parameter;
    // A set built from the device's set accepts OTPSoakCount from 0 to 15 and CallProcProcessTime
    // from 0 to 2147483647; 2147483648 and negative values are rejected.
    CZORParameterSet device(info.GetParameters());
    EXPECT_TRUE(device.SetValue("OTPSoakCount", "0"));
    EXPECT_TRUE(device.SetValue("OTPSoakCount", "15"));
    EXPECT_FALSE(device.SetValue("OTPSoakCount", "16"));
    EXPECT_FALSE(device.SetValue("OTPSoakCount", "-1"));
    EXPECT_TRUE(device.SetValue("CallProcProcessTime", "2147483647"));
    EXPECT_FALSE(device.SetValue("CallProcProcessTime", "2147483648"));
    EXPECT_FALSE(device.SetValue("CallProcProcessTime", "-1"));
  }
  CZORDeviceInfo& broadcast = Info("K467.17B_BCAST");
  // The broadcast list has no OTPCheckPolling or CallProcProcessTime, and its OTPSoakCount comes
  // after OTPSkipEmpty.
  EXPECT_EQ(Names(broadcast),
            (std::vector<std::string>{"OTPNoCheck", "OTPSkipEmpty", "OTPSoakCount", "EEPROMNoCheck", "Key"}));
  EXPECT_EQ(broadcast.GetParameters()->GetDescription("OTPNoCheck"),
            "Disables checks after OTP erasure and programming actions.");
}

TEST_F(OtpFamilyTest, SectionsAsTabled) {
  // The columns follow SectionRow; the sizes match the page counts, for example OTP 8192 write
  // pages of 4 bytes give 32768 and RAM 640 pages of 2 bytes give 1280.
  const std::vector<SectionRow> k = {{"OTP", 7, 0x00, 32768, 6, 0x8000, 0, 0, 8192, 4, 8192, 4},
                                     {"EEPROM", 3, 0x01, 160, 6, 0x0700, 40, 4, 40, 4, 40, 4},
                                     {"RAM", 5, 0x80, 1280, 2, 0x0B00, 0, 0, 640, 2, 640, 2}};
  // The OTP size is otp_pages times 4, so 16384 pages give 65536 bytes for W306 and 8192 pages
  // give 32768 for K474.93A. FLAT spans 0xFFFFFFFF bytes as 0x80000000 pages of 2 bytes.
  const auto w = [](uint32_t otp_pages) {
    return std::vector<SectionRow>{{"OTP", 7, 0x40, otp_pages * 4, 6, 0, 0, 0, otp_pages, 4, otp_pages, 4},
                                   {"EEPROM", 3, 0x01, 256, 6, 0x48000000, 0, 0, 64, 4, 64, 4},
                                   {"FLAT", 9, 0xC0, 0xFFFFFFFF, 6, 0, 0, 0, 0x80000000, 2, 0x80000000, 2}};
  };
  EXPECT_EQ(Sections(Info("K467.17A")), k);
  EXPECT_EQ(Sections(Info("K467.17B")), k);
  EXPECT_EQ(Sections(Info("W306.15A")), w(16384));
  EXPECT_EQ(Sections(Info("W306.15B")), w(16384));
  EXPECT_EQ(Sections(Info("K474.93A")), w(8192));

  // Broadcast: nothing readable; the K RAM checked as CCITT.
  std::vector<SectionRow> kb = k;
  // The chained assignment clears both read fields. The K RAM check type changes from 2 to 6, and
  // every other field stays as in the dedicated table.
  for (SectionRow& row : kb) row.read_count = row.read_size = 0;
  kb[2].check = 6;
  EXPECT_EQ(Sections(Info("K467.17A_BCAST")), kb);
  // K474.93A_BCAST starts from the same 8192-page table as K474.93A.
  std::vector<SectionRow> wb = w(8192);
  for (SectionRow& row : wb) row.read_count = row.read_size = 0;
  EXPECT_EQ(Sections(Info("K474.93A_BCAST")), wb);
  // readable is not part of the row, so it is checked on each descriptor directly.
  for (const ZORMemorySectionDesc* s : Info("K474.93A_BCAST").GetMemorySections()) EXPECT_FALSE(s->readable);
  // The lookup uses lowercase "eeprom" and must find the EEPROM section. erasable is not in the
  // row either, and it differs between the tables: W EEPROM has no erase pages, while K EEPROM has
  // 40 pages of 4 bytes.
  EXPECT_FALSE(Info("W306.15A").FindMemorySection("eeprom")->erasable);
  EXPECT_TRUE(Info("K467.17A").FindMemorySection("eeprom")->erasable);
}

TEST_F(OtpFamilyTest, OptionsAsTabled) {
  // Only the STATIC_CONFIG type and size differ between K467.17A (30, 46) and K467.17B (48, 48).
  // CALC_AND_SET_CRC and CALL_PROC are the only write-only entries.
  const auto k = [](int32_t static_type, int32_t static_size) {
    return std::vector<OptionRow>{{0, "CONFIG", 25, 13, false, true},
                                  {1, "NAD", 3, 1, true, true},
                                  {2, "ACCESS_FLAGS", 26, 6, true, true},
                                  {3, "CONFIG_FLAGS", 27, 1, true, true},
                                  {4, "SNPD_PRESELECTION_THRESHOLD", 28, 2, true, true},
                                  {5, "SNPD_SELECTION_THRESHOLD", 29, 2, true, true},
                                  {6, "SERIAL", 5, 4, true, true},
                                  {7, "LOCK", 7, 1, true, true},
                                  {8, "STATIC_CONFIG", static_type, static_size, false, true},
                                  {9, "BOOTLOADER_INFO", 31, 30, false, true},
                                  {10, "APP_INFO", 32, 16, false, true},
                                  {11, "CALC_AND_SET_CRC", 23, 1, true, false},
                                  {12, "CALL_PROC", 24, 2, true, false},
                                  {13, "READ_EFFECTIVE_ACCESS_FLAGS", 33, 1, false, true}};
  };
  // The ids jump from 12 to 15, so option ids are not positions. W306.15B and K474.93A share the
  // values (49, 44).
  const auto w = [](int32_t static_type, int32_t static_size) {
    return std::vector<OptionRow>{{0, "CONFIG", 35, 25, false, true},
                                  {1, "NAD", 3, 1, true, true},
                                  {2, "ACCESS_FLAGS", 36, 1, true, true},
                                  {3, "TIME_WINDOW", 37, 1, true, true},
                                  {4, "EN_SOFT_RESET", 7, 1, true, true},
                                  {5, "SNPD_PRESELECTION_THRESHOLD", 38, 2, true, true},
                                  {6, "SNPD_SELECTION_THRESHOLD", 39, 2, true, true},
                                  {7, "SERIAL", 5, 4, true, true},
                                  {8, "EXTAB_LOC", 44, 4, true, true},
                                  {9, "KEY", 16, 8, true, true},
                                  {10, "LOCK", 7, 1, true, true},
                                  {11, "STATIC_CONFIG", static_type, static_size, false, true},
                                  {12, "BOOTLOADER_INFO", 41, 30, false, true},
                                  {15, "CALL_PROC", 43, 4, true, false},
                                  {16, "EFFECTIVE_ACCESS_FLAGS", 42, 1, false, true}};
  };
  // Each option list is compared in full, including its order and length.
  EXPECT_EQ(Options(Info("K467.17A")), k(30, 46));
  EXPECT_EQ(Options(Info("K467.17B")), k(48, 48));
  EXPECT_EQ(Options(Info("W306.15A")), w(40, 40));
  EXPECT_EQ(Options(Info("W306.15B")), w(49, 44));
  EXPECT_EQ(Options(Info("K474.93A")), w(49, 44));
}

}  // namespace
