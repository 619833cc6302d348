/*
 * Drives keyed devices over the v2 bootloader protocol. It covers the device type's baud-rate
 * change, memory sections that erase, read and write on one device's NAD or on the broadcast NAD,
 * and option objects for CONFIG fields, fixed records, the device address, commands and procedure
 * calls. Nearly every operation first parses the device key (and, where the role names one, the
 * memory passwords), sends them through device->backend_v2, and only then issues the memory or
 * config request. Per-type constants (type_) and the section role (role_) supply chunk sizes,
 * delays, parameter names and the section ids a role serves. Unless the role's no-check parameter
 * is set, erases and writes end with a checksum check against the expected bytes.
 */
#include "bootloader/devices/keyed_v2_behaviour.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bootloader/core/config_block.h"
#include "bootloader/core/config_record.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/v2_protocol.h"
#include "bootloader/protocol/verify_memory.h"
#include "foundation/integrity_check.h"

namespace {

// Response delay handed to every SetMemPasswords request that SendMemoryPasswords sends, for
// single-device and broadcast targets alike.
constexpr uint64_t kMemPasswordsResponseDelay = 1000;

// The device an operation works on, with what every operation needs of it.
bool Usable(const ZORDevice* device) { return device != nullptr && device->backend_v2 != nullptr; }

// True when `id` is among the role's section_ids. Section operations test this only after the key
// (and passwords) went out, so a section the role does not serve still costs those requests before
// failing.
bool Serves(const ZORKeyedSectionRole& role, uint32_t id) {
  return std::find(role.section_ids.begin(), role.section_ids.end(), id) != role.section_ids.end();
}

// Sets a child indicator to 1 and passes the result on.
bool Done(CZORProgressIndicator& child, bool result) {
  child.SetProgress(1.0);
  return result;
}

// Per-page erase time: the role's value when non-zero, else the type's. Callers multiply it by the
// page count; e.g. role 0, type 20 and 3 pages give an erase delay of 60.
uint64_t EraseTime(const ZORKeyedTypeConstants& type, const ZORKeyedSectionRole& role) {
  return role.erase_time_per_page != 0 ? role.erase_time_per_page : type.erase_time_per_page;
}

// Response delay of one MEMORY WRITE of `length` bytes; `fallback` is the type's.
uint64_t WriteDelay(const ZORKeyedSectionRole& role, const ZORMemorySectionDesc& section, uint32_t length,
                    uint64_t fallback) {
  // The per-page rule needs both a role delay and a non-zero write page size (the latter also
  // guards the division). Pages are counted as length / page_size + 1, e.g. 256 bytes with
  // 128-byte pages and 5 per page give (2 + 1) * 5 = 15, and 100 bytes give 5. Otherwise the
  // role's fixed delay applies, else `fallback`.
  if (role.write_delay_per_page != 0 && section.write_page_size != 0)
    return (uint64_t{length} / section.write_page_size + 1) * role.write_delay_per_page;
  return role.write_response_delay != 0 ? role.write_response_delay : fallback;
}

// A memory range inside the address space of its request fields. Unlike ZORV2RangeFits, a range
// may end exactly at the top, so a whole 64 KiB view goes out in requests that each fit.
bool RangeInSpace(uint32_t section_id, uint64_t address, uint64_t length) {
  // Wide-field sections address a 32-bit space, the others a 16-bit one; computed in 64 bits so
  // that 2^32 itself is representable.
  const uint64_t limit = ZORV2HasWideFields(section_id) ? (uint64_t{1} << 32) : (uint64_t{1} << 16);
  // `address < limit` is checked first, so `limit - address` cannot underflow. In the 16-bit
  // space, address 0xFF00 with length 0x100 ends exactly at 0x10000 and passes, while length 0x101
  // fails.
  return address < limit && length <= limit - address;
}

// Little-endian 32-bit value from four bytes; {0x78, 0x56, 0x34, 0x12} gives 0x12345678.
uint32_t Le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// A field of a CONFIG block, read through the record class of the type. Null destination: only
// tells whether the record has the field and the size matches.
template <class Record>
bool ReadField(const Record& record, ZORKeyedConfigField field, uint8_t* destination, uint32_t size) {
  const std::vector<uint8_t>& bytes = record.GetBytes();
  // One-byte fields come through the record's getter, which returns int32; a negative getter
  // result or any size other than 1 is refused.
  auto one = [&](int32_t value) {
    if (size != 1 || value < 0) return false;
    destination[0] = static_cast<uint8_t>(value);
    return true;
  };
  // Raw fields are copied straight from the record's bytes: `size` must equal the field length and
  // the field must lie inside the byte vector.
  auto raw = [&](size_t offset, uint32_t length) {
    if (size != length || offset + length > bytes.size()) return false;
    std::memcpy(destination, bytes.data() + offset, length);
    return true;
  };
  // The `if constexpr (requires ...)` branches compile a field to `return false` when the record
  // class lacks its offset or accessor, so this one template serves all four record classes.
  switch (field) {
    case ZORKeyedConfigField::kWhole:
      // The whole block is the layout's block_size bytes from offset 0; the caller's size must
      // match it exactly.
      return raw(0, static_cast<uint32_t>(record.GetLayout().block_size));
    case ZORKeyedConfigField::kAccessFlags:
      return one(record.GetAccessFlags());
    case ZORKeyedConfigField::kTimeWindow:
      return one(record.GetTimeWindow());
    case ZORKeyedConfigField::kEnSoftReset:
      return one(record.GetEnSoftReset());
    case ZORKeyedConfigField::kSerial:
      // The serial is copied as its four stored bytes, not through a getter.
      return raw(Record::Fields::kSerial.offset, 4);
    case ZORKeyedConfigField::kKey:
      if constexpr (requires { Record::Fields::kKeyOffset; }) return raw(Record::Fields::kKeyOffset, kZORConfigKeySize);
      return false;
    case ZORKeyedConfigField::kLock:
      if constexpr (requires { record.GetLock(); }) return one(record.GetLock());
      return false;
    case ZORKeyedConfigField::kNAD:
      if constexpr (requires { record.GetNAD(); }) return one(record.GetNAD());
      return false;
    case ZORKeyedConfigField::kSNPDPreselectionThreshold:
      // The getter is used only to detect that the class has the field; the two bytes themselves
      // are copied raw from the field's offset.
      if constexpr (requires { record.GetSNPDPreselectionThreshold(); })
        return raw(Record::Fields::kSNPDPreselectionThreshold.offset, 2);
      return false;
    case ZORKeyedConfigField::kSNPDSelectionThreshold:
      if constexpr (requires { record.GetSNPDSelectionThreshold(); })
        return raw(Record::Fields::kSNPDSelectionThreshold.offset, 2);
      return false;
  }
  // Reached only for a `field` value outside the enumerators.
  return false;
}

// Mirror of ReadField that changes only the in-memory record; the caller takes GetBytes()
// afterwards and sends them. Each field demands an exact size and fields a record class lacks are
// refused at compile time.
template <class Record>
bool WriteField(Record& record, ZORKeyedConfigField field, const uint8_t* data, uint32_t size) {
  auto need = [&](uint32_t length) { return size == length; };
  switch (field) {
    case ZORKeyedConfigField::kWhole:
      return false;  // the block as a whole is read-only
    case ZORKeyedConfigField::kAccessFlags:
      if (!need(1)) return false;
      record.SetAccessFlags(data[0]);
      return true;
    case ZORKeyedConfigField::kTimeWindow:
      if (!need(1)) return false;
      record.SetTimeWindow(data[0]);
      return true;
    case ZORKeyedConfigField::kEnSoftReset:
      if (!need(1)) return false;
      record.SetEnSoftReset(data[0]);
      return true;
    case ZORKeyedConfigField::kSerial:
      if (!need(4)) return false;
      // Four bytes taken little-endian, then stored as int32; {0x01, 0, 0, 0x80} becomes
      // 0x80000001, a negative int32.
      record.SetSerial(static_cast<int32_t>(Le32(data)));
      return true;
    case ZORKeyedConfigField::kKey:
      if constexpr (requires { record.SetKey(data); }) {
        if (!need(kZORConfigKeySize)) return false;
        record.SetKey(data);
        return true;
      }
      return false;
    case ZORKeyedConfigField::kLock:
      if constexpr (requires { record.SetLock(0); }) {
        if (!need(1)) return false;
        record.SetLock(data[0]);
        return true;
      }
      return false;
    case ZORKeyedConfigField::kNAD:
      if constexpr (requires { record.SetNAD(0); }) {
        if (!need(1)) return false;
        record.SetNAD(data[0]);
        return true;
      }
      return false;
    case ZORKeyedConfigField::kSNPDPreselectionThreshold:
      if constexpr (requires { record.SetSNPDPreselectionThreshold(0); }) {
        if (!need(2)) return false;
        // Two bytes taken little-endian; {0x34, 0x12} becomes 0x1234.
        record.SetSNPDPreselectionThreshold(data[0] | data[1] << 8);
        return true;
      }
      return false;
    case ZORKeyedConfigField::kSNPDSelectionThreshold:
      if constexpr (requires { record.SetSNPDSelectionThreshold(0); }) {
        if (!need(2)) return false;
        record.SetSNPDSelectionThreshold(data[0] | data[1] << 8);
        return true;
      }
      return false;
  }
  return false;
}

// Parses the read-conf answer into the type's record and applies `work` to it.
template <class Work>
bool WithRecord(ZORKeyedConfigRecord kind, const std::vector<uint8_t>& answer, size_t length, Work work) {
  // `kind` picks the record class; the answer is parsed with `length` and `work` runs only when
  // the parse is valid. The record is local to its case, so `work` must copy out anything it needs
  // before returning, as Write does with GetBytes(). `work` is a generic lambda, instantiated once
  // per class.
  switch (kind) {
    case ZORKeyedConfigRecord::kW48087: {
      ZORConfigW48087 record = ZORConfigW48087::ParseResponse(answer, length);
      return record.IsValid() && work(record);
    }
    case ZORKeyedConfigRecord::kK30625A: {
      ZORConfigK30625A record = ZORConfigK30625A::ParseResponse(answer, length);
      return record.IsValid() && work(record);
    }
    case ZORKeyedConfigRecord::kW49132A: {
      ZORConfigW49132A record = ZORConfigW49132A::ParseResponse(answer, length);
      return record.IsValid() && work(record);
    }
    case ZORKeyedConfigRecord::kW46719: {
      ZORConfigW46719 record = ZORConfigW46719::ParseResponse(answer, length);
      return record.IsValid() && work(record);
    }
  }
  return false;
}

// Linear search of the type's config options; the first matching option_id wins and `field` stays
// untouched when none matches.
bool FindConfigField(const ZORKeyedTypeConstants& type, uint32_t option_id, ZORKeyedConfigField* field) {
  for (const ZORKeyedConfigOption& option : type.config_options) {
    if (option.option_id == option_id) {
      *field = option.field;
      return true;
    }
  }
  return false;
}

// The NADs of the found devices between the interface's first and last found NAD, ascending.
// Counted in 32 bits so that a last NAD of 0xFFFF ends the walk.
std::vector<uint16_t> FoundNads(const CZORFoundDevices& found) {
  std::vector<uint16_t> nads;
  for (uint32_t nad = found.GetFirstFoundNad(); nad <= found.GetLastFoundNad(); ++nad) {
    // Only NADs with a device object are kept; a first NAD above the last yields an empty list.
    if (found.GetDevice(static_cast<uint16_t>(nad)) != nullptr) nads.push_back(static_cast<uint16_t>(nad));
  }
  return nads;
}

}  // namespace

