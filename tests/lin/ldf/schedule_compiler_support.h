// Shared by the compiler tests: a transport that only makes sequences and counts the live ones,
// and a compile of a table from LDF text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/transport/lin_master.h"
#include "tests/lin/ldf/ldf_reader_support.h"

namespace ldf_test {

// Stands in for a real transport: creating and deleting sequences goes through the base class, and
// a running count of live sequences lets a test check that a refused compile handed back
// everything it had created. The other overrides return fixed values and never reach a device.
class CountingTransport : public CLINTransport {
 public:
  CountingTransport() : CLINTransport(nullptr, nullptr) {}
  CLINTransportSequence* CreateSequence(uint32_t tag, bool auto_delete) override {
    CLINTransportSequence* sequence = CLINTransport::CreateSequence(tag, auto_delete);
    // The count rises on every call, after the base class has made the sequence.
    ++live_;
    return sequence;
  }
  bool DeleteSequence(CLINTransportSequence* sequence) override {
    // Only a deletion the base class accepts lowers the count, so a refused or repeated delete
    // leaves live() as it was.
    if (!CLINTransport::DeleteSequence(sequence)) return false;
    --live_;
    return true;
  }
  // Zero after a refused compile means that each sequence created during the compile was returned
  // through DeleteSequence.
  int live() const { return live_; }

  // The transport never opens: Open and IsOpen both report false, so sequences are only built
  // here, never run.
  bool Open() override { return false; }
  bool Close() override { return true; }
  bool IsOpen() override { return false; }
  bool IsFeatureSupported(uint32_t) override { return false; }
  uint64_t GetTimeResolution() override { return 1000; }
  uint32_t GetBreakLength() override { return 13; }
  int32_t GetMaxValue() override { return 0x7FFFFFFF; }
  uint64_t GetPowerPulseDuration() override { return 328000; }
  int32_t GetMinValue() override { return 1; }
  bool AbortSequence(uint32_t, uint32_t) override { return false; }
  bool OnSequenceQueued() override { return false; }
  bool OnVarChangeQueued() override { return false; }
  void OnVarChangesCancelled() override {}
  void OnSequencesCancelled() override {}

 private:
  int live_ = 0;
};

// The step lines of the dump, without its frame.
inline std::string DumpSteps(CLINTransportSequence* sequence) {
  // Dumps with an indent of 2 and keeps what lies between the '  * Sequence: ' heading with its
  // blank line and the last line that starts with '------'. The newline before that line is
  // dropped.
  std::ostringstream out;
  sequence->Dump(out, 2);
  std::string text = out.str();
  const std::string head = "  * Sequence: \n\n";
  const size_t start = text.find(head);
  const size_t end = text.rfind("\n------");
  // If either marker is missing, or the two are out of order, the whole dump is returned, so a
  // failed expectation still shows everything.
  if (start == std::string::npos || end == std::string::npos || end < start) return text;
  return text.substr(start + head.size(), end - start - head.size());
}

// Variables as "name id init flags", in id order.
inline std::vector<std::string> Variables(CLINTransportSequence* sequence) {
  std::vector<std::string> lines;
  // Each line joins name, id, initial value and flags with single spaces, all in decimal. A signal
  // with initial value 0x12 and id 2 reads 'S1a 2 18 0'.
  for (const auto& [id, variable] : sequence->GetVariables()) {
    lines.push_back(variable->GetName() + " " + std::to_string(id) + " " +
                    std::to_string(variable->GetInitialValue()) + " " + std::to_string(variable->GetFlags()));
  }
  return lines;
}

// Named labels as "name@step", in creation order.
inline std::vector<std::string> Labels(CLINTransportSequence* sequence) {
  std::vector<std::string> lines;
  for (const auto& label : sequence->GetLabels()) {
    // Labels with an empty name are left out. A kept label pairs its name with its step index, as
    // in 'Cmd_1_Ax@3'.
    if (!label->GetName().empty()) lines.push_back(label->GetName() + "@" + std::to_string(label->GetIndex()));
  }
  return lines;
}

}  // namespace ldf_test
