// The schedule-table compiler: members of CLINMaster that live with the LDF model, so the LIN
// transport library never depends on it. One pass over the table's commands; each command becomes
// a short run of steps (see CreateTransportSequence). Every failure is reported once, where it is
// found, as an error with code 1.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "lin/ldf/description_file.h"
#include "lin/transport/lin_master.h"

namespace {

// Every error this compiler reports uses this one code, so callers cannot tell failures apart by
// code; only the message text differs.
constexpr int kCode = 1;
// LIN message buffers begin with the sync byte and the protected identifier.
constexpr uint32_t kFirstDataByte = 2;
// Identifier used by AddSpecialRequest for every special command's frame, whatever node the
// command targets.
constexpr uint8_t kMasterRequestId = 0x3C;
// Largest identifier CheckBusFrame and AssignableFrameId accept; anything above it is rejected
// rather than masked down to six bits.
constexpr uint8_t kMaxFrameId = 0x3F;
// Sentinel preset into a frame-ID output before UniqueFrameId runs, so AssignableFrameId can tell
// an ID that was never filled in.
constexpr uint8_t kNoFrameId = 0xFF;

// Decimal text of a counter, used to make label and variable names unique per command.
std::string Number(uint32_t n) { return FormatULong(n, -1, -1); }

// The frame ID of the frame kinds that have a unique one; false for the others.
bool UniqueFrameId(const CLDFFrame* frame, uint8_t* id) {
  // Only unconditional, diagnostic and event-triggered frames yield an ID; a sporadic frame, for
  // example, falls to the false branch because it stands for several frames.
  if (const auto* u = dynamic_cast<const CLDFUnconditionalFrame*>(frame)) {
    *id = u->GetFrameId();
  } else if (const auto* d = dynamic_cast<const CLDFDiagnosticFrame*>(frame)) {
    *id = d->GetFrameId();
  } else if (const auto* e = dynamic_cast<const CLDFEventTriggeredFrame*>(frame)) {
    *id = e->GetFrameId();
  } else {
    // The output is left untouched on this path, so callers must preset it.
    return false;
  }
  return true;
}

// Zero is accepted and means no delay; NaN, infinities and negative values are rejected before any
// conversion to microseconds.
bool IsUsableDelay(double milliseconds) { return std::isfinite(milliseconds) && milliseconds >= 0.0; }

// The variables one frame command reads: its frame's signals and the signals its initializers
// override. The command's overrides go into this copy; copying the whole map for every command
// would make compiling quadratic in the table's length.
template <typename Frame>
LDFSignalVarMap CommandVariables(const LDFSignalVarMap& map, const Frame* frame,
                                 const CLDFScheduleTableFrameCommand* command) {
  // Only the entries this one command touches are copied, so its overrides stay private to it and
  // the next command again sees the shared variables.
  LDFSignalVarMap variables;
  // A signal with no entry in the shared map is simply not copied; for initializer signals
  // CollectInitOverrides then reports the missing variable.
  const auto take = [&](CLDFSignal* signal) {
    const auto found = map.find(signal);
    if (found != map.end()) variables.insert(*found);
  };
  // Frame signals come first; an initializer for a signal already taken inserts nothing, because
  // std::map::insert keeps the existing entry.
  for (const auto& entry : frame->GetSignals()) take(entry.first);
  for (const auto& entry : command->GetSignalInitializers()) take(entry.first);
  return variables;
}

}  // namespace

// Short form without indicators and with a zero fail-target mask, so the loop creates neither
// fail-target labels nor per-command indicator variables.
CLINTransportSequence* CLINMaster::CreateTransportSequence(CLINTransport* transport, CLDFScheduleTable* table,
                                                           LDFSignalVarMap* signal_vars,
                                                           const std::function<bool()>& cancelled) {
  return CreateTransportSequence(transport, table, signal_vars, nullptr, 0, cancelled);
}

