#include "bootloader/core/device_info.h"

#include <algorithm>
#include <cctype>

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <typename Desc>
Desc* FindByName(const std::map<std::string, Desc*>& index, const std::string& name) {
  for (const auto& [key, desc] : index) {
    if (EqualsIgnoringCase(key, name)) return desc;
  }
  return nullptr;
}

template <typename Desc>
Desc* FindById(const std::map<uint32_t, Desc*>& index, uint32_t id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// Registers desc in list and both indexes (see CZORDeviceInfo::AddMemorySection).
template <typename Desc>
bool Register(Desc* desc, uint32_t id, std::vector<Desc*>& list, std::map<std::string, Desc*>& byName,
              std::map<uint32_t, Desc*>& byId) {
  if (desc == nullptr) return false;
  if (Desc* existing = FindByName(byName, desc->name)) return existing == desc;
  byName[desc->name] = desc;
  byId[id] = desc;
  list.push_back(desc);
  return true;
}

// Deletes the descriptors last registered first, then empties the indexes.
template <typename Desc>
void DestroyAll(std::vector<Desc*>& list, std::map<std::string, Desc*>& byName, std::map<uint32_t, Desc*>& byId) {
  while (!list.empty()) {
    delete list.back();
    list.pop_back();
  }
  byName.clear();
  byId.clear();
}

}  // namespace

ZORMemorySectionDesc::ZORMemorySectionDesc(CZORDeviceInfo* ownerInfo, int32_t sectionType,
                                           const std::string& sectionName, uint32_t sectionSize, uint8_t fill,
                                           uint32_t check, uint32_t id, CZORInternalMemorySectionInfo* behaviour,
                                           bool mapped, uint32_t address, bool bulk, bool canErase,
                                           uint32_t eraseCount, uint32_t eraseSize, bool canWrite,
                                           uint32_t writeCount, uint32_t writeSize, bool canRead, uint32_t readCount,
                                           uint32_t readSize)
    : owner(ownerInfo),
      type(sectionType),
      name(sectionName),
      size(sectionSize),
      fillByte(fill),
      checkType(check),
      sectionId(id),
      internal(behaviour),
      mappedInCpu(mapped),
      cpuAddress(address),
      bulkErasable(bulk),
      erasable(canErase),
      erasePageCount(eraseCount),
      erasePageSize(eraseSize),
      writable(canWrite),
      writePageCount(writeCount),
      writePageSize(writeSize),
      readable(canRead),
      readPageCount(readCount),
      readPageSize(readSize) {}

ZORMemorySectionDesc::~ZORMemorySectionDesc() { delete internal; }

ZORConfigOptionDesc::ZORConfigOptionDesc(CZORDeviceInfo* ownerInfo, int32_t type, const std::string& optionName,
                                         uint32_t id, CZORInternalConfigOptionInfo* behaviour, int32_t valueSize,
                                         bool canWrite, bool canRead)
    : owner(ownerInfo),
      optionType(type),
      name(optionName),
      optionId(id),
      internal(behaviour),
      size(valueSize),
      writable(canWrite),
      readable(canRead) {}

ZORConfigOptionDesc::~ZORConfigOptionDesc() { delete internal; }

std::string ZORBroadcastTypeName(const std::string& typeName) { return typeName + "_BCAST"; }

std::string ZORBroadcastDisplayName(const std::string& displayName) { return displayName + " (Broadcast)"; }

std::string ZORMemorySectionTypeName(int32_t type) {
  static const char* const kNames[] = {"INVALID", "ROM", "FLASH", "EEPROM", "INFO",
                                       "RAM",     "SFR", "OTP",   "FTP",    "CPU"};
  if (type >= 0 && type <= ZOR_MST_CPU) return kNames[type];
  return "MST_#" + std::to_string(type);
}

CZORDeviceInfo::CZORDeviceInfo(const std::string& typeName, const std::string& displayName,
                               CZORParameterSet* parameters, CZORInternalDeviceInfo* internal)
    : typeName_(typeName), displayName_(displayName), internal_(internal), parameters_(parameters) {}

CZORDeviceInfo::CZORDeviceInfo(const ZORDeviceTypeSpec& spec) : typeName_(spec.typeName), displayName_(spec.displayName) {
  Populate(spec);
}

