/*
 * Exercises CZORDeviceInfo, the device description: memory-section and config-option descriptors
 * registered by name and by id, the baudrate list, destruction of everything a dedicated
 * description owns, and descriptions built from spec tables. The Counted* subclasses bump fields
 * of the shared g_deaths record in their destructors, so a test can count how often each owned
 * object is freed; g_deaths must be reset before such a test. PageLoopTest builds the test V1
 * description and a ZORDevice over it, then drives the page loops of the section behaviours the
 * device holds, checking the pages visited, the bytes moved and the progress reported. The
 * BaudrateMaps tests cover the divider map, the value map and their clones.
 */
#include "bootloader/core/device_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "test_device_types.h"

namespace {

// Counts destructions of everything a description owns.
struct Deaths {
  // Each counter is bumped by exactly one destructor below: sections by CountedSection, options by
  // CountedOption, internals by CountedInternal, parameter_sets by CountedParameters and partners
  // by CountedPartner.
  int sections = 0;
  int options = 0;
  int internals = 0;
  int parameter_sets = 0;
  int partners = 0;
};
// Global because a destructor has no other way to reach the test. Section() creates counted
// objects in many tests, so only a test that resets it first can read exact counts.
Deaths g_deaths;

// Inherits the base constructors, so it is built from the same (owner, id) pair as a plain section
// behaviour, as Section() does.
class CountedSection : public ZORCloneable<CountedSection, CZORInternalMemorySectionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  ~CountedSection() override { ++g_deaths.sections; }
};
class CountedOption : public ZORCloneable<CountedOption, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  ~CountedOption() override { ++g_deaths.options; }
};
// A V2 baudrate-map internal info with an empty map, here only to count its own destruction.
class CountedInternal final : public ZORMappedDeviceInfo<CountedInternal, CZORIDInfo_BaudrateMapV2> {
 public:
  explicit CountedInternal(CZORDeviceInfo* info)
      : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, std::span<const ZORBaudrateMapEntry>()) {}
  ~CountedInternal() override { ++g_deaths.internals; }
};
// Built with a null parent, so it is not layered on any other set.
class CountedParameters : public CZORParameterSet {
 public:
  CountedParameters() : CZORParameterSet(nullptr) {}
  ~CountedParameters() override { ++g_deaths.parameter_sets; }
};
// Passed as the last constructor argument of a dedicated description, which the test expects to
// free it exactly once.
class CountedPartner : public CZORDeviceInfo {
 public:
  CountedPartner() : CZORDeviceInfo("T_BCAST", "T (Broadcast)", nullptr, nullptr) {}
  ~CountedPartner() override { ++g_deaths.partners; }
};

// Makes a flash descriptor whose behaviour is a CountedSection with the same id, so freeing the
// descriptor also shows in g_deaths.sections. The caller owns the result until AddMemorySection
// accepts it.
ZORMemorySectionDesc* Section(CZORDeviceInfo* owner, const char* name, uint32_t id) {
  return new ZORMemorySectionDesc(owner, ZOR_MST_FLASH, name, 16, 0xFF, 1, id, new CountedSection(owner, id), false,
                                  0, false, true, 4, 4, true, 4, 4, true, 4, 4);
}

// Names are compared ignoring case but must match in full ("Flas" finds nothing). Re-adding the
// object already registered succeeds without adding a second list entry, and a null descriptor is
// refused.
TEST(DeviceInfo, SectionNamesAreUniqueIgnoringCase) {
  CZORDeviceInfo info("T", "T", nullptr, nullptr);
  ZORMemorySectionDesc* flash = Section(&info, "Flash", 1);
  EXPECT_TRUE(info.AddMemorySection(flash));
  auto clash = std::unique_ptr<ZORMemorySectionDesc>(Section(&info, "FLASH", 2));
  EXPECT_FALSE(info.AddMemorySection(clash.get()));  // ownership stays here
  EXPECT_TRUE(info.AddMemorySection(flash));         // the very same object
  EXPECT_EQ(info.GetMemorySections().size(), 1u);
  EXPECT_EQ(info.FindMemorySection("fLaSh"), flash);
  // The refused descriptor's id 2 was not indexed either.
  EXPECT_EQ(info.GetMemorySection(2), nullptr);
  EXPECT_FALSE(info.AddMemorySection(nullptr));
  EXPECT_EQ(info.FindMemorySection("Flas"), nullptr);
}

