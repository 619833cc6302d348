// Walks every registered device type and checks the data that describes it. Grows by itself as
// the families add their types to bootloader/devices/registry.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/devices/registry.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "foundation/text.h"
#include "test_device_types.h"

namespace {

// Times and delays take 0 .. 2^31-1 (DefineTime); a plain number would accept negative times.
bool IsTimeName(const std::string& name) {
  // Lowercases a copy so mixed-case names match. For example, "EraseDelay" becomes "erasedelay"
  // and contains "delay". The cast to unsigned char keeps std::tolower defined for bytes with the
  // high bit set.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("time") != std::string::npos || lower.find("delay") != std::string::npos;
}

// Integrity-check type numbers: 1 (no check) .. 9.
bool IsValidCheckType(uint32_t type) { return type >= 1 && type <= 9; }

// Which kind of broadcast partner a type is expected to have: none, a plain CZORDeviceInfo, or a
// CZORDedicatedDeviceInfo. Run derives the actual kind with a dynamic_cast and compares it with
// this.
enum class Partner { kNone, kPlain, kDedicated };

// One row of the expected-type table. backend_type is compared with the behaviour's backend_type,
// and partner with the kind Run derives.
struct KnownType {
  const char* name;
  uint8_t backend_type;
  Partner partner;
};

// Every supported type: its protocol generation and the kind of its broadcast partner.
constexpr KnownType kKnownTypes[] = {
    {"480.61", 1, Partner::kDedicated},   {"480.63", 1, Partner::kDedicated},  {"475.28", 3, Partner::kDedicated},
    {"480.75", 1, Partner::kNone},        {"278.41", 1, Partner::kNone},       {"278.42", 1, Partner::kNone},
    {"474.80", 1, Partner::kNone},        {"467.02", 1, Partner::kPlain},      {"474.50", 1, Partner::kPlain},
    {"859.14", 1, Partner::kDedicated},   {"K474.50A", 2, Partner::kPlain},    {"K467.17A", 2, Partner::kPlain},
    {"K467.17B", 2, Partner::kPlain},     {"W306.15A", 2, Partner::kNone},     {"W306.15B", 2, Partner::kNone},
    {"K474.51A", 2, Partner::kPlain},     {"K474.93A", 2, Partner::kPlain},    {"W480.87A", 2, Partner::kPlain},
    {"W480.88A", 2, Partner::kPlain},     {"W467.19A", 2, Partner::kPlain},    {"W467.19C", 2, Partner::kPlain},
    {"467.19", 2, Partner::kPlain},       {"K306.25A", 2, Partner::kPlain},    {"W491.32A", 2, Partner::kPlain},
};

// Collects every problem as a "where: what" line instead of stopping at the first one, so a single
// run reports all faults of a registry.
class Checker {
 public:
  // Keeps only a reference, so the registry must outlive the Checker. The tests use it as a
  // temporary within one expression.
  explicit Checker(const CZORDeviceInfoRegistry& registry) : registry_(registry) {}

