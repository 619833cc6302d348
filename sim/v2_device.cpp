/*
 * Simulates a bootloader slave from the transport layer upwards. Master-request frames are
 * reassembled into a PDU and dispatched to read-by-identifier, slave-node position detection or
 * the bootloader service. Each answer is split into frames that later slave-response headers fetch
 * one at a time, and the device stays busy for a time that depends on the operation. Section
 * memory lives in sparse page maps, and all CPU-space sections share one map. Power-on rebuilds
 * the NAD, bit rate and key from the config records and clears the volatile session state, and
 * most fault settings fire once and are then cleared. V2DeviceBus runs several devices on one wire
 * and ANDs their simultaneous answers.
 */
#include "sim/v2_device.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

#include "foundation/integrity_check.h"
#include "platform/clock.h"

namespace sim {
namespace {

constexpr uint8_t kService = 0xBB;
constexpr uint8_t kPositive = 0xFB;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kNoResponseBit = 0x80;
constexpr uint8_t kEnter = 0x80;

constexpr uint8_t kReadByIdentifier = 0xB2;
constexpr uint8_t kReadByIdentifierPositive = 0xF2;
constexpr uint16_t kSupplierWildcard = 0x7FFF;
constexpr uint16_t kFunctionWildcard = 0xFFFF;

// Negative response codes.
constexpr uint8_t kNotSupported = 0x12;
constexpr uint8_t kFormatError = 0x13;
constexpr uint8_t kTooLong = 0x14;
constexpr uint8_t kPrecondition = 0x22;
constexpr uint8_t kOutOfRange = 0x31;
constexpr uint8_t kAccessDenied = 0x33;
constexpr uint8_t kAlignment = 0x70;

// Sub-functions.
constexpr uint8_t kReadBootloaderInfo = 0x01;
constexpr uint8_t kSetKey = 0x02;
constexpr uint8_t kSetCurrentSpeed = 0x03;
constexpr uint8_t kSetMemPasswords = 0x04;
constexpr uint8_t kReadStaticConfig = 0x10;
constexpr uint8_t kReadConf = 0x11;
constexpr uint8_t kSetConf = 0x12;
constexpr uint8_t kReadAppInfo = 0x13;
constexpr uint8_t kModifyAppInfo = 0x14;
constexpr uint8_t kReadAccessFlags = 0x15;
constexpr uint8_t kReadDeviceAddress = 0x17;
constexpr uint8_t kSetDeviceAddress = 0x18;
constexpr uint8_t kReadMemory = 0x20;
constexpr uint8_t kCheckMemory = 0x21;
constexpr uint8_t kWriteMemory = 0x22;
constexpr uint8_t kEraseMemory = 0x23;
constexpr uint8_t kCallProc = 0x30;
constexpr uint8_t kFuncletBufferInfo = 0x31;
constexpr uint8_t kExit = 0x70;

// SNPD sub-steps.
constexpr uint8_t kSnpdInit = 0x00;
constexpr uint8_t kSnpdAssign = 0x02;
constexpr uint8_t kSnpdStore = 0x03;
constexpr uint8_t kSnpdEnd = 0x04;

// 16 << 20 is 16,777,216 bytes.
constexpr uint64_t kMaxCheckLength = 16u << 20;

using Bytes = std::vector<uint8_t>;

// Ok is the two-byte positive answer that every accepting setter returns; Nrc builds the
// three-byte negative answer that names the service and the code.
Bytes Ok() { return {kPositive, 0x01}; }
Bytes Nrc(uint8_t code) { return {kNegative, kService, code}; }

// Memory ids whose address and length fields are 32 bits wide; all others carry 16 bits.
bool WideFields(uint8_t id) { return (id >= 0x40 && id <= 0x44) || (id >= 0xC0 && id <= 0xC2); }

// Assembles width bytes little-endian, for example {0x34, 0x12} with width 2 gives 0x1234; width
// must be 4 or less.
uint32_t ReadLE(const uint8_t* p, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

// Walks the range one page at a time: each chunk ends at the page boundary or at the end of the
// request. A read from kPageSize - 2 for 5 bytes takes 2 bytes, then 3 from the next page. Missing
// pages read as fill and are not created.
void V2SparseMemory::Read(uint64_t address, size_t size, uint8_t fill, uint8_t* out) const {
  for (size_t i = 0; i < size;) {
    const uint64_t at = address + i;
    const uint64_t in_page = at % kPageSize;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, size - i));
    auto it = pages_.find(at / kPageSize);
    if (it == pages_.end())
      std::fill_n(out + i, chunk, fill);
    else
      std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(in_page), chunk, out + i);
    i += chunk;
  }
}

// Creates the page on first touch, filled with fill, so the bytes around a partial write keep
// reading as that fill.
std::vector<uint8_t>& V2SparseMemory::Page(uint64_t page, uint8_t fill) {
  auto it = pages_.find(page);
  if (it == pages_.end()) it = pages_.emplace(page, std::vector<uint8_t>(kPageSize, fill)).first;
  return it->second;
}

