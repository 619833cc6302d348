// Console output of the programs. Every line goes through one lock and is flushed at once, so
// lines from the main thread, report callbacks on worker threads and progress lines keep their
// order when stdout is a pipe. Tests replace the sink to capture what a program prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class COSAReporter;

void ConsoleWrite(const std::string& text);
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where console text goes; an empty function restores stdout. Returns the previous sink.
using ConsoleSink = std::function<void(const std::string&)>;
ConsoleSink SetConsoleSink(ConsoleSink sink);

// The line a root reporter prints for a report: "<TYPE> <TAG>#<code>: '<message>'\n".
std::string FormatReportLine(const COSAReporter* origin, int type, int code, const std::string& message);

// Root-reporter callback of the programs: prints the report line and passes the report on.
bool ConsoleReportCallback(COSAReporter* origin, int type, int depth, int code, const std::string* message,
                           uint32_t user);

// Collects console text while alive (tests).
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string Text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  ConsoleSink previous_;
};
