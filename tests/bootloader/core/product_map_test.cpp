/*
 * Checks the product map, which answers supplier, function, variant and serial queries with device
 * entries separately per backend type, together with the type registry and the ZORDevice records
 * the map holds. Each fixture case starts from the default map built over the test device types
 * and rebuilds it on the way out, so cases that clear or append to the global map leave nothing
 * behind for the next one. The cases without the fixture build descriptions by hand to check how a
 * ZORDevice clones section, option and device behaviours, layers its own parameter set over the
 * description's, and in what order it frees them.
 */
#include "bootloader/core/product_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "test_device_types.h"

namespace {

// The supplier every built-in entry is expected to carry; queries with kSupplier + 1 find nothing.
constexpr uint16_t kSupplier = 0x1B64;

// The test types stand in for the registry; the product map is rebuilt around every case.
class ProductMapTest : public ::testing::Test {
 protected:
  // The member initializer installs the test registry before the body rebuilds the default map, so
  // every case starts with the built-in entries resolved against the test types.
  ProductMapTest() : registry_(MakeTestDeviceInfos()) { CreateDefaultProductMap(); }
  // Rebuilding here undoes any ClearProductMap or AddProductMapEntry a case made.
  ~ProductMapTest() override { CreateDefaultProductMap(); }  // before the test types go away

  // Maps a null result to "null" so a failed lookup shows up as a readable string mismatch instead
  // of a null dereference.
  static std::string TypeOf(const CZORDeviceInfo* info) { return info != nullptr ? info->GetTypeName() : "null"; }

  ZORScopedDeviceInfoRegistryForTesting registry_;
};

TEST_F(ProductMapTest, BuiltInMapHasEveryEntryInOrder) {
  const char* const expected[] = {"474.80",   "480.61",   "480.63",   "475.28",   "480.75",   "467.02",
                                  "474.50",   "859.14",   "K474.50A", "K467.17B", "W306.15B", "K474.51A",
                                  "K474.93A", "W480.87A", "W480.88A", "467.19",   "K306.25A", "W491.32A"};
  const std::vector<std::unique_ptr<ZORDevice>>& entries = ZORProductMap().GetEntries();
  ASSERT_EQ(entries.size(), std::size(expected));
  // Built-in entries carry only identification: no description, internal info or parameter layer,
  // unlike entries added from a description further below.
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]->type_name, expected[i]) << i;
    EXPECT_EQ(entries[i]->supplier_id, kSupplier);
    EXPECT_EQ(entries[i]->serial, kZORAnySerial);
    EXPECT_EQ(entries[i]->nad, kZORNoNAD);
    EXPECT_EQ(entries[i]->device_info, nullptr);
    EXPECT_EQ(entries[i]->GetInternalDeviceInfo(), nullptr);
    EXPECT_EQ(entries[i]->GetParameters(), nullptr);
  }
  EXPECT_EQ(entries[4]->function_id, 0x480);
  EXPECT_EQ(entries[4]->variant, 0x18);
}

// One identification, 0x474/0x50, answers differently per backend: "474.50" for V1, "K474.50A" for
// V2, nothing for V1.1. The query serial 12345 still matches because built-in entries hold
// kZORAnySerial.
TEST_F(ProductMapTest, LookupsAreBoundToTheBackendType) {
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV1(kSupplier, 0x474, 0x50, 12345)), "474.50");
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(kSupplier, 0x474, 0x50, 12345)), "K474.50A");
  EXPECT_EQ(FindProductDeviceInfoV1_1(kSupplier, 0x474, 0x50, 12345), nullptr);
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV1_1(kSupplier, 0x475, 0x28, 0)), "475.28");
  EXPECT_EQ(FindProductDeviceInfoV1(kSupplier, 0x475, 0x28, 0), nullptr);
  EXPECT_EQ(FindProductDeviceInfoV1(kSupplier + 1, 0x474, 0x50, 0), nullptr);
  // Built-in entry of a type that is not registered ("474.80") finds nothing.
  EXPECT_EQ(FindProductEntryV1(kSupplier, 0x474, 0x80, 0), nullptr);
  // The entry lookup returns the stored entry itself; index 8 of the built-in order is "K474.50A".
  EXPECT_EQ(FindProductEntryV2(kSupplier, 0x474, 0x50, 0), ZORProductMap().GetEntries()[8].get());
}

