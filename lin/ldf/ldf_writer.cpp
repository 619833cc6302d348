/*
 * Serializes a CLINDescriptionFile into LDF text on an output stream. Write stores the file and
 * stream in ldf_ and out_, then calls the section writers in a fixed order, from the header
 * through signal representations. Each writer returns early when a pointer is null or its
 * collection is empty, so empty sections are left out. Every line goes through Line, which indents
 * two spaces per level. OpenSection and CloseSection bracket each section with "keyword {" and "}"
 * plus a blank line. Null list items are skipped, and a null referenced object prints as
 * "!INVALID!".
 */
#include "lin/ldf/ldf_writer.h"

#include <vector>

#include "foundation/text.h"
#include "lin/ldf/description_file.h"

namespace {

// Printed by NameOf in place of a name when the referenced object is null.
constexpr const char* kInvalid = "!INVALID!";
// Put between the fields of one statement and between joined names.
constexpr const char* kSeparator = ", ";

std::string Dec(uint32_t value) { return FormatULong(value, -1, -1); }
// Hex1, Hex2 and Hex4 differ only in the last argument passed to FormatHex: 1, 2 or 4. Hex2 is
// used for ids and NADs, Hex4 for supplier and function ids.
std::string Hex1(uint32_t value) { return FormatHex(value, true, -1, 1); }
std::string Hex2(uint32_t value) { return FormatHex(value, true, -1, 2); }
std::string Hex4(uint32_t value) { return FormatHex(value, true, -1, 4); }
// Used for speeds, times, scales and offsets.
std::string Real(double value) { return FormatDouble(value, -1, -1); }
// Adds double quotes around the text as is.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Works for any type with GetName; a null pointer gives "!INVALID!".
template <typename T>
std::string NameOf(const T* item) {
  return item != nullptr ? item->GetName() : std::string(kInvalid);
}

// {"A", "B", "C"} gives "A, B, C"; one part gives itself; no parts give "".
std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) text += kSeparator;
    text += parts[i];
  }
  return text;
}

}  // namespace

// Registers as a reporter under the tag "LDFW" below the given parent.
CLDFWriterInterface::CLDFWriterInterface(COSAReporter* parent) : COSAReporter("LDFW", parent) {}

CLDFWriterInterface::~CLDFWriterInterface() = default;

bool CLDFWriterInterface::Write(CLINDescriptionFile* ldf, std::ostream* out) {
  // With a null argument, nothing is written and ldf_ and out_ keep their previous values.
  if (ldf == nullptr || out == nullptr) return false;
  // The section writers read these pointers. They are not owned, and they stay set after Write
  // returns.
  ldf_ = ldf;
  out_ = out;
  // The calls below fix the order of sections in the output.
  WriteHeader();
  WriteNodes();
  WriteComposite();
  WriteSignals();
  WriteDiagnosticSignals();
  WriteFrames();
  WriteSporadicFrames();
  WriteEventTriggeredFrames();
  WriteDiagnosticFrames();
  WriteNodeAttributes();
  WriteScheduleTables();
  WriteSignalGroups();
  WriteSignalEncodingTypes();
  WriteSignalRepresentations();
  // Returns true once both pointers are non-null, whatever the sections wrote.
  return true;
}

// Level 2 gives four spaces. std::endl also flushes the stream after every line.
void CLDFWriterInterface::Line(int level, const std::string& text) {
  *out_ << std::string(static_cast<size_t>(level) * 2, ' ') << text << std::endl;
}

// "Nodes" gives the line "Nodes {" with no indent.
void CLDFWriterInterface::OpenSection(const char* keyword) { Line(0, std::string(keyword) + " {"); }

void CLDFWriterInterface::CloseSection() {
  Line(0, "}");
  // The blank line separates this section from the next.
  Line(0, "");
}

void CLDFWriterInterface::WriteHeader() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  Line(0, "LIN_description_file;");
  Line(0, "LIN_protocol_version = " + Quoted(ldf_->GetProtocolVersion().GetText()) + ";");
  Line(0, "LIN_language_version = " + Quoted(ldf_->GetLanguageVersion().GetText()) + ";");
  Line(0, "LIN_speed = " + Real(ldf_->GetLINSpeed()) + " kbps;");
  // Channel_name is written only when the name is non-empty.
  if (!ldf_->GetChannelName().empty()) Line(0, "Channel_name = " + Quoted(ldf_->GetChannelName()) + ";");
  Line(0, "");
}

