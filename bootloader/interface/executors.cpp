// The executors of the baud-rate, memory-section, configuration-option and auto-addressing actions.
// Every refusal comes before any bus traffic; page ranges and buffer sizes are computed in 64 bits
// and the messages print the true numbers.
#include <cinttypes>

#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/interface/interface_family.h"
#include "bootloader/interface/zor_interface.h"
#include "bootloader/protocol/backend_v2.h"

namespace {

// Report codes passed to Refuse: kFailureCode for a failed or mismatched operation, kArgumentCode
// for a bad request.
constexpr int kFailureCode = 2;
constexpr int kArgumentCode = 3;
constexpr uint16_t kMaxNad = 0xFF;

}  // namespace

// Refuses a NAD with no device, or a device whose type has no internal description. A non-null
// result therefore always has internal device info, which SyncDevice relies on.
ZORDevice* CZORInterface::CheckedDevice(uint16_t nad) {
  ZORDevice* device = GetDevice(nad);
  if (device == nullptr) return Refuse(kArgumentCode, "No product description for NAD 0x%02x found.", nad), nullptr;
  if (device->GetInternalDeviceInfo() == nullptr)
    return Refuse(kArgumentCode, "No internal device description for NAD 0x%02x found.", nad), nullptr;
  return device;
}

// The device type's Sync runs before each section or option operation; its failure is reported
// here with kFailureCode.
bool CZORInterface::SyncDevice(ZORDevice& device, CZORInterfaceAction* action) {
  if (device.GetInternalDeviceInfo()->Sync(action)) return true;
  Refuse(kFailureCode, "Syncing ZOR has failed.");
  return false;
}

