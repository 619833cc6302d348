/*
 * Encodes the frames the host sends a Fenna adapter and decodes the reports it sends back, all
 * big-endian with a ':' header and a '\n' end byte. The encoders build each payload first and then
 * write a header whose LEN is that payload's size, so nested frames (variable entries, steps, push
 * entries) sit inside the payload of their container. The decoders walk received bytes with
 * Cursor, which hands out slices only while bytes remain, and check every nested header, count and
 * end byte against the container around it. A download maps each sequence variable to a 16-bit
 * slot, and steps name variables by those slots.
 */
#include "lin/transport/fenna/fenna_protocol.h"

#include <algorithm>

namespace {

// Put8, Put16 and Put32 append the low 8, 16 or 32 bits of value, most significant byte first;
// higher bits are dropped.
void Put8(std::vector<uint8_t>* out, uint32_t value) { out->push_back(static_cast<uint8_t>(value)); }
void Put16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}
void Put32(std::vector<uint8_t>* out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value);
}
// len and param are cut to 16 bits here, so callers must check their sizes beforehand.
void PutHeader(std::vector<uint8_t>* out, size_t len, uint8_t cmd, uint32_t param) {
  out->push_back(kFennaStart);
  Put16(out, static_cast<uint32_t>(len));
  out->push_back(cmd);
  Put16(out, param);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The bytes are assembled as unsigned and then reinterpreted, so 0xFFFFFFFF reads as -1.
int32_t Get32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// Payload length after the step index, by step type; 0 for DATA (variable) and unknown types.
constexpr size_t kStepFieldBytes[] = {0, 0, 0, 4, 0, 2, 11, 9, 9, 9, 7, 7, 8, 6, 4, 7, 1, 4, 5, 5, 7, 5};

// Reads nested frames within the bytes of their container, never past them.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Left() const { return bytes_.size() - pos_; }
  // Returns nullptr without moving when fewer than n bytes are left, so a failed Take consumes
  // nothing.
  const uint8_t* Take(size_t n) {
    if (Left() < n) return nullptr;
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

struct Nested {
  uint16_t len = 0;
  uint8_t cmd = 0;
  uint16_t param = 0;
};

// A missing header is reported as kCountBeyondLength because the container's LEN ran out before
// its announced count of nested frames.
FennaDecodeStatus TakeHeader(Cursor& cursor, Nested* header) {
  const uint8_t* p = cursor.Take(kFennaHeaderSize);
  if (p == nullptr) return FennaDecodeStatus::kCountBeyondLength;
  if (p[0] != kFennaStart) return FennaDecodeStatus::kNoStart;
  header->len = Get16(p + 1);
  header->cmd = p[3];
  header->param = Get16(p + 4);
  return FennaDecodeStatus::kOk;
}

FennaDecodeStatus TakeEnd(Cursor& cursor) {
  const uint8_t* p = cursor.Take(1);
  if (p == nullptr) return FennaDecodeStatus::kCountBeyondLength;
  return *p == kFennaEnd ? FennaDecodeStatus::kOk : FennaDecodeStatus::kNoEnd;
}

// Each value record is a header with LEN 6, a 2-byte slot, a 4-byte value and an end byte. Records
// are appended as they decode, so earlier ones stay in *out after a later failure.
FennaDecodeStatus DecodeValues(Cursor& group, uint16_t count, std::vector<FennaValueRecord>* out) {
  for (uint16_t i = 0; i < count; ++i) {
    Nested record;
    if (const FennaDecodeStatus status = TakeHeader(group, &record); status != FennaDecodeStatus::kOk) return status;
    if (record.cmd != kFennaCmdValue) return FennaDecodeStatus::kUnknownCommand;
    if (record.len != 6) return FennaDecodeStatus::kLengthMismatch;
    const uint8_t* p = group.Take(6);
    if (p == nullptr) return FennaDecodeStatus::kCountBeyondLength;
    if (const FennaDecodeStatus status = TakeEnd(group); status != FennaDecodeStatus::kOk) return status;
    out->push_back({Get16(p), Get32(p + 2)});
  }
  return FennaDecodeStatus::kOk;
}

FennaDecodeStatus DecodeData(Cursor& group, uint16_t count, std::vector<FennaDataRecord>* out) {
  for (uint16_t i = 0; i < count; ++i) {
    Nested record;
    if (const FennaDecodeStatus status = TakeHeader(group, &record); status != FennaDecodeStatus::kOk) return status;
    if (record.cmd != kFennaCmdDataRecord) return FennaDecodeStatus::kUnknownCommand;
    // Six bytes is the least a record can hold: step, tx count and rx count with no data bytes.
    if (record.len < 6) return FennaDecodeStatus::kLengthMismatch;
    const uint8_t* payload = group.Take(record.len);
    if (payload == nullptr) return FennaDecodeStatus::kCountBeyondLength;
    Cursor fields(std::span<const uint8_t>(payload, record.len));
    FennaDataRecord data;
    // Neither of these two Takes can fail, since the record's length is at least 6.
    data.step = Get16(fields.Take(2));
    const uint16_t tx_count = Get16(fields.Take(2));
    const uint8_t* tx = fields.Take(tx_count);
    // The rx count is read only when the tx bytes were there; a null from either step ends as
    // kCountBeyondLength.
    const uint8_t* rx_count_bytes = tx != nullptr ? fields.Take(2) : nullptr;
    if (rx_count_bytes == nullptr) return FennaDecodeStatus::kCountBeyondLength;
    const uint16_t rx_count = Get16(rx_count_bytes);
    const uint8_t* rx = fields.Take(rx_count);
    // Bytes left after rx mean the counts do not fill the record's LEN, which is refused as well.
    if (rx == nullptr || fields.Left() != 0) return FennaDecodeStatus::kCountBeyondLength;
    if (const FennaDecodeStatus status = TakeEnd(group); status != FennaDecodeStatus::kOk) return status;
    data.tx.assign(tx, tx + tx_count);
    data.rx.assign(rx, rx + rx_count);
    out->push_back(std::move(data));
  }
  return FennaDecodeStatus::kOk;
}

}  // namespace

// ---- Host to adapter -----------------------------------------------------------------------------

uint32_t FennaTime(uint64_t us) { return static_cast<uint32_t>(us / 100); }

uint16_t FennaLabel(const CLINTransportSequenceLabel* label) {
  // An unplaced label has no index and travels as kFennaNone.
  if (label == nullptr || !label->IsPlaced()) return kFennaNone;
  return static_cast<uint16_t>(label->GetIndex());
}

uint16_t FennaSlot(const FennaSlotMap& slots, uint32_t variable_id) {
  const auto it = slots.find(variable_id);
  return it == slots.end() ? kFennaNone : it->second;
}

size_t FennaStepFrameSize(CLINTransportSequenceStep* step) {
  const int32_t type = step->GetType();
  // Types outside this range have no row in kStepFieldBytes and give no frame.
  if (type < TSST_ABORT_POINT || type > TSST_SET_LOGGING_MODE) return 0;
  size_t fields = kStepFieldBytes[type];
  // A DATA step's length depends on its tx bytes: six fixed field bytes plus tx_len, so 4 tx bytes
  // give 7 + 2 + 10 = 19.
  if (type == TSST_DATA) {
    auto* data = dynamic_cast<CLINTransportSequenceStep_Data*>(step);
    fields = 6 + (data != nullptr ? data->GetTxLength() : 0);
  }
  return kFennaFrameOverhead + 2 + fields;
}

// Each case casts the step to the class its type names and writes that class's fields in a fixed
// order; a failed cast gives kInvalidStep. Labels go through FennaLabel and variable ids through
// FennaSlot, so an id without a slot becomes kFennaNone rather than an error.
FennaEncodeStatus EncodeFennaStep(CLINTransportSequenceStep* step, const FennaSlotMap& slots, uint64_t power_pulse_us,
                                  std::vector<uint8_t>* out) {
  const int32_t type = step->GetType();
  if (type < TSST_ABORT_POINT || type > TSST_SET_LOGGING_MODE) return FennaEncodeStatus::kInvalidStep;
  // The fields are collected apart from out so nothing reaches it unless the whole step encodes.
  std::vector<uint8_t> f;  // fields after the step index
  auto slot = [&](uint32_t id) { Put16(&f, FennaSlot(slots, id)); };
  auto invalid = [] { return FennaEncodeStatus::kInvalidStep; };
  switch (type) {
    case TSST_ABORT_POINT:
    case TSST_SYNC_POINT:
    case TSST_STOP:
      break;
    case TSST_WATCHDOG_POINT: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Watchdog*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, FennaTime(s->tout));
      break;
    }
    case TSST_GOTO: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Goto*>(step);
      if (s == nullptr) return invalid();
      Put16(&f, FennaLabel(s->target));
      break;
    }
    case TSST_IFELSE_VAR_CONST: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Const*>(step);
      if (s == nullptr) return invalid();
      slot(s->var);
      Put8(&f, static_cast<uint32_t>(s->compare));
      Put32(&f, static_cast<uint32_t>(s->constant));
      Put16(&f, FennaLabel(s->target));
      Put16(&f, FennaLabel(s->else_target));
      break;
    }
    case TSST_IFELSE_VAR_VAR: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Var*>(step);
      if (s == nullptr) return invalid();
      slot(s->var_a);
      Put8(&f, static_cast<uint32_t>(s->compare));
      slot(s->var_b);
      Put16(&f, FennaLabel(s->target));
      Put16(&f, FennaLabel(s->else_target));
      break;
    }
    case TSST_OP_VAR_CONST: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Op_Var_Const*>(step);
      if (s == nullptr) return invalid();
      slot(s->result);
      slot(s->operand);
      Put8(&f, static_cast<uint32_t>(s->oper));
      Put32(&f, static_cast<uint32_t>(s->constant));
      break;
    }
    case TSST_OP_CONST_VAR: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Op_Const_Var*>(step);
      if (s == nullptr) return invalid();
      slot(s->result);
      Put32(&f, static_cast<uint32_t>(s->constant));
      Put8(&f, static_cast<uint32_t>(s->oper));
      slot(s->operand);
      break;
    }
    case TSST_OP_VAR_VAR: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Op_Var_Var*>(step);
      if (s == nullptr) return invalid();
      slot(s->result);
      slot(s->var_a);
      Put8(&f, static_cast<uint32_t>(s->oper));
      slot(s->var_b);
      break;
    }
    case TSST_DATA_READ: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_DataRead*>(step);
      if (s == nullptr) return invalid();
      slot(s->var);
      Put16(&f, FennaLabel(s->step));
      Put8(&f, s->rx_ofs);
      Put8(&f, s->bit_ofs);
      Put8(&f, s->bit_cnt);
      break;
    }
    case TSST_DATA_WRITE: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_DataWrite*>(step);
      if (s == nullptr) return invalid();
      slot(s->var);
      Put16(&f, FennaLabel(s->step));
      Put8(&f, s->tx_ofs);
      Put8(&f, s->bit_ofs);
      Put8(&f, s->bit_cnt);
      Put8(&f, s->clear ? 1 : 0);
      break;
    }
    case TSST_DATA: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Data*>(step);
      if (s == nullptr) return invalid();
      const uint32_t tx_len = s->GetTxLength();
      // Each count travels in one byte, so a count above 255 is refused before anything is
      // written.
      if (tx_len > kFennaMaxDataBytes || s->GetRxLength() > kFennaMaxDataBytes) {
        return FennaEncodeStatus::kMessageLengthOutOfRange;
      }
      Put8(&f, tx_len);
      Put8(&f, s->GetRxLength());
      Put8(&f, s->check_echo ? 1 : 0);
      Put8(&f, static_cast<uint32_t>(s->check_crc));
      Put8(&f, static_cast<uint32_t>(s->gen_crc));
      Put8(&f, s->break_len);
      if (tx_len != 0) f.insert(f.end(), s->GetTxBuffer(), s->GetTxBuffer() + tx_len);
      break;
    }
    case TSST_DELAY: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Delay*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, FennaTime(s->delay));
      break;
    }
    case TSST_REF_DELAY: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_RefDelay*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, FennaTime(s->delay));
      Put16(&f, FennaLabel(s->ref));
      Put8(&f, s->too_late_fail ? 1 : 0);
      break;
    }
    case TSST_POWER: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Power*>(step);
      if (s == nullptr) return invalid();
      Put8(&f, s->state ? 1 : 0);
      break;
    }
    case TSST_BAUD: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Baud*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, s->baud);
      break;
    }
    case TSST_SET_DATA_DELAY: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_SetDataStepDelay*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, FennaTime(s->delay));
      Put8(&f, s->too_late_fail ? 1 : 0);
      break;
    }
    case TSST_POWER_PULSE: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(step);
      if (s == nullptr) return invalid();
      Put8(&f, static_cast<uint32_t>(s->wait_mode));
      // Times are converted by FennaTime, so the default 500000 us travels as 5000.
      Put32(&f, FennaTime(s->duration == kPowerPulseTransportDefault ? power_pulse_us : s->duration));
      break;
    }
    case TSST_SET_DATA_FAIL_TARGET: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_SetDataStepFailTarget*>(step);
      if (s == nullptr) return invalid();
      Put16(&f, FennaLabel(s->target));
      Put8(&f, static_cast<uint32_t>(s->change_mode));
      Put32(&f, static_cast<uint32_t>(s->reason));
      break;
    }
    case TSST_SET_LOGGING_MODE: {
      auto* s = dynamic_cast<CLINTransportSequenceStep_SetLoggingMode*>(step);
      if (s == nullptr) return invalid();
      Put32(&f, static_cast<uint32_t>(s->flags));
      Put8(&f, s->enable ? 1 : 0);
      break;
    }
    default:
      return invalid();
  }
  // LEN counts the 2-byte step index and the fields; the step type itself is the CMD byte, and
  // PARAM is 0.
  PutHeader(out, 2 + f.size(), static_cast<uint8_t>(type), 0);
  Put16(out, static_cast<uint32_t>(step->GetIndex()));
  out->insert(out->end(), f.begin(), f.end());
  out->push_back(kFennaEnd);
  return FennaEncodeStatus::kOk;
}