void CLDFWriterInterface::WriteNodes() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  const CLDFMasterNode* master = ldf_->GetMasterNode();
  std::vector<std::string> slaves;
  // Slave names are collected first, so the section can be skipped when there is no master and no
  // slave.
  for (const CLDFPhysicalSlaveNode* slave : ldf_->GetPhysicalSlaveNodes()) {
    if (slave != nullptr) slaves.push_back(slave->GetName());
  }
  if (master == nullptr && slaves.empty()) return;
  OpenSection("Nodes");
  if (master != nullptr) {
    Line(1, "Master: " + master->GetName() + kSeparator + Real(master->GetTimeBase()) + " ms" + kSeparator +
                Real(master->GetJitter()) + " ms;");
  }
  // One slave goes on the same line. Several go one per line: for {"A", "B"}, "Slaves: " is
  // followed by "A, " and then "B;" at level 2.
  if (slaves.size() == 1) {
    Line(1, "Slaves: " + slaves.front() + ";");
  } else if (slaves.size() > 1) {
    Line(1, "Slaves: ");
    for (size_t i = 0; i < slaves.size(); ++i) Line(2, slaves[i] + (i + 1 < slaves.size() ? ", " : ";"));
  }
  CloseSection();
}

void CLDFWriterInterface::WriteComposite() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  // The section opens whenever any configuration exists. If every configuration has no composite
  // nodes, it stays empty.
  if (ldf_->GetNodeConfigurations().empty()) return;
  OpenSection("composite");
  for (const auto& [name, configuration] : ldf_->GetNodeConfigurations()) {
    if (configuration == nullptr || configuration->GetCompositeNodes().empty()) continue;
    Line(1, "configuration " + configuration->GetName() + " {");
    for (CLDFCompositeSlaveNode* composite : configuration->GetCompositeNodes()) {
      if (composite == nullptr) continue;
      Line(2, composite->GetName() + " {");
      CLDFOrderedSet<CLDFLogicalSlaveNode*> logical_nodes;
      // The composite node fills the set with the logical nodes that belong to it in this
      // configuration.
      composite->GetLogicalNodes(configuration, logical_nodes);
      std::vector<std::string> names;
      for (const CLDFLogicalSlaveNode* logical : logical_nodes) {
        if (logical != nullptr) names.push_back(logical->GetName());
      }
      // The logical node names go on one line, comma-separated.
      Line(3, Join(names));
      Line(2, "}");
    }
    Line(1, "}");
  }
  CloseSection();
}

// A scalar initializer gives Hex1 of its value. An array gives "{ " + Hex1 of each value joined by
// ", " + " }"; values [1, 2] give "{ " + Hex1(1) + ", " + Hex1(2) + " }". A null or other
// initializer gives "".
std::string CLDFWriterInterface::WriteInitValue(const CLDFSignalInitializer* initializer) {
  if (const auto* scalar = dynamic_cast<const CLDFScalarSignalInitializer*>(initializer)) {
    return Hex1(scalar->GetValue());
  }
  if (const auto* array = dynamic_cast<const CLDFArraySignalInitializer*>(initializer)) {
    std::vector<std::string> values;
    for (uint16_t value : array->GetValues()) values.push_back(Hex1(value));
    return "{ " + Join(values) + " }";
  }
  return "";
}

