// What a back end must provide for the program to run on it. The virtual PC
// (machine/) is one back end; one driving real hardware could be another.
// Program code never sees this interface: it calls the typed wrappers of the
// other platform headers, which forward to the back end installed here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/regs.h"

namespace platform {

class Backend {
 public:
  virtual ~Backend() = default;

  // Ports. Every access is a point at which time passes and pending
  // interrupts may be delivered.
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  virtual void IoDelay() = 0;

  // The interrupt flag of the processor.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;
  virtual bool InterruptsEnabled() const = 0;

  // One pass of a busy wait that has nothing else to do.
  virtual void Idle() = 0;

  // INT n through the vector table; far call with registers (XMS entry);
  // a call to an interrupt handler with the flags pushed (chaining).
  virtual void Int(uint8_t n, Regs& regs) = 0;
  virtual void CallFar(FarPtr target, Regs& regs) = 0;
  virtual void CallHandler(FarPtr handler) = 0;

  // A code address at which the given routine of the program can be entered,
  // for putting the program's own handlers into the vector table.
  virtual FarPtr CodeAddress(void (*routine)()) = 0;

  // Conventional memory (the 1 MiB real-mode address space).
  virtual uint8_t Read8(uint32_t linear) = 0;
  virtual void Write8(uint32_t linear, uint8_t value) = 0;
  virtual void ReadBlock(uint32_t linear, void* dst, size_t n) = 0;
  virtual void WriteBlock(uint32_t linear, const void* src, size_t n) = 0;

  // The program waits for a disk in `drive` (platform/host_hints.h); a
  // back end without a host to tell does nothing.
  virtual void DiskWanted(uint8_t /*drive*/) {}
};

// The back end the program runs on; set by the host before the program starts.
void SetBackend(Backend* backend);
Backend& CurrentBackend();

}  // namespace platform
