/*
 * Turns first-generation section and option calls into V1 or V1.1 backend calls, steered by the
 * per-type fact table. Each public method first builds a fresh Context through Resolve: the
 * device, the descriptor, and the facts row found through FactsOf and FindRow. It then works out
 * page offsets in 64 bits, checks that they fit 32 bits, and picks a backend call by the row's
 * memory or option kind. The broadcast classes address kZORBroadcastNAD and hand the backend the
 * list of found nodes. Every failed check returns false, and no state is kept between calls.
 */
#include "bootloader/devices/gen1_operations.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bootloader/core/device_info.h"
#include "bootloader/core/option_value.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/backend_v1.h"
#include "bootloader/protocol/backend_v1_1.h"
#include "bootloader/protocol/verify_memory.h"
#include "foundation/console.h"

namespace {

// The largest offset that survives the casts to uint32_t further down; FitsOffset checks 64-bit
// results against it before they are narrowed.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
// Microseconds per millisecond; it turns the block-wait parameter, given in ms, into the µs the
// backend takes.
constexpr uint32_t kMillisecond = 1000;

// V1 OTP set-up: SFR area 2 registers and the values written before programming.
constexpr uint8_t kSoakArea = 2;
constexpr uint8_t kSoakModeRegister = 6;
constexpr uint8_t kSoakModeValue = 0x12;
constexpr uint8_t kSoakCodeRegister = 5;
constexpr uint8_t kSoakClearRegister = 13;
constexpr uint8_t kSoakClearValue = 0x00;
// Used both when the device has no parameter set and as the default of GetNumber, so a missing
// soak parameter still yields a count.
constexpr uint32_t kDefaultSoakCount = 3;


// The per-type object is reached through the description's internal device info. A type whose
// object does not also derive from ZORGen1FactsHolder gets null here, and every Resolve then
// fails.
const ZORGen1TypeFacts* FactsOf(const CZORDeviceInfo* owner) {
  if (owner == nullptr) return nullptr;
  const auto* holder = dynamic_cast<const ZORGen1FactsHolder*>(owner->GetInternalDeviceInfo());
  return holder != nullptr ? &holder->GetGen1Facts() : nullptr;
}

// Linear scan through a facts span, comparing the member named by the pointer-to-member `key`.
// With duplicate ids the first row wins. The result points into the static span, so it stays valid
// beyond the call.
template <class Row>
const Row* FindRow(std::span<const Row> rows, uint32_t id, uint32_t Row::*key) {
  for (const Row& row : rows) {
    if (row.*key == id) return &row;
  }
  return nullptr;
}

// Raw backend pointers of the device; either may be null when the device runs the other protocol,
// and every caller checks for that.
CZORBackend* V1(const ZORDevice& device) { return device.backend_v1; }
CZORBackendV1_1* V1_1(const ZORDevice& device) { return device.backendV1_1; }

// False when the row names no parameter or the device has no parameter set. An absent parameter
// also reads as false, so status checks run unless they are asked off.
bool GetSkip(const ZORDevice& device, const char* parameter) {
  const CZORParameterSet* set = device.GetParameters();
  return parameter != nullptr && set != nullptr && set->GetBool(parameter, false);
}

// The soak count of the device, or false when it lies outside the row's range.
bool GetSoakCount(const ZORDevice& device, const ZORGen1Soak& soak, uint32_t* count) {
  // Without a parameter set the count is kDefaultSoakCount. The range check still applies, so a
  // row whose range excludes 3 fails in that case.
  const CZORParameterSet* set = device.GetParameters();
  *count = set != nullptr ? set->GetNumber(soak.parameter, kDefaultSoakCount) : kDefaultSoakCount;
  return *count >= soak.minimum && *count <= soak.maximum;
}

// The set-up of one node's OTP programming, data frames only (broadcast) or each with its status.
bool SetUpSoak(CZORBackend& backend, uint16_t nad, uint32_t count, bool with_status) {
  // Order is mode, then soak code, then clear. The arrays are index-paired, so values[i] goes to
  // registers[i]; keep them aligned when editing.
  const uint8_t values[] = {kSoakModeValue, ZORGen1SoakCode(count), kSoakClearValue};
  const uint8_t registers[] = {kSoakModeRegister, kSoakCodeRegister, kSoakClearRegister};
  for (size_t i = 0; i < 3; ++i) {
    // WriteSFR waits for the status of each write; SendSFRWrite only sends the frame. The loop
    // stops at the first failure, and registers already written stay written.
    const bool ok = with_status ? backend.WriteSFR(nad, kSoakArea, registers[i], 1, &values[i])
                                : backend.SendSFRWrite(nad, kSoakArea, registers[i], 1, &values[i]);
    if (!ok) return false;
  }
  return true;
}

// Checks offset and length independently; it does not check their sum. ErasePage passes length 0
// to check only the offset.
bool FitsOffset(uint64_t offset, uint64_t length) { return offset <= kMaxOffset && length <= kMaxOffset; }

}  // namespace

