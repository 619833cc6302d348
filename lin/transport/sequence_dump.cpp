/*
 * Turns sequence data into text: lookup tables map the CRC, compare, operator, state and step-type
 * codes to names, StepLines formats one step by its type, and Dump writes the whole sequence to a
 * stream. Dump holds the sequence lock for all state, variable, label and step reads, and
 * StepLines also takes a DATA step's own lock while reading its buffers. GetVariableName is shared
 * by the dump and the step lines so that every variable reference prints the same way.
 */
#include "lin/transport/sequence_dump.h"

#include <algorithm>
#include <array>
#include <ios>

#include "foundation/text.h"
#include "lin/transport/sequence.h"

namespace {

// Shared lookup for the code-to-name tables. The code is cast to unsigned, so a negative code
// becomes a large index and falls through to the prefix form. For example, CRCTypeToString(-1)
// gives "CRC_#-1" and CRCTypeToString(5) gives "CRC_#5", each printed as signed decimal.
template <size_t N>
std::string TableText(const std::array<const char*, N>& table, int32_t code, const char* fallback_prefix) {
  const auto index = static_cast<uint32_t>(code);
  if (index < N) return table[index];
  return fallback_prefix + FormatLong(code, -1, -1);
}

constexpr std::array<const char*, 3> kCRCTexts = {"NONE", "CLASSIC", "EXT"};
constexpr std::array<const char*, 7> kCompareTexts = {"<", "<=", "==", ">=", ">", "!=", "CH?"};
constexpr std::array<const char*, 15> kOperatorTexts = {"=", "+", "-", "*", "/", "%", "&", "|",
                                                        "^", "~", "<<b", "<<a", ">>b", ">>a", "SIGNEX"};
// One entry per TransportSequenceState in enum order, covering codes 0 to 18, so
// SequenceStateToString(TSS_TIMEOUT) gives "TSS_TIMEOUT".
constexpr std::array<const char*, 19> kStateTexts = {
    "TSS_NEW",        "TSS_WAITING",   "TSS_ACTIVE",   "TSS_SUCCESS",      "TSS_FAULTY",
    "TSS_TRANSFAILED", "TSS_ABORTED",   "TSS_IGNORED",  "TSS_TIMEOUT",      "TSS_ECHOFAILED",
    "TSS_CRCFAILED",  "TSS_WDFAILED",  "TSS_DATAFAILED", "TSS_VARFAILED",  "TSS_OPFAILED",
    "TSS_SYNCFAILED", "TSS_DELAYTOOLATE", "TSS_DELAYREFFAILED", "TSS_OUTOFMEMORY"};
// Indexed by a step's type code, so the position of each name must match the value of its TSST
// constant.
constexpr std::array<const char*, 22> kStepTexts = {
    "INVALID",   "ABORT_POINT", "SYNC_POINT", "WATCHDOG_POINT", "STOP",           "GOTO",
    "IFELSE_VAR_CONST", "IFELSE_VAR_VAR", "OP_VAR_CONST", "OP_CONST_VAR", "OP_VAR_VAR", "DATA_READ",
    "DATA_WRITE", "DATA",       "DELAY",      "REF_DELAY",      "POWER",          "BAUD",
    "SET_DATA_DELAY", "POWER_PULSE", "SET_DATA_FAIL_TARGET", "SET_LOGGING_MODE"};

// A null label prints "NULL" and a named label prints its name. An unnamed label prints its bound
// index instead, so a label at index 4 prints "Step#4".
std::string LabelText(const CLINTransportSequenceLabel* label) {
  if (label == nullptr) return "NULL";
  if (!label->GetName().empty()) return label->GetName();
  return "Step#" + FormatLong(label->GetIndex(), -1, -1);
}

const char* YesNo(bool flag) { return flag ? "yes" : "no"; }

std::string U32(uint32_t value) { return FormatULong(value, -1, -1); }
std::string S32(int32_t value) { return FormatLong(value, -1, -1); }
std::string U64(uint64_t value) { return FormatUInt64(value, -1, -1); }
std::string Byte(uint8_t value) { return FormatHex(uint32_t{value}, true, -1, 2); }

std::string WaitModeText(int32_t mode) {
  switch (mode) {
    case PPWM_NONE: return "NONE";
    case PPWM_OFF: return "OFF";
    case PPWM_ON: return "ON";
    default: return "???";
  }
}

std::string ChangeModeText(int32_t mode) {
  switch (mode) {
    case FTCM_RESET: return "RESET";
    case FTCM_SET: return "SET";
    default: return "UNKNOWN";
  }
}

// Bit n of the mask selects name n. A mask of 5 (bits 0 and 2) gives "TOO_LATE | TX_FAIL". Bits at
// or above kDataStepFailReasonCount are ignored, and a mask with none of the known bits gives an
// empty string.
std::string ReasonMaskText(int32_t mask) {
  static constexpr std::array<const char*, kDataStepFailReasonCount> kNames = {
      "TOO_LATE", "BREAK_FAIL", "TX_FAIL", "RX_FAIL", "RX_MISSING", "TXRX_DIFF", "CRC_FAIL"};
  std::string text;
  for (int bit = 0; bit < kDataStepFailReasonCount; ++bit) {
    if ((static_cast<uint32_t>(mask) & (1u << bit)) == 0) continue;
    if (!text.empty()) text += " | ";
    text += kNames[static_cast<size_t>(bit)];
  }
  return text;
}

// One operation: result <- left op right, written by the operator's number of operands.
std::string OperationText(const std::string& type, const std::string& result, int32_t op, const std::string& left,
                          const std::string& right) {
  // With two operands this prints "left op right", and with one it prints "op left" and drops
  // right. With any other count it prints only the operator. The count comes from
  // GetOperatorOperandCount, so a step's constant or second variable may not appear in the text.
  switch (GetOperatorOperandCount(op)) {
    case 2: return type + " ( " + result + " <- " + left + " " + OperatorToString(op) + " " + right + " )\n";
    case 1: return type + " ( " + result + " <- " + OperatorToString(op) + " " + left + " )\n";
    default: return type + " ( " + result + " <- " + OperatorToString(op) + " )\n";
  }
}

}  // namespace

