/*
 * Builds the action objects that the interface's executors consume. Each constructor tags the base
 * action with a type constant and a display name, then stores its parameters in public fields.
 * Write actions keep their own copy of the caller's bytes. Read actions allocate their result
 * buffer up front, sized from the section or option, and that size is what the executors later
 * check against. The base action is itself a progress indicator. Its state and progress changes go
 * first to the owning interface and then to the base indicator.
 */
#include "bootloader/interface/interface_action.h"

#include <cstring>
#include <new>

#include "bootloader/core/device_info.h"
#include "bootloader/interface/zor_interface.h"

namespace {

// A copy of the caller's bytes; none for a null pointer, size 0 or a failed allocation.
std::unique_ptr<uint8_t[]> CopyBytes(const uint8_t* bytes, uint32_t size, uint32_t* stored_size) {
  *stored_size = 0;
  if (bytes == nullptr || size == 0) return nullptr;
  // The nothrow form of new yields null instead of throwing, so a failed allocation leaves no copy
  // and `*stored_size` stays 0; the executor's size check against the section or option then
  // refuses the action.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), bytes, size);
  *stored_size = size;
  return copy;
}

// `size` bytes of `fill`; none when the size does not fit 32 bits, is 0 or cannot be allocated.
std::unique_ptr<uint8_t[]> MakeBuffer(uint64_t size, uint8_t fill, uint32_t* stored_size) {
  *stored_size = 0;
  // The upper bound keeps the cast to 32 bits exact. For example, 70000 pages of 65536 bytes is
  // 4587520000, which is above UINT32_MAX, so no buffer is made and the size stays 0.
  if (size == 0 || size > UINT32_MAX) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) return nullptr;
  // Every byte starts as `fill`, so the buffer holds that value until a read overwrites it.
  std::memset(buffer.get(), fill, size);
  *stored_size = static_cast<uint32_t>(size);
  return buffer;
}

}  // namespace

// Methods 1 to 7 index the table from 0, so method 4 gives "V2" and method 7 gives "V1.1_SINGLE".
// Any other value, such as 0 or 8, gives null, and callers must handle that.
const char* ZOREnterMethodName(int32_t method) {
  static const char* const kNames[] = {"V1", "V1_REENT", "V1_SINGLE", "V2", "V1.1", "V1.1_REENT", "V1.1_SINGLE"};
  return method >= 1 && method <= 7 ? kNames[method - 1] : nullptr;
}

CZORInterfaceAction::CZORInterfaceAction(CZORInterface* owner, int32_t type, const std::string& display_name)
    : CZORProgressIndicator(1.0), owner_(owner), type_(type), display_name_(display_name) {}

CZORInterfaceAction::~CZORInterfaceAction() = default;

// The state is stored with release ordering before anyone is told. A thread that loads it with
// acquire ordering therefore also sees the writes made before the change.
void CZORInterfaceAction::SetState(int32_t state) {
  state_.store(state, std::memory_order_release);
  ProgressChanged();
}

// The owning interface hears of the change before the base indicator handles it. With a null
// owner, only the base handling runs.
void CZORInterfaceAction::ProgressChanged() {
  if (owner_ != nullptr) owner_->NotifyActionChanged(this);
  CZORProgressIndicator::ProgressChanged();
}

CZORInterfaceAction_EnterZOR::CZORInterfaceAction_EnterZOR(CZORInterface* owner, int32_t method, uint32_t count,
                                                           uint16_t start, uint16_t end, bool stop_at_first_device,
                                                           bool force_broadcast_device,
                                                           const std::string& forced_type, bool skip_power_pulse)
    : CZORInterfaceAction(owner, ZOR_AT_ENTER_ZOR, "Enter ZOR"),
      enter_method(method),
      start_nad(start),
      end_nad(end),
      stop_at_first(stop_at_first_device),
      force_broadcast(force_broadcast_device),
      enter_count(count),
      forced_device_type(forced_type),
      no_power_pulse(skip_power_pulse) {}

CZORInterfaceAction_CloseZOR::CZORInterfaceAction_CloseZOR(CZORInterface* owner, int32_t method)
    : CZORInterfaceAction(owner, ZOR_AT_CLOSE_ZOR, "Close ZOR"), enter_method(method) {}

CZORInterfaceAction_SetBaudrate::CZORInterfaceAction_SetBaudrate(CZORInterface* owner, int32_t rate)
    : CZORInterfaceAction(owner, ZOR_AT_SET_BAUDRATE, "Set Baud"), baudrate(rate) {}