  // Checks each registered description and then its broadcast partner, if any, and finally the
  // product map. The result is a copy of the accumulated problems.
  std::vector<std::string> Run() {
    // Shared by types and partners, so a partner may not reuse any type's name, nor may a type
    // reuse a partner's name.
    std::set<std::string> names;
    for (const std::unique_ptr<CZORDedicatedDeviceInfo>& info : registry_.GetDeviceInfos()) {
      const std::string& name = info->GetTypeName();
      CheckUniqueName(names, name);
      if (info->GetDisplayName() != name) Fail(name, "display name differs from the type name");
      // Unknown types are still checked. They are passed backend type 0, which makes
      // CheckDescription skip the backend comparison.
      const KnownType* known = FindKnown(name);
      if (known == nullptr) {
        Fail(name, "is not a supported type");
      }
      CheckDescription(*info, known != nullptr ? known->backend_type : 0);
      const CZORDeviceInfo* partner = info->GetBroadcastInfo();
      // dynamic_cast of a null pointer yields null, so a missing partner counts as not dedicated
      // and becomes kNone on the next line.
      const bool dedicated_partner = dynamic_cast<const CZORDedicatedDeviceInfo*>(partner) != nullptr;
      const Partner kind = partner == nullptr ? Partner::kNone : dedicated_partner ? Partner::kDedicated : Partner::kPlain;
      if (known != nullptr && kind != known->partner) Fail(name, "broadcast partner of the wrong kind");
      if (partner == nullptr) continue;
      CheckUniqueName(names, partner->GetTypeName());
      // The partner's names must be exactly those derived from the base type's names.
      if (partner->GetTypeName() != ZORBroadcastTypeName(name)) Fail(name, "partner type name");
      if (partner->GetDisplayName() != ZORBroadcastDisplayName(info->GetDisplayName())) Fail(name, "partner display name");
      // Pointer comparison: looking up the partner's name must return this very object, not just
      // one with the same name.
      if (registry_.Find(partner->GetTypeName()) != partner) Fail(name, "partner not found through the registry");
      // The static_cast relies on dedicated_partner, which the dynamic_cast above established.
      // Partner chains deeper than one level are reported.
      if (dedicated_partner && static_cast<const CZORDedicatedDeviceInfo*>(partner)->GetBroadcastInfo() != nullptr) {
        Fail(name, "partner has a partner of its own");
      }
      // A partner is held to the same protocol generation as the type it belongs to.
      CheckDescription(*partner, known != nullptr ? known->backend_type : 0);
    }
    CheckProductMap();
    return problems_;
  }

 private:
  // Fail("480.75", "type name registered twice") stores "480.75: type name registered twice", the
  // exact text FindsPlantedFaults searches for.
  void Fail(const std::string& where, const std::string& what) { problems_.push_back(where + ": " + what); }

  // Linear search with exact string equality, so "467.19" does not match "W467.19A". Returns null
  // when no row matches.
  static const KnownType* FindKnown(const std::string& name) {
    for (const KnownType& known : kKnownTypes) {
      if (name == known.name) return &known;
    }
    return nullptr;
  }

  // An empty name has nothing to report it under, so it is reported as "(registry)". It is still
  // inserted, so a second empty name also counts as a repeat.
  void CheckUniqueName(std::set<std::string>& names, const std::string& name) {
    if (name.empty()) Fail("(registry)", "empty type name");
    if (!names.insert(name).second) Fail(name, "type name registered twice");
  }

  // A prototype must not be bound to a device. Its Clone must return an object of the same dynamic
  // class; typeid on the dereferenced pointers compares dynamic types. A subclass that does not
  // override Clone is caught here. The clone is owned by the unique_ptr and deleted on return. A
  // null prototype is accepted silently.
  template <class T>
  void CheckClone(const std::string& where, const T* prototype) {
    if (prototype == nullptr) return;
    if (prototype->device != nullptr) Fail(where, "prototype is bound to a device");
    std::unique_ptr<T> clone(prototype->Clone());
    const T* copy = clone.get();
    if (copy == nullptr || typeid(*copy) != typeid(*prototype)) Fail(where, "Clone does not copy its own class");
  }

  // Any nonzero count of rejected descriptors is reported. Without behaviour, the owner, backend,
  // clone and baud-rate checks are skipped, but sections, options and parameters are still
  // checked.
  void CheckDescription(const CZORDeviceInfo& info, uint8_t backend_type) {
    const std::string& name = info.GetTypeName();
    if (info.GetRejectedDescriptorCount() != 0) Fail(name, "a section or option name repeats");
    const CZORInternalDeviceInfo* internal = info.GetInternalDeviceInfo();
    if (internal == nullptr) {
      Fail(name, "no per-type behaviour");
    } else {
      if (internal->owner != &info) Fail(name, "behaviour owned by another description");
      // Backend type 0 means the type is not in kKnownTypes, so there is nothing to compare
      // against.
      if (backend_type != 0 && internal->backend_type != backend_type) Fail(name, "wrong backend type");
      CheckClone(name, internal);
      CheckBaudrates(info, *internal);
    }
    CheckSections(info);
    CheckOptions(info);
    if (const CZORParameterSet* parameters = info.GetParameters()) CheckParameters(name, *parameters);
  }

