// Building blocks of a transport sequence: the step classes, sequence variables, queued variable
// changes and jump labels, plus the LIN frame basics the DATA steps carry (protected identifier,
// classic and enhanced checksum).
//
// Steps, variables and labels are plain data. A transport that runs a sequence writes their
// run-time fields under the object's own lock and attaches its own bookkeeping through the runtime
// information slot; the objects never delete what is attached there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/reporter.h"

class CLINTransportSequence;
class CLINTransport;

// Step type codes.
enum TransportSequenceStepType : int32_t {
  TSST_INVALID = 0,
  TSST_ABORT_POINT = 1,
  TSST_SYNC_POINT = 2,
  TSST_WATCHDOG_POINT = 3,
  TSST_STOP = 4,
  TSST_GOTO = 5,
  TSST_IFELSE_VAR_CONST = 6,
  TSST_IFELSE_VAR_VAR = 7,
  TSST_OP_VAR_CONST = 8,
  TSST_OP_CONST_VAR = 9,
  TSST_OP_VAR_VAR = 10,
  TSST_DATA_READ = 11,
  TSST_DATA_WRITE = 12,
  TSST_DATA = 13,
  TSST_DELAY = 14,
  TSST_REF_DELAY = 15,
  TSST_POWER = 16,
  TSST_BAUD = 17,
  TSST_SET_DATA_DELAY = 18,
  TSST_POWER_PULSE = 19,
  TSST_SET_DATA_FAIL_TARGET = 20,
  TSST_SET_LOGGING_MODE = 21,
};

enum LINCRCType : int32_t {
  LIN_CRC_NONE = 0,
  LIN_CRC_CLASSIC = 1,
  LIN_CRC_EXT = 2,
};

enum VarCompareType : int32_t {
  VC_LESS = 0,
  VC_LESS_EQUAL = 1,
  VC_EQUAL = 2,
  VC_GREATER_EQUAL = 3,
  VC_GREATER = 4,
  VC_NOT_EQUAL = 5,
  VC_CHANGED = 6,
};

enum VarOperatorType : int32_t {
  VOP_ASSIGN = 0,
  VOP_ADD = 1,
  VOP_SUB = 2,
  VOP_MUL = 3,
  VOP_DIV = 4,
  VOP_MOD = 5,
  VOP_AND = 6,
  VOP_OR = 7,
  VOP_XOR = 8,
  VOP_NOT = 9,
  VOP_SHL_BITWISE = 10,
  VOP_SHL_ARITH = 11,
  VOP_SHR_BITWISE = 12,
  VOP_SHR_ARITH = 13,
  VOP_SIGNEX = 14,
};

enum PowerPulseWaitMode : int32_t {
  PPWM_NONE = 0,
  PPWM_OFF = 1,
  PPWM_ON = 2,
};

// Bits of a fail-reason mask, in the order of the transports' fail-target table.
enum DataStepFailReason : int32_t {
  DSFR_TOO_LATE = 0x01,
  DSFR_BREAK_FAIL = 0x02,
  DSFR_TX_FAIL = 0x04,
  DSFR_RX_FAIL = 0x08,
  DSFR_RX_MISSING = 0x10,
  DSFR_TXRX_DIFF = 0x20,
  DSFR_CRC_FAIL = 0x40,
};
inline constexpr int kDataStepFailReasonCount = 7;

enum FailTargetChangeMode : int32_t {
  FTCM_RESET = 0,
  FTCM_SET = 1,
};

enum LoggingModeFlags : int32_t {
  LMF_BUS_ACTION = 0x01,
};

enum LINMsgKind : int32_t {
  LMK_MASTER_FRAME = 1,
  LMK_HEADER = 2,
};

// A power-pulse duration with all bits set asks for the transport's own duration.
inline constexpr uint64_t kPowerPulseTransportDefault = UINT64_MAX;
// Break length of LIN frames built by the LINMsg constructors, in bit times.
inline constexpr uint32_t kLINMsgBreakLength = 16;