// Example: count 5 gives (10 - 5) * 16 = 80. Count 10 gives 0. Count 11 or 2 is first replaced by
// 3, giving 112.
uint8_t ZORGen1SoakCode(uint32_t count) {
  if (count < 3 || count > 10) count = 3;
  return static_cast<uint8_t>((10 - count) * 16);
}

bool ZORGen1Sync(const ZORDevice* device, const ZORGen1TypeFacts& facts) {
  // Types that do not ask for resynchronisation succeed without any traffic, even without a device
  // or backend.
  if (!facts.resync_before_actions) return true;
  // A type that needs resynchronisation fails when there is no V1 backend to do it.
  if (device == nullptr || device->backend_v1 == nullptr) return false;
  return device->backend_v1->ResyncDevice(device->nad);
}

std::vector<uint16_t> ZORGen1BroadcastNodes(const ZORDevice& device) {
  // Returns a new vector by value, so the broadcast methods each hold their own copy of the node
  // list for one operation.
  return ZORFoundNodeList(&device);
}

void ZORGen1PrintBroadcastWarning(const std::vector<uint16_t>& nodes) {
  std::string text = "\n  > WARNING: A safe programming can only be guaranteed for the following detected NADs:\n";
  text += "  >          ";
  for (const uint16_t nad : nodes) {
    char number[16];
    // A uint16_t NAD prints at most as "0xffff " (7 characters plus the terminator), so the
    // 16-byte buffer cannot truncate. NADs 0x0a and 0x0b give "0x0a 0x0b ".
    std::snprintf(number, sizeof(number), "0x%02x ", nad);
    text += number;
  }
  text += "\n";
  // Built as one string and written once, so the warning reaches the console in a single piece. An
  // empty node list still prints the heading with an empty line.
  ConsoleWrite(text);
}

// ---- Sections ------------------------------------------------------------------------------------

bool CZORGen1SectionBase::Resolve(Context* context) const {
  // The device is stored before the null checks, so a failed Resolve still leaves it in the
  // context.
  context->device = device;
  if (device == nullptr || owner == nullptr) return false;
  context->section = owner->GetMemorySection(section_id);
  const ZORGen1TypeFacts* facts = FactsOf(owner);
  if (context->section == nullptr || facts == nullptr) return false;
  // The descriptor and the facts row are looked up separately by the same section_id. A section
  // missing from either one fails here.
  context->facts = FindRow(facts->sections, section_id, &ZORGen1SectionFacts::section_id);
  return context->facts != nullptr;
}

bool CZORGen1V1Section::Erase(const Context& context, uint8_t selector, uint16_t mask) {
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackend* backend = V1(*context.device);
  // Only flash-kind rows with a nonzero erase command can be erased. EEPROM page erase goes
  // through ErasePage, not this method.
  if (backend == nullptr || facts.memory != ZORGen1Memory::kFlash || facts.erase_command == 0) return false;
  return backend->EraseFlash(context.device->nad, facts.erase_command, selector, mask, facts.erase_wait_us,
                             facts.status_wait_us);
}

bool CZORGen1V1Section::BulkErase(CZORProgressIndicator* /*progress*/) {
  Context context;
  // BulkErase is offered only where the row sets bulk_erase. The selector and mask come from the
  // row.
  if (!Resolve(&context) || !context.facts->bulk_erase) return false;
  return Erase(context, context.facts->bulk_selector, context.facts->bulk_mask);
}