  void CheckBaudrates(const CZORDeviceInfo& info, const CZORInternalDeviceInfo& internal) {
    // With a single rate or none, every rate must still be mapped is not required.
    if (info.GetBaudrates().size() < 2) return;  // a type that cannot switch needs no map
    for (const int32_t rate : info.GetBaudrates()) {
      bool mapped = false;
      // Generation-2 behaviours map rates through CZORIDInfo_BaudrateMapV2. All others use the
      // divider map. A behaviour of another class fails the dynamic_cast, so each of its rates is
      // reported unmapped. For example, the planted 38400 is absent from the V1 divider table.
      if (internal.backend_type == ZOR_BACKEND_V2) {
        const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(&internal);
        mapped = map != nullptr && map->GetBaudrateValue(static_cast<uint32_t>(rate), nullptr);
      } else {
        const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMap*>(&internal);
        mapped = map != nullptr && map->GetDivider(static_cast<uint32_t>(rate), nullptr);
      }
      if (!mapped) Fail(info.GetTypeName(), "baud rate " + std::to_string(rate) + " has no map entry");
    }
  }

  // The product is taken in 64 bits so it cannot wrap. Exactly 2^32 bytes is allowed. For example,
  // the planted RAM section has 0x10000 pages of 0x10001 bytes, which is 0x100010000, over the
  // limit, so "write pages exceed 32 bits" is reported.
  void CheckGeometry(const std::string& where, const char* what, bool enabled, uint32_t count, uint32_t size) {
    if (!enabled) return;
    if (count == 0 || size == 0) Fail(where, std::string(what) + " geometry is empty");
    if (uint64_t{count} * size > (uint64_t{1} << 32)) Fail(where, std::string(what) + " pages exceed 32 bits");
  }

  void CheckSections(const CZORDeviceInfo& info) {
    const std::string& type = info.GetTypeName();
    std::set<uint32_t> ids;
    for (const ZORMemorySectionDesc* s : info.GetMemorySections()) {
      const std::string where = type + " section '" + s->name + "'";
      if (s->name.empty()) Fail(where, "empty name");
      if (s->owner != &info) Fail(where, "owned by another description");
      // The planted type 12 falls outside this range.
      if (s->type < ZOR_MST_ROM || s->type > ZOR_MST_CPU) Fail(where, "invalid section type");
      // Ids must be unique within one description only. The planted FLASH and RAM sections both
      // use id 1.
      if (!ids.insert(s->section_id).second) Fail(where, "section id repeats");
      // The planted check type 0 fails, because 1 is the lowest type.
      if (!IsValidCheckType(s->check_type)) Fail(where, "invalid check type " + std::to_string(s->check_type));
      CheckGeometry(where, "erase", s->erasable, s->erase_page_count, s->erase_page_size);
      CheckGeometry(where, "write", s->writable, s->write_page_count, s->write_page_size);
      CheckGeometry(where, "read", s->readable, s->read_page_count, s->read_page_size);
      // Each enabled page size divides the larger ones: a write page never straddles erase pages.
      std::vector<uint32_t> sizes;
      if (s->erasable) sizes.push_back(s->erase_page_size);
      if (s->writable) sizes.push_back(s->write_page_size);
      if (s->readable) sizes.push_back(s->read_page_size);
      // Checks each ordered pair where b is at least a. Equal sizes always pass, and a zero size
      // is skipped here because CheckGeometry already reports it. For example, with the planted
      // erase size 96 and write size 64, a=64 and b=96 gives 96 % 64 = 32, so the failure is
      // reported.
      for (uint32_t a : sizes) {
        for (uint32_t b : sizes) {
          if (a != 0 && b >= a && b % a != 0) Fail(where, "page sizes do not divide each other");
        }
      }
      // Each enabled geometry must end at or below 2^32 in CPU address space. For example, INFO in
      // the test types starts at 0x10000 with 2 × 64 bytes and ends at 0x10080.
      if (s->mapped_in_cpu) {
        for (const auto& [enabled, count, size] : {std::tuple{s->erasable, s->erase_page_count, s->erase_page_size},
                                                   std::tuple{s->writable, s->write_page_count, s->write_page_size},
                                                   std::tuple{s->readable, s->read_page_count, s->read_page_size}}) {
          if (enabled && uint64_t{s->cpu_address} + uint64_t{count} * size > (uint64_t{1} << 32)) {
            Fail(where, "CPU mapping runs past 32 bits");
          }
        }
      }
      if (s->internal != nullptr) {
        // A section behaviour must point back to this description and carry the section's own id.
        if (s->internal->owner != &info || s->internal->section_id != s->section_id) Fail(where, "behaviour id/owner");
        CheckClone(where, s->internal);
      }
    }
  }

