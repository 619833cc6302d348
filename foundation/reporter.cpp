/*
 * Carries messages up a chain of tagged reporters. The printf-style methods format their arguments
 * into one string through ReportV. Report then offers that string to this reporter's callback and,
 * unless the callback consumes it, to the parent one depth further up, holding this reporter's
 * lock for the whole step. Parent, callback and user value can be changed later under the same
 * lock.
 */
#include "foundation/reporter.h"

#include "foundation/text.h"
#include "platform/error.h"

COSAReporter::COSAReporter(const std::string& tag, COSAReporter* parent) : tag_(tag), parent_(parent) {}

COSAReporter::COSAReporter(const std::string& tag, COSAReportCallback callback, uint32_t user)
    : tag_(tag), callback_(callback), user_(user) {}

COSAReporter::~COSAReporter() {
  COSALock lock(lock_);
  parent_ = nullptr;
  callback_ = nullptr;
  user_ = 0;
}

void COSAReporter::SetParent(COSAReporter* parent) {
  COSALock lock(lock_);
  parent_ = parent;
}

void COSAReporter::SetCallback(COSAReportCallback callback, uint32_t user) {
  COSALock lock(lock_);
  callback_ = callback;
  user_ = user;
}

void COSAReporter::Report(COSAReporter* origin, int type, int depth, int code, std::string& message) {
  COSALock lock(lock_);
  bool pass_on = true;
  // Without a callback the report is always passed on.
  if (callback_ != nullptr) pass_on = callback_(origin, type, depth, code, &message, user_);
  // A report raised on a child reaches its parent with depth 1 and the grandparent with depth 2.
  if (pass_on && parent_ != nullptr) parent_->Report(origin, type, depth + 1, code, message);
}

void COSAReporter::ReportV(int type, int depth, int code, const char* format, va_list args) {
  std::string message;
  FormatStringV(message, format, args);
  Report(this, type, depth, code, message);
}

void COSAReporter::ReportMessage(int type, int depth, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportV(type, depth, code, format, args);
  va_end(args);
}

#define OSA_REPORT_TYPED(name, type)                  \
  void COSAReporter::name(int code, const char* format, ...) { \
    va_list args;                                     \
    va_start(args, format);                           \
    ReportV(type, 0, code, format, args);             \
    va_end(args);                                     \
  }
OSA_REPORT_TYPED(ReportError, RT_ERROR)
OSA_REPORT_TYPED(ReportWarning, RT_WARN)
OSA_REPORT_TYPED(ReportInfo, RT_INFO)
OSA_REPORT_TYPED(ReportLog, RT_LOG)
#undef OSA_REPORT_TYPED

std::string SystemErrorMessageText(const std::string& system_text) {
  std::string text = system_text;
  for (char& c : text) {
    // Line breaks become blanks so the message stays on one line; nothing is trimmed, so text
    // ending in a carriage return and line feed ends in two blanks.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void COSAReporter::ReportWinError(int code) {
  const std::string text = SystemErrorMessageText(platform::ErrorText(platform::GetLastError()));
  ReportError(code, "Win Error: '%s'", text.c_str());
}

std::string ReportTypeToString(int type) {
  switch (type) {
    case RT_ERROR: return "ERROR";
    case RT_WARN: return "WARN";
    case RT_INFO: return "INFO";
    case RT_LOG: return "LOG";
    // Width and precision -1 add no padding: type 7 gives "RT_#7".
    default: return "RT_#" + FormatLong(type, -1, -1);
  }
}