bool CZORGen1V1Section::ErasePage(uint32_t page, CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(&context)) return false;
  const ZORGen1SectionFacts& facts = *context.facts;
  if (facts.memory == ZORGen1Memory::kEEPROM) {
    CZORBackend* backend = V1(*context.device);
    // The multiplication is done in 64 bits, so a large page cannot wrap. Example: page 3 with an
    // erase page size of 16 gives offset 48.
    const uint64_t offset = uint64_t{page} * context.section->erase_page_size;
    if (backend == nullptr || !FitsOffset(offset, 0)) return false;
    // An EEPROM page is erased by writing fill_byte over one erase page at that offset, with the
    // row's setup byte.
    return backend->EraseEEPROM(context.device->nad, context.section->fill_byte, static_cast<uint32_t>(offset),
                                context.section->erase_page_size, facts.setup_byte);
  }
  if (facts.page_erase_by_mask) {
    // The page number is sent as the 16-bit erase mask with selector 0, so pages above 0xFFFF
    // cannot be expressed.
    if (page > 0xFFFF) return false;
    return Erase(context, 0, static_cast<uint16_t>(page));
  }
  // One erase page: page 0 erases everything.
  if (page != 0) return false;
  // Page 0 reuses the bulk selector and mask, whether or not bulk_erase is set for the row.
  return Erase(context, facts.bulk_selector, facts.bulk_mask);
}

bool CZORGen1V1Section::Read(const Context& context, uint64_t offset, uint64_t length, uint8_t* destination,
                             CZORProgressIndicator* progress) {
  CZORBackend* backend = V1(*context.device);
  if (backend == nullptr || destination == nullptr || !FitsOffset(offset, length)) return false;
  // Reads from the row's V1 read area at an offset within that area, not at a CPU address.
  return backend->ReadMemory(context.device->nad, context.facts->read_area, static_cast<uint32_t>(offset),
                             static_cast<uint32_t>(length), destination, progress);
}

bool CZORGen1V1Section::ReadPage(uint32_t page, uint8_t* destination, uint32_t size,
                                 CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  // In range mode the caller's size must hold one full read page; ReadPages refuses a smaller
  // buffer. Otherwise exactly `size` bytes are read from the page's start, and they may run past
  // the page.
  if (context.facts->single_page_is_range) return ReadPages(page, 1, destination, size, progress);
  return Read(context, uint64_t{page} * context.section->read_page_size, size, destination, progress);
}

bool CZORGen1V1Section::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                  uint32_t destination_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  const uint64_t length = uint64_t{page_count} * context.section->read_page_size;
  // A larger buffer is accepted; the bytes past `length` are left untouched.
  if (length > destination_size) return false;
  return Read(context, uint64_t{first_page} * context.section->read_page_size, length, destination, progress);
}