// Same chunking as Read, but every touched page is created, using the section's fill.
void V2SparseMemory::Write(uint64_t address, const uint8_t* data, size_t size, uint8_t fill) {
  for (size_t i = 0; i < size;) {
    const uint64_t at = address + i;
    const uint64_t in_page = at % kPageSize;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, size - i));
    std::copy_n(data + i, chunk, Page(at / kPageSize, fill).begin() + static_cast<std::ptrdiff_t>(in_page));
    i += chunk;
  }
}

// The value is both the fill of any newly created page and the byte written, so every page in the
// range is allocated.
void V2SparseMemory::Fill(uint64_t address, uint64_t size, uint8_t value) {
  for (uint64_t i = 0; i < size;) {
    const uint64_t at = address + i;
    const uint64_t in_page = at % kPageSize;
    const uint64_t chunk = std::min<uint64_t>(kPageSize - in_page, size - i);
    std::fill_n(Page(at / kPageSize, value).begin() + static_cast<std::ptrdiff_t>(in_page), chunk, value);
    i += chunk;
  }
}

V2Device::V2Device(V2DeviceConfig config, V2Clock clock) : config_(std::move(config)), clock_(std::move(clock)) {
  // Each section in the CPU space starts out holding its own fill byte there, whichever view reads
  // it; where ranges overlap the smaller one wins (the flat views cover everything). Huge views
  // are left to the reader's fill, so they cost nothing until written.
  constexpr uint64_t kLargestPrefill = 1u << 20;
  // Only CPU-space sections up to 1 MiB are prefilled; larger ones rely on the fill passed to each
  // Read.
  std::vector<const V2MemorySection*> mapped;
  for (const V2MemorySection& section : config_.sections)
    if (section.cpu_space && section.size <= kLargestPrefill) mapped.push_back(&section);
  // Sorting by descending size fills the large sections first, so smaller overlapping ones
  // overwrite them. The stable sort keeps config order among equal sizes, so the later of two
  // equal sections wins.
  std::stable_sort(mapped.begin(), mapped.end(),
                   [](const V2MemorySection* a, const V2MemorySection* b) { return a->size > b->size; });
  for (const V2MemorySection* section : mapped) cpu_space_.Fill(section->cpu_address, section->size, section->fill);
  // PowerOn also applies the NAD, rate and key overrides from the config records.
  PowerOn();
}

// An injected clock, when set, replaces the platform clock, which lets tests drive time.
uint64_t V2Device::Now() const { return clock_ ? clock_() : platform::NowMicroseconds(); }

bool V2Device::Busy() const { return Now() < busy_until_; }

const V2MemorySection* V2Device::FindSection(uint8_t id) const {
  for (const V2MemorySection& section : config_.sections)
    if (section.id == id) return &section;
  return nullptr;
}

// CPU-space sections address the shared map at their cpu_address; every other section has its own
// map, keyed by id and starting at 0, which is created here on first use.
V2SparseMemory& V2Device::SpaceOf(const V2MemorySection& section, uint64_t* base) {
  *base = section.cpu_space ? section.cpu_address : 0;
  return section.cpu_space ? cpu_space_ : own_spaces_[section.id];
}

// An unwritten own-space section reads from a static empty map, so every byte comes back as the
// section fill and nothing is created.
const V2SparseMemory& V2Device::SpaceOf(const V2MemorySection& section, uint64_t* base) const {
  static const V2SparseMemory kEmpty;
  *base = section.cpu_space ? section.cpu_address : 0;
  if (section.cpu_space) return cpu_space_;
  auto it = own_spaces_.find(section.id);
  return it == own_spaces_.end() ? kEmpty : it->second;
}

// Gives tests raw access without passwords, readability or alignment rules. An unknown section or
// a range past the section end yields an empty vector.
std::vector<uint8_t> V2Device::PeekMemory(uint8_t section_id, uint64_t offset, size_t size) const {
  const V2MemorySection* section = FindSection(section_id);
  if (section == nullptr || offset + size > section->size) return {};
  uint64_t base = 0;
  std::vector<uint8_t> bytes(size);
  SpaceOf(*section, &base).Read(base + offset, size, section->fill, bytes.data());
  return bytes;
}

// Writes straight into memory, ignoring the passwords and the write modes (set-bits-only, AND).
bool V2Device::PokeMemory(uint8_t section_id, uint64_t offset, const std::vector<uint8_t>& bytes) {
  const V2MemorySection* section = FindSection(section_id);
  if (section == nullptr || offset + bytes.size() > section->size) return false;
  uint64_t base = 0;
  SpaceOf(*section, &base).Write(base + offset, bytes.data(), bytes.size(), section->fill);
  return true;
}

void V2Device::PowerOff() {
  powered_ = false;
  ResetVolatileState();
}

