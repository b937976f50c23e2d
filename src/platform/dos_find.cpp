#include "platform/dos_find.h"

#include "platform/data_segment.h"
#include "platform/dos_call.h"
#include "platform/interrupts.h"
#include "platform/memory.h"

namespace platform::dos {

void SetDta(uint16_t seg, uint16_t off) {
  Regs r;
  r.ax = 0x1A00;
  r.ds = seg;
  r.dx = off;
  Int(0x21, r);
}

Result FindFirst(const std::string& pattern, uint8_t attributes) {
  Regs r;
  r.ax = 0x4E00;
  r.cx = attributes;
  r.ds = DataSegment();
  r.dx = dataseg::kPathA;
  if (!PutPath(dataseg::kPathA, pattern)) return PathTooLong();
  Int(0x21, r);
  return Finish(r);
}

Result FindNext() {
  Regs r;
  r.ax = 0x4F00;
  Int(0x21, r);
  return Finish(r);
}

FoundEntry ReadFoundEntry(uint16_t seg, uint16_t off) {
  uint8_t b[dta::kBytes];
  ReadMemory(seg, off, b, sizeof b);
  FoundEntry e;
  e.attributes = b[dta::kAttr];
  e.time = uint16_t(b[dta::kTime] | b[dta::kTime + 1] << 8);
  e.date = uint16_t(b[dta::kDate] | b[dta::kDate + 1] << 8);
  e.size = uint32_t(b[dta::kSize]) | uint32_t(b[dta::kSize + 1]) << 8 | uint32_t(b[dta::kSize + 2]) << 16 |
           uint32_t(b[dta::kSize + 3]) << 24;
  for (uint16_t k = dta::kName; k < dta::kBytes && b[k]; ++k) e.name += char(b[k]);
  return e;
}

DiskSpace GetDiskSpace(uint8_t drive) {
  Regs r;
  r.ax = 0x3600;
  r.dx = drive;
  Int(0x21, r);
  return DiskSpace{r.ax, r.bx, r.cx, r.dx};
}

AllocationInfo GetAllocationInfo(uint8_t drive) {
  Regs r;
  r.ax = 0x1C00;
  r.dx = drive;
  Int(0x21, r);
  return AllocationInfo{r.al(), r.cx, r.dx};
}

bool AbsoluteRead(uint8_t drive, uint32_t sector, uint16_t count, uint16_t seg, uint16_t off, bool large,
                  uint16_t block_seg, uint16_t block_off) {
  Regs r;
  r.ax = drive;
  // A DOS without the service leaves the registers alone: that is a failure.
  r.carry = true;
  if (large) {
    Poke32(block_seg, block_off, sector);
    Poke16(block_seg, uint16_t(block_off + 4), count);
    Poke16(block_seg, uint16_t(block_off + 6), off);
    Poke16(block_seg, uint16_t(block_off + 8), seg);
    r.cx = 0xFFFF;
    r.ds = block_seg;
    r.bx = block_off;
  } else {
    r.cx = count;
    r.dx = uint16_t(sector);
    r.ds = seg;
    r.bx = off;
  }
  Int(0x25, r);
  return !r.carry;
}

}  // namespace platform::dos