  // Same scheme as CheckSections: ids unique within the description, with behaviour owner and id
  // tied back to the option.
  void CheckOptions(const CZORDeviceInfo& info) {
    std::set<uint32_t> ids;
    for (const ZORConfigOptionDesc* o : info.GetConfigOptions()) {
      const std::string where = info.GetTypeName() + " option '" + o->name + "'";
      if (o->name.empty()) Fail(where, "empty name");
      if (o->owner != &info) Fail(where, "owned by another description");
      if (o->option_type < 0 || o->option_type > 102) Fail(where, "invalid option type");
      if (o->size < 0) Fail(where, "negative size");
      if (!ids.insert(o->option_id).second) Fail(where, "option id repeats");
      if (o->internal != nullptr) {
        if (o->internal->owner != &info || o->internal->option_id != o->option_id) Fail(where, "behaviour id/owner");
        CheckClone(where, o->internal);
      }
    }
  }

  // Only a root set is accepted. Any rejected row is reported; the planted second "Count" row is
  // such a case.
  void CheckParameters(const std::string& type, const CZORParameterSet& set) {
    if (set.GetParent() != nullptr) Fail(type, "parameter set is not a root");
    if (set.GetRejectedDefinitionCount() != 0) Fail(type, "a parameter row failed to define");
    std::vector<std::string> names;
    set.GetNames(names);
    for (const std::string& name : names) {
      const std::string where = type + " parameter '" + name + "'";
      const int32_t kind = set.GetType(name);
      if (kind < ZOR_PT_STRING || kind > ZOR_PT_BOOL) Fail(where, "invalid type");
      if (set.GetValueMode(name) < ZOR_PVM_FIXED || set.GetValueMode(name) > ZOR_PVM_FREE) Fail(where, "invalid mode");
      if (set.GetLevel(name) < ZOR_PL_NORMAL || set.GetLevel(name) > ZOR_PL_HIDDEN) Fail(where, "invalid level");
      // An empty string is the fallback when the set has no value for the name.
      std::string value = set.GetValue(name, std::string());
      int32_t number = 0;
      // Converts the default to its canonical form and, for numbers, fills number. On failure the
      // range checks below would have no number to use, so the loop moves on.
      if (!NormalizeParameterValue(kind, value, &number)) {
        Fail(where, "default is not a valid value");
        continue;
      }
      // The planted "Count" has default 16 and range 0 .. 15, so it is reported here.
      if (kind == ZOR_PT_NUMBER && !set.IsNumberInRange(name, number)) Fail(where, "default outside its range");
      // Any number whose name contains "time" or "delay" must have a range whose minimum is not
      // negative. The planted "EraseDelay", a plain Number with default 5, is expected to fail
      // this.
      if (kind == ZOR_PT_NUMBER && IsTimeName(name)) {
        int32_t minimum = 0;
        if (!set.GetRange(name, &minimum, nullptr) || minimum < 0) Fail(where, "time without a 0 .. 2^31-1 range");
      }
      // A restricted value must be one of the listed values. For example, "Mode" in the test types
      // defaults to "safe", which appears in kModes.
      if (set.GetValueMode(name) == ZOR_PVM_ALLOWED_ONLY && !set.ValidateValue(name, value)) {
        Fail(where, "default is not among the allowed values");
      }
    }
  }

