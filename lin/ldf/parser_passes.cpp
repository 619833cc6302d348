// The parse entry and the twelve resolution passes that turn the parse-time records into model
// objects and links once the grammar has accepted the whole file.
#include <atomic>
#include <memory>
#include <new>
#include <unordered_set>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_reader.h"
#include "lin/ldf/parser_interface.h"

namespace {
// The one current parser interface; claimed by compare-and-swap so the busy test never blocks.
std::atomic<CLDFParserInterface*>& Current() {
  // A function-local static is initialised once on first use, so every caller shares this one slot
  // without depending on static initialisation order.
  static std::atomic<CLDFParserInterface*> current{nullptr};
  return current;
}

// Gives the message formats a valid '%s' argument even when a record carries no name pointer.
const char* Name(const PI_StringType* text) { return text != nullptr ? text->c_str() : ""; }
}  // namespace

// Returns the parser that currently holds the slot inside Parse, or nullptr when no parse is
// running.
CLDFParserInterface* CLDFParserInterface::GetCurrent() { return Current().load(); }

// Runs one whole parse on this instance and hands the caller a new model, or nullptr on any
// failure. The caller owns a returned model. The compare-and-swap only succeeds while no parser
// holds the slot. A second call on the same instance while it is still inside Parse is also
// refused, because the slot then holds this rather than nullptr.
CLINDescriptionFile* CLDFParserInterface::Parse(FILE* file) {
  CLDFParserInterface* expected = nullptr;
  if (!Current().compare_exchange_strong(expected, this)) {
    ReportError(kLDFParseRefused, "Parser instance already in use.");
    return nullptr;
  }
  // The Release guard below does not exist yet, so the slot is handed back by hand before
  // refusing.
  if (file == nullptr) {
    Current().store(nullptr);
    ReportError(kLDFParseRefused, "No file to parse.");
    return nullptr;
  }
  // From here on, every way out of Parse clears the slot through this destructor. That includes
  // the normal return and any exception other than bad_alloc passing through.
  struct Release {
    ~Release() { Current().store(nullptr); }
  } release;
  // Resets the per-run flags and remembers the input before the scanner is restarted on it.
  ok_flag_ = true;
  evaluating_ = true;
  input_ = file;
  bool passes_ok = false;
  try {
    model_ = new CLINDescriptionFile();
    RestartLDFScanner(file);
    passes_ok = ParseAndResolve();
  } catch (const std::bad_alloc&) {
    // Wherever memory ran out, the model holds only whole links and goes first: the report needs
    // memory too.
    evaluating_ = false;
    // Clears the scratch records and deletes the partial model before reporting, so their memory
    // is available to the error report.
    scratch_.Clear();
    delete model_;
    model_ = nullptr;
    passes_ok = false;
    // The report may itself run out of memory. In that case the failure is still counted, so the
    // error_count_ test below rejects the run.
    try {
      FatalParserError("out of dynamic memory");
    } catch (const std::bad_alloc&) {
      ++error_count_;
    }
  }

  // Takes ownership so the model is deleted on every failing return. model_ is cleared so the
  // interface keeps no pointer to an object it no longer owns.
  std::unique_ptr<CLINDescriptionFile> model(model_);
  model_ = nullptr;
  input_ = nullptr;
  // A model is returned only when the passes succeeded, no error was counted and ok_flag_ stayed
  // true. A pass that only reported and skipped an item still ends here with nullptr.
  if (!passes_ok || error_count_ != 0 || !ok_flag_) return nullptr;
  return model.release();
}

// Runs the grammar, then the resolution passes, and reports whether every pass returned true.
bool CLDFParserInterface::ParseAndResolve() {
  // A result of 0 means the grammar accepted the input. Any other value skips all the passes and
  // yields false.
  const int parse_result = ParseLDF();
  // Evaluation is switched off and the scratch area cleared before any pass runs, so the passes
  // work only from the collected records.
  evaluating_ = false;
  scratch_.Clear();

  bool passes_ok = false;
  if (parse_result == 0) {
    passes_ok = true;
    // Each pass is called before the && test, so all twelve run even after one fails, and their
    // errors are all reported. The order matters. Frames from pass 5 are needed by passes 6 to 10.
    // Schedule tables from pass 10 are needed by pass 11.
    passes_ok = ResolveParticipatingSlaves() && passes_ok;
    passes_ok = ResolveNodeAttributes() && passes_ok;
    passes_ok = ResolveSignalPublishersAndSubscribers() && passes_ok;
    passes_ok = ResolveSignalGroups() && passes_ok;
    passes_ok = ResolveFrames() && passes_ok;
    passes_ok = ResolveConfigurableFrames() && passes_ok;
    passes_ok = ResolveSporadicFrames() && passes_ok;
    passes_ok = ResolveEventTriggeredFrames() && passes_ok;
    passes_ok = ResolveDiagnosticFrames() && passes_ok;
    passes_ok = ResolveScheduleTables() && passes_ok;
    passes_ok = ResolveCollisionResolvers() && passes_ok;
    passes_ok = ResolveSignalRepresentations() && passes_ok;
  }
  return passes_ok;
}

