/*
 * Builds and holds one runnable sequence: an ordered list of owned steps, variables keyed by id
 * with an optional name index, and labels that mark step positions. The building methods take
 * ownership of each new step, give it its position and return the sequence so calls can be
 * chained. Steps are accepted only while the state is TSS_NEW, which only Reset restores. Labels
 * are created first and placed later at the index the next added step will get, so a label placed
 * before AddStep names that step. One lock guards the containers, the run state and the abort
 * request, which the running engine and other threads both read.
 */
#include "lin/transport/sequence.h"

#include <utility>

namespace {
// Automatic ids run from 2 up to this value minus one.
constexpr uint32_t kAutomaticIdLimit = 0x7FFFFFFF;
}  // namespace

CLINTransportSequence::CLINTransportSequence(uint32_t tag, bool auto_delete) : tag_(tag), auto_delete_(auto_delete) {}

CLINTransportSequence::~CLINTransportSequence() {
  while (!steps_.empty()) steps_.pop_back();
  // The name indexes hold raw pointers into the owning containers, so they are emptied before
  // those containers free the objects.
  variables_by_name_.clear();
  variables_.clear();
  labels_by_name_.clear();
  labels_.clear();
}

TransportSequenceState CLINTransportSequence::GetState() {
  COSALock lock(lock_);
  return state_;
}

uint64_t CLINTransportSequence::GetStateTime() {
  COSALock lock(lock_);
  return state_time_;
}

int32_t CLINTransportSequence::GetStateStep() {
  COSALock lock(lock_);
  return state_step_;
}

int32_t CLINTransportSequence::GetStepCount() {
  COSALock lock(lock_);
  return static_cast<int32_t>(steps_.size());
}

void CLINTransportSequence::SetState(TransportSequenceState state, uint64_t time, int32_t step) {
  // TSS_NEW cannot be set here; only Reset returns a sequence to new, which also reopens it to
  // AddStep.
  if (state == TSS_NEW) return;
  COSALock lock(lock_);
  state_ = state;
  state_time_ = time;
  state_step_ = step;
}

void CLINTransportSequence::Reset() {
  // A queued sequence keeps its runtime data. Otherwise each step is reset under its own lock,
  // taken inside the sequence lock.
  if (IsQueued()) return;
  COSALock lock(lock_);
  for (auto& step : steps_) {
    COSALock step_lock(step->GetLock());
    step->ResetRuntime();
  }
  for (auto& [id, variable] : variables_) variable->ResetRuntime();
  state_ = TSS_NEW;
  state_time_ = 0;
  // -1 is the state step of a sequence that has not run.
  state_step_ = -1;
  abort_flag_ = false;
  abort_value_ = 0;
}

void CLINTransportSequence::SetAbort(uint8_t value) {
  COSALock lock(lock_);
  // The flag and the value are written together under the lock, so a reader never sees one without
  // the other.
  abort_flag_ = true;
  abort_value_ = value;
}

bool CLINTransportSequence::GetAbortFlag() {
  COSALock lock(lock_);
  return abort_flag_;
}

uint8_t CLINTransportSequence::GetAbortValue() {
  COSALock lock(lock_);
  return abort_value_;
}

// ---- Lookups -----------------------------------------------------------------------------------

CLINTransportSequenceStep* CLINTransportSequence::GetStep(int32_t index) {
  COSALock lock(lock_);
  // Negative and past-the-end indexes both give null instead of failing.
  if (index < 0 || static_cast<size_t>(index) >= steps_.size()) return nullptr;
  return steps_[static_cast<size_t>(index)].get();
}

CLINTransportSequenceStep* CLINTransportSequence::GetLabelStep(const CLINTransportSequenceLabel* label) {
  // A label that was never placed has no step; placing it at the end with no step after it also
  // yields null, through the bounds check in GetStep.
  if (label == nullptr || !label->IsPlaced()) return nullptr;
  return GetStep(label->GetIndex());
}

CLINTransportSequenceVar* CLINTransportSequence::FindVariable(const std::string& name) {
  // An empty name never matches, even though unnamed variables exist.
  if (name.empty()) return nullptr;
  COSALock lock(lock_);
  const auto it = variables_by_name_.find(name);
  return it == variables_by_name_.end() ? nullptr : it->second;
}

CLINTransportSequenceVar* CLINTransportSequence::GetVariable(uint32_t id) {
  // Ids 0 and 1 are never stored: CreateVariable refuses 0 and replaces 1 by an automatic id.
  if (id == 0 || id == 1) return nullptr;
  COSALock lock(lock_);
  const auto it = variables_.find(id);
  return it == variables_.end() ? nullptr : it->second.get();
}