bool CZORGen1V1Section::Write(const Context& context, uint64_t offset, uint64_t length, const uint8_t* data,
                              CZORProgressIndicator* progress) {
  const ZORDevice& target = *context.device;
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackend* backend = V1(target);
  if (backend == nullptr || data == nullptr || !FitsOffset(offset, length)) return false;
  const auto start = static_cast<uint32_t>(offset);
  const auto size = static_cast<uint32_t>(length);
  switch (facts.memory) {
    case ZORGen1Memory::kFlash: {
      // A zero program command marks the section as never programmed, such as ROM.
      if (facts.program_command == 0) return false;
      if (facts.soak.registers) {
        // Here, unlike the broadcast path, a missing parameter set fails instead of falling back
        // to the default soak count.
        if (target.GetParameters() == nullptr) return false;
        uint32_t count = 0;
        if (!GetSoakCount(target, facts.soak, &count)) return false;
        if (!SetUpSoak(*backend, target.nad, count, true)) return false;
        // V1 OTP: the registers are set up at this one NAD with status checks, then programmed
        // with an empty node list. Example: count 3 writes soak code 112 and waits 410 * 3 + 110 =
        // 1340 µs per bit.
        return backend->ProgramFlashVerifyNodes(target.nad, {}, facts.program_command, data, size, start, nullptr,
                                                progress, ZORGen1SoakBitWait(count), false, true);
      }
      uint64_t wait = facts.block_wait_us;
      if (facts.block_wait_parameter != nullptr) {
        const CZORParameterSet* set = target.GetParameters();
        if (set == nullptr) return false;
        // A missing parameter reads as the minimum, so it always passes the range check. Example:
        // 20 ms within the range becomes a wait of 20000 µs.
        const uint32_t ms = set->GetNumber(facts.block_wait_parameter, facts.block_wait_minimum);
        if (ms < facts.block_wait_minimum || ms > facts.block_wait_maximum) return false;
        wait = uint64_t{ms} * kMillisecond;
      }
      return backend->ProgramFlash(target.nad, facts.program_command, data, size, start, nullptr, progress, wait);
    }
    case ZORGen1Memory::kEEPROM:
      return backend->ProgramEEPROM(target.nad, data, size, start, false, progress, facts.setup_byte);
    case ZORGen1Memory::kFTP:
      return backend->ProgramFTP(target.nad, data, size, start, false, progress, facts.setup_byte);
    case ZORGen1Memory::kSFR:
      // SFR registers take a one-byte start address, so a section offset above 0xFF fails before
      // any traffic.
      if (start > 0xFF) return false;
      return backend->WriteSFR(target.nad, facts.write_area, static_cast<uint8_t>(start), size, data);
    case ZORGen1Memory::kSFRWords:
      // The word writes take a 16-bit start, so the offset must not exceed 0xFFFF.
      if (start > 0xFFFF) return false;
      return backend->WriteSFRWords(target.nad, facts.write_area, static_cast<uint16_t>(start), size, data);
    default:
      return false;
  }
}

bool CZORGen1V1Section::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                  CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  // Same two modes as ReadPage: a full page through WritePages, or exactly `size` bytes from the
  // page's start.
  if (context.facts->single_page_is_range) return WritePages(page, 1, data, size, progress);
  return Write(context, uint64_t{page} * context.section->write_page_size, size, data, progress);
}

bool CZORGen1V1Section::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                   uint32_t data_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  const uint64_t length = uint64_t{page_count} * context.section->write_page_size;
  // A longer data buffer is accepted, and only `length` bytes are written from it.
  if (length > data_size) return false;
  return Write(context, uint64_t{first_page} * context.section->write_page_size, length, data, progress);
}

bool CZORGen1V1BroadcastSection::Erase(const Context& context, uint8_t selector, uint16_t mask) {
  const ZORDevice& target = *context.device;
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackend* backend = V1(target);
  if (backend == nullptr || facts.memory != ZORGen1Memory::kFlash || facts.erase_command == 0) return false;
  // The node list is built once and used to verify every found device after the broadcast erase
  // frames.
  const std::vector<uint16_t> nodes = ZORGen1BroadcastNodes(target);
  return backend->EraseFlashVerifyNodes(kZORBroadcastNAD, nodes, facts.erase_command, selector, mask,
                                        facts.erase_wait_us, facts.status_wait_us,
                                        GetSkip(target, facts.no_check_parameter));
}

bool CZORGen1V1BroadcastSection::BulkErase(CZORProgressIndicator* /*progress*/) {
  Context context;
  // Same gate as the dedicated BulkErase, but the erase itself goes to every node.
  if (!Resolve(&context) || !context.facts->bulk_erase) return false;
  return Erase(context, context.facts->bulk_selector, context.facts->bulk_mask);
}

bool CZORGen1V1BroadcastSection::ErasePage(uint32_t page, CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(&context)) return false;
  // No EEPROM branch here; only the mask and page-0 rules of flash apply.
  if (context.facts->page_erase_by_mask) {
    if (page > 0xFFFF) return false;
    return Erase(context, 0, static_cast<uint16_t>(page));
  }
  if (page != 0) return false;
  return Erase(context, context.facts->bulk_selector, context.facts->bulk_mask);
}

bool CZORGen1V1BroadcastSection::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                           CZORProgressIndicator* progress) {
  // WritePages requires data_size to equal the page size exactly. Example: a 128-byte page with
  // size 64 fails instead of writing part of a page.
  return WritePages(page, 1, data, size, progress);
}

