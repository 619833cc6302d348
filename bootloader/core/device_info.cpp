/*
 * Builds device-type descriptions, from names and prebuilt objects or from a ZORDeviceTypeSpec
 * table, and keeps their memory-section and config-option descriptors in an ordered list plus a
 * name index and an id index. Register and DestroyAll serve both descriptor kinds: Register keeps
 * the list and both indexes in step, and DestroyAll frees the descriptors, which free their own
 * behaviour objects. Name lookups ignore letter case by scanning the name index, while id lookups
 * use map find. A constructor that throws frees what it already owns, since no destructor runs for
 * it.
 */
#include "bootloader/core/device_info.h"

#include <algorithm>
#include <cctype>

#include "foundation/containers.h"

namespace {

// Sizes are compared first, so "FLASH" against "FLASH0" fails without a scan; each char goes
// through unsigned char because std::tolower is undefined for negative values other than EOF.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <typename Desc>
Desc* FindByName(const std::map<std::string, Desc*>& index, const std::string& name) {
  // A linear scan, because the map orders keys case-sensitively and find could not match "flash"
  // to "FLASH".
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
bool Register(Desc* desc, uint32_t id, std::vector<Desc*>& list, std::map<std::string, Desc*>& by_name,
              std::map<uint32_t, Desc*>& by_id) {
  if (desc == nullptr) return false;
  // A name already held ignoring case rejects the descriptor, unless it is the very pointer
  // already registered, which reports success without being added twice.
  if (Desc* existing = FindByName(by_name, desc->name)) return existing == desc;
  // A descriptor its caller frees after a throw must not stay indexed: the list gets its room
  // first, and the name entry goes again when the id entry cannot be made.
  ReserveOneMore(list);
  const auto named = by_name.emplace(desc->name, desc).first;
  try {
    // operator[] overwrites an existing id, so the later descriptor wins the id while the earlier
    // one stays in the list and the name index.
    by_id[id] = desc;
  } catch (...) {
    by_name.erase(named);
    throw;
  }
  list.push_back(desc);
  return true;
}

// Deletes the descriptors last registered first, then empties the indexes.
template <typename Desc>
void DestroyAll(std::vector<Desc*>& list, std::map<std::string, Desc*>& by_name, std::map<uint32_t, Desc*>& by_id) {
  // Popping from the back takes each deleted pointer out of the list at once; each descriptor's
  // destructor frees its behaviour object.
  while (!list.empty()) {
    delete list.back();
    list.pop_back();
  }
  // The indexes hold the same, now freed, pointers, so they are cleared in the same call before
  // any lookup can reach them.
  by_name.clear();
  by_id.clear();
}

}  // namespace

ZORMemorySectionDesc::ZORMemorySectionDesc(CZORDeviceInfo* owner_info, int32_t section_type,
                                           const std::string& section_name, uint32_t section_size, uint8_t fill,
                                           uint32_t check, uint32_t id, CZORInternalMemorySectionInfo* behaviour,
                                           bool mapped, uint32_t address, bool bulk, bool can_erase,
                                           uint32_t erase_count, uint32_t erase_size, bool can_write,
                                           uint32_t write_count, uint32_t write_size, bool can_read, uint32_t read_count,
                                           uint32_t read_size)
    : owner(owner_info),
      type(section_type),
      name(section_name),
      size(section_size),
      fill_byte(fill),
      check_type(check),
      section_id(id),
      internal(behaviour),
      mapped_in_cpu(mapped),
      cpu_address(address),
      bulk_erasable(bulk),
      erasable(can_erase),
      erase_page_count(erase_count),
      erase_page_size(erase_size),
      writable(can_write),
      write_page_count(write_count),
      write_page_size(write_size),
      readable(can_read),
      read_page_count(read_count),
      read_page_size(read_size) {}

ZORMemorySectionDesc::~ZORMemorySectionDesc() { delete internal; }

ZORConfigOptionDesc::ZORConfigOptionDesc(CZORDeviceInfo* owner_info, int32_t type, const std::string& option_name,
                                         uint32_t id, CZORInternalConfigOptionInfo* behaviour, int32_t value_size,
                                         bool can_write, bool can_read)
    : owner(owner_info),
      option_type(type),
      name(option_name),
      option_id(id),
      internal(behaviour),
      size(value_size),
      writable(can_write),
      readable(can_read) {}

ZORConfigOptionDesc::~ZORConfigOptionDesc() { delete internal; }

std::string ZORBroadcastTypeName(const std::string& type_name) { return type_name + "_BCAST"; }

std::string ZORBroadcastDisplayName(const std::string& display_name) { return display_name + " (Broadcast)"; }

std::string ZORMemorySectionTypeName(int32_t type) {
  static const char* const kNames[] = {"INVALID", "ROM", "FLASH", "EEPROM", "INFO",
                                       "RAM",     "SFR", "OTP",   "FTP",    "CPU"};
  // A code's position in kNames must equal its ZOR_MST_ value, from INVALID at 0 to CPU last; any
  // other code reads as "MST_#" plus the number, e.g. "MST_#-1" for -1.
  if (type >= 0 && type <= ZOR_MST_CPU) return kNames[type];
  return "MST_#" + std::to_string(type);
}

CZORDeviceInfo::CZORDeviceInfo(const std::string& type_name, const std::string& display_name,
                               CZORParameterSet* parameters, CZORInternalDeviceInfo* internal) try
    : type_name_(type_name), display_name_(display_name), internal_(internal), parameters_(parameters) {
} catch (...) {
  // Only copying the names can throw, before the members own the two.
  delete internal;
  delete parameters;
}

// Populate runs in the body rather than the initializer list, so every member exists when a throw
// reaches DestroyParts.
CZORDeviceInfo::CZORDeviceInfo(const ZORDeviceTypeSpec& spec) : type_name_(spec.type_name), display_name_(spec.display_name) {
  try {
    Populate(spec);
  } catch (...) {
    // No destructor runs after a constructor throws: the descriptors registered so far go here.
    DestroyParts();
    throw;
  }
}

void CZORDeviceInfo::Populate(const ZORDeviceTypeSpec& spec) {
  if (spec.parameter_set != nullptr) {
    // The factory wins when both are set; with neither, parameters_ stays null.
    parameters_.reset(spec.parameter_set());
  } else if (!spec.parameters.empty()) {
    parameters_ = std::make_unique<CZORParameterSet>(spec.parameters);
  }
  // The behaviour factory gets this before any baud rate, section or option is added, so it sees a
  // description without them.
  if (spec.behaviour != nullptr) SetInternalDeviceInfo(spec.behaviour(this));
  for (const int32_t baudrate : spec.baudrates) AddBaudrate(baudrate);
  for (const ZORSectionSpec& s : spec.sections) {
    // Held here until the descriptor that owns it exists.
    std::unique_ptr<CZORInternalMemorySectionInfo> behaviour(s.behaviour != nullptr ? s.behaviour(this, s.id) : nullptr);
    auto desc = std::make_unique<ZORMemorySectionDesc>(
        this, s.type, s.name, s.size, s.fill_byte, s.check_type, s.id, behaviour.get(), s.mapped_in_cpu,
        s.cpu_address, s.bulk_erasable, s.erase.enabled, s.erase.count, s.erase.size, s.write.enabled, s.write.count,
        s.write.size, s.read.enabled, s.read.count, s.read.size);
    // From here the descriptor's destructor frees the behaviour, so a throw in AddMemorySection
    // loses neither object.
    behaviour.release();
    if (AddMemorySection(desc.get())) {
      desc.release();  // registered: the description owns it now
    } else {
      // A rejected row's descriptor, and with it its behaviour, is freed when desc leaves scope;
      // only the count remains for the self-check.
      ++rejected_;
    }
  }
  for (const ZOROptionSpec& o : spec.options) {
    std::unique_ptr<CZORInternalConfigOptionInfo> behaviour(o.behaviour != nullptr ? o.behaviour(this, o.id) : nullptr);
    auto desc = std::make_unique<ZORConfigOptionDesc>(this, o.type, o.name, o.id, behaviour.get(), o.size,
                                                      o.writable, o.readable);
    behaviour.release();
    if (AddConfigOption(desc.get())) {
      desc.release();  // registered: the description owns it now
    } else {
      ++rejected_;
    }
  }
}

CZORDeviceInfo::~CZORDeviceInfo() { DestroyParts(); }

void CZORDeviceInfo::DestroyParts() {
  // Descriptors go before the device behaviour and the parameter set; the members' own destructors
  // then find empty containers.
  DestroyAll(sections_, sections_by_name_, sections_by_id_);
  DestroyAll(options_, options_by_name_, options_by_id_);
  internal_.reset();
  parameters_.reset();
}

void CZORDeviceInfo::AddBaudrate(int32_t baudrate) {
  // Keeps first-added order and drops repeats: adding 9600, 19200, 9600 leaves {9600, 19200}.
  if (!IsBaudrateSupported(baudrate)) baudrates_.push_back(baudrate);
}

bool CZORDeviceInfo::IsBaudrateSupported(int32_t baudrate) const {
  return std::find(baudrates_.begin(), baudrates_.end(), baudrate) != baudrates_.end();
}

bool CZORDeviceInfo::AddMemorySection(ZORMemorySectionDesc* section) {
  // A null section passes id 0, but Register returns false before that id is used.
  return Register(section, section != nullptr ? section->section_id : 0, sections_, sections_by_name_, sections_by_id_);
}

bool CZORDeviceInfo::AddConfigOption(ZORConfigOptionDesc* option) {
  return Register(option, option != nullptr ? option->option_id : 0, options_, options_by_name_, options_by_id_);
}

ZORMemorySectionDesc* CZORDeviceInfo::FindMemorySection(const std::string& name) const {
  return FindByName(sections_by_name_, name);
}

ZORConfigOptionDesc* CZORDeviceInfo::FindConfigOption(const std::string& name) const {
  return FindByName(options_by_name_, name);
}

ZORMemorySectionDesc* CZORDeviceInfo::GetMemorySection(uint32_t section_id) const {
  return FindById(sections_by_id_, section_id);
}

ZORConfigOptionDesc* CZORDeviceInfo::GetConfigOption(uint32_t option_id) const {
  return FindById(options_by_id_, option_id);
}

void CZORDeviceInfo::SetInternalDeviceInfo(CZORInternalDeviceInfo* internal) {
  // Resetting to the pointer already held would delete the object kept, so the same pointer does
  // nothing.
  if (internal == internal_.get()) return;
  internal_.reset(internal);
}

// The partner is taken over only once the description stands; until then a throw frees it here.
CZORDedicatedDeviceInfo::CZORDedicatedDeviceInfo(const std::string& type_name, const std::string& display_name,
                                                 CZORParameterSet* parameters, CZORInternalDeviceInfo* internal,
                                                 CZORDeviceInfo* broadcast) try
    : CZORDeviceInfo(type_name, display_name, parameters, internal), broadcast_(broadcast) {
} catch (...) {
  // Reached only when the base constructor throws, since storing the pointer in broadcast_ cannot
  // throw; the handler rethrows when it ends.
  delete broadcast;
}

CZORDedicatedDeviceInfo::CZORDedicatedDeviceInfo(const ZORDeviceTypeSpec& spec, CZORDeviceInfo* broadcast) try
    : CZORDeviceInfo(spec), broadcast_(broadcast) {
} catch (...) {
  delete broadcast;
}

// Defaulted: broadcast_ is destroyed before the base destructor runs, so the partner is deleted
// before this description's own parts.
CZORDedicatedDeviceInfo::~CZORDedicatedDeviceInfo() = default;
