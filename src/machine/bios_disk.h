// BIOS diskette services (INT 13h) for drives 0 and 1: AH=00h reset (done
// through the controller as a BIOS does: DOR reset pulse, the interrupt, four
// SENSE INTERRUPT STATUS, SPECIFY), AH=08h drive parameters from the CMOS
// drive type, AH=15h drive type. Anything else answers "bad command".
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace machine {

class Machine;

class DisketteBios {
 public:
  explicit DisketteBios(Machine& m) : m_(m) {}
  void Install();
  void Service(platform::Regs& r);

  // Sectors per track and last cylinder of each CMOS drive type.
  static uint8_t SectorsPerTrack(uint8_t cmos_type);
  static uint8_t LastCylinder(uint8_t cmos_type);

 private:
  void Reset(platform::Regs& r);
  bool SendByte(uint8_t v);
  bool ReadByte(uint8_t* v);
  Machine& m_;
};

}  // namespace machine
