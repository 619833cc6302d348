/*
 * Holds the LIN frame helpers and the behaviour of the sequence step, variable and variable-change
 * classes. The protected identifier is read from a table built at compile time, and the two
 * checksum kinds share one summing routine that differs only in its first covered byte. LINMsg
 * steps lay out a frame as sync byte, PID, data and checksum slot, and pass it to the DATA step
 * base. Variables and variable changes guard every run-time field with their own lock, because a
 * running transport writes them from its thread.
 */
#include "lin/transport/sequence_step.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Bits 0–5 keep the id; bit 6 is the even parity of id bits 0, 1, 2 and 4; bit 7 is the inverted
// parity of bits 1, 3, 4 and 5. For id 0, p0 = 0 and p1 = 1, giving 0x80.
constexpr uint8_t ComputePID(uint32_t id) {
  const auto bit = [id](int n) { return (id >> n) & 1u; };
  const uint32_t p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const uint32_t p1 = (bit(1) ^ bit(3) ^ bit(4) ^ bit(5)) ^ 1u;
  return static_cast<uint8_t>((id & 0x3Fu) | (p0 << 6) | (p1 << 7));
}

constexpr std::array<uint8_t, 64> MakePIDTable() {
  std::array<uint8_t, 64> table{};
  for (uint32_t id = 0; id < 64; ++id) table[id] = ComputePID(id);
  return table;
}

constexpr std::array<uint8_t, 64> kPIDTable = MakePIDTable();
// Compile-time check of the parity formula on four ids, so a change to ComputePID that breaks it
// fails the build.
static_assert(kPIDTable[0x00] == 0x80 && kPIDTable[0x01] == 0xC1 && kPIDTable[0x3C] == 0x3C && kPIDTable[0x3D] == 0x7D);

// First byte the checksum covers, or -1 for a kind without a checksum.
int FirstCoveredByte(LINCRCType type) {
  switch (type) {
    // CLASSIC skips the sync byte and the PID; EXT skips only the sync byte and so covers the PID.
    case LIN_CRC_CLASSIC: return 2;
    case LIN_CRC_EXT: return 1;
    default: return -1;
  }
}

// Caller guarantees first <= last inside the buffer. Subtracting 255 on overflow adds the carry
// back in: 0xF0 + 0x20 = 272 becomes 17 (0x11), and the complement gives 0xEE.
uint8_t ChecksumOver(const uint8_t* frame, uint32_t first, uint32_t last) {
  uint32_t sum = frame[first];
  for (uint32_t i = first + 1; i <= last; ++i) {
    sum += frame[i];
    if (sum > 255) sum -= 255;
  }
  return static_cast<uint8_t>(~sum);
}

}  // namespace

uint8_t GetProtectedIdentifier(uint32_t frame_id) { return kPIDTable[frame_id & 0x3Fu]; }

// CLASSIC needs at least one data byte after sync and PID plus the checksum slot; EXT can cover
// the PID alone.
uint32_t GetLINChecksumMinLength(LINCRCType type) {
  switch (type) {
    case LIN_CRC_CLASSIC: return 4;
    case LIN_CRC_EXT: return 3;
    default: return 0;
  }
}

bool ComputeLINChecksum(const uint8_t* frame, uint32_t length, LINCRCType type, uint8_t* checksum) {
  const int first = FirstCoveredByte(type);
  if (first < 0 || frame == nullptr || length < GetLINChecksumMinLength(type)) return false;
  *checksum = ChecksumOver(frame, static_cast<uint32_t>(first), length - 2);
  return true;
}

bool GenerateLINChecksum(uint8_t* frame, uint32_t length, LINCRCType type) {
  // Returns before any length or null check, so NONE succeeds even for an empty buffer.
  if (type == LIN_CRC_NONE) return true;
  uint8_t checksum = 0;
  if (!ComputeLINChecksum(frame, length, type, &checksum)) return false;
  frame[length - 1] = checksum;
  return true;
}

bool CheckLINChecksum(const uint8_t* frame, uint32_t fill, LINCRCType type) {
  if (type == LIN_CRC_NONE) return true;
  uint8_t checksum = 0;
  if (!ComputeLINChecksum(frame, fill, type, &checksum)) return false;
  // The minimum-length check in ComputeLINChecksum keeps fill >= 3 here, so fill - 1 stays inside
  // the buffer.
  return frame[fill - 1] == checksum;
}

int GetOperatorOperandCount(int32_t op) {
  // The unsigned cast turns a negative code into a large value, so it falls through to 0 instead
  // of matching the <= SIGNEX range.
  const auto code = static_cast<uint32_t>(op);
  if (code == VOP_ASSIGN || code == VOP_NOT) return 1;
  if (code <= VOP_SIGNEX) return 2;
  return 0;
}

uint32_t VariableIdOf(const CLINTransportSequenceVar* variable) {
  return variable == nullptr ? 0 : variable->GetId();
}

// ---- DATA and LINMsg -------------------------------------------------------------------------

CLINTransportSequenceStep_Data::CLINTransportSequenceStep_Data(const uint8_t* tx, uint32_t tx_len, uint32_t rx_len,
                                                               uint32_t break_length, bool echo, LINCRCType check,
                                                               LINCRCType gen)
    : CLINTransportSequenceStep(TSST_DATA),
      break_len(break_length),
      check_echo(echo),
      check_crc(check),
      gen_crc(gen),
      tx_(tx_len, 0),
      rx_(rx_len, 0) {
  // tx_ is already zero-filled by its constructor, so a null tx leaves a zeroed buffer of tx_len
  // bytes.
  if (tx != nullptr && tx_len != 0) std::memcpy(tx_.data(), tx, tx_len);
}