// An entry stored with serial 7 matches a query for 7 or for kZORAnySerial but not for 8, and a
// different variant misses even with the right serial.
TEST_F(ProductMapTest, SerialRules) {
  ClearProductMap();
  CZORDeviceInfo* v1 = FindDeviceInfo("480.75");
  AddProductMapEntry(v1, 0x10, 0x20, 0x30, 7);
  EXPECT_NE(FindProductEntryV1(0x10, 0x20, 0x30, 7), nullptr);
  EXPECT_NE(FindProductEntryV1(0x10, 0x20, 0x30, kZORAnySerial), nullptr);
  EXPECT_EQ(FindProductEntryV1(0x10, 0x20, 0x30, 8), nullptr);
  EXPECT_EQ(FindProductEntryV1(0x10, 0x20, 0x31, 7), nullptr);
}

// The wildcard entry belongs to the V2 type "K467.17A", so every V2 query hits it, even 1/2/3
// where an exact V1 entry exists. V1 still needs an exact match, and V1.1 has no entry at all.
TEST_F(ProductMapTest, WildcardAnswersEveryQueryOfItsBackendTypeOnly) {
  ClearProductMap();
  AddProductMapEntry(FindDeviceInfo("K467.17A"), kZORWildcardSupplierID, kZORWildcardFunctionID, 0, 0);
  AddProductMapEntry(FindDeviceInfo("480.75"), 1, 2, 3, kZORAnySerial);
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(1, 2, 3, 4)), "K467.17A");
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(0x1234, 0x5678, 0x9A, 0)), "K467.17A");
  EXPECT_EQ(FindProductDeviceInfoV1(0x1234, 0x5678, 0x9A, 0), nullptr);
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV1(1, 2, 3, 4)), "480.75");
  EXPECT_EQ(FindProductDeviceInfoV1_1(1, 2, 3, 4), nullptr);
}

// The first matching entry in map order wins, whether it is a wildcard entry or not.
TEST_F(ProductMapTest, WildcardAndExactEntriesCompeteInMapOrder) {
  ClearProductMap();
  AddProductMapEntry(FindDeviceInfo("K474.50A"), 1, 2, 3, kZORAnySerial);
  AddProductMapEntry(FindDeviceInfo("K467.17A"), kZORWildcardSupplierID, kZORWildcardFunctionID, 0, 0);
  AddProductMapEntry(FindDeviceInfo("K474.50A"), 4, 5, 6, kZORAnySerial);
  AddProductMapEntry(FindDeviceInfo("480.75"), 4, 5, 6, kZORAnySerial);
  // The wildcard sits second, so V2 queries for 4/5/6 reach it before the later exact "K474.50A"
  // entry, while 1/2/3 is answered by the first entry. V1 skips both V2 entries and the wildcard
  // and finds "480.75" for 4/5/6, but nothing for 1/2/3.
  ASSERT_EQ(ZORProductMap().GetEntries().size(), 4u);
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(1, 2, 3, 0)), "K474.50A");
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(4, 5, 6, 0)), "K467.17A");
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV2(7, 8, 9, 0)), "K467.17A");
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV1(4, 5, 6, 0)), "480.75");
  EXPECT_EQ(FindProductDeviceInfoV1(1, 2, 3, 0), nullptr);
}

// Both backends find nothing on an empty map, and one added V2 entry is enough for the V2 lookup
// to answer again.
TEST_F(ProductMapTest, ClearedMapFindsNothingUntilEntriesAreAdded) {
  ClearProductMap();
  EXPECT_TRUE(ZORProductMap().GetEntries().empty());
  EXPECT_EQ(FindProductEntryV1(kSupplier, 0x474, 0x50, 0), nullptr);
  EXPECT_EQ(FindProductEntryV2(kSupplier, 0x474, 0x50, 0), nullptr);
  AddProductMapEntry(FindDeviceInfo("K474.50A"), kSupplier, 0x474, 0x50, kZORAnySerial);
  EXPECT_NE(FindProductEntryV2(kSupplier, 0x474, 0x50, 0), nullptr);
}

