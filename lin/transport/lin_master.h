// The entry point of the LIN library: its version, transport configurations and transports created
// by type name, and their deletion. Every transport it creates reports through it ("LM").
//
// The schedule-table compiler (CreateTransportSequence and its helpers) is declared here but
// defined in lin_ldf, which builds on this library: a program that compiles schedule tables links
// lin_ldf; one that does not never pulls in the LDF model.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

#include "foundation/reporter.h"
#include "lin/transport/transport.h"
#include "lin/transport/transport_config.h"

class CLDFSignal;
class CLDFScheduleTable;
class CLDFScheduleTableFrameCommand;
class CLDFScheduleTableSpecialCommand;
class CLDFUnconditionalFrame;
class CLDFDiagnosticFrame;
class CLDFSporadicFrame;
class CLDFNode;
class CLDFMasterNode;

// Signal of a compiled schedule table -> the sequence variable that carries its value.
using LDFSignalVarMap = std::map<CLDFSignal*, CLINTransportSequenceVar*>;
using LDFIndicatorList = std::list<CLINTransportSequenceVar*>;

class CLINMaster : public COSAReporter {
 public:
  explicit CLINMaster(COSAReporter* parent);
  ~CLINMaster() override;

  // 0x01020001 (1.2.1).
  static uint32_t GetVersion();
  // "v1.2.1", or with `full` a one-line banner that begins "Sarvik v1.2.1".
  static const std::string& GetVersionText(bool full);
  // Empties the set and fills it with the listed transport type names.
  static void GetSupportedTransports(std::set<std::string>& names);

  // A configuration of the type's class with its defaults; null (reported, code 3) for an unknown
  // type name. Names compare exactly.
  CLINTransportConfig* CreateTransportConfig(const std::string& type_name);
  // "type:key=value,...": null without ":" (not reported), for an unknown type (reported once) or a
  // parameter list that does not parse (the configuration is deleted).
  CLINTransportConfig* ParseConfigString(const std::string& text);
  // A transport of the configuration's type, not yet open; null (reported, code 2) for an unknown
  // type. With delete_config the configuration is deleted in every case.
  CLINTransport* CreateTransport(CLINTransportConfig* config, bool delete_config);
  CLINTransport* CreateTransport(const std::string& config_string);

  // Close, then delete; null is accepted.
  static void DeleteTransport(CLINTransport* transport);
  static void DeleteTransportConfig(CLINTransportConfig* config);

  // ms * 1000 rounded to the nearest whole number, halves away from zero. Negative or not-a-number
  // values give 0, values beyond the range the largest value.
  static uint64_t MillisecondsToMicroseconds(double milliseconds);

  // ---- Schedule-table compiler (defined in lin_ldf) ----
  // A new sequence (tag 1, not auto-deleting) made by the transport that runs the table once as
  // the LDF's master, owned by the caller; null (reported, code 1) when the table cannot be
  // compiled, with no sequence left behind and the map and list emptied. The map (when given)
  // receives every signal the table carries; the list (when given) one variable per command that
  // becomes 1 once the command's steps ran; a non-zero mask makes a data-step failure of those
  // reasons jump past its command. The cancel check, when given, is asked before each command;
  // true ends the compile as a failure with one report.
  CLINTransportSequence* CreateTransportSequence(CLINTransport* transport, CLDFScheduleTable* table,
                                                 LDFSignalVarMap* signal_vars, LDFIndicatorList* indicators,
                                                 int32_t fail_target_mask, const std::function<bool()>& cancelled = {});
  CLINTransportSequence* CreateTransportSequence(CLINTransport* transport, CLDFScheduleTable* table,
                                                 LDFSignalVarMap* signal_vars,
                                                 const std::function<bool()>& cancelled = {});

  // 1 classic or 2 enhanced, from the protocol versions of the nodes that subscribe the frame.
  bool EstimateCRCType(CLDFUnconditionalFrame* frame, LINCRCType* crc);

 private:
  bool ProcessFrameCommand(uint32_t n, CLDFScheduleTableFrameCommand* command, CLINTransportSequence* sequence,
                           LDFSignalVarMap* map);
  bool ProcessUnconditionalFrame(uint32_t n, CLDFScheduleTableFrameCommand* command, CLDFUnconditionalFrame* frame,
                                 CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessDiagnosticFrame(uint32_t n, CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                              CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessSporadicFrame(uint32_t n, CLDFScheduleTableFrameCommand* command, CLDFSporadicFrame* frame,
                            CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool CollectStandardSignals(CLDFUnconditionalFrame* frame, CLDFNode* publisher, CLDFMasterNode* master,
                              CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool CollectDiagnosticSignals(CLDFDiagnosticFrame* frame, CLDFMasterNode* master, CLINTransportSequence* sequence,
                                LDFSignalVarMap* map);
  bool CollectInitOverrides(CLDFScheduleTableFrameCommand* command, CLDFMasterNode* master,
                            CLINTransportSequence* sequence, LDFSignalVarMap* map, const std::string& label_name);
  bool BuildRequestFrame(CLDFScheduleTableFrameCommand* command, CLDFUnconditionalFrame* frame,
                         CLINTransportSequenceLabel* label, CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool BuildResponseFrame(CLDFScheduleTableFrameCommand* command, CLDFUnconditionalFrame* frame,
                          CLINTransportSequenceLabel* label, CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool BuildDiagnosticRequest(CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                              CLINTransportSequenceLabel* label, CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool BuildDiagnosticResponse(CLDFScheduleTableFrameCommand* command, CLDFDiagnosticFrame* frame,
                               CLINTransportSequenceLabel* label, CLINTransportSequence* sequence,
                               LDFSignalVarMap* map);
  bool AddSignalChangeTests(CLDFUnconditionalFrame* frame, CLINTransportSequence* sequence, LDFSignalVarMap* map,
                            CLINTransportSequenceLabel* target, int32_t constant);
  bool ProcessSpecialCommand(uint32_t n, CLDFScheduleTableSpecialCommand* command, CLINTransportSequence* sequence,
                             LDFSignalVarMap* map);
  bool ProcessAssignNAD21(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                          CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessAssignNAD20(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                          CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessConditionalChangeNAD(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                   CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessDataDump(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                       CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessSaveConfiguration(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessAssignFrameIdRange(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                                 CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessFreeFormat(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                         CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessAssignFrameId(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                            CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessUnassignFrameId(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                              CLINTransportSequence* sequence, LDFSignalVarMap* map);
  bool ProcessPowerPulse(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                         CLINTransportSequence* sequence, LDFSignalVarMap* map);
  // The diagnostic request of a special command: the label on the frame, then its delay.
  bool AddSpecialRequest(CLDFScheduleTableSpecialCommand* command, CLINTransportSequenceLabel* label,
                         CLINTransportSequence* sequence, const uint8_t (&data)[8]);
};