// ---- LIN frame basics ----------------------------------------------------------------------

// LIN 2.x protected identifier of the low 6 bits of the frame id.
uint8_t GetProtectedIdentifier(uint32_t frame_id);
inline uint8_t LINFrameIdToPID(uint32_t frame_id) { return GetProtectedIdentifier(frame_id); }

// Smallest frame buffer (sync, PID, data, checksum) a checksum of the kind can be generated for or
// checked on: 4 for CLASSIC, 3 for EXT, 0 for any other kind.
uint32_t GetLINChecksumMinLength(LINCRCType type);

// Checksum of a frame buffer of `length` bytes [0x55, PID, data..., checksum]: CLASSIC covers
// bytes 2 .. length-2, EXT bytes 1 .. length-2; carries wrap (sum > 255 subtracts 255) and the
// result is the complement. False (and *checksum untouched) for NONE, an unknown kind or a buffer
// shorter than GetLINChecksumMinLength.
bool ComputeLINChecksum(const uint8_t* frame, uint32_t length, LINCRCType type, uint8_t* checksum);

// Writes the checksum into the last byte. NONE is a success that changes nothing.
bool GenerateLINChecksum(uint8_t* frame, uint32_t length, LINCRCType type);

// True when the last of `fill` received bytes is the checksum of the bytes before it. NONE always
// passes; an unknown kind or a fill too short for the kind fails.
bool CheckLINChecksum(const uint8_t* frame, uint32_t fill, LINCRCType type);

// 1 for "=" and "~", 2 for the other operators up to SIGNEX, 0 for any other code.
int GetOperatorOperandCount(int32_t op);

// ---- Runtime information -------------------------------------------------------------------

// Base of the objects a running transport attaches to steps and variables. Owned by the transport.
class CLINTransportRuntimeInfo {
 public:
  virtual ~CLINTransportRuntimeInfo() = default;
};

// ---- Labels --------------------------------------------------------------------------------

class CLINTransportSequenceLabel {
 public:
  explicit CLINTransportSequenceLabel(const std::string& name) : name_(name) {}
  CLINTransportSequenceLabel(const CLINTransportSequenceLabel&) = delete;
  CLINTransportSequenceLabel& operator=(const CLINTransportSequenceLabel&) = delete;

  const std::string& GetName() const { return name_; }
  int32_t GetIndex() const { return index_; }
  bool IsPlaced() const { return index_ != -1; }
  CLINTransportSequence* GetSequence() const { return sequence_; }
  // A label is placed once: only an unplaced label takes an index, and -1 places nothing.
  void PlaceAt(int32_t index) {
    if (index_ == -1 && index != -1) index_ = index;
  }

 private:
  friend class CLINTransportSequence;
  std::string name_;
  int32_t index_ = -1;
  CLINTransportSequence* sequence_ = nullptr;
};

// ---- Steps ---------------------------------------------------------------------------------

class CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep(TransportSequenceStepType type) : type_(type) {}
  virtual ~CLINTransportSequenceStep() = default;
  CLINTransportSequenceStep(const CLINTransportSequenceStep&) = delete;
  CLINTransportSequenceStep& operator=(const CLINTransportSequenceStep&) = delete;

  // Clears the run-time fields. Called by the sequence's Reset.
  virtual void ResetRuntime() {}

  TransportSequenceStepType GetType() const { return type_; }
  int32_t GetIndex() const { return index_; }
  CLINTransportSequence* GetSequence() const { return sequence_; }
  CLINTransportRuntimeInfo* GetRuntimeInfo() const { return runtime_info_; }
  void SetRuntimeInfo(CLINTransportRuntimeInfo* info) { runtime_info_ = info; }
  // Taken by the executing transport while it updates the run-time fields, and by readers.
  COSACriticalSection& GetLock() { return lock_; }

 private:
  friend class CLINTransportSequence;
  const TransportSequenceStepType type_;
  int32_t index_ = -1;
  CLINTransportSequence* sequence_ = nullptr;
  CLINTransportRuntimeInfo* runtime_info_ = nullptr;
  COSACriticalSection lock_;
};