TEST_F(ProductMapTest, AddedEntriesLoseAgainstBuiltInOnesAndUnreachableOnesAreNotAdded) {
  const size_t before = ZORProductMap().GetEntries().size();
  // A null description is refused, so the count stays unchanged.
  AddProductMapEntry(nullptr, 1, 2, 3, 4);
  EXPECT_EQ(ZORProductMap().GetEntries().size(), before);
  // V1 and V2 already answer 0x474/0x50, V1.1 does not: the entry is appended, and the V1
  // lookup still finds the built-in one.
  AddProductMapEntry(FindDeviceInfo("480.75"), kSupplier, 0x474, 0x50, kZORAnySerial);
  ASSERT_EQ(ZORProductMap().GetEntries().size(), before + 1);
  EXPECT_EQ(TypeOf(FindProductDeviceInfoV1(kSupplier, 0x474, 0x50, 0)), "474.50");
  // Now all three answer: nothing more is added.
  AddProductMapEntry(FindDeviceInfo("475.28"), kSupplier, 0x474, 0x50, kZORAnySerial);
  // Repeating the same add changes nothing, so the two "475.28" calls together add one entry.
  AddProductMapEntry(FindDeviceInfo("475.28"), kSupplier, 0x474, 0x50, kZORAnySerial);
  EXPECT_EQ(ZORProductMap().GetEntries().size(), before + 2);
  AddProductMapEntry(FindDeviceInfo("480.75"), kSupplier, 0x474, 0x50, kZORAnySerial);
  EXPECT_EQ(ZORProductMap().GetEntries().size(), before + 2);
  // An entry added from a description is a full device record: clones and parameter layer.
  const ZORDevice* added = ZORProductMap().GetEntries()[before].get();
  // Index before is the "480.75" entry, because the null add was refused.
  EXPECT_EQ(added->type_name, "480.75");
  EXPECT_NE(added->GetInternalDeviceInfo(), nullptr);
  EXPECT_NE(added->GetParameters(), nullptr);
}

// Lookup by type name is exact: a different case, a shorter name and a trailing space all miss.
// The broadcast partner found by name is the same object the V2 description returns from
// GetBroadcastInfo.
TEST_F(ProductMapTest, RegistryFindsTypesAndPartnersByExactName) {
  CZORDeviceInfo* v2 = FindDeviceInfo("K474.50A");
  ASSERT_NE(v2, nullptr);
  CZORDeviceInfo* partner = FindDeviceInfo("K474.50A_BCAST");
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner, static_cast<CZORDedicatedDeviceInfo*>(v2)->GetBroadcastInfo());
  EXPECT_EQ(partner->GetDisplayName(), "K474.50A (Broadcast)");
  EXPECT_EQ(FindDeviceInfo("k474.50a"), nullptr);
  EXPECT_EQ(FindDeviceInfo("K474.50"), nullptr);
  EXPECT_EQ(FindDeviceInfo("K474.50A "), nullptr);
  EXPECT_EQ(FindDeviceInfo(""), nullptr);
}

TEST_F(ProductMapTest, ProductEntryLooksItsDescriptionUpOnEveryCall) {
  // Built from a type name, the entry resolves its description through the registry, and an
  // unknown name gives null. Built from a null description, it has an empty type name and no layer
  // or internal info.
  ZORDevice entry("480.75", 1, 2, 3, 4);
  EXPECT_EQ(entry.GetDeviceInfo(), FindDeviceInfo("480.75"));
  ZORDevice unknown("999.99", 1, 2, 3, 4);
  EXPECT_EQ(unknown.GetDeviceInfo(), nullptr);
  ZORDevice empty(static_cast<CZORDeviceInfo*>(nullptr), 1, 2, 3, 4);
  EXPECT_EQ(empty.type_name, "");
  EXPECT_EQ(empty.GetParameters(), nullptr);
  EXPECT_EQ(empty.GetInternalDeviceInfo(), nullptr);
}

