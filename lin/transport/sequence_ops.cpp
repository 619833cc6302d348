/*
 * Implements the arithmetic, comparison, branch and bit-transfer rules of a running transport
 * sequence, and the application of a queued variable change. The free functions work only on plain
 * integers and byte buffers and signal bad input with a false return. CLINSequenceOps dispatches a
 * step by type to a handler, which reads operands through ReadVariable, computes with the free
 * functions, and stores through WriteVariable or into a DATA step's working copy. Each access to a
 * variable's working state or a DATA step's copies happens under that object's own lock, and the
 * handlers let go of one such lock before taking the next. Every handler answers with a
 * CLINStepOutcome built by Next or Fail.
 */
#include "lin/transport/sequence_ops.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

// Bits 0..31 of a wrap-around result back as the signed value they encode.
int32_t Wrap(uint32_t bits) { return static_cast<int32_t>(bits); }

// A negative shift count shifts by its low 5 bits; false for a count of 32 or more (result 0).
bool ShiftCount(int32_t right, uint32_t* count) {
  // Example: right = -1 is 0xFFFFFFFF as unsigned, and masking with 31 gives a count of 31, so the
  // shift never exceeds the 32-bit width.
  if (right < 0) {
    *count = static_cast<uint32_t>(right) & 31u;
    return true;
  }
  // Returning false, rather than shifting, avoids a shift by 32 or more, which C++ leaves
  // undefined; the callers turn false into 0.
  if (right >= 32) return false;
  *count = static_cast<uint32_t>(right);
  return true;
}

// Treats bit `position` of left as the sign bit and copies it into every higher bit.
int32_t SignExtend(int32_t left, int32_t right) {
  // Same low-5-bit rule as the shifts for a negative position; position 31 changes nothing.
  const uint32_t position = right < 0 ? (static_cast<uint32_t>(right) & 31u) : static_cast<uint32_t>(right);
  // A positive position above 31 also lands here, so left comes back unchanged.
  if (position > 30) return left;
  const uint32_t low_mask = (1u << position) - 1u;
  const uint32_t bits = static_cast<uint32_t>(left);
  // Example: left = 10 (binary 1010), position 3; bit 3 is set, so the result is 10 | ~7 =
  // 0xFFFFFFFA, which is -6.
  if ((bits >> position) & 1u) return Wrap(bits | ~low_mask);
  return Wrap(bits & low_mask);
}

// Gives a mask of the low min(bit_cnt, 32) bits, held in 64 bits so callers can shift it left by
// up to 7 more.
uint64_t LowBitsMask(uint32_t bit_cnt) {
  const uint32_t width = std::min<uint32_t>(bit_cnt, 32);
  // A width of 0 is handled apart because UINT64_MAX >> 64 would be undefined. Example: bit_cnt 5
  // gives UINT64_MAX >> 59 = 0x1F.
  return width == 0 ? 0 : (UINT64_MAX >> (64 - width));
}

// go_on stays true and state stays TSS_ACTIVE from the defaults, so only the index moves on.
CLINStepOutcome Next(int32_t current_index) {
  CLINStepOutcome outcome;
  outcome.next_index = current_index + 1;
  return outcome;
}

// state_step is the index of the step that failed; DataWrite's checksum path passes the DATA
// step's index here instead.
CLINStepOutcome Fail(TransportSequenceState state, int32_t current_index) {
  CLINStepOutcome outcome;
  outcome.go_on = false;
  outcome.state = state;
  outcome.state_step = current_index;
  return outcome;
}

}  // namespace