void CZORDeviceInfo::Populate(const ZORDeviceTypeSpec& spec) {
  if (spec.parameterSet != nullptr) {
    parameters_ = spec.parameterSet();
  } else if (!spec.parameters.empty()) {
    parameters_ = new CZORParameterSet(spec.parameters);
  }
  if (spec.behaviour != nullptr) SetInternalDeviceInfo(spec.behaviour(this));
  for (const int32_t baudrate : spec.baudrates) AddBaudrate(baudrate);
  for (const ZORSectionSpec& s : spec.sections) {
    CZORInternalMemorySectionInfo* behaviour = s.behaviour != nullptr ? s.behaviour(this, s.id) : nullptr;
    auto* desc = new ZORMemorySectionDesc(this, s.type, s.name, s.size, s.fillByte, s.checkType, s.id, behaviour,
                                          s.mappedInCpu, s.cpuAddress, s.bulkErasable, s.erase.enabled,
                                          s.erase.count, s.erase.size, s.write.enabled, s.write.count, s.write.size,
                                          s.read.enabled, s.read.count, s.read.size);
    if (!AddMemorySection(desc)) {
      delete desc;
      ++rejected_;
    }
  }
  for (const ZOROptionSpec& o : spec.options) {
    CZORInternalConfigOptionInfo* behaviour = o.behaviour != nullptr ? o.behaviour(this, o.id) : nullptr;
    auto* desc = new ZORConfigOptionDesc(this, o.type, o.name, o.id, behaviour, o.size, o.writable, o.readable);
    if (!AddConfigOption(desc)) {
      delete desc;
      ++rejected_;
    }
  }
}

CZORDeviceInfo::~CZORDeviceInfo() {
  DestroyAll(sections_, sectionsByName_, sectionsById_);
  DestroyAll(options_, optionsByName_, optionsById_);
  delete internal_;
  internal_ = nullptr;
  delete parameters_;
  parameters_ = nullptr;
}

void CZORDeviceInfo::AddBaudrate(int32_t baudrate) {
  if (!IsBaudrateSupported(baudrate)) baudrates_.push_back(baudrate);
}

bool CZORDeviceInfo::IsBaudrateSupported(int32_t baudrate) const {
  return std::find(baudrates_.begin(), baudrates_.end(), baudrate) != baudrates_.end();
}

bool CZORDeviceInfo::AddMemorySection(ZORMemorySectionDesc* section) {
  return Register(section, section != nullptr ? section->sectionId : 0, sections_, sectionsByName_, sectionsById_);
}

bool CZORDeviceInfo::AddConfigOption(ZORConfigOptionDesc* option) {
  return Register(option, option != nullptr ? option->optionId : 0, options_, optionsByName_, optionsById_);
}

ZORMemorySectionDesc* CZORDeviceInfo::FindMemorySection(const std::string& name) const {
  return FindByName(sectionsByName_, name);
}

ZORConfigOptionDesc* CZORDeviceInfo::FindConfigOption(const std::string& name) const {
  return FindByName(optionsByName_, name);
}

ZORMemorySectionDesc* CZORDeviceInfo::GetMemorySection(uint32_t sectionId) const {
  return FindById(sectionsById_, sectionId);
}

ZORConfigOptionDesc* CZORDeviceInfo::GetConfigOption(uint32_t optionId) const {
  return FindById(optionsById_, optionId);
}

void CZORDeviceInfo::SetInternalDeviceInfo(CZORInternalDeviceInfo* internal) {
  if (internal == internal_) return;
  delete internal_;
  internal_ = internal;
}

CZORDedicatedDeviceInfo::CZORDedicatedDeviceInfo(const std::string& typeName, const std::string& displayName,
                                                 CZORParameterSet* parameters, CZORInternalDeviceInfo* internal,
                                                 CZORDeviceInfo* broadcast)
    : CZORDeviceInfo(typeName, displayName, parameters, internal), broadcast_(broadcast) {}

CZORDedicatedDeviceInfo::CZORDedicatedDeviceInfo(const ZORDeviceTypeSpec& spec, CZORDeviceInfo* broadcast)
    : CZORDeviceInfo(spec), broadcast_(broadcast) {}

CZORDedicatedDeviceInfo::~CZORDedicatedDeviceInfo() {
  delete broadcast_;
  broadcast_ = nullptr;
}