TEST(ZORDevice, ClonesBehaviourAndLayersParameters) {
  std::unique_ptr<CZORDedicatedDeviceInfo> info(MakeTestV1Info("T", nullptr));
  auto device = std::make_unique<ZORDevice>(info.get(), 0x1B64, 0x474, 0x50, 9);
  EXPECT_EQ(device->GetDeviceInfo(), info.get());
  EXPECT_EQ(device->type_name, "T");
  EXPECT_EQ(device->nad, kZORNoNAD);
  EXPECT_EQ(device->zor_interface, nullptr);
  EXPECT_EQ(device->backend_v2, nullptr);

  // The device gets its own internal info, bound to the device and owned by the description, while
  // the description's prototype stays unbound.
  ASSERT_NE(device->GetInternalDeviceInfo(), nullptr);
  EXPECT_NE(device->GetInternalDeviceInfo(), info->GetInternalDeviceInfo());
  EXPECT_EQ(device->GetInternalDeviceInfo()->device, device.get());
  EXPECT_EQ(device->GetInternalDeviceInfo()->owner, info.get());
  EXPECT_EQ(info->GetInternalDeviceInfo()->device, nullptr);

  // Three sections, one ("EEPROM", id 2) without behaviour: two clones.
  EXPECT_EQ(device->section_infos.size(), 2u);
  EXPECT_EQ(device->GetMemorySectionInfo(2), nullptr);
  for (uint32_t id : {1u, 3u}) {
    CZORInternalMemorySectionInfo* clone = device->GetMemorySectionInfo(id);
    ASSERT_NE(clone, nullptr);
    // Each clone is a separate object from the description's prototype, is bound to the device,
    // keeps its section id and keeps the TestSectionBehaviour type.
    EXPECT_NE(clone, info->GetMemorySection(id)->internal);
    EXPECT_EQ(clone->device, device.get());
    EXPECT_EQ(clone->section_id, id);
    EXPECT_NE(dynamic_cast<TestSectionBehaviour*>(clone), nullptr);
    EXPECT_EQ(info->GetMemorySection(id)->internal->device, nullptr);
  }
  // Of the options, only id 2 carries a behaviour to clone; id 3 gives null.
  EXPECT_EQ(device->option_infos.size(), 2u);
  ASSERT_NE(device->GetConfigOptionInfo(2), nullptr);
  EXPECT_EQ(device->GetConfigOptionInfo(2)->device, device.get());
  EXPECT_EQ(device->GetConfigOptionInfo(3), nullptr);

  CZORParameterSet* parameters = device->GetParameters();
  ASSERT_NE(parameters, nullptr);
  // The device's layer has the description's set as parent. A value assigned on the layer (9)
  // hides the description's 3 for this device only, so a second device built from the same
  // description still reads 3.
  EXPECT_EQ(parameters->GetParent(), info->GetParameters());
  EXPECT_TRUE(parameters->ParseAssignments("OTPSoakCount=9", nullptr));
  EXPECT_EQ(parameters->GetNumber("OTPSoakCount", 0), 9u);
  EXPECT_EQ(info->GetParameters()->GetNumber("OTPSoakCount", 0), 3u);
  ZORDevice other(info.get(), 0, 0, 0, 0);
  EXPECT_EQ(other.GetParameters()->GetNumber("OTPSoakCount", 0), 3u);
  device.reset();  // frees its clones and layer; the description stays intact
  EXPECT_EQ(info->GetParameters()->GetNumber("OTPSoakCount", 0), 3u);
}

