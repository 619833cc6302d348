// Device-type descriptions: what the library knows statically about one type of bootloader
// device (names, baud rates, memory sections, configuration options, per-type behaviour and
// root parameter set), and the two descriptor records.
//
// Ownership: a description owns its descriptors, its behaviour object, its parameter set and,
// in the dedicated form, its broadcast partner; each descriptor owns its behaviour object. All
// are deleted through virtual destructors. Descriptions are complete when their constructor
// returns and only read afterwards (main and action thread); nothing here locks.
//
// A family describes a type as const data (ZORDeviceTypeSpec) and hands it to the description
// constructor, which builds everything in the fixed order: parameter set, base, behaviour,
// baud rates, sections, options. A family file is then mostly tables:
//
//   constexpr ZORParameterSpec kK27841Parameters[] = {
//       {.kind = ZORParameterKind::Bool, .name = "FlashNoCheck", .description = "...", .default_bool = false},
//       {.kind = ZORParameterKind::Time, .name = "FlashProgDelay", .description = "...", .default_number = 10}};
//   constexpr ZORSectionSpec kK27841Sections[] = {
//       {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .check_type = 2, .id = 1,
//        .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K27841_Flash>,
//        .erase = {.enabled = true, .count = 64, .size = 512},
//        .write = {.enabled = true, .count = 512, .size = 64}}};
//   constexpr ZORDeviceTypeSpec kK27841 = {
//       .type_name = "278.41", .display_name = "278.41", .parameters = kK27841Parameters,
//       .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K27841>, .sections = kK27841Sections};
//   class CZORDeviceInfo_K27841 : public CZORDedicatedDeviceInfo {
//    public:
//     explicit CZORDeviceInfo_K27841(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kK27841, broadcast) {}
//   };
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_types.h"

class CZORDeviceInfo;

struct ZORMemorySectionDesc {
  explicit ZORMemorySectionDesc(CZORDeviceInfo* owner_info) : owner(owner_info) {}
  ZORMemorySectionDesc(CZORDeviceInfo* owner_info, int32_t section_type, const std::string& section_name,
                       uint32_t section_size, uint8_t fill, uint32_t check, uint32_t id,
                       CZORInternalMemorySectionInfo* behaviour, bool mapped, uint32_t address, bool bulk,
                       bool can_erase, uint32_t erase_count, uint32_t erase_size, bool can_write, uint32_t write_count,
                       uint32_t write_size, bool can_read, uint32_t read_count, uint32_t read_size);
  ~ZORMemorySectionDesc();  // deletes the behaviour object
  ZORMemorySectionDesc(const ZORMemorySectionDesc&) = delete;
  ZORMemorySectionDesc& operator=(const ZORMemorySectionDesc&) = delete;

  CZORDeviceInfo* owner;  // not owned
  int32_t type = ZOR_MST_INVALID;
  std::string name;
  uint32_t size = 0;  // as listed; not derived from the geometries
  uint8_t fill_byte = 0;
  uint32_t check_type = 0;  // integrity-check type; 0 and 1: no check
  uint32_t section_id = 0;  // unique within the type; V2 memory id
  CZORInternalMemorySectionInfo* internal = nullptr;  // owned prototype, may be null
  bool mapped_in_cpu = false;
  uint32_t cpu_address = 0;
  bool bulk_erasable = false;
  bool erasable = false;
  uint32_t erase_page_count = 0;
  uint32_t erase_page_size = 0;
  bool writable = false;
  uint32_t write_page_count = 0;
  uint32_t write_page_size = 0;
  bool readable = false;
  uint32_t read_page_count = 0;
  uint32_t read_page_size = 0;
};

struct ZORConfigOptionDesc {
  explicit ZORConfigOptionDesc(CZORDeviceInfo* owner_info) : owner(owner_info) {}
  ZORConfigOptionDesc(CZORDeviceInfo* owner_info, int32_t type, const std::string& option_name, uint32_t id,
                      CZORInternalConfigOptionInfo* behaviour, int32_t value_size, bool can_write, bool can_read);
  ~ZORConfigOptionDesc();  // deletes the behaviour object
  ZORConfigOptionDesc(const ZORConfigOptionDesc&) = delete;
  ZORConfigOptionDesc& operator=(const ZORConfigOptionDesc&) = delete;