bool CZORGen1V1BroadcastSection::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                            uint32_t data_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  const ZORDevice& target = *context.device;
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackend* backend = V1(target);
  const uint32_t page_size = context.section->write_page_size;
  const uint64_t length = uint64_t{page_count} * page_size;
  const uint64_t start = uint64_t{first_page} * page_size;
  // Unlike the dedicated sections, the length must equal data_size, so a larger buffer is refused.
  if (backend == nullptr || data == nullptr || length != data_size || !FitsOffset(start, length)) return false;
  if (facts.memory != ZORGen1Memory::kFlash || facts.program_command == 0) return false;
  const std::vector<uint16_t> nodes = ZORGen1BroadcastNodes(target);
  // A soak parameter marks the V1 OTP row. Only that path prints the warning and uses the per-bit
  // wait; plain flash uses block_wait_us without a warning.
  if (facts.soak.parameter != nullptr) {
    ZORGen1PrintBroadcastWarning(nodes);
    // The skip flag is read before the soak count. A count outside the row's range still fails
    // before any register write.
    const bool skip = GetSkip(target, facts.no_check_parameter);
    uint32_t count = 0;
    if (!GetSoakCount(target, facts.soak, &count)) return false;
    if (facts.soak.registers) {
      // Each node's registers are set up on its own NAD, without status replies. The first failure
      // stops before any programming frame is sent.
      for (const uint16_t nad : nodes) {
        if (!SetUpSoak(*backend, nad, count, false)) return false;
      }
    }
    return backend->ProgramFlashVerifyNodes(kZORBroadcastNAD, nodes, facts.program_command, data,
                                            static_cast<uint32_t>(length), static_cast<uint32_t>(start), nullptr,
                                            progress, ZORGen1SoakBitWait(count), skip, true);
  }
  return backend->ProgramFlashVerifyNodes(kZORBroadcastNAD, nodes, facts.program_command, data,
                                          static_cast<uint32_t>(length), static_cast<uint32_t>(start), nullptr,
                                          progress, facts.block_wait_us, GetSkip(target, facts.no_check_parameter),
                                          false);
}

bool CZORGen1V1_1Section::ReadPage(uint32_t page, uint8_t* destination, uint32_t size,
                                   CZORProgressIndicator* progress) {
  // Always range mode: `size` must hold one full read page.
  return ReadPages(page, 1, destination, size, progress);
}

bool CZORGen1V1_1Section::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                    uint32_t destination_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  CZORBackendV1_1* backend = V1_1(*context.device);
  const uint64_t length = uint64_t{page_count} * context.section->read_page_size;
  // V1.1 reads address CPU memory, so the section's bus address is added. Example: bus address
  // 0x4000, page 2 and a page size of 64 give 0x4080.
  const uint64_t address = context.facts->bus_address + uint64_t{first_page} * context.section->read_page_size;
  // The 32-bit check covers the full CPU address, not only the offset within the section.
  if (backend == nullptr || destination == nullptr || length > destination_size || !FitsOffset(address, length))
    return false;
  return backend->ReadMemory(context.device->nad, static_cast<uint32_t>(address), static_cast<uint32_t>(length),
                             destination, progress);
}

bool CZORGen1V1_1Section::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                    CZORProgressIndicator* progress) {
  // Always range mode, so the data must hold one full write page.
  return WritePages(page, 1, data, size, progress);
}

