/*
 * Carries out V2 memory-section operations (erase, single-page and multi-page read and write, with
 * optional read-back verification) and the baud-rate switch over the V2 backend. Each section
 * operation first calls Resolve to gather the backend, section descriptor, parameter set and node
 * address afresh. It then parses the device key, sends SET KEY and issues the backend request.
 * Write and erase paths may then compare device memory with the expected bytes through
 * VerifyMemoryCheck. No state survives between calls, so every call sees the current parameters
 * and key.
 */
#include "bootloader/devices/v2_operations.h"

#include <algorithm>
#include <memory>

#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/verify_memory.h"
#include "foundation/integrity_check.h"
#include "foundation/text.h"

namespace {

// Exclusive end of the 32-bit address space: a range ending exactly at 2^32 is accepted, while for
// example start 0xFFFFFF00 with length 0x200 ends at 0x100000100 and is refused.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

using CheckPtr = std::unique_ptr<CIntegrityCheck, void (*)(CIntegrityCheck*)>;

}  // namespace

// Thin forwarder to VerifyMemoryOnNodes; every caller in this file passes an empty node list, so
// only the single nad is checked.
bool VerifyMemoryCheck(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                       const std::vector<uint16_t>& nads, uint32_t address, uint32_t length, const uint8_t* data,
                       uint32_t data_length, uint64_t response_delay) {
  return VerifyMemoryOnNodes(backend, device, section, nad, nads, address, length, data, data_length, response_delay);
}

// Fails without a device, V2 backend or parameter set, or when the key cannot be parsed; SET
// CURRENT SPEED is sent only after SET KEY succeeds, and answer_at_old_rate is passed through
// unchanged.
bool ZORV2SwitchBaudrate(ZORDevice* device, int32_t baud_value, bool answer_at_old_rate) {
  if (device == nullptr || device->backend_v2 == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!device->backend_v2->SetKey(device->nad, key, 0)) return false;
  return device->backend_v2->SetCurrentSpeed(device->nad, baud_value, answer_at_old_rate, 0);
}

// Same sequence as ZORV2SwitchBaudrate, but both requests carry a final argument of 1 instead of
// 0, and the speed request never asks for an answer at the old rate.
bool ZORV2SwitchBaudrateBroadcast(ZORDevice* device, int32_t baud_value) {
  if (device == nullptr || device->backend_v2 == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!device->backend_v2->SetKey(device->nad, key, 1)) return false;
  return device->backend_v2->SetCurrentSpeed(device->nad, baud_value, false, 1);
}

// ---- Section operations -------------------------------------------------------------------------

struct CZORV2MemorySectionInfo::Context {
  CZORBackendV2* backend = nullptr;
  const ZORMemorySectionDesc* section = nullptr;
  const CZORParameterSet* parameters = nullptr;
  uint16_t nad = 0;
};

// Fails when the device, its V2 backend, the owning description, the section descriptor or the
// parameter set is missing; the context stays partly filled on failure and must not be used.
bool CZORV2MemorySectionInfo::Resolve(Context& context) const {
  if (device == nullptr || device->backend_v2 == nullptr || owner == nullptr) return false;
  context.section = owner->GetMemorySection(section_id);
  if (context.section == nullptr) return false;
  context.parameters = device->GetParameters();
  if (context.parameters == nullptr) return false;
  context.backend = device->backend_v2;
  context.nad = device->nad;
  return true;
}

// Verification needs a named no-check parameter in the timing table: a null name disables it, and
// otherwise it runs unless that parameter is set true (absent counts as false).
bool CZORV2MemorySectionInfo::Verifies(const Context& context) const {
  const char* name = timing_->no_check_parameter;
  return name != nullptr && !context.parameters->GetBool(name, false);
}

bool CZORV2MemorySectionInfo::Erase(const Context& context, uint64_t address, uint64_t length, const ZORV2Wait& wait) {
  // A range past the 32-bit fields is refused here; the backend refuses what its own fields cannot carry.
  if (address + length > kAddressSpace) return false;
  // The verify decision is taken from the parameters before any request, so the whole operation
  // uses one consistent setting.
  const bool verify = Verifies(context);
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!context.backend->SetKey(context.nad, key, 0)) return false;
  const auto start = static_cast<uint32_t>(address);
  const auto size = static_cast<uint32_t>(length);
  if (!context.backend->EraseMemory(context.nad, context.section, start, size, wait.response_delay, 0)) return false;
  if (!verify) return true;
  // An erased range is expected to read back as the section's fill byte throughout, so the
  // comparison buffer is built from it at the erased length.
  const std::vector<uint8_t> erased(size, context.section->fill_byte);
  return VerifyMemoryCheck(context.backend, device, context.section, context.nad, {}, start, size, erased.data(), size,
                           wait.check_delay);
}

bool CZORV2MemorySectionInfo::BulkErase(CZORProgressIndicator* progress) {
  // Sections whose timing says they do not erase fall back to the base class behaviour; otherwise
  // the whole section from address 0 is erased with the bulk-erase waits.
  if (!timing_->erases) return CZORInternalMemorySectionInfo::BulkErase(progress);
  Context context;
  if (!Resolve(context)) return false;
  return Erase(context, 0, context.section->size, timing_->bulk_erase);
}

bool CZORV2MemorySectionInfo::ErasePage(uint32_t page, CZORProgressIndicator* progress) {
  if (!timing_->erases) return CZORInternalMemorySectionInfo::ErasePage(page, progress);
  Context context;
  if (!Resolve(context)) return false;
  // Held as uint64_t so page * page_size is computed in 64 bits: page 3 with 512-byte pages gives
  // address 1536 and length 512, and large page numbers cannot wrap before the range check in
  // Erase.
  const uint64_t page_size = context.section->erase_page_size;
  return Erase(context, page * page_size, page_size, timing_->erase_page);
}