FennaEncodeStatus BuildFennaDownload(CLINTransportSequence* sequence, const FennaStartSettings& settings,
                                     FennaDownload* out) {
  *out = FennaDownload{};
  // The sequence's lock is taken for the whole build; each variable's and each step's own lock is
  // taken only while that object is read.
  COSALock sequence_lock(sequence->GetLock());
  const auto& variables = sequence->GetVariables();
  std::vector<uint8_t> table;
  uint16_t next_slot = 0;
  // Slots count up from 0 in the order GetVariables yields the ids. Each variable becomes a
  // 14-byte entry frame whose 7-byte payload holds slot, initial value and flags.
  for (const auto& [id, variable] : variables) {
    // Slot kFennaNone stands for a variable without a slot, so a 65536th variable makes the
    // download too large.
    if (next_slot == kFennaNone) {
      out->failed_step = -1;
      return FennaEncodeStatus::kDownloadTooLarge;
    }
    COSALock lock(variable->GetLock());
    out->slots[id] = next_slot;
    PutHeader(&table, 7, kFennaCmdVarEntry, 0);
    Put16(&table, next_slot);
    Put32(&table, static_cast<uint32_t>(variable->GetInitialValue()));
    Put8(&table, variable->GetFlags());
    table.push_back(kFennaEnd);
    ++next_slot;
  }
  std::vector<uint8_t> steps;
  const int32_t count = sequence->GetStepCount();
  for (int32_t index = 0; index < count; ++index) {
    CLINTransportSequenceStep* step = sequence->GetStep(index);
    // A null step is passed over and is not listed in skipped_steps.
    if (step == nullptr) continue;
    FennaEncodeStatus status;
    {
      COSALock lock(step->GetLock());
      status = EncodeFennaStep(step, out->slots, settings.power_pulse_us, &steps);
    }
    // An invalid step is dropped and listed, and the build goes on; step_frames counts only the
    // frames actually written, so the step list's PARAM matches its contents.
    if (status == FennaEncodeStatus::kInvalidStep) {
      out->skipped_steps.push_back(index);
      continue;
    }
    // Any other encode failure, such as an oversized DATA step, stops the build and records that
    // step's index.
    if (status != FennaEncodeStatus::kOk) {
      out->failed_step = index;
      out->slots.clear();
      return status;
    }
    ++out->step_frames;
  }
  // Each nested frame adds 7 bytes of header and end byte around its payload. An empty table or
  // list is left out entirely rather than sent empty.
  const size_t table_frame = variables.empty() ? 0 : table.size() + kFennaFrameOverhead;
  const size_t list_frame = out->step_frames == 0 ? 0 : steps.size() + kFennaFrameOverhead;
  const size_t start_frame = 16 + kFennaFrameOverhead;
  const size_t len = table_frame + list_frame + start_frame;
  // Every LEN and PARAM written below is 16 bits, so each must fit before anything is written.
  // Example: 10 variables give a 140-byte table and a 147-byte table frame.
  if (table.size() > 0xFFFF || steps.size() > 0xFFFF || len > 0xFFFF || out->step_frames > 0xFFFF) {
    out->slots.clear();
    return FennaEncodeStatus::kDownloadTooLarge;
  }
  std::vector<uint8_t>& bytes = out->bytes;
  bytes.reserve(len + kFennaFrameOverhead);
  // The download's PARAM counts its nested frames: always the start frame, plus the table and the
  // list when present.
  PutHeader(&bytes, len, kFennaCmdDownload, 1 + (table_frame != 0 ? 1 : 0) + (list_frame != 0 ? 1 : 0));
  if (table_frame != 0) {
    PutHeader(&bytes, table.size(), kFennaCmdVarTable, static_cast<uint32_t>(variables.size()));
    bytes.insert(bytes.end(), table.begin(), table.end());
    bytes.push_back(kFennaEnd);
  }
  if (list_frame != 0) {
    PutHeader(&bytes, steps.size(), kFennaCmdStepList, static_cast<uint32_t>(out->step_frames));
    bytes.insert(bytes.end(), steps.begin(), steps.end());
    bytes.push_back(kFennaEnd);
  }
  // The start frame's 16 payload bytes are four 32-bit fields.
  PutHeader(&bytes, 16, kFennaCmdStart, 0);
  Put32(&bytes, settings.log_mask);
  Put32(&bytes, settings.baud);
  Put32(&bytes, FennaTime(settings.power_pulse_us));
  Put32(&bytes, FennaTime(settings.data_step_delay_us));
  // The first end byte closes the start frame and the second closes the download frame.
  bytes.push_back(kFennaEnd);
  bytes.push_back(kFennaEnd);
  return FennaEncodeStatus::kOk;
}