void CLDFWriterInterface::WriteSignals() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetStandardSignals().empty()) return;
  OpenSection("Signals");
  for (CLDFStandardSignal* signal : ldf_->GetStandardSignals()) {
    if (signal == nullptr) continue;
    std::vector<std::string> subscribers;
    for (const CLDFNode* node : signal->GetSubscribers()) {
      if (node != nullptr) subscribers.push_back(node->GetName());
    }
    // For example: name ": " size ", " initial value ", " publisher, with "!INVALID!" for a
    // missing publisher.
    const std::string head = signal->GetName() + ": " + Dec(signal->GetSize()) + kSeparator +
                             WriteInitValue(signal->GetInitializer()) + kSeparator + NameOf(signal->GetPublisher());
    // With no subscribers the statement ends here. One subscriber is appended inline. Several go
    // one per line at level 2, each followed by ", " except the last, which ends with ";".
    if (subscribers.empty()) {
      Line(1, head + ";");
    } else if (subscribers.size() == 1) {
      Line(1, head + kSeparator + subscribers.front() + ";");
    } else {
      Line(1, head + ", ");
      for (size_t i = 0; i < subscribers.size(); ++i) {
        Line(2, subscribers[i] + (i + 1 < subscribers.size() ? ", " : ";"));
      }
    }
  }
  CloseSection();
}

void CLDFWriterInterface::WriteDiagnosticSignals() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetDiagnosticSignals().empty()) return;
  OpenSection("Diagnostic_signals");
  for (const CLDFDiagnosticSignal* signal : ldf_->GetDiagnosticSignals()) {
    if (signal == nullptr) continue;
    // GetValue comes from the signal's CLDFScalarSignalInitializer base and is written with Hex1.
    Line(1, signal->GetName() + ": " + Dec(signal->GetSize()) + kSeparator + Hex1(signal->GetValue()) + ";");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteFrames() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetUnconditionalFrames().empty()) return;
  OpenSection("Frames");
  for (const CLDFUnconditionalFrame* frame : ldf_->GetUnconditionalFrames()) {
    if (frame == nullptr) continue;
    // The frame head is name, id, publisher and length, followed by one "signal, offset;" line per
    // signal.
    Line(1, frame->GetName() + ": " + Hex2(frame->GetFrameId()) + kSeparator + NameOf(frame->GetPublisher()) +
                kSeparator + Dec(frame->GetLength()) + " {");
    for (const auto& [signal, offset] : frame->GetSignals()) {
      if (signal != nullptr) Line(2, signal->GetName() + kSeparator + Dec(offset) + ";");
    }
    Line(1, "}");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteSporadicFrames() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetSporadicFrames().empty()) return;
  OpenSection("Sporadic_frames");
  for (const CLDFSporadicFrame* frame : ldf_->GetSporadicFrames()) {
    if (frame == nullptr) continue;
    std::vector<std::string> names;
    for (const CLDFUnconditionalFrame* associated : frame->GetFrames()) {
      if (associated != nullptr) names.push_back(associated->GetName());
    }
    // The associated frame names are joined on the line after the sporadic frame's name.
    Line(1, frame->GetName() + ": " + Join(names) + ";");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteEventTriggeredFrames() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetEventTriggeredFrames().empty()) return;
  OpenSection("Event_triggered_frames");
  for (const CLDFEventTriggeredFrame* frame : ldf_->GetEventTriggeredFrames()) {
    if (frame == nullptr) continue;
    std::string text =
        frame->GetName() + ": " + NameOf(frame->GetCollisionResolvingTable()) + kSeparator + Hex2(frame->GetFrameId());
    for (const CLDFUnconditionalFrame* associated : frame->GetFrames()) {
      // Each associated frame name is appended after another separator.
      if (associated != nullptr) text += kSeparator + associated->GetName();
    }
    Line(1, text + ";");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteDiagnosticFrames() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetDiagnosticFrames().empty()) return;
  OpenSection("Diagnostic_frames");
  for (const CLDFDiagnosticFrame* frame : ldf_->GetDiagnosticFrames()) {
    if (frame == nullptr) continue;
    // Diagnostic frames have no publisher or length field, only name and id.
    Line(1, frame->GetName() + ": " + Hex2(frame->GetFrameId()) + " {");
    for (const auto& [signal, offset] : frame->GetSignals()) {
      if (signal != nullptr) Line(2, signal->GetName() + kSeparator + Dec(offset) + ";");
    }
    Line(1, "}");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteNodeAttributes() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetNodeAttributes().empty()) return;
  OpenSection("Node_attributes");
  for (const CLDFNodeAttributes* attributes : ldf_->GetNodeAttributes()) {
    if (attributes == nullptr) continue;
    Line(1, NameOf(attributes->GetNode()) + " {");
    Line(2, "LIN_protocol = " + Quoted(attributes->GetLINProtocol().GetText()) + ";");
    Line(2, "configured_NAD = " + Hex2(attributes->GetConfiguredNAD()) + ";");
    // initial_NAD is written only when it differs from kLDFNadNotGiven.
    if (attributes->GetInitialNAD() != kLDFNadNotGiven) {
      Line(2, "initial_NAD = " + Hex2(attributes->GetInitialNAD()) + ";");
    }
    // The LIN2x block and the LIN20/LIN21 choice below are separate tests, so one attributes
    // object can produce lines from both.
    if (const auto* lin2x = dynamic_cast<const CLDFNodeAttributesLIN2x*>(attributes)) {
      const CLDFProductId& product = lin2x->GetProductId();
      Line(2, "product_id = " + Hex4(product.GetSupplierId()) + kSeparator + Hex4(product.GetFunctionId()) +
                  kSeparator + Hex2(product.GetVariant()) + ";");
      // response_error is written only when a signal is set; fault_state_signals only when the
      // list has names.
      if (lin2x->GetResponseErrorSignal() != nullptr) {
        Line(2, "response_error = " + lin2x->GetResponseErrorSignal()->GetName() + ";");
      }
      std::vector<std::string> faults;
      for (const CLDFSignal* signal : lin2x->GetFaultStateSignals()) {
        if (signal != nullptr) faults.push_back(signal->GetName());
      }
      if (!faults.empty()) Line(2, "fault_state_signals = " + Join(faults) + ";");
      Line(2, "P2_min = " + Real(lin2x->GetP2Min()) + " ms;");
      Line(2, "ST_min = " + Real(lin2x->GetSTMin()) + " ms;");
      Line(2, "N_As_timeout = " + Real(lin2x->GetNAsTimeout()) + " ms;");
      Line(2, "N_Cr_timeout = " + Real(lin2x->GetNCrTimeout()) + " ms;");
    }
    if (const auto* lin20 = dynamic_cast<const CLDFNodeAttributesLIN20*>(attributes)) {
      if (!lin20->GetConfigurableFrames().empty()) {
        Line(2, "configurable_frames {");
        for (const auto& entry : lin20->GetConfigurableFrames()) {
          // LIN20 entries give "frame = message id" with the id in Hex2.
          if (entry != nullptr) Line(3, NameOf(entry->GetFrame()) + " = " + Hex2(entry->GetMessageId()) + ";");
        }
        Line(2, "}");
      }
    } else if (const auto* lin21 = dynamic_cast<const CLDFNodeAttributesLIN21*>(attributes)) {
      if (!lin21->GetConfigurableFrames().empty()) {
        Line(2, "configurable_frames {");
        for (const auto& entry : lin21->GetConfigurableFrames()) {
          // LIN21 entries give only the frame name.
          if (entry != nullptr) Line(3, NameOf(entry->GetFrame()) + ";");
        }
        Line(2, "}");
      }
    }
    Line(1, "}");
  }
  CloseSection();
}

