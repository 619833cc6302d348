// A plain description of a whole LDF model, every field and both sides of every link, one line per
// item, independent of the writer's form. Two models are the same when their descriptions are.
#pragma once

#include <sstream>
#include <string>

#include "lin/ldf/description_file.h"

namespace ldf_test {

// Each overload prints "<null>" for a missing object, so a cleared link appears in the description
// instead of dereferencing null.
inline std::string Name(const CLDFNode* node) { return node != nullptr ? node->GetName() : "<null>"; }
inline std::string Name(const CLDFSignal* signal) { return signal != nullptr ? signal->GetName() : "<null>"; }
inline std::string Name(const CLDFFrame* frame) { return frame != nullptr ? frame->GetName() : "<null>"; }
inline std::string Name(const CLDFScheduleTable* table) { return table != nullptr ? table->GetName() : "<null>"; }
inline std::string Name(const CLDFSignalEncoding* encoding) {
  return encoding != nullptr ? encoding->GetName() : "<null>";
}
inline std::string Name(const CLDFNodeConfiguration* configuration) {
  return configuration != nullptr ? configuration->GetName() : "<null>";
}

// A null pointer fails both dynamic_casts, so a missing initializer prints "none", as does any
// other initializer type.
inline std::string InitText(const CLDFSignalInitializer* initializer) {
  std::ostringstream out;
  if (const auto* scalar = dynamic_cast<const CLDFScalarSignalInitializer*>(initializer)) {
    out << "scalar " << scalar->GetValue();
  } else if (const auto* array = dynamic_cast<const CLDFArraySignalInitializer*>(initializer)) {
    out << "array";
    for (uint16_t value : array->GetValues()) out << " " << value;
  } else {
    out << "none";
  }
  return out.str();
}

inline std::string Version(const CLDFVersion& version) {
  std::ostringstream out;
  // The parsed flag and all three numbers are printed next to the quoted text. Two versions with
  // the same text but a different parse outcome therefore describe differently.
  out << "'" << version.GetText() << "' " << version.IsParsed() << " " << version.GetMajor() << "."
      << version.GetMinor() << "." << version.GetLetter();
  return out.str();
}

template <typename Set, typename F>
std::string List(const Set& set, F name) {
  // Every item is followed by ";", including the last, and an empty set gives "[]". Items come in
  // the set's own iteration order, so two models match only if their element order matches too.
  std::string text = "[";
  for (const auto& item : set) text += name(item) + ";";
  return text + "]";
}

// Each link is printed from both of its ends, for example publisher and published signals, or
// frame and configurable-in. A model whose two sides disagree gives a different text from one that
// agrees. The ifs in each section are independent, so an object matching several casts appends
// every matching part.
inline std::string DescribeModel(CLINDescriptionFile& ldf) {
  std::ostringstream out;
  // An overloaded Name cannot be passed as a template argument, so each lambda fixes one overload
  // for List.
  auto node_name = [](const CLDFNode* n) { return Name(n); };
  auto signal_name = [](const CLDFSignal* s) { return Name(s); };
  auto frame_name = [](const CLDFFrame* f) { return Name(f); };
  out << "header " << Version(ldf.GetProtocolVersion()) << " " << Version(ldf.GetLanguageVersion()) << " "
      << ldf.GetLINSpeed() << " '" << ldf.GetChannelName() << "'\n";
  out << "master " << Name(ldf.GetMasterNode()) << "\n";
  out << "physical " << List(ldf.GetPhysicalSlaveNodes(), node_name) << "\n";
  // Nodes come from a name-keyed map, so lines follow the map's order.
  for (const auto& [name, node] : ldf.GetNodes()) {
    out << "node " << name << " kind " << node->GetKind() << " pub " << List(node->GetPublishedSignals(), signal_name)
        << " sub " << List(node->GetSubscribedSignals(), signal_name);
    if (const auto* master = dynamic_cast<const CLDFMasterNode*>(node)) {
      out << " base " << master->GetTimeBase() << " jitter " << master->GetJitter();
    }
    if (const auto* slave = dynamic_cast<const CLDFSlaveNode*>(node)) {
      // Only the presence of attributes is shown here; their details print in the attributes
      // section under the node's name.
      out << " attributes " << (slave->GetNodeAttributes() != nullptr) << " commands "
          << List(slave->GetSpecialCommands(), [](const CLDFScheduleTableSpecialCommand* c) {
               // Commands are named table/name, so equal names in different tables stay distinct.
               return Name(c->GetScheduleTable()) + "/" + c->GetName();
             });
    }
    if (const auto* composite = dynamic_cast<const CLDFCompositeSlaveNode*>(node)) {
      out << " configurations "
          << List(composite->GetConfigurations(), [](const CLDFNodeConfiguration* c) { return Name(c); })
          << " logical " << List(composite->GetLogicalAssignments(), [](const CLDFLogicalAssignment& a) {
               return Name(a.first) + "@" + Name(a.second);
             });
    }
    if (const auto* logical = dynamic_cast<const CLDFLogicalSlaveNode*>(node)) {
      out << " composites " << List(logical->GetCompositeAssignments(), [](const CLDFCompositeAssignment& a) {
        return Name(a.first) + "@" + Name(a.second);
      });
    }
    out << "\n";
  }
  for (const auto& [name, configuration] : ldf.GetNodeConfigurations()) {
    out << "configuration " << name << " " << List(configuration->GetCompositeNodes(), node_name) << "\n";
  }
  // Attributes come from a sequence, not a map. int() makes each NAD print as a number even when
  // it is stored in a character type.
  for (const CLDFNodeAttributes* attributes : ldf.GetNodeAttributes()) {
    out << "attributes " << Name(attributes->GetNode()) << " kind " << attributes->GetKind() << " protocol "
        << Version(attributes->GetLINProtocol()) << " nad " << int(attributes->GetConfiguredNAD()) << "/"
        << int(attributes->GetInitialNAD());
    if (const auto* lin2x = dynamic_cast<const CLDFNodeAttributesLIN2x*>(attributes)) {
      const CLDFProductId& product = lin2x->GetProductId();
      out << " product " << product.GetSupplierId() << ":" << product.GetFunctionId() << ":" << product.GetVariant()
          << " response_error " << Name(lin2x->GetResponseErrorSignal()) << " faults "
          << List(lin2x->GetFaultStateSignals(), signal_name) << " timing " << lin2x->GetP2Min() << " "
          << lin2x->GetSTMin() << " " << lin2x->GetNAsTimeout() << " " << lin2x->GetNCrTimeout();
    }
    if (const auto* lin20 = dynamic_cast<const CLDFNodeAttributesLIN20*>(attributes)) {
      // A generic lambda takes whatever entry type the container holds, here a pointer to an entry
      // with a frame and a message id.
      out << " frames20 " << List(lin20->GetConfigurableFrames(), [](const auto& e) {
        return Name(e->GetFrame()) + "=" + std::to_string(e->GetMessageId());
      });
    }
    if (const auto* lin21 = dynamic_cast<const CLDFNodeAttributesLIN21*>(attributes)) {
      out << " frames21 " << List(lin21->GetConfigurableFrames(), [](const auto& e) { return Name(e->GetFrame()); });
    }
    out << "\n";
  }
  for (const auto& [name, signal] : ldf.GetSignals()) {
    out << "signal " << name << " kind " << signal->GetKind() << " size " << signal->GetSize() << " init "
        << InitText(signal->GetInitializer()) << " repr "
        << (signal->GetRepresentation() != nullptr ? Name(signal->GetRepresentation()->GetEncoding()) : "-")
        << " re_users " << List(signal->GetResponseErrorUsers(), [](const CLDFNodeAttributesLIN2x* a) {
             // Users are named by the node their attributes belong to.
             return Name(a->GetNode());
           })
        << " fault_users "
        << List(signal->GetFaultStateUsers(), [](const CLDFNodeAttributesLIN2x* a) { return Name(a->GetNode()); })
        << " groups " << List(signal->GetSignalGroups(), [](const CLDFSignalGroup* g) { return g->GetName(); })
        << " commands " << List(signal->GetFrameCommands(), [](const CLDFScheduleTableFrameCommand* c) {
             return Name(c->GetScheduleTable()) + "/" + c->GetName();
           });
    if (const auto* standard = dynamic_cast<const CLDFStandardSignal*>(signal)) {
      out << " publisher " << Name(standard->GetPublisher()) << " subscribers "
          << List(standard->GetSubscribers(), node_name) << " frames " << List(standard->GetFrames(), frame_name);
    }
    if (const auto* diagnostic = dynamic_cast<const CLDFDiagnosticSignal*>(signal)) {
      out << " frames " << List(diagnostic->GetFrames(), frame_name);
    }
    out << "\n";
  }
  // These category lists are printed apart from the map above, so a signal missing from its
  // category shows up.
  out << "standard " << List(ldf.GetStandardSignals(), signal_name) << "\n";
  out << "diagnostic " << List(ldf.GetDiagnosticSignals(), signal_name) << "\n";
  for (const auto& [name, group] : ldf.GetSignalGroups()) {
    // Group entries print as signal@offset after the group size.
    out << "group " << name << " " << group->GetGroupSize() << " "
        << List(group->GetEntries(), [](const auto& e) { return Name(e.first) + "@" + std::to_string(e.second); })
        << "\n";
  }
  for (const auto& [name, encoding] : ldf.GetSignalEncodings()) {
    out << "encoding " << name;
    for (const CLDFSignalEncodingEntry* entry : encoding->GetEntries()) {
      // Each entry prints its own back pointer, so an entry whose encoding disagrees with its
      // container shows.
      out << " {" << entry->GetKind() << " " << Name(entry->GetEncoding());
      if (const auto* logical = dynamic_cast<const CLDFSignalEncodingEntry_LogicalValue*>(entry)) {
        out << " " << logical->GetValue() << " '" << logical->GetText() << "'";
      }
      if (const auto* physical = dynamic_cast<const CLDFSignalEncodingEntry_PhysicalValue*>(entry)) {
        out << " " << physical->GetMinimum() << " " << physical->GetMaximum() << " " << physical->GetScale() << " "
            << physical->GetOffset() << " '" << physical->GetUnit() << "'";
      }
      out << "}";
    }
    // Only the count of representations appears here; each representation's signals are listed
    // below.
    out << " representations " << encoding->GetRepresentations().size() << "\n";
  }
  for (const CLDFSignalRepresentation* representation : ldf.GetSignalRepresentations()) {
    out << "representation " << Name(representation->GetEncoding()) << " "
        << List(representation->GetSignals(), signal_name) << "\n";
  }
  for (const auto& [name, frame] : ldf.GetFrames()) {
    out << "frame " << name << " kind " << frame->GetKind() << " configurable_in "
        << List(frame->GetConfigurableIn(), [](const CLDFNodeAttributesLIN2x* a) { return Name(a->GetNode()); })
        << " commands " << frame->GetFrameCommands().size() << "/" << frame->GetSpecialCommands().size();
    if (const auto* u = dynamic_cast<const CLDFUnconditionalFrame*>(frame)) {
      // int() prints the id as a number.
      out << " id " << int(u->GetFrameId()) << " publisher " << Name(u->GetPublisher()) << " length "
          << u->GetLength() << " "
          << List(u->GetSignals(), [](const auto& e) { return Name(e.first) + "@" + std::to_string(e.second); })
          << " sporadic " << List(u->GetSporadicFrames(), frame_name) << " event "
          << List(u->GetEventTriggeredFrames(), frame_name);
    }
    if (const auto* s = dynamic_cast<const CLDFSporadicFrame*>(frame)) out << " " << List(s->GetFrames(), frame_name);
    if (const auto* e = dynamic_cast<const CLDFEventTriggeredFrame*>(frame)) {
      out << " id " << int(e->GetFrameId()) << " table " << Name(e->GetCollisionResolvingTable()) << " "
          << List(e->GetFrames(), frame_name);
    }
    if (const auto* d = dynamic_cast<const CLDFDiagnosticFrame*>(frame)) {
      out << " id " << int(d->GetFrameId()) << " "
          << List(d->GetSignals(), [](const auto& e) { return Name(e.first) + "@" + std::to_string(e.second); });
    }
    out << "\n";
  }
  // These category lists check each frame against its kind-specific registry.
  out << "unconditional " << List(ldf.GetUnconditionalFrames(), frame_name) << " sporadic "
      << List(ldf.GetSporadicFrames(), frame_name) << " event " << List(ldf.GetEventTriggeredFrames(), frame_name)
      << " diagnostic " << List(ldf.GetDiagnosticFrames(), frame_name) << "\n";
  for (const auto& [name, table] : ldf.GetScheduleTables()) {
    // Commands are indented under their table. Each one repeats its own table pointer, so a
    // command whose back link disagrees shows.
    out << "table " << name << " event " << List(table->GetEventTriggeredFrames(), frame_name) << "\n";
    for (const CLDFScheduleTableCommand* command : table->GetCommands()) {
      out << "  command " << command->GetKind() << " " << command->GetName() << " delay " << command->GetDelay()
          << " table " << Name(command->GetScheduleTable());
      if (const auto* c = dynamic_cast<const CLDFScheduleTableFrameCommand*>(command)) {
        out << " frame " << Name(c->GetFrame()) << " overrides "
            << List(c->GetSignalInitializers(), [](const auto& e) { return Name(e.first) + "=" + InitText(e.second.get()); });
      }
      // The special-command casts below are independent, so a command can add several parts.
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand*>(command)) {
        out << " nodes " << List(c->GetReferencedNodes(), node_name) << " frames "
            << List(c->GetReferencedFrames(), frame_name);
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableNodeCommand*>(command)) {
        out << " target " << Name(c->GetTargetNode());
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableFrameIdCommand*>(command)) {
        out << " target_frame " << Name(c->GetFrame());
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_AssignNAD20*>(command)) {
        out << " " << int(c->GetNAD()) << " " << int(c->GetNewNAD()) << " " << c->GetSupplierId() << " "
            << c->GetFunctionId();
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_ConditionalChangeNAD*>(command)) {
        out << " " << int(c->GetNAD()) << " " << int(c->GetId()) << " " << int(c->GetByte()) << " "
            << int(c->GetMask()) << " " << int(c->GetInvert()) << " " << int(c->GetNewNAD());
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_DataDump*>(command)) {
        // Data bytes print as numbers through int().
        for (uint8_t b : c->GetData()) out << " " << int(b);
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_AssignFrameIdRange*>(command)) {
        out << " start " << c->GetStartIndex() << " pids";
        for (uint8_t b : c->GetPIDs()) out << " " << int(b);
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_FreeFormat*>(command)) {
        for (uint8_t b : c->GetData()) out << " " << int(b);
      }
      if (const auto* c = dynamic_cast<const CLDFScheduleTableSpecialCommand_PowerPulse*>(command)) {
        out << " pulse " << c->GetDurationKind() << " " << c->GetDuration() << " " << c->GetWaitType();
      }
      out << "\n";
    }
  }
  // Two models are the same exactly when these strings compare equal.
  return out.str();
}

}  // namespace ldf_test