CLINTransportSequenceLabel* CLINTransportSequence::FindLabel(const std::string& name) {
  if (name.empty()) return nullptr;
  COSALock lock(lock_);
  const auto it = labels_by_name_.find(name);
  return it == labels_by_name_.end() ? nullptr : it->second;
}

CLINTransportSequenceLabel* CLINTransportSequence::FindLabelAtStep(int32_t index) {
  // Only named labels are searched; unnamed labels are never found here, and when several named
  // labels share the index the first in the map's order wins.
  if (index == -1) return nullptr;
  COSALock lock(lock_);
  for (const auto& [name, label] : labels_by_name_) {
    if (label->GetIndex() == index) return label;
  }
  return nullptr;
}

// ---- Building ----------------------------------------------------------------------------------

CLINTransportSequence* CLINTransportSequence::AddStep(CLINTransportSequenceStep* step) {
  // Ownership is taken at once, so a step dropped below is deleted here and the caller must not
  // use it afterwards.
  std::unique_ptr<CLINTransportSequenceStep> owned(step);
  if (owned == nullptr) return this;
  COSALock lock(lock_);
  if (state_ != TSS_NEW) return this;  // dropped: steps are added only to a new sequence
  // The index is the step's position: the first step gets 0, and labels placed before it point at
  // it.
  owned->index_ = static_cast<int32_t>(steps_.size());
  owned->sequence_ = this;
  steps_.push_back(std::move(owned));
  return this;
}

template <typename Step, typename... Args>
CLINTransportSequence* CLINTransportSequence::Append(Args&&... args) {
  // Every Add method funnels through AddStep, so the TSS_NEW rule and indexing apply to each kind
  // of step.
  return AddStep(new Step(std::forward<Args>(args)...));
}

CLINTransportSequence* CLINTransportSequence::AddData(const uint8_t* tx, uint32_t tx_len, uint32_t rx_len,
                                                      uint32_t break_len, bool check_echo, LINCRCType check_crc,
                                                      LINCRCType gen_crc) {
  return Append<CLINTransportSequenceStep_Data>(tx, tx_len, rx_len, break_len, check_echo, check_crc, gen_crc);
}

CLINTransportSequence* CLINTransportSequence::AddEmptyData() {
  // An empty data step sends and expects nothing and uses no checksum in either direction.
  return Append<CLINTransportSequenceStep_Data>(nullptr, 0u, 0u, 0u, false, LIN_CRC_NONE, LIN_CRC_NONE);
}

CLINTransportSequence* CLINTransportSequence::AddLINHeader(uint32_t frame_id, uint32_t response_length,
                                                           LINCRCType crc) {
  return Append<CLINTransportSequenceStep_LINMsg>(frame_id, response_length, crc);
}

CLINTransportSequence* CLINTransportSequence::AddLINFrame(uint32_t frame_id, const uint8_t* data, uint32_t length,
                                                          LINCRCType crc) {
  return Append<CLINTransportSequenceStep_LINMsg>(frame_id, data, length, crc);
}

CLINTransportSequence* CLINTransportSequence::AddSetLoggingMode(int32_t flags, bool enable) {
  return Append<CLINTransportSequenceStep_SetLoggingMode>(flags, enable);
}

CLINTransportSequence* CLINTransportSequence::AddPower(bool on) { return Append<CLINTransportSequenceStep_Power>(on); }

CLINTransportSequence* CLINTransportSequence::AddPowerPulse(uint64_t duration_us, PowerPulseWaitMode wait_mode) {
  return Append<CLINTransportSequenceStep_PowerPulse>(duration_us, wait_mode);
}

CLINTransportSequence* CLINTransportSequence::AddDelay(uint64_t delay_us) {
  return Append<CLINTransportSequenceStep_Delay>(delay_us);
}

CLINTransportSequence* CLINTransportSequence::AddRefDelay(uint64_t delay_us, CLINTransportSequenceLabel* reference,
                                                          bool too_late_fail) {
  return Append<CLINTransportSequenceStep_RefDelay>(delay_us, reference, too_late_fail);
}

CLINTransportSequence* CLINTransportSequence::AddSetDataStepDelay(uint64_t delay_us, bool too_late_fail) {
  return Append<CLINTransportSequenceStep_SetDataStepDelay>(delay_us, too_late_fail);
}