// ---- Shared steps ---------------------------------------------------------------------------

bool SendDeviceKey(ZORDevice* device, uint16_t nad, int32_t no_response) {
  uint8_t key[kZORDeviceKeySize];
  // Fails before anything is sent when the device is unusable or the key cannot be parsed.
  if (!Usable(device) || !ParseDeviceKey(device, key)) return false;
  return device->backend_v2->SetKey(nad, key, no_response);
}

bool SendMemoryPasswords(ZORDevice* device, uint16_t nad, const ZORMemPasswordBlock& block, int32_t no_response) {
  // The fixed-size block is copied into a vector and sent with the password record tag and
  // kMemPasswordsResponseDelay; `no_response` is passed through unchanged.
  if (!Usable(device)) return false;
  return device->backend_v2->SetMemPasswords(nad, std::vector<uint8_t>(block.begin(), block.end()),
                                             kZORMemPasswordRecordTag, kMemPasswordsResponseDelay, no_response);
}

bool VerifySectionChecksum(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                           const std::vector<uint16_t>& nad_list, uint32_t address, uint32_t length,
                           const uint8_t* data, uint32_t data_length, uint64_t response_delay) {
  // Forwards everything unchanged. Single-device callers pass an empty NAD list; broadcast callers
  // pass the found NADs so the check reaches each of them.
  return VerifyMemoryOnNodes(backend, device, section, nad, nad_list, address, length, data, data_length,
                             response_delay);
}