std::vector<uint8_t> EncodeFennaEnable(bool enable) {
  std::vector<uint8_t> out;
  // LEN 7 covers the flag byte and the three 16-bit version words.
  PutHeader(&out, 7, kFennaCmdEnable, 0);
  Put8(&out, enable ? 1 : 0);
  for (const uint16_t word : kFennaHostVersion) Put16(&out, word);
  out.push_back(kFennaEnd);
  return out;
}

std::vector<uint8_t> EncodeFennaAbort(uint8_t abort_value) {
  std::vector<uint8_t> out;
  PutHeader(&out, 1, kFennaCmdAbort, 0);
  Put8(&out, abort_value);
  out.push_back(kFennaEnd);
  return out;
}

std::vector<uint8_t> EncodeFennaPush(int32_t mode, std::span<const FennaPushEntry> entries) {
  // Each entry frame is 13 bytes: 6 header bytes, slot, value and end byte. With 2 entries LEN is
  // 30, while 28 bytes follow PARAM.
  const size_t len = 13 * entries.size() + 4;
  // 5040 entries still fit (LEN 65524); 5041 would give 65537, beyond 16 bits, and return an empty
  // vector.
  if (len > 0xFFFF) return {};
  std::vector<uint8_t> out;
  PutHeader(&out, len, kFennaCmdPush, static_cast<uint32_t>(entries.size()));
  Put16(&out, static_cast<uint32_t>(mode));
  for (const FennaPushEntry& entry : entries) {
    PutHeader(&out, 6, kFennaCmdPushEntry, 0);
    Put16(&out, entry.slot);
    Put32(&out, static_cast<uint32_t>(entry.value));
    out.push_back(kFennaEnd);
  }
  out.push_back(kFennaEnd);
  return out;
}

