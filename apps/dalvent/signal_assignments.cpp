/*
 * Turns "Signal=Value" arguments into values of the compiled sequence's variables and prints which
 * signals master and slaves publish. Dalvent's main flow fills the LDFSignalVarMap while compiling
 * the schedule table, which maps each LDF signal to its sequence variable. The collectors filter
 * that map by publishing node and sort the result by name. PrintSignal then formats each entry
 * through FormatVariableValue. ApplySignalAssignments needs both the compiled sequence and the LDF
 * model, because it looks each name up in both.
 */
#include "apps/dalvent/signal_assignments.h"

#include <algorithm>
#include <set>

#include "foundation/console.h"
#include "foundation/text.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_node.h"
#include "lin/ldf/ldf_signal.h"
#include "lin/transport/sequence.h"

namespace dalvent {
namespace {

// A signal that is missing from the map, or mapped to no variable, prints as "(value unknown)".
// When the variable is named differently from the signal, both names are shown.
void PrintSignal(const char* prefix, const LDFSignalVarMap& map, CLDFSignal* signal) {
  if (signal == nullptr) return;
  auto found = map.find(signal);
  CLINTransportSequenceVar* variable = found != map.end() ? found->second : nullptr;
  if (variable == nullptr) {
    ConsolePrintf("%s%s (value unknown)\n", prefix, signal->GetName().c_str());
    return;
  }
  std::string value;
  FormatVariableValue(variable, signal, &value);
  if (variable->GetName() == signal->GetName()) {
    ConsolePrintf("%s%s = %s\n", prefix, signal->GetName().c_str(), value.c_str());
  } else {
    ConsolePrintf("%sSig:%s -> Var:%s = %s\n", prefix, signal->GetName().c_str(), variable->GetName().c_str(),
                  value.c_str());
  }
}

}  // namespace

bool ParseCSigned(const std::string& text, int32_t* value) {
  return ParseLong(text, value, 0);
}

bool ParseCUnsigned(const std::string& text, uint32_t* value) {
  return ParseULong(text, value, 0);
}

// Everything after the first '=' is the value, so "A=B=3" fails because "B=3" is not a number. On
// failure *index stays where it was, which lets the caller report the argument it refused.
bool ParseSignalAssignment(int argc, char** argv, int* index, std::string* name, int32_t* value) {
  if (argv == nullptr || index == nullptr || *index < 0 || *index >= argc || argv[*index] == nullptr) return false;
  const std::string argument = argv[*index];
  const size_t equals = argument.find('=');
  if (equals == std::string::npos) return false;
  const std::string value_text = argument.substr(equals + 1);
  int32_t number = 0;
  // An empty value such as "Speed=" is refused outright rather than read as zero.
  if (value_text.empty() || !ParseCSigned(value_text, &number)) return false;
  if (name != nullptr) *name = argument.substr(0, equals);
  if (value != nullptr) *value = number;
  ++*index;
  return true;
}

void FormatVariableValue(CLINTransportSequenceVar* variable, CLDFSignal* signal, std::string* text) {
  std::string result = "#NOVAR#";
  if (variable != nullptr) {
    const int32_t value = variable->GetValue();
    FormatString(result, "%i", value);
    CLDFSignalRepresentation* representation = signal != nullptr ? signal->GetRepresentation() : nullptr;
    if (representation != nullptr && representation->GetEncoding() != nullptr) {
      std::string encoded;
      // Only the low 16 bits select the encoding text, so a value of 65537 shows the text for 1.
      // The parentheses are added only when the lookup succeeds.
      if (signal->GetValueText(static_cast<uint16_t>(value & 0xFFFF), encoded)) {
        result += " (";
        result += encoded;
        result += ")";
      }
    }
  }
  if (text != nullptr) *text = result;
}

// stable_sort orders by this; signals with equal names keep the order they had in the map.
bool CompareSignalsByName(const CLDFSignal* a, const CLDFSignal* b) {
  return a != nullptr && b != nullptr && a->GetName() < b->GetName();
}

bool CompareNodesByName(const CLDFNode* a, const CLDFNode* b) {
  return a != nullptr && b != nullptr && a->GetName() < b->GetName();
}

// Standard signals count for the node that is their publisher. Diagnostic signals have no
// publisher, so master-request signals count for the LDF's master node and slave-response signals
// for any other node. As a result, every slave lists all slave-response signals, and signals of
// any other kind are never listed.
void CollectSignalsPublishedBy(const LDFSignalVarMap& map, CLDFNode* node, std::vector<CLDFSignal*>& out) {
  out.clear();
  if (node == nullptr) return;
  for (const auto& [signal, variable] : map) {
    if (signal == nullptr) continue;
    if (auto* standard = dynamic_cast<CLDFStandardSignal*>(signal)) {
      if (standard->GetPublisher() == node) out.push_back(signal);
      continue;
    }
    auto* diagnostic = dynamic_cast<CLDFDiagnosticSignal*>(signal);
    CLINDescriptionFile* ldf = signal->GetOwner();
    if (diagnostic == nullptr || ldf == nullptr) continue;
    // The master node is taken from the LDF that owns each signal, not from a single LDF passed
    // in.
    const bool is_master = node == ldf->GetMasterNode();
    if ((diagnostic->IsMasterReq() && is_master) || (diagnostic->IsSlaveResp() && !is_master)) out.push_back(signal);
  }
  std::stable_sort(out.begin(), out.end(), CompareSignalsByName);
}

// A slave is included when it publishes a standard signal in the map. Any slave-response
// diagnostic signal adds every slave node of its LDF. The std::set removes duplicate pointers, and
// the following name sort sets the printed order, since the set is ordered by address.
void CollectPublishingSlaves(const LDFSignalVarMap& map, std::vector<CLDFSlaveNode*>& out) {
  out.clear();
  std::set<CLDFSlaveNode*> slaves;
  for (const auto& [signal, variable] : map) {
    CLINDescriptionFile* ldf = signal != nullptr ? signal->GetOwner() : nullptr;
    if (ldf == nullptr) continue;
    if (auto* standard = dynamic_cast<CLDFStandardSignal*>(signal)) {
      auto* slave = dynamic_cast<CLDFSlaveNode*>(standard->GetPublisher());
      // The publisher must both be a slave node and differ from the master node.
      if (slave != nullptr && standard->GetPublisher() != ldf->GetMasterNode()) slaves.insert(slave);
      continue;
    }
    auto* diagnostic = dynamic_cast<CLDFDiagnosticSignal*>(signal);
    if (diagnostic == nullptr || !diagnostic->IsSlaveResp()) continue;
    for (const auto& [name, node] : ldf->GetNodes()) {
      if (auto* slave = dynamic_cast<CLDFSlaveNode*>(node)) slaves.insert(slave);
    }
  }
  out.assign(slaves.begin(), slaves.end());
  std::stable_sort(out.begin(), out.end(), CompareNodesByName);
}

// The checks run in this order for each argument: parse, known name, present in the sequence,
// flags, array signal, then range. The first failure ends the call, while assignments already
// applied stay set.
bool ApplySignalAssignments(int argc, char** argv, int first, bool quiet, CLINDescriptionFile* ldf,
                            CLINTransportSequence* sequence) {
  for (int index = first; index < argc;) {
    const int at = index;
    std::string name;
    int32_t value = 0;
    if (!ParseSignalAssignment(argc, argv, &index, &name, &value)) {
      ConsolePrintf("ERROR: Invalid signal assignment '%s'.\n", argv[at] != nullptr ? argv[at] : "");
      return false;
    }
    CLINTransportSequenceVar* variable = sequence->FindVariable(name);
    CLDFSignal* signal = ldf->FindSignal(name);
    // A name found only in the LDF gets a different message: the signal exists but no frame of the
    // chosen schedule table carries it.
    if (variable == nullptr && signal == nullptr) {
      ConsolePrintf("ERROR: Unknown signal in assignment '%s'.\n", name.c_str());
      return false;
    }
    if (variable == nullptr) {
      ConsolePrintf("ERROR: Signal '%s' does not occure in any frame participating in specified schedule table.\n",
                    name.c_str());
      return false;
    }
    // Any nonzero flag value refuses the assignment.
    if (variable->GetFlags() != 0) {
      ConsolePrintf("ERROR: Signal '%s' is not published by master node. Command line assignment not possible.\n",
                    name.c_str());
      return false;
    }
    // signal may be null here when only the sequence knows the name; the cast then yields null,
    // and the range falls back to 31 bits.
    if (dynamic_cast<CLDFStandardArraySignal*>(signal) != nullptr) {
      ConsolePrintf("ERROR: Assignment to array signals not supported, yet\n");
      return false;
    }
    // Capping the width at 31 keeps the shift inside int32_t. For example, an 8-bit signal allows
    // 0..255, one of 31 bits or wider allows 0..2147483647, and size 0 allows only 0.
    const uint32_t width = signal != nullptr ? std::min<uint32_t>(signal->GetSize(), 31) : 31;
    const int32_t largest = width == 0 ? 0 : static_cast<int32_t>((uint32_t{1} << width) - 1);
    if (value < 0 || value > largest) {
      ConsolePrintf("ERROR: Assigned value %i to signal '%s' is out of range (0...%i).\n", value, name.c_str(),
                    largest);
      return false;
    }
    // The initial value makes the assignment hold for every run, and the current value makes the
    // listing printed before the first run show it.
    variable->SetInitialValue(value);
    variable->SetValue(value);
    if (!quiet) ConsolePrintf("  > %s=%i\n", name.c_str(), value);
  }
  return true;
}

void PrintMasterSignals(const LDFSignalVarMap& map, CLINDescriptionFile* ldf, bool quiet) {
  std::vector<CLDFSignal*> signals;
  CollectSignalsPublishedBy(map, ldf != nullptr ? ldf->GetMasterNode() : nullptr, signals);
  // The collection runs even when quiet; quiet only suppresses the printing.
  if (signals.empty() || quiet) return;
  ConsoleWrite("\n* Signals published by master:\n\n");
  for (CLDFSignal* signal : signals) PrintSignal("  > ", map, signal);
}

void PrintSlaveSignals(const LDFSignalVarMap& map, bool quiet) {
  std::vector<CLDFSlaveNode*> slaves;
  CollectPublishingSlaves(map, slaves);
  if (slaves.empty() || quiet) return;
  ConsoleWrite("\n* Signals published by slaves:\n");
  std::vector<CLDFSignal*> signals;
  // Each slave's signals are collected again from the whole map, and a slave with none gets no
  // heading.
  for (CLDFSlaveNode* slave : slaves) {
    if (slave == nullptr) continue;
    CollectSignalsPublishedBy(map, slave, signals);
    if (signals.empty()) continue;
    ConsolePrintf("\n  > Slave '%s'\n\n", slave->GetName().c_str());
    for (CLDFSignal* signal : signals) PrintSignal("    > ", map, signal);
  }
}

}  // namespace dalvent
