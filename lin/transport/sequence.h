// The program a LIN transport runs: an ordered list of steps with the variables and labels they
// refer to, a tag, and a run state the transport updates while it executes the sequence.
//
// Ownership: the sequence owns its steps, variables and labels. It is created by a transport
// (CreateSequence), built on one thread, handed over with StartSequence and belongs to the
// transport until the transport has cleared its queued flag (after the sequence-done callback).
// GetStep, the lookups, SetState, Reset, AddStep, CreateVariable and CreateLabel take the
// sequence lock, so the owner may read the state and variables while the sequence runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/sequence_step.h"

enum TransportSequenceState : int32_t {
  TSS_NEW = 0,
  TSS_WAITING = 1,
  TSS_ACTIVE = 2,
  TSS_SUCCESS = 3,
  TSS_FAULTY = 4,
  TSS_TRANSFAILED = 5,
  TSS_ABORTED = 6,
  TSS_IGNORED = 7,
  TSS_TIMEOUT = 8,
  TSS_ECHOFAILED = 9,
  TSS_CRCFAILED = 10,
  TSS_WDFAILED = 11,
  TSS_DATAFAILED = 12,
  TSS_VARFAILED = 13,
  TSS_OPFAILED = 14,
  TSS_SYNCFAILED = 15,
  TSS_DELAYTOOLATE = 16,
  TSS_DELAYREFFAILED = 17,
  TSS_OUTOFMEMORY = 18,
};

// States from TSS_SUCCESS on end a run.
inline bool IsFinalSequenceState(int32_t state) { return state >= TSS_SUCCESS; }

// Dump modes.
inline constexpr int32_t kDumpFull = 0;
inline constexpr int32_t kDumpDataStepsOnly = 1;

class CLINTransportSequence {
 public:
  CLINTransportSequence(uint32_t tag, bool auto_delete);
  // Deletes every step (last first), every variable and every label.
  ~CLINTransportSequence();
  CLINTransportSequence(const CLINTransportSequence&) = delete;
  CLINTransportSequence& operator=(const CLINTransportSequence&) = delete;

  uint32_t GetTag() const { return tag_; }
  TransportSequenceState GetState();
  uint64_t GetStateTime();
  int32_t GetStateStep();
  bool IsQueued() const { return queued_.load(std::memory_order_acquire); }
  bool IsAutoDelete() const { return auto_delete_; }
  int32_t GetStepCount();

  // Stores the three values under the lock; TSS_NEW is ignored.
  void SetState(TransportSequenceState state, uint64_t time, int32_t step);
  // Unless queued: every step's run-time fields cleared, every variable back to its initial value,
  // state TSS_NEW (time 0, step -1), abort flag and value 0.
  void Reset();

  // Abort request of a transport; the flag and value are read by the running transport.
  void SetAbort(uint8_t value);
  bool GetAbortFlag();
  uint8_t GetAbortValue();

  // ---- Lookups (null when nothing matches) ----
  CLINTransportSequenceStep* GetStep(int32_t index);
  CLINTransportSequenceStep* GetLabelStep(const CLINTransportSequenceLabel* label);
  CLINTransportSequenceVar* FindVariable(const std::string& name);
  CLINTransportSequenceVar* GetVariable(uint32_t id);
  CLINTransportSequenceLabel* FindLabel(const std::string& name);
  // The first named label, in name order, bound to the index; unnamed labels are not found.
  CLINTransportSequenceLabel* FindLabelAtStep(int32_t index);

  // ---- Building: each builder appends one step and returns the sequence ----
  // Appends while the state is TSS_NEW; otherwise the step is destroyed. Takes ownership.
  CLINTransportSequence* AddStep(CLINTransportSequenceStep* step);
  CLINTransportSequence* AddData(const uint8_t* tx, uint32_t tx_len, uint32_t rx_len, uint32_t break_len,
                                 bool check_echo, LINCRCType check_crc, LINCRCType gen_crc);
  CLINTransportSequence* AddEmptyData();
  CLINTransportSequence* AddLINHeader(uint32_t frame_id, uint32_t response_length, LINCRCType crc);
  CLINTransportSequence* AddLINFrame(uint32_t frame_id, const uint8_t* data, uint32_t length, LINCRCType crc);
  CLINTransportSequence* AddSetLoggingMode(int32_t flags, bool enable);
  CLINTransportSequence* AddPower(bool on);
  // kPowerPulseTransportDefault asks for the transport's own duration.
  CLINTransportSequence* AddPowerPulse(uint64_t duration_us, PowerPulseWaitMode wait_mode);
  CLINTransportSequence* AddDelay(uint64_t delay_us);
  CLINTransportSequence* AddRefDelay(uint64_t delay_us, CLINTransportSequenceLabel* reference, bool too_late_fail);
  CLINTransportSequence* AddSetDataStepDelay(uint64_t delay_us, bool too_late_fail);
  CLINTransportSequence* AddSetDataStepFailTarget(int32_t reason_mask, FailTargetChangeMode change_mode,
                                                  CLINTransportSequenceLabel* target);
  CLINTransportSequence* AddBaud(uint32_t baud);
  CLINTransportSequence* AddWatchdog(uint64_t timeout_us);
  CLINTransportSequence* AddAbortPoint();
  CLINTransportSequence* AddSyncPoint();
  CLINTransportSequence* AddStop();
  CLINTransportSequence* AddGoto(CLINTransportSequenceLabel* target);