// ---- Device type ----------------------------------------------------------------------------

CZORKeyedDeviceInfo::CZORKeyedDeviceInfo(CZORDeviceInfo* info, std::span<const ZORBaudrateMapEntry> map, bool broadcast)
    : CZORInternalDeviceInfo(info), CZORIDInfo_BaudrateMapV2(map), broadcast_(broadcast) {
  // Every keyed device info reports the v2 backend through the inherited backend_type.
  backend_type = ZOR_BACKEND_V2;
}

bool CZORKeyedDeviceInfo::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t baud_value) {
  // Parameters must exist before SendDeviceKey, which parses the key from the device. With `&&`
  // the speed request is sent only after the key was accepted.
  if (!Usable(device) || device->GetParameters() == nullptr) return false;
  // In broadcast mode both the key and the speed go to the broadcast NAD with no_response set to
  // 1; otherwise to the device's own NAD expecting responses.
  if (broadcast_) {
    return SendDeviceKey(device, kZORBroadcastNAD, 1) &&
           device->backend_v2->SetCurrentSpeed(kZORBroadcastNAD, baud_value, true, 1);
  }
  return SendDeviceKey(device, device->nad, 0) && device->backend_v2->SetCurrentSpeed(device->nad, baud_value, true, 0);
}

// ---- Dedicated sections ---------------------------------------------------------------------

