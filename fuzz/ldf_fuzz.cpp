// LDF text through the reader's parse entry: no crash, leak or over-read; a model is handed out
// only without a counted error, and every association in it is held on both sides.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lin/ldf/description_file.h"
#include "lin/ldf/parser_interface.h"

namespace {

// Aborting turns any broken condition into a crash the fuzzer reports.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Walks each collection of the model and checks that every two-way link agrees when seen from both
// ends.
void CheckModel(const CLINDescriptionFile& model) {
  for (const auto& [name, node] : model.GetNodes()) {
    // The map key must equal the node's own name, and the node must point back to this model.
    Check(node->GetName() == name && node->GetOwner() == &model);
    for (CLDFStandardSignal* signal : node->GetPublishedSignals()) Check(signal->GetPublisher() == node);
    for (CLDFStandardSignal* signal : node->GetSubscribedSignals()) Check(signal->GetSubscribers().Contains(node));
    // Only nodes that cast to slave nodes carry node attributes, so the back-link check runs for
    // those alone.
    if (auto* slave = dynamic_cast<CLDFSlaveNode*>(node)) {
      if (slave->GetNodeAttributes() != nullptr) Check(slave->GetNodeAttributes()->GetNode() == slave);
    }
  }
  for (CLDFNodeAttributes* attributes : model.GetNodeAttributes()) {
    if (attributes->GetNode() != nullptr) Check(attributes->GetNode()->GetNodeAttributes() == attributes);
  }
  for (CLDFUnconditionalFrame* frame : model.GetUnconditionalFrames()) {
    for (const auto& entry : frame->GetSignals()) Check(entry.first->GetFrames().Contains(frame));
  }
  // No diagnostic frame may work out to more than 8 bytes.
  for (CLDFDiagnosticFrame* frame : model.GetDiagnosticFrames()) Check(frame->CalculateLength() <= 8);
  for (CLDFSignalRepresentation* representation : model.GetSignalRepresentations()) {
    for (CLDFSignal* signal : representation->GetSignals()) Check(signal->GetRepresentation() == representation);
  }
  for (const auto& [name, table] : model.GetScheduleTables()) {
    for (CLDFScheduleTableCommand* command : table->GetCommands()) Check(command->GetScheduleTable() == table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reads from a FILE*, so the bytes go through a temporary file; without one the input
  // is skipped.
  FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, file);
  // The stream is rewound after writing so that the parser reads from the first byte.
  std::rewind(file);
  CLDFParserInterface parser(nullptr);
  // The unique_ptr deletes the returned model at the end of the run.
  std::unique_ptr<CLINDescriptionFile> model(parser.Parse(file));
  std::fclose(file);
  // Once Parse has returned, no parser may still be registered as the current one.
  Check(CLDFParserInterface::GetCurrent() == nullptr);
  if (model != nullptr) {
    // A model may only come back when no error was counted.
    Check(parser.GetErrorCount() == 0);
    CheckModel(*model);
  }
  return 0;
}