// The order sets the priority: configured defaults first, then the CONFIG block's fields, and last
// a one-byte device-address record, which overrides the NAD. A zero rate in the block keeps the
// configured rate.
void V2Device::PowerOn() {
  powered_ = true;
  ResetVolatileState();
  nad_ = config_.nad;
  bit_rate_ = config_.bit_rate;
  if (config_.config) {
    const Bytes& block = config_.config->bytes;
    const V2ConfigFields& fields = config_.config_fields;
    if (fields.nad_offset && *fields.nad_offset < block.size()) nad_ = block[*fields.nad_offset];
    if (fields.bit_rate_offset && *fields.bit_rate_offset + 4 <= block.size()) {
      const uint32_t rate = ReadLE(block.data() + *fields.bit_rate_offset, 4);
      if (rate != 0) bit_rate_ = rate;
    }
    // The key is copied into config_.key, the value SetKey compares against.
    if (fields.key_offset && *fields.key_offset + kZORDeviceKeySize <= block.size())
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(*fields.key_offset), kZORDeviceKeySize,
                  config_.key.begin());
  }
  if (config_.device_address && config_.device_address->bytes.size() == 1) nad_ = config_.device_address->bytes[0];
}

// Clears only session state. The NAD, bit rate, memory, faults and call counters survive, so an
// assigned but unstored SNPD address lasts until the next PowerOn reloads config_.nad.
void V2Device::ResetVolatileState() {
  bootloader_ = false;
  key_accepted_ = false;
  passwords_given_.clear();
  request_.Reset();
  pending_.clear();
  pending_next_ = 0;
  rate_after_answer_.reset();
  exit_after_answer_ = false;
  busy_until_ = 0;
  snpd_active_ = false;
  snpd_addressed_ = false;
}

// Returns whether the device took the frame. The end time is recorded even when the frame is then
// dropped, because busy times are counted from it.
bool V2Device::OnMasterRequest(std::span<const uint8_t> frame, uint32_t bus_bit_rate, std::optional<uint64_t> end_us) {
  if (!powered_ || frame.empty() || bus_bit_rate != bit_rate_) return false;
  frame_end_us_ = end_us.value_or(Now());
  // Busy with flash work: the UART is not served, the frame is lost.
  if (Busy()) return false;
  // Each pending count drops one broadcast frame, whatever it holds.
  if (frame[0] == kZORBroadcastNAD && faults_.miss_broadcast > 0) {
    --faults_.miss_broadcast;
    return false;
  }
  // Drops one broadcast request for the named sub-function. Only the single frame or the first
  // frame is matched; the consecutive frames that follow are still taken.
  if (frame[0] == kZORBroadcastNAD && faults_.miss_broadcast_request && frame.size() >= 5) {
    // [NAD, PCI, 0xBB, sub] of a single frame, [NAD, PCI, LEN, 0xBB, sub] of a first frame.
    const uint8_t type = frame[1] & 0xF0;
    const size_t at = type == 0x00 ? 2 : 3;
    if ((type == 0x00 || type == 0x10) && frame[at] == 0xBB && frame[at + 1] == *faults_.miss_broadcast_request) {
      faults_.miss_broadcast_request.reset();
      return false;
    }
  }
  HandleFrame(frame);
  return true;
}

void V2Device::HandleFrame(std::span<const uint8_t> frame) {
  const uint8_t nad = frame[0];
  if (nad != nad_ && nad != kZORBroadcastNAD) return;
  // A new request ends whatever answer was still open; what waited for an answer that was never
  // fetched happens now, as the device's own time-out would do it.
  const uint8_t type = frame.size() > 1 ? frame[1] & 0xF0 : 0xFF;
  // Only a single frame or a first frame starts a new request; consecutive frames continue the one
  // being received.
  if ((type == 0x00 || type == 0x10) && !pending_.empty()) FinishAnswer();
  // A refused frame drops the request silently, as the transport layer prescribes for a slave.
  if (request_.Take(frame) != TpReceiver::Result::kComplete) return;
  const Bytes payload = request_.Payload();
  request_.Reset();
  // The NAD of the completing frame decides broadcast handling for the whole PDU.
  HandlePdu(nad, payload);
}

void V2Device::HandlePdu(uint8_t nad, const Bytes& payload) {
  if (payload.empty()) return;
  if (payload[0] == kReadByIdentifier) {
    HandleReadByIdentifier(nad, payload);
  } else if (payload[0] == config_.snpd_service_id && nad == kZORBroadcastNAD) {
    HandleSnpd(payload);
  } else if (payload[0] == kService) {
    HandleBootloader(nad, payload);
  }
}