bool CZORKeyedSectionInfo::ErasePage(uint32_t page, CZORProgressIndicator* progress) {
  return ErasePages(page, 1, progress);
}

bool CZORKeyedSectionInfo::ErasePages(uint32_t first_page, uint32_t page_count, CZORProgressIndicator* progress) {
  // Roles that do not erase fall back to the base class behaviour.
  if (!role_->erases) return CZORInternalMemorySectionInfo::ErasePages(first_page, page_count, progress);
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr || !Usable(device)) return false;
  // Byte range from page numbers in 64 bits, so the product cannot overflow before ZORV2RangeFits;
  // e.g. first page 3 and 2 pages of 512 bytes give address 1536 and length 1024.
  const uint64_t address = uint64_t{first_page} * section->erase_page_size;
  const uint64_t length = uint64_t{page_count} * section->erase_page_size;
  if (!ZORV2RangeFits(section_id, address, length)) return false;
  CZORProgressIndicator child(progress, 0.0);
  CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return false;
  // Read before any request; when set, the erase is trusted without the checksum pass.
  const bool no_check = parameters->GetBool(role_->no_check_parameter, false);
  uint8_t key[kZORDeviceKeySize];
  ZORMemPasswordBlock block{};
  // Key and passwords are parsed before anything is sent, so a bad parameter returns false without
  // touching the progress indicator.
  if (!ParseDeviceKey(device, key)) return false;
  if (role_->password_parameter != nullptr && !ParseMemoryPasswords(device, role_->password_parameter, block))
    return false;
  CZORBackendV2* backend = device->backend_v2;
  // The key goes first, then the passwords; the erase needs both to have been accepted.
  if (!backend->SetKey(device->nad, key, 0)) return Done(child, false);
  if (role_->password_parameter != nullptr && !SendMemoryPasswords(device, device->nad, block, 0))
    return Done(child, false);
  if (!Serves(*role_, section_id)) return Done(child, false);
  // The response delay scales with the page count, e.g. 4 pages at 25 per page give 100.
  if (!backend->EraseMemory(device->nad, section, static_cast<uint32_t>(address), static_cast<uint32_t>(length),
                            uint64_t{page_count} * EraseTime(*type_, *role_), 0))
    return false;
  if (no_check) return Done(child, true);
  // An erased range must read as the section's fill byte throughout; an empty NAD list limits the
  // check to this device.
  const std::vector<uint8_t> blank(static_cast<size_t>(length), section->fill_byte);
  return Done(child, VerifySectionChecksum(backend, device, section, device->nad, {}, static_cast<uint32_t>(address),
                                           static_cast<uint32_t>(length), blank.data(), static_cast<uint32_t>(length),
                                           type_->check_response_delay));
}

bool CZORKeyedSectionInfo::ReadPage(uint32_t page, uint8_t* destination, uint32_t size,
                                    CZORProgressIndicator* progress) {
  return ReadPages(page, 1, destination, size, progress);
}

bool CZORKeyedSectionInfo::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                     uint32_t destination_size, CZORProgressIndicator* progress) {
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr || !Usable(device)) return false;
  // The buffer must hold at least page_count pages, but the read covers all of destination_size;
  // e.g. 2 pages of 256 bytes need 512 or more, and a 600-byte buffer reads 600 bytes from
  // first_page * 256.
  if (uint64_t{page_count} * section->read_page_size > destination_size) return false;
  const uint64_t start = uint64_t{first_page} * section->read_page_size;
  // A zero-sized buffer skips the range check; the loop below then sends nothing and the call
  // succeeds once the key was set.
  if (destination_size != 0 && !RangeInSpace(section_id, start, destination_size)) return false;
  if (device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  CZORProgressIndicator child(progress, 0.0);
  CZORBackendV2* backend = device->backend_v2;
  if (!backend->SetKey(device->nad, key, 0)) return Done(child, false);
  if (!Serves(*role_, section_id)) return Done(child, false);
  // Reads in read_chunk pieces with a shorter last one; 1000 bytes in 256-byte chunks go as 256,
  // 256, 256 and 232 at offsets 0, 256, 512 and 768.
  for (uint64_t offset = 0; offset < destination_size; offset += type_->read_chunk) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(type_->read_chunk, destination_size - offset));
    child.SetProgressFromRange(static_cast<uint32_t>(offset), destination_size, 0);
    if (!backend->ReadMemory(device->nad, section, static_cast<uint32_t>(start + offset), length, destination + offset,
                             type_->data_step_delay, 0))
      return Done(child, false);
  }
  return Done(child, true);
}