// Variables are named by id in steps; 0 stands for no variable. The forms of the builders that take
// variable objects store the object's id (0 for null).
class CLINTransportSequenceVar;
uint32_t VariableIdOf(const CLINTransportSequenceVar* variable);

class CLINTransportSequenceStep_AbortPoint : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_AbortPoint() : CLINTransportSequenceStep(TSST_ABORT_POINT) {}
};

class CLINTransportSequenceStep_SyncPoint : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_SyncPoint() : CLINTransportSequenceStep(TSST_SYNC_POINT) {}
};

class CLINTransportSequenceStep_Watchdog : public CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep_Watchdog(uint64_t timeout_us)
      : CLINTransportSequenceStep(TSST_WATCHDOG_POINT), tout(timeout_us) {}
  uint64_t tout;
};

class CLINTransportSequenceStep_Stop : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_Stop() : CLINTransportSequenceStep(TSST_STOP) {}
};

class CLINTransportSequenceStep_Goto : public CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep_Goto(CLINTransportSequenceLabel* target_label)
      : CLINTransportSequenceStep(TSST_GOTO), target(target_label) {}
  CLINTransportSequenceLabel* target;
};

class CLINTransportSequenceStep_IfElse_Var_Const : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_IfElse_Var_Const(uint32_t variable, VarCompareType comparison, int32_t value,
                                             CLINTransportSequenceLabel* target_label,
                                             CLINTransportSequenceLabel* else_label)
      : CLINTransportSequenceStep(TSST_IFELSE_VAR_CONST),
        compare(comparison),
        var(variable),
        constant(value),
        target(target_label),
        else_target(else_label) {}
  VarCompareType compare;
  uint32_t var;
  int32_t constant;
  CLINTransportSequenceLabel* target;
  CLINTransportSequenceLabel* else_target;
};

class CLINTransportSequenceStep_IfElse_Var_Var : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_IfElse_Var_Var(uint32_t variable_a, VarCompareType comparison, uint32_t variable_b,
                                           CLINTransportSequenceLabel* target_label,
                                           CLINTransportSequenceLabel* else_label)
      : CLINTransportSequenceStep(TSST_IFELSE_VAR_VAR),
        compare(comparison),
        var_a(variable_a),
        var_b(variable_b),
        target(target_label),
        else_target(else_label) {}
  VarCompareType compare;
  uint32_t var_a;
  uint32_t var_b;
  CLINTransportSequenceLabel* target;
  CLINTransportSequenceLabel* else_target;
};

// result = operand op constant
class CLINTransportSequenceStep_Op_Var_Const : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_Op_Var_Const(uint32_t result_var, uint32_t operand_var, VarOperatorType op,
                                         int32_t value)
      : CLINTransportSequenceStep(TSST_OP_VAR_CONST),
        oper(op),
        result(result_var),
        operand(operand_var),
        constant(value) {}
  VarOperatorType oper;
  uint32_t result;
  uint32_t operand;
  int32_t constant;
};

// result = constant op operand
class CLINTransportSequenceStep_Op_Const_Var : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_Op_Const_Var(uint32_t result_var, int32_t value, VarOperatorType op,
                                         uint32_t operand_var)
      : CLINTransportSequenceStep(TSST_OP_CONST_VAR),
        oper(op),
        result(result_var),
        constant(value),
        operand(operand_var) {}
  VarOperatorType oper;
  uint32_t result;
  int32_t constant;
  uint32_t operand;
};

// result = var_a op var_b
class CLINTransportSequenceStep_Op_Var_Var : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_Op_Var_Var(uint32_t result_var, uint32_t variable_a, VarOperatorType op,
                                       uint32_t variable_b)
      : CLINTransportSequenceStep(TSST_OP_VAR_VAR), oper(op), result(result_var), var_a(variable_a), var_b(variable_b) {}
  VarOperatorType oper;
  uint32_t result;
  uint32_t var_a;
  uint32_t var_b;
};

