// What every DOS wrapper does around its INT 21h: a path put as ASCIIZ into
// a scratch area of the program's data segment, and the carry flag turned
// into a Result.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace platform::dos {

// Writes `path` (cut to the scratch area) as ASCIIZ at DS:off; returns off.
uint16_t PutPath(uint16_t off, const std::string& path);
Result Finish(const Regs& r);

}  // namespace platform::dos