bool CZORKeyedSectionInfo::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                     CZORProgressIndicator* progress) {
  return WritePages(page, 1, data, size, progress);
}

bool CZORKeyedSectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                                      CZORProgressIndicator* progress) {
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr || !Usable(device)) return false;
  // Same sizing rule as ReadPages: data_size must cover the pages and all of data_size is written.
  if (uint64_t{page_count} * section->write_page_size > data_size) return false;
  const uint64_t start = uint64_t{first_page} * section->write_page_size;
  if (!RangeInSpace(section_id, start, data_size)) return false;
  CZORProgressIndicator child(progress, 0.0);
  CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return false;
  const bool no_check = parameters->GetBool(role_->no_check_parameter, false);
  // Polling applies only when the role names a polling parameter and that parameter is true; it
  // switches every chunk's write mode.
  const bool polling = role_->polling_parameter != nullptr && parameters->GetBool(role_->polling_parameter, false);
  uint8_t key[kZORDeviceKeySize];
  ZORMemPasswordBlock block{};
  if (!ParseDeviceKey(device, key)) return false;
  if (role_->password_parameter != nullptr && !ParseMemoryPasswords(device, role_->password_parameter, block))
    return false;
  CZORBackendV2* backend = device->backend_v2;
  if (!backend->SetKey(device->nad, key, 0)) return Done(child, false);
  if (role_->password_parameter != nullptr && !SendMemoryPasswords(device, device->nad, block, 0))
    return Done(child, false);
  if (!Serves(*role_, section_id)) return Done(child, false);
  const int32_t mode = polling ? ZORV2_WRITE_POLLING : ZORV2_WRITE_WITH_RESPONSE;
  for (uint64_t offset = 0; offset < data_size; offset += type_->write_chunk) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(type_->write_chunk, data_size - offset));
    child.SetProgressFromRange(static_cast<uint32_t>(offset), data_size, 0);
    // Each chunk's response delay comes from WriteDelay, falling back to the type's single-device
    // write_response_delay.
    if (!backend->WriteMemory(device->nad, section, data + offset, length, static_cast<uint32_t>(start + offset),
                              type_->data_step_delay, WriteDelay(*role_, *section, length, type_->write_response_delay), mode))
      return Done(child, false);
  }
  if (no_check) return Done(child, true);
  // The checksum check covers the whole written range against the caller's data.
  return Done(child, VerifySectionChecksum(backend, device, section, device->nad, {}, static_cast<uint32_t>(start),
                                           data_size, data, data_size, type_->check_response_delay));
}

// ---- Broadcast sections ---------------------------------------------------------------------

CZORKeyedBroadcastSectionInfo::Unlock CZORKeyedBroadcastSectionInfo::UnlockBroadcast(bool* no_check) {
  // Unlocks the section on every listening device at once. kRefused means nothing was sent (no
  // parameters, key or passwords); kFailed means a broadcast request failed or the role does not
  // serve the section; kOpen means ready. `no_check` is written only once parameters exist. All
  // requests go to the broadcast NAD with no_response set to 1.
  CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return Unlock::kRefused;
  *no_check = parameters->GetBool(role_->no_check_parameter, false);
  uint8_t key[kZORDeviceKeySize];
  ZORMemPasswordBlock block{};
  if (!ParseDeviceKey(device, key)) return Unlock::kRefused;
  if (role_->password_parameter != nullptr && !ParseMemoryPasswords(device, role_->password_parameter, block))
    return Unlock::kRefused;
  if (!device->backend_v2->SetKey(kZORBroadcastNAD, key, 1)) return Unlock::kFailed;
  if (role_->password_parameter != nullptr && !SendMemoryPasswords(device, kZORBroadcastNAD, block, 1))
    return Unlock::kFailed;
  if (!Serves(*role_, section_id)) return Unlock::kFailed;
  return Unlock::kOpen;
}

bool CZORKeyedBroadcastSectionInfo::ErasePage(uint32_t page, CZORProgressIndicator* progress) {
  return ErasePages(page, 1, progress);
}

