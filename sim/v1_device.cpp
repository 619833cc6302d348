/*
 * Simulates one first-generation bootloader device in two dialects chosen by V1(): its configured
 * memories as byte images, its configuration items and the commands it obeys. OnMasterFrame
 * filters each master frame by power, busy time, NAD and injected faults, and handles entry into
 * bootloader mode and V1 frame numbering. It then passes the command to Execute, whose handlers
 * update memory and state and prepare answers in reply_, block_reply_ or diag_reply_. OnHeader
 * hands a prepared answer out with the answer faults applied. Transfer, Row and erase state carry
 * a programming sequence across several frames, and Work extends the busy time during which
 * traffic is ignored.
 */
#include "sim/v1_device.h"

#include <algorithm>
#include <utility>

#include "bootloader/core/device_constants.h"
#include "foundation/integrity_check.h"

namespace sim {
namespace {

constexpr uint8_t kBroadcast = 0x7F;
constexpr uint8_t kOk = 0xFF;
constexpr uint8_t kErrGuard = 0x01;
constexpr uint8_t kErrCrc = 0x02;
constexpr uint8_t kErrRange = 0x03;
constexpr uint8_t kErrUnknown = 0x04;
constexpr uint8_t kErrChip = 0x05;
constexpr uint8_t kErrOrder = 0x06;
constexpr uint8_t kErrRefused = 0x07;

constexpr uint8_t kEnter = 0xFF;
constexpr uint8_t kStatus = 0xFE;
constexpr uint8_t kRestore = 0xFD;
constexpr uint8_t kConfig = 0xFC;
constexpr uint8_t kCookie = 0xFB;
constexpr uint8_t kResetNad = 0xF1;
constexpr uint8_t kClose = 0xF0;
constexpr uint8_t kCallProcedure = 0xCC;
constexpr uint8_t kDataWrite = 0xC8;
constexpr uint8_t kBlockRead = 0xC4;
constexpr uint8_t kProgramSetup = 0xBF;
constexpr uint8_t kProgramData = 0xBC;
constexpr uint8_t kEraseStatus = 0x83;
constexpr uint8_t kEraseSelect = 0x7F;
constexpr uint8_t kMtpStatus = 0x45;
constexpr uint8_t kProgramStatus = 0x42;
constexpr uint8_t kSfrWord = 0x38;
constexpr uint8_t kRowSetup = 0x10;
constexpr uint8_t kRowData = 0xEF;

constexpr uint8_t kItemDivider = 0x04;
constexpr uint8_t kItemInitialNad = 0x02;
constexpr uint8_t kItemTimeWindow = 0x00;
constexpr uint8_t kItemSerialLow = 0x0B;
constexpr uint8_t kItemSerialHigh = 0x0C;

constexpr size_t kRowSize = 64;

// Runs the integrity-check class over the bytes, skipping Update for an empty span. The result
// takes value[0] as the low byte and value[1] as the high byte.
uint16_t Crc16(std::span<const uint8_t> bytes) {
  CIntegrityCheck_KorvaSysROM16 crc;
  crc.Reset();
  if (!bytes.empty()) crc.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  crc.Finish();
  return static_cast<uint16_t>(crc.value[0] | (crc.value[1] << 8));
}

// Big-endian pair: Be16(0x12, 0x34) is 0x1234.
uint16_t Be16(uint8_t high, uint8_t low) { return static_cast<uint16_t>((high << 8) | low); }

}  // namespace

// default_items_ reads config_.items after the move, so config_ must be initialised first. Each
// memory image starts filled with its fill byte, and PowerOn sets the rest of the state.
V1Device::V1Device(V1DeviceConfig config) : config_(std::move(config)), default_items_(config_.items) {
  for (const V1Memory& memory : config_.memories) memory_.emplace_back(memory.size, memory.fill);
  PowerOn();
}

// Clears the per-session state but keeps write_status_, erase_status_, cookie_, faults_ and
// calls_. The NAD comes from config_.nad, which position-detection step 3 and an initial-NAD write
// can change, so such a change outlives the power cycle.
void V1Device::PowerOn() {
  powered_ = true;
  bootloader_ = false;
  nad_ = config_.nad;
  bit_rate_ = config_.bit_rate;
  last_number_.reset();
  busy_until_ = 0;
  reply_.reset();
  block_reply_.reset();
  diag_reply_.reset();
  erase_memory_.reset();
  transfer_ = Transfer{};
  row_ = Row{};
  snpd_active_ = false;
  snpd_addressed_ = false;
  soak_written_ = 0;
}

// Unlike PowerOn, keeps the NAD, bit rate, busy time, prepared answers and position-detection
// state.
void V1Device::LeaveBootloader() {
  bootloader_ = false;
  last_number_.reset();
  transfer_ = Transfer{};
  row_ = Row{};
  erase_memory_.reset();
}

// Adds the one-shot extra busy time and only ever extends busy_until_. Example: busy until 5000, a
// call at 1000 for 2000 leaves it at 5000.
void V1Device::Work(uint64_t at_us, uint64_t us) {
  const uint64_t total = us + faults_.extra_busy_us;
  faults_.extra_busy_us = 0;
  if (total != 0) busy_until_ = std::max(busy_until_, at_us + total);
}

// A pending error applies to the next check for its command, or to any command when error_command
// is unset. That one use consumes it.
bool V1Device::TakeError(uint8_t command, uint8_t* code) {
  if (!faults_.error_code || (faults_.error_command && *faults_.error_command != command)) return false;
  *code = *faults_.error_code;
  faults_.error_code.reset();
  faults_.error_command.reset();
  return true;
}

// Returns an empty vector for an unknown index or a range not fully inside the memory.
std::vector<uint8_t> V1Device::Peek(size_t index, uint32_t address, size_t size) const {
  if (index >= memory_.size() || !Contains(index, address, size)) return {};
  const size_t offset = address - config_.memories[index].address;
  return std::vector<uint8_t>(memory_[index].begin() + static_cast<std::ptrdiff_t>(offset),
                              memory_[index].begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// Writes plainly rather than by programming, and silently ignores a range outside the memory.
void V1Device::Poke(size_t index, uint32_t address, const std::vector<uint8_t>& bytes) {
  if (index < memory_.size() && Contains(index, address, bytes.size())) WriteMemory(index, address, bytes, false);
}

std::optional<std::vector<uint8_t>> V1Device::Item(uint8_t id) const {
  auto it = config_.items.find(id);
  if (it == config_.items.end()) return std::nullopt;
  return it->second.bytes;
}

// The sum is taken in 64 bits so the end cannot wrap. Example: address 0xFFFFFFF0 with size 0x20
// fails instead of passing.
bool V1Device::Contains(size_t index, uint32_t address, uint64_t size) const {
  const V1Memory& memory = config_.memories[index];
  return address >= memory.address && uint64_t{address} + size <= uint64_t{memory.address} + memory.size;
}

// Flash and OTP memories match on program_command, SFR memories on sfr_area, and any other kind on
// kind alone. The first match wins.
std::optional<size_t> V1Device::FindMemory(V1MemoryKind kind, uint8_t code) const {
  for (size_t i = 0; i < config_.memories.size(); ++i) {
    const V1Memory& memory = config_.memories[i];
    if (memory.kind != kind) continue;
    const bool match = (kind == V1MemoryKind::kFlash || kind == V1MemoryKind::kOtp)
                           ? memory.program_command == code
                           : (kind == V1MemoryKind::kSfr ? memory.sfr_area == code : true);
    if (match) return i;
  }
  return std::nullopt;
}

std::optional<size_t> V1Device::FindContaining(uint32_t address, uint32_t size) const {
  for (size_t i = 0; i < config_.memories.size(); ++i)
    if (Contains(i, address, size)) return i;
  return std::nullopt;
}

// The caller must have checked the range with Contains. Programming ANDs, so 0xF0 programmed with
// 0x3C gives 0x30.
void V1Device::WriteMemory(size_t index, uint32_t address, std::span<const uint8_t> bytes, bool program) {
  std::vector<uint8_t>& store = memory_[index];
  const size_t offset = address - config_.memories[index].address;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Programming only clears bits; erasing sets them again.
    store[offset + i] = program ? static_cast<uint8_t>(store[offset + i] & bytes[i]) : bytes[i];
  }
}

// ---- Bus side -----------------------------------------------------------------------------------

bool V1Device::OnMasterFrame(uint8_t frame_id, std::span<const uint8_t> data, uint64_t at_us) {
  // Nothing is heard while unpowered or busy. The return value reports whether this device took
  // the frame.
  if (!powered_ || Busy(at_us)) return false;
  // Diagnostic frames skip the NAD and mode checks here; HandleDiagnostic applies its own.
  if (frame_id == 0x3C) {
    if (data.size() != 8) return false;
    HandleDiagnostic(data);
    return true;
  }
  const size_t expected = frame_id == 0x38 ? 8 : frame_id == 0x39 ? 67 : 0;
  if (expected == 0 || data.size() != expected) return false;
  const uint8_t nad = data[0];
  if (nad != nad_ && nad != kBroadcast) {
    // A command to another device: what this one had prepared is no longer asked for.
    reply_.reset();
    block_reply_.reset();
    return false;
  }
  // A missed broadcast is counted down only for the frame identifier it is limited to, if one is
  // set.
  if (nad == kBroadcast && faults_.miss_broadcast > 0 &&
      (!faults_.miss_broadcast_frame_id || *faults_.miss_broadcast_frame_id == frame_id)) {
    --faults_.miss_broadcast;
    return false;
  }
  // Outside bootloader mode only a broadcast 0x38 is examined, and only the enter pattern has an
  // effect. In V1 the frame number is byte 1 and the command byte 2; in the other dialect the
  // command is byte 1.
  if (!bootloader_) {
    if (frame_id != 0x38 || nad != kBroadcast) return true;
    const bool own_enter =
        V1() ? data[2] == kEnter && data[3] == kZORV1EnterPattern[0] && data[4] == kZORV1EnterPattern[1] &&
                   data[5] == kZORV1EnterPattern[2] && data[6] == kZORV1EnterPattern[3] && data[7] == 0xFF
             : data[1] == kEnter && data[2] == kZORV1_1EnterPattern &&
                   std::all_of(data.begin() + 3, data.end(), [](uint8_t b) { return b == 0xFF; });
    if (own_enter) {
      bootloader_ = true;
      // Seeding last_number_ means the frame after entry is in step only if it carries the next
      // number.
      if (V1()) last_number_ = data[1];
      ++calls_.executed;
    }
    return true;
  }
  uint8_t number = 0;
  size_t at = 1;
  if (V1()) {
    number = data[1];
    at = 2;
    // The same number again is a repeat: it is counted but not executed, and the prepared answer
    // stays for a retried header.
    if (last_number_ && number == *last_number_) {
      ++calls_.repeats;
      return true;
    }
    // The cast wraps, so 0x00 follows 0xFF. The number is remembered even when out of step.
    // Without strict_ an out-of-step frame still executes; with it the frame only clears the
    // prepared answers.
    const bool in_step = !last_number_ || number == static_cast<uint8_t>(*last_number_ + 1);
    last_number_ = number;
    if (strict_ && !in_step) {
      reply_.reset();
      block_reply_.reset();
      return true;
    }
  }
  ++calls_.executed;
  // Each executed command drops the previous answers, so a command that prepares none leaves the
  // reply headers silent.
  reply_.reset();
  block_reply_.reset();
  Execute(frame_id, nad, number, data[at], data.subspan(at + 1), at_us);
  return true;
}

std::optional<V1Answer> V1Device::OnHeader(uint8_t frame_id, uint64_t at_us) {
  // The silent fault is not cleared here, so it lasts until changed. Short reply and late time are
  // one-shot; bad checksum is counted down.
  if (!powered_ || Busy(at_us) || faults_.silent) return std::nullopt;
  const std::optional<std::vector<uint8_t>>* source = frame_id == 0x3A   ? &reply_
                                                      : frame_id == 0x3B ? &block_reply_
                                                      : frame_id == 0x3D ? &diag_reply_
                                                                         : nullptr;
  if (source == nullptr || !source->has_value()) return std::nullopt;
  V1Answer answer;
  answer.data = **source;
  // The size includes the checksum byte. A short reply is clamped to the data size, so it always
  // drops the checksum. The answer is not consumed: each header gets it again until a new command
  // clears it.
  answer.size = answer.data.size() + 1;
  if (faults_.short_reply) {
    answer.size = std::min(*faults_.short_reply, answer.data.size());
    faults_.short_reply.reset();
  }
  if (faults_.bad_checksum > 0) {
    --faults_.bad_checksum;
    answer.bad_checksum = true;
  }
  answer.delay_us = faults_.late_us;
  faults_.late_us = 0;
  return answer;
}

void V1Device::HandleDiagnostic(std::span<const uint8_t> frame) {
  // Position-detection frames are recognised first and leave any prepared diagnostic answer in
  // place; every other diagnostic frame clears it.
  if (frame[2] == config_.snpd_service_id && frame[1] == 0x06) {
    HandleSnpd(frame);
    return;
  }
  diag_reply_.reset();
  // Read by identifier is served only when addressed to this device's own NAD. The little-endian
  // supplier and function ids must match or be the wildcards 0x7FFF and 0xFFFF; otherwise the 0x3D
  // header stays silent.
  if (frame[1] != 0x06 || frame[2] != 0xB2 || frame[0] != nad_) return;
  const uint16_t supplier = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
  const uint16_t function = static_cast<uint16_t>(frame[6] | (frame[7] << 8));
  const V1Identification& id = config_.identification;
  if ((supplier != 0x7FFF && supplier != id.supplier_id) || (function != 0xFFFF && function != id.function_id)) return;
  // Identifier 0 answers the supplier, function and variant, and 1 the 32-bit serial, low byte
  // first. Any other identifier gets a negative answer.
  if (frame[3] == 0) {
    diag_reply_ = std::vector<uint8_t>{nad_,
                                       0x06,
                                       0xF2,
                                       static_cast<uint8_t>(id.supplier_id),
                                       static_cast<uint8_t>(id.supplier_id >> 8),
                                       static_cast<uint8_t>(id.function_id),
                                       static_cast<uint8_t>(id.function_id >> 8),
                                       id.variant};
  } else if (frame[3] == 1) {
    diag_reply_ = std::vector<uint8_t>{nad_,
                                       0x05,
                                       0xF2,
                                       static_cast<uint8_t>(id.serial),
                                       static_cast<uint8_t>(id.serial >> 8),
                                       static_cast<uint8_t>(id.serial >> 16),
                                       static_cast<uint8_t>(id.serial >> 24),
                                       0xFF};
  } else {
    diag_reply_ = std::vector<uint8_t>{nad_, 0x03, 0x7F, 0xB2, 0x12, 0xFF, 0xFF, 0xFF};
  }
}

// Position detection: [0x7F, 0x06, SID, 0xFF, 0x7F, step, method, NAD]. Step 0 opens the run for a
// device in bootloader mode, 2 offers a NAD to the waiting device that sees no current from
// unaddressed devices behind it, 3 (sent to the NAD just given) stores it for the next power-on,
// 4 ends the run.
void V1Device::HandleSnpd(std::span<const uint8_t> frame) {
  // Only a device in bootloader mode takes part, and only for the configured method id.
  if (!bootloader_ || frame[3] != 0xFF || frame[4] != 0x7F || frame[6] != config_.snpd_method_id) return;
  const uint8_t step = frame[5];
  if (step == 0) {
    if (frame[0] != kBroadcast) return;
    snpd_active_ = true;
    // Step 0 clears any address taken in an earlier run, so every device can take one again.
    snpd_addressed_ = false;
    return;
  }
  if (!snpd_active_) return;
  if (step == 2 && frame[0] == kBroadcast) {
    // Only the first offered NAD is taken, and only while no downstream current is seen. The new
    // NAD applies at once.
    if (!snpd_addressed_ && !snpd_downstream_current_) {
      nad_ = frame[7];
      snpd_addressed_ = true;
    }
  } else if (step == 3) {
    // Storing into config_.nad makes PowerOn start with this NAD.
    if (snpd_addressed_ && frame[0] == nad_) config_.nad = nad_;
  } else if (step == 4 && frame[0] == kBroadcast) {
    snpd_active_ = false;
  }
}

// ---- Commands -----------------------------------------------------------------------------------

void V1Device::Reply(uint8_t nad, std::initializer_list<uint8_t> bytes) {
  if (nad == kBroadcast) return;  // broadcasts are obeyed silently
  // The answer is padded to 8 bytes with 0xFF. Byte 0 is always replaced by the NAD, or by the
  // injected one, which lasts for reply_nad_count answers.
  std::vector<uint8_t> reply(8, 0xFF);
  std::copy(bytes.begin(), bytes.end(), reply.begin());
  reply[0] = nad_;
  if (faults_.reply_nad) {
    reply[0] = *faults_.reply_nad;
    if (--faults_.reply_nad_count <= 0) faults_.reply_nad.reset();
  }
  reply_ = std::move(reply);
}

void V1Device::Execute(uint8_t frame_id, uint8_t nad, uint8_t number, uint8_t command, std::span<const uint8_t> p,
                       uint64_t at_us) {
  // V1 echoes the frame number; the other dialect echoes the command byte.
  const uint8_t echo = V1() ? number : command;
  const auto status_reply = [&](uint8_t status) { Reply(nad, {nad_, echo, status}); };
  uint8_t code = 0;

  // Data frames (67 bytes) carry program, row and data-write payloads. None of them prepares an
  // answer; later status commands read their results. p holds 64 bytes in V1 and 65 in the other
  // dialect, whose extra first byte is a block counter.
  if (frame_id == 0x39) {
    if (command == kProgramData && transfer_.active) {
      const V1MemoryKind kind = config_.memories[transfer_.memory].kind;
      const bool v11 = kind == V1MemoryKind::kOtp;
      // With this command V1 programs only non-OTP memories and the other dialect only OTP. Blocks
      // before a set-up or after the transfer is done are ignored.
      if (V1() == v11 || !transfer_.have_setup || transfer_.done) return;
      std::span<const uint8_t> block = p;
      if (!V1()) {
        // A counter out of order marks the transfer kErrOrder, but the bytes are still collected.
        // Counters start at 1 after set-up.
        if (p[0] != transfer_.next_block) transfer_.status = kErrOrder;
        ++transfer_.next_block;
        block = p.subspan(1);
      }
      // Takes at most 64 bytes, fewer for the last block. Example: length 100 takes 64, then 36.
      const size_t take = std::min<size_t>(block.size() > 64 ? 64 : block.size(), transfer_.length - transfer_.data.size());
      const uint32_t at = transfer_.start + static_cast<uint32_t>(transfer_.data.size());
      transfer_.data.insert(transfer_.data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
      // V1.1 OTP cells are programmed while the block's wait runs; the status only reports.
      if (!V1() && transfer_.status == kOk) WriteMemory(transfer_.memory, at, block.first(take), true);
      Work(at_us, config_.busy.program_block_us);
      // Once the last byte arrives, V1 checks and programs the whole transfer against the CRC
      // given with the program command.
      if (V1() && transfer_.data.size() == transfer_.length) FinishTransfer(false, 0);
    } else if (command == kRowData) {
      // In V1, row data goes to the row set-up. In the other dialect it fills an MTP transfer
      // block by block with plain writes, with the counter in p[0].
      if (V1()) {
        RowData(p, at_us);
      } else if (transfer_.active && config_.memories[transfer_.memory].kind == V1MemoryKind::kMtp &&
                 transfer_.have_setup && !transfer_.done) {
        if (p[0] != transfer_.next_block) transfer_.status = kErrOrder;
        ++transfer_.next_block;
        const size_t take = std::min<size_t>(64, transfer_.length - transfer_.data.size());
        const uint32_t at = transfer_.start + static_cast<uint32_t>(transfer_.data.size());
        transfer_.data.insert(transfer_.data.end(), p.begin() + 1, p.begin() + 1 + static_cast<std::ptrdiff_t>(take));
        if (transfer_.status == kOk) WriteMemory(transfer_.memory, at, p.subspan(1, take), false);
        Work(at_us, config_.busy.row_us);
      }
    } else if (command == kDataWrite) {
      if (V1()) {
        // The top two bits pick the SFR area (0x00 area 0, 0x80 area 1, 0x40 area 2, 0xC0 none)
        // and the low six give the length. Example: 0x83 writes 3 bytes to area 1.
        const uint8_t bits = p[0] & 0xC0;
        const uint8_t length = p[0] & 0x3F;
        const int area = bits == 0x00 ? 0 : bits == 0x80 ? 1 : bits == 0x40 ? 2 : -1;
        const std::optional<size_t> memory =
            area < 0 ? std::nullopt : FindMemory(V1MemoryKind::kSfr, static_cast<uint8_t>(area));
        // The 8-bit address counts from the area's first byte.
        const uint32_t address = memory ? config_.memories[*memory].address + p[1] : 0;
        if (!memory || !Contains(*memory, address, length) || length == 0) {
          write_status_ = kErrRange;
        } else if (TakeError(kDataWrite, &code)) {
          write_status_ = code;
        } else {
          WriteMemory(*memory, address, p.subspan(2, length), false);
          NoteSoakSetup(static_cast<uint8_t>(area), p[1], p.subspan(2, length));
          write_status_ = kOk;
        }
      } else {
        // Address in p[0..1], count in p[2]. The limit 62 is what remains of the 65 payload bytes
        // after those three.
        const uint8_t count = p[2];
        if (count == 0 || count > 62) {
          write_status_ = kErrRange;
        } else {
          DataWrite(Be16(p[0], p[1]), p.subspan(3, count));
        }
      }
    }
    return;
  }

  // Commands both dialects share.
  switch (command) {
    case kEnter:
      return;
    case kStatus:
      // The write status is byte 4 in V1 and byte 3 in the other dialect.
      if (V1())
        Reply(nad, {nad_, echo, 0xFF, 0xFF, write_status_, config_.status_extra[0], config_.status_extra[1],
                    config_.status_extra[2]});
      else
        Reply(nad, {nad_, echo, 0xFF, write_status_, config_.status_extra[0], config_.status_extra[1],
                    config_.status_extra[2], 0xFF});
      return;
    case kClose:
      // Closing prepares no answer and keeps the NAD.
      LeaveBootloader();
      return;
    case kConfig:
      // p[0] chooses read (0) or write (1) and p[1] the item. Any other p[0] is answered
      // kErrUnknown.
      if (p[0] == 0x00) {
        ReadItem(nad, p[1]);
      } else if (p[0] == 0x01) {
        WriteItem(nad, p[1], p.subspan(2), at_us);
      } else {
        status_reply(kErrUnknown);
      }
      return;
    case kBlockRead:
      // V1 names the memory by p[3]; the other dialect finds it from the address.
      if (V1())
        BlockRead(nad, Be16(p[0], p[1]), p[2], p[3]);
      else
        BlockRead(nad, Be16(p[0], p[1]), p[2], std::nullopt);
      return;
    default:
      break;
  }

  if (V1()) {
    if (command == kRestore) {
      if (TakeError(kRestore, &code)) return status_reply(code);
      // Restores the items as configured at construction, discarding all writes.
      config_.items = default_items_;
      return status_reply(kOk);
    }
    if (command == kCookie) {
      if (TakeError(kCookie, &code)) return status_reply(code);
      cookie_ = p[0];
      return status_reply(kOk);
    }
    if (command == kEraseSelect) return EraseSelect(nad, p, at_us);
    if (command == kEraseStatus) return status_reply(erase_status_);
    // Each flash memory has its own erase and program command codes; a code of 0 means none.
    for (size_t i = 0; i < config_.memories.size(); ++i) {
      const V1Memory& memory = config_.memories[i];
      if (memory.kind != V1MemoryKind::kFlash) continue;
      if (memory.erase_command != 0 && command == memory.erase_command) {
        // The erase command only latches the memory and its two guard bytes and marks the erase as
        // pending; EraseSelect does the work. No answer is prepared.
        erase_memory_ = i;
        transfer_ = Transfer{};  // an erase ends what was programmed before
        erase_guards_ok_ = p[0] == kZORGuardG1 && p[1] == kZORGuardG2;
        erase_status_ = kErrOrder;
        return;
      }
      if (memory.program_command != 0 && command == memory.program_command) {
        // The transfer opens even with wrong guards, marked kErrGuard, so the later status reports
        // the failure. p[2..3] is the expected CRC.
        transfer_ = Transfer{};
        transfer_.active = true;
        transfer_.memory = i;
        transfer_.crc = Be16(p[2], p[3]);
        const bool guards = p[0] == kZORGuardG1 && p[1] == kZORGuardG2 && p[4] == kZORGuardG3;
        transfer_.status = guards ? kOk : kErrGuard;
        if (memory.needs_soak_setup) {
          // Every programming needs its own set-up.
          if (soak_written_ != 0x07 && transfer_.status == kOk) transfer_.status = kErrRefused;
          if (transfer_.status == kOk) calls_.soak_codes.push_back(soak_code_);
          soak_written_ = 0;
        }
        return;
      }
    }
    if (command == kProgramSetup) {
      if (!transfer_.active) return;
      // Running set-up again restarts the data. Any failure marks the transfer done at once, so
      // its data frames are ignored and the status reports the failure.
      transfer_.length = Be16(p[0], p[1]);
      transfer_.start = Be16(p[2], p[3]);
      transfer_.have_setup = true;
      transfer_.data.clear();
      if (p[4] != kZORGuardG4 && transfer_.status == kOk) transfer_.status = kErrGuard;
      if ((transfer_.length == 0 || !Contains(transfer_.memory, transfer_.start, transfer_.length)) &&
          transfer_.status == kOk)
        transfer_.status = kErrRange;
      if (transfer_.status != kOk) transfer_.done = true;
      return;
    }
    if (command == kProgramStatus) {
      if (!transfer_.active) return status_reply(kErrOrder);
      // Until the transfer is done the status is kErrOrder. The CRC covers the bytes received so
      // far, and the one-shot wrong-CRC fault flips it.
      const uint8_t status = transfer_.done ? transfer_.status : kErrOrder;
      uint16_t crc = Crc16(transfer_.data);
      if (faults_.wrong_crc) {
        crc = static_cast<uint16_t>(crc ^ 0x5A5A);
        faults_.wrong_crc = false;
      }
      Reply(nad, {nad_, echo, status, static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
      return;
    }
    if (command == kRowSetup) return RowSetup(p);
    if (command == kSfrWord) {
      // SFR word: address in p[0..1], area in p[2], the two bytes in p[3..4].
      const std::optional<size_t> memory = FindMemory(V1MemoryKind::kSfr, p[2]);
      const uint16_t address = Be16(p[0], p[1]);
      if (!memory || !Contains(*memory, address, 2)) {
        write_status_ = kErrRange;
      } else if (TakeError(kSfrWord, &code)) {
        write_status_ = code;
      } else {
        WriteMemory(*memory, address, p.subspan(3, 2), false);
        write_status_ = kOk;
      }
      return;
    }
    return status_reply(kErrUnknown);
  }

  // V1.1
  if (command == kResetNad) {
    // Sets the NAD to the configured reset value at once, without an answer.
    nad_ = config_.reset_nad;
    ++calls_.reset_nad;
    return;
  }
  if (command == kCallProcedure) {
    // Only records the call and keeps the device busy for the configured time; memory is
    // untouched.
    ++calls_.procedure_calls;
    calls_.procedure_address = Be16(p[0], p[1]);
    calls_.procedure_argument_1 = p[2];
    calls_.procedure_argument_2 = p[3];
    Work(at_us, config_.busy.call_procedure_us);
    return;
  }
  if (command == kDataWrite) {  // the short form on a command frame
    // A command frame leaves 6 parameter bytes; after address and count that leaves room for 3.
    if (p[2] == 0 || p[2] > 3) {
      write_status_ = kErrRange;
      return;
    }
    DataWrite(Be16(p[0], p[1]), p.subspan(3, p[2]));
    return;
  }
  if (command == kProgramSetup) {
    if (!transfer_.active || config_.memories[transfer_.memory].kind != V1MemoryKind::kOtp) return;
    transfer_.start = Be16(p[0], p[1]);
    // Example: with program_by_offset, start 0x0010 in a memory at 0x1000 becomes 0x1010. Start
    // and length must be multiples of 4.
    if (config_.memories[transfer_.memory].program_by_offset) transfer_.start += config_.memories[transfer_.memory].address;
    transfer_.length = Be16(p[2], p[3]);
    transfer_.have_setup = true;
    transfer_.data.clear();
    transfer_.next_block = 1;
    if ((transfer_.length == 0 || transfer_.length % 4 != 0 || transfer_.start % 4 != 0 ||
         !Contains(transfer_.memory, transfer_.start, transfer_.length)) &&
        transfer_.status == kOk)
      transfer_.status = kErrRange;
    return;
  }
  if (command == kRowSetup) {  // MTP set-up
    // Set-up always replaces any previous transfer; without an MTP memory none is left open.
    const std::optional<size_t> memory = FindMemory(V1MemoryKind::kMtp, 0);
    transfer_ = Transfer{};
    if (!memory) return;
    transfer_.active = true;
    transfer_.memory = *memory;
    transfer_.start = p[0];
    transfer_.length = p[1];
    transfer_.have_setup = true;
    const bool guards = p[2] == kZORGuardG5 && p[3] == kZORGuardG6 && p[4] == kZORGuardG7;
    transfer_.status = guards ? kOk : kErrGuard;
    // An injected MTP status error takes effect at set-up, so nothing is written.
    if (transfer_.status == kOk && TakeError(kMtpStatus, &code)) transfer_.status = code;
    if (transfer_.status == kOk && (transfer_.length == 0 || !Contains(*memory, config_.memories[*memory].address +
                                                                                    transfer_.start, transfer_.length)))
      transfer_.status = kErrRange;
    // The range is checked with the offset; start then becomes an absolute address for the data
    // blocks.
    transfer_.start += config_.memories[*memory].address;
    return;
  }
  if (command == kProgramStatus || command == kMtpStatus) {
    const V1MemoryKind kind = command == kProgramStatus ? V1MemoryKind::kOtp : V1MemoryKind::kMtp;
    uint8_t status = kErrOrder;
    if (transfer_.active && config_.memories[transfer_.memory].kind == kind) {
      // The first status completes the transfer. A status before all data arrived fails it with
      // kErrOrder, and later blocks are ignored. The CRC from p[0..1] is checked only at this
      // point, and later polls repeat the result.
      if (!transfer_.done) {
        transfer_.done = true;
        if (transfer_.status == kOk && transfer_.data.size() != transfer_.length) transfer_.status = kErrOrder;
        if (transfer_.status == kOk && Crc16(transfer_.data) != Be16(p[0], p[1])) transfer_.status = kErrCrc;
      }
      status = transfer_.status;
    }
    // The one-shot LIN error fault goes in byte 4, and the exchange resets it.
    Reply(nad, {nad_, echo, 0xFF, status, std::exchange(faults_.lin_error, uint8_t{0})});
    return;
  }
  for (size_t i = 0; i < config_.memories.size(); ++i) {
    const V1Memory& memory = config_.memories[i];
    if (memory.kind == V1MemoryKind::kOtp && command == memory.program_command) {
      transfer_ = Transfer{};
      transfer_.active = true;
      transfer_.memory = i;
      // OTP program command: five guard bytes in a set order. A refused transfer still opens, so
      // its status reports the code.
      const bool guards = p[0] == kZORGuardG4 && p[1] == kZORGuardG2 && p[2] == kZORGuardG1 && p[3] == kZORGuardG3 &&
                          p[4] == kZORGuardG7;
      transfer_.status = guards ? kOk : kErrGuard;
      // An injected refusal of the transfer holds from its start, so nothing is programmed.
      if (transfer_.status == kOk && TakeError(kProgramStatus, &code)) transfer_.status = code;
      return;
    }
  }
  // Unknown commands are answered kErrUnknown, except on broadcast.
  status_reply(kErrUnknown);
}

void V1Device::NoteSoakSetup(uint8_t area, uint8_t address, std::span<const uint8_t> bytes) {
  const V1SoakSetup& setup = config_.soak_setup;
  if (area != setup.area) return;
  // Register numbers wrap at 8 bits. Bit 0x01 needs the mode value and 0x04 the clear value. Bit
  // 0x02 takes any value at the code register, and that value is kept as the code.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto reg = static_cast<uint8_t>(address + i);
    if (reg == setup.mode_register && bytes[i] == setup.mode_value) soak_written_ |= 0x01;
    if (reg == setup.code_register) {
      soak_written_ |= 0x02;
      soak_code_ = bytes[i];
    }
    if (reg == setup.clear_register && bytes[i] == setup.clear_value) soak_written_ |= 0x04;
  }
}

void V1Device::FinishTransfer(bool have_crc, uint16_t crc) {
  transfer_.done = true;
  uint8_t code = 0;
  // have_crc picks the given CRC over the one from the program command. A transfer that has
  // already failed stays as it is and nothing is programmed. Otherwise an injected error or a CRC
  // mismatch fails it, and only success programs.
  const uint16_t expected = have_crc ? crc : transfer_.crc;
  if (transfer_.status != kOk) return;
  if (TakeError(kProgramData, &code)) {
    transfer_.status = code;
  } else if (Crc16(transfer_.data) != expected) {
    transfer_.status = kErrCrc;
  } else {
    WriteMemory(transfer_.memory, transfer_.start, transfer_.data, true);
  }
}

void V1Device::ReadItem(uint8_t nad, uint8_t id) {
  // In V1, last_number_ holds the current frame's number, since it is set before any command
  // executes.
  const uint8_t echo = V1() ? *last_number_ : kConfig;
  uint8_t code = 0;
  std::vector<uint8_t> value;
  uint8_t status = kOk;
  // V1 serves the serial as two 16-bit halves, low byte first. Example: serial 0x12345678 gives 78
  // 56 for the low item and 34 12 for the high one.
  if (V1() && (id == kItemSerialLow || id == kItemSerialHigh)) {
    const uint32_t serial = config_.identification.serial >> (id == kItemSerialHigh ? 16 : 0);
    value = {static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8)};
  } else if (auto it = config_.items.find(id); it != config_.items.end()) {
    value = it->second.bytes;
  } else {
    status = kErrUnknown;
  }
  if (TakeError(kConfig, &code)) {
    status = code;
    value.clear();
  }
  // The value is cut or padded with 0xFF to 5 bytes; an injected error leaves five 0xFF.
  value.resize(5, 0xFF);
  Reply(nad, {nad_, echo, status, value[0], value[1], value[2], value[3], value[4]});
}

void V1Device::WriteItem(uint8_t nad, uint8_t id, std::span<const uint8_t> values, uint64_t at_us) {
  const uint8_t echo = V1() ? *last_number_ : kConfig;
  const auto status_reply = [&](uint8_t status) { Reply(nad, {nad_, echo, status}); };
  uint8_t code = 0;
  if (TakeError(kConfig, &code)) return status_reply(code);
  // Busy time is charged for every write that passes the error check, refused ones included.
  Work(at_us, config_.busy.config_us);
  if (id == kItemDivider) {
    // The divider is big-endian, and unknown dividers are refused. The item is updated only if it
    // exists with 2 bytes. The one-shot fault leaves the bit rate unchanged but still answers kOk.
    const uint16_t divider = Be16(values[0], values[1]);
    auto rate = config_.dividers.find(divider);
    if (rate == config_.dividers.end()) return status_reply(kErrRefused);
    if (auto item = config_.items.find(id); item != config_.items.end() && item->second.bytes.size() == 2)
      item->second.bytes = {values[0], values[1]};
    if (faults_.no_rate_switch) {
      faults_.no_rate_switch = false;
    } else {
      bit_rate_ = rate->second;
    }
    return status_reply(kOk);
  }
  if (V1() && (id == kItemSerialLow || id == kItemSerialHigh)) {
    uint32_t& serial = config_.identification.serial;
    const uint32_t half = values[0] | (uint32_t{values[1]} << 8);
    serial = id == kItemSerialLow ? (serial & 0xFFFF0000u) | half : (serial & 0xFFFFu) | (half << 16);
    return status_reply(kOk);
  }
  auto it = config_.items.find(id);
  if (it == config_.items.end()) return status_reply(kErrUnknown);
  V1ConfigItem& item = it->second;
  // Only the item's own length is copied: extra values are ignored, too few are refused.
  if (!item.writable || item.bytes.size() > values.size()) return status_reply(kErrRefused);
  if (id == kItemTimeWindow && values[0] > 3) return status_reply(kErrRefused);
  if (id == kItemInitialNad && (values[0] == kBroadcast)) return status_reply(kErrRefused);
  std::copy_n(values.begin(), item.bytes.size(), item.bytes.begin());
  // A new initial NAD applies from the next power-on, or at once when initial_nad_at_once is set.
  if (id == kItemInitialNad) {
    config_.nad = values[0];
    if (config_.initial_nad_at_once) nad_ = values[0];
  }
  status_reply(kOk);
}

void V1Device::BlockRead(uint8_t nad, uint32_t address, uint32_t size, std::optional<uint8_t> area) {
  if (nad == kBroadcast) return;
  uint8_t status = kOk;
  uint8_t code = 0;
  std::optional<size_t> memory;
  if (area) {
    // With an area, the last memory whose read_area matches is used; without one, the first memory
    // containing the range.
    for (size_t i = 0; i < config_.memories.size(); ++i)
      if (config_.memories[i].read_area == area) memory = i;
    if (!memory) status = kErrUnknown;
  } else {
    memory = FindContaining(address, size);
    if (!memory) status = kErrRange;
  }
  if (status == kOk && (size == 0 || size > 64 || !Contains(*memory, address, size))) status = kErrRange;
  if (status == kOk && TakeError(kBlockRead, &code)) status = code;
  std::vector<uint8_t> reply;
  reply.reserve(67);
  // The injected reply NAD is used here once and cleared, whatever its count.
  reply.push_back(faults_.reply_nad ? *faults_.reply_nad : nad_);
  faults_.reply_nad.reset();
  if (V1()) reply.push_back(*last_number_);
  reply.push_back(status);
  // 64 data bytes follow the status, the unread ones 0xFF.
  const size_t head = reply.size();
  reply.resize(head + 64, 0xFF);
  if (status == kOk) {
    const std::vector<uint8_t> bytes = Peek(*memory, address, size);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 64), reply.begin() + static_cast<std::ptrdiff_t>(head));
  }
  block_reply_ = std::move(reply);
}

void V1Device::EraseSelect(uint8_t nad, std::span<const uint8_t> p, uint64_t at_us) {
  (void)nad;
  uint8_t code = 0;
  if (!erase_memory_) {
    erase_status_ = kErrOrder;
    return;
  }
  const size_t index = *erase_memory_;
  // This call consumes the latched erase whatever the outcome, so a second select needs a new
  // erase command.
  erase_memory_.reset();
  if (!erase_guards_ok_ || p[1] != kZORGuardG3 || p[2] != kZORGuardG4) {
    erase_status_ = kErrGuard;
    return;
  }
  const V1Memory& memory = config_.memories[index];
  const uint8_t selector = p[0];
  const uint16_t mask = Be16(p[3], p[4]);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offset, size
  // Selector 0 erases one page at index mask (erase_page 512, mask 3 gives offset 1536). Selector
  // 1 erases the whole memory. For 2 and 3 each set bit of mask selects one sixteenth: size 0x8000
  // with mask 0x0003 erases 0x0000-0x07FF and 0x0800-0x0FFF.
  if (selector == 0) {
    const uint64_t offset = uint64_t{mask} * memory.erase_page;
    if (memory.erase_page == 0 || offset + memory.erase_page > memory.size) {
      erase_status_ = kErrRange;
      return;
    }
    ranges.emplace_back(static_cast<uint32_t>(offset), memory.erase_page);
  } else if (selector == 1) {
    ranges.emplace_back(0, memory.size);
  } else if (selector == 2 || selector == 3) {
    const uint32_t sector = memory.size / 16;
    for (int bit = 0; bit < 16; ++bit)
      if ((mask >> bit) & 1) ranges.emplace_back(static_cast<uint32_t>(bit) * sector, sector);
  } else {
    erase_status_ = kErrRange;
    return;
  }
  if (TakeError(kEraseSelect, &code)) {
    erase_status_ = code;
    return;
  }
  for (const auto& [offset, size] : ranges)
    std::fill_n(memory_[index].begin() + offset, size, memory.fill);
  erase_status_ = kOk;
  // Busy time is charged only after a successful erase.
  Work(at_us, config_.busy.erase_us);
}

void V1Device::RowSetup(std::span<const uint8_t> p) {
  row_ = Row{};
  row_.active = true;
  // Bit 7 of p[0] asks to erase the row first, and the low seven bits give the count. p[1] is the
  // offset, p[2..3] the CRC and p[4] the chip byte. No answer is prepared.
  row_.erase = (p[0] & 0x80) != 0;
  row_.count = p[0] & 0x7F;
  row_.offset = p[1];
  row_.crc = Be16(p[2], p[3]);
  row_.chip_ok = p[4] == config_.chip_byte;
}

void V1Device::RowData(std::span<const uint8_t> bytes, uint64_t at_us) {
  uint8_t code = 0;
  if (!row_.active) {
    write_status_ = kErrOrder;
    return;
  }
  const Row row = row_;
  // A set-up serves one row-data frame only, since it is cleared before the checks.
  row_ = Row{};
  const std::optional<size_t> memory = FindMemory(V1MemoryKind::kRow, 0);
  const std::span<const uint8_t> data = bytes.first(std::min<size_t>(row.count, bytes.size()));
  if (!row.chip_ok) {
    write_status_ = kErrChip;
  } else if (!memory || row.count == 0 || row.count > kRowSize || !Contains(*memory, row.offset, row.count) ||
             row.offset / kRowSize != (row.offset + row.count - 1u) / kRowSize) {
    write_status_ = kErrRange;
  } else if (Crc16(data) != row.crc) {
    write_status_ = kErrCrc;
  } else if (TakeError(kRowData, &code)) {
    write_status_ = code;
  } else {
    if (row.erase) {
      // Erasing fills the whole 64-byte row that holds the offset, cut at the end of the memory.
      const uint32_t row_start = row.offset / kRowSize * kRowSize;
      const uint32_t row_size = std::min<uint32_t>(kRowSize, config_.memories[*memory].size - row_start);
      std::fill_n(memory_[*memory].begin() + row_start, row_size, config_.memories[*memory].fill);
    }
    WriteMemory(*memory, row.offset, data, false);
    write_status_ = kOk;
  }
  // Busy time is charged whether or not the row was written.
  Work(at_us, config_.busy.row_us);
}

void V1Device::DataWrite(uint32_t address, std::span<const uint8_t> bytes) {
  uint8_t code = 0;
  std::optional<size_t> memory;
  for (size_t i = 0; i < config_.memories.size(); ++i)
    if (config_.memories[i].kind == V1MemoryKind::kData && Contains(i, address, bytes.size())) memory = i;
  if (!memory) {
    write_status_ = kErrRange;
  } else if (TakeError(kDataWrite, &code)) {
    write_status_ = code;
  } else {
    WriteMemory(*memory, address, bytes, false);
    write_status_ = kOk;
  }
}

}  // namespace sim
