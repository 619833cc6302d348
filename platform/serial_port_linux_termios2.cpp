#include "platform/serial_port_linux_termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform::linux_serial {

int SetRawLine(int fd, uint32_t bit_rate) {
  if (bit_rate == 0) return EINVAL;  // B0 would hang the line up
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_iflag = 0;  // no IGNBRK/BRKINT/PARMRK: a received break reads as one 0x00
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS8 | CREAD | CLOCAL;
  tio.c_ispeed = bit_rate;
  tio.c_ospeed = bit_rate;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  // Some drivers fall back to another rate without an error; only the read-back tells.
  struct termios2 check {};
  if (ioctl(fd, TCGETS2, &check) != 0) return errno;
  if (check.c_ospeed != bit_rate || check.c_ispeed != bit_rate) return EINVAL;
  return 0;
}

int FlushQueues(int fd, bool input, bool output) {
  if (!input && !output) return 0;
  const int selector = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (ioctl(fd, TCFLSH, selector) != 0) return errno;
  return 0;
}

}  // namespace platform::linux_serial