// The payload is [SID, identifier, supplier LE, function LE]. Broadcasts are ignored, and either
// id may be its wildcard. The answer needs neither bootloader mode nor the key, and it adds no
// busy time.
void V2Device::HandleReadByIdentifier(uint8_t nad, const Bytes& payload) {
  if (nad == kZORBroadcastNAD || payload.size() != 6) return;
  const uint16_t supplier = static_cast<uint16_t>(ReadLE(&payload[2], 2));
  const uint16_t function = static_cast<uint16_t>(ReadLE(&payload[4], 2));
  const V2Identification& id = config_.identification;
  if ((supplier != kSupplierWildcard && supplier != id.supplier_id) ||
      (function != kFunctionWildcard && function != id.function_id))
    return;
  Bytes answer;
  // Identifier 0 answers the supplier, the function (both LE) and the variant; identifier 1
  // answers the 32-bit serial LE. Any other identifier gets a negative answer.
  if (payload[1] == 0) {
    answer = {kReadByIdentifierPositive,
              static_cast<uint8_t>(id.supplier_id),
              static_cast<uint8_t>(id.supplier_id >> 8),
              static_cast<uint8_t>(id.function_id),
              static_cast<uint8_t>(id.function_id >> 8),
              id.variant};
  } else if (payload[1] == 1) {
    answer = {kReadByIdentifierPositive, static_cast<uint8_t>(id.serial), static_cast<uint8_t>(id.serial >> 8),
              static_cast<uint8_t>(id.serial >> 16), static_cast<uint8_t>(id.serial >> 24)};
  } else {
    answer = {kNegative, kReadByIdentifier, kNotSupported};
  }
  Queue(answer, 0);
}

// SNPD frames: [SID, supplier 0x7FFF LE, sub-step, method id, NAD]. Sub-step 0 opens the run for
// every device that is in bootloader mode with its key; 1 starts the measurement; 2 offers a NAD,
// which the waiting device that sees no current from unaddressed nodes behind it takes at once;
// 3 stores the new NAD for the next power-on; 4 ends the run.
void V2Device::HandleSnpd(const Bytes& payload) {
  if (payload.size() != 6) return;
  const uint16_t supplier = static_cast<uint16_t>(ReadLE(&payload[1], 2));
  if (supplier != kSupplierWildcard && supplier != config_.identification.supplier_id) return;
  if (payload[4] != config_.snpd_method_id) return;
  const uint8_t step = payload[3];
  if (step == kSnpdInit) {
    // A device outside bootloader mode, or without the key, never joins a run.
    if (!bootloader_ || !key_accepted_) return;
    snpd_active_ = true;
    snpd_addressed_ = false;
    return;
  }
  // Steps other than 2, 3 and 4 change nothing here.
  if (!snpd_active_) return;
  if (step == kSnpdAssign) {
    // A device takes at most one NAD per run. snpd_downstream_current_ must be set before the
    // frame arrives (V2DeviceBus::MasterRequest or the bus group does this).
    if (!snpd_addressed_ && !snpd_downstream_current_) {
      nad_ = payload[5];
      snpd_addressed_ = true;
    }
  } else if (step == kSnpdStore) {
    if (snpd_addressed_) PersistNad();
  } else if (step == kSnpdEnd) {
    snpd_active_ = false;
  }
}

// Writes the NAD into every place PowerOn reads it from, so the address survives a power cycle.
void V2Device::PersistNad() {
  config_.nad = nad_;
  const std::optional<size_t>& offset = config_.config_fields.nad_offset;
  if (config_.config && offset && *offset < config_.config->bytes.size()) config_.config->bytes[*offset] = nad_;
  if (config_.device_address && config_.device_address->bytes.size() == 1) config_.device_address->bytes[0] = nad_;
}

void V2Device::HandleBootloader(uint8_t nad, const Bytes& payload) {
  // kEnter has the same value as the no-response bit, so this test must come before the bit is
  // masked off below. An enter request longer than two bytes is dropped without effect.
  if (payload.size() >= 2 && payload[1] == kEnter) {
    // Only the broadcast enters: a device never takes the request at its own NAD.
    if (payload.size() == 2 && nad == kZORBroadcastNAD) bootloader_ = true;
    return;
  }
  // Outside bootloader mode every other request is ignored silently.
  if (!bootloader_) return;
  const bool broadcast = nad == kZORBroadcastNAD;
  if (payload.size() < 2) {
    if (!broadcast) Queue(Nrc(kFormatError), 0);
    return;
  }
  const uint8_t sub_function = payload[1] & static_cast<uint8_t>(~kNoResponseBit);
  // Serve reads answer_suppressed_ (SetCurrentSpeed uses it), so it has to be set first.
  answer_suppressed_ = broadcast || (payload[1] & kNoResponseBit) != 0;

  // The negative-answer fault fires once, only on an answered request, and optionally only for one
  // sub-function. The request itself is then not served.
  if (!answer_suppressed_ && faults_.negative &&
      (!faults_.negative->sub_function || *faults_.negative->sub_function == sub_function)) {
    const uint8_t code = faults_.negative->code;
    faults_.negative.reset();
    Queue(Nrc(code), 0);
    return;
  }

  const Bytes params(payload.begin() + 2, payload.end());
  // The default busy time; Serve raises it for configuration and memory work.
  uint64_t busy_us = config_.busy.other_us;
  Bytes answer = Serve(sub_function, params, &busy_us);
  // The substituted answer replaces what Serve returned, but Serve's side effects have already
  // happened.
  if (faults_.answer && faults_.answer->first == sub_function) {
    answer = faults_.answer->second;
    faults_.answer.reset();
  }
  // The busy time still applies, but faults_.extra_busy_us stays set for the next queued answer.
  if (answer_suppressed_) {
    // Whatever waited for the answer happens now.
    if (exit_after_answer_) ResetVolatileState();
    busy_until_ = frame_end_us_ + busy_us;
    return;
  }
  Queue(answer, busy_us);
}