// ---- Adapter to host -----------------------------------------------------------------------------

FennaVersionStatus CheckFennaVersion(std::span<const uint8_t, 12> bytes) {
  // Offsets count from after ':': LEN at 0..1, CMD at 2, PARAM at 3..4, then major, minor and
  // patch, and the end byte at 11.
  if (bytes[11] != kFennaEnd) return FennaVersionStatus::kNoEnd;
  const uint16_t major = Get16(&bytes[5]);
  const uint16_t minor = Get16(&bytes[7]);
  const uint16_t patch = Get16(&bytes[9]);
  // Major and minor must match the host's exactly and patch must be non-zero: 1.2.0 is too old,
  // and 1.3.5 is not compatible.
  if (major != kFennaHostVersion[0] || minor != kFennaHostVersion[1]) return FennaVersionStatus::kNotCompatible;
  if (patch == 0) return FennaVersionStatus::kTooOld;
  return FennaVersionStatus::kOk;
}

FennaDecodeStatus DecodeFennaReportHeader(std::span<const uint8_t> bytes, FennaReportHeader* header) {
  if (bytes.size() < kFennaHeaderSize) return FennaDecodeStatus::kLengthMismatch;
  if (bytes[0] != kFennaStart) return FennaDecodeStatus::kNoStart;
  header->len = Get16(&bytes[1]);
  header->cmd = bytes[3];
  header->param = Get16(&bytes[4]);
  // Each report type has a fixed or minimum LEN, so the body decoders can read their fixed fields
  // without further bound checks.
  switch (header->cmd) {
    case kFennaCmdStateReport:
      return header->len == 1 ? FennaDecodeStatus::kOk : FennaDecodeStatus::kLengthMismatch;
    case kFennaCmdRunResult:
      return header->len == 7 ? FennaDecodeStatus::kOk : FennaDecodeStatus::kLengthMismatch;
    case kFennaCmdBusAction:
      return header->len >= 12 ? FennaDecodeStatus::kOk : FennaDecodeStatus::kLengthMismatch;
    case kFennaCmdSync:
      return header->len >= 9 ? FennaDecodeStatus::kOk : FennaDecodeStatus::kLengthMismatch;
    default:
      return FennaDecodeStatus::kUnknownCommand;
  }
}