bool CZORGen1V1_1Section::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                     uint32_t data_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  const ZORDevice& target = *context.device;
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackendV1_1* backend = V1_1(target);
  const uint64_t length = uint64_t{page_count} * context.section->write_page_size;
  const uint64_t offset = uint64_t{first_page} * context.section->write_page_size;
  if (backend == nullptr || data == nullptr || length > data_size || !FitsOffset(offset, length)) return false;
  const auto size = static_cast<uint32_t>(length);
  const auto start = static_cast<uint32_t>(offset);
  switch (facts.memory) {
    // OTP and MTP are programmed at the offset within the section; only data writes below add
    // bus_address.
    case ZORGen1Memory::kOTP: {
      // A missing parameter set fails here rather than falling back to the default soak count.
      if (target.GetParameters() == nullptr) return false;
      uint32_t count = 0;
      if (!GetSoakCount(target, facts.soak, &count)) return false;
      return backend->ProgramOTPVerifyNodes(target.nad, {}, facts.program_command, data, size, start, progress,
                                            ZORGen1SoakBitWait(count), GetSkip(target, facts.no_check_parameter),
                                            true);
    }
    case ZORGen1Memory::kMTP:
      // MTP needs no soak count but still requires a parameter set, and it reads the skip flag
      // from it.
      if (target.GetParameters() == nullptr) return false;
      return backend->ProgramMTPVerifyNodes(target.nad, {}, data, size, start, progress, facts.block_wait_us,
                                            GetSkip(target, facts.no_check_parameter));
    case ZORGen1Memory::kData: {
      const uint64_t address = facts.bus_address + offset;
      // The CPU address is checked separately because bus_address plus offset can pass 32 bits
      // even when the offset alone fits.
      if (address > kMaxOffset) return false;
      return backend->WriteData(target.nad, data, size, static_cast<uint32_t>(address), progress,
                                facts.block_wait_us);
    }
    default:
      return false;
  }
}

bool CZORGen1V1_1BroadcastSection::WritePage(uint32_t page, const uint8_t* data, uint32_t size,
                                             CZORProgressIndicator* progress) {
  // Any size at least one page long is accepted; WritePages uses only a page's worth of it.
  return WritePages(page, 1, data, size, progress);
}

bool CZORGen1V1_1BroadcastSection::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                              uint32_t data_size, CZORProgressIndicator* progress) {
  Context context;
  if (!Resolve(&context)) return false;
  const ZORDevice& target = *context.device;
  const ZORGen1SectionFacts& facts = *context.facts;
  CZORBackendV1_1* backend = V1_1(target);
  const uint64_t length = uint64_t{page_count} * context.section->write_page_size;
  const uint64_t offset = uint64_t{first_page} * context.section->write_page_size;
  if (backend == nullptr || data == nullptr || length > data_size || !FitsOffset(offset, length)) return false;
  // Only OTP and MTP rows can be broadcast under V1.1; data sections fail here.
  if (facts.memory != ZORGen1Memory::kOTP && facts.memory != ZORGen1Memory::kMTP) return false;
  const std::vector<uint16_t> nodes = ZORGen1BroadcastNodes(target);
  // The warning is printed before the parameter-set check, so it can appear on a call that then
  // fails.
  ZORGen1PrintBroadcastWarning(nodes);
  if (target.GetParameters() == nullptr) return false;
  const bool skip = GetSkip(target, facts.no_check_parameter);
  const auto size = static_cast<uint32_t>(length);
  const auto start = static_cast<uint32_t>(offset);
  if (facts.memory == ZORGen1Memory::kOTP) {
    uint32_t count = 0;
    if (!GetSoakCount(target, facts.soak, &count)) return false;
    // Example: soak count 4 gives a wait of 410 * 4 + 110 = 1750 µs per bit across all nodes.
    return backend->ProgramOTPVerifyNodes(kZORBroadcastNAD, nodes, facts.program_command, data, size, start,
                                          progress, ZORGen1SoakBitWait(count), skip, true);
  }
  return backend->ProgramMTPVerifyNodes(kZORBroadcastNAD, nodes, data, size, start, progress, facts.block_wait_us,
                                        skip);
}

// ---- Options --------------------------------------------------------------------------------------

bool CZORGen1OptionBase::Resolve(uint32_t size, Context* context) const {
  context->device = device;
  if (device == nullptr || owner == nullptr) return false;
  context->option = owner->GetConfigOption(option_id);
  const ZORGen1TypeFacts* facts = FactsOf(owner);
  if (context->option == nullptr || facts == nullptr) return false;
  // Widened to a signed 64-bit value so it compares with the descriptor's size without a sign or
  // width conversion. Every handler below can rely on `size` being the option's exact size.
  if (int64_t{size} != context->option->size) return false;
  // The facts row is looked up only after the size check, so a wrong size fails even when the row
  // exists.
  context->facts = FindRow(facts->options, option_id, &ZORGen1OptionFacts::option_id);
  return context->facts != nullptr;
}