// Returns a new sequence owned by the transport, or null after reporting one error. On success
// signal_vars maps every signal to its shared variable, and indicators gets one variable per
// command, in table order.
CLINTransportSequence* CLINMaster::CreateTransportSequence(CLINTransport* transport, CLDFScheduleTable* table,
                                                           LDFSignalVarMap* signal_vars, LDFIndicatorList* indicators,
                                                           int32_t fail_target_mask,
                                                           const std::function<bool()>& cancelled) {
  // Outputs are cleared before any check, so every early return below leaves them empty rather
  // than holding a previous compile's result.
  if (signal_vars != nullptr) signal_vars->clear();
  if (indicators != nullptr) indicators->clear();
  // The parameter check comes first because every later step dereferences transport and table.
  if (transport == nullptr || table == nullptr) {
    ReportError(kCode, "Valid transport and schedule table parameter required.");
    return nullptr;
  }
  CLINDescriptionFile* ldf = table->GetOwner();
  if (ldf == nullptr) {
    ReportError(kCode, "Schedule table has to be part of a LDF.");
    return nullptr;
  }
  if (ldf->GetMasterNode() == nullptr) {
    ReportError(kCode, "No master node specified in LDF.");
    return nullptr;
  }
  // A bit rate must be a positive 32-bit number; the rounding is half away from zero.
  const double speed = ldf->GetLINSpeed();
  // Example: a speed of 19.2 kbps gives round(19200.0) = 19200 bits per second; a NaN or infinite
  // speed becomes 0 here and fails the next test.
  const double bit_rate = std::isfinite(speed) ? std::round(speed * 1000.0) : 0.0;
  // Written with negations so NaN fails too. A speed of 0.0004 kbps rounds to 0 and is rejected,
  // as is any rate above the uint32_t range, which the cast on AddBaud could not hold.
  if (!(speed > 0.0) || !(bit_rate >= 1.0) || bit_rate > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    ReportError(kCode, "Invalid LIN speed of %s kbps in LDF.", FormatDouble(speed, -1, -1).c_str());
    return nullptr;
  }
  // Declared outside the lambdas so both compile and fail see the same pointer and fail can delete
  // a partly built sequence.
  CLINTransportSequence* sequence = nullptr;
  LDFSignalVarMap own_map;
  // Without a caller map the signal variables still need a home for the duration of the compile,
  // so a local map is used and discarded.
  LDFSignalVarMap* map = signal_vars != nullptr ? signal_vars : &own_map;
  // Undoes everything: deletes the sequence through the transport that created it and clears both
  // outputs. It is safe to call twice because it nulls the pointer.
  auto fail = [&]() -> CLINTransportSequence* {
    if (sequence != nullptr) transport->DeleteSequence(sequence);
    sequence = nullptr;
    if (signal_vars != nullptr) signal_vars->clear();
    if (indicators != nullptr) indicators->clear();
    return nullptr;
  };
  // Builds the sequence in table order; each failure reports once and returns fail(), so the
  // caller always gets either a complete sequence or null.
  auto compile = [&]() -> CLINTransportSequence* {
    // On this null path fail() is not needed, since nothing was built and the outputs are already
    // empty.
    sequence = transport->CreateSequence(1, false);
    if (sequence == nullptr) {
      ReportError(kCode, "Can't allocate transport sequence");
      return nullptr;
    }
    // The baud step comes first so the bus speed is set before any frame step; the cast is in
    // range because the check above bounded the rate.
    sequence->AddBaud(static_cast<uint32_t>(bit_rate));

    // One-based command number, used only in names: the third command named Init gives the suffix
    // 3_Init.
    uint32_t n = 0;
    for (CLDFScheduleTableCommand* command : table->GetCommands()) {
      ++n;
      // Cancellation is checked once per command, before its steps are added, and is treated like
      // any other failure, deleting the partial sequence.
      if (cancelled && cancelled()) {
        ReportError(kCode, "Compile cancelled.");
        return fail();
      }
      if (command == nullptr) {
        ReportError(kCode, "Frame command is NULL.");
        return fail();
      }
      // Prefixing the command number keeps labels and variables distinct when two commands share a
      // name.
      const std::string suffix = Number(n) + "_" + command->GetName();
      // Every command's delay is checked here once, so the build methods below can convert
      // GetDelay without checking it again.
      if (!IsUsableDelay(command->GetDelay())) {
        ReportError(kCode, "Invalid delay of %s ms in schedule table command '%s'.",
                    FormatDouble(command->GetDelay(), -1, -1).c_str(), command->GetName().c_str());
        return fail();
      }
      // Stays null when fail_target_mask is 0, in which case no fail-target step is emitted for
      // this command.
      CLINTransportSequenceLabel* failed_target = nullptr;
      if (fail_target_mask != 0) {
        failed_target = sequence->CreateLabel("FailedTarget_" + suffix);
        if (failed_target == nullptr) {
          ReportError(kCode, "Can't create sequence failure step label for schedule table command '%s'.",
                      command->GetName().c_str());
          return fail();
        }
        // The fail target is set before the command's own steps, so it covers them; the label it
        // names is placed only after those steps and the indicator assignment.
        sequence->AddSetDataStepFailTarget(fail_target_mask, FTCM_SET, failed_target);
      }
      CLINTransportSequenceVar* indicator = nullptr;
      if (indicators != nullptr) {
        // One variable per command; it is assigned 1 only by a step emitted after all of the
        // command's steps.
        indicator = sequence->CreateVariable(1, 0, 1, "CmdProcIndicator_" + suffix);
        if (indicator == nullptr) {
          ReportError(kCode,
                      "Can't create transport variable for indication of successful processing of schedule table "
                      "command '%s'.",
                      command->GetName().c_str());
          return fail();
        }
      }
      bool ok = false;
      // Frame commands and special commands are told apart by their dynamic class; a command of
      // neither class reports an error and leaves ok false.
      if (auto* frame_command = dynamic_cast<CLDFScheduleTableFrameCommand*>(command)) {
        ok = ProcessFrameCommand(n, frame_command, sequence, map);
      } else if (auto* special = dynamic_cast<CLDFScheduleTableSpecialCommand*>(command)) {
        ok = ProcessSpecialCommand(n, special, sequence, map);
      } else {
        ReportError(kCode, "Can't translate special command '%s' of unknown type '%i into a transport sequence step.",
                    command->GetName().c_str(), command->GetKind());
      }
      // A failed command ends the whole compile; no later commands are translated.
      if (!ok) return fail();
      // The indicator joins the caller's list only after its command compiled, and fail() clears
      // the list if a later command fails.
      if (indicator != nullptr) {
        indicators->push_back(indicator);
        sequence->AddOpConstVar(indicator, 1, VOP_ASSIGN, indicator);
      }
      // Placed last, after the indicator assignment, so reaching this label through the fail
      // target skips setting the indicator.
      if (failed_target != nullptr) sequence->PlaceLabel(failed_target);
    }
    return sequence;
  };
  // Memory that runs out anywhere in the compile fails it like a sequence that cannot be had, after
  // what was built is freed.
  try {
    // Any std::bad_alloc from the lambda, including from the transport or the reporter, lands
    // below.
    return compile();
  } catch (const std::bad_alloc&) {
    // Frees what was built and clears the outputs before reporting, so memory is released first.
    fail();
    // Reporting builds a message and could itself run out of memory; that second failure is
    // swallowed so the function still returns null instead of throwing.
    try {
      ReportError(kCode, "Can't allocate transport sequence");
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
  }
}

// Picks the builder by the frame's dynamic class; the unconditional test runs first, so a frame
// matching several classes is built as unconditional.
bool CLINMaster::ProcessFrameCommand(uint32_t n, CLDFScheduleTableFrameCommand* command,
                                     CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (command == nullptr) {
    ReportError(kCode, "Frame command is NULL.");
    return false;
  }
  CLDFFrame* frame = command->GetFrame();
  if (frame == nullptr) {
    ReportError(kCode, "No frame associated with frame command.");
    return false;
  }
  // Each frame kind has its own builder, and all of them use the same map of shared signal
  // variables.
  if (auto* unconditional = dynamic_cast<CLDFUnconditionalFrame*>(frame)) {
    return ProcessUnconditionalFrame(n, command, unconditional, sequence, map);
  }
  if (auto* diagnostic = dynamic_cast<CLDFDiagnosticFrame*>(frame)) {
    return ProcessDiagnosticFrame(n, command, diagnostic, sequence, map);
  }
  if (auto* sporadic = dynamic_cast<CLDFSporadicFrame*>(frame)) {
    return ProcessSporadicFrame(n, command, sporadic, sequence, map);
  }
  // Event-triggered frames are recognised only to give a specific error; no steps are created for
  // them.
  if (dynamic_cast<CLDFEventTriggeredFrame*>(frame) != nullptr) {
    ReportError(kCode, "Event triggered frames in schedule table not supported, yet.");
    return false;
  }
  ReportError(kCode, "Unknown type of frame '%s'. Can't create sequence steps.", frame->GetName().c_str());
  return false;
}

// Creates variables for the frame's signals, applies the command's initializer overrides, then
// builds either a frame the master sends or a header the master sends for a slave to answer.
bool CLINMaster::ProcessUnconditionalFrame(uint32_t n, CLDFScheduleTableFrameCommand* command,
                                           CLDFUnconditionalFrame* frame, CLINTransportSequence* sequence,
                                           LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to uncoditional frame processing method.");
    return false;
  }
  if (frame->GetPublisher() == nullptr) {
    ReportError(kCode, "Frame '%s' has no publisher.", frame->GetName().c_str());
    return false;
  }
  // The master comes from the frame's own LDF rather than the table's, and it decides below which
  // way data flows.
  CLDFMasterNode* master = frame->GetOwner() != nullptr ? frame->GetOwner()->GetMasterNode() : nullptr;
  if (master == nullptr) {
    ReportError(kCode, "Can't determin LDF Master node while processing frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // Creates shared variables for signals not yet mapped; this must run before CommandVariables
  // copies from the map.
  if (!CollectStandardSignals(frame, frame->GetPublisher(), master, sequence, map)) return false;
  // From here on the frame is built from the command's private copy, so overrides affect only this
  // command.
  LDFSignalVarMap command_map = CommandVariables(*map, frame, command);
  // Example: command 4 on frame Motor gives the label Cmd_4_Motor, which is also the suffix of any
  // override variable.
  const std::string label_name = "Cmd_" + Number(n) + "_" + frame->GetName();
  // Called before the label is created so override variable names can carry the label's name.
  if (!CollectInitOverrides(command, master, sequence, &command_map, label_name)) return false;
  CLINTransportSequenceLabel* label = sequence->CreateLabel(label_name);
  if (label == nullptr) {
    ReportError(kCode, "Can't create sequence step label for frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // Master-published frames get a full frame with the data written in; any other publisher gets
  // only a header whose response is read back.
  if (frame->GetPublisher() == master) return BuildRequestFrame(command, frame, label, sequence, &command_map);
  return BuildResponseFrame(command, frame, label, sequence, &command_map);
}

// Creates one transport variable per scalar signal of the frame that is not yet mapped, with the
// signal's initial value. Every signal must be published by the given publisher and be at least
// one bit wide.
bool CLINMaster::CollectStandardSignals(CLDFUnconditionalFrame* frame, CLDFNode* publisher, CLDFMasterNode* master,
                                        CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (frame == nullptr || publisher == nullptr || master == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to standard signal collection method.");
    return false;
  }
  // The checks run for every signal, including signals already mapped by an earlier frame.
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    if (signal == nullptr) {
      ReportError(kCode, "NULL signal in frame '%s'.", frame->GetName().c_str());
      return false;
    }
    if (signal->GetPublisher() == nullptr) {
      ReportError(kCode, "Signal '%s' in frame '%s' has no publisher.", signal->GetName().c_str(),
                  frame->GetName().c_str());
      return false;
    }
    // A frame with signals from two publishers is rejected, because a frame is either written by
    // the master or read from a slave, never both.
    if (signal->GetPublisher() != publisher) {
      ReportError(kCode, "Signal '%s' in frame '%s' has a different publisher than the frame it is part of ('%s'!='%s').",
                  signal->GetName().c_str(), frame->GetName().c_str(), signal->GetPublisher()->GetName().c_str(),
                  publisher->GetName().c_str());
      return false;
    }
    if (signal->GetSize() == 0) {
      ReportError(kCode, "Signal '%s' in frame '%s' has a size of 0 bits.", signal->GetName().c_str(),
                  frame->GetName().c_str());
      return false;
    }
    // A signal used by several frames or commands keeps the variable created at its first use, so
    // every command reads and writes the same variable.
    if (map->count(signal) != 0) continue;
    // Only scalar signals get a variable; byte-array signals stop the compile.
    const auto* scalar = dynamic_cast<const CLDFStandardScalarSignal*>(signal);
    if (scalar == nullptr) {
      ReportError(kCode, "Byte array signals not supported, yet. (Offending signal '%s')", signal->GetName().c_str());
      return false;
    }
    // Signals the master publishes get flags 0 and all others flags 1; CollectDiagnosticSignals
    // splits its signals the same way.
    const uint32_t flags = signal->GetPublisher() == master ? 0 : 1;
    // The variable is named after the signal; the initial value comes from the signal's scalar
    // init value.
    CLINTransportSequenceVar* variable = sequence->CreateVariable(1, scalar->GetValue(), flags, signal->GetName());
    if (variable == nullptr) {
      ReportError(kCode, "Can't create transport variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    (*map)[signal] = variable;
  }
  return true;
}

// For each scalar initializer of the command, creates a new variable holding the override value
// and points the signal's entry in map at it. Callers pass the per-command copy, so the shared map
// is left as it was.
bool CLINMaster::CollectInitOverrides(CLDFScheduleTableFrameCommand* command, CLDFMasterNode* master,
                                      CLINTransportSequence* sequence, LDFSignalVarMap* map,
                                      const std::string& label_name) {
  if (command == nullptr || master == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to signal initialization override collection method.");
    return false;
  }
  // Duplicate overrides cannot arise here if GetSignalInitializers is keyed by signal, as the
  // structured binding suggests; each signal is then replaced once.
  for (const auto& [signal, initializer] : command->GetSignalInitializers()) {
    // Incomplete entries are skipped without an error, unlike the other checks in this loop.
    if (signal == nullptr || initializer == nullptr) continue;
    const auto* scalar = dynamic_cast<const CLDFScalarSignalInitializer*>(initializer.get());
    // Both the class and the declared kind must say scalar; a mismatch in either is rejected.
    if (scalar == nullptr || initializer->GetInitializerKind() != kLDFInitializerScalar) {
      ReportError(kCode, "Currently only scalar signal initializers supported. Signal '%s' in frame command '%s'.",
                  signal->GetName().c_str(), command->GetName().c_str());
      return false;
    }
    // The signal must belong to the frame, or at least already have a variable; an override for an
    // unrelated signal fails here.
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find transport variable for signal '%s' to create init value override.",
                  signal->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "Signal '%s' pointing to a NULL transport variable.", signal->GetName().c_str());
      return false;
    }
    // The copy keeps the original's flags, and its name adds the label: signal Speed in
    // Cmd_4_Motor gives Speed_Cmd_4_Motor.
    CLINTransportSequenceVar* variable = sequence->CreateVariable(
        1, scalar->GetValue(), found->second->GetFlags(), found->second->GetName() + "_" + label_name);
    if (variable == nullptr) {
      ReportError(kCode, "Can't create additional transport variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    // Only this map entry changes; the original variable stays in the shared map for later
    // commands.
    found->second = variable;
  }
  return true;
}

// A frame goes on the bus only with a 6-bit ID and 1 to 8 data bytes; nothing is masked or cut.
static bool CheckBusFrame(COSAReporter* reporter, const std::string& name, uint8_t frame_id, uint32_t length) {
  // Example: ID 0x3F passes and 0x40 fails; the ID is never truncated to fit.
  if (frame_id > kMaxFrameId) {
    reporter->ReportError(kCode, "Frame '%s' has an invalid frame ID 0x%02x.", name.c_str(), frame_id);
    return false;
  }
  // Length 0 and 9 both fail; diagnostic frames pass 8 here, so for them only the ID is checked.
  if (length < 1 || length > 8) {
    reporter->ReportError(kCode, "Frame '%s' has an invalid length of %u bytes.", name.c_str(), length);
    return false;
  }
  return true;
}

// Emits the data writes for each signal, then the label, the frame with its identifier and initial
// bytes, and the command's delay. The writes come before the label is placed, but each one names
// the label, so they refer to the frame step that follows it.
bool CLINMaster::BuildRequestFrame(CLDFScheduleTableFrameCommand* command, CLDFUnconditionalFrame* frame,
                                   CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                   LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || label == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to uncoditional request frame construction method.");
    return false;
  }
  // The length is checked before it sizes the buffer below, so the buffer always holds between 1
  // and 8 bytes.
  if (!CheckBusFrame(this, frame->GetName(), frame->GetFrameId(), frame->GetLength())) return false;
  // Bytes no signal covers are sent as 0xFF, the same filler the diagnostic request uses.
  const std::vector<uint8_t> data(frame->GetLength(), 0xFF);
  // A signal missing from the map means the collect step was skipped or failed; the build stops
  // instead of sending stale bytes.
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find corresponding variable for signal '%s' in frame '%s'.",
                  signal != nullptr ? signal->GetName().c_str() : "", frame->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "NULL variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    // Signal bits are placed from byte kFirstDataByte on, so bit offset 0 is the first data byte
    // rather than the sync byte.
    sequence->AddDataWrite(label, kFirstDataByte, found->second, signal->GetSize(), bit_offset, false);
  }
  // Preset so the value is defined even though the result is used only when EstimateCRCType
  // succeeds.
  LINCRCType crc = LIN_CRC_NONE;
  if (!EstimateCRCType(frame, &crc)) {
    ReportError(kCode, "Can't determine appropriate CRC for frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // The label is placed only after every check has passed, so a failed build leaves it unplaced.
  sequence->PlaceLabel(label);
  sequence->AddLINFrame(frame->GetFrameId(), data.data(), static_cast<uint32_t>(data.size()), crc);
  // The delay step follows the frame and comes from the command, which the compile loop has
  // already checked.
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  return true;
}

// The master sends only the header and the slave's answer is read back into the signal variables.
// Here the reads follow the header and the delay, while in BuildRequestFrame the writes come
// before the frame.
bool CLINMaster::BuildResponseFrame(CLDFScheduleTableFrameCommand* command, CLDFUnconditionalFrame* frame,
                                    CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                    LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || label == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to uncoditional response frame construction method.");
    return false;
  }
  if (!CheckBusFrame(this, frame->GetName(), frame->GetFrameId(), frame->GetLength())) return false;
  LINCRCType crc = LIN_CRC_NONE;
  if (!EstimateCRCType(frame, &crc)) {
    ReportError(kCode, "Can't determine appropriate CRC for frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // The label marks the header step that the reads below name as their source buffer.
  sequence->PlaceLabel(label);
  // The expected response length and the CRC type go into the header step so the answer can be
  // received and checked.
  sequence->AddLINHeader(frame->GetFrameId(), frame->GetLength(), crc);
  // The delay follows the header immediately; the read steps after it take their data from the
  // labelled step.
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  // One read per signal, with the same byte offset as a write, so a signal shared by a request and
  // a response frame sits at one position.
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find corresponding variable for signal '%s' in frame '%s'.",
                  signal != nullptr ? signal->GetName().c_str() : "", frame->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "NULL variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    // Every signal of a response frame is read into its variable, including signals overridden by
    // the command, which then receive the bus value.
    sequence->AddDataRead(found->second, label, kFirstDataByte, signal->GetSize(), bit_offset);
  }
  return true;
}

bool CLINMaster::EstimateCRCType(CLDFUnconditionalFrame* frame, LINCRCType* crc) {
  if (frame == nullptr || crc == nullptr) {
    ReportError(kCode, "NULL arguments passed to CRC type computation method.");
    return false;
  }
  const CLINDescriptionFile* ldf = frame->GetOwner();
  if (ldf == nullptr) {
    ReportError(kCode, "Frame '%s' needs to be member of a LDF to be usable for CRC estimation.",
                frame->GetName().c_str());
    return false;
  }
  if (!ldf->GetProtocolVersion().IsParsed()) {
    ReportError(kCode, "Unknown version format of LDF protocol version string '%s'.",
                ldf->GetProtocolVersion().GetText().c_str());
    return false;
  }
  // Filled through an output parameter; an empty set leaves the LDF's own major version in charge.
  CLDFOrderedSet<CLDFNode*> subscribers;
  frame->GetSubscribers(subscribers);
  // Starts from the LDF's version, so a frame with no usable subscribers gets its CRC type from
  // the LDF.
  uint32_t version = ldf->GetProtocolVersion().GetMajor();
  bool first = true;
  // Null subscribers are skipped and do not count as the first subscriber.
  for (const CLDFNode* node : subscribers) {
    if (node == nullptr) continue;
    // Masters and slaves without attributes inherit the LDF version; only a slave with attributes
    // can override it.
    uint32_t major = ldf->GetProtocolVersion().GetMajor();
    const auto* slave = dynamic_cast<const CLDFSlaveNode*>(node);
    // An unparsed version on any subscriber fails the whole estimate, even if the other
    // subscribers agree.
    if (slave != nullptr && slave->GetNodeAttributes() != nullptr) {
      const CLDFVersion& protocol = slave->GetNodeAttributes()->GetLINProtocol();
      if (!protocol.IsParsed()) {
        ReportError(kCode, "Node '%s' has an unknown protocol version string '%s'.", node->GetName().c_str(),
                    protocol.GetText().c_str());
        return false;
      }
      major = protocol.GetMajor();
    }
    // The first subscriber sets the version; each later one only has to fall on the same side of
    // 2, so 2.0 and 2.2 together are accepted.
    if (first) {
      version = major;
      first = false;
    } else if ((version < 2) != (major < 2)) {
      ReportError(kCode,
                  "Nodes subscribed to signals of frame '%s' have diverging protocol versions, which prevent "
                  "estimation of a common CRC type.",
                  frame->GetName().c_str());
      return false;
    }
  }
  *crc = version < 2 ? LIN_CRC_CLASSIC : LIN_CRC_EXT;
  return true;
}

// Same flow as ProcessUnconditionalFrame, but the direction comes from the frame's request or
// response marking instead of from its publisher.
bool CLINMaster::ProcessDiagnosticFrame(uint32_t n, CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                                        CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to uncoditional frame processing method.");
    return false;
  }
  CLDFMasterNode* master = frame->GetOwner() != nullptr ? frame->GetOwner()->GetMasterNode() : nullptr;
  if (master == nullptr) {
    ReportError(kCode, "Can't determin LDF Master node while processing frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // A diagnostic frame must be a request or a response, since that alone decides who sends its
  // data.
  if (!frame->IsMasterReq() && !frame->IsSlaveResp()) {
    ReportError(kCode,
                "Diagnostic frame '%s' is neither a request nor a response. Can't determine publisher/subscriber "
                "relations.",
                frame->GetName().c_str());
    return false;
  }
  // Diagnostic frames always carry 8 bytes, so only their ID is really checked here.
  if (!CheckBusFrame(this, frame->GetName(), frame->GetFrameId(), 8)) return false;
  if (!CollectDiagnosticSignals(frame, master, sequence, map)) return false;
  // As with unconditional frames, this command's overrides go into a private copy.
  LDFSignalVarMap command_map = CommandVariables(*map, frame, command);
  const std::string label_name = "Cmd_" + Number(n) + "_" + frame->GetName();
  if (!CollectInitOverrides(command, master, sequence, &command_map, label_name)) return false;
  CLINTransportSequenceLabel* label = sequence->CreateLabel(label_name);
  if (label == nullptr) {
    ReportError(kCode, "Can't create sequence step label for frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // A request is sent by the master and a response is read from a slave; the request test wins
  // when both flags are set.
  if (frame->IsMasterReq()) return BuildDiagnosticRequest(command, frame, label, sequence, &command_map);
  return BuildDiagnosticResponse(command, frame, label, sequence, &command_map);
}

// Diagnostic counterpart of CollectStandardSignals: direction comes from the request and response
// flags, and every signal's flags must match the frame's.
bool CLINMaster::CollectDiagnosticSignals(CLDFDiagnosticFrame* frame, CLDFMasterNode* master,
                                          CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (frame == nullptr || master == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to diagnostic signal collection method.");
    return false;
  }
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    if (signal == nullptr) {
      ReportError(kCode, "NULL signal in diagnostic frame '%s'.", frame->GetName().c_str());
      return false;
    }
    if (!signal->IsMasterReq() && !signal->IsSlaveResp()) {
      ReportError(kCode, "Diagnostic signal '%s' in frame '%s' is neither request nor response.",
                  signal->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    // Both flags must match the frame's, so a signal marked as request and response cannot sit in
    // a frame marked as only one.
    if (signal->IsMasterReq() != frame->IsMasterReq() || signal->IsSlaveResp() != frame->IsSlaveResp()) {
      ReportError(kCode, "Diagnostic signal '%s' in frame '%s' has a different request/response type than the entire frame.",
                  signal->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    if (signal->GetSize() == 0) {
      ReportError(kCode, "Signal '%s' in frame '%s' has a size of 0 bits.", signal->GetName().c_str(),
                  frame->GetName().c_str());
      return false;
    }
    // Already-mapped diagnostic signals keep their first variable, as with standard signals.
    if (map->count(signal) != 0) continue;
    // Request signals, which the master writes, get flags 0 and response signals flags 1, the same
    // split CollectStandardSignals makes by publisher.
    const uint32_t flags = signal->IsMasterReq() ? 0 : 1;
    CLINTransportSequenceVar* variable = sequence->CreateVariable(1, signal->GetValue(), flags, signal->GetName());
    if (variable == nullptr) {
      ReportError(kCode, "Can't create transport variable for diagnostic signal '%s'.", signal->GetName().c_str());
      return false;
    }
    (*map)[signal] = variable;
  }
  return true;
}

// Like BuildRequestFrame, with a fixed 8-byte length and the classic CRC instead of an estimated
// type.
bool CLINMaster::BuildDiagnosticRequest(CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                                        CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                        LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || label == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to diagnostic request frame construction method.");
    return false;
  }
  // Bytes no diagnostic signal covers are sent as 0xFF.
  const uint8_t data[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find corresponding variable for signal '%s' in diagnostic frame '%s'.",
                  signal != nullptr ? signal->GetName().c_str() : "", frame->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "NULL variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    sequence->AddDataWrite(label, kFirstDataByte, found->second, signal->GetSize(), bit_offset, false);
  }
  // The writes above name this label, which marks the frame step that follows.
  sequence->PlaceLabel(label);
  // Always classic CRC with 8 bytes, independent of subscriber versions.
  sequence->AddLINFrame(frame->GetFrameId(), data, 8, LIN_CRC_CLASSIC);
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  return true;
}

// Like BuildResponseFrame, with a fixed 8-byte length and the classic CRC.
bool CLINMaster::BuildDiagnosticResponse(CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                                         CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                         LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || label == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to diagnostic response frame construction method.");
    return false;
  }
  sequence->PlaceLabel(label);
  // The header asks for 8 bytes with the classic CRC; the reads below take the answer from this
  // labelled step.
  sequence->AddLINHeader(frame->GetFrameId(), 8, LIN_CRC_CLASSIC);
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find corresponding variable for signal '%s' in diagnostic frame '%s'.",
                  signal != nullptr ? signal->GetName().c_str() : "", frame->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "NULL variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    sequence->AddDataRead(found->second, label, kFirstDataByte, signal->GetSize(), bit_offset);
  }
  return true;
}

// Compiles one slot that sends at most one of several master frames. The signals of each frame are
// tested for a change in list order, and the first frame with a changed signal is sent. With no
// change an empty step keeps the slot's delay, and every path ends at a shared end label.
bool CLINMaster::ProcessSporadicFrame(uint32_t n, CLDFScheduleTableFrameCommand* command, CLDFSporadicFrame* frame,
                                      CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (command == nullptr || frame == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to sporadic frame processing method.");
    return false;
  }
  CLDFMasterNode* master = frame->GetOwner() != nullptr ? frame->GetOwner()->GetMasterNode() : nullptr;
  if (master == nullptr) {
    ReportError(kCode, "Can't determin LDF Master node while processing frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // Null entries are dropped first, so all later loops and the empty check see only real frames.
  std::vector<CLDFUnconditionalFrame*> frames;
  for (CLDFUnconditionalFrame* associated : frame->GetFrames()) {
    if (associated != nullptr) frames.push_back(associated);
  }
  if (frames.empty()) {
    ReportError(kCode, "Sporadic frame '%s' needs to be associated with at least one uncoditional frame.",
                frame->GetName().c_str());
    return false;
  }
  // Sporadic commands use the shared map directly, so overrides are refused rather than built.
  if (!command->GetSignalInitializers().empty()) {
    ReportError(kCode, "Signal initializer overrides for sporadic frame commands ('%s') not supported.",
                frame->GetName().c_str());
    return false;
  }
  // All frames must share one publisher, because the slot has a single direction.
  CLDFNode* publisher = nullptr;
  for (CLDFUnconditionalFrame* associated : frames) {
    if (publisher == nullptr) {
      publisher = associated->GetPublisher();
    } else if (associated->GetPublisher() != publisher) {
      ReportError(kCode,
                  "All unconditional frames of sporadic frame '%s' need to have the same publisher node (Offending "
                  "frame '%s').",
                  frame->GetName().c_str(), associated->GetName().c_str());
      return false;
    }
  }
  if (publisher == nullptr) {
    ReportError(kCode, "Can't determine common publisher for sporadic frame '%s'.", frame->GetName().c_str());
    return false;
  }
  // Only the master can decide to send, so each associated frame must be published by it.
  if (publisher != master) {
    ReportError(kCode,
                "Sporadic frames are required to be published by master node '%s'. Sporadic frame '%s' has a "
                "different common publisher '%s'.",
                master->GetName().c_str(), frame->GetName().c_str(), publisher->GetName().c_str());
    return false;
  }
  // Per frame: the label the change test jumps to, and the label of its frame step, which
  // BuildRequestFrame places.
  struct Section {
    CLDFUnconditionalFrame* frame;
    CLINTransportSequenceLabel* start;
    CLINTransportSequenceLabel* data;
  };
  std::vector<Section> sections;
  // Counts up from 2 only to keep label names distinct; it picks no frame and no step.
  uint32_t k = 2;
  for (CLDFUnconditionalFrame* associated : frames) {
    // Variables are created through the shared map, so a signal also used by a plain frame command
    // shares its variable with it.
    if (!CollectStandardSignals(associated, master, master, sequence, map)) return false;
    const std::string tail = Number(n) + "_" + frame->GetName() + "_" + Number(k) + "_" + associated->GetName();
    CLINTransportSequenceLabel* start = sequence->CreateLabel("SporUFrame_" + tail);
    if (start == nullptr) {
      ReportError(kCode, "Can't create sequence label for start of unconditional frame '%s' of sporadic frame '%s'.",
                  associated->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    CLINTransportSequenceLabel* data = sequence->CreateLabel("Cmd_" + tail);
    if (data == nullptr) {
      ReportError(kCode,
                  "Can't create sequence label for data step of unconditional frame '%s' of sporadic frame '%s'.",
                  associated->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    sections.push_back({associated, start, data});
    ++k;
  }
  // Every path through the slot, with a send or without one, jumps to this label.
  CLINTransportSequenceLabel* end = sequence->CreateLabel("SporEnd_" + Number(n) + "_" + frame->GetName());
  if (end == nullptr) {
    ReportError(kCode, "Can't create transport sequence label for the end marking of sporadic frame '%s'.",
                frame->GetName().c_str());
    return false;
  }
  // The change tests are laid out in list order, so when signals of several frames changed, the
  // earliest frame in the list is sent.
  for (const Section& section : sections) {
    if (!AddSignalChangeTests(section.frame, sequence, map, section.start, 0)) {
      ReportError(kCode, "Can't create transport sequence conditional jump to frame '%s' in sporadic frame '%s'.",
                  section.frame->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
  }
  // Reached only when no test jumped: an empty step carries the slot's delay so the slot takes its
  // time even without a frame.
  sequence->AddEmptyData();
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  sequence->AddGoto(end);
  // Each section begins at the label the change tests jump to, sends its frame, and then jumps
  // over the following sections to the end.
  for (const Section& section : sections) {
    sequence->PlaceLabel(section.start);
    // Builds from the shared map, which contains no overrides because initializers are refused
    // above.
    if (!BuildRequestFrame(command, section.frame, section.data, sequence, map)) {
      ReportError(kCode, "Can't create transport sequence section for unconditional frame '%s' in sporadic frame '%s'.",
                  section.frame->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    // Tests the same signals again with constant 1 and no jump target, after the frame is sent;
    // the error text calls this the cleanup of the signal changes.
    if (!AddSignalChangeTests(section.frame, sequence, map, nullptr, 1)) {
      ReportError(kCode, "Can't create signal cleanup section for unconditional frame '%s' in sporadic frame '%s'.",
                  section.frame->GetName().c_str(), frame->GetName().c_str());
      return false;
    }
    sequence->AddGoto(end);
  }
  // Placed after the last section so every jump to the end lands on the next command's steps.
  sequence->PlaceLabel(end);
  return true;
}

// Adds one if-else step per signal of the frame, each testing its variable with VC_CHANGED and the
// given constant and jumping to target, which may be null.
bool CLINMaster::AddSignalChangeTests(CLDFUnconditionalFrame* frame, CLINTransportSequence* sequence,
                                      LDFSignalVarMap* map, CLINTransportSequenceLabel* target, int32_t constant) {
  if (frame == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to method constructing clearing of signal changes.");
    return false;
  }
  for (const auto& [signal, bit_offset] : frame->GetSignals()) {
    auto found = map->find(signal);
    if (found == map->end()) {
      ReportError(kCode, "Can't find corresponding variable for signal '%s' in frame '%s'.",
                  signal != nullptr ? signal->GetName().c_str() : "", frame->GetName().c_str());
      return false;
    }
    if (found->second == nullptr) {
      ReportError(kCode, "NULL variable for signal '%s'.", signal->GetName().c_str());
      return false;
    }
    // The else target is always null; the shared map must already hold a variable for every signal
    // of the frame.
    sequence->AddIfElseVarConst(found->second, VC_CHANGED, constant, target, nullptr);
  }
  return true;
}

// Creates the command's label and hands it to the handler for the command's kind; every handler
// places the label itself.
bool CLINMaster::ProcessSpecialCommand(uint32_t n, CLDFScheduleTableSpecialCommand* command,
                                       CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (command == nullptr || sequence == nullptr || map == nullptr) {
    ReportError(kCode, "NULL arguments passed to special command frame processing method.");
    return false;
  }
  // Example: special command 7 named Save gets the label Cmd_7_Save.
  CLINTransportSequenceLabel* label = sequence->CreateLabel("Cmd_" + Number(n) + "_" + command->GetName());
  if (label == nullptr) {
    ReportError(kCode, "Can't create sequence step label for special command frame '%s'.", command->GetName().c_str());
    return false;
  }
  // Dispatches on the kind the command reports, not on its class; each typed handler checks the
  // class itself through CheckedCommand.
  switch (command->GetKind()) {
    case kLDFCommandAssignNAD21: return ProcessAssignNAD21(command, label, sequence, map);
    case kLDFCommandAssignNAD20: return ProcessAssignNAD20(command, label, sequence, map);
    case kLDFCommandConditionalChangeNAD: return ProcessConditionalChangeNAD(command, label, sequence, map);
    case kLDFCommandDataDump: return ProcessDataDump(command, label, sequence, map);
    case kLDFCommandSaveConfiguration: return ProcessSaveConfiguration(command, label, sequence, map);
    case kLDFCommandAssignFrameIdRange: return ProcessAssignFrameIdRange(command, label, sequence, map);
    case kLDFCommandFreeFormat: return ProcessFreeFormat(command, label, sequence, map);
    case kLDFCommandAssignFrameId: return ProcessAssignFrameId(command, label, sequence, map);
    case kLDFCommandUnassignFrameId: return ProcessUnassignFrameId(command, label, sequence, map);
    case kLDFCommandPowerPulse: return ProcessPowerPulse(command, label, sequence, map);
    default:
      ReportError(kCode, "Can't translate special command '%s' of unknown type '%i into a transport sequence step.",
                  command->GetName().c_str(), command->GetKind());
      return false;
  }
}

// Emits every special request the same way: the label, an 8-byte frame on kMasterRequestId with
// the classic CRC, then the command's delay. It does not fail once called.
bool CLINMaster::AddSpecialRequest(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                   CLINTransportSequence* sequence, const uint8_t (&data)[8]) {
  sequence->PlaceLabel(label);
  // The payload goes out as given; each handler has already put the node address and all other
  // bytes into it.
  sequence->AddLINFrame(kMasterRequestId, data, 8, LIN_CRC_CLASSIC);
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(command->GetDelay()), false);
  return true;
}

namespace {

// The target node of a node command and its attributes; reports and returns null when either
// is missing.
CLDFNodeAttributes* TargetAttributes(COSAReporter* reporter, CLDFScheduleTableSpecialCommand* command,
                                     CLDFSlaveNode** node_out) {
  // Only node commands name a target node; any other command fails here with the same error as a
  // missing node.
  auto* node_command = dynamic_cast<CLDFScheduleTableNodeCommand*>(command);
  CLDFSlaveNode* node = node_command != nullptr ? node_command->GetTargetNode() : nullptr;
  if (node == nullptr) {
    reporter->ReportError(kCode, "Can't determine referenced node in special command '%s'.", command->GetName().c_str());
    return nullptr;
  }
  // The output node is set only after both checks pass, so on failure the caller's pointer keeps
  // its preset value.
  if (node->GetNodeAttributes() == nullptr) {
    reporter->ReportError(kCode, "Can't determine node attributes for node '%s'.", node->GetName().c_str());
    return nullptr;
  }
  *node_out = node;
  return node->GetNodeAttributes();
}

// The target's attributes in the format the command needs; reports and returns null otherwise.
template <typename Attributes>
const Attributes* TargetAttributesIn(COSAReporter* reporter, CLDFScheduleTableSpecialCommand* command,
                                     const char* command_name, const char* format, CLDFSlaveNode** node_out) {
  // Missing node or attributes is reported inside; here it only needs to stop.
  CLDFNodeAttributes* attributes = TargetAttributes(reporter, command, node_out);
  if (attributes == nullptr) return nullptr;
  // The attributes must be of the format class the command needs, for example LIN 2.0 attributes
  // for AssignFrameId.
  const auto* wanted = dynamic_cast<const Attributes*>(attributes);
  if (wanted == nullptr) {
    reporter->ReportError(kCode, "%s command requires node attributes of node '%s' to be in %s format.", command_name,
                          (*node_out)->GetName().c_str(), format);
  }
  return wanted;
}

// The frame's one ID, valid on a LIN bus; reports and fails otherwise.
bool AssignableFrameId(COSAReporter* reporter, const CLDFFrame* frame, const char* command_name,
                       const CLDFSlaveNode* node, uint8_t* frame_id) {
  *frame_id = kNoFrameId;
  // The frame must have exactly one ID: a sporadic frame, or any frame of another kind, is
  // refused.
  if (!UniqueFrameId(frame, frame_id)) {
    reporter->ReportError(kCode, "Frame '%s' referenced in %s command for node '%s' needs to have a unique ID.",
                          frame->GetName().c_str(), command_name, node->GetName().c_str());
    return false;
  }
  // A frame still holding the sentinel has no usable ID.
  if (*frame_id == kNoFrameId) {
    reporter->ReportError(kCode, "Can't determin a valid ID for frame '%s' referenced in %s command for node '%s'.",
                          frame->GetName().c_str(), command_name, node->GetName().c_str());
    return false;
  }
  // IDs above kMaxFrameId cannot be turned into a protected identifier, so they are rejected
  // rather than masked.
  if (*frame_id > kMaxFrameId) {
    reporter->ReportError(kCode, "Frame '%s' has an invalid frame ID 0x%02x.", frame->GetName().c_str(), *frame_id);
    return false;
  }
  return true;
}

// The command as its own class with every argument present; reports and returns null otherwise.
template <typename Command>
Command* CheckedCommand(COSAReporter* reporter, CLDFScheduleTableSpecialCommand* command,
                        const CLINTransportSequenceLabel* label, const CLINTransportSequence* sequence,
                        const LDFSignalVarMap* map, const char* name) {
  // A command of the wrong class is reported as a null argument; passing the base class as Command
  // checks only for nulls.
  auto* typed = dynamic_cast<Command*>(command);
  if (typed == nullptr || label == nullptr || sequence == nullptr || map == nullptr) {
    reporter->ReportError(kCode, "NULL arguments passed to special command '%s' frame processing method.", name);
    return nullptr;
  }
  return typed;
}

// Example: 0x1234 gives Low 0x34 and High 0x12; the requests send the low byte first.
uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }

// The message ID of the frame in LIN 2.0 attributes: the first entry that lists it; reports and
// fails when none does.
bool FindMessageId(COSAReporter* reporter, const CLDFNodeAttributesLIN20* attributes, const CLDFFrame* frame,
                   const CLDFSlaveNode* node, uint16_t* message_id) {
  // The first entry for the frame wins; null entries are skipped.
  for (const auto& entry : attributes->GetConfigurableFrames()) {
    if (entry != nullptr && entry->GetFrame() == frame) {
      *message_id = entry->GetMessageId();
      return true;
    }
  }
  reporter->ReportError(kCode, "Frame '%s' not found in the set of configurable frames in node attributes for node '%s'.",
                        frame->GetName().c_str(), node->GetName().c_str());
  return false;
}

// The LIN 2.0 frame-ID request to the target: its product's supplier, the frame's message ID and
// the frame's PID (assign) or 0x40 (unassign).
bool FrameIdRequest20(COSAReporter* reporter, CLDFScheduleTableSpecialCommand* command, const CLDFFrame* frame,
                      const char* name, bool assign, uint8_t (&data)[8]) {
  // Filled by TargetAttributesIn and used for error messages below.
  CLDFSlaveNode* node = nullptr;
  const auto* lin20 = TargetAttributesIn<CLDFNodeAttributesLIN20>(reporter, command, name, "LIN 2.0", &node);
  if (lin20 == nullptr) return false;
  if (frame == nullptr) {
    reporter->ReportError(kCode, "%s command for node '%s' does not specify a frame.", name, node->GetName().c_str());
    return false;
  }
  // Kept as 0x40 for an unassign request, which needs no frame ID, so the frame is then only
  // looked up among the configurable frames.
  uint8_t pid = 0x40;
  if (assign) {
    uint8_t frame_id = kNoFrameId;
    if (!AssignableFrameId(reporter, frame, name, node, &frame_id)) return false;
    // Only assign requests check the frame's ID and convert it to its protected identifier.
    pid = LINFrameIdToPID(frame_id);
  }
  uint16_t message_id = 0;
  // The frame must appear among the node's configurable frames for both assign and unassign.
  if (!FindMessageId(reporter, lin20, frame, node, &message_id)) return false;
  const CLDFProductId& product = lin20->GetProductId();
  // Layout: configured NAD, two constant bytes, supplier ID low and high, message ID low and high,
  // then the PID or 0x40.
  const uint8_t request[8] = {lin20->GetConfiguredNAD(), 0x06, 0xB1, Low(product.GetSupplierId()),
                              High(product.GetSupplierId()), Low(message_id), High(message_id), pid};
  std::copy(std::begin(request), std::end(request), std::begin(data));
  return true;
}

}  // namespace

// Builds the AssignNAD request from the target node's LIN 2.x attributes, unlike
// ProcessAssignNAD20, which takes every value from the command.
bool CLINMaster::ProcessAssignNAD21(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                    CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  if (CheckedCommand<CLDFScheduleTableSpecialCommand>(this, command, label, sequence, map, "AssignNAD") == nullptr)
    return false;
  CLDFSlaveNode* node = nullptr;
  const auto* lin2x = TargetAttributesIn<CLDFNodeAttributesLIN2x>(this, command, "AssignNAD", "LIN 2.x", &node);
  if (lin2x == nullptr) return false;
  const CLDFProductId& product = lin2x->GetProductId();
  // The request is addressed to the node's initial NAD and carries the configured NAD as the new
  // address in its last byte.
  const uint8_t data[8] = {lin2x->GetInitialNAD(),            0x06, 0xB0, Low(product.GetSupplierId()),
                           High(product.GetSupplierId()),     Low(product.GetFunctionId()),
                           High(product.GetFunctionId()),     lin2x->GetConfiguredNAD()};
  return AddSpecialRequest(command, label, sequence, data);
}

// Variant where the command itself carries the NAD, product IDs and new NAD, so no node attributes
// are needed.
bool CLINMaster::ProcessAssignNAD20(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                    CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_AssignNAD20>(this, command, label, sequence, map, "AssignNAD");
  if (c == nullptr) return false;
  // Same byte layout as ProcessAssignNAD21, with every value from the command.
  const uint8_t data[8] = {c->GetNAD(),  0x06, 0xB0, Low(c->GetSupplierId()), High(c->GetSupplierId()),
                           Low(c->GetFunctionId()), High(c->GetFunctionId()), c->GetNewNAD()};
  return AddSpecialRequest(command, label, sequence, data);
}

// All payload bytes except the two constant ones come from the command; no node lookup takes
// place.
bool CLINMaster::ProcessConditionalChangeNAD(CLDFScheduleTableSpecialCommand* command,
                                             CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                             LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_ConditionalChangeNAD>(this, command, label, sequence, map,
          "ConditionalChangeNAD");
  if (c == nullptr) return false;
  // Byte order: NAD, two constant bytes, then id, byte, mask and invert, and finally the new NAD.
  const uint8_t data[8] = {c->GetNAD(),  0x06,          0xB3,           c->GetId(),
                           c->GetByte(), c->GetMask(), c->GetInvert(), c->GetNewNAD()};
  return AddSpecialRequest(command, label, sequence, data);
}

// Addressed through the target node's configured NAD, with the payload bytes taken from the
// command.
bool CLINMaster::ProcessDataDump(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                 CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c = CheckedCommand<CLDFScheduleTableSpecialCommand_DataDump>(this, command, label, sequence, map, "DataDump");
  if (c == nullptr) return false;
  CLDFSlaveNode* node = nullptr;
  // Any attribute format is accepted, because only the configured NAD is needed.
  CLDFNodeAttributes* attributes = TargetAttributes(this, command, &node);
  if (attributes == nullptr) return false;
  const auto& d = c->GetData();
  // Only the first five bytes of the command's data are sent; the rest are not used.
  const uint8_t data[8] = {attributes->GetConfiguredNAD(), 0x06, 0xB4, d[0], d[1], d[2], d[3], d[4]};
  return AddSpecialRequest(command, label, sequence, data);
}

// Needs no command-specific class; a plain special command with a target node is enough.
bool CLINMaster::ProcessSaveConfiguration(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                          CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  const char* name = "SaveConfiguration";
  if (CheckedCommand<CLDFScheduleTableSpecialCommand>(this, command, label, sequence, map, name) == nullptr) return false;
  CLDFSlaveNode* node = nullptr;
  CLDFNodeAttributes* attributes = TargetAttributes(this, command, &node);
  if (attributes == nullptr) return false;
  // The request carries no parameters, so its remaining bytes are the 0xFF filler.
  const uint8_t data[8] = {attributes->GetConfiguredNAD(), 0x01, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return AddSpecialRequest(command, label, sequence, data);
}

// Sends four PIDs starting at the command's start index: those the command lists, followed by PIDs
// taken from the node's configurable frames to make four.
bool CLINMaster::ProcessAssignFrameIdRange(CLDFScheduleTableSpecialCommand* command,
                                           CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                                           LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_AssignFrameIdRange>(this, command, label, sequence, map,
          "AssignFrameIdRange");
  if (c == nullptr) return false;
  CLDFSlaveNode* node = nullptr;
  const auto* lin21 =
      TargetAttributesIn<CLDFNodeAttributesLIN21>(this, command, "AssignFrameIdRange", "LIN 2.1+", &node);
  if (lin21 == nullptr) return false;
  // Copied so the loop can append to it without changing the command.
  std::vector<uint8_t> pids = c->GetPIDs();
  const auto& entries = lin21->GetConfigurableFrames();
  // Example: start index 1 with two listed PIDs gives 3, so entries 3 and following supply the
  // last two PIDs.
  const size_t skip = static_cast<uint16_t>(pids.size() + c->GetStartIndex());
  // Clamped so a skip beyond the list goes straight to the insufficient-frames error.
  size_t next = std::min(skip, entries.size());
  // Runs only until four PIDs exist; with four or more listed PIDs nothing is taken from the node,
  // and only the first four are sent.
  while (pids.size() < 4) {
    if (next >= entries.size()) {
      ReportError(kCode,
                  "Insufficient configurable frames specified in node attributes for node '%s' to start frame ID "
                  "assignment at index %u.",
                  node->GetName().c_str(), static_cast<unsigned>(c->GetStartIndex()));
      return false;
    }
    const CLDFConfigurableFrameLIN21* entry = entries[next++].get();
    // A null entry is skipped without supplying a PID; the following entry is used instead.
    if (entry == nullptr) continue;
    const CLDFFrame* frame = entry->GetFrame();
    if (frame == nullptr) {
      ReportError(kCode, "Configurable frames set node attributes for node '%s' points to an unknown frame.",
                  node->GetName().c_str());
      return false;
    }
    uint8_t frame_id = kNoFrameId;
    if (!AssignableFrameId(this, frame, "AssignFrameIdRange", node, &frame_id)) return false;
    // Each taken frame must have a unique, bus-valid ID, which becomes its protected identifier.
    pids.push_back(LINFrameIdToPID(frame_id));
  }
  // Only the low byte of the start index is sent, followed by the four PIDs in order.
  const uint8_t data[8] = {lin21->GetConfiguredNAD(),
                           0x06,
                           0xB7,
                           static_cast<uint8_t>(c->GetStartIndex() & 0xFF),
                           pids[0],
                           pids[1],
                           pids[2],
                           pids[3]};
  return AddSpecialRequest(command, label, sequence, data);
}

// The command's eight bytes are sent verbatim, including the first byte, which other requests fill
// with a NAD.
bool CLINMaster::ProcessFreeFormat(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                   CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_FreeFormat>(this, command, label, sequence, map, "FreeFormat");
  if (c == nullptr) return false;
  const auto& d = c->GetData();
  // Copied into a plain array because AddSpecialRequest takes an array reference of exactly eight
  // bytes.
  const uint8_t data[8] = {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]};
  return AddSpecialRequest(command, label, sequence, data);
}

// Thin wrapper: FrameIdRequest20 builds the LIN 2.0 payload with the frame's PID and reports any
// failure itself.
bool CLINMaster::ProcessAssignFrameId(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                      CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_AssignFrameId>(this, command, label, sequence, map,
          "AssignFrameId");
  if (c == nullptr) return false;
  uint8_t data[8];
  // Left uninitialised here because FrameIdRequest20 writes all eight bytes when it succeeds, and
  // the array is not used when it fails.
  if (!FrameIdRequest20(this, command, c->GetFrame(), "AssignFrameId", true, data)) return false;
  return AddSpecialRequest(command, label, sequence, data);
}

// Same request as ProcessAssignFrameId, with 0x40 in place of the PID, so the frame's ID is not
// checked.
bool CLINMaster::ProcessUnassignFrameId(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                        CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_UnassignFrameId>(this, command, label, sequence, map,
          "UnassignFrameId");
  if (c == nullptr) return false;
  uint8_t data[8];
  // Passing false skips the ID check and keeps the 0x40 byte.
  if (!FrameIdRequest20(this, command, c->GetFrame(), "UnassignFrameId", false, data)) return false;
  return AddSpecialRequest(command, label, sequence, data);
}

// Emits a power pulse step instead of a frame: the label, an empty data step, the pulse, then the
// command's delay.
bool CLINMaster::ProcessPowerPulse(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                   CLINTransportSequence* sequence, LDFSignalVarMap* map) {
  auto* c =
      CheckedCommand<CLDFScheduleTableSpecialCommand_PowerPulse>(this, command, label, sequence, map, "PowerPulse");
  if (c == nullptr) return false;
  // The wait type is range-checked because it is cast straight to the transport's wait mode below.
  if (c->GetWaitType() < kLDFPowerPulseNoWait || c->GetWaitType() > kLDFPowerPulseWaitOn) {
    ReportError(kCode, "Unknown power pulse type in LDF. Can't translate to transport sequence step.");
    return false;
  }
  uint64_t duration = 0;
  // An explicit duration goes through the same delay check as command delays; the other kind uses
  // the transport's default.
  if (c->GetDurationKind() == kLDFPowerPulseExplicit) {
    if (!IsUsableDelay(c->GetDuration())) {
      ReportError(kCode, "Invalid power pulse duration of %s ms in schedule table command '%s'.",
                  FormatDouble(c->GetDuration(), -1, -1).c_str(), command->GetName().c_str());
      return false;
    }
    duration = MillisecondsToMicroseconds(c->GetDuration());
  } else if (c->GetDurationKind() == kLDFPowerPulseTransDefault) {
    // The default is passed as is, with no conversion from milliseconds.
    duration = kPowerPulseTransportDefault;
  } else {
    ReportError(kCode, "Unknown power pulse duration type in LDF. Can't translate to transport sequence step.");
    return false;
  }
  // As with frames, the label marks the first step of the command; here it is an empty data step.
  sequence->PlaceLabel(label);
  sequence->AddEmptyData();
  sequence->AddPowerPulse(duration, static_cast<PowerPulseWaitMode>(c->GetWaitType()));
  // This delay was already checked in the compile loop, because c and command are the same object.
  sequence->AddSetDataStepDelay(MillisecondsToMicroseconds(c->GetDelay()), false);
  return true;
}