namespace {

// The body is exactly LEN payload bytes and the end byte.
FennaDecodeStatus CheckBody(const FennaReportHeader& header, std::span<const uint8_t> body) {
  // Since BodySize is at least 1, a body that passes the size check is not empty and back() is its
  // end byte.
  if (body.size() != header.BodySize()) return FennaDecodeStatus::kLengthMismatch;
  return body.back() == kFennaEnd ? FennaDecodeStatus::kOk : FennaDecodeStatus::kNoEnd;
}

}  // namespace

FennaDecodeStatus DecodeFennaStateReport(const FennaReportHeader& header, std::span<const uint8_t> body,
                                         FennaStateReport* out) {
  // LEN is checked again here, so the body layout holds even for a header that did not pass
  // DecodeFennaReportHeader.
  if (header.len != 1) return FennaDecodeStatus::kLengthMismatch;
  if (const FennaDecodeStatus status = CheckBody(header, body); status != FennaDecodeStatus::kOk) return status;
  out->state = body[0];
  return FennaDecodeStatus::kOk;
}

FennaDecodeStatus DecodeFennaRunResult(const FennaReportHeader& header, std::span<const uint8_t> body,
                                       FennaRunResult* out) {
  if (header.len != 7) return FennaDecodeStatus::kLengthMismatch;
  if (const FennaDecodeStatus status = CheckBody(header, body); status != FennaDecodeStatus::kOk) return status;
  // Body layout: step at 0..1, state at 2, time at 3..6.
  out->step = Get16(&body[0]);
  out->state = body[2];
  out->time = Get32(&body[3]);
  return FennaDecodeStatus::kOk;
}