// ---- pass 1

bool CLDFParserInterface::ResolveParticipatingSlaves() {
  // Every pass refuses to run without a model.
  if (model_ == nullptr) return false;
  // A file without a participating-slaves list has nothing to resolve, which counts as success.
  if (slave_names_ == nullptr) return true;
  const int32_t errors_before = error_count_;
  // Holds every node already named in this list, so a second mention of the same name is caught.
  std::unordered_set<CLDFNode*> taken;
  for (PI_StringType* name : *slave_names_) {
    CLDFNode* node = model_->FindNode(*name);
    if (node == nullptr) {
      // An unknown name creates a new single-slave node. Its pointer goes into taken, so a later
      // repeat of that name finds the node through FindNode and is reported as a duplicate.
      auto* slave = AddToModel<CLDFSingleSlaveNode>(&CLINDescriptionFile::AddNode, *name, nullptr);
      if (slave == nullptr) {
        Error(kLDFObjectError, "Can't append participating slave node object to LDF.");
        // A failed append is reported and the loop goes on, so the remaining names are still
        // checked.
        continue;
      }
      taken.insert(slave);
      continue;
    }
    // A duplicate is reported, but the type checks below still run for it. One name can therefore
    // produce two errors.
    if (!taken.insert(node).second) {
      Error(kLDFDefinitionError, "Participating slave node '%s' declared multiple times.", name->c_str());
    }
    // An existing node of a type other than logical slave or master is accepted as it is. Nothing
    // is created for it.
    if (dynamic_cast<CLDFLogicalSlaveNode*>(node) != nullptr) {
      Error(kLDFDefinitionError,
            "Can't create participating slave node '%s' because a logical node with the same name already exists.",
            name->c_str());
    } else if (dynamic_cast<CLDFMasterNode*>(node) != nullptr) {
      Error(kLDFDefinitionError,
            "Can't create participating slave node '%s' because a master node with the same name already exists.",
            name->c_str());
    }
  }
  // The pass fails only if error_count_ changed while the loop ran. This lets the loop visit every
  // name and still fail as a whole.
  return error_count_ == errors_before;
}

// ---- pass 2

bool CLDFParserInterface::ResolveNodeAttributes() {
  // Pass 2 walks every node-attributes record. It completes the attributes, links their signals,
  // and then attaches them to their slave node.
  if (model_ == nullptr) return false;
  const int32_t errors_before = error_count_;
  for (const auto& item : node_attribute_items_) {
    CLDFNodeAttributes* attributes = item->attributes;
    if (attributes == nullptr) continue;
    // A missing initial NAD takes the configured NAD. This happens before any type check, so even
    // attributes that are never attached are changed.
    if (attributes->GetInitialNAD() == kLDFNadNotGiven) attributes->SetInitialNAD(attributes->GetConfiguredNAD());
    // Stays null for attribute kinds other than LIN 2.x. That only matters when the record names
    // signals that need the LIN 2.x type.
    auto* lin2x = dynamic_cast<CLDFNodeAttributesLIN2x*>(attributes);
    if (item->response_error != nullptr) {
      if (lin2x == nullptr) {
        Error(kLDFObjectError, "Node attribute object '%s' does not match expected type.", Name(item->node_name));
        // A type mismatch skips the rest of this record, including attaching the attributes to the
        // node.
        continue;
      }
      if (CLDFSignal* signal = model_->FindSignal(*item->response_error)) {
        lin2x->SetResponseErrorSignal(signal);
      } else {
        Error(kLDFDefinitionError,
              "Trying to set response error signal in node attributes '%s' to an unknown signal '%s'.",
              Name(item->node_name), item->response_error->c_str());
      }
    }
    // Each fault state signal is resolved on its own. An unknown one is reported and skipped while
    // the others are still added.
    if (item->fault_state_signals != nullptr) {
      if (lin2x == nullptr) {
        Error(kLDFObjectError, "Node attribute object '%s' does not match expected type.", Name(item->node_name));
        continue;
      }
      for (PI_StringType* name : *item->fault_state_signals) {
        if (CLDFSignal* signal = model_->FindSignal(*name)) {
          lin2x->AddFaultStateSignal(signal);
        } else {
          Error(kLDFDefinitionError,
                "Trying to set a fault state signal in node attributes '%s' to an unknown signal '%s'.",
                Name(item->node_name), name->c_str());
        }
      }
    }
    // The node is looked up only after the signals are linked. Attributes for a missing or
    // non-slave node are still edited but never attached.
    CLDFNode* node = model_->FindNode(*item->node_name);
    if (node == nullptr) {
      Error(kLDFDefinitionError, "Node attributes defined for a non-existent node '%s'.", Name(item->node_name));
      continue;
    }
    auto* slave = dynamic_cast<CLDFSlaveNode*>(node);
    if (slave == nullptr) {
      Error(kLDFDefinitionError, "Node attributes defined for node '%s' which is not a slave node.",
            Name(item->node_name));
      continue;
    }
    // Only slave nodes receive attributes. The dynamic_cast above rejects master and other node
    // types.
    slave->SetNodeAttributes(attributes);
  }
  return error_count_ == errors_before;
}