bool ExecuteVarOperation(int32_t left, int32_t op, int32_t right, int32_t* result) {
  // The unsigned copies let ADD, SUB, MUL and the bit operators wrap modulo 2^32 without
  // signed-overflow undefined behaviour.
  const uint32_t l = static_cast<uint32_t>(left);
  const uint32_t r = static_cast<uint32_t>(right);
  uint32_t count = 0;
  switch (op) {
    case VOP_ASSIGN: *result = left; return true;
    case VOP_ADD: *result = Wrap(l + r); return true;
    case VOP_SUB: *result = Wrap(l - r); return true;
    case VOP_MUL: *result = Wrap(l * r); return true;
    case VOP_DIV:
      if (right == 0) return false;
      // The one quotient that does not fit wraps back to INT_MIN.
      *result = (left == INT32_MIN && right == -1) ? INT32_MIN : left / right;
      return true;
    case VOP_MOD:
      // right == -1 always leaves a remainder of 0, and answering it directly keeps INT32_MIN % -1
      // from trapping.
      if (right == 0) return false;
      *result = (right == -1) ? 0 : left % right;
      return true;
    case VOP_AND: *result = Wrap(l & r); return true;
    case VOP_OR: *result = Wrap(l | r); return true;
    case VOP_XOR: *result = Wrap(l ^ r); return true;
    case VOP_NOT: *result = Wrap(~l); return true;
    // Bits shifted past bit 31 are dropped, so 1 << 31 gives INT32_MIN.
    case VOP_SHL_BITWISE:
      *result = ShiftCount(right, &count) ? Wrap(l << count) : 0;
      return true;
    case VOP_SHL_ARITH:
      // Keeps bit 27 of left, not the sign bit: that is what the sequences were written against.
      *result = ShiftCount(right, &count) ? Wrap((l << count) | (l & 0x08000000u)) : 0;
      return true;
    case VOP_SHR_BITWISE:
      *result = ShiftCount(right, &count) ? Wrap(l >> count) : 0;
      return true;
    case VOP_SHR_ARITH:
      // With a count below 32 and a negative left, the top `count` bits are filled with ones.
      // Example: -16 by 2 gives 0x3FFFFFFC | 0xC0000000 = 0xFFFFFFFC, which is -4. A count of 0
      // adds ~UINT32_MAX = 0, so nothing changes.
      if (!ShiftCount(right, &count)) {
        *result = 0;  // also for a negative left
        return true;
      }
      *result = Wrap((l >> count) | (left < 0 ? ~(UINT32_MAX >> count) : 0u));
      return true;
    case VOP_SIGNEX: *result = SignExtend(left, right); return true;
    default: return false;
  }
}

bool EvaluateVarComparison(int32_t value, bool* changed, int32_t compare, int32_t other, bool* result) {
  switch (compare) {
    case VC_LESS: *result = value < other; return true;
    case VC_LESS_EQUAL: *result = value <= other; return true;
    case VC_EQUAL: *result = value == other; return true;
    case VC_GREATER_EQUAL: *result = value >= other; return true;
    case VC_GREATER: *result = value > other; return true;
    case VC_NOT_EQUAL: *result = value != other; return true;
    // *changed is read before it may be cleared, so a consuming CH? still answers true once for
    // the change it consumes.
    case VC_CHANGED:
      *result = *changed;
      if (other != 0) *changed = false;
      return true;
    default: return false;
  }
}

int32_t SelectIfElseTarget(bool condition, const CLINTransportSequenceLabel* target,
                           const CLINTransportSequenceLabel* else_target, int32_t current_index) {
  const CLINTransportSequenceLabel* label = condition ? target : else_target;
  // A null or unplaced label falls through to the next step, so an IFELSE whose labels are missing
  // behaves like a no-op.
  if (label == nullptr || !label->IsPlaced()) return current_index + 1;
  return label->GetIndex();
}

bool OperatorIgnoresRight(int32_t op) { return op == VOP_ASSIGN || op == VOP_NOT; }