bool CZORGen1V1Option::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(size, &context) || destination == nullptr) return false;
  CZORBackend* backend = V1(*context.device);
  if (backend == nullptr) return false;
  const uint16_t nad = context.device->nad;
  switch (context.facts->kind) {
    case ZORGen1Option::kTimeWindow:
      return backend->ReadTimeWindow(nad, destination);
    case ZORGen1Option::kInitialNAD:
    // Both kinds read through the present NAD; kNewNAD differs only when written.
    case ZORGen1Option::kNewNAD:
      return backend->ReadInitialNAD(nad, destination);
    case ZORGen1Option::kSerial:
    case ZORGen1Option::kDeviceSerial: {
      uint32_t serial = 0;
      const bool ok = context.facts->kind == ZORGen1Option::kSerial ? backend->ReadSerialNumber(nad, &serial)
                                                                     : backend->ReadDeviceSerial(nad, &serial);
      if (!ok) return false;
      ZORSerialValue value;
      value.SetSerial(serial);
      // Copies the encoded bytes of the value; this relies on Resolve having matched `size` to the
      // option's size.
      std::copy_n(value.GetBytes(), value.GetSize(), destination);
      return true;
    }
    case ZORGen1Option::kVersion: {
      uint16_t protocol = 0;
      uint32_t version = 0;
      uint16_t build = 0;
      if (!backend->ReadProtocolVersion(nad, &protocol) || !backend->ReadZORVersion(nad, &version) ||
          !backend->ReadZORBuildVersion(nad, &build))
        return false;
      ZORVersionValue value;
      // Three separate reads, and the first failure aborts before anything is written to
      // destination.
      value.SetVersion(protocol, version, build);
      std::copy_n(value.GetBytes(), value.GetSize(), destination);
      return true;
    }
    case ZORGen1Option::kFlag:
      return backend->ReadConfig(nad, context.facts->item, 1, destination);
    case ZORGen1Option::kAppCheckMode:
      return backend->ReadAppCheckMode(nad, destination);
    case ZORGen1Option::kProtectLevel:
      return backend->ReadProtectLevel(nad, destination);
    case ZORGen1Option::kFBLPin: {
      uint8_t pin = 0;
      uint8_t level = 0;
      if (!backend->ReadFBLPin(nad, &pin, &level)) return false;
      destination[0] = pin;
      // The level is normalised so any nonzero reply reads back as 1.
      destination[1] = level != 0 ? 1 : 0;
      return true;
    }
    case ZORGen1Option::kFTPKey:
      // `size` is narrowed to one byte, so key lengths above 255 wrap.
      return backend->ReadFTPKey(nad, static_cast<uint8_t>(size), destination);
    default:
      return false;
  }
}

bool CZORGen1V1Option::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  Context context;
  if (!Resolve(size, &context) || data == nullptr) return false;
  CZORBackend* backend = V1(*context.device);
  if (backend == nullptr) return false;
  const uint16_t nad = context.device->nad;
  switch (context.facts->kind) {
    case ZORGen1Option::kTimeWindow:
      return backend->WriteTimeWindow(nad, data[0]);
    case ZORGen1Option::kInitialNAD:
      return backend->WriteInitialNAD(nad, data[0], false);
    case ZORGen1Option::kNewNAD:
      // The third argument is true only here, which separates writing a new NAD from writing the
      // initial NAD.
      return backend->WriteInitialNAD(nad, data[0], true);
    case ZORGen1Option::kSerial: {
      ZORSerialValue value;
      value.Decode(context.option->option_type, data, size);
      // The descriptor's option type tells Decode how to read the caller's bytes before the serial
      // goes to the backend.
      const uint32_t serial = value.GetSerial();
      return backend->WriteSerialNumber(nad, &serial);
    }
    case ZORGen1Option::kFlag: {
      // Any nonzero input byte is written as 1.
      const uint8_t flag = data[0] != 0 ? 1 : 0;
      return backend->WriteConfig(nad, context.facts->item, 1, &flag);
    }
    case ZORGen1Option::kAppCheckMode:
      return backend->WriteAppCheckMode(nad, data[0]);
    case ZORGen1Option::kProtectLevel:
      return backend->WriteProtectLevel(nad, data[0]);
    case ZORGen1Option::kFBLPin:
      return backend->WriteFBLPin(nad, data[0], data[1] != 0 ? 1 : 0);
    case ZORGen1Option::kCRCCookie:
      return backend->WriteAppCRCCookie(nad, data[0] != 0 ? 1 : 0);
    case ZORGen1Option::kDefaults:
      // Ignores the data's content, though Write still requires a non-null data pointer.
      return backend->RestoreDefaultConfig(nad);
    case ZORGen1Option::kFTPKey:
      return backend->WriteFTPKey(nad, static_cast<uint8_t>(size), data);
    // Kinds that are only read, such as kVersion and kDeviceSerial, have no write and fail here.
    default:
      return false;
  }
}

