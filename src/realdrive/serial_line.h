// Raw 8-bit line settings of a serial tty at any baud rate (a USB serial
// board takes the rate as a command of its own).
#pragma once

namespace realdrive {

// No echo, no line editing, no translation, 8 data bits; false when the
// descriptor is no tty.
bool SetRawLine(int fd, unsigned baud);
// Drops what is waiting in both directions.
bool FlushLine(int fd);

}  // namespace realdrive
