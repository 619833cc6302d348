// Shared helpers of the reader tests: a recording root reporter and parsing from text.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/parser_interface.h"
#include "tests/support/report_recorder.h"

namespace ldf_test {

struct Report {
  std::string tag;
  int code;
  std::string message;
  static Report From(COSAReporter* origin, int, int code, const std::string& message) {
    return {origin->GetTag(), code, message};
  }
  bool operator==(const Report& other) const {
    return tag == other.tag && code == other.code && message == other.message;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.tag << "#" << report.code << ": '" << report.message << "'";
}

using Recorder = test_support::ReportRecorder<Report>;

// A root reporter whose reports land in the recorder; starts with the recorder empty.
class RecordingRoot {
 public:
  RecordingRoot() : root_("TEST", &Recorder::Callback, 0) { Recorder::Instance().Take(); }
  COSAReporter* get() { return &root_; }
  std::vector<Report> Take() { return Recorder::Instance().Take(); }

 private:
  COSAReporter root_;
};

// Parses the text through a fresh parser interface below root.
inline std::unique_ptr<CLINDescriptionFile> ParseText(COSAReporter* root, const std::string& text) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  CLDFParserInterface parser(root);
  std::unique_ptr<CLINDescriptionFile> model(parser.Parse(file));
  std::fclose(file);
  return model;
}

// LDF code of the reports, "LDFP" code messages in order.
inline std::vector<Report> Errors(std::initializer_list<std::pair<int, std::string>> items) {
  std::vector<Report> reports;
  for (const auto& item : items) reports.push_back({"LDFP", item.first, item.second});
  return reports;
}

}  // namespace ldf_test
