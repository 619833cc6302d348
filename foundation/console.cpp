/*
 * Sends all console text through one function-local recursive mutex, either to a replaceable sink
 * or to stdout with an immediate flush. Being recursive, the lock lets a sink call ConsoleWrite
 * again on the same thread without blocking. ConsoleCapture installs a sink that appends to its
 * own heap buffer and puts the previous sink back when it is destroyed.
 */
#include "foundation/console.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/reporter.h"
#include "foundation/text.h"

namespace {
// Function-local statics exist from their first use, so console output works even during static
// initialisation.
std::recursive_mutex& ConsoleLock() {
  static std::recursive_mutex lock;
  return lock;
}
ConsoleSink& Sink() {
  static ConsoleSink sink;
  return sink;
}
}  // namespace

void ConsoleWrite(const std::string& text) {
  std::lock_guard lock(ConsoleLock());
  if (Sink()) {
    Sink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ConsolePrintf(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  FormatStringV(text, format, args);
  va_end(args);
  ConsoleWrite(text);
}

ConsoleSink SetConsoleSink(ConsoleSink sink) {
  std::lock_guard lock(ConsoleLock());
  ConsoleSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

std::string FormatReportLine(const COSAReporter* origin, int type, int code, const std::string& message) {
  std::string line;
  FormatString(line, "%s %s#%i: '%s'\n", ReportTypeToString(type).c_str(),
               origin != nullptr ? origin->GetTag().c_str() : "", code, message.c_str());
  return line;
}

bool ConsoleReportCallback(COSAReporter* origin, int type, int /*depth*/, int code, const std::string* message,
                           uint32_t /*user*/) {
  ConsoleWrite(FormatReportLine(origin, type, code, message != nullptr ? *message : std::string()));
  return true;
}

struct ConsoleCapture::State {
  mutable std::mutex mutex;
  std::string text;
};

ConsoleCapture::ConsoleCapture() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  // The lambda captures the heap State rather than this; the destructor body restores the previous
  // sink before state_ is freed, so no write reaches a freed buffer.
  previous_ = SetConsoleSink([state](const std::string& text) {
    std::lock_guard lock(state->mutex);
    state->text += text;
  });
}

ConsoleCapture::~ConsoleCapture() {
  SetConsoleSink(std::move(previous_));
}

std::string ConsoleCapture::Text() const {
  // A separate mutex guards the buffer, because Text may run on another thread while the sink
  // appends.
  std::lock_guard lock(state_->mutex);
  return state_->text;
}