  CZORDeviceInfo* owner;  // not owned
  int32_t option_type = 0;  // ZORConfigOptionType code 0..102
  std::string name;
  uint32_t option_id = 0;
  CZORInternalConfigOptionInfo* internal = nullptr;  // owned prototype, may be null
  int32_t size = 0;  // bytes exchanged by reads and writes
  bool writable = false;
  bool readable = false;
};

// ---- Type descriptions as data -------------------------------------------------------------

using ZORDeviceBehaviourFactory = CZORInternalDeviceInfo* (*)(CZORDeviceInfo* owner);
using ZORSectionBehaviourFactory = CZORInternalMemorySectionInfo* (*)(CZORDeviceInfo* owner, uint32_t section_id);
using ZOROptionBehaviourFactory = CZORInternalConfigOptionInfo* (*)(CZORDeviceInfo* owner, uint32_t option_id);
using ZORParameterSetFactory = CZORParameterSet* (*)();

// Factories for the table fields: &ZORMake<CZORInternalMemorySectionInfo_K27841_Flash>.
template <class T>
CZORInternalDeviceInfo* ZORMakeDeviceBehaviour(CZORDeviceInfo* owner) {
  return new T(owner);
}
template <class T>
CZORInternalMemorySectionInfo* ZORMakeSectionBehaviour(CZORDeviceInfo* owner, uint32_t section_id) {
  return new T(owner, section_id);
}
template <class T>
CZORInternalConfigOptionInfo* ZORMakeOptionBehaviour(CZORDeviceInfo* owner, uint32_t option_id) {
  return new T(owner, option_id);
}
template <class T>
CZORParameterSet* ZORMakeParameterSet() {
  return new T();
}

struct ZORPageGeometry {
  bool enabled = false;  // erasable / writable / readable
  uint32_t count = 0;    // pages
  uint32_t size = 0;     // bytes per page
};

// `count` pages of `size` bytes, enabled: how the type tables write a page layout.
constexpr ZORPageGeometry ZORPages(uint32_t count, uint32_t size) {
  return {.enabled = true, .count = count, .size = size};
}

// One memory section as a table row. The behaviour factory gets the description and the id.
struct ZORSectionSpec {
  int32_t type = ZOR_MST_INVALID;
  const char* name = "";
  uint32_t size = 0;
  uint8_t fill_byte = 0xFF;
  uint32_t check_type = 1;
  uint32_t id = 0;
  ZORSectionBehaviourFactory behaviour = nullptr;
  bool mapped_in_cpu = false;
  uint32_t cpu_address = 0;
  bool bulk_erasable = false;
  ZORPageGeometry erase = {};
  ZORPageGeometry write = {};
  ZORPageGeometry read = {};
};

struct ZOROptionSpec {
  int32_t type = 0;
  const char* name = "";
  uint32_t id = 0;
  ZOROptionBehaviourFactory behaviour = nullptr;
  int32_t size = 0;
  bool writable = false;
  bool readable = false;
};

// A whole type. An empty parameter table and no factory give a type without parameter set; the
// factory wins over the table (for a named CZORParameterSet_... subclass).
struct ZORDeviceTypeSpec {
  const char* type_name = "";
  const char* display_name = "";
  ZORParameterSetFactory parameter_set = nullptr;
  std::span<const ZORParameterSpec> parameters = {};
  ZORDeviceBehaviourFactory behaviour = nullptr;
  std::span<const int32_t> baudrates = {};
  std::span<const ZORSectionSpec> sections = {};
  std::span<const ZOROptionSpec> options = {};
};

// The conventional names of a type's broadcast partner: "<type>_BCAST", "<display> (Broadcast)".
std::string ZORBroadcastTypeName(const std::string& type_name);
std::string ZORBroadcastDisplayName(const std::string& display_name);

