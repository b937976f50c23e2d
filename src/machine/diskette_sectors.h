// The sectors of the diskette in drive A: or B: by logical number, read and
// written through the BIOS diskette service (INT 13h) as DOS does it: a
// bounce buffer in the DOS data segment (never across a 64 KiB DMA page),
// three tries with a controller reset between them, a change reported at
// once so that the caller reads the new disk afresh.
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
  bool MediaChanged() override;
  void SetGeometry(uint16_t sectors_per_track, uint16_t heads) override;

 private:
  uint8_t Transfer(uint8_t function, uint32_t lba);
  Machine& m_;
  uint8_t drive_;
  // Until the boot sector says otherwise, sector 0 is all that is read.
  uint16_t sectors_per_track_ = 18, heads_ = 2;
};

}  // namespace machine