// Reads bit_cnt bits at bit_ofs of the received bytes from rx_ofs of the DATA step at `step`.
class CLINTransportSequenceStep_DataRead : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_DataRead(uint32_t variable, CLINTransportSequenceLabel* data_step, uint32_t rx_offset,
                                     uint32_t bit_count, uint32_t bit_offset)
      : CLINTransportSequenceStep(TSST_DATA_READ),
        var(variable),
        step(data_step),
        rx_ofs(rx_offset),
        bit_cnt(bit_count),
        bit_ofs(bit_offset) {}
  uint32_t var;
  CLINTransportSequenceLabel* step;
  uint32_t rx_ofs;
  uint32_t bit_cnt;
  uint32_t bit_ofs;
};

// Writes the low bit_cnt bits of the variable at bit_ofs of the bytes from tx_ofs of the DATA step.
class CLINTransportSequenceStep_DataWrite : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_DataWrite(CLINTransportSequenceLabel* data_step, uint32_t tx_offset, uint32_t variable,
                                      uint32_t bit_count, uint32_t bit_offset, bool clear_bits)
      : CLINTransportSequenceStep(TSST_DATA_WRITE),
        step(data_step),
        tx_ofs(tx_offset),
        var(variable),
        bit_cnt(bit_count),
        bit_ofs(bit_offset),
        clear(clear_bits) {}
  CLINTransportSequenceLabel* step;
  uint32_t tx_ofs;
  uint32_t var;
  uint32_t bit_cnt;
  uint32_t bit_ofs;
  bool clear;
};

// One bus transfer. The tx buffer holds what is sent (the transport fills in a generated checksum
// in its working copy); the rx buffer receives everything read back, the echo of the transmission
// included.
class CLINTransportSequenceStep_Data : public CLINTransportSequenceStep {
 public:
  // Copies tx_len bytes from tx (zeros when tx is null); the rx buffer starts zeroed.
  CLINTransportSequenceStep_Data(const uint8_t* tx, uint32_t tx_len, uint32_t rx_len, uint32_t break_len,
                                 bool check_echo, LINCRCType check_crc, LINCRCType gen_crc);

  void ResetRuntime() override;

  // Null when the length is 0.
  uint8_t* GetTxBuffer() { return tx_.empty() ? nullptr : tx_.data(); }
  const uint8_t* GetTxBuffer() const { return tx_.empty() ? nullptr : tx_.data(); }
  uint32_t GetTxLength() const { return static_cast<uint32_t>(tx_.size()); }
  uint8_t* GetRxBuffer() { return rx_.empty() ? nullptr : rx_.data(); }
  const uint8_t* GetRxBuffer() const { return rx_.empty() ? nullptr : rx_.data(); }
  uint32_t GetRxLength() const { return static_cast<uint32_t>(rx_.size()); }

  uint32_t break_len;  // bit times of break before the bytes; 0 = none
  bool check_echo;
  LINCRCType check_crc;
  LINCRCType gen_crc;
  // Run-time fields, written by the executing transport under the step's lock.
  uint32_t rx_fill = 0;
  uint64_t sync_time = 0;
  int32_t sync_index = -1;

 private:
  std::vector<uint8_t> tx_;
  std::vector<uint8_t> rx_;
};

// A LIN frame: a header answered by a slave, or a whole master frame.
class CLINTransportSequenceStep_LINMsg : public CLINTransportSequenceStep_Data {
 public:
  // Header: tx [0x55, PID], n + 3 bytes back, checksum of the kind checked, none generated.
  CLINTransportSequenceStep_LINMsg(uint32_t frame_id, uint32_t response_length, LINCRCType crc);
  // Master frame: tx [0x55, PID, data..., checksum place], n + 3 bytes back, checksum generated and
  // checked.
  CLINTransportSequenceStep_LINMsg(uint32_t frame_id, const uint8_t* data, uint32_t length, LINCRCType crc);

