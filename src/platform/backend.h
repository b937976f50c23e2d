// What a back end must provide for the program to run on it. The virtual PC
// (machine/) is one back end; one driving real hardware could be another.
// Program code never sees this interface: it calls the typed wrappers of the
// other platform headers, which forward to the back end installed here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/host_hints.h"
#include "platform/regs.h"

namespace platform {

class Backend {
 public:
  virtual ~Backend() = default;

  // Ports. Every access is a point at which time passes and pending
  // interrupts may be delivered.
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // A word to port and port + 1 (OUT DX, AX): two byte accesses.
  virtual void Out16(uint16_t port, uint16_t value) {
    Out(port, uint8_t(value));
    Out(uint16_t(port + 1), uint8_t(value >> 8));
  }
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
  // `rows` runs of `width` bytes `stride` apart from seg:off on (each offset
  // wraps in the segment), to or from host memory `host_stride` apart (0:
  // the same bytes for every row). A loop of block moves (ForEachRow); a
  // back end may do them without a call a row.
  virtual void ReadRows(uint16_t seg, uint16_t off, uint16_t stride, uint8_t* dst, size_t host_stride, uint16_t width,
                        uint16_t rows);
  virtual void WriteRows(uint16_t seg, uint16_t off, uint16_t stride, const uint8_t* src, size_t host_stride,
                         uint16_t width, uint16_t rows);

  // The program waits for a disk in `drive` (platform/host_hints.h); a
  // back end without a host to tell does nothing.
  virtual void DiskWanted(uint8_t /*drive*/) {}
  // What the program has just shown (platform/host_hints.h); nobody to tell
  // on real hardware.
  virtual void Shows(Shown /*what*/, uint16_t /*a*/, uint16_t /*b*/, uint16_t /*c*/, std::string_view /*text*/) {}
};

// The moves of ReadRows and WriteRows: move(linear, host_offset, n) for each
// row, split where a row wraps at the end of the segment.
template <class Move>
void ForEachRow(uint16_t seg, uint16_t off, uint16_t stride, size_t host_stride, uint16_t width, uint16_t rows,
                Move move) {
  const uint32_t base = uint32_t(seg) << 4;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint16_t at = uint16_t(off + r * stride);
    const size_t host = r * host_stride;
    const uint16_t first = uint16_t(width <= 0x10000u - at ? width : 0x10000u - at);
    move(base + at, host, size_t(first));
    if (first < width) move(base, host + first, size_t(width - first));
  }
}

// The back end the program runs on; set by the host before the program starts.
void SetBackend(Backend* backend);
Backend& CurrentBackend();

}  // namespace platform
