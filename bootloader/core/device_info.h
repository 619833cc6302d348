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
//       {.kind = ZORParameterKind::Bool, .name = "FlashNoCheck", .description = "...", .defaultBool = false},
//       {.kind = ZORParameterKind::Time, .name = "FlashProgDelay", .description = "...", .defaultNumber = 10}};
//   constexpr ZORSectionSpec kK27841Sections[] = {
//       {.type = ZOR_MST_FLASH, .name = "FLASH", .size = 0x8000, .checkType = 2, .id = 1,
//        .behaviour = &ZORMakeSectionBehaviour<CZORInternalMemorySectionInfo_K27841_Flash>,
//        .erase = {.enabled = true, .count = 64, .size = 512},
//        .write = {.enabled = true, .count = 512, .size = 64}}};
//   constexpr ZORDeviceTypeSpec kK27841 = {
//       .typeName = "278.41", .displayName = "278.41", .parameters = kK27841Parameters,
//       .behaviour = &ZORMakeDeviceBehaviour<CZORInternalDeviceInfo_K27841>, .sections = kK27841Sections};
//   class CZORDeviceInfo_K27841 : public CZORDedicatedDeviceInfo {
//    public:
//     explicit CZORDeviceInfo_K27841(CZORDeviceInfo* broadcast) : CZORDedicatedDeviceInfo(kK27841, broadcast) {}
//   };
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_types.h"

class CZORDeviceInfo;

struct ZORMemorySectionDesc {
  explicit ZORMemorySectionDesc(CZORDeviceInfo* ownerInfo) : owner(ownerInfo) {}
  ZORMemorySectionDesc(CZORDeviceInfo* ownerInfo, int32_t sectionType, const std::string& sectionName,
                       uint32_t sectionSize, uint8_t fill, uint32_t check, uint32_t id,
                       CZORInternalMemorySectionInfo* behaviour, bool mapped, uint32_t address, bool bulk,
                       bool canErase, uint32_t eraseCount, uint32_t eraseSize, bool canWrite, uint32_t writeCount,
                       uint32_t writeSize, bool canRead, uint32_t readCount, uint32_t readSize);
  ~ZORMemorySectionDesc();  // deletes the behaviour object
  ZORMemorySectionDesc(const ZORMemorySectionDesc&) = delete;
  ZORMemorySectionDesc& operator=(const ZORMemorySectionDesc&) = delete;

  CZORDeviceInfo* owner;  // not owned
  int32_t type = ZOR_MST_INVALID;
  std::string name;
  uint32_t size = 0;  // as listed; not derived from the geometries
  uint8_t fillByte = 0;
  uint32_t checkType = 0;  // integrity-check type; 0 and 1: no check
  uint32_t sectionId = 0;  // unique within the type; V2 memory id
  CZORInternalMemorySectionInfo* internal = nullptr;  // owned prototype, may be null
  bool mappedInCpu = false;
  uint32_t cpuAddress = 0;
  bool bulkErasable = false;
  bool erasable = false;
  uint32_t erasePageCount = 0;
  uint32_t erasePageSize = 0;
  bool writable = false;
  uint32_t writePageCount = 0;
  uint32_t writePageSize = 0;
  bool readable = false;
  uint32_t readPageCount = 0;
  uint32_t readPageSize = 0;
};

struct ZORConfigOptionDesc {
  explicit ZORConfigOptionDesc(CZORDeviceInfo* ownerInfo) : owner(ownerInfo) {}
  ZORConfigOptionDesc(CZORDeviceInfo* ownerInfo, int32_t type, const std::string& optionName, uint32_t id,
                      CZORInternalConfigOptionInfo* behaviour, int32_t valueSize, bool canWrite, bool canRead);
  ~ZORConfigOptionDesc();  // deletes the behaviour object
  ZORConfigOptionDesc(const ZORConfigOptionDesc&) = delete;
  ZORConfigOptionDesc& operator=(const ZORConfigOptionDesc&) = delete;

  CZORDeviceInfo* owner;  // not owned
  int32_t optionType = 0;  // ZORConfigOptionType code 0..102
  std::string name;
  uint32_t optionId = 0;
  CZORInternalConfigOptionInfo* internal = nullptr;  // owned prototype, may be null
  int32_t size = 0;  // bytes exchanged by reads and writes
  bool writable = false;
  bool readable = false;
};

// ---- Type descriptions as data -------------------------------------------------------------

using ZORDeviceBehaviourFactory = CZORInternalDeviceInfo* (*)(CZORDeviceInfo* owner);
using ZORSectionBehaviourFactory = CZORInternalMemorySectionInfo* (*)(CZORDeviceInfo* owner, uint32_t sectionId);
using ZOROptionBehaviourFactory = CZORInternalConfigOptionInfo* (*)(CZORDeviceInfo* owner, uint32_t optionId);
using ZORParameterSetFactory = CZORParameterSet* (*)();