CLINTransportSequence* CLINTransportSequence::AddSetDataStepFailTarget(int32_t reason_mask,
                                                                       FailTargetChangeMode change_mode,
                                                                       CLINTransportSequenceLabel* target) {
  return Append<CLINTransportSequenceStep_SetDataStepFailTarget>(reason_mask, change_mode, target);
}

CLINTransportSequence* CLINTransportSequence::AddBaud(uint32_t baud) {
  return Append<CLINTransportSequenceStep_Baud>(baud);
}

CLINTransportSequence* CLINTransportSequence::AddWatchdog(uint64_t timeout_us) {
  return Append<CLINTransportSequenceStep_Watchdog>(timeout_us);
}

CLINTransportSequence* CLINTransportSequence::AddAbortPoint() { return Append<CLINTransportSequenceStep_AbortPoint>(); }

CLINTransportSequence* CLINTransportSequence::AddSyncPoint() { return Append<CLINTransportSequenceStep_SyncPoint>(); }

CLINTransportSequence* CLINTransportSequence::AddStop() { return Append<CLINTransportSequenceStep_Stop>(); }

CLINTransportSequence* CLINTransportSequence::AddGoto(CLINTransportSequenceLabel* target) {
  return Append<CLINTransportSequenceStep_Goto>(target);
}

CLINTransportSequence* CLINTransportSequence::AddIfElseVarConst(uint32_t var, VarCompareType compare,
                                                                int32_t constant, CLINTransportSequenceLabel* target,
                                                                CLINTransportSequenceLabel* else_target) {
  return Append<CLINTransportSequenceStep_IfElse_Var_Const>(var, compare, constant, target, else_target);
}

CLINTransportSequence* CLINTransportSequence::AddIfElseVarConst(const CLINTransportSequenceVar* var,
                                                                VarCompareType compare, int32_t constant,
                                                                CLINTransportSequenceLabel* target,
                                                                CLINTransportSequenceLabel* else_target) {
  // The variable-pointer overloads convert through VariableIdOf and then build exactly the same
  // step as the id forms.
  return AddIfElseVarConst(VariableIdOf(var), compare, constant, target, else_target);
}

CLINTransportSequence* CLINTransportSequence::AddIfElseVarVar(uint32_t var_a, VarCompareType compare, uint32_t var_b,
                                                              CLINTransportSequenceLabel* target,
                                                              CLINTransportSequenceLabel* else_target) {
  return Append<CLINTransportSequenceStep_IfElse_Var_Var>(var_a, compare, var_b, target, else_target);
}

CLINTransportSequence* CLINTransportSequence::AddIfElseVarVar(const CLINTransportSequenceVar* var_a,
                                                              VarCompareType compare,
                                                              const CLINTransportSequenceVar* var_b,
                                                              CLINTransportSequenceLabel* target,
                                                              CLINTransportSequenceLabel* else_target) {
  return AddIfElseVarVar(VariableIdOf(var_a), compare, VariableIdOf(var_b), target, else_target);
}

CLINTransportSequence* CLINTransportSequence::AddOpVarConst(uint32_t result, uint32_t operand, VarOperatorType op,
                                                            int32_t constant) {
  return Append<CLINTransportSequenceStep_Op_Var_Const>(result, operand, op, constant);
}

CLINTransportSequence* CLINTransportSequence::AddOpVarConst(const CLINTransportSequenceVar* result,
                                                            const CLINTransportSequenceVar* operand,
                                                            VarOperatorType op, int32_t constant) {
  return AddOpVarConst(VariableIdOf(result), VariableIdOf(operand), op, constant);
}

CLINTransportSequence* CLINTransportSequence::AddOpConstVar(uint32_t result, int32_t constant, VarOperatorType op,
                                                            uint32_t operand) {
  return Append<CLINTransportSequenceStep_Op_Const_Var>(result, constant, op, operand);
}

CLINTransportSequence* CLINTransportSequence::AddOpConstVar(const CLINTransportSequenceVar* result, int32_t constant,
                                                            VarOperatorType op,
                                                            const CLINTransportSequenceVar* operand) {
  return AddOpConstVar(VariableIdOf(result), constant, op, VariableIdOf(operand));
}

CLINTransportSequence* CLINTransportSequence::AddOpVarVar(uint32_t result, uint32_t var_a, VarOperatorType op,
                                                          uint32_t var_b) {
  return Append<CLINTransportSequenceStep_Op_Var_Var>(result, var_a, op, var_b);
}