void CLINTransportSequenceStep_Data::ResetRuntime() {
  sync_time = 0;
  sync_index = -1;
  if (!rx_.empty()) {
    rx_fill = 0;
    std::fill(rx_.begin(), rx_.end(), 0);
  }
}

namespace {
std::vector<uint8_t> MasterFrameBytes(uint32_t frame_id, const uint8_t* data, uint32_t length) {
  // Three extra bytes: sync, PID, and a zeroed checksum slot at the end that GenerateLINChecksum
  // later fills.
  std::vector<uint8_t> bytes(static_cast<size_t>(length) + 3, 0);
  bytes[0] = 0x55;
  bytes[1] = GetProtectedIdentifier(frame_id);
  if (data != nullptr && length != 0) std::memcpy(bytes.data() + 2, data, length);
  return bytes;
}
}  // namespace

CLINTransportSequenceStep_LINMsg::CLINTransportSequenceStep_LINMsg(uint32_t frame_id, uint32_t response_length,
                                                                   LINCRCType crc)
    : CLINTransportSequenceStep_Data(MasterFrameBytes(frame_id, nullptr, 0).data(), 2, response_length + 3,
                                     kLINMsgBreakLength, true, crc, LIN_CRC_NONE),
      kind_(LMK_HEADER) {}

CLINTransportSequenceStep_LINMsg::CLINTransportSequenceStep_LINMsg(uint32_t frame_id, const uint8_t* data,
                                                                   uint32_t length, LINCRCType crc)
    : CLINTransportSequenceStep_Data(MasterFrameBytes(frame_id, data, length).data(), length + 3, length + 3,
                                     kLINMsgBreakLength, true, crc, crc),
      kind_(LMK_MASTER_FRAME) {}

const uint8_t* CLINTransportSequenceStep_LINMsg::GetRxData() const {
  if (GetRxLength() < 2) return nullptr;
  return GetRxBuffer() + 2;
}

uint32_t CLINTransportSequenceStep_LINMsg::GetRxDataLen() const {
  // Subtracting 3 removes sync, PID and checksum: a 4-byte rx buffer holds exactly one data byte.
  return GetRxLength() < 4 ? 0 : GetRxLength() - 3;
}

uint32_t CLINTransportSequenceStep_LINMsg::GetRxDataFill() const { return rx_fill < 4 ? 0 : rx_fill - 3; }

// ---- Variables -------------------------------------------------------------------------------

CLINTransportSequenceVar::CLINTransportSequenceVar(uint32_t id, int32_t initial_value, uint32_t flags,
                                                   const std::string& name)
    : value_(initial_value), initial_value_(initial_value), id_(id), name_(name), flags_(flags) {}

int32_t CLINTransportSequenceVar::GetValue() {
  COSALock lock(lock_);
  return value_;
}

void CLINTransportSequenceVar::SetValue(int32_t value) {
  COSALock lock(lock_);
  value_ = value;
}

int32_t CLINTransportSequenceVar::GetInitialValue() {
  COSALock lock(lock_);
  return initial_value_;
}

void CLINTransportSequenceVar::SetInitialValue(int32_t value) {
  COSALock lock(lock_);
  initial_value_ = value;
}

uint64_t CLINTransportSequenceVar::GetChangeTime() {
  COSALock lock(lock_);
  return change_time_;
}

int32_t CLINTransportSequenceVar::GetChangeStep() {
  COSALock lock(lock_);
  return change_step_;
}

void CLINTransportSequenceVar::SetChange(uint64_t time, int32_t step) {
  COSALock lock(lock_);
  change_time_ = time;
  change_step_ = step;
}

void CLINTransportSequenceVar::ResetRuntime() {
  COSALock lock(lock_);
  value_ = initial_value_;
  change_time_ = 0;
  change_step_ = -1;
}

// ---- Variable changes ------------------------------------------------------------------------

CLINTransportSequenceVarChange::CLINTransportSequenceVarChange(int32_t mode, uint32_t sequence_tag, bool auto_delete)
    : mode_(mode), sequence_tag_(sequence_tag), auto_delete_(auto_delete) {}

CLINTransportSequenceVarChange* CLINTransportSequenceVarChange::AddValue(uint32_t variable_id, int32_t value) {
  COSALock lock(lock_);
  // A pair added once the change is queued or no longer new is silently dropped, but the change is
  // still returned so chained calls continue.
  if (state_ == VCS_NEW && !IsQueued()) values_.emplace_back(variable_id, value);
  return this;
}

CLINTransportSequenceVarChange* CLINTransportSequenceVarChange::AddValue(const CLINTransportSequenceVar* variable,
                                                                         int32_t value) {
  // A null variable gives id 0, which stands for no variable.
  return AddValue(VariableIdOf(variable), value);
}

void CLINTransportSequenceVarChange::SetState(VarChangeState state, uint64_t time, int32_t step) {
  // Only Reset may return a change to VCS_NEW; this keeps AddValue from reopening a change that is
  // already queued or done.
  if (state == VCS_NEW) return;
  COSALock lock(lock_);
  state_ = state;
  time_ = time;
  step_ = step;
}

void CLINTransportSequenceVarChange::Reset() {
  COSALock lock(lock_);
  // A queued change keeps its state until the transport hands it back.
  if (IsQueued()) return;
  state_ = VCS_NEW;
  time_ = 0;
  step_ = -1;
}

VarChangeState CLINTransportSequenceVarChange::GetState() {
  COSALock lock(lock_);
  return state_;
}

uint64_t CLINTransportSequenceVarChange::GetTime() {
  COSALock lock(lock_);
  return time_;
}

int32_t CLINTransportSequenceVarChange::GetStep() {
  COSALock lock(lock_);
  return step_;
}