// Factories for the table fields: &ZORMake<CZORInternalMemorySectionInfo_K27841_Flash>.
template <class T>
CZORInternalDeviceInfo* ZORMakeDeviceBehaviour(CZORDeviceInfo* owner) {
  return new T(owner);
}
template <class T>
CZORInternalMemorySectionInfo* ZORMakeSectionBehaviour(CZORDeviceInfo* owner, uint32_t sectionId) {
  return new T(owner, sectionId);
}
template <class T>
CZORInternalConfigOptionInfo* ZORMakeOptionBehaviour(CZORDeviceInfo* owner, uint32_t optionId) {
  return new T(owner, optionId);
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

// One memory section as a table row. The behaviour factory gets the description and the id.
struct ZORSectionSpec {
  int32_t type = ZOR_MST_INVALID;
  const char* name = "";
  uint32_t size = 0;
  uint8_t fillByte = 0xFF;
  uint32_t checkType = 1;
  uint32_t id = 0;
  ZORSectionBehaviourFactory behaviour = nullptr;
  bool mappedInCpu = false;
  uint32_t cpuAddress = 0;
  bool bulkErasable = false;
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
  const char* typeName = "";
  const char* displayName = "";
  ZORParameterSetFactory parameterSet = nullptr;
  std::span<const ZORParameterSpec> parameters = {};
  ZORDeviceBehaviourFactory behaviour = nullptr;
  std::span<const int32_t> baudrates = {};
  std::span<const ZORSectionSpec> sections = {};
  std::span<const ZOROptionSpec> options = {};
};

// The conventional names of a type's broadcast partner: "<type>_BCAST", "<display> (Broadcast)".
std::string ZORBroadcastTypeName(const std::string& typeName);
std::string ZORBroadcastDisplayName(const std::string& displayName);

// ---- Descriptions ------------------------------------------------------------------------------

class CZORDeviceInfo {
 public:
  // Takes ownership of parameters and internal (either may be null).
  CZORDeviceInfo(const std::string& typeName, const std::string& displayName, CZORParameterSet* parameters,
                 CZORInternalDeviceInfo* internal);
  // Builds the whole description from a table.
  explicit CZORDeviceInfo(const ZORDeviceTypeSpec& spec);
  virtual ~CZORDeviceInfo();
  CZORDeviceInfo(const CZORDeviceInfo&) = delete;
  CZORDeviceInfo& operator=(const CZORDeviceInfo&) = delete;

  const std::string& GetTypeName() const { return typeName_; }
  const std::string& GetDisplayName() const { return displayName_; }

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
  ZORMemorySectionDesc* GetMemorySection(uint32_t sectionId) const;
  ZORConfigOptionDesc* GetConfigOption(uint32_t optionId) const;
  const std::vector<ZORMemorySectionDesc*>& GetMemorySections() const { return sections_; }
  const std::vector<ZORConfigOptionDesc*>& GetConfigOptions() const { return options_; }

  CZORInternalDeviceInfo* GetInternalDeviceInfo() const { return internal_; }
  // Installs the behaviour object once the description exists (it is the behaviour's owner);
  // deletes one installed before.
  void SetInternalDeviceInfo(CZORInternalDeviceInfo* internal);
  CZORParameterSet* GetParameters() const { return parameters_; }
  // Table rows the constructor could not register (a repeated name); the registry self-check
  // requires none.
  int GetRejectedDescriptorCount() const { return rejected_; }

 private:
  void Populate(const ZORDeviceTypeSpec& spec);

  std::string typeName_;
  std::string displayName_;
  std::vector<int32_t> baudrates_;
  std::vector<ZORMemorySectionDesc*> sections_;
  std::map<std::string, ZORMemorySectionDesc*> sectionsByName_;
  std::map<uint32_t, ZORMemorySectionDesc*> sectionsById_;
  std::vector<ZORConfigOptionDesc*> options_;
  std::map<std::string, ZORConfigOptionDesc*> optionsByName_;
  std::map<uint32_t, ZORConfigOptionDesc*> optionsById_;
  CZORInternalDeviceInfo* internal_ = nullptr;
  CZORParameterSet* parameters_ = nullptr;
  int rejected_ = 0;
};

class CZORDedicatedDeviceInfo : public CZORDeviceInfo {
 public:
  // Takes ownership of the broadcast partner (may be null).
  CZORDedicatedDeviceInfo(const std::string& typeName, const std::string& displayName,
                          CZORParameterSet* parameters, CZORInternalDeviceInfo* internal,
                          CZORDeviceInfo* broadcast);
  CZORDedicatedDeviceInfo(const ZORDeviceTypeSpec& spec, CZORDeviceInfo* broadcast);
  ~CZORDedicatedDeviceInfo() override;  // deletes the partner first

  CZORDeviceInfo* GetBroadcastInfo() const { return broadcast_; }

 private:
  CZORDeviceInfo* broadcast_;
};