  // Built-in entries whose types are registered: every pair with the same identification must
  // differ in protocol generation, or the later one can never be reached.
  void CheckProductMap() {
    // Key is supplier, function, variant and backend type. The mapped value is the first type name
    // seen with that key.
    std::map<std::tuple<uint16_t, uint16_t, uint8_t, uint8_t>, std::string> seen;
    for (const std::unique_ptr<ZORDevice>& entry : ZORProductMap().GetEntries()) {
      const CZORDeviceInfo* info = registry_.Find(entry->type_name);
      // Entries for unregistered types, and for types without behaviour, are skipped, because they
      // have no backend type to complete the key.
      if (info == nullptr) continue;
      if (info->GetInternalDeviceInfo() == nullptr) continue;
      if (info->GetTypeName().ends_with("_BCAST")) Fail(entry->type_name, "product entry names a broadcast type");
      const auto key = std::tuple{entry->supplier_id, entry->function_id, entry->variant,
                                  info->GetInternalDeviceInfo()->backend_type};
      // emplace leaves the first entry in place and returns false for a repeat, so seen[key] still
      // names the earlier entry that shadows this one.
      if (!seen.emplace(key, entry->type_name).second) {
        Fail(entry->type_name, "product entry shadowed by " + seen[key]);
      }
    }
  }