// ---- pass 3

bool CLDFParserInterface::ResolveSignalPublishersAndSubscribers() {
  // Unlike passes 1 and 2, this pass stops at the first problem and returns false. Each return
  // uses a comma expression, which first calls Error and then yields false.
  if (model_ == nullptr) return false;
  for (const auto& item : publisher_subscriber_items_) {
    CLDFSignal* found = model_->FindSignal(*item->signal_name);
    if (found == nullptr) {
      return Error(kLDFObjectError, "Can't find corresponding signal for publisher/subscriber assignment."), false;
    }
    // Only standard signals take a publisher and subscribers. Other signal kinds found under the
    // name abort the pass.
    auto* signal = dynamic_cast<CLDFStandardSignal*>(found);
    if (signal == nullptr) {
      return Error(kLDFObjectError,
                   "Signal '%s' is not a standard signal as it would be required for publisher/subscriber assignment.",
                   found->GetName().c_str()),
             false;
    }
    CLDFNode* publisher = model_->FindNode(*item->publisher_name);
    if (publisher == nullptr) {
      return Error(kLDFDefinitionError, "Unknown publisher node '%s' for signal '%s'.", item->publisher_name->c_str(),
                   signal->GetName().c_str()),
             false;
    }
    // The publisher is set before the subscribers are checked. If a subscriber then fails, the
    // signal keeps its publisher.
    signal->SetPublisher(publisher);
    // A record without a subscriber list is valid and only sets the publisher.
    if (item->subscriber_names == nullptr) continue;
    for (PI_StringType* name : *item->subscriber_names) {
      CLDFNode* subscriber = model_->FindNode(*name);
      if (subscriber == nullptr) {
        return Error(kLDFDefinitionError, "Unknown subscriber node '%s' for signal '%s'.", name->c_str(),
                     signal->GetName().c_str()),
               false;
      }
      // A refusal from the signal is treated as an object error and aborts the pass.
      if (!signal->AddSubscriber(subscriber)) {
        return Error(kLDFObjectError, "Can't append subscriber '%s' to signal '%s'\n", subscriber->GetName().c_str(),
                     signal->GetName().c_str()),
               false;
      }
    }
  }
  return true;
}

// ---- pass 4

bool CLDFParserInterface::ResolveSignalGroups() {
  // Pass 4 creates one signal group per record, then fills it with its member signals at their
  // given offsets.
  if (model_ == nullptr) return false;
  for (const auto& item : signal_group_items_) {
    // The duplicate test sees groups added by earlier records in this same loop. A second record
    // with the same name is reported and dropped whole.
    if (model_->FindSignalGroup(*item->name) != nullptr) {
      Error(kLDFDefinitionError, "Signal group '%s' defined multiple times.", item->name->c_str());
      continue;
    }
    auto* group = AddToModel<CLDFSignalGroup>(&CLINDescriptionFile::AddSignalGroup, *item->name,
                                              static_cast<uint16_t>(item->group_size));
    if (group == nullptr) {
      return Error(kLDFObjectError, "Can't append signal group to LDF."), false;
    }
    // Each member pairs a signal name with an integer, which is narrowed to uint16_t when it is
    // added.
    for (const auto& member : *item->members) {
      CLDFSignal* signal = model_->FindSignal(*member.first);
      if (signal == nullptr) {
        Error(kLDFDefinitionError, "Trying to add an unknown signal '%s' to signal group '%s' .",
              member.first->c_str(), item->name->c_str());
        // An unknown member is reported and skipped, and the pass still returns true. The error is
        // only reflected by the error_count_ test in Parse.
        continue;
      }
      if (!group->AddSignal(signal, static_cast<uint16_t>(member.second))) {
        return Error(kLDFObjectError, "Can't append signal to signal group."), false;
      }
    }
  }
  return true;
}

// ---- pass 5

template <typename Signal, typename Frame>
bool CLDFParserInterface::AddFrameSignals(Frame* frame, const PI_StringIntegerPairListType& signals,
                                          const char* signal_kind, const char* frame_kind) {
  // Adds each named signal of the required Signal type to the frame, at the offset paired with its
  // name.
  for (const auto& entry : signals) {
    CLDFSignal* found = model_->FindSignal(*entry.first);
    if (found == nullptr) {
      Error(kLDFDefinitionError, "Trying to add an unknown signal '%s' to frame '%s'.", entry.first->c_str(),
            frame->GetName().c_str());
      continue;
    }
    // Filters by signal kind. For example, a diagnostic signal named in an unconditional frame
    // fails this cast and is skipped with a definition error.
    auto* signal = dynamic_cast<Signal*>(found);
    if (signal == nullptr) {
      Error(kLDFDefinitionError, "Signal '%s' needs to be %s signal to be added to %s '%s'.", entry.first->c_str(),
            signal_kind, frame_kind, frame->GetName().c_str());
      continue;
    }
    // Only a refusal by the frame ends the loop early with false. Unknown or wrong-kind names are
    // reported and skipped.
    if (!frame->AddSignal(signal, static_cast<uint16_t>(entry.second))) {
      return Error(kLDFObjectError, "Can't append signal to %s.", frame_kind), false;
    }
  }
  return true;
}

