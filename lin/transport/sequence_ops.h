// What a running sequence computes: variable operations and comparisons, the IFELSE branch choice,
// bit transfers between variables and frame bytes, and the application of a queued variable change
// at a SYNC_POINT.
//
// Two layers:
// - Pure functions over 32-bit values and byte buffers. None of them traps or invokes undefined
//   behaviour for any input: INT_MIN / -1 is INT_MIN, INT_MIN % -1 is 0, shifts by 32 or more give
//   0, and bit ranges are checked against the buffer before a byte is touched.
// - CLINSequenceOps, the step semantics of SYNC_POINT's variable change, IFELSE, OP, DATA_READ and
//   DATA_WRITE on a running sequence. It does not know the transport: the transport hands it the
//   working copies it attached to variables and DATA steps through CLINSequenceWorkingCopies, and
//   turns the returned CLINStepOutcome into its own state, index and report.
#pragma once

#include <cstdint>

#include "lin/transport/sequence.h"
#include "lin/transport/sequence_step.h"

// ---- Pure operations ---------------------------------------------------------------------------

// result = left op right in signed 32-bit arithmetic with wrap-around. The one-operand operators
// "=" and "~" ignore right. False (result untouched) for "/" and "%" by 0 and for an unknown
// operator code.
bool ExecuteVarOperation(int32_t left, int32_t op, int32_t right, int32_t* result);

// The comparison of a variable's working value with another value. "CH?" answers the changed flag
// and clears it when other is not 0 (a constant 1 consumes the change, 0 only looks). False
// (nothing touched) for an unknown comparison code.
bool EvaluateVarComparison(int32_t value, bool* changed, int32_t compare, int32_t other, bool* result);

// The step index an IFELSE continues at: the target label's index when the condition holds, else
// the else label's; a missing or unplaced label continues with current_index + 1.
int32_t SelectIfElseTarget(bool condition, const CLINTransportSequenceLabel* target,
                           const CLINTransportSequenceLabel* else_target, int32_t current_index);

// OP_CONST_VAR may go on without its operand variable only for the operators that ignore it.
bool OperatorIgnoresRight(int32_t op);

// A bit field in a frame buffer: bit_cnt bits from bit bit_ofs counted from byte byte_ofs, bytes
// little-endian (the first byte is the least significant). Only the low 32 bits of a wider field
// carry a value.
struct CLINFrameBitField {
  uint32_t byte_ofs = 0;
  uint32_t bit_cnt = 0;
  uint32_t bit_ofs = 0;
};

// The field's value from the first `fill` bytes of a received frame; bits beyond the fill read as
// 0, a bit count of 0 gives 0. No sign extension (SIGNEX does that). False (value untouched) when
// the field's first byte lies at or beyond the fill.
bool ReadFrameBits(const uint8_t* bytes, uint32_t fill, const CLINFrameBitField& field, uint32_t* value);

// Stores the low bits of value into the field of a frame buffer of `length` bytes. The bytes that
// cover the field (up to the end of the buffer) keep their bits outside the field, or, with clear,
// have them cleared. False (nothing written) when the field's first byte lies at or beyond length.
bool WriteFrameBits(uint8_t* bytes, uint32_t length, const CLINFrameBitField& field, uint32_t value, bool clear);

// Writes the checksum of gen_crc into the last byte of a transmit buffer whose bytes changed. NONE
// changes nothing. On failure *state and *message say how the run ends: TSS_DATAFAILED with
// "Unsufficient data space for CRC generation (classic LIN)." / "(extended LIN)." for a buffer
// too short, TSS_TRANSFAILED with "Unknown generator CRC type." for an unknown kind.
bool RegenerateFrameChecksum(uint8_t* frame, uint32_t length, int32_t gen_crc, TransportSequenceState* state,
                             const char** message);

// ---- Step semantics on a running sequence ------------------------------------------------------