bool ReadFrameBits(const uint8_t* bytes, uint32_t fill, const CLINFrameBitField& field, uint32_t* value) {
  // Done in 64 bits so that byte_ofs near UINT32_MAX plus the whole bytes of bit_ofs cannot wrap
  // past the fill check.
  const uint64_t first_byte = uint64_t{field.byte_ofs} + field.bit_ofs / 8;
  const uint32_t first_bit = field.bit_ofs % 8;
  if (bytes == nullptr || first_byte >= fill) return false;
  const uint64_t mask = LowBitsMask(field.bit_cnt);
  // At most 7 + 32 bits matter, so five bytes fill the accumulator.
  const uint64_t bits_needed = first_bit + std::min<uint32_t>(field.bit_cnt, 32);
  uint64_t gathered = 0;
  // Bytes at or beyond fill are never read and stay 0 in gathered. Example: byte_ofs 1, bit_ofs
  // 12, bit_cnt 6 gives first_byte 2, first_bit 4 and bits_needed 10, so bytes 2 and 3 are
  // gathered, then shifted right by 4 and masked with 0x3F.
  for (uint64_t i = 0; i * 8 < bits_needed && first_byte + i < fill; ++i) {
    gathered |= uint64_t{bytes[first_byte + i]} << (8 * i);
  }
  *value = static_cast<uint32_t>((gathered >> first_bit) & mask);
  return true;
}

bool WriteFrameBits(uint8_t* bytes, uint32_t length, const CLINFrameBitField& field, uint32_t value, bool clear) {
  const uint64_t first_byte = uint64_t{field.byte_ofs} + field.bit_ofs / 8;
  const uint32_t first_bit = field.bit_ofs % 8;
  if (bytes == nullptr || first_byte >= length) return false;
  // The mask is shifted to the field's place in the first byte and may span up to 39 bits.
  const uint64_t mask = LowBitsMask(field.bit_cnt) << first_bit;
  const uint64_t new_bits = (uint64_t{value} << first_bit) & mask;
  // The bytes that cover the whole field, wider than 32 bits included, up to the buffer's end.
  const uint64_t touched = std::min<uint64_t>((first_bit + uint64_t{field.bit_cnt} + 7) / 8, length - first_byte);
  for (uint64_t i = 0; i < touched; ++i) {
    // Past byte 7 the field carries no value bits, and the guard keeps the shift under 64. A field
    // wider than 32 bits still touches those bytes: they are zeroed with clear and left as they
    // were without it.
    const uint8_t byte_mask = i < 8 ? static_cast<uint8_t>(mask >> (8 * i)) : 0;
    const uint8_t byte_bits = i < 8 ? static_cast<uint8_t>(new_bits >> (8 * i)) : 0;
    uint8_t& target = bytes[first_byte + i];
    target = clear ? byte_bits : static_cast<uint8_t>((target & ~byte_mask) | byte_bits);
  }
  return true;
}

bool RegenerateFrameChecksum(uint8_t* frame, uint32_t length, int32_t gen_crc, TransportSequenceState* state,
                             const char** message) {
  switch (gen_crc) {
    case LIN_CRC_NONE: return true;
    case LIN_CRC_CLASSIC:
      // The null check comes first, so GenerateLINChecksum is never handed a null buffer; a null
      // frame is reported the same way as a buffer too short.
      if (frame != nullptr && GenerateLINChecksum(frame, length, LIN_CRC_CLASSIC)) return true;
      *state = TSS_DATAFAILED;
      *message = "Unsufficient data space for CRC generation (classic LIN).";
      return false;
    case LIN_CRC_EXT:
      if (frame != nullptr && GenerateLINChecksum(frame, length, LIN_CRC_EXT)) return true;
      *state = TSS_DATAFAILED;
      *message = "Unsufficient data space for CRC generation (extended LIN).";
      return false;
    default:
      *state = TSS_TRANSFAILED;
      *message = "Unknown generator CRC type.";
      return false;
  }
}

// ---- CLINSequenceOps ---------------------------------------------------------------------------

bool CLINSequenceOps::ReadVariable(uint32_t id, int32_t* value) {
  // GetVariable comes before the lock because the lock belongs to the variable it returns.
  CLINTransportSequenceVar* variable = sequence_->GetVariable(id);
  if (variable == nullptr) return false;
  COSALock lock(variable->GetLock());
  int32_t* working = nullptr;
  bool* changed = nullptr;
  // The interface requires the variable's lock to be held here, and the scope of `lock` covers
  // both the call and the read.
  if (!copies_->GetVarWorkingState(variable, &working, &changed)) return false;
  *value = *working;
  return true;
}

