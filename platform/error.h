// The calling thread's last system error, kept by the platform layer for its own calls (the
// counterpart of a per-thread last-error code), and its text.
#pragma once

#include <string>

namespace platform {

int GetLastError();
void SetLastError(int code);
// Sets the last error from errno; for platform code right after a failed system call.
void SetLastErrorFromErrno();
// The system's text for an error code, never empty ("Unknown error N" when the system has none).
std::string ErrorText(int code);

}  // namespace platform
