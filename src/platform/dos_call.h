// What every DOS wrapper does around its INT 21h: a path put as ASCIIZ into
// a scratch area of the program's data segment, and the carry flag turned
// into a Result.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "platform/dos_limits.h"

namespace platform::dos {

// Writes `path` as ASCIIZ at DS:off; false (nothing written) when it is
// longer than kPathChars: a path is never cut, and the caller fails the call
// with PathTooLong.
bool PutPath(uint16_t off, const std::string& path);
Result PathTooLong();
Result Finish(const Regs& r);

}  // namespace platform::dos