FennaDecodeStatus DecodeFennaBusAction(const FennaReportHeader& header, std::span<const uint8_t> body,
                                       FennaBusAction* out) {
  if (header.len < 12) return FennaDecodeStatus::kLengthMismatch;
  if (const FennaDecodeStatus status = CheckBody(header, body); status != FennaDecodeStatus::kOk) return status;
  // The cursor covers only the payload, not the end byte, so no count can reach past the payload.
  Cursor fields(body.first(header.len));
  // This Take cannot fail because LEN is at least 12. Its last byte is the tx count, one byte like
  // the rx count that follows the tx bytes.
  const uint8_t* p = fields.Take(11);
  out->step = Get16(p);
  out->aux = p[2];
  out->time = Get32(p + 3);
  out->entry_number = Get16(p + 7);
  out->break_length = p[9];
  const uint8_t tx_count = p[10];
  const uint8_t* tx = fields.Take(tx_count);
  const uint8_t* rx_count = tx != nullptr ? fields.Take(1) : nullptr;
  const uint8_t* rx = rx_count != nullptr ? fields.Take(*rx_count) : nullptr;
  // Missing tx bytes, rx count or rx bytes, or bytes left after rx, all mean the counts do not
  // match LEN.
  if (rx == nullptr || fields.Left() != 0) return FennaDecodeStatus::kCountBeyondLength;
  out->tx.assign(tx, tx + tx_count);
  out->rx.assign(rx, rx + *rx_count);
  return FennaDecodeStatus::kOk;
}