// Both descriptors stay in the list and can be found by name, because their names differ; only the
// id index is shared, and it points at the one added last.
TEST(DeviceInfo, LaterDescriptorWinsTheId) {
  CZORDeviceInfo info("T", "T", nullptr, nullptr);
  ZORMemorySectionDesc* a = Section(&info, "A", 7);
  ZORMemorySectionDesc* b = Section(&info, "B", 7);
  EXPECT_TRUE(info.AddMemorySection(a));
  EXPECT_TRUE(info.AddMemorySection(b));
  EXPECT_EQ(info.GetMemorySections(), (std::vector<ZORMemorySectionDesc*>{a, b}));
  EXPECT_EQ(info.FindMemorySection("a"), a);
  EXPECT_EQ(info.FindMemorySection("b"), b);
  EXPECT_EQ(info.GetMemorySection(7), b);
}

// The refused duplicate is not taken over by the description, so the test deletes it; its id 2
// never reaches the id index.
TEST(DeviceInfo, OptionsFollowTheSameRules) {
  CZORDeviceInfo info("T", "T", nullptr, nullptr);
  auto* serial = new ZORConfigOptionDesc(&info, 5, "Serial", 1, nullptr, 4, false, true);
  auto* again = new ZORConfigOptionDesc(&info, 5, "SERIAL", 2, nullptr, 4, false, true);
  EXPECT_TRUE(info.AddConfigOption(serial));
  EXPECT_FALSE(info.AddConfigOption(again));
  delete again;
  EXPECT_EQ(info.FindConfigOption("serial"), serial);
  EXPECT_EQ(info.GetConfigOption(1), serial);
  EXPECT_EQ(info.GetConfigOption(2), nullptr);
  EXPECT_EQ(info.GetConfigOptions().size(), 1u);
}

// An empty name, an unknown name and id 0 all find nothing; a description built without parameters
// or internal info returns null for both.
TEST(DeviceInfo, EmptyDescriptionFindsNothing) {
  CZORDeviceInfo info("T", "Display", nullptr, nullptr);
  EXPECT_EQ(info.GetTypeName(), "T");
  EXPECT_EQ(info.GetDisplayName(), "Display");
  EXPECT_TRUE(info.GetMemorySections().empty());
  EXPECT_TRUE(info.GetConfigOptions().empty());
  EXPECT_EQ(info.FindMemorySection(""), nullptr);
  EXPECT_EQ(info.FindConfigOption("x"), nullptr);
  EXPECT_EQ(info.GetMemorySection(0), nullptr);
  EXPECT_EQ(info.GetConfigOption(0), nullptr);
  EXPECT_EQ(info.GetInternalDeviceInfo(), nullptr);
  EXPECT_EQ(info.GetParameters(), nullptr);
}

// 19200, 9600, 19200, 115200 yields 19200, 9600, 115200: the order of first insertion is kept and
// repeats are dropped.
TEST(DeviceInfo, BaudratesKeepCallOrderWithoutDuplicates) {
  CZORDeviceInfo info("T", "T", nullptr, nullptr);
  for (int32_t rate : {19200, 9600, 19200, 115200}) info.AddBaudrate(rate);
  EXPECT_EQ(info.GetBaudrates(), (std::vector<int32_t>{19200, 9600, 115200}));
  EXPECT_TRUE(info.IsBaudrateSupported(9600));
  EXPECT_FALSE(info.IsBaudrateSupported(57600));
}

// Deleting through the base pointer must reach the dedicated destructor, which frees the
// parameters, the partner, the internal info, both sections and the one option behaviour once
// each. The sections share id 1 but differ in name, so both are kept and both are freed; the
// second option has no behaviour, so options ends at 1.
TEST(DeviceInfo, DestroyingADedicatedDescriptionFreesEverythingOnce) {
  // Reset because other tests also create and destroy counted objects.
  g_deaths = Deaths();
  {
    auto* info = new CZORDedicatedDeviceInfo("T", "T", new CountedParameters(), nullptr, new CountedPartner());
    info->SetInternalDeviceInfo(new CountedInternal(info));
    info->AddMemorySection(Section(info, "A", 1));
    info->AddMemorySection(Section(info, "B", 1));
    info->AddConfigOption(new ZORConfigOptionDesc(info, 5, "S", 1, new CountedOption(info, 1), 4, false, true));
    info->AddConfigOption(new ZORConfigOptionDesc(info, 6, "V", 2, nullptr, 8, false, true));
    CZORDeviceInfo* base = info;
    delete base;  // through the base pointer
  }
  EXPECT_EQ(g_deaths.sections, 2);
  EXPECT_EQ(g_deaths.options, 1);
  EXPECT_EQ(g_deaths.internals, 1);
  EXPECT_EQ(g_deaths.parameter_sets, 1);
  EXPECT_EQ(g_deaths.partners, 1);
}