// Pass 5 builds the unconditional frames. Every later pass that looks up frames depends on them.
bool CLDFParserInterface::ResolveFrames() {
  if (model_ == nullptr) return false;
  for (const auto& item : frame_items_) {
    // Duplicate names are reported and dropped. An unknown publisher aborts the whole pass,
    // because the frame cannot be built without it.
    if (model_->FindFrame(*item->name) != nullptr) {
      Error(kLDFDefinitionError, "Frame '%s' defined multiple times.", item->name->c_str());
      continue;
    }
    CLDFNode* publisher = model_->FindNode(*item->publisher_name);
    if (publisher == nullptr) {
      return Error(kLDFDefinitionError, "Frame '%s' refers an unknown publisher node '%s'.", item->name->c_str(),
                   item->publisher_name->c_str()),
             false;
    }
    // The frame id is narrowed to uint8_t and the length to uint16_t before construction.
    auto* frame = AddToModel<CLDFUnconditionalFrame>(&CLINDescriptionFile::AddFrame, *item->name,
                                                     static_cast<uint8_t>(item->frame_id), publisher,
                                                     static_cast<uint16_t>(item->length));
    if (frame == nullptr) {
      return Error(kLDFObjectError, "Can't append frame to LDF."), false;
    }
    // Signal lookup goes through the shared helper, restricted to standard signals. A refused
    // signal ends this pass at once.
    if (!AddFrameSignals<CLDFStandardSignal>(frame, *item->signals, "a standard", "frame")) return false;
  }
  return true;
}

// ---- pass 6

bool CLDFParserInterface::ResolveConfigurableFrames() {
  // Pass 6 walks the node-attributes records again. It runs now because the frames it names exist
  // only after pass 5.
  if (model_ == nullptr) return false;
  const int32_t errors_before = error_count_;
  for (const auto& item : node_attribute_items_) {
    // The LIN 2.0 list is checked first. Because of the else-if, a record with both lists only has
    // its LIN 2.0 list applied.
    if (item->configurable_frames_20 != nullptr) {
      auto* lin20 = dynamic_cast<CLDFNodeAttributesLIN20*>(item->attributes);
      if (lin20 == nullptr) {
        Error(kLDFObjectError, "Node attribute object '%s' does not match expected type.", Name(item->node_name));
        continue;
      }
      // Each entry pairs a frame name with an integer, which is narrowed to uint16_t and stored
      // along with the frame.
      for (const auto& entry : *item->configurable_frames_20) {
        CLDFFrame* frame = model_->FindFrame(*entry.first);
        if (frame == nullptr) {
          Error(kLDFDefinitionError,
                "Trying to set configurable frames in node attributes '%s' to an unknown frame '%s'.",
                Name(item->node_name), entry.first->c_str());
          continue;
        }
        lin20->AddConfigurableFrame(frame, static_cast<uint16_t>(entry.second));
      }
    } else if (item->configurable_frames_21 != nullptr) {
      auto* lin21 = dynamic_cast<CLDFNodeAttributesLIN21*>(item->attributes);
      if (lin21 == nullptr) {
        Error(kLDFObjectError, "Node attribute object '%s' does not match expected type.", Name(item->node_name));
        continue;
      }
      // The LIN 2.1 list carries bare frame names, with no paired value.
      for (PI_StringType* name : *item->configurable_frames_21) {
        CLDFFrame* frame = model_->FindFrame(*name);
        if (frame == nullptr) {
          Error(kLDFDefinitionError,
                "Trying to set configurable frames in node attributes '%s' to an unknown frame '%s'.",
                Name(item->node_name), name->c_str());
          continue;
        }
        lin21->AddConfigurableFrame(frame);
      }
    }
  }
  // As in passes 1 and 2, the loop reports every bad entry, and the pass fails if any error was
  // counted during it.
  return error_count_ == errors_before;
}

// ---- passes 7 to 9

template <typename Kind>
bool CLDFParserInterface::FrameDefinedBefore(const std::string& name, const char* title) {
  // Returns true when the name is already taken by any frame, so the caller skips the record. The
  // message tells a same-kind repeat apart from a clash with another frame type. For example, a
  // sporadic frame named like a pass-5 frame gets the "different frame types" message.
  CLDFFrame* existing = model_->FindFrame(name);
  if (existing == nullptr) return false;
  if (dynamic_cast<Kind*>(existing) != nullptr) {
    Error(kLDFDefinitionError, "%s '%s' defined multiple times.", title, name.c_str());
  } else {
    Error(kLDFDefinitionError, "Frame '%s' defined multiple times with different frame types.", name.c_str());
  }
  return true;
}

