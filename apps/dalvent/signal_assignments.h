// "Signal=Value" arguments and the signal listings of Dalvent. Everything here runs on the main
// thread while the compiled sequence is not queued, so the variables are not touched by the
// transport meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lin/transport/lin_master.h"

class CLDFSignal;
class CLDFNode;
class CLDFSlaveNode;
class CLINDescriptionFile;
class CLINTransportSequence;
class CLINTransportSequenceVar;

namespace dalvent {

// A C-notation number: ParseLong / ParseULong with base 0 (no "0b" prefix on any C library);
// false unless the number takes the whole text.
bool ParseCSigned(const std::string& text, int32_t* value);
bool ParseCUnsigned(const std::string& text, uint32_t* value);

// Parses argv[*index] as "name=value"; on success stores what is asked and advances *index.
bool ParseSignalAssignment(int argc, char** argv, int* index, std::string* name, int32_t* value);
// The current value of the variable as "%i", with the encoding's text in parentheses where the
// signal's representation names an encoding that has one; "#NOVAR#" without a variable.
void FormatVariableValue(CLINTransportSequenceVar* variable, CLDFSignal* signal, std::string* text);
// Ascending byte order of the names; false when either is null.
bool CompareSignalsByName(const CLDFSignal* a, const CLDFSignal* b);
bool CompareNodesByName(const CLDFNode* a, const CLDFNode* b);
void CollectSignalsPublishedBy(const LDFSignalVarMap& map, CLDFNode* node, std::vector<CLDFSignal*>& out);
void CollectPublishingSlaves(const LDFSignalVarMap& map, std::vector<CLDFSlaveNode*>& out);

// Applies argv[first .. argc-1] in order; prints the first refusal and returns false. Assignments
// set the variables' initial values, so they hold in every run.
bool ApplySignalAssignments(int argc, char** argv, int first, bool quiet, CLINDescriptionFile* ldf,
                            CLINTransportSequence* sequence);
// The listings printed before the first run and after each run (nothing when quiet).
void PrintMasterSignals(const LDFSignalVarMap& map, CLINDescriptionFile* ldf, bool quiet);
void PrintSlaveSignals(const LDFSignalVarMap& map, bool quiet);

}  // namespace dalvent
