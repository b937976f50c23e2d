// The line settings of a board's serial link. Kept apart: the kernel's
// termios2 (any baud rate, as the board's reset of the link needs) and the
// C library's termios cannot be declared in one file.
#include "realdrive/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace realdrive {

bool SetRawLine(int fd, unsigned baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~unsigned(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~unsigned(OPOST);
  t.c_lflag &= ~unsigned(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~unsigned(CSIZE | PARENB | CBAUD | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER;
  t.c_ispeed = t.c_ospeed = baud;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool FlushLine(int fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

}  // namespace realdrive
