/*
 * Implements the broadcast section. Each erase or write goes out once to the broadcast NAD with no
 * answer expected. Afterwards, when the timing names a verification switch and that switch is not
 * set, the range is checked on every found node. Each public operation first builds a fresh
 * Context through Resolve: backend, descriptor, node list, verify flag and parsed key. Unlock then
 * sends that key before any memory command. BulkErase and ErasePage share Erase, and hand their
 * calls to the base class when the timing does not erase.
 */
#include "bootloader/devices/flash_info_broadcast.h"

#include <algorithm>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/v2_protocol.h"
#include "bootloader/protocol/verify_memory.h"

// Names only the write waits and leaves the verification parameter and the erase flag unnamed,
// which the header relies on for RAM to be written unchecked and never erased.
const ZORV2SectionTiming kZORFlashInfoBroadcastRAMTiming{.write_page = {.response_delay = 30000, .check_delay = 0},
                                                         .write_pages = {.response_delay = 100000, .check_delay = 0}};

namespace {

// Sets a child indicator to 1 on every way out.
class FinishedOnReturn {
 public:
  // Holds a reference only, so the indicator must outlive the guard; WritePages declares the child
  // first so it is destroyed after the guard runs.
  explicit FinishedOnReturn(CZORProgressIndicator& child) : child_(child) {}
  ~FinishedOnReturn() { child_.SetProgress(1.0); }
  // Copying is deleted so a single guard cannot end up setting the same indicator more than once.
  FinishedOnReturn(const FinishedOnReturn&) = delete;
  FinishedOnReturn& operator=(const FinishedOnReturn&) = delete;

 private:
  CZORProgressIndicator& child_;
};

}  // namespace

// Per-operation state filled by Resolve and read by Unlock and Verify; the pointers are borrowed
// from the device and the owner, and the key stays zeroed until ParseDeviceKey fills it.
struct CZORV2BroadcastSectionInfo::Context {
  CZORBackendV2* backend = nullptr;
  const ZORMemorySectionDesc* section = nullptr;
  // Stays empty for sections without a verification switch, since only Verify reads it and Verify
  // returns early when verify is false.
  std::vector<uint16_t> nodes;
  bool verify = false;
  uint8_t key[kZORDeviceKeySize] = {};
};

// Fills the context step by step and returns false at the first missing piece, leaving it partly
// filled and unusable. The switch is read with default false, so checking runs unless the
// parameter is set true. Example: FLASH with FlashNoCheck unset gives verify true; RAM gives
// verify false whatever the parameters say.
bool CZORV2BroadcastSectionInfo::Resolve(Context& context) const {
  if (device == nullptr || device->backend_v2 == nullptr || owner == nullptr) return false;
  const bool verifying_section = timing_->no_check_parameter != nullptr;
  // FLASH and INFO check every found device, so they need the interface that found them.
  if (verifying_section && device->found_devices == nullptr) return false;
  context.section = owner->GetMemorySection(section_id);
  if (context.section == nullptr) return false;
  if (verifying_section) context.nodes = ZORFoundNodeList(device);
  const CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return false;
  context.verify = verifying_section && !parameters->GetBool(timing_->no_check_parameter, false);
  // The key is parsed again on every operation, so a changed key parameter takes effect on the
  // next call.
  if (!ParseDeviceKey(device, context.key)) return false;
  context.backend = device->backend_v2;
  return true;
}

// Sends the parsed key to the broadcast NAD; every erase and write path calls this after its range
// check and before the memory command.
bool CZORV2BroadcastSectionInfo::Unlock(const Context& context) const {
  return context.backend->SetKey(kZORBroadcastNAD, context.key, 1);
}

// Returns true without any traffic when verification is off; otherwise checks length bytes of
// expected on every listed node after check_delay, passing length both as the range and as the
// expected-buffer size.
bool CZORV2BroadcastSectionInfo::Verify(const Context& context, uint32_t address, uint32_t length,
                                        const uint8_t* expected, uint64_t check_delay) const {
  if (!context.verify) return true;
  return VerifyMemoryCheck(context.backend, device, context.section, kZORBroadcastNAD, context.nodes, address, length,
                           expected, length, check_delay);
}