bool CZORV2MemorySectionInfo::ReadPage(uint32_t page, uint8_t* destination, uint32_t size,
                                       CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(context)) return false;
  // Read pages use read_page_size while writes use write_page_size, so the same page number can
  // map to different addresses for reading and writing.
  const uint64_t address = uint64_t{page} * context.section->read_page_size;
  if (address + size > kAddressSpace) return false;
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!context.backend->SetKey(context.nad, key, 0)) return false;
  return context.backend->ReadMemory(context.nad, context.section, static_cast<uint32_t>(address), size, destination,
                                     timing_->data_step_delay, timing_->read_response_delay);
}

bool CZORV2MemorySectionInfo::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                        CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(context)) return false;
  // A single page is written with response and, when verifying, read back against the caller's
  // data using the write_page check delay rather than the write_pages one.
  const uint64_t address = uint64_t{page} * context.section->write_page_size;
  if (address + size > kAddressSpace) return false;
  const bool verify = Verifies(context);
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;
  if (!context.backend->SetKey(context.nad, key, 0)) return false;
  const auto start = static_cast<uint32_t>(address);
  if (!context.backend->WriteMemory(context.nad, context.section, data, size, start, timing_->data_step_delay,
                                    timing_->write_page.response_delay, ZORV2_WRITE_WITH_RESPONSE))
    return false;
  if (!verify) return true;
  return VerifyMemoryCheck(context.backend, device, context.section, context.nad, {}, start, size, data, size,
                           timing_->write_page.check_delay);
}

bool CZORV2MemorySectionInfo::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                        uint32_t destination_size, CZORProgressIndicator* progress) {
  return Transfer(false, first_page, page_count, destination, nullptr, destination_size, progress);
}

bool CZORV2MemorySectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                         uint32_t data_size, CZORProgressIndicator* progress) {
  return Transfer(true, first_page, page_count, nullptr, data, data_size, progress);
}

// Shared body of ReadPages and WritePages. The write flag selects the page size, which pointer
// must be non-null, and which backend call each chunk makes.
bool CZORV2MemorySectionInfo::Transfer(bool write, uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                       const uint8_t* data, uint32_t buffer_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(context)) return false;
  const uint64_t page_size = write ? context.section->write_page_size : context.section->read_page_size;
  // The pages asked for and no more: a larger buffer is not sent or filled past the range.
  const uint64_t length = page_count * page_size;
  // A buffer shorter than the requested pages is refused; a zero-length request then succeeds
  // without parsing the key or contacting the device.
  if (buffer_size < length || (write ? data == nullptr : destination == nullptr)) return false;
  if (length == 0) return true;
  const uint64_t start = first_page * page_size;
  if (start + length > kAddressSpace) return false;
  const bool verify = write && Verifies(context);
  uint8_t key[kZORDeviceKeySize];
  if (!ParseDeviceKey(device, key)) return false;

  // Progress for this transfer is reported through a child indicator; fail() drives it to 1.0 so
  // the parent's share completes even when a request fails.
  CZORProgressIndicator child(progress, 0.0);
  const auto fail = [&child] {
    child.SetProgress(1.0);
    return false;
  };
  if (!context.backend->SetKey(context.nad, key, 0)) return fail();
  // A chunk size of 0 in the timing table is raised to 1 so the loop always advances.
  const uint64_t chunk_size = std::max<uint32_t>(timing_->chunk_size, 1);
  for (uint64_t offset = 0; offset < length; offset += chunk_size) {
    child.SetProgress(static_cast<double>(offset) / static_cast<double>(length));
    // The last chunk is shortened to what remains: length 1000 with chunk 256 gives chunks 256,
    // 256, 256 and 232 at offsets 0, 256, 512 and 768, reporting progress 0, 0.256, 0.512 and
    // 0.768.
    const auto chunk = static_cast<uint32_t>(std::min(chunk_size, length - offset));
    const auto address = static_cast<uint32_t>(start + offset);
    const bool done =
        write ? context.backend->WriteMemory(context.nad, context.section, data + offset, chunk, address,
                                             timing_->data_step_delay, timing_->write_pages.response_delay,
                                             ZORV2_WRITE_WITH_RESPONSE)
              : context.backend->ReadMemory(context.nad, context.section, address, chunk, destination + offset,
                                            timing_->data_step_delay, timing_->read_response_delay);
    if (!done) return fail();
  }
  child.SetProgress(1.0);
  if (!verify) return true;
  // Verification runs once over the whole written range after every chunk is sent, not per chunk.
  const bool matched =
      VerifyMemoryCheck(context.backend, device, context.section, context.nad, {}, static_cast<uint32_t>(start),
                        static_cast<uint32_t>(length), data, static_cast<uint32_t>(length),
                        timing_->write_pages.check_delay);
  child.SetProgress(1.0);
  return matched;
}

// Reaches the facts through the description's per-type behaviour; null when info is null or its
// behaviour does not derive from ZORV2DeviceFactsHolder.
const ZORV2DeviceFacts* ZORFindV2DeviceFacts(const CZORDeviceInfo* info) {
  if (info == nullptr) return nullptr;
  const auto* holder = dynamic_cast<const ZORV2DeviceFactsHolder*>(info->GetInternalDeviceInfo());
  return holder != nullptr ? &holder->GetV2Facts() : nullptr;
}
