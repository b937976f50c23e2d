// Ports, the interrupt flag and the idle pass: what a real-mode program does
// with IN, OUT, CLI, STI and a spin in a wait loop.
#pragma once
#include <cstdint>

namespace platform {

uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);
// OUT DX, AX: the low byte to port, the high byte to port + 1, as an 8-bit
// device on the bus takes a word (an index register and its data).
void Out16(uint16_t port, uint16_t value);
// A very short I/O recovery delay after a port access.
void IoDelay();
void DisableInterrupts();
void EnableInterrupts();
// One pass of a busy wait: time passes, interrupts are delivered.
void Idle();

}  // namespace platform