// Every table row becomes a descriptor owned by the description. Only rows that name a behaviour
// get one: flash does, EEPROM does not. CPU mapping, option sizes and the Key parameter value come
// through from the table as well.
TEST(DeviceInfo, TableBuildsTheWholeDescription) {
  std::unique_ptr<CZORDedicatedDeviceInfo> info(MakeTestV1Info("474.50", nullptr));
  EXPECT_EQ(info->GetRejectedDescriptorCount(), 0);
  ASSERT_NE(info->GetInternalDeviceInfo(), nullptr);
  EXPECT_EQ(info->GetInternalDeviceInfo()->owner, info.get());
  EXPECT_EQ(info->GetInternalDeviceInfo()->device, nullptr);
  EXPECT_EQ(info->GetBaudrates(), (std::vector<int32_t>{9600, 19200}));
  ASSERT_EQ(info->GetMemorySections().size(), 3u);
  const ZORMemorySectionDesc* flash = info->FindMemorySection("flash");
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->owner, info.get());
  EXPECT_EQ(flash->section_id, 1u);
  EXPECT_EQ(flash->check_type, 2u);
  EXPECT_TRUE(flash->bulk_erasable);
  EXPECT_EQ(flash->erase_page_count, 64u);
  EXPECT_EQ(flash->write_page_size, 64u);
  ASSERT_NE(flash->internal, nullptr);
  EXPECT_EQ(flash->internal->section_id, 1u);
  EXPECT_EQ(flash->internal->owner, info.get());
  EXPECT_EQ(info->FindMemorySection("EEPROM")->internal, nullptr);
  EXPECT_TRUE(info->GetMemorySection(3)->mapped_in_cpu);
  EXPECT_EQ(info->GetMemorySection(3)->cpu_address, 0x10000u);
  EXPECT_EQ(info->GetConfigOption(2)->size, 3);
  ASSERT_NE(info->GetParameters(), nullptr);
  EXPECT_EQ(info->GetParameters()->GetValue("Key", ""), "0-0-0-0-0-0-0-0");
}

// A row whose name repeats an earlier one, ignoring case, is not registered; it is counted in
// GetRejectedDescriptorCount instead.
TEST(DeviceInfo, RepeatedNameInATableIsCountedNotLeaked) {
  const ZORSectionSpec sections[] = {{.type = ZOR_MST_FLASH, .name = "FLASH", .id = 1},
                                     {.type = ZOR_MST_FLASH, .name = "flash", .id = 2}};
  CZORDeviceInfo info(ZORDeviceTypeSpec{.type_name = "T", .display_name = "T", .sections = sections});
  EXPECT_EQ(info.GetRejectedDescriptorCount(), 1);
  EXPECT_EQ(info.GetMemorySections().size(), 1u);
}

// Known type numbers map to names and 0 maps to "INVALID"; 10, which has no name, falls back to
// "MST_#" followed by the number.
TEST(SectionTypeNames, ListingNames) {
  EXPECT_EQ(ZORMemorySectionTypeName(0), "INVALID");
  EXPECT_EQ(ZORMemorySectionTypeName(2), "FLASH");
  EXPECT_EQ(ZORMemorySectionTypeName(9), "CPU");
  EXPECT_EQ(ZORMemorySectionTypeName(10), "MST_#10");
}

// ---- Behaviour bases ---------------------------------------------------------------------------

class PageLoopTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so info_ exists before device_ is built over it.
  PageLoopTest() : info_(MakeTestV1Info("T", nullptr)), device_(info_.get(), 0, 0, 0, 0) {}

  // The casts take it as given that MakeTestV1Info installs TestSectionBehaviour for ids 1 and 3,
  // the behaviour that records pages and can be told to fail.
  TestSectionBehaviour& Flash() { return *static_cast<TestSectionBehaviour*>(device_.GetMemorySectionInfo(1)); }
  TestSectionBehaviour& Info() { return *static_cast<TestSectionBehaviour*>(device_.GetMemorySectionInfo(3)); }

  std::unique_ptr<CZORDedicatedDeviceInfo> info_;
  ZORDevice device_;
  // The parent indicator for every call. The loops hang a child on it for their run and remove it
  // again.
  CZORProgressIndicator action_{0.0};
};