Bytes V2Device::Serve(uint8_t sub_function, const Bytes& params, uint64_t* busy_us) {
  // Without the key, only reading the bootloader info and setting the key are served.
  if (sub_function != kReadBootloaderInfo && sub_function != kSetKey && !key_accepted_) return Nrc(kAccessDenied);
  switch (sub_function) {
    case kReadBootloaderInfo:
    case kReadStaticConfig:
    case kReadConf:
    case kReadAppInfo:
    case kReadAccessFlags:
    case kReadDeviceAddress:
    case kFuncletBufferInfo:
      // The read requests carry no parameters.
      if (!params.empty()) return Nrc(kFormatError);
      return ReadRecord(sub_function);
    case kSetKey:
      return SetKey(params);
    case kSetCurrentSpeed:
      return SetCurrentSpeed(params);
    case kSetMemPasswords:
      *busy_us = config_.busy.config_us;
      return SetMemPasswords(params);
    case kSetConf:
      *busy_us = config_.busy.config_us;
      return SetConfig(params);
    case kModifyAppInfo:
      return ModifyAppInfo(params);
    case kSetDeviceAddress:
      *busy_us = config_.busy.config_us;
      return SetDeviceAddress(params);
    case kReadMemory:
    case kCheckMemory:
    case kWriteMemory:
    case kEraseMemory:
      return MemoryRequest(sub_function, params, busy_us);
    case kCallProc:
      return CallProcedure(params, busy_us);
    case kExit:
      return Exit(params);
    default:
      return Nrc(kNotSupported);
  }
}

// CONFIG and the device address come from their own fields, and every other record from the
// records map by sub-function. The answer is [positive, tag, bytes...].
Bytes V2Device::ReadRecord(uint8_t sub_function) {
  const V2Record* record = nullptr;
  if (sub_function == kReadConf) {
    if (config_.config) record = &*config_.config;
  } else if (sub_function == kReadDeviceAddress) {
    if (config_.device_address) record = &*config_.device_address;
  } else {
    auto it = config_.records.find(sub_function);
    if (it != config_.records.end()) record = &it->second;
  }
  if (record == nullptr) return Nrc(kNotSupported);
  Bytes answer;
  answer.reserve(record->bytes.size() + 2);
  answer.push_back(kPositive);
  answer.push_back(record->tag);
  for (uint8_t b : record->bytes) answer.push_back(b);
  // The fault fires once. A negative length delta never trims below one byte: for a 3-byte record
  // (a 5-byte answer), a delta of -10 removes min(4, 10) = 4 bytes, leaving only the positive
  // code.
  if (faults_.record_fault && (!faults_.record_sub_function || *faults_.record_sub_function == sub_function)) {
    faults_.record_fault = false;
    if (faults_.record_tag) answer[1] = *faults_.record_tag;
    if (faults_.record_length_delta > 0)
      answer.resize(answer.size() + static_cast<size_t>(faults_.record_length_delta), 0x00);
    if (faults_.record_length_delta < 0)
      answer.resize(answer.size() - std::min(answer.size() - 1, static_cast<size_t>(-faults_.record_length_delta)));
  }
  return answer;
}

// A wrong key also revokes a key accepted earlier and forgets every password given.
Bytes V2Device::SetKey(const Bytes& params) {
  if (params.size() != kZORDeviceKeySize) return Nrc(kFormatError);
  key_accepted_ = std::equal(params.begin(), params.end(), config_.key.begin());
  if (!key_accepted_) passwords_given_.clear();
  return key_accepted_ ? Ok() : Nrc(kAccessDenied);
}

// [0x00, bit rate 24 bits LE]. The response form is answered at the new rate, or at the old one
// when the device is built so; the no-response form switches at once.
Bytes V2Device::SetCurrentSpeed(const Bytes& params) {
  if (params.size() != 4) return Nrc(kFormatError);
  // For example, params {0x00, 0x80, 0x25, 0x00} give 0x2580 = 9600. A rate switched here is
  // already the one Queue records for the answer; a deferred rate applies in FinishAnswer, after
  // the last answer frame.
  const uint32_t rate = ReadLE(&params[1], 3);
  if (params[0] != 0x00 || rate == 0) return Nrc(kOutOfRange);
  if (answer_suppressed_ || !config_.answer_speed_change_at_old_rate)
    bit_rate_ = rate;
  else
    rate_after_answer_ = rate;
  return Ok();
}