bool CLINSequenceOps::WriteVariable(uint32_t id, int32_t value) {
  CLINTransportSequenceVar* variable = sequence_->GetVariable(id);
  // Host variables belong to the queued variable changes.
  if (variable == nullptr || variable->GetFlags() == 0) return false;
  COSALock lock(variable->GetLock());
  int32_t* working = nullptr;
  bool* changed = nullptr;
  if (!copies_->GetVarWorkingState(variable, &working, &changed)) return false;
  // The changed flag is only ever set here, never cleared, so a write of an equal value leaves an
  // earlier change pending for CH?.
  if (*working != value) *changed = true;
  *working = value;
  return true;
}

CLINStepOutcome CLINSequenceOps::ExecuteStep(CLINTransportSequenceStep* step, int32_t current_index) {
  switch (step->GetType()) {
    case TSST_IFELSE_VAR_CONST:
    case TSST_IFELSE_VAR_VAR: return IfElse(step, current_index);
    case TSST_OP_VAR_CONST:
    case TSST_OP_CONST_VAR:
    case TSST_OP_VAR_VAR: return Operation(step, current_index);
    case TSST_DATA_READ:
      // The dynamic_cast guards against a step whose type code and class disagree; a failed cast
      // falls through to TSS_FAULTY.
      if (auto* read = dynamic_cast<CLINTransportSequenceStep_DataRead*>(step)) return DataRead(read, current_index);
      break;
    case TSST_DATA_WRITE:
      if (auto* write = dynamic_cast<CLINTransportSequenceStep_DataWrite*>(step)) return DataWrite(write, current_index);
      break;
    default: break;
  }
  return Fail(TSS_FAULTY, current_index);
}

CLINStepOutcome CLINSequenceOps::IfElse(CLINTransportSequenceStep* step, int32_t current_index) {
  uint32_t var_id = 0;
  int32_t compare = 0;
  int32_t other = 0;
  const CLINTransportSequenceLabel* target = nullptr;
  const CLINTransportSequenceLabel* else_target = nullptr;
  uint32_t other_id = 0;
  bool other_is_variable = false;
  if (auto* by_const = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Const*>(step)) {
    var_id = by_const->var;
    compare = by_const->compare;
    other = by_const->constant;
    target = by_const->target;
    else_target = by_const->else_target;
  } else if (auto* by_var = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Var*>(step)) {
    var_id = by_var->var_a;
    compare = by_var->compare;
    other_id = by_var->var_b;
    other_is_variable = true;
    target = by_var->target;
    else_target = by_var->else_target;
  } else {
    return Fail(TSS_FAULTY, current_index);
  }

  // The compared variable must exist and have runtime information before the other operand is
  // looked at, so a missing var_a is reported ahead of a missing var_b.
  CLINTransportSequenceVar* variable = sequence_->GetVariable(var_id);
  if (variable == nullptr) return Fail(TSS_VARFAILED, current_index);
  {
    // This lock is released before ReadVariable takes the other variable's lock, so no two
    // variable locks are held at once, including when var_a and var_b name the same variable.
    COSALock lock(variable->GetLock());
    int32_t* working = nullptr;
    bool* changed = nullptr;
    if (!copies_->GetVarWorkingState(variable, &working, &changed)) return Fail(TSS_VARFAILED, current_index);
  }
  if (other_is_variable && !ReadVariable(other_id, &other)) return Fail(TSS_VARFAILED, current_index);

  bool condition = false;
  {
    // The working state is fetched again under a fresh lock because the comparison may clear the
    // changed flag, which must happen under that lock.
    COSALock lock(variable->GetLock());
    int32_t* working = nullptr;
    bool* changed = nullptr;
    if (!copies_->GetVarWorkingState(variable, &working, &changed)) return Fail(TSS_VARFAILED, current_index);
    if (!EvaluateVarComparison(*working, changed, compare, other, &condition)) {
      return Fail(TSS_OPFAILED, current_index);
    }
  }
  CLINStepOutcome outcome;
  outcome.next_index = SelectIfElseTarget(condition, target, else_target, current_index);
  return outcome;
}

