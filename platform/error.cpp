#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {
thread_local int t_last_error = 0;

// strerror_r comes in a GNU and an XSI form; overloads pick whichever this C library declares.
[[maybe_unused]] std::string FromStrerror(const char* result, const char*) { return result; }
[[maybe_unused]] std::string FromStrerror(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string();
}
}  // namespace

int GetLastError() { return t_last_error; }
void SetLastError(int code) { t_last_error = code; }
void SetLastErrorFromErrno() { t_last_error = errno; }

std::string ErrorText(int code) {
  char buffer[256] = {};
  std::string text = FromStrerror(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace platform