// A section or config with no password counts as unlocked.
bool V2Device::PasswordGiven(const std::optional<ZORMemPasswordBlock>& block) const {
  if (!block) return true;
  return std::find(passwords_given_.begin(), passwords_given_.end(), *block) != passwords_given_.end();
}

// [tag 2, 7-byte block]. A block that unlocks nothing the device knows is refused.
Bytes V2Device::SetMemPasswords(const Bytes& params) {
  // The checks run in order, so an empty request is a format error and a wrong tag is out of range
  // before the size is looked at. A block given twice is stored once.
  if (params.empty()) return Nrc(kFormatError);
  if (params[0] != kZORMemPasswordRecordTag) return Nrc(kOutOfRange);
  if (params.size() != 1 + kZORMemPasswordBlockSize) return Nrc(kFormatError);
  ZORMemPasswordBlock block;
  std::copy(params.begin() + 1, params.end(), block.begin());
  // A block is known when it matches the config password or the password of any section.
  bool known = config_.config_password == block;
  for (const V2MemorySection& section : config_.sections) known = known || section.password == block;
  if (!known) return Nrc(kAccessDenied);
  if (!PasswordGiven(block)) passwords_given_.push_back(block);
  return Ok();
}

// [tag, block]: replaces the CONFIG block when tag and size are those of the stored one.
Bytes V2Device::SetConfig(const Bytes& params) {
  if (!config_.config) return Nrc(kNotSupported);
  if (params.empty()) return Nrc(kFormatError);
  if (params[0] != config_.config->tag) return Nrc(kOutOfRange);
  // The subtraction cannot wrap, because the request was checked to be non-empty above.
  if (params.size() - 1 != config_.config->bytes.size()) return Nrc(kFormatError);
  if (!PasswordGiven(config_.config_password)) return Nrc(kAccessDenied);
  const std::optional<size_t>& rate_offset = config_.config_fields.bit_rate_offset;
  const bool has_rate = rate_offset && *rate_offset + 4 <= config_.config->bytes.size();
  const uint32_t old_rate = has_rate ? ReadLE(config_.config->bytes.data() + *rate_offset, 4) : 0;
  config_.config->bytes.assign(params.begin() + 1, params.end());
  if (has_rate && config_.config_fields.bit_rate_switches_on_write) {
    // Only a changed rate switches: a record written back with its stored rate leaves the device
    // at the rate it runs at.
    const uint32_t rate = ReadLE(config_.config->bytes.data() + *rate_offset, 4);
    if (rate != 0 && rate != old_rate) bit_rate_ = rate;  // the host switches before it asks for the answer
  }
  return Ok();
}

// Only the stored record changes; nad_ takes the new address at the next PowerOn.
Bytes V2Device::SetDeviceAddress(const Bytes& params) {
  if (!config_.device_address) return Nrc(kNotSupported);
  if (params.empty()) return Nrc(kFormatError);
  if (params[0] != config_.device_address->tag) return Nrc(kOutOfRange);
  if (params.size() - 1 != config_.device_address->bytes.size()) return Nrc(kFormatError);
  if (!PasswordGiven(config_.config_password)) return Nrc(kAccessDenied);
  config_.device_address->bytes.assign(params.begin() + 1, params.end());
  return Ok();
}

// Only counts the call and keeps the value.
Bytes V2Device::ModifyAppInfo(const Bytes& params) {
  if (params.size() != 1) return Nrc(kFormatError);
  ++calls_.app_info_changes;
  calls_.app_info_value = params[0];
  return Ok();
}