bool CZORGen1V1_1Option::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  Context context;
  // V1.1 options are also refused by the descriptor's readable flag, which the V1 class does not
  // check.
  if (!Resolve(size, &context) || destination == nullptr || !context.option->readable) return false;
  CZORBackendV1_1* backend = V1_1(*context.device);
  if (backend == nullptr) return false;
  const uint16_t nad = context.device->nad;
  switch (context.facts->kind) {
    case ZORGen1Option::kConfigBlock: {
      size_t at = 0;
      // Items 0..14 are read in order and packed end to end; their sizes sum to 38 bytes. An
      // option smaller than that fails at the item that would overflow, after earlier items are
      // already filled in.
      for (uint8_t item = 0; item < sizeof(kZORGen1ConfigItemSizes); ++item) {
        const uint8_t item_size = kZORGen1ConfigItemSizes[item];
        if (at + item_size > size) return false;
        if (!backend->ReadConfig(nad, item, item_size, destination + at)) return false;
        at += item_size;
      }
      return true;
    }
    case ZORGen1Option::kTimeWindow:
      return backend->ReadTimeWindow(nad, destination);
    case ZORGen1Option::kInitialNAD:
      return backend->ReadInitialNAD(nad, destination);
    case ZORGen1Option::kItem:
      // The option's full size is read as one item in device order, narrowed to one byte.
      return backend->ReadConfig(nad, context.facts->item, static_cast<uint8_t>(size), destination);
    default:
      return false;
  }
}

bool CZORGen1V1_1Option::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  Context context;
  // The data pointer is not checked yet, because kResetNAD needs no data.
  if (!Resolve(size, &context) || !context.option->writable) return false;
  CZORBackendV1_1* backend = V1_1(*context.device);
  if (backend == nullptr) return false;
  const uint16_t nad = context.device->nad;
  switch (context.facts->kind) {
    case ZORGen1Option::kResetNAD:
      return backend->ResetNAD(nad);
    case ZORGen1Option::kCallProcedure: {
      const CZORParameterSet* set = context.device->GetParameters();
      if (set == nullptr || data == nullptr) return false;
      // A signed 32-bit count of microseconds; the parameter refuses negative values.
      const auto time = static_cast<int32_t>(set->GetNumber("CallProcProcessTime", 0));
      // Bytes 0 and 1 form the procedure number, high byte first: {0x12, 0x34, ...} gives 0x1234.
      // Bytes 2 and 3 are passed as they stand; Resolve's exact size check keeps these reads
      // within the option.
      return backend->CallProcedure(nad, static_cast<uint16_t>((data[0] << 8) | data[1]), data[2], data[3],
                                    static_cast<uint64_t>(int64_t{time} > 0 ? time : 0));
    }
    default:
      break;
  }
  // Every kind below reads from data, so a null pointer fails from here on.
  if (data == nullptr) return false;
  switch (context.facts->kind) {
    case ZORGen1Option::kTimeWindow:
      return backend->WriteTimeWindow(nad, data[0]);
    case ZORGen1Option::kInitialNAD:
      return backend->WriteInitialNAD(nad, data[0], false);
    case ZORGen1Option::kItem:
      // The whole buffer is written as the item's bytes, with its length narrowed to one byte.
      return backend->WriteConfig(nad, context.facts->item, static_cast<uint8_t>(size), data);
    default:
      return false;
  }
}