bool CZORKeyedBroadcastSectionInfo::ErasePages(uint32_t first_page, uint32_t page_count,
                                               CZORProgressIndicator* progress) {
  if (!role_->erases) return CZORInternalMemorySectionInfo::ErasePages(first_page, page_count, progress);
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  // The found-devices list is needed because the verification runs per found NAD.
  if (section == nullptr || !Usable(device) || device->found_devices == nullptr) return false;
  const uint64_t address = uint64_t{first_page} * section->erase_page_size;
  const uint64_t length = uint64_t{page_count} * section->erase_page_size;
  if (!ZORV2RangeFits(section_id, address, length)) return false;
  CZORProgressIndicator child(progress, 0.0);
  // Targets are gathered before unlocking, from the NADs found between the interface's first and
  // last.
  const std::vector<uint16_t> targets = FoundNads(*device->found_devices);
  bool no_check = false;
  const Unlock unlock = UnlockBroadcast(&no_check);
  // A refusal returns before any request, leaving the indicator alone; a failed broadcast finishes
  // the indicator through Done.
  if (unlock == Unlock::kRefused) return false;
  if (unlock == Unlock::kFailed) return Done(child, false);
  CZORBackendV2* backend = device->backend_v2;
  // The erase itself is a broadcast with no_response set, so its success is not confirmed by each
  // device; the checksum pass on `targets` is what checks them.
  if (!backend->EraseMemory(kZORBroadcastNAD, section, static_cast<uint32_t>(address), static_cast<uint32_t>(length),
                            uint64_t{page_count} * EraseTime(*type_, *role_), 1))
    return false;
  if (no_check) return Done(child, true);
  const std::vector<uint8_t> blank(static_cast<size_t>(length), section->fill_byte);
  // Each NAD in `targets` is checked against the fill-byte image.
  return Done(child, VerifySectionChecksum(backend, device, section, kZORBroadcastNAD, targets,
                                           static_cast<uint32_t>(address), static_cast<uint32_t>(length), blank.data(),
                                           static_cast<uint32_t>(length), type_->check_response_delay));
}

bool CZORKeyedBroadcastSectionInfo::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                              CZORProgressIndicator* progress) {
  return WritePages(page, 1, data, size, progress);
}

bool CZORKeyedBroadcastSectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                               uint32_t data_size, CZORProgressIndicator* progress) {
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr || !Usable(device)) return false;
  if (uint64_t{page_count} * section->write_page_size > data_size) return false;
  if (device->found_devices == nullptr) return false;
  const uint64_t start = uint64_t{first_page} * section->write_page_size;
  if (!RangeInSpace(section_id, start, data_size)) return false;
  CZORProgressIndicator child(progress, 0.0);
  const std::vector<uint16_t> targets = FoundNads(*device->found_devices);
  bool no_check = false;
  const Unlock unlock = UnlockBroadcast(&no_check);
  if (unlock == Unlock::kRefused) return false;
  if (unlock == Unlock::kFailed) return Done(child, false);
  CZORBackendV2* backend = device->backend_v2;
  for (uint64_t offset = 0; offset < data_size; offset += type_->write_chunk) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(type_->write_chunk, data_size - offset));
    child.SetProgressFromRange(static_cast<uint32_t>(offset), data_size, 0);
    // Broadcast writes never wait for answers, whatever a polling parameter says; the delay falls
    // back to the type's broadcast_write_response_delay.
    if (!backend->WriteMemory(kZORBroadcastNAD, section, data + offset, length, static_cast<uint32_t>(start + offset),
                              type_->data_step_delay,
                              WriteDelay(*role_, *section, length, type_->broadcast_write_response_delay),
                              ZORV2_WRITE_NO_RESPONSE))
      return Done(child, false);
  }
  if (no_check) return Done(child, true);
  return Done(child,
              VerifySectionChecksum(backend, device, section, kZORBroadcastNAD, targets, static_cast<uint32_t>(start),
                                    data_size, data, data_size, type_->check_response_delay));
}

// ---- Options ----------------------------------------------------------------------------------

const ZORConfigOptionDesc* CZORKeyedOptionInfo::Entry(uint32_t size) const {
  // Looks up the option's descriptor and accepts it only when its declared size is non-negative
  // and equals `size`; sends nothing.
  if (!Usable(device) || owner == nullptr) return nullptr;
  const ZORConfigOptionDesc* option = owner->GetConfigOption(option_id);
  if (option == nullptr || option->size < 0 || static_cast<uint32_t>(option->size) != size) return nullptr;
  return option;
}

// Like Entry, but also needs parameters and sends the device key to the device's NAD; null on any
// failure.
const ZORConfigOptionDesc* CZORKeyedOptionInfo::KeyedEntry(uint32_t size) {
  const ZORConfigOptionDesc* option = Entry(size);
  if (option == nullptr || device->GetParameters() == nullptr) return nullptr;
  return SendDeviceKey(device, device->nad, 0) ? option : nullptr;
}