std::string CRCTypeToString(int32_t type) { return TableText(kCRCTexts, type, "CRC_#"); }
std::string CompareTypeToString(int32_t compare) { return TableText(kCompareTexts, compare, "VC_#"); }
std::string OperatorToString(int32_t op) { return TableText(kOperatorTexts, op, "VOP_#"); }
std::string SequenceStateToString(int32_t state) { return TableText(kStateTexts, state, "TSS_#"); }
std::string StepTypeToString(int32_t type) { return TableText(kStepTexts, type, "TSST_#"); }

// The unsigned id is printed as signed. An id of 0x80000000 with no name therefore reads
// "Var_-2147483648".
std::string CLINTransportSequence::GetVariableName(uint32_t id) {
  if (id == 0) return "NoVar";
  const CLINTransportSequenceVar* variable = GetVariable(id);
  if (variable != nullptr && !variable->GetName().empty()) return variable->GetName();
  return "Var_" + FormatLong(static_cast<int32_t>(id), -1, -1);
}

namespace {

// The line(s) of one step, without the index and labels in front.
std::string StepLines(CLINTransportSequence& sequence, CLINTransportSequenceStep* step) {
  // Each case casts the step to the class that matches its type code, so a step whose GetType
  // disagrees with its class would be read as the wrong layout.
  if (step == nullptr) return "NULL\n";
  const std::string t = StepTypeToString(step->GetType());
  const auto var = [&sequence](uint32_t id) { return sequence.GetVariableName(id); };
  switch (step->GetType()) {
    case TSST_WATCHDOG_POINT: {
      const auto* s = static_cast<CLINTransportSequenceStep_Watchdog*>(step);
      return t + " (tout=" + U64(s->tout) + ")\n";
    }
    case TSST_GOTO: {
      const auto* s = static_cast<CLINTransportSequenceStep_Goto*>(step);
      return t + " (target=" + LabelText(s->target) + ")\n";
    }
    case TSST_IFELSE_VAR_CONST: {
      const auto* s = static_cast<CLINTransportSequenceStep_IfElse_Var_Const*>(step);
      return t + " ( " + var(s->var) + " " + CompareTypeToString(s->compare) + " " + S32(s->constant) +
             " ) goto (target=" + LabelText(s->target) + ") else (target=" + LabelText(s->else_target) + ")\n";
    }
    case TSST_IFELSE_VAR_VAR: {
      const auto* s = static_cast<CLINTransportSequenceStep_IfElse_Var_Var*>(step);
      return t + " ( " + var(s->var_a) + " " + CompareTypeToString(s->compare) + " " + var(s->var_b) +
             " ) goto (target=" + LabelText(s->target) + ") else (target=" + LabelText(s->else_target) + ")\n";
    }
    case TSST_OP_VAR_CONST: {
      const auto* s = static_cast<CLINTransportSequenceStep_Op_Var_Const*>(step);
      return OperationText(t, var(s->result), s->oper, var(s->operand), S32(s->constant));
    }
    case TSST_OP_CONST_VAR: {
      const auto* s = static_cast<CLINTransportSequenceStep_Op_Const_Var*>(step);
      return OperationText(t, var(s->result), s->oper, S32(s->constant), var(s->operand));
    }
    case TSST_OP_VAR_VAR: {
      const auto* s = static_cast<CLINTransportSequenceStep_Op_Var_Var*>(step);
      return OperationText(t, var(s->result), s->oper, var(s->var_a), var(s->var_b));
    }
    case TSST_DATA_READ: {
      const auto* s = static_cast<CLINTransportSequenceStep_DataRead*>(step);
      return t + " ( " + var(s->var) + " <- step=" + LabelText(s->step) + ", rx_ofs=" + U32(s->rx_ofs) +
             ", bit_ofs=" + U32(s->bit_ofs) + ", bit_cnt=" + U32(s->bit_cnt) + " )\n";
    }
    case TSST_DATA_WRITE: {
      const auto* s = static_cast<CLINTransportSequenceStep_DataWrite*>(step);
      return t + " ( step=" + LabelText(s->step) + ", tx_ofs=" + U32(s->tx_ofs) + ", bit_ofs=" + U32(s->bit_ofs) +
             ", bit_cnt=" + U32(s->bit_cnt) + ", clear=" + YesNo(s->clear) + " <- " + var(s->var) + " )\n";
    }
    // The step's own lock keeps the lengths, rx_fill and buffer contents consistent with each
    // other while a transport may be filling them.
    case TSST_DATA: {
      auto* s = static_cast<CLINTransportSequenceStep_Data*>(step);
      COSALock lock(s->GetLock());
      std::string text = t + " ( tx_len=" + U32(s->GetTxLength()) + ", rx_len=" + U32(s->GetRxLength()) +
                         ", rx_fill=" + U32(s->rx_fill) + ", break=" + U32(s->break_len) +
                         ", check_echo=" + YesNo(s->check_echo) + ", check_crc=" + CRCTypeToString(s->check_crc) +
                         ", gen_crc=" + CRCTypeToString(s->gen_crc) + " )\n";
      text += "       sync_time=" + U64(s->sync_time) + ", sync_index=" + S32(s->sync_index) + "\n";
      // The transmit bytes are written only when a buffer exists and its length is not 0. Each
      // byte is written as hex followed by a space.
      if (s->GetTxBuffer() != nullptr && s->GetTxLength() != 0) {
        text += "       tx_buffer=";
        for (uint32_t i = 0; i < s->GetTxLength(); ++i) text += Byte(s->GetTxBuffer()[i]) + " ";
        text += "\n";
      }
      if (s->GetRxBuffer() != nullptr && s->rx_fill != 0) {
        // A fill beyond the buffer would be a transport fault; never read past the buffer.
        const uint32_t shown = std::min(s->rx_fill, s->GetRxLength());
        text += "       rx_buffer=";
        for (uint32_t i = 0; i < shown; ++i) text += Byte(s->GetRxBuffer()[i]) + " ";
        text += "\n";
      }
      return text;
    }
    case TSST_DELAY: {
      const auto* s = static_cast<CLINTransportSequenceStep_Delay*>(step);
      return t + " ( delay=" + U64(s->delay) + " )\n";
    }
    case TSST_REF_DELAY: {
      const auto* s = static_cast<CLINTransportSequenceStep_RefDelay*>(step);
      return t + " ( delay=" + U64(s->delay) + ", ref=" + LabelText(s->ref) +
             ", too_late_fail=" + YesNo(s->too_late_fail) + " )\n";
    }
    case TSST_POWER: {
      const auto* s = static_cast<CLINTransportSequenceStep_Power*>(step);
      return t + " ( state=" + (s->state ? "on" : "off") + " )\n";
    }
    case TSST_BAUD: {
      const auto* s = static_cast<CLINTransportSequenceStep_Baud*>(step);
      return t + " (baud=" + U32(s->baud) + " bps)\n";
    }
    case TSST_SET_DATA_DELAY: {
      const auto* s = static_cast<CLINTransportSequenceStep_SetDataStepDelay*>(step);
      return t + " (delay=" + U64(s->delay) + ", too_late_fail=" + YesNo(s->too_late_fail) + ")\n";
    }
    case TSST_POWER_PULSE: {
      const auto* s = static_cast<CLINTransportSequenceStep_PowerPulse*>(step);
      // The special duration value is shown as TRANS_DEFAULT rather than as a number of
      // microseconds.
      const std::string duration =
          s->duration == kPowerPulseTransportDefault ? " (duration=TRANS_DEFAULT" : " (duration=" + U64(s->duration);
      return t + duration + ", wait_mode=" + WaitModeText(s->wait_mode) + ")\n";
    }
    case TSST_SET_DATA_FAIL_TARGET: {
      const auto* s = static_cast<CLINTransportSequenceStep_SetDataStepFailTarget*>(step);
      return t + " (reason=" + ReasonMaskText(s->reason) + ", change_mode=" + ChangeModeText(s->change_mode) +
             ", target=" + LabelText(s->target) + ")\n";
    }
    case TSST_SET_LOGGING_MODE: {
      const auto* s = static_cast<CLINTransportSequenceStep_SetLoggingMode*>(step);
      // Only the LMF_BUS_ACTION bit is named. Any other bits in flags leave the flags text empty.
      return t + " (flags=" + ((s->flags & LMF_BUS_ACTION) != 0 ? "BUS_ACTION" : "") + ", " +
             (s->enable ? "enable" : "disable") + ")\n";
    }
    // Step types with no fields of their own print as their name followed by "()", e.g. "STOP ()".
    default:
      return t + " ()\n";
  }
}

}  // namespace

