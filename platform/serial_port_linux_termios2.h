// Line-discipline calls that need the kernel's termios2 structure. <asm/termbits.h> defines a
// struct termios that clashes with the C library's <termios.h>, so these calls live in a
// translation unit of their own that includes neither <termios.h> nor anything that pulls it in.
// Platform-internal.
#pragma once

#include <cstdint>

namespace platform::linux_serial {

// Raw 8N1 at any bit rate (BOTHER), receiver on, modem control lines ignored for carrier, no flow
// control, HUPCL cleared, reads non-blocking (VMIN = VTIME = 0). The rate is read back: a driver
// that keeps another rate gives EINVAL. Returns 0 or an errno value.
int SetRawLine(int fd, uint32_t bit_rate);

// Discards unread input and/or unsent output. Returns 0 or an errno value.
int FlushQueues(int fd, bool input, bool output);

}  // namespace platform::linux_serial