CLINTransportSequence* CLINTransportSequence::AddOpVarVar(const CLINTransportSequenceVar* result,
                                                          const CLINTransportSequenceVar* var_a, VarOperatorType op,
                                                          const CLINTransportSequenceVar* var_b) {
  return AddOpVarVar(VariableIdOf(result), VariableIdOf(var_a), op, VariableIdOf(var_b));
}

CLINTransportSequence* CLINTransportSequence::AddDataRead(uint32_t var, CLINTransportSequenceLabel* data_step,
                                                          uint32_t rx_ofs, uint32_t bit_cnt, uint32_t bit_ofs) {
  return Append<CLINTransportSequenceStep_DataRead>(var, data_step, rx_ofs, bit_cnt, bit_ofs);
}

CLINTransportSequence* CLINTransportSequence::AddDataRead(const CLINTransportSequenceVar* var,
                                                          CLINTransportSequenceLabel* data_step, uint32_t rx_ofs,
                                                          uint32_t bit_cnt, uint32_t bit_ofs) {
  return AddDataRead(VariableIdOf(var), data_step, rx_ofs, bit_cnt, bit_ofs);
}

CLINTransportSequence* CLINTransportSequence::AddDataWrite(CLINTransportSequenceLabel* data_step, uint32_t tx_ofs,
                                                           uint32_t var, uint32_t bit_cnt, uint32_t bit_ofs,
                                                           bool clear) {
  return Append<CLINTransportSequenceStep_DataWrite>(data_step, tx_ofs, var, bit_cnt, bit_ofs, clear);
}

CLINTransportSequence* CLINTransportSequence::AddDataWrite(CLINTransportSequenceLabel* data_step, uint32_t tx_ofs,
                                                           const CLINTransportSequenceVar* var, uint32_t bit_cnt,
                                                           uint32_t bit_ofs, bool clear) {
  return AddDataWrite(data_step, tx_ofs, VariableIdOf(var), bit_cnt, bit_ofs, clear);
}

// ---- Variables and labels ----------------------------------------------------------------------

CLINTransportSequenceVar* CLINTransportSequence::CreateVariable(uint32_t id, int32_t initial_value, uint32_t flags,
                                                                const std::string& name) {
  // Id 0 is refused outright; id 1 asks for an automatic id.
  if (id == 0) return nullptr;
  COSALock lock(lock_);
  if (id == 1) {
    // The counter moves only past taken ids, so the next request tries this one first again.
    uint32_t candidate = next_variable_id_;
    // Example: with next id 2 and ids 2 and 3 taken, the loop moves the counter to 4 and picks 4.
    // The counter stays at 4 until that id is seen as taken on a later request.
    while (true) {
      // Running up to the limit without a free id gives null; explicit ids above the limit are
      // still allowed by the branch below.
      if (candidate >= kAutomaticIdLimit) return nullptr;
      if (variables_.find(candidate) == variables_.end()) break;
      next_variable_id_ = candidate + 1;
      candidate = next_variable_id_;
    }
    id = candidate;
  } else if (variables_.find(id) != variables_.end()) {
    // An explicit id already in use gives null and leaves the existing variable untouched.
    return nullptr;
  }
  std::unique_ptr<CLINTransportSequenceVar> variable(new CLINTransportSequenceVar(id, initial_value, flags, name));
  variable->sequence_ = this;
  CLINTransportSequenceVar* result = variable.get();
  variables_.emplace(id, std::move(variable));
  // A repeated name moves the name index to the newest variable; the older one stays reachable by
  // id only.
  if (!name.empty()) variables_by_name_[name] = result;
  return result;
}

CLINTransportSequenceLabel* CLINTransportSequence::CreateLabel(const std::string& name) {
  COSALock lock(lock_);
  // A label is always created, with or without a name; a repeated name moves the index to the
  // newest label, and the older one stays owned here.
  labels_.push_back(std::make_unique<CLINTransportSequenceLabel>(name));
  CLINTransportSequenceLabel* label = labels_.back().get();
  label->sequence_ = this;
  if (!name.empty()) labels_by_name_[name] = label;
  return label;
}

CLINTransportSequence* CLINTransportSequence::PlaceLabel(CLINTransportSequenceLabel* label) {
  if (label == nullptr) return this;
  COSALock lock(lock_);
  // The label takes the current step count, which is the index the next AddStep will assign.
  label->PlaceAt(static_cast<int32_t>(steps_.size()));
  return this;
}