// Labels are not listed in a block of their own: in mode 0 each one is printed in front of the
// step at its bound index. A label whose index matches no step index does not appear at all.
void CLINTransportSequence::Dump(std::ostream& out, int32_t mode) {
  out << "---- Sequence Dump ----- \n\n";
  out << std::dec;
  out << "\n";
  // Taken after the banner lines, so the status, variable values and steps are all read under one
  // hold of the lock and a running transport's SetState cannot change them partway through the
  // dump.
  COSALock lock(lock_);
  if (mode == kDumpFull) {
    out << "  * Status: " << SequenceStateToString(state_) << " (" << S32(state_) << ") in step #" << S32(state_step_)
        << " after " << U64(state_time_) << "\n\n";
    out << "  * Variables: \n\n";
    for (const auto& [id, variable] : variables_) {
      // The "label=" field shows the variable's numeric id. "init" and "currval" show the initial
      // value and the current value as signed decimal.
      out << "    - " << GetVariableName(id) << ": label=" << U32(id) << ", init=" << S32(variable->GetInitialValue())
          << ", currval=" << S32(variable->GetValue()) << "\n";
    }
    out << "\n";
  }
  out << "  * Sequence: \n\n";
  const auto count = static_cast<int32_t>(steps_.size());
  for (int32_t index = 0; index < count; ++index) {
    CLINTransportSequenceStep* step = GetStep(index);
    // In DATA-only mode, null steps and all other step types are skipped. The printed index stays
    // the step's real position, so the numbers can have gaps.
    if (mode == kDumpDataStepsOnly && (step == nullptr || step->GetType() != TSST_DATA)) continue;
    // The index is padded to width 5, and with ": " that makes 7 columns. Continuation lines use 7
    // spaces so they line up under the step text.
    out << FormatLong(index, 5, -1) << ": ";
    if (mode == kDumpFull) {
      bool any_label = false;
      // Labels appear in creation order. The first one sits right after the index, and later ones
      // at the same index go on new lines indented by 7 spaces.
      for (const auto& label : labels_) {
        if (label->GetIndex() != index) continue;
        out << (any_label ? "       " : "") << LabelText(label.get()) << ":\n";
        any_label = true;
      }
      // After at least one label line, the step text starts on a fresh line, indented to the same
      // 7 columns.
      if (any_label) out << "       ";
    }
    out << StepLines(*this, step);
    out << "\n";
  }
  out << "\n------------------------ " << "\n";
  out.flush();
}
