// Ports, the interrupt flag and the idle pass: what a real-mode program does
// with IN, OUT, CLI, STI and a spin in a wait loop.
#pragma once
#include <cstdint>

namespace platform {

uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// A very short I/O recovery delay after a port access.
void IoDelay();
void DisableInterrupts();
void EnableInterrupts();
// One pass of a busy wait: time passes, interrupts are delivered.
void Idle();

}  // namespace platform