// Serves fixed records: the bootloader info is read without the key, while static config,
// effective access flags and the funclet buffer need it.
bool CZORKeyedRecordOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  if (destination == nullptr) return false;
  const ZORKeyedTypeConstants& type = *type_;
  std::vector<uint8_t> answer;
  ZORKeyedRecord record;
  CZORBackendV2* backend = nullptr;
  // An option id matching none of the four leaves `read` false and fails after the key was sent.
  if (option_id == type.bootloader_info_id) {
    if (Entry(size) == nullptr) return false;  // read without the key
    backend = device->backend_v2;
    record = type.bootloader_info;
    if (!backend->ReadBootloaderInfo(device->nad, record.length, answer, record.tag)) return false;
  } else {
    if (KeyedEntry(size) == nullptr) return false;
    backend = device->backend_v2;
    bool read = false;
    if (option_id == type.static_config_id) {
      record = type.static_config;
      read = backend->ReadStaticConfig(device->nad, record.length, answer, record.tag);
    } else if (option_id == type.effective_flags_id) {
      record = type.effective_flags;
      read = backend->ReadEffectiveAccessFlags(device->nad, record.length, answer, record.tag);
    } else if (option_id == type.funclet_buffer_id) {
      record = type.funclet_buffer;
      read = backend->GetFuncletBufferInfo(device->nad, record.length, answer, record.tag);
    }
    if (!read) return false;
  }
  // The answer must be exactly the record's length and the caller's size two less; the first two
  // bytes are skipped. E.g. a 10-byte record fills an 8-byte destination from bytes 2..9.
  if (answer.size() != record.length || answer.size() - 2 != size) return false;
  std::memcpy(destination, answer.data() + 2, size);
  return true;
}

// These records are read-only; every write is refused.
bool CZORKeyedRecordOptionInfo::Write(const uint8_t*, uint32_t, CZORProgressIndicator*) { return false; }

bool CZORKeyedConfigOptionInfo::ReadBlock(std::vector<uint8_t>& answer) {
  // Fails without a CONFIG layout; otherwise asks for the layout's answer size under its tag.
  const ZORConfigLayout* layout = type_->config_layout;
  return layout != nullptr && device->backend_v2->ReadConfig(device->nad, layout->AnswerSize(), answer, layout->tag);
}

bool CZORKeyedConfigOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  // Read path: send the key, read the whole CONFIG block, map the option to its field, parse the
  // block into the type's record and extract the field.
  if (destination == nullptr || KeyedEntry(size) == nullptr) return false;
  std::vector<uint8_t> answer;
  if (!ReadBlock(answer)) return false;
  ZORKeyedConfigField field{};
  if (!FindConfigField(*type_, option_id, &field)) return false;
  std::vector<uint8_t> value(size);
  // config_layout is non-null here because ReadBlock succeeded.
  const bool ok = WithRecord(type_->config_record, answer, type_->config_layout->AnswerSize(),
                             [&](const auto& record) { return ReadField(record, field, value.data(), size); });
  if (ok) std::copy(value.begin(), value.end(), destination);  // the caller's buffer only on success
  return ok;
}

bool CZORKeyedConfigOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  // Write is read-modify-write of the whole CONFIG block: key and flash passwords are parsed and
  // sent first, then the current block is read, one field is changed in the parsed record, and all
  // of its bytes are sent back.
  if (data == nullptr || Entry(size) == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  ZORMemPasswordBlock block{};
  if (!ParseDeviceKey(device, key) || !ParseMemoryPasswords(device, kZORFlashPasswordsParameter, block)) return false;
  CZORBackendV2* backend = device->backend_v2;
  if (!backend->SetKey(device->nad, key, 0) || !SendMemoryPasswords(device, device->nad, block, 0)) return false;
  std::vector<uint8_t> answer;
  if (!ReadBlock(answer)) return false;
  ZORKeyedConfigField field{};
  if (!FindConfigField(*type_, option_id, &field)) return false;
  std::vector<uint8_t> changed;
  const bool ok = WithRecord(type_->config_record, answer, type_->config_layout->AnswerSize(), [&](auto& record) {
    if (!WriteField(record, field, data, size)) return false;
    // The record dies when WithRecord returns, so its bytes are copied out here.
    changed = record.GetBytes();
    return true;
  });
  // SetConfig is sent only when the field was written; it carries the complete changed block.
  return ok && backend->SetConfig(device->nad, changed, type_->config_layout->tag, type_->set_config_response_delay, 0);
}

bool CZORKeyedDeviceAddressOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  if (destination == nullptr || KeyedEntry(size) == nullptr) return false;
  // Only the device-address option, as a single byte.
  if (option_id != type_->device_address_id || size != 1) return false;
  std::vector<uint8_t> answer;
  const ZORKeyedRecord& record = type_->device_address;
  // The third byte of the answer is the address; the first two are skipped as for the other
  // records.
  if (!device->backend_v2->ReadDeviceAddress(device->nad, record.length, answer, record.tag) || answer.size() < 3)
    return false;
  destination[0] = answer[2];
  return true;
}

bool CZORKeyedDeviceAddressOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORConfigOptionDesc* option = Entry(size);
  if (data == nullptr || option == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  ZORMemPasswordBlock block{};
  if (!ParseDeviceKey(device, key) || !ParseMemoryPasswords(device, kZORFlashPasswordsParameter, block)) return false;
  CZORBackendV2* backend = device->backend_v2;
  if (!backend->SetKey(device->nad, key, 0) || !SendMemoryPasswords(device, device->nad, block, 0)) return false;
  // These checks come after key and passwords were sent; the option type code must equal 59.
  if (option_id != type_->device_address_id || option->size != 1 || option->option_type != 59) return false;
  // The instance keeps its NAD: the device takes the new address only at its next power-on.
  return backend->SetDeviceAddress(device->nad, {data[0]}, type_->device_address.tag,
                                   type_->set_device_address_response_delay, 0);
}

// Handles three commands by option id; each must also match its exact size and option type code.
// The key parameter is parsed in every case.
bool CZORKeyedCommandOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORConfigOptionDesc* option = Entry(size);
  if (data == nullptr || option == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  CZORBackendV2* backend = device->backend_v2;
  const int32_t code = option->option_type;
  if (option_id == type_->set_key_id) {
    // The written bytes become the key; the parameter only has to parse.
    return size == kZORDeviceKeySize && code == 55 && backend->SetKey(device->nad, data, 0);
  }
  // The remaining commands need the current key to be accepted first.
  if (!backend->SetKey(device->nad, key, 0)) return false;
  if (option_id == type_->set_current_speed_id && size == 3 && code == 56) {
    // Three bytes little-endian; {0x00, 0xC2, 0x01} gives 115200.
    const int32_t rate = data[0] | data[1] << 8 | data[2] << 16;
    return backend->SetCurrentSpeed(device->nad, rate, false, 0);
  }
  // The written bytes are the password block itself, sent to the device's own NAD.
  if (option_id == type_->set_mem_passwords_id && size == kZORMemPasswordBlockSize && code == 57) {
    ZORMemPasswordBlock block;
    std::copy_n(data, block.size(), block.begin());
    return SendMemoryPasswords(device, device->nad, block, 0);
  }
  return false;
}

// Sets the key on the broadcast NAD, then sends the caller's password block to it; both requests
// expect no response.
bool CZORKeyedBroadcastPasswordsOptionInfo::Write(const uint8_t* data, uint32_t size,
                                                  CZORProgressIndicator* /*progress*/) {
  const ZORConfigOptionDesc* option = Entry(size);
  if (data == nullptr || option == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!device->backend_v2->SetKey(kZORBroadcastNAD, key, 1)) return false;
  // Checked only after the broadcast key went out.
  if (option_id != type_->set_mem_passwords_id || size != kZORMemPasswordBlockSize || option->option_type != 57)
    return false;
  ZORMemPasswordBlock block;
  std::copy_n(data, block.size(), block.begin());
  return SendMemoryPasswords(device, kZORBroadcastNAD, block, 1);
}

bool CZORKeyedCallProcOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORConfigOptionDesc* option = Entry(size);
  if (data == nullptr || option == nullptr) return false;
  CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return false;
  // The parameter takes 0 .. 2^31-1 only; a value outside (or none) falls back to 0.
  const uint32_t processing_time = parameters->GetNumber(kZORCallProcTimeParameter, 0);
  // A value above kZORMaxTimeParameterValue is replaced by 0 rather than clamped.
  const uint64_t wait = processing_time <= static_cast<uint32_t>(kZORMaxTimeParameterValue) ? processing_time : 0;
  if (!SendDeviceKey(device, device->nad, 0)) return false;
  CZORBackendV2* backend = device->backend_v2;
  // The first entry with this option id decides the outcome: a size or type-code mismatch fails
  // without trying later entries.
  for (const ZORKeyedCallProc& call : type_->call_procs) {
    if (call.option_id != option_id) continue;
    const uint32_t width = call.address_32 ? 4 : 2;
    if (size != width || option->option_type != call.type_code) return false;
    // Little-endian address of 2 or 4 bytes; {0x00, 0x10} gives 0x1000.
    const uint32_t address = call.address_32 ? Le32(data) : static_cast<uint32_t>(data[0] | data[1] << 8);
    return backend->CallProc(device->nad, call.section_id, address, call.address_32, wait, 0);
  }
  // Reached when no call entry matches this option id, after the key was already sent.
  return false;
}