// ErasePages(3, 4) visits pages 3 to 6. A count of 0 succeeds and touches no page.
TEST_F(PageLoopTest, ErasesEveryPageOfTheRangeAndCompletesProgress) {
  EXPECT_TRUE(Flash().ErasePages(3, 4, &action_));
  EXPECT_EQ(Flash().pages, (std::vector<uint32_t>{3, 4, 5, 6}));
  EXPECT_EQ(action_.GetChildCount(), 0u);  // the loop's child is gone
  EXPECT_TRUE(Flash().ErasePages(0, 0, &action_));
  EXPECT_EQ(Flash().pages.size(), 4u);
}

TEST_F(PageLoopTest, ReportsProgressPerPage) {
  struct Watch : CZORProgressIndicator {
    Watch() : CZORProgressIndicator(0.0) {}
    // Reads the total first, then lets the base do its own handling.
    void ProgressChanged() override {
      seen.push_back(GetTotalProgress());
      CZORProgressIndicator::ProgressChanged();
    }
    std::vector<double> seen;
  } watch;
  EXPECT_TRUE(Flash().ErasePages(0, 2, &watch));
  // linked, step size, page 1, page 2, final 1.0, unlinked
  EXPECT_EQ(watch.seen, (std::vector<double>{0.0, 0.0, 0.5, 1.0, 1.0, 0.0}));
}

TEST_F(PageLoopTest, StopsAtTheEndOfTheGeometry) {
  // Two 64-byte pages starting at 511: page 511 is handled, then page 512 lies past the flash
  // geometry and the call fails.
  EXPECT_FALSE(Flash().WritePages(511, 2, std::vector<uint8_t>(128, 0xA5).data(), 128, &action_));
  EXPECT_EQ(Flash().pages, std::vector<uint32_t>{511});
  Flash().pages.clear();
  // A range that runs past the 32-bit page space fails at the page count, never wraps to page 0.
  EXPECT_FALSE(Flash().ErasePages(0xFFFFFFFF, 2, &action_));
  EXPECT_TRUE(Flash().pages.empty());
}

// Info pages are 64 bytes, so a 127-byte buffer holds page 0 but not page 1: page 0 is read, then
// the loop fails. With 200 bytes, pages 0 and 1 land at offsets 0 and 64; their first bytes hold 0
// and 1. A null buffer fails.
TEST_F(PageLoopTest, ReadStopsWhenTheBufferIsShort) {
  std::vector<uint8_t> buffer(2 * 64 - 1, 0);
  EXPECT_FALSE(Info().ReadPages(0, 2, buffer.data(), static_cast<uint32_t>(buffer.size()), &action_));
  EXPECT_EQ(Info().pages, std::vector<uint32_t>{0});
  std::vector<uint8_t> big(200, 0xEE);
  Info().pages.clear();
  EXPECT_TRUE(Info().ReadPages(0, 2, big.data(), static_cast<uint32_t>(big.size()), &action_));
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(big[64], 1);
  EXPECT_EQ(big[128], 0xEE);  // surplus untouched
  EXPECT_FALSE(Info().ReadPages(0, 1, nullptr, 64, &action_));
}

// Each page receives its own consecutive 64-byte slice, so the bytes written, joined in order,
// equal the input.
TEST_F(PageLoopTest, WritePassesEachPageSlice) {
  std::vector<uint8_t> data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(Info().WritePages(0, 2, data.data(), 128, &action_));
  EXPECT_EQ(Info().written, data);
}

// With fail_from 2, pages 0 and 1 succeed and page 2 is attempted and fails; pages 3 and 4 are
// never tried.
TEST_F(PageLoopTest, FailingPageEndsTheLoop) {
  Flash().fail_from = 2;
  EXPECT_FALSE(Flash().ErasePages(0, 5, &action_));
  EXPECT_EQ(Flash().pages, (std::vector<uint32_t>{0, 1, 2}));
}

// Clearing erasable on the descriptor refuses even an empty erase. A behaviour whose id has no
// descriptor (99), or that has a null owner, also refuses.
TEST_F(PageLoopTest, FlagsAndMissingDescriptorsRefuse) {
  info_->FindMemorySection("FLASH")->erasable = false;
  EXPECT_FALSE(Flash().ErasePages(0, 0, &action_));
  CZORInternalMemorySectionInfo orphan(info_.get(), 99);
  EXPECT_FALSE(orphan.ErasePages(0, 0, &action_));
  CZORInternalMemorySectionInfo ownerless(nullptr, 1);
  EXPECT_FALSE(ownerless.ReadPages(0, 0, nullptr, 0, nullptr));
}