CZORInterfaceAction_MemSectionBulkErase::CZORInterfaceAction_MemSectionBulkErase(CZORInterface* owner,
                                                                                 uint16_t device_nad,
                                                                                 ZORMemorySectionDesc* memory)
    : CZORInterfaceAction(owner, ZOR_AT_MEM_SECTION_BULK_ERASE, "Bulk Erase Memory"),
      nad(device_nad),
      section(memory) {}

CZORInterfaceAction_MemSectionErase::CZORInterfaceAction_MemSectionErase(CZORInterface* owner, uint16_t device_nad,
                                                                         ZORMemorySectionDesc* memory, uint32_t first,
                                                                         uint32_t count)
    : CZORInterfaceAction(owner, ZOR_AT_MEM_SECTION_ERASE, "Erase Memory"),
      nad(device_nad),
      section(memory),
      first_page(first),
      page_count(count) {}

CZORInterfaceAction_MemSectionWrite::CZORInterfaceAction_MemSectionWrite(CZORInterface* owner, uint16_t device_nad,
                                                                         ZORMemorySectionDesc* memory,
                                                                         const uint8_t* bytes, uint32_t size,
                                                                         uint32_t first, uint32_t count)
    : CZORInterfaceAction(owner, ZOR_AT_MEM_SECTION_WRITE, "Write Memory"),
      nad(device_nad),
      section(memory),
      first_page(first),
      page_count(count) {
  // `data_size` is whatever CopyBytes stored: `size` when a copy was made, otherwise 0. With a
  // null pointer, size 0 or a failed allocation, the buffer is absent and the size is 0.
  data = CopyBytes(bytes, size, &data_size);
}

CZORInterfaceAction_MemSectionRead::CZORInterfaceAction_MemSectionRead(CZORInterface* owner, uint16_t device_nad,
                                                                       ZORMemorySectionDesc* memory, uint32_t first,
                                                                       uint32_t count)
    : CZORInterfaceAction(owner, ZOR_AT_MEM_SECTION_READ, "Read Memory"),
      nad(device_nad),
      section(memory),
      first_page(first),
      page_count(count) {
  // A null section or a page count of 0 leaves no buffer and `buffer_size` 0. Otherwise the buffer
  // holds count times the section's read page size, prefilled with the section's fill byte. For
  // example, 4 pages of 256 bytes make a 1024-byte buffer.
  if (memory != nullptr && count != 0)
    buffer = MakeBuffer(uint64_t{count} * memory->read_page_size, memory->fill_byte, &buffer_size);
}

CZORInterfaceAction_ConfOptWrite::CZORInterfaceAction_ConfOptWrite(CZORInterface* owner, uint16_t device_nad,
                                                                   ZORConfigOptionDesc* config_option,
                                                                   const uint8_t* bytes, uint32_t size)
    : CZORInterfaceAction(owner, ZOR_AT_CONF_OPT_WRITE, "Write Option"),
      nad(device_nad),
      option(config_option) {
  data = CopyBytes(bytes, size, &data_size);
}

CZORInterfaceAction_ConfOptRead::CZORInterfaceAction_ConfOptRead(CZORInterface* owner, uint16_t device_nad,
                                                                 ZORConfigOptionDesc* config_option)
    : CZORInterfaceAction(owner, ZOR_AT_CONF_OPT_READ, "Read Option"), nad(device_nad), option(config_option) {
  // An option size of 0 or less leaves no buffer, which ExecuteConfOptRead then refuses. A
  // positive size gets a zero-filled buffer of exactly that many bytes.
  if (config_option != nullptr && config_option->size > 0)
    buffer = MakeBuffer(static_cast<uint64_t>(config_option->size), 0, &buffer_size);
}

CZORInterfaceAction_ReEnterZOR::CZORInterfaceAction_ReEnterZOR(CZORInterface* owner, int32_t method, uint32_t count,
                                                               bool skip_power_pulse)
    : CZORInterfaceAction(owner, ZOR_AT_RE_ENTER_ZOR, "Re-enter ZOR"),
      enter_method(method),
      enter_count(count),
      no_power_pulse(skip_power_pulse) {}

CZORInterfaceAction_RunAA::CZORInterfaceAction_RunAA(CZORInterface* owner, uint32_t method, uint16_t start,
                                                     uint16_t end, const uint8_t* key_bytes, uint8_t backend,
                                                     uint8_t service_id, uint8_t method_id)
    : CZORInterfaceAction(owner, ZOR_AT_RUN_AA, "Autoadressing"),
      aa_method(method),
      start_nad(start),
      end_nad(end),
      aa_sid(service_id),
      aa_method_id(method_id),
      key(key_bytes),
      backend_type(backend) {}