CLINStepOutcome CLINSequenceOps::Operation(CLINTransportSequenceStep* step, int32_t current_index) {
  int32_t op = 0;
  uint32_t result_id = 0;
  int32_t left = 0;
  int32_t right = 0;
  if (auto* var_const = dynamic_cast<CLINTransportSequenceStep_Op_Var_Const*>(step)) {
    op = var_const->oper;
    result_id = var_const->result;
    // Operand reads come before the operator is checked, so a missing variable yields
    // TSS_VARFAILED even when the operator code is also unknown.
    if (!ReadVariable(var_const->operand, &left)) return Fail(TSS_VARFAILED, current_index);
    right = var_const->constant;
  } else if (auto* const_var = dynamic_cast<CLINTransportSequenceStep_Op_Const_Var*>(step)) {
    op = const_var->oper;
    result_id = const_var->result;
    left = const_var->constant;
    if (!ReadVariable(const_var->operand, &right)) {
      if (!OperatorIgnoresRight(op)) return Fail(TSS_VARFAILED, current_index);
      // A missing operand is accepted only for "=" and "~", whose result does not depend on right.
      right = 0;
    }
  } else if (auto* var_var = dynamic_cast<CLINTransportSequenceStep_Op_Var_Var*>(step)) {
    op = var_var->oper;
    result_id = var_var->result;
    // The || short-circuits, so var_b is not read when var_a fails.
    if (!ReadVariable(var_var->var_a, &left) || !ReadVariable(var_var->var_b, &right)) {
      return Fail(TSS_VARFAILED, current_index);
    }
  } else {
    return Fail(TSS_FAULTY, current_index);
  }
  int32_t result = 0;
  if (!ExecuteVarOperation(left, op, right, &result)) return Fail(TSS_OPFAILED, current_index);
  // WriteVariable refuses host variables, so an OP whose result is a host variable ends the run
  // with TSS_VARFAILED.
  if (!WriteVariable(result_id, result)) return Fail(TSS_VARFAILED, current_index);
  return Next(current_index);
}

CLINTransportSequenceStep_Data* CLINSequenceOps::TransferStep(const CLINTransportSequenceLabel* label,
                                                              int32_t default_index) {
  int32_t index = default_index;
  if (label != nullptr) {
    // An unplaced label gives null and does not fall back to default_index.
    if (!label->IsPlaced()) return nullptr;
    index = label->GetIndex();
  }
  // DataRead passes current_index - 1, so a DATA_READ at index 0 without a label has no source
  // step.
  if (index < 0) return nullptr;
  CLINTransportSequenceStep* step = sequence_->GetStep(index);
  if (step == nullptr || step->GetType() != TSST_DATA) return nullptr;
  return dynamic_cast<CLINTransportSequenceStep_Data*>(step);
}

CLINStepOutcome CLINSequenceOps::DataRead(CLINTransportSequenceStep_DataRead* step, int32_t current_index) {
  CLINTransportSequenceStep_Data* source = TransferStep(step->step, current_index - 1);
  if (source == nullptr) return Fail(TSS_DATAFAILED, current_index);
  uint32_t value = 0;
  {
    COSALock lock(source->GetLock());
    CLINDataStepWorkingCopy copy;
    if (!copies_->GetDataStepWorkingCopy(source, &copy)) return Fail(TSS_TRANSFAILED, current_index);
    // Clamping to rx_len keeps the read inside the receive buffer even when rx_fill reports more
    // bytes than the buffer holds.
    const uint32_t fill = std::min(copy.rx_fill, copy.rx_len);
    if (!ReadFrameBits(copy.rx, fill, {step->rx_ofs, step->bit_cnt, step->bit_ofs}, &value)) {
      return Fail(TSS_DATAFAILED, current_index);
    }
  }
  // The step's lock is released before WriteVariable takes the variable's lock. A 32-bit field
  // with its top bit set is stored as a negative value.
  if (!WriteVariable(step->var, static_cast<int32_t>(value))) return Fail(TSS_VARFAILED, current_index);
  return Next(current_index);
}

