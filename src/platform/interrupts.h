// Software interrupts, far calls, and the program's own interrupt handlers.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace platform {

// INT n with the registers in and out.
void Int(uint8_t n, Regs& regs);
// A far call to `target` with the registers (the XMS driver's entry point).
void CallFar(FarPtr target, Regs& regs);
// Enters a previously installed interrupt handler with the flags pushed, as
// a hook does to chain to the handler it replaced.
void ChainInterrupt(FarPtr handler);
// The code address of one of the program's routines, to put into a vector.
FarPtr CodeAddress(void (*routine)());

}  // namespace platform
