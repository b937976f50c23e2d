/*
 * Forwards each port, interrupt-flag and idle call to whatever CurrentBackend returns at that
 * moment, so no reference to a back end is kept here between calls.
 */
#include "platform/ports.h"

#include "platform/backend.h"

namespace platform {

uint8_t In(uint16_t port) { return CurrentBackend().In(port); }
void Out(uint16_t port, uint8_t value) { CurrentBackend().Out(port, value); }
void Out16(uint16_t port, uint16_t value) { CurrentBackend().Out16(port, value); }
void IoDelay() { CurrentBackend().IoDelay(); }
void DisableInterrupts() { CurrentBackend().DisableInterrupts(); }
void EnableInterrupts() { CurrentBackend().EnableInterrupts(); }
void Idle() { CurrentBackend().Idle(); }

}  // namespace platform