  // A reference member, so the registry must outlive the Checker.
  const CZORDeviceInfoRegistry& registry_;
  std::vector<std::string> problems_;
};

// Puts one problem per line, each ending in a newline. An empty vector gives an empty string. The
// same text serves as the failure message and as the text FindsPlantedFaults searches.
std::string Join(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += p + "\n";
  return text;
}

TEST(RegistrySelfCheck, RealRegistry) {
  // The product map must be built as well, or CheckProductMap would have no entries to check.
  ZORRegisterBuiltInDeviceTypes();
  CreateDefaultProductMap();
  // Run returns the problems by value, so they remain valid after the temporary Checker is
  // destroyed.
  const std::vector<std::string> problems = Checker(ZORDeviceInfoRegistry()).Run();
  EXPECT_TRUE(problems.empty()) << Join(problems);
  // Every registered type can be made into a device and every lookup of its names succeeds.
  for (const std::unique_ptr<CZORDedicatedDeviceInfo>& info : ZORDeviceInfoRegistry().GetDeviceInfos()) {
    // The lookup by type name must return the registered object itself.
    EXPECT_EQ(FindDeviceInfo(info->GetTypeName()), info.get());
    ZORDevice device(info.get(), 0, 0, 0, 0);
    // A device has behaviour exactly when its description has one.
    EXPECT_EQ(device.GetInternalDeviceInfo() != nullptr, info->GetInternalDeviceInfo() != nullptr);
  }
}

TEST(RegistrySelfCheck, TestTypesThroughTheHook) {
  // The hook swaps in the test descriptions for as long as it lives. They are built to match their
  // kKnownTypes rows in generation and partner kind, so every check should pass.
  ZORScopedDeviceInfoRegistryForTesting hook(MakeTestDeviceInfos());
  CreateDefaultProductMap();
  const std::vector<std::string> problems = Checker(ZORDeviceInfoRegistry()).Run();
  EXPECT_TRUE(problems.empty()) << Join(problems);
  // Counts the registered descriptions only; their broadcast partners are not included.
  EXPECT_EQ(ZORDeviceInfoRegistry().GetDeviceInfos().size(), 5u);
}

TEST(RegistrySelfCheck, HookRestoresTheRealRegistry) {
  ZORRegisterBuiltInDeviceTypes();
  const size_t real = ZORDeviceInfoRegistry().GetDeviceInfos().size();
  {
    // Inside this scope the test types are the ones registered. When the hook is destroyed, the
    // real registry must be back with its original count.
    ZORScopedDeviceInfoRegistryForTesting hook(MakeTestDeviceInfos());
    EXPECT_NE(FindDeviceInfo("K467.17A"), nullptr);
  }
  EXPECT_EQ(ZORDeviceInfoRegistry().GetDeviceInfos().size(), real);
}

// A faulty description must be caught, or the checks above prove nothing.
class SlicingSection : public CZORInternalMemorySectionInfo {  // forgets to override Clone
 public:
  using CZORInternalMemorySectionInfo::CZORInternalMemorySectionInfo;
};

// Builds a single description that breaks many rules at once and requires that each expected
// message appears in the report, so a check that silently stops working fails this test.
TEST(RegistrySelfCheck, FindsPlantedFaults) {
  // The second "Count" row repeats the name and is expected to be rejected. The first row's
  // default of 16 lies outside 0 .. 15.
  constexpr ZORParameterSpec parameters[] = {
      {.kind = ZORParameterKind::RangedNumber, .name = "Count", .default_number = 16, .minimum = 0, .maximum = 15},
      {.kind = ZORParameterKind::Number, .name = "Count"},
      {.kind = ZORParameterKind::Number, .name = "EraseDelay", .default_number = 5},
  };
  // FLASH has check type 0, erase and write sizes of 96 and 64 that do not divide, and a behaviour
  // without its own Clone. RAM has type 12, repeats id 1, and spans 0x10000 × 0x10001 bytes.
  constexpr ZORSectionSpec sections[] = {
      {.type = ZOR_MST_FLASH,
       .name = "FLASH",
       .check_type = 0,
       .id = 1,
       .behaviour = &ZORMakeSectionBehaviour<SlicingSection>,
       .erase = {.enabled = true, .count = 10, .size = 96},
       .write = {.enabled = true, .count = 10, .size = 64}},
      {.type = 12, .name = "RAM", .id = 1, .write = {.enabled = true, .count = 0x10000, .size = 0x10001}},
  };
  // Two rates make CheckBaudrates run; 38400 has no entry in the V1 divider table.
  constexpr int32_t rates[] = {19200, 38400};
  const ZORDeviceTypeSpec spec{.type_name = "480.75",
                               .display_name = "480.75",
                               .parameters = parameters,
                               .behaviour = &ZORMakeDeviceBehaviour<TestDeviceBehaviourV1>,
                               .baudrates = rates,
                               .sections = sections};
  // The partner is a plain description with no behaviour. "480.75" expects no partner, so the
  // report gets both "broadcast partner of the wrong kind" and "480.75_BCAST: no per-type
  // behaviour".
  auto* bad = new CZORDedicatedDeviceInfo(spec, new CZORDeviceInfo("480.75_BCAST", "480.75 (Broadcast)", nullptr,
                                                                   nullptr));
  CZORDeviceInfoRegistry registry;
  registry.Add(bad);
  // A second description under the same name triggers "type name registered twice".
  registry.Add(MakeTestV1Info("480.75", nullptr));
  const std::string report = Join(Checker(registry).Run());
  for (const char* expected : {"480.75: type name registered twice", "480.75: a parameter row failed to define",
                               "parameter 'Count': default outside its range", "invalid check type 0",
                               "page sizes do not divide each other", "Clone does not copy its own class",
                               "invalid section type", "section id repeats", "write pages exceed 32 bits",
                               "baud rate 38400 has no map entry",
                               "parameter 'EraseDelay': time without a 0 .. 2^31-1 range", "broadcast partner of the wrong kind",
                               "480.75_BCAST: no per-type behaviour"}) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
  }
}

}  // namespace