std::string CLDFWriterInterface::WriteFrameCommand(const CLDFScheduleTableFrameCommand* command) {
  // The command name, followed by " { Sig=value, ... }" when overrides exist. Command "F1" with
  // override Sig=3 gives "F1 { Sig=" + Hex1(3) + " }".
  std::string text = command->GetName();
  std::vector<std::string> overrides;
  for (const auto& [signal, initializer] : command->GetSignalInitializers()) {
    // Pairs with a null signal or null initializer are left out of the list.
    if (signal == nullptr || initializer == nullptr) continue;
    overrides.push_back(signal->GetName() + "=" + WriteInitValue(initializer.get()));
  }
  if (!overrides.empty()) text += " { " + Join(overrides) + " }";
  return text;
}

std::string CLDFWriterInterface::WriteSpecialCommand(const CLDFScheduleTableCommand* command) {
  const std::string& keyword = command->GetName();
  // For parts {a, b}, gives keyword " { a, b }"; the keyword is the command's own name.
  auto braced = [&keyword](const std::vector<std::string>& parts) { return keyword + " { " + Join(parts) + " }"; };
  switch (command->GetKind()) {
    case kLDFCommandAssignNAD21: {
      // Each static_cast below depends on GetKind matching the command's actual class.
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_AssignNAD21*>(command);
      return braced({NameOf(c->GetTargetNode())});
    }
    case kLDFCommandAssignNAD20: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_AssignNAD20*>(command);
      return braced({Hex2(c->GetNAD()), Hex2(c->GetNewNAD()), Hex4(c->GetSupplierId()), Hex4(c->GetFunctionId())});
    }
    case kLDFCommandConditionalChangeNAD: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_ConditionalChangeNAD*>(command);
      return braced({Hex2(c->GetNAD()), Hex2(c->GetId()), Hex2(c->GetByte()), Hex2(c->GetMask()),
                     Hex2(c->GetInvert()), Hex2(c->GetNewNAD())});
    }
    case kLDFCommandDataDump: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_DataDump*>(command);
      std::vector<std::string> parts{NameOf(c->GetTargetNode())};
      // The target node comes first, then each data byte in Hex2.
      for (uint8_t byte : c->GetData()) parts.push_back(Hex2(byte));
      return braced(parts);
    }
    case kLDFCommandSaveConfiguration: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_SaveConfiguration*>(command);
      return braced({NameOf(c->GetTargetNode())});
    }
    case kLDFCommandAssignFrameIdRange: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_AssignFrameIdRange*>(command);
      // The target node, then the start index in decimal, then each PID in Hex2.
      std::vector<std::string> parts{NameOf(c->GetTargetNode()), Dec(c->GetStartIndex())};
      for (uint8_t pid : c->GetPIDs()) parts.push_back(Hex2(pid));
      return braced(parts);
    }
    case kLDFCommandFreeFormat: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_FreeFormat*>(command);
      std::vector<std::string> parts;
      for (uint8_t byte : c->GetData()) parts.push_back(Hex2(byte));
      return braced(parts);
    }
    // Both kinds share CLDFScheduleTableFrameIdCommand and print the target node and frame name.
    case kLDFCommandAssignFrameId:
    case kLDFCommandUnassignFrameId: {
      const auto* c = static_cast<const CLDFScheduleTableFrameIdCommand*>(command);
      return braced({NameOf(c->GetTargetNode()), NameOf(c->GetFrame())});
    }
    case kLDFCommandPowerPulse: {
      const auto* c = static_cast<const CLDFScheduleTableSpecialCommand_PowerPulse*>(command);
      std::string duration;
      // Other duration kinds leave the duration empty, so only the separator precedes the wait
      // type.
      if (c->GetDurationKind() == kLDFPowerPulseExplicit) {
        duration = Real(c->GetDuration()) + " ms";
      } else if (c->GetDurationKind() == kLDFPowerPulseTransDefault) {
        duration = "TRANS_DEFAULT";
      }
      std::string wait;
      // Wait types other than these three leave the wait part empty.
      if (c->GetWaitType() == kLDFPowerPulseNoWait) {
        wait = "NO_WAIT";
      } else if (c->GetWaitType() == kLDFPowerPulseWaitOff) {
        wait = "WAIT_OFF";
      } else if (c->GetWaitType() == kLDFPowerPulseWaitOn) {
        wait = "WAIT_ON";
      }
      return braced({duration, wait});
    }
    default:
      // Unknown kinds give "", so only the delay part is printed for them.
      return "";
  }
}