// ---- Descriptions ------------------------------------------------------------------------------

class CZORDeviceInfo {
 public:
  // Takes ownership of parameters and internal (either may be null).
  CZORDeviceInfo(const std::string& type_name, const std::string& display_name, CZORParameterSet* parameters,
                 CZORInternalDeviceInfo* internal);
  // Builds the whole description from a table.
  explicit CZORDeviceInfo(const ZORDeviceTypeSpec& spec);
  virtual ~CZORDeviceInfo();
  CZORDeviceInfo(const CZORDeviceInfo&) = delete;
  CZORDeviceInfo& operator=(const CZORDeviceInfo&) = delete;

  const std::string& GetTypeName() const { return type_name_; }
  const std::string& GetDisplayName() const { return display_name_; }

  void AddBaudrate(int32_t baudrate);
  bool IsBaudrateSupported(int32_t baudrate) const;
  const std::vector<int32_t>& GetBaudrates() const { return baudrates_; }

  // Registers a descriptor and takes ownership of it. False (ownership stays with the caller)
  // for null and for a name that another descriptor holds ignoring case; true for the very
  // descriptor registered again. A later descriptor with an id already present wins the id.
  bool AddMemorySection(ZORMemorySectionDesc* section);
  bool AddConfigOption(ZORConfigOptionDesc* option);
  // By name ignoring ASCII letter case, or by id; null when absent.
  ZORMemorySectionDesc* FindMemorySection(const std::string& name) const;
  ZORConfigOptionDesc* FindConfigOption(const std::string& name) const;
  ZORMemorySectionDesc* GetMemorySection(uint32_t section_id) const;
  ZORConfigOptionDesc* GetConfigOption(uint32_t option_id) const;
  const std::vector<ZORMemorySectionDesc*>& GetMemorySections() const { return sections_; }
  const std::vector<ZORConfigOptionDesc*>& GetConfigOptions() const { return options_; }

  CZORInternalDeviceInfo* GetInternalDeviceInfo() const { return internal_.get(); }
  // Installs the behaviour object once the description exists (it is the behaviour's owner);
  // deletes one installed before.
  void SetInternalDeviceInfo(CZORInternalDeviceInfo* internal);
  CZORParameterSet* GetParameters() const { return parameters_.get(); }
  // Table rows the constructor could not register (a repeated name); the registry self-check
  // requires none.
  int GetRejectedDescriptorCount() const { return rejected_; }

 private:
  void Populate(const ZORDeviceTypeSpec& spec);
  // The destructor's work, also done by a constructor that throws, since none runs then.
  void DestroyParts();

  std::string type_name_;
  std::string display_name_;
  std::vector<int32_t> baudrates_;
  std::vector<ZORMemorySectionDesc*> sections_;
  std::map<std::string, ZORMemorySectionDesc*> sections_by_name_;
  std::map<uint32_t, ZORMemorySectionDesc*> sections_by_id_;
  std::vector<ZORConfigOptionDesc*> options_;
  std::map<std::string, ZORConfigOptionDesc*> options_by_name_;
  std::map<uint32_t, ZORConfigOptionDesc*> options_by_id_;
  std::unique_ptr<CZORInternalDeviceInfo> internal_;
  std::unique_ptr<CZORParameterSet> parameters_;
  int rejected_ = 0;
};

class CZORDedicatedDeviceInfo : public CZORDeviceInfo {
 public:
  // Takes ownership of the broadcast partner (may be null).
  CZORDedicatedDeviceInfo(const std::string& type_name, const std::string& display_name,
                          CZORParameterSet* parameters, CZORInternalDeviceInfo* internal,
                          CZORDeviceInfo* broadcast);
  CZORDedicatedDeviceInfo(const ZORDeviceTypeSpec& spec, CZORDeviceInfo* broadcast);
  ~CZORDedicatedDeviceInfo() override;  // deletes the partner first

  CZORDeviceInfo* GetBroadcastInfo() const { return broadcast_.get(); }

 private:
  std::unique_ptr<CZORDeviceInfo> broadcast_;
};
