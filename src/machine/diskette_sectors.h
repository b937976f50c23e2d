// The sectors of the diskette in drive A: or B: by logical number, read and
// written through the BIOS diskette service (INT 13h) as DOS does it: a run
// of consecutive sectors in one call per track (split where a track ends or
// the buffer is full), through DOS's disk buffer (never across a 64 KiB DMA
// page), three tries with a controller reset between them, a change
// reported at once so that the caller reads the new disk afresh.
#pragma once
#include <cstdint>

#include "machine/fat12_view.h"

namespace machine {

class Machine;

class DisketteSectors : public SectorDevice {
 public:
  DisketteSectors(Machine& m, uint8_t drive) : m_(m), drive_(drive) {}
  uint8_t ReadSector(uint32_t lba, uint8_t* out) override;
  uint8_t WriteSector(uint32_t lba, const uint8_t* in) override;
  uint8_t ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) override;
  uint8_t WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) override;
  bool MediaChanged() override;
  void SetGeometry(uint16_t sectors_per_track, uint16_t heads) override;

 private:
  // One INT 13h read or write of `count` sectors on one track, tried again.
  uint8_t Transfer(uint8_t function, uint32_t lba, uint8_t count);
  // Sectors from `lba` that one transfer can move: to the end of the track,
  // at most a buffer full.
  uint32_t RunLength(uint32_t lba, uint32_t count) const;
  Machine& m_;
  uint8_t drive_;
  // Until the boot sector says otherwise, sector 0 is all that is read.
  uint16_t sectors_per_track_ = 18, heads_ = 2;
};

}  // namespace machine