// The working copies of a DATA step, as the transport attached them for the run.
struct CLINDataStepWorkingCopy {
  uint8_t* tx = nullptr;  // what the step sends; DATA_WRITE changes it
  uint32_t tx_len = 0;
  const uint8_t* rx = nullptr;  // what the step received in this run
  uint32_t rx_len = 0;
  uint32_t rx_fill = 0;  // bytes received; only min(rx_fill, rx_len) are read
  bool* results_pending = nullptr;  // set after a write, so the bytes reach the step at copy-back
};

// Implemented by the transport that runs the sequence: access to the runtime information it
// attached. Both are called with the object's own lock held and only from the running thread.
class CLINSequenceWorkingCopies {
 public:
  virtual ~CLINSequenceWorkingCopies() = default;
  // The variable's working value and changed flag; false when it has no runtime information.
  virtual bool GetVarWorkingState(CLINTransportSequenceVar* variable, int32_t** value, bool** changed) = 0;
  // The DATA step's working copies; false when it has no runtime information.
  virtual bool GetDataStepWorkingCopy(CLINTransportSequenceStep_Data* step, CLINDataStepWorkingCopy* copy) = 0;
};

// How a step handler ends. go_on: continue at next_index. Otherwise the run ends with `state`,
// set with the step index state_step. A non-null report is to be reported by the transport (error,
// depth 0, code 5) before the state is set; only a checksum regeneration failure has one.
struct CLINStepOutcome {
  bool go_on = true;
  int32_t next_index = -1;
  TransportSequenceState state = TSS_ACTIVE;
  int32_t state_step = -1;
  const char* report = nullptr;
};

class CLINSequenceOps {
 public:
  // Neither is owned; both outlive the object (one run).
  CLINSequenceOps(CLINTransportSequence* sequence, CLINSequenceWorkingCopies* copies)
      : sequence_(sequence), copies_(copies) {}

  // The working value of a variable that exists and has runtime information.
  bool ReadVariable(uint32_t id, int32_t* value);
  // Stores a working value; refused for a missing variable, one without runtime information and a
  // host variable (flags 0). Sets the changed flag when the value differs.
  bool WriteVariable(uint32_t id, int32_t value);

  // The handlers of IFELSE_VAR_CONST, IFELSE_VAR_VAR, OP_VAR_CONST, OP_CONST_VAR, OP_VAR_VAR,
  // DATA_READ and DATA_WRITE for the step at current_index. A step of any other type ends the run
  // TSS_FAULTY (it cannot be dispatched here).
  CLINStepOutcome ExecuteStep(CLINTransportSequenceStep* step, int32_t current_index);

  // A SYNC_POINT's one queued variable change, already taken off the transport's queue (null: no
  // change, nothing done). For another sequence tag the change gets state 5 with time 0 and step
  // -1; otherwise each pair whose variable exists and has flags 0 sets the variable's value, its
  // working value (changed flag when different) and its change time and step, and the change gets
  // state 3 when an id had no variable, else 2, with elapsed and step_index. The transport then
  // notifies the change as done. Returns the state given.
  VarChangeState ApplyVarChange(CLINTransportSequenceVarChange* change, uint64_t elapsed, int32_t step_index);

 private:
  CLINStepOutcome IfElse(CLINTransportSequenceStep* step, int32_t current_index);
  CLINStepOutcome Operation(CLINTransportSequenceStep* step, int32_t current_index);
  CLINStepOutcome DataRead(CLINTransportSequenceStep_DataRead* step, int32_t current_index);
  CLINStepOutcome DataWrite(CLINTransportSequenceStep_DataWrite* step, int32_t current_index);
  // The DATA step a transfer works on: the label's step, or without a label the one at
  // default_index; null when that is not a DATA step.
  CLINTransportSequenceStep_Data* TransferStep(const CLINTransportSequenceLabel* label, int32_t default_index);

  CLINTransportSequence* const sequence_;
  CLINSequenceWorkingCopies* const copies_;
};
