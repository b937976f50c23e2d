// The multiplex interrupt (INT 2Fh) and the XMS driver it leads to.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace platform::multiplex {

void BeginCriticalSection();  // AX=1681h
void EndCriticalSection();    // AX=1682h
// AX=4300h; AL=80h when an XMS driver is installed.
bool XmsInstalled();
// AX=4310h: the XMS driver's entry point (ES:BX).
FarPtr XmsEntryPoint();

}  // namespace platform::multiplex

namespace platform::xms {

// Function numbers (AH) of the driver.
constexpr uint8_t kQueryFree = 0x08;
constexpr uint8_t kAllocate = 0x09;
constexpr uint8_t kFree = 0x0A;
constexpr uint8_t kMove = 0x0B;
// AX after a function that succeeded.
constexpr uint16_t kSuccess = 1;

// A far call to the driver's entry with the function number in AH.
void Call(FarPtr entry, Regs& regs);

}  // namespace platform::xms