// Adds named unconditional frames to a sporadic or event-triggered frame. Names of other frame
// kinds are reported and skipped. Only a refusal by the owner returns false.
template <typename Owner>
bool CLDFParserInterface::AddUnconditionalMembers(Owner* owner, const std::vector<PI_StringType*>& names,
                                                  const char* kind) {
  for (PI_StringType* name : names) {
    CLDFFrame* found = model_->FindFrame(*name);
    if (found == nullptr) {
      Error(kLDFDefinitionError, "Trying to add an unknown unconditional frame '%s' to %s frame '%s'.", name->c_str(),
            kind, owner->GetName().c_str());
      continue;
    }
    auto* frame = dynamic_cast<CLDFUnconditionalFrame*>(found);
    if (frame == nullptr) {
      Error(kLDFDefinitionError, "Frame '%s' needs to be an unconditional frame to be added to %s frame '%s'.",
            name->c_str(), kind, owner->GetName().c_str());
      continue;
    }
    if (!owner->AddFrame(frame)) {
      return Error(kLDFObjectError, "Can't append unconditional frame to %s frame.", kind), false;
    }
  }
  return true;
}


// Pass 7 creates each sporadic frame under a fresh name and then adds its unconditional member
// frames.
bool CLDFParserInterface::ResolveSporadicFrames() {
  if (model_ == nullptr) return false;
  for (const auto& item : sporadic_frame_items_) {
    if (FrameDefinedBefore<CLDFSporadicFrame>(*item->name, "Sporadic frame")) continue;
    auto* sporadic = AddToModel<CLDFSporadicFrame>(&CLINDescriptionFile::AddFrame, *item->name);
    if (sporadic == nullptr) {
      return Error(kLDFObjectError, "Can't append sporadic frame to LDF."), false;
    }
    if (!AddUnconditionalMembers(sporadic, *item->frame_names, "sporadic")) return false;
  }
  return true;
}

// Pass 8 does the same for event-triggered frames, with a frame id narrowed to uint8_t. Their
// collision resolver is set later in pass 11, once schedule tables exist.
bool CLDFParserInterface::ResolveEventTriggeredFrames() {
  if (model_ == nullptr) return false;
  for (const auto& item : event_triggered_frame_items_) {
    if (FrameDefinedBefore<CLDFEventTriggeredFrame>(*item->name, "Event triggered frame")) continue;
    auto* event = AddToModel<CLDFEventTriggeredFrame>(&CLINDescriptionFile::AddFrame, *item->name,
                                                      static_cast<uint8_t>(item->frame_id));
    if (event == nullptr) {
      return Error(kLDFObjectError, "Can't append event frame to LDF."), false;
    }
    if (!AddUnconditionalMembers(event, *item->frame_names, "event")) return false;
  }
  return true;
}

// Pass 9 creates each diagnostic frame and fills it with diagnostic signals only.
bool CLDFParserInterface::ResolveDiagnosticFrames() {
  if (model_ == nullptr) return false;
  for (const auto& item : diagnostic_frame_items_) {
    if (FrameDefinedBefore<CLDFDiagnosticFrame>(*item->name, "Diagnostic frame")) continue;
    auto* frame = AddToModel<CLDFDiagnosticFrame>(&CLINDescriptionFile::AddFrame, *item->name,
                                                  static_cast<uint8_t>(item->frame_id));
    if (frame == nullptr) {
      return Error(kLDFObjectError, "Can't append diagnostic frame to LDF."), false;
    }
    if (!AddFrameSignals<CLDFDiagnosticSignal>(frame, *item->signals, "a diagnostic", "diagnostic frame")) return false;
    // The length is checked after all signals have been added. For example, a calculated length of
    // 8 passes, while 9 reports the error and aborts the pass with the frame still in the model.
    if (frame->CalculateLength() > 8) {
      return Error(kLDFObjectError,
                   "Diagnostic frames have a fixed size of %u bytes. Frame '%s' has at least one signal which exceeds "
                   "this limit.",
                   8u, item->name->c_str()),
             false;
    }
  }
  return true;
}

// ---- pass 10

bool CLDFParserInterface::ResolveScheduleTables() {
  // Pass 10 creates each schedule table and then resolves its commands in order.
  if (model_ == nullptr) return false;
  for (const auto& item : schedule_table_items_) {
    if (model_->FindScheduleTable(*item->name) != nullptr) {
      Error(kLDFDefinitionError, "Schedule table '%s' defined multiple times.", item->name->c_str());
      continue;
    }
    auto* table = AddToModel<CLDFScheduleTable>(&CLINDescriptionFile::AddScheduleTable, *item->name);
    if (table == nullptr) {
      return Error(kLDFObjectError, "Can't append schedule table object to LDF."), false;
    }
    // The first command that fails aborts the whole pass. The table stays in the model with the
    // commands added so far.
    for (PI_ScheduleTableCommandItemType* record : *item->commands) {
      if (!ResolveScheduleTableCommand(table, record)) return false;
    }
  }
  return true;
}