// The range check runs on the 64-bit values before they are narrowed to 32 bits; erase success is
// judged only by the check, not by an answer.
bool CZORV2BroadcastSectionInfo::Erase(uint64_t address, uint64_t length, const ZORV2Wait& wait) {
  Context context;
  if (!Resolve(context)) return false;
  if (!ZORV2RangeFits(section_id, address, length)) return false;
  const auto start = static_cast<uint32_t>(address);
  const auto size = static_cast<uint32_t>(length);
  if (!Unlock(context)) return false;
  if (!context.backend->EraseMemory(kZORBroadcastNAD, context.section, start, size, wait.response_delay, 1))
    return false;
  if (!context.verify) return true;
  // The expected image is size copies of the section's fill byte; one FLASH erase page gives 512
  // bytes of 0xFF.
  const std::vector<uint8_t> erased(size, context.section->fill_byte);
  return Verify(context, start, size, erased.data(), wait.check_delay);
}

// Erases from address 0 over the whole section size with the bulk-erase waits and never updates
// progress; for FLASH this is Erase(0, 32768).
bool CZORV2BroadcastSectionInfo::BulkErase(CZORProgressIndicator* progress) {
  if (!timing_->erases) return CZORInternalMemorySectionInfo::BulkErase(progress);
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr) return false;
  return Erase(0, section->size, timing_->bulk_erase);
}

// The start is page times the erase page size, computed in 64 bits because page_size is uint64_t;
// FLASH page 3 covers bytes 1536 to 2047.
bool CZORV2BroadcastSectionInfo::ErasePage(uint32_t page, CZORProgressIndicator* progress) {
  if (!timing_->erases) return CZORInternalMemorySectionInfo::ErasePage(page, progress);
  const ZORMemorySectionDesc* section = owner != nullptr ? owner->GetMemorySection(section_id) : nullptr;
  if (section == nullptr) return false;
  const uint64_t page_size = section->erase_page_size;
  return Erase(page * page_size, page_size, timing_->erase_page);
}

// The address is page times the write page size, widened before the range check; FLASH page 10
// with 4-byte pages writes at 40. The caller's size is written, not the page size, and the data is
// then checked against itself.
bool CZORV2BroadcastSectionInfo::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                           CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(context) || data == nullptr) return false;
  const uint64_t address = uint64_t{page} * context.section->write_page_size;
  if (!ZORV2RangeFits(section_id, address, size)) return false;
  const auto start = static_cast<uint32_t>(address);
  if (!Unlock(context)) return false;
  if (!context.backend->WriteMemory(kZORBroadcastNAD, context.section, data, size, start, timing_->data_step_delay,
                                    timing_->write_page.response_delay, ZORV2_WRITE_NO_RESPONSE))
    return false;
  return Verify(context, start, size, data, timing_->write_page.check_delay);
}

// Sends the range in chunks of the timing's chunk size, raised to 1 if zero so the loop always
// advances; the last chunk takes the remainder. Example: 40 bytes with chunk 16 sends 16, 16 and 8
// bytes at start, start+16 and start+32. The whole range is verified once, after the last chunk.
bool CZORV2BroadcastSectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                            uint32_t data_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(context)) return false;
  const uint64_t page_size = context.section->write_page_size;
  // The pages asked for and no more, as on a single device.
  const uint64_t length = uint64_t{page_count} * page_size;
  // Bytes past length are ignored; a short or null buffer fails before the child indicator exists,
  // so no progress is reported.
  if (data_size < length || data == nullptr) return false;
  CZORProgressIndicator child(progress, 0.0);
  // From here every return, failed, empty or successful, leaves the child at 1.
  const FinishedOnReturn finished(child);
  // A zero page count succeeds without sending the key or any data.
  if (length == 0) return true;
  const uint64_t start = uint64_t{first_page} * page_size;
  if (!ZORV2RangeFits(section_id, start, length)) return false;
  if (!Unlock(context)) return false;
  const uint64_t chunk_size = std::max<uint32_t>(timing_->chunk_size, 1);
  for (uint64_t offset = 0; offset < length; offset += chunk_size) {
    // Progress is set before each chunk as offset over length, so it stays below 1 inside the loop
    // and reaches 1 only through the guard.
    child.SetProgress(static_cast<double>(offset) / static_cast<double>(length));
    const auto chunk = static_cast<uint32_t>(std::min(chunk_size, length - offset));
    if (!context.backend->WriteMemory(kZORBroadcastNAD, context.section, data + offset, chunk,
                                      static_cast<uint32_t>(start + offset), timing_->data_step_delay,
                                      timing_->write_pages.response_delay, ZORV2_WRITE_NO_RESPONSE))
      return false;
  }
  return Verify(context, static_cast<uint32_t>(start), static_cast<uint32_t>(length), data,
                timing_->write_pages.check_delay);
}