// The bare base behaviours fail every page call and every option read and write, and leave no
// child on action_. Sync succeeds, SetBaudrate fails, and the backend type is V1.
TEST_F(PageLoopTest, BaseBehaviourFailsEverythingButSync) {
  CZORInternalMemorySectionInfo base(info_.get(), 1);
  uint8_t buffer[128] = {};
  EXPECT_FALSE(base.BulkErase(&action_));
  EXPECT_FALSE(base.ErasePages(0, 1, &action_));
  EXPECT_FALSE(base.ReadPages(0, 1, buffer, sizeof buffer, &action_));
  EXPECT_FALSE(base.WritePages(0, 1, buffer, sizeof buffer, &action_));
  EXPECT_EQ(action_.GetChildCount(), 0u);
  CZORInternalConfigOptionInfo option(info_.get(), 1);
  EXPECT_FALSE(option.Read(buffer, 4, nullptr));
  EXPECT_FALSE(option.Write(buffer, 4, nullptr));
  CZORInternalDeviceInfo internal(info_.get());
  EXPECT_TRUE(internal.Sync(nullptr));
  EXPECT_FALSE(internal.SetBaudrate(nullptr, 19200));
  EXPECT_EQ(internal.backend_type, ZOR_BACKEND_V1);
}

// Adding 19200 a second time replaces its divider. A null output pointer turns GetDivider into a
// presence check, and a miss leaves the output at 1600.
TEST(BaudrateMaps, InsertReplaceAndLookUp) {
  CZORIDInfo_BaudrateMap map;
  map.AddBaudrate(19200, 1666);
  map.AddBaudrate(19200, 1600);
  uint16_t divider = 0;
  EXPECT_TRUE(map.GetDivider(19200, &divider));
  EXPECT_EQ(divider, 1600);
  EXPECT_TRUE(map.GetDivider(19200, nullptr));
  EXPECT_FALSE(map.GetDivider(9600, &divider));
  EXPECT_EQ(divider, 1600);

  CZORIDInfo_BaudrateMapV2 v2;
  v2.AddBaudrate(57600, 56206);
  int32_t value = 0;
  EXPECT_TRUE(v2.GetBaudrateValue(57600, &value));
  EXPECT_EQ(value, 56206);
  EXPECT_TRUE(v2.GetBaudrateValue(57600, nullptr));
  EXPECT_FALSE(v2.GetBaudrateValue(19200, &value));
}

// For each test description, the clone of its internal info keeps the dynamic type, the backend
// type, the owner and the map. A V2 clone is not also a CZORIDInfo_BaudrateMap, and every V1 map
// is expected to hold 125000 with divider 256.
TEST(BaudrateMaps, CloneKeepsClassBackendTypeAndMap) {
  std::vector<CZORDedicatedDeviceInfo*> infos = MakeTestDeviceInfos();
  for (CZORDedicatedDeviceInfo* info : infos) {
    CZORInternalDeviceInfo* prototype = info->GetInternalDeviceInfo();
    std::unique_ptr<CZORInternalDeviceInfo> clone(prototype->Clone());
    // Binding a reference first keeps the unique_ptr dereference out of the typeid operand while
    // still yielding the dynamic type.
    const CZORInternalDeviceInfo& clone_ref = *clone;
    EXPECT_EQ(typeid(clone_ref), typeid(*prototype)) << info->GetTypeName();
    EXPECT_EQ(clone->backend_type, prototype->backend_type);
    EXPECT_EQ(clone->owner, info);
    if (prototype->backend_type == ZOR_BACKEND_V2) {
      auto* map = dynamic_cast<CZORIDInfo_BaudrateMapV2*>(clone.get());
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(map->GetBaudrateMap(), dynamic_cast<CZORIDInfo_BaudrateMapV2*>(prototype)->GetBaudrateMap());
      EXPECT_EQ(dynamic_cast<CZORIDInfo_BaudrateMap*>(clone.get()), nullptr);
    } else {
      auto* map = dynamic_cast<CZORIDInfo_BaudrateMap*>(clone.get());
      ASSERT_NE(map, nullptr);
      uint16_t divider = 0;
      EXPECT_TRUE(map->GetDivider(125000, &divider));
      EXPECT_EQ(divider, 256);
      EXPECT_EQ(map->GetBaudrateMap(), dynamic_cast<CZORIDInfo_BaudrateMap*>(prototype)->GetBaudrateMap());
    }
  }
  // MakeTestDeviceInfos leaves each description owned by the caller.
  for (CZORDedicatedDeviceInfo* info : infos) delete info;
}

}  // namespace