  LINMsgKind GetKind() const { return kind_; }
  // First response data byte (after the echoed sync byte and PID); null when rx_len < 2.
  const uint8_t* GetRxData() const;
  // rx_len - 3, or 0 when rx_len < 4.
  uint32_t GetRxDataLen() const;
  // Data bytes received without sync, PID and checksum: rx_fill - 3, or 0 when rx_fill < 4.
  uint32_t GetRxDataFill() const;

 private:
  LINMsgKind kind_;
};

class CLINTransportSequenceStep_Delay : public CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep_Delay(uint64_t delay_us) : CLINTransportSequenceStep(TSST_DELAY), delay(delay_us) {}
  uint64_t delay;
};

// Waits until the start of the referenced step (the previous one without a label) plus delay.
class CLINTransportSequenceStep_RefDelay : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_RefDelay(uint64_t delay_us, CLINTransportSequenceLabel* reference, bool fail_when_late)
      : CLINTransportSequenceStep(TSST_REF_DELAY), delay(delay_us), ref(reference), too_late_fail(fail_when_late) {}
  uint64_t delay;
  CLINTransportSequenceLabel* ref;
  bool too_late_fail;
};

class CLINTransportSequenceStep_Power : public CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep_Power(bool on) : CLINTransportSequenceStep(TSST_POWER), state(on) {}
  bool state;
};

class CLINTransportSequenceStep_Baud : public CLINTransportSequenceStep {
 public:
  explicit CLINTransportSequenceStep_Baud(uint32_t bps) : CLINTransportSequenceStep(TSST_BAUD), baud(bps) {}
  uint32_t baud;
};

class CLINTransportSequenceStep_SetDataStepDelay : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_SetDataStepDelay(uint64_t delay_us, bool fail_when_late)
      : CLINTransportSequenceStep(TSST_SET_DATA_DELAY), delay(delay_us), too_late_fail(fail_when_late) {}
  uint64_t delay;
  bool too_late_fail;
};

class CLINTransportSequenceStep_PowerPulse : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_PowerPulse(uint64_t duration_us, PowerPulseWaitMode mode)
      : CLINTransportSequenceStep(TSST_POWER_PULSE), duration(duration_us), wait_mode(mode) {}
  uint64_t duration;  // kPowerPulseTransportDefault: the transport's own duration
  PowerPulseWaitMode wait_mode;
};

class CLINTransportSequenceStep_SetDataStepFailTarget : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_SetDataStepFailTarget(int32_t reason_mask, FailTargetChangeMode mode,
                                                  CLINTransportSequenceLabel* target_label)
      : CLINTransportSequenceStep(TSST_SET_DATA_FAIL_TARGET), reason(reason_mask), change_mode(mode), target(target_label) {}
  int32_t reason;  // DataStepFailReason bits
  FailTargetChangeMode change_mode;
  CLINTransportSequenceLabel* target;  // may be null
};

class CLINTransportSequenceStep_SetLoggingMode : public CLINTransportSequenceStep {
 public:
  CLINTransportSequenceStep_SetLoggingMode(int32_t logging_flags, bool enable_flags)
      : CLINTransportSequenceStep(TSST_SET_LOGGING_MODE), flags(logging_flags), enable(enable_flags) {}
  int32_t flags;  // LoggingModeFlags bits
  bool enable;
};

// ---- Variables -----------------------------------------------------------------------------

// A named 32-bit sequence variable. Flags 0: a host variable (set by queued variable changes,
// read-only for the sequence's steps); non-zero: written by the sequence, skipped by changes.
// Created only through CLINTransportSequence::CreateVariable; owned by the sequence.
class CLINTransportSequenceVar {
 public:
  virtual ~CLINTransportSequenceVar() = default;
  CLINTransportSequenceVar(const CLINTransportSequenceVar&) = delete;
  CLINTransportSequenceVar& operator=(const CLINTransportSequenceVar&) = delete;

