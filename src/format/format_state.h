// State of the format command that other subsystems read.
#pragma once
#include <cstdint>

namespace trevilon {

struct FormatState {
  uint8_t FormatDrive = 0;  // 0 = A:, 1 = B:
};
inline FormatState Format;
inline uint8_t& FormatDrive = Format.FormatDrive;

}  // namespace trevilon