// [memory id, address, length] for read, check and erase; [memory id, address, data] for write.
// Address and length are 32 bits wide for the wide memory ids, else 16 bits, little-endian. The
// address is the offset of the first byte from the start of the section.
Bytes V2Device::MemoryRequest(uint8_t sub_function, const Bytes& params, uint64_t* busy_us) {
  if (params.empty()) return Nrc(kFormatError);
  const V2MemorySection* section = FindSection(params[0]);
  if (section == nullptr) return Nrc(kOutOfRange);
  const size_t width = WideFields(section->id) ? 4 : 2;
  if (params.size() < 1 + width) return Nrc(kFormatError);
  const uint64_t offset = ReadLE(&params[1], width);
  uint64_t length = 0;
  if (sub_function == kWriteMemory) {
    length = params.size() - 1 - width;
  } else {
    if (params.size() != 1 + 2 * width) return Nrc(kFormatError);
    length = ReadLE(&params[1 + width], width);
  }

  // A check keeps a page of 1, so any alignment passes; a page of 0 always fails alignment.
  uint32_t page = 1;
  switch (sub_function) {
    case kReadMemory:
      if (!section->readable) return Nrc(kAccessDenied);
      page = section->read_page;
      break;
    case kWriteMemory:
      if (!section->writable || !PasswordGiven(section->password)) return Nrc(kAccessDenied);
      page = section->write_page;
      break;
    case kEraseMemory:
      if (!section->erasable || !PasswordGiven(section->password)) return Nrc(kAccessDenied);
      page = section->erase_page;
      break;
    default:
      break;
  }
  // A check may cover no bytes at all (the check's initial value); nothing else may.
  if ((length == 0 && sub_function != kCheckMemory) || offset + length > section->size) return Nrc(kOutOfRange);
  // With a page of 128, offset 256 passes but length 16 fails (16 % 128 = 16).
  if (page == 0 || offset % page != 0 || length % page != 0) return Nrc(kAlignment);

  uint64_t base = 0;
  V2SparseMemory& memory = SpaceOf(*section, &base);
  const uint64_t at = base + offset;
  // Busy times set on the section override the device-wide ones.
  const V2SectionBusyTimes busy = section->busy.value_or(V2SectionBusyTimes{
      config_.busy.read_us, config_.busy.write_us, config_.busy.erase_us, config_.busy.check_us});
  switch (sub_function) {
    case kReadMemory: {
      // The positive byte plus the data must fit one transport PDU.
      if (1 + length > kTpMaxPayload) return Nrc(kTooLong);
      *busy_us = busy.read_us;
      Bytes answer(1 + static_cast<size_t>(length));
      answer[0] = kPositive;
      memory.Read(at, static_cast<size_t>(length), section->fill, answer.data() + 1);
      return answer;
    }
    case kCheckMemory: {
      // A simulator limit, far above any real section but the flat views of the whole space.
      if (length > kMaxCheckLength) return Nrc(kOutOfRange);
      // The check object comes from the integrity-check factory and goes back to it through the
      // deleter on every return path.
      std::unique_ptr<CIntegrityCheck, void (*)(CIntegrityCheck*)> check(
          CreateIntegrityCheck(static_cast<uint32_t>(section->check_type)), &DeleteIntegrityCheck);
      // Nothing to compute with: the request does not fit the section.
      if (!check || check->value_length < 2) return Nrc(kPrecondition);
      *busy_us = busy.check_us;
      check->Reset();
      // Reads in 4096-byte steps, so a long range never needs one buffer of its full length.
      std::vector<uint8_t> chunk(4096);
      for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - done));
        memory.Read(at + done, n, section->fill, chunk.data());
        check->Update(chunk.data(), static_cast<uint32_t>(n));
        done += n;
      }
      check->Finish();
      // Longer values (MD5, the 32-bit checks) answer their low 16 bits.
      return {kPositive, check->value[0], check->value[1]};
    }
    case kWriteMemory: {
      Bytes cells(params.begin() + 1 + static_cast<std::ptrdiff_t>(width), params.end());
      // Busy time grows with the 1 bits written and with the pages. Writing {0xFF, 0x01} with a
      // page of 1 costs write_us + 9 per-bit times + 2 per-page times.
      uint64_t ones = 0;
      for (uint8_t b : cells) ones += static_cast<uint64_t>(std::popcount(b));
      *busy_us = busy.write_us + ones * section->write_busy_per_one_bit_us +
                 length / page * section->write_busy_per_page_us;
      if (section->write_sets_bits_only || section->write_ands) {
        Bytes stored(cells.size());
        memory.Read(at, stored.size(), section->fill, stored.data());
        for (size_t i = 0; i < cells.size(); ++i) {
          // Set-bits-only keeps every bit that is already set.
          if (section->write_sets_bits_only) cells[i] |= stored[i];
          if (section->write_ands) cells[i] &= stored[i];
        }
      }
      memory.Write(at, cells.data(), cells.size(), section->fill);
      return Ok();
    }
    default:  // erase
      *busy_us = busy.erase_us;
      // Erasing writes the section fill over the range.
      memory.Fill(at, length, section->fill);
      return Ok();
  }
}

// [memory id, address 16 or 32 bits LE].
Bytes V2Device::CallProcedure(const Bytes& params, uint64_t* busy_us) {
  if (params.empty()) return Nrc(kFormatError);
  // The 16-bit call form names the FLAT_16BIT view (0xC1) with a 16-bit address.
  const size_t width = WideFields(params[0]) && params[0] != 0xC1 ? 4 : 2;
  if (params.size() != 1 + width) return Nrc(kFormatError);
  if (config_.procedure_memory_id && params[0] != *config_.procedure_memory_id) return Nrc(kOutOfRange);
  ++calls_.procedure_calls;
  calls_.procedure_memory_id = params[0];
  calls_.procedure_address = ReadLE(&params[1], width);
  *busy_us = config_.busy.call_proc_us;
  return Ok();
}

// [mode, delay 16 bits LE]: back to the application once the answer is out.
Bytes V2Device::Exit(const Bytes& params) {
  if (params.size() != 3) return Nrc(kFormatError);
  ++calls_.exits;
  calls_.exit_mode = params[0];
  calls_.exit_delay = static_cast<uint16_t>(ReadLE(&params[1], 2));
  // The return to application mode waits for FinishAnswer, or happens at once in HandleBootloader
  // when no answer is sent.
  exit_after_answer_ = true;
  return Ok();
}