// Turns one parsed command record into a model command and appends it to the table. It returns
// false on the first problem.
bool CLDFParserInterface::ResolveScheduleTableCommand(CLDFScheduleTable* table,
                                                      PI_ScheduleTableCommandItemType* record) {
  // The pointer stays valid only while the table keeps its name unchanged, which holds for the
  // rest of this call.
  const char* table_name = table->GetName().c_str();
  // Relies on the command type constants running from kPICommandFrame to kPICommandPowerPulse. A
  // value in that range without a case reaches default, which returns false without a message.
  if (record->type < kPICommandFrame || record->type > kPICommandPowerPulse) {
    return Error(kLDFObjectError,
                 "No command object created for schedule table command entry of type %i in table '%s'.",
                 static_cast<int>(record->type), table_name),
           false;
  }
  // Used when the record's type tag disagrees with its dynamic class.
  auto mismatch = [this]() {
    Error(kLDFObjectError, "Indicated schedule table command type does not match object type.");
    return false;
  };
  // Any node by name; the second pointer is set when it is a slave node.
  auto lookup = [this](PI_StringType* name) {
    CLDFNode* node = model_->FindNode(*name);
    return std::make_pair(node, dynamic_cast<CLDFSlaveNode*>(node));
  };
  const double delay = record->delay;
  // Owns the new command until the table accepts it. Every early return below deletes it.
  std::unique_ptr<CLDFScheduleTableCommand> command;
  switch (record->type) {
    case kPICommandFrame: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_Frame*>(record);
      if (r == nullptr) return mismatch();
      CLDFFrame* frame = model_->FindFrame(*r->frame_name);
      if (frame == nullptr) {
        return Error(kLDFDefinitionError, "Unknown frame '%s' referenced in frame command in schedule table '%s'.",
                     r->frame_name->c_str(), table_name),
               false;
      }
      auto frame_command = std::make_unique<CLDFScheduleTableFrameCommand>(delay, frame);
      // Each override replaces a signal's initial value inside this frame command. An unknown
      // signal or a refused initializer aborts the whole command.
      if (r->overrides != nullptr) {
        for (PI_ScheduleTableFrameCommandInitItemType* init : *r->overrides) {
          CLDFSignal* signal = model_->FindSignal(*init->signal_name);
          if (signal == nullptr) {
            return Error(kLDFDefinitionError, "Initializer overrider in frame '%s' refers to an unknown signal '%s'.",
                         r->frame_name->c_str(), init->signal_name->c_str()),
                   false;
          }
          std::unique_ptr<CLDFSignalInitializer> initializer;
          if (init->array_values != nullptr) {
            auto array = std::make_unique<CLDFArraySignalInitializer>();
            // Array values are narrowed one by one to uint16_t, in the order they were parsed.
            for (PI_IntegerType value : *init->array_values) array->AddValue(static_cast<uint16_t>(value));
            initializer = std::move(array);
          } else {
            initializer = std::make_unique<CLDFScalarSignalInitializer>(static_cast<uint16_t>(init->scalar_value));
          }
          // The initializer is released into the frame command. The command's own check decides
          // whether the signal type matches the initializer.
          if (!frame_command->SetSignalInitializer(signal, initializer.release())) {
            return Error(kLDFDefinitionError,
                         "Can't append initializer override in frame command '%s' for signal '%s'. Missmatching "
                         "signal type?",
                         r->frame_name->c_str(), init->signal_name->c_str()),
                   false;
          }
        }
      }
      command = std::move(frame_command);
      break;
    }
    case kPICommandAssignNAD20: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_AssignNAD20*>(record);
      if (r == nullptr) return mismatch();
      // Every field is narrowed to the width the command takes: NADs to uint8_t, and the two ids
      // to uint16_t.
      command = std::make_unique<CLDFScheduleTableSpecialCommand_AssignNAD20>(delay, static_cast<uint8_t>(r->nad),
                                                                static_cast<uint8_t>(r->new_nad),
                                                                static_cast<uint16_t>(r->supplier_id),
                                                                static_cast<uint16_t>(r->function_id));
      break;
    }
    case kPICommandAssignNAD21: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_AssignNAD21*>(record);
      if (r == nullptr) return mismatch();
      // any says whether the name exists at all, and node whether it is a slave. This gives two
      // distinct messages for "unknown" and "not a slave".
      auto [any, node] = lookup(r->node_name);
      if (any == nullptr) {
        return Error(kLDFDefinitionError, "Unknown node '%s' referenced in assign NAD command in schedule table '%s'.",
                     r->node_name->c_str(), table_name),
               false;
      }
      if (node == nullptr) {
        return Error(kLDFDefinitionError,
                     "Node '%s' referenced in assign NAD command in schedule table '%s' needs to be a slave node.",
                     r->node_name->c_str(), table_name),
               false;
      }
      command = std::make_unique<CLDFScheduleTableSpecialCommand_AssignNAD21>(delay, node);
      break;
    }
    case kPICommandCondChangeNAD: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_CondChangeNAD*>(record);
      if (r == nullptr) return mismatch();
      // All six values are narrowed to uint8_t. None of them is range-checked here.
      command = std::make_unique<CLDFScheduleTableSpecialCommand_ConditionalChangeNAD>(
          delay, static_cast<uint8_t>(r->nad), static_cast<uint8_t>(r->id), static_cast<uint8_t>(r->byte),
          static_cast<uint8_t>(r->mask), static_cast<uint8_t>(r->invert), static_cast<uint8_t>(r->new_nad));
      break;
    }
    case kPICommandDataDump: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_DataDump*>(record);
      if (r == nullptr) return mismatch();
      auto [any, node] = lookup(r->node_name);
      if (any == nullptr) {
        return Error(kLDFDefinitionError, "Unknown node '%s' referenced in data-dump command in schedule table '%s'.",
                     r->node_name->c_str(), table_name),
               false;
      }
      if (node == nullptr) {
        return Error(kLDFDefinitionError,
                     "Node '%s' referenced in data-dump command in schedule table '%s' needs to be a slave node.",
                     r->node_name->c_str(), table_name),
               false;
      }
      command = std::make_unique<CLDFScheduleTableSpecialCommand_DataDump>(delay, node, r->data, 5);
      break;
    }
    case kPICommandSaveConf: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_SaveConf*>(record);
      if (r == nullptr) return mismatch();
      auto [any, node] = lookup(r->node_name);
      if (any == nullptr) {
        return Error(kLDFDefinitionError,
                     "Unknown node '%s' referenced in save configuration command in schedule table '%s'.",
                     r->node_name->c_str(), table_name),
               false;
      }
      if (node == nullptr) {
        return Error(kLDFDefinitionError,
                     "Node '%s' referenced in save configuration command in schedule table '%s' needs to be a slave "
                     "node.",
                     r->node_name->c_str(), table_name),
               false;
      }
      command = std::make_unique<CLDFScheduleTableSpecialCommand_SaveConfiguration>(delay, node);
      break;
    }
    case kPICommandAssignFIDRange: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_AssignFIDRange*>(record);
      if (r == nullptr) return mismatch();
      auto [any, node] = lookup(r->node_name);
      if (any == nullptr) {
        return Error(kLDFDefinitionError,
                     "Unknown node '%s' referenced in assign frame ID range command in schedule table '%s'.",
                     r->node_name->c_str(), table_name),
               false;
      }
      if (node == nullptr) {
        return Error(kLDFDefinitionError,
                     "Node '%s' referenced in assign frame ID range command in schedule table '%s' needs to be a "
                     "slave node.",
                     r->node_name->c_str(), table_name),
               false;
      }
      command = std::make_unique<CLDFScheduleTableSpecialCommand_AssignFrameIdRange>(
          delay, node, static_cast<uint16_t>(r->start_index), r->pids);
      break;
    }
    case kPICommandFreeFormat: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_FreeFormat*>(record);
      if (r == nullptr) return mismatch();
      command = std::make_unique<CLDFScheduleTableSpecialCommand_FreeFormat>(delay, r->data, 8);
      break;
    }
    case kPICommandAssignFID:
    case kPICommandUnassignFID: {
      // Assign and unassign share the node and frame checks. Only the record class, the message
      // text and the command class differ.
      const bool assign = record->type == kPICommandAssignFID;
      PI_StringType* node_name = nullptr;
      PI_StringType* frame_name = nullptr;
      if (assign) {
        auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_AssignFID*>(record);
        if (r == nullptr) return mismatch();
        node_name = r->node_name;
        frame_name = r->frame_name;
      } else {
        auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_UnassignFID*>(record);
        if (r == nullptr) return mismatch();
        node_name = r->node_name;
        frame_name = r->frame_name;
      }
      auto [any, node] = lookup(node_name);
      if (any == nullptr) {
        return Error(kLDFDefinitionError,
                     assign ? "Unknown node '%s' referenced in assign frame ID command in schedule table '%s'."
                            : "Unknown node '%s' referenced in unassign frame ID command in schedule table '%s'.",
                     node_name->c_str(), table_name),
               false;
      }
      if (node == nullptr) {
        return Error(kLDFDefinitionError,
                     assign ? "Node '%s' referenced in assign frame ID command in schedule table '%s' needs to be a "
                              "slave node."
                            : "Node '%s' referenced in unassign frame ID command in schedule table '%s' needs to be a "
                              "slave node.",
                     node_name->c_str(), table_name),
               false;
      }
      // The frame is looked up only after the node passed both checks, so a command with a bad
      // node and a bad frame reports only the node.
      CLDFFrame* frame = model_->FindFrame(*frame_name);
      if (frame == nullptr) {
        return Error(kLDFDefinitionError,
                     assign ? "Unknown frame '%s' referenced in assign frame ID command in schedule table '%s'."
                            : "Unknown frame '%s' referenced in unassign frame ID command in schedule table '%s'.",
                     frame_name->c_str(), table_name),
               false;
      }
      if (assign) {
        command = std::make_unique<CLDFScheduleTableSpecialCommand_AssignFrameId>(delay, node, frame);
      } else {
        command = std::make_unique<CLDFScheduleTableSpecialCommand_UnassignFrameId>(delay, node, frame);
      }
      break;
    }
    case kPICommandPowerPulse: {
      auto* r = dynamic_cast<PI_ScheduleTableCommandItemType_PowerPulse*>(record);
      if (r == nullptr) return mismatch();
      // duration_kind must be 0 or 1 and wait_type 0 to 2. Other values abort with an object error
      // before any command is built.
      if (r->duration_kind != 0 && r->duration_kind != 1) {
        return Error(kLDFObjectError, "Invalid duration value type in PowerPulse command."), false;
      }
      if (r->wait_type < 0 || r->wait_type > 2) {
        return Error(kLDFObjectError, "Invalid wait type in PowerPulse command."), false;
      }
      command = std::make_unique<CLDFScheduleTableSpecialCommand_PowerPulse>(delay, r->duration_kind, r->duration, r->wait_type);
      break;
    }
    default:
      return false;
  }
  // The table receives a raw pointer, and ownership is given up by the release below only after
  // the table accepts it. On refusal, the unique_ptr still deletes the command.
  if (!table->AddCommand(command.get())) {
    return Error(kLDFObjectError, "Can't append command object to schedule table '%s'.", table_name), false;
  }
  (void)command.release();
  return true;
}