  const std::string& GetName() const { return name_; }
  uint32_t GetId() const { return id_; }
  uint32_t GetFlags() const { return flags_; }
  CLINTransportSequence* GetSequence() const { return sequence_; }

  // Value accessors take the variable's lock: a running transport writes them from its thread.
  int32_t GetValue();
  void SetValue(int32_t value);
  int32_t GetInitialValue();
  void SetInitialValue(int32_t value);
  uint64_t GetChangeTime();
  int32_t GetChangeStep();
  // Records when (us since the start of the sequence) and at which step the value last changed.
  void SetChange(uint64_t time, int32_t step);

  // Current value back to the initial value, change time 0, change step -1.
  void ResetRuntime();

  CLINTransportRuntimeInfo* GetRuntimeInfo() const { return runtime_info_; }
  void SetRuntimeInfo(CLINTransportRuntimeInfo* info) { runtime_info_ = info; }
  COSACriticalSection& GetLock() { return lock_; }

 private:
  friend class CLINTransportSequence;
  CLINTransportSequenceVar(uint32_t id, int32_t initial_value, uint32_t flags, const std::string& name);

  int32_t value_;
  int32_t initial_value_;
  const uint32_t id_;
  const std::string name_;
  CLINTransportSequence* sequence_ = nullptr;
  const uint32_t flags_;
  uint64_t change_time_ = 0;
  int32_t change_step_ = -1;
  CLINTransportRuntimeInfo* runtime_info_ = nullptr;
  COSACriticalSection lock_;
};

// ---- Queued variable changes ---------------------------------------------------------------

enum VarChangeState : int32_t {
  VCS_NEW = 0,
  VCS_QUEUED = 1,
  VCS_APPLIED = 2,
  VCS_APPLIED_UNKNOWN_VAR = 3,
  VCS_CANCELLED = 4,
  VCS_TAG_MISMATCH = 5,
};

// A set of assignments a transport applies to the running sequence at its next SYNC_POINT.
class CLINTransportSequenceVarChange {
 public:
  CLINTransportSequenceVarChange(int32_t mode, uint32_t sequence_tag, bool auto_delete);
  virtual ~CLINTransportSequenceVarChange() = default;
  CLINTransportSequenceVarChange(const CLINTransportSequenceVarChange&) = delete;
  CLINTransportSequenceVarChange& operator=(const CLINTransportSequenceVarChange&) = delete;

  // Append a pair only while the state is new; return the change so calls chain.
  CLINTransportSequenceVarChange* AddValue(uint32_t variable_id, int32_t value);
  CLINTransportSequenceVarChange* AddValue(const CLINTransportSequenceVar* variable, int32_t value);

  // Stores all three under the lock; a state of 0 is ignored.
  void SetState(VarChangeState state, uint64_t time, int32_t step);
  // Unless queued: state new, time 0, step -1. The values stay.
  void Reset();

  VarChangeState GetState();
  uint64_t GetTime();
  int32_t GetStep();
  // True from QueueVarChange until the transport has notified the change as done.
  bool IsQueued() const { return queued_.load(std::memory_order_acquire); }
  int32_t GetMode() const { return mode_; }
  uint32_t GetSequenceTag() const { return sequence_tag_; }
  bool IsAutoDelete() const { return auto_delete_; }
  // The pairs in insertion order; read under the lock while the change may be queued.
  const std::vector<std::pair<uint32_t, int32_t>>& GetValues() const { return values_; }
  COSACriticalSection& GetLock() { return lock_; }

 private:
  friend class CLINTransport;
  void SetQueued(bool queued) { queued_.store(queued, std::memory_order_release); }

  VarChangeState state_ = VCS_NEW;
  uint64_t time_ = 0;
  int32_t step_ = -1;
  std::atomic<bool> queued_{false};
  const int32_t mode_;
  const uint32_t sequence_tag_;
  std::vector<std::pair<uint32_t, int32_t>> values_;
  const bool auto_delete_;
  COSACriticalSection lock_;
};