CLINStepOutcome CLINSequenceOps::DataWrite(CLINTransportSequenceStep_DataWrite* step, int32_t current_index) {
  // Without a label, the DATA step right after the DATA_WRITE is the one written.
  CLINTransportSequenceStep_Data* target = TransferStep(step->step, current_index + 1);
  if (target == nullptr) return Fail(TSS_DATAFAILED, current_index);
  // Read before taking the step's lock: a step's lock is never held together with a variable's.
  // Only this thread writes working values, so the value cannot change in between.
  int32_t value = 0;
  const bool value_read = ReadVariable(step->var, &value);

  COSALock lock(target->GetLock());
  CLINDataStepWorkingCopy copy;
  if (!copies_->GetDataStepWorkingCopy(target, &copy)) return Fail(TSS_TRANSFAILED, current_index);
  const CLINFrameBitField field{step->tx_ofs, step->bit_cnt, step->bit_ofs};
  // This check repeats WriteFrameBits' own range check so that a field outside the buffer is
  // reported as TSS_DATAFAILED before any failed variable read is reported.
  if (uint64_t{field.byte_ofs} + field.bit_ofs / 8 >= copy.tx_len) return Fail(TSS_DATAFAILED, current_index);
  if (!value_read) return Fail(TSS_VARFAILED, current_index);
  if (!WriteFrameBits(copy.tx, copy.tx_len, field, static_cast<uint32_t>(value), step->clear)) {
    return Fail(TSS_DATAFAILED, current_index);
  }
  // The changed bytes must reach the step's own buffer at the next copy-back, checksum or not.
  if (copy.results_pending != nullptr) *copy.results_pending = true;
  TransportSequenceState state = TSS_ACTIVE;
  const char* message = nullptr;
  if (!RegenerateFrameChecksum(copy.tx, copy.tx_len, target->gen_crc, &state, &message)) {
    // state_step names the DATA step whose checksum failed, not the DATA_WRITE step.
    // results_pending has already been set, so the written bytes still count.
    CLINStepOutcome outcome = Fail(state, target->GetIndex());
    outcome.report = message;
    return outcome;
  }
  return Next(current_index);
}

VarChangeState CLINSequenceOps::ApplyVarChange(CLINTransportSequenceVarChange* change, uint64_t elapsed,
                                               int32_t step_index) {
  // Nothing is touched and no state is set on the change.
  if (change == nullptr) return VCS_NEW;
  if (sequence_ == nullptr || change->GetSequenceTag() != sequence_->GetTag()) {
    change->SetState(VCS_TAG_MISMATCH, 0, -1);
    return VCS_TAG_MISMATCH;
  }
  // The pairs are fixed once the change is queued; a copy keeps the sequence lock (GetVariable)
  // out from under the change's lock.
  std::vector<std::pair<uint32_t, int32_t>> values;
  {
    COSALock change_lock(change->GetLock());
    values = change->GetValues();
  }
  bool unknown_id = false;
  // An unknown id is noted and the remaining pairs are still applied, so one bad id never stops
  // the others.
  for (const auto& [id, value] : values) {
    CLINTransportSequenceVar* variable = sequence_->GetVariable(id);
    if (variable == nullptr) {
      unknown_id = true;
      continue;
    }
    COSALock lock(variable->GetLock());
    // Variables the sequence writes itself are skipped without affecting the state.
    if (variable->GetFlags() != 0) continue;
    int32_t* working = nullptr;
    bool* changed = nullptr;
    // The stored value and change record are set even when the variable has no runtime
    // information; only the working copy and changed flag need it.
    if (copies_->GetVarWorkingState(variable, &working, &changed)) {
      if (*working != value) *changed = true;
      *working = value;
    }
    variable->SetValue(value);
    variable->SetChange(elapsed, step_index);
  }
  const VarChangeState state = unknown_id ? VCS_APPLIED_UNKNOWN_VAR : VCS_APPLIED;
  change->SetState(state, elapsed, step_index);
  return state;
}
