// Records every report that reaches a test's root reporter. The callback carries only a 32-bit
// user word, so there is one recorder per record type, reached through Instance(). Record is a
// small struct of the fields a suite compares, built by its static From().
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/reporter.h"

namespace test_support {

template <class Record>
class ReportRecorder {
 public:
  static ReportRecorder& Instance() {
    static ReportRecorder recorder;
    return recorder;
  }
  // Consumes the report at the root.
  static bool Callback(COSAReporter* origin, int type, int, int code, const std::string* message, uint32_t) {
    Instance().Add(Record::From(origin, type, code, *message));
    return false;
  }
  void Add(Record record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  // What was recorded since the last call.
  std::vector<Record> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Record> result;
    result.swap(records_);
    return result;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace test_support