FennaDecodeStatus DecodeFennaSyncReport(const FennaReportHeader& header, std::span<const uint8_t> body,
                                        FennaSyncReport* out) {
  if (header.len < 9) return FennaDecodeStatus::kLengthMismatch;
  if (const FennaDecodeStatus status = CheckBody(header, body); status != FennaDecodeStatus::kOk) return status;
  Cursor report(body.first(header.len));
  const uint8_t* p = report.Take(9);
  out->step = Get16(p);
  // Byte 2 of the fixed part is not read.
  out->time = Get32(p + 3);
  out->values.clear();
  out->data.clear();
  // PARAM is the number of groups. Each group is a header, exactly group.len record bytes and an
  // end byte, and the group's own PARAM is its record count.
  for (uint16_t g = 0; g < header.param; ++g) {
    Nested group;
    if (const FennaDecodeStatus status = TakeHeader(report, &group); status != FennaDecodeStatus::kOk) return status;
    if (group.cmd != kFennaCmdValues && group.cmd != kFennaCmdDataGroup) return FennaDecodeStatus::kUnknownCommand;
    const uint8_t* payload = report.Take(group.len);
    if (payload == nullptr) return FennaDecodeStatus::kCountBeyondLength;
    Cursor records(std::span<const uint8_t>(payload, group.len));
    const FennaDecodeStatus status = group.cmd == kFennaCmdValues ? DecodeValues(records, group.param, &out->values)
                                                                  : DecodeData(records, group.param, &out->data);
    if (status != FennaDecodeStatus::kOk) return status;
    // The records must fill their group exactly.
    if (records.Left() != 0) return FennaDecodeStatus::kCountBeyondLength;
    if (const FennaDecodeStatus end = TakeEnd(report); end != FennaDecodeStatus::kOk) return end;
  }
  // Bytes after the last group make the report malformed.
  return report.Left() == 0 ? FennaDecodeStatus::kOk : FennaDecodeStatus::kCountBeyondLength;
}

// The multiplication is done in 64 bits: 30,000,000 units give 3,000,000,000 us, beyond the int32
// range.
uint64_t FennaReportedTimeUs(int32_t time) { return static_cast<uint64_t>(int64_t{time} * 100); }