// The busy time counts from the end of the request frame, plus a one-shot extra. The answer is
// split using the current NAD and sent at the current rate, so changes made while serving the
// request show in it.
void V2Device::Queue(const Bytes& answer, uint64_t busy_us) {
  busy_until_ = frame_end_us_ + busy_us + faults_.extra_busy_us;
  faults_.extra_busy_us = 0;
  pending_ = TpSplit(nad_, answer);
  pending_next_ = 0;
  pending_bit_rate_ = bit_rate_;
}

// Runs after the last answer frame is fetched, or when a new request starts. Only then do a
// deferred rate switch and an exit take effect.
void V2Device::FinishAnswer() {
  pending_.clear();
  pending_next_ = 0;
  if (rate_after_answer_) bit_rate_ = *rate_after_answer_;
  rate_after_answer_.reset();
  if (exit_after_answer_) ResetVolatileState();
}

std::optional<V2SlaveResponse> V2Device::OnSlaveResponseHeader(uint32_t bus_bit_rate, std::optional<uint64_t> at_us) {
  if (!powered_ || bus_bit_rate != bit_rate_) return std::nullopt;
  // While busy, or with nothing queued, the header goes unanswered.
  if (pending_next_ >= pending_.size() || at_us.value_or(Now()) < busy_until_) return std::nullopt;
  // The silent fault is not cleared here; the device stays silent as long as it is set.
  if (faults_.silent) return std::nullopt;

  V2SlaveResponse response;
  response.data = pending_[pending_next_++];
  response.bit_rate = faults_.answer_bit_rate != 0 ? faults_.answer_bit_rate : pending_bit_rate_;
  if (faults_.bad_checksum > 0) {
    --faults_.bad_checksum;
    response.bad_checksum = true;
  }
  if (faults_.short_response) {
    response.size = std::min(*faults_.short_response, kTpFrameSize);
    faults_.short_response.reset();
  }
  response.delay_us = std::exchange(faults_.late_us, 0);
  // A positive slow_frames slows that many frames, and a negative one slows every frame, since it
  // never reaches zero.
  if (faults_.slow_frames != 0) {
    if (faults_.slow_frames > 0) --faults_.slow_frames;
    response.gap_us = faults_.slow_gap_us;
  }
  // Finishing as soon as the last frame is handed out means a deferred rate or exit applies before
  // the next header.
  if (pending_next_ == pending_.size()) FinishAnswer();
  return response;
}

// Two passes: every device's downstream current is worked out before any device hears the frame,
// so a NAD taken in this frame cannot change another device's decision for the same frame. Current
// flows when another device farther down the bus is still waiting for an address at the bus rate.
// Returns how many devices took the frame.
int V2DeviceBus::MasterRequest(const TpFrame& frame) {
  int heard = 0;
  for (V2Device* device : devices_) {
    bool downstream = false;
    for (const V2Device* other : devices_)
      downstream = downstream || (other != device && other->BusPosition() > device->BusPosition() &&
                                  other->SnpdWaitingForAddress() && other->BitRate() == bit_rate_);
    device->SetSnpdDownstreamCurrent(downstream);
  }
  for (V2Device* device : devices_)
    if (device->OnMasterRequest(frame, bit_rate_)) ++heard;
  return heard;
}

int V2DeviceBus::SendPdu(uint8_t nad, const std::vector<uint8_t>& payload) {
  const std::vector<TpFrame> frames = TpSplit(nad, payload);
  int heard = 0;
  // The result counts the devices that took the last frame only.
  for (const TpFrame& frame : frames) heard = MasterRequest(frame);
  return heard;
}

// No answer at all yields nullopt. Answers that overlap are ANDed byte by byte, the longest size
// wins, and the shortest delay and gap win. Any difference in content or size is reported as a bad
// checksum. The answer counts as garbled if any device sent at another rate.
std::optional<V2DeviceBus::Answer> V2DeviceBus::SlaveResponseHeader() {
  std::optional<Answer> answer;
  for (V2Device* device : devices_) {
    std::optional<V2SlaveResponse> response = device->OnSlaveResponseHeader(bit_rate_);
    if (!response) continue;
    if (!answer) {
      answer = Answer{*response, 1, response->bit_rate != bit_rate_};
      continue;
    }
    // Dominant zero bits win on the wire.
    V2SlaveResponse& bus = answer->response;
    bool differs = bus.size != response->size;
    for (size_t i = 0; i < kTpFrameSize; ++i) {
      differs = differs || bus.data[i] != response->data[i];
      bus.data[i] &= response->data[i];
    }
    bus.size = std::max(bus.size, response->size);
    bus.delay_us = std::min(bus.delay_us, response->delay_us);
    bus.gap_us = std::min(bus.gap_us, response->gap_us);
    bus.bad_checksum = bus.bad_checksum || response->bad_checksum || differs;
    answer->garbled = answer->garbled || response->bit_rate != bit_rate_;
    ++answer->answering;
  }
  return answer;
}

}  // namespace sim