void CLDFWriterInterface::WriteScheduleTables() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetScheduleTables().empty()) return;
  OpenSection("Schedule_tables");
  for (const auto& [name, table] : ldf_->GetScheduleTables()) {
    if (table == nullptr) continue;
    Line(1, table->GetName() + " {");
    for (const CLDFScheduleTableCommand* command : table->GetCommands()) {
      if (command == nullptr) continue;
      std::string text;
      if (command->GetKind() == kLDFCommandFrame) {
        // A frame-kind command that is not a CLDFScheduleTableFrameCommand leaves text empty.
        if (const auto* frame_command = dynamic_cast<const CLDFScheduleTableFrameCommand*>(command)) {
          text = WriteFrameCommand(frame_command);
        }
      } else {
        text = WriteSpecialCommand(command);
      }
      // Every command line ends with its delay, for example text + " delay " + Real(10.0) + "
      // ms;".
      Line(2, text + " delay " + Real(command->GetDelay()) + " ms;");
    }
    Line(1, "}");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteSignalGroups() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetSignalGroups().empty()) return;
  OpenSection("Signal_groups");
  for (const auto& [name, group] : ldf_->GetSignalGroups()) {
    if (group == nullptr) continue;
    Line(1, group->GetName() + ": " + Dec(group->GetGroupSize()) + " {");
    for (const auto& [signal, offset] : group->GetEntries()) {
      // One "signal, offset;" line per entry, a signal listed twice included.
      if (signal != nullptr) Line(2, signal->GetName() + kSeparator + Dec(offset) + ";");
    }
    Line(1, "}");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteSignalEncodingTypes() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetSignalEncodings().empty()) return;
  OpenSection("Signal_encoding_types");
  for (const auto& [name, encoding] : ldf_->GetSignalEncodings()) {
    if (encoding == nullptr) continue;
    Line(1, encoding->GetName() + " {");
    for (const CLDFSignalEncodingEntry* entry : encoding->GetEntries()) {
      if (entry == nullptr) continue;
      // Each entry type is tested in turn; the first matching cast picks the line format.
      if (const auto* logical = dynamic_cast<const CLDFSignalEncodingEntry_LogicalValue*>(entry)) {
        std::string text = "logical_value, " + Dec(logical->GetValue());
        // The text is quoted and appended only when it is non-empty.
        if (!logical->GetText().empty()) text += kSeparator + Quoted(logical->GetText());
        Line(2, text + ";");
      } else if (const auto* physical = dynamic_cast<const CLDFSignalEncodingEntry_PhysicalValue*>(entry)) {
        std::string text = "physical_value, " + Dec(physical->GetMinimum()) + kSeparator + Dec(physical->GetMaximum()) +
                           kSeparator + Real(physical->GetScale()) + kSeparator + Real(physical->GetOffset());
        // The unit is quoted and appended only when it is non-empty.
        if (!physical->GetUnit().empty()) text += kSeparator + Quoted(physical->GetUnit());
        Line(2, text + ";");
      } else if (dynamic_cast<const CLDFSignalEncodingEntry_BCDValue*>(entry) != nullptr) {
        Line(2, "bcd_value;");
      } else if (dynamic_cast<const CLDFSignalEncodingEntry_ASCIIValue*>(entry) != nullptr) {
        Line(2, "ascii_value;");
      } else {
        // An entry of none of the four types gives just ";".
        Line(2, ";");
      }
    }
    Line(1, "}");
  }
  CloseSection();
}

void CLDFWriterInterface::WriteSignalRepresentations() {
  if (ldf_ == nullptr || out_ == nullptr) return;
  if (ldf_->GetSignalRepresentations().empty()) return;
  OpenSection("Signal_representation");
  for (const CLDFSignalRepresentation* representation : ldf_->GetSignalRepresentations()) {
    if (representation == nullptr) continue;
    std::vector<std::string> signals;
    for (const CLDFSignal* signal : representation->GetSignals()) {
      if (signal != nullptr) signals.push_back(signal->GetName());
    }
    // The encoding name followed by ":"; a null encoding gives "!INVALID!:".
    const std::string head = NameOf(representation->GetEncoding()) + ":";
    // With no signals the line is "name: ;". One signal goes inline. Several go one per line at
    // level 2, separated by ", " and ended with ";".
    if (signals.empty()) {
      Line(1, head + " ;");
    } else if (signals.size() == 1) {
      Line(1, head + " " + signals.front() + ";");
    } else {
      Line(1, head + " ");
      for (size_t i = 0; i < signals.size(); ++i) Line(2, signals[i] + (i + 1 < signals.size() ? ", " : ";"));
    }
  }
  CloseSection();
}
