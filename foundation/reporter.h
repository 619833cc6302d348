// The tagged, chained message reporter every reporting object stands on, and the recursive lock
// that many classes embed.
//
// A report raised on a reporter travels up the parent chain until a callback returns false or the
// root is passed. Each reporter holds its own lock while it calls its callback and forwards to its
// parent, so reporter locks are always taken child before parent and callbacks run on the
// reporting thread with those locks held: a callback must not wait for a thread that may report.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

class COSACriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  std::recursive_mutex& Native() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

// Scoped guard: enters the section on construction, leaves it on destruction.
class COSALock {
 public:
  explicit COSALock(COSACriticalSection* section) : section_(section) { section_->Enter(); }
  explicit COSALock(COSACriticalSection& section) : COSALock(&section) {}
  ~COSALock() { section_->Leave(); }
  COSALock(const COSALock&) = delete;
  COSALock& operator=(const COSALock&) = delete;

 private:
  COSACriticalSection* section_;
};

enum COSAReportType : int32_t {
  RT_ERROR = 0,
  RT_WARN = 1,
  RT_INFO = 2,
  RT_LOG = 3,
};

class COSAReporter;

// Returns true to pass the report on to the parent, false when it is consumed here. Origin is
// the reporter on which the report was raised; depth is 0 there and grows by one per step up.
using COSAReportCallback = bool (*)(COSAReporter* origin, int type, int depth, int code,
                                    const std::string* message, uint32_t user);

class COSAReporter {
 public:
  COSAReporter(const std::string& tag, COSAReporter* parent);
  COSAReporter(const std::string& tag, COSAReportCallback callback, uint32_t user);
  virtual ~COSAReporter();
  COSAReporter(const COSAReporter&) = delete;
  COSAReporter& operator=(const COSAReporter&) = delete;

  const std::string& GetTag() const { return tag_; }
  void SetParent(COSAReporter* parent);
  void SetCallback(COSAReportCallback callback, uint32_t user);

  void Report(COSAReporter* origin, int type, int depth, int code, std::string& message);
  void ReportV(int type, int depth, int code, const char* format, va_list args)
      __attribute__((format(printf, 5, 0)));
  void ReportMessage(int type, int depth, int code, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void ReportError(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReportWarning(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReportInfo(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReportLog(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Reports the calling thread's last system error (platform/error.h) as
  // "Win Error: '<text>'", with carriage returns and line feeds of the text turned into blanks.
  void ReportWinError(int code);

 private:
  const std::string tag_;
  COSAReporter* parent_ = nullptr;
  COSAReportCallback callback_ = nullptr;
  uint32_t user_ = 0;
  COSACriticalSection lock_;
};

// "ERROR", "WARN", "INFO", "LOG" for 0 to 3, else "RT_#" and the number.
std::string ReportTypeToString(int type);

// The text of a system error as ReportWinError puts it into its message.
std::string SystemErrorMessageText(const std::string& system_text);