// Checks run in a fixed order: section, bulk-erase flag, NAD range, device, section behaviour.
// Only after all of them does Sync run and then the erase.
int32_t CZORInterface::ExecuteMemSectionBulkErase(CZORInterfaceAction_MemSectionBulkErase* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORMemorySectionDesc* section = action->section;
  if (section == nullptr) return Refuse(kArgumentCode, "No memory section specified to be erased.");
  if (!section->bulk_erasable)
    return Refuse(kArgumentCode, "Memory section '%s' is not bulk-erasable.", section->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for erasing memory content out of range.");
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalMemorySectionInfo* behaviour = device->GetMemorySectionInfo(section->section_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal memory section data. Don't known how to bulk erase memory section.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  if (!behaviour->BulkErase(action->GetProgressParent()))
    return Refuse(kFailureCode, "Erasing %s content has failed.", section->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteMemSectionErase(CZORInterfaceAction_MemSectionErase* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORMemorySectionDesc* section = action->section;
  if (section == nullptr) return Refuse(kArgumentCode, "No memory section specified to be erased.");
  if (!section->erasable) return Refuse(kArgumentCode, "Memory section '%s' is not erasable.", section->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for erasing memory content out of range.");
  // The end of the page range is formed in 64 bits. For example, first page 0xFFFFFFFF plus 2
  // pages gives 0x100000001, which is refused, instead of wrapping to 1 and passing.
  const uint64_t end = uint64_t{action->first_page} + action->page_count;
  if (end > section->erase_page_count)
    return Refuse(kFailureCode, "Trying to erase pages past the end of this memory section (%" PRIu64 " > %u).", end,
                  section->erase_page_count);
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalMemorySectionInfo* behaviour = device->GetMemorySectionInfo(section->section_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal memory section data. Don't known how to erase memory section.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  // The behaviour's ErasePages receives the range exactly as requested; its own failure becomes
  // one report naming the section.
  if (!behaviour->ErasePages(action->first_page, action->page_count, action->GetProgressParent()))
    return Refuse(kFailureCode, "Erasing %s content has failed.", section->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteMemSectionWrite(CZORInterfaceAction_MemSectionWrite* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORMemorySectionDesc* section = action->section;
  if (section == nullptr) return Refuse(kArgumentCode, "No memory section specified to write memory content to.");
  if (!section->writable) return Refuse(kArgumentCode, "Memory section '%s' is not writable.", section->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for writing memory content out of range.");
  // The data must be exactly page_count times the write page size: 4 pages of 128 bytes need 512
  // bytes. A write action whose copy failed has data_size 0 and is refused here, unless the
  // required size is 0 as well.
  const uint64_t required = uint64_t{action->page_count} * section->write_page_size;
  if (action->data_size != required)
    return Refuse(kFailureCode,
                  "Supplied data buffer size in memory write action does not match required size for specified "
                  "number of pages (%u != %" PRIu64 ").",
                  action->data_size, required);
  // The range must lie within the section's write page count; 64 bits keep the sum from wrapping.
  const uint64_t end = uint64_t{action->first_page} + action->page_count;
  if (end > section->write_page_count)
    return Refuse(kFailureCode, "Trying to write to pages past the end of this memory section (%" PRIu64 " > %u).",
                  end, section->write_page_count);
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalMemorySectionInfo* behaviour = device->GetMemorySectionInfo(section->section_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal memory section data. Don't known how to write memory section.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  if (!behaviour->WritePages(action->first_page, action->page_count, action->data.get(), action->data_size,
                             action->GetProgressParent()))
    return Refuse(kFailureCode, "Writing %s content has failed.", section->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteMemSectionRead(CZORInterfaceAction_MemSectionRead* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORMemorySectionDesc* section = action->section;
  if (section == nullptr) return Refuse(kArgumentCode, "No memory section specified to read memory content from.");
  if (!section->readable) return Refuse(kArgumentCode, "Memory section '%s' is not readable.", section->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for reading memory content out of range.");
  // The buffer was sized from read_page_size when the action was built, so a mismatch arises when
  // the constructor made no buffer and a non-zero size is required.
  const uint64_t required = uint64_t{action->page_count} * section->read_page_size;
  if (action->buffer_size != required)
    return Refuse(kFailureCode,
                  "Supplied data buffer size in memory read action does not match required size for specified "
                  "number of pages (%u != %" PRIu64 ").",
                  action->buffer_size, required);
  const uint64_t end = uint64_t{action->first_page} + action->page_count;
  // Reads are bounded by the section's read page count, which is checked separately from the write
  // and erase counts.
  if (end > section->read_page_count)
    return Refuse(kFailureCode, "Trying to read from pages past the end of this memory section (%" PRIu64 " > %u).",
                  end, section->read_page_count);
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalMemorySectionInfo* behaviour = device->GetMemorySectionInfo(section->section_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal memory section data. Don't known how to read memory section.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  if (!behaviour->ReadPages(action->first_page, action->page_count, action->buffer.get(), action->buffer_size,
                            action->GetProgressParent()))
    return Refuse(kFailureCode, "Reading %s content has failed.", section->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteConfOptWrite(CZORInterfaceAction_ConfOptWrite* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORConfigOptionDesc* option = action->option;
  if (option == nullptr) return Refuse(kArgumentCode, "No config option specified for writing.");
  if (!option->writable) return Refuse(kArgumentCode, "Config optioon '%s' is not writable.", option->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for writing config option is out of range.");
  // The size comparison is made in 64 bits because option->size is a signed int; a negative option
  // size can never match.
  if (int64_t{action->data_size} != option->size)
    return Refuse(kFailureCode, "Supplied data buffer size mismatche in config option write action (%u != %d).",
                  action->data_size, option->size);
  // An option of size 0 (a command such as a NAD reset) carries no data.
  if (action->data == nullptr && option->size != 0)
    return Refuse(kFailureCode, "Missing data buffer in configuration option write.");
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalConfigOptionInfo* behaviour = device->GetConfigOptionInfo(option->option_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal config option data. Don't known how to set config option.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  if (!behaviour->Write(action->data.get(), action->data_size, action->GetProgressParent()))
    return Refuse(kFailureCode, "Writing config option %s content has failed.", option->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteConfOptRead(CZORInterfaceAction_ConfOptRead* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  const ZORConfigOptionDesc* option = action->option;
  if (option == nullptr) return Refuse(kArgumentCode, "No config option specified for reading.");
  if (!option->readable) return Refuse(kArgumentCode, "Config optioon '%s' is not readable.", option->name.c_str());
  if (action->nad > kMaxNad) return Refuse(kArgumentCode, "NAD for reading config option is out of range.");
  if (int64_t{action->buffer_size} != option->size)
    return Refuse(kFailureCode, "Supplied data buffer size mismatche in config option read action (%u != %d).",
                  action->buffer_size, option->size);
  // Unlike a write, a read always needs a buffer, so an option of size 0, which gets no buffer, is
  // refused here.
  if (action->buffer == nullptr) return Refuse(kFailureCode, "Missing data buffer in configuration option read.");
  ZORDevice* device = CheckedDevice(action->nad);
  if (device == nullptr) return ZOR_AS_FAILED;
  CZORInternalConfigOptionInfo* behaviour = device->GetConfigOptionInfo(option->option_id);
  if (behaviour == nullptr)
    return Refuse(kArgumentCode, "Missing internal config option data. Don't known how to get config option.");
  if (!SyncDevice(*device, action)) return ZOR_AS_FAILED;
  if (!behaviour->Read(action->buffer.get(), action->buffer_size, action->GetProgressParent()))
    return Refuse(kFailureCode, "Reading config option %s content has failed.", option->name.c_str());
  return ZOR_AS_SUCCEEDED;
}

// A baud rate change is only attempted with exactly one device in the table. Its type must list at
// least two rates and accept the requested one. The rate is then mapped to a value for the
// device's backend generation.
int32_t CZORInterface::ExecuteSetBaudrate(CZORInterfaceAction_SetBaudrate* action) {
  if (action == nullptr || !BackendsPresent()) return ZOR_AS_FAILED;
  if (devices_.empty()) return Refuse(kFailureCode, "At least one device need to be present for baudrate change.");
  if (devices_.size() > 1)
    return Refuse(kFailureCode,
                  "Current ZOR implementation does not support changing of baudrate, if more than one device is "
                  "connected to the bus.");
  ZORDevice* device = devices_.begin()->second;
  const CZORDeviceInfo* info = device->GetDeviceInfo();
  if (info == nullptr) return Refuse(kFailureCode, "Unknown device type. Can't change baudrate.");
  // A device still at kZORNoNAD cannot be addressed, so it is refused.
  if (device->nad == kZORNoNAD) return Refuse(kFailureCode, "Invalid device NAD. Can't change baudrate.");
  if (info->GetBaudrates().size() < 2)
    return Refuse(kArgumentCode, "Device type does not support changig bus baudrate.");
  const int32_t rate = action->baudrate;
  if (!info->IsBaudrateSupported(rate))
    return Refuse(kFailureCode, "Device does not support a baudrate of %i bps.", rate);
  CZORInternalDeviceInfo* internal = device->GetInternalDeviceInfo();
  if (internal == nullptr) return Refuse(kFailureCode, "Missing device specific data.");

  bool changed = false;
  switch (internal->backend_type) {
    case ZOR_BACKEND_V1:
    case ZOR_BACKEND_V1_1: {
      // The internal info must also implement the first-generation baud rate map. The rate is
      // turned into a divider that is sent with the rate.
      const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMap*>(internal);
      if (map == nullptr) return Refuse(kFailureCode, "Internal device data does not provide baudrate mapping.");
      uint16_t divider = 0;
      if (!map->GetDivider(static_cast<uint32_t>(rate), &divider))
        return Refuse(kFailureCode, "Can't determine corresponding divider value for a baudrate of %i bps.", rate);
      CZORScanBackend* backend = ScanBackend(internal->backend_type);
      if (backend == nullptr) return ZOR_AS_FAILED;
      changed = ZORFirstGenerationChangeBaudrate(backend, internal->backend_type, device->nad,
                                                 static_cast<uint32_t>(rate), divider);
      break;
    }
    case ZOR_BACKEND_V2: {
      // V2 types map the rate to a device value and perform the switch through their own
      // SetBaudrate.
      const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(internal);
      if (map == nullptr) return Refuse(kFailureCode, "Internal device data does not provide baudrate mapping.");
      int32_t value = 0;
      if (!map->GetBaudrateValue(static_cast<uint32_t>(rate), &value))
        return Refuse(kFailureCode, "Can't determine corresponding baudrate value for a baudrate of %i bps.", rate);
      changed = internal->SetBaudrate(action, value);
      break;
    }
    default:
      return Refuse(kFailureCode, "Backend of type %i is not supported.", internal->backend_type);
  }
  // Both backend paths end in this single report when the switch itself fails.
  if (!changed) return Refuse(kFailureCode, "Changing baudrate to %i bps has failed.", rate);
  return ZOR_AS_SUCCEEDED;
}

int32_t CZORInterface::ExecuteRunAA(CZORInterfaceAction_RunAA* action) {
  if (action == nullptr) return ZOR_AS_FAILED;
  // New NADs make the table of an earlier scan void, whatever follows.
  ClearDevices();
  if (!BackendsPresent()) return ZOR_AS_FAILED;
  if (action->start_nad > kMaxNad) return Refuse(kArgumentCode, "Start NAD for auto adressing out of range.");
  if (action->end_nad > kMaxNad) return Refuse(kArgumentCode, "End NAD for auto adressing out of range.");
  if (action->end_nad < action->start_nad) return Refuse(kArgumentCode, "End NAD may not be less than start NAD.");
  // kZORAutoAddressingSnpd is the only method accepted; any other is refused after the table is
  // already cleared.
  if (action->aa_method != kZORAutoAddressingSnpd)
    return Refuse(kArgumentCode, "Currently only KORVA_SNPD method for auto adressing supported.");
  bool done = false;
  switch (action->backend_type) {
    case ZOR_BACKEND_V2:
      // The V2 path sends the action's key along with the range; the first-generation path takes
      // no key.
      done = backend_v2_->AutoAddress(action->start_nad, action->end_nad, action->key, action->aa_sid,
                                      action->aa_method_id, action->GetProgressParent());
      break;
    case ZOR_BACKEND_V1:
    case ZOR_BACKEND_V1_1: {
      CZORScanBackend* backend = ScanBackend(action->backend_type);
      if (backend == nullptr) return ZOR_AS_FAILED;
      done = ZORFirstGenerationAutoAddress(backend, action->backend_type, action->start_nad, action->end_nad,
                                           action->aa_sid, action->aa_method_id, action->GetProgressParent());
      break;
    }
    // An unknown backend type sends nothing, sets the progress to complete and reports success.
    default:
      action->GetProgressParent()->SetProgress(1.0);
      return ZOR_AS_SUCCEEDED;
  }
  // A failed sequence leaves the table empty, because it was cleared at the start.
  if (!done) return Refuse(kFailureCode, "Performing autoadressing sequence has failed.");
  return ZOR_AS_SUCCEEDED;
}