// Behaviours that note when a device's clone of them goes, and whether the device still had its
// parameter layer then.
std::vector<std::string> g_deleted;
// Builds a label of the kind plus the id, leaving the id out when it is 0. It appends " before the
// layer" if the device still has its parameters while the clone is being destroyed.
void NoteDeleted(const ZORDevice* device, const char* kind, uint32_t id) {
  if (device == nullptr) return;  // a description's prototype
  std::string what = kind;
  if (id != 0) what.append(" ").append(std::to_string(id));
  if (device->GetParameters() != nullptr) what.append(" before the layer");
  g_deleted.push_back(what);
}
// Each recording class takes its constructors from ZORCloneable, and its destructor reports
// through NoteDeleted with the device its clone is bound to.
class RecordingDeviceBehaviour : public ZORCloneable<RecordingDeviceBehaviour, CZORInternalDeviceInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  ~RecordingDeviceBehaviour() override { NoteDeleted(device, "device info", 0); }
};
class RecordingSection : public ZORCloneable<RecordingSection, CZORInternalMemorySectionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  ~RecordingSection() override { NoteDeleted(device, "section", section_id); }
};
class RecordingOption : public ZORCloneable<RecordingOption, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  ~RecordingOption() override { NoteDeleted(device, "option", option_id); }
};

TEST(ZORDevice, DeletesTheLayerThenTheDeviceInfoSectionAndOptionClones) {
  // The description gets its own parameter set so the device gets a layer whose deletion time can
  // be observed.
  CZORDeviceInfo info("T", "T", new CZORParameterSet(nullptr), nullptr);
  info.SetInternalDeviceInfo(new RecordingDeviceBehaviour(&info));
  const struct {
    uint32_t id;
    const char* section;
    const char* option;
  } ids[] = {{1, "S1", "O1"}, {2, "S2", "O2"}};
  for (const auto& row : ids) {
    info.AddMemorySection(new ZORMemorySectionDesc(&info, ZOR_MST_FLASH, row.section, 4, 0, 1, row.id,
                                                   new RecordingSection(&info, row.id), false, 0, false, false, 0,
                                                   0, false, 0, 0, false, 0, 0));
    info.AddConfigOption(
        new ZORConfigOptionDesc(&info, 5, row.option, row.id, new RecordingOption(&info, row.id), 4, false, true));
  }
  auto device = std::make_unique<ZORDevice>(&info, 0, 0, 0, 0);
  ASSERT_NE(device->GetParameters(), nullptr);
  // Clearing after construction leaves only notes made while the device is destroyed.
  g_deleted.clear();
  device.reset();
  // Expected order: device info, then sections by id, then options. No label carries " before the
  // layer", which means the layer is gone before any clone is destroyed.
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"device info", "section 1", "section 2", "option 1", "option 2"}));
}

TEST(ZORDevice, FirstCloneWinsForARepeatedId) {
  CZORDeviceInfo info("T", "T", nullptr, nullptr);
  auto* a = new TestSectionBehaviour(&info, 5);
  auto* b = new TestSectionBehaviour(&info, 5);
  info.AddMemorySection(new ZORMemorySectionDesc(&info, ZOR_MST_FLASH, "A", 4, 0, 1, 5, a, false, 0, false, false,
                                                 0, 0, false, 0, 0, false, 0, 0));
  info.AddMemorySection(new ZORMemorySectionDesc(&info, ZOR_MST_FLASH, "B", 4, 0, 1, 5, b, false, 0, false, false,
                                                 0, 0, false, 0, 0, false, 0, 0));
  // fail_from is set on the first prototype before the device is built, so a clone carrying 11
  // proves the device kept the clone of "A" and dropped the later "B" with the same id 5.
  a->fail_from = 11;
  ZORDevice device(&info, 0, 0, 0, 0);
  ASSERT_EQ(device.section_infos.size(), 1u);
  EXPECT_EQ(static_cast<TestSectionBehaviour*>(device.GetMemorySectionInfo(5))->fail_from, 11u);
  EXPECT_EQ(device.GetParameters(), nullptr);  // a type without parameter set
  // The description was never given internal info, so the device has none to clone.
  EXPECT_EQ(device.GetInternalDeviceInfo(), nullptr);
}

}  // namespace
