#include "platform/interrupts.h"

#include "platform/backend.h"

namespace platform {

void Int(uint8_t n, Regs& regs) { CurrentBackend().Int(n, regs); }
void CallFar(FarPtr target, Regs& regs) { CurrentBackend().CallFar(target, regs); }
void ChainInterrupt(FarPtr handler) { CurrentBackend().CallHandler(handler); }
FarPtr CodeAddress(void (*routine)()) { return CurrentBackend().CodeAddress(routine); }

}  // namespace platform