// ---- pass 11

bool CLDFParserInterface::ResolveCollisionResolvers() {
  // Pass 11 walks the same event-triggered records as pass 8 and links each frame to its
  // collision-resolving table from pass 10.
  if (model_ == nullptr) return false;
  for (const auto& item : event_triggered_frame_items_) {
    // For a record that pass 8 dropped as a duplicate, this finds the earlier frame of that name.
    // If that frame is event-triggered, it receives this record's table. If it is another frame
    // type, the cast fails and the pass aborts.
    auto* frame = dynamic_cast<CLDFEventTriggeredFrame*>(model_->FindFrame(*item->name));
    if (frame == nullptr) {
      return Error(kLDFDefinitionError, "Can't find frame '%s' to set collision resolver schedule table.",
                   item->name->c_str()),
             false;
    }
    // The table must already exist, so it must have come through pass 10 as a table.
    CLDFScheduleTable* table = model_->FindScheduleTable(*item->collision_resolving_table);
    if (table == nullptr) {
      return Error(kLDFDefinitionError, "Unknown schedule table '%s' defined as collision resolver for event frame '%s'.",
                   item->collision_resolving_table->c_str(), item->name->c_str()),
             false;
    }
    if (!frame->SetCollisionResolvingTable(table)) {
      return Error(kLDFObjectError, "Can't set collision resolver table in event frame."), false;
    }
  }
  return true;
}