  // The forms with variable objects store the objects' ids (0 for null).
  CLINTransportSequence* AddIfElseVarConst(uint32_t var, VarCompareType compare, int32_t constant,
                                           CLINTransportSequenceLabel* target, CLINTransportSequenceLabel* else_target);
  CLINTransportSequence* AddIfElseVarConst(const CLINTransportSequenceVar* var, VarCompareType compare,
                                           int32_t constant, CLINTransportSequenceLabel* target,
                                           CLINTransportSequenceLabel* else_target);
  CLINTransportSequence* AddIfElseVarVar(uint32_t var_a, VarCompareType compare, uint32_t var_b,
                                         CLINTransportSequenceLabel* target, CLINTransportSequenceLabel* else_target);
  CLINTransportSequence* AddIfElseVarVar(const CLINTransportSequenceVar* var_a, VarCompareType compare,
                                         const CLINTransportSequenceVar* var_b, CLINTransportSequenceLabel* target,
                                         CLINTransportSequenceLabel* else_target);
  // result = operand op constant
  CLINTransportSequence* AddOpVarConst(uint32_t result, uint32_t operand, VarOperatorType op, int32_t constant);
  CLINTransportSequence* AddOpVarConst(const CLINTransportSequenceVar* result, const CLINTransportSequenceVar* operand,
                                       VarOperatorType op, int32_t constant);
  // result = constant op operand
  CLINTransportSequence* AddOpConstVar(uint32_t result, int32_t constant, VarOperatorType op, uint32_t operand);
  CLINTransportSequence* AddOpConstVar(const CLINTransportSequenceVar* result, int32_t constant, VarOperatorType op,
                                       const CLINTransportSequenceVar* operand);
  // result = var_a op var_b
  CLINTransportSequence* AddOpVarVar(uint32_t result, uint32_t var_a, VarOperatorType op, uint32_t var_b);
  CLINTransportSequence* AddOpVarVar(const CLINTransportSequenceVar* result, const CLINTransportSequenceVar* var_a,
                                     VarOperatorType op, const CLINTransportSequenceVar* var_b);
  // The bit count comes before the bit offset.
  CLINTransportSequence* AddDataRead(uint32_t var, CLINTransportSequenceLabel* data_step, uint32_t rx_ofs,
                                     uint32_t bit_cnt, uint32_t bit_ofs);
  CLINTransportSequence* AddDataRead(const CLINTransportSequenceVar* var, CLINTransportSequenceLabel* data_step,
                                     uint32_t rx_ofs, uint32_t bit_cnt, uint32_t bit_ofs);
  CLINTransportSequence* AddDataWrite(CLINTransportSequenceLabel* data_step, uint32_t tx_ofs, uint32_t var,
                                      uint32_t bit_cnt, uint32_t bit_ofs, bool clear);
  CLINTransportSequence* AddDataWrite(CLINTransportSequenceLabel* data_step, uint32_t tx_ofs,
                                      const CLINTransportSequenceVar* var, uint32_t bit_cnt, uint32_t bit_ofs,
                                      bool clear);

  // ---- Variables and labels ----
  // Id 0 is refused, 1 asks for the next free id (2 .. 0x7FFFFFFE); an id in use is refused.
  // Returns the new variable, owned by the sequence, or null.
  CLINTransportSequenceVar* CreateVariable(uint32_t id, int32_t initial_value, uint32_t flags,
                                           const std::string& name);
  // An unplaced label owned by the sequence; a later label of the same name takes the name over.
  CLINTransportSequenceLabel* CreateLabel(const std::string& name);
  // Binds an unplaced label to the index the next added step gets; a placed label keeps its index.
  CLINTransportSequence* PlaceLabel(CLINTransportSequenceLabel* label);

  // ---- Text forms (sequence_dump.cpp) ----
  // "NoVar" for 0, the name of a named variable, else "Var_" and the id as signed decimal.
  std::string GetVariableName(uint32_t id);
  // Mode 0: status, variables, labels and every step; mode 1: DATA steps only; any other mode:
  // every step without status, variables and labels.
  void Dump(std::ostream& out, int32_t mode);

  // ---- For transports running the sequence: hold GetLock() while iterating ----
  COSACriticalSection& GetLock() { return lock_; }
  // Variables in ascending id order.
  const std::map<uint32_t, std::unique_ptr<CLINTransportSequenceVar>>& GetVariables() const { return variables_; }
  // Every label, named or not, in creation order.
  const std::vector<std::unique_ptr<CLINTransportSequenceLabel>>& GetLabels() const { return labels_; }

 private:
  friend class CLINTransport;
  void SetQueued(bool queued) { queued_.store(queued, std::memory_order_release); }
  template <typename Step, typename... Args>
  CLINTransportSequence* Append(Args&&... args);

  const uint32_t tag_;
  TransportSequenceState state_ = TSS_NEW;
  uint64_t state_time_ = 0;
  int32_t state_step_ = -1;
  std::atomic<bool> queued_{false};
  std::map<uint32_t, std::unique_ptr<CLINTransportSequenceVar>> variables_;
  std::map<std::string, CLINTransportSequenceVar*> variables_by_name_;
  std::vector<std::unique_ptr<CLINTransportSequenceStep>> steps_;
  std::vector<std::unique_ptr<CLINTransportSequenceLabel>> labels_;
  std::map<std::string, CLINTransportSequenceLabel*> labels_by_name_;
  const bool auto_delete_;
  bool abort_flag_ = false;
  uint8_t abort_value_ = 0;
  uint32_t next_variable_id_ = 2;
  COSACriticalSection lock_;
};