// ---- pass 12

bool CLDFParserInterface::ResolveSignalRepresentations() {
  // Pass 12 creates one signal representation per record for its encoding, then attaches the
  // listed signals. The first unknown encoding or signal aborts the pass.
  if (model_ == nullptr) return false;
  for (const auto& item : representation_items_) {
    CLDFSignalEncoding* encoding = model_->FindSignalEncoding(*item->encoding_name);
    if (encoding == nullptr) {
      return Error(kLDFDefinitionError, "Signal representation refers to an unknown signal encoding '%s'.",
                   item->encoding_name->c_str()),
             false;
    }
    // The representation is added to the model before its signals are resolved. A later failure
    // leaves it there, partly filled.
    auto* representation =
        AddToModel<CLDFSignalRepresentation>(&CLINDescriptionFile::AddSignalRepresentation, encoding);
    if (representation == nullptr) {
      return Error(kLDFObjectError, "Can't append signal representation object to LDF."), false;
    }
    for (PI_StringType* name : *item->signal_names) {
      CLDFSignal* signal = model_->FindSignal(*name);
      if (signal == nullptr) {
        return Error(kLDFDefinitionError, "Signal representation with encoding '%s' refers to an unknown signal '%s'.",
                     item->encoding_name->c_str(), name->c_str()),
               false;
      }
      // A refusal by the representation is reported as a definition error and ends the pass.
      if (!representation->AddSignal(signal)) {
        return Error(kLDFDefinitionError, "Can't append signal '%s' to signal representation with encoding '%s'.",
                     name->c_str(), item->encoding_name->c_str()),
               false;
      }
    }
  }
  return true;
}
