#include "machine/bios_disk.h"

#include "machine/bios.h"
#include "machine/fdc82077.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {
// The diskette parameter table a BIOS points INT 1Eh at (1.44 MB values).
constexpr uint8_t kParameterTable[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
constexpr uint16_t kParameterTableOffset = 0xEFC7;  // where AT BIOSes keep it
}  // namespace

uint8_t DisketteBios::SectorsPerTrack(uint8_t t) {
  switch (t) {
    case 1: return 9;
    case 2: return 15;
    case 3: return 9;
    case 4: return 18;
    case 5: return 36;
    default: return 0;
  }
}

uint8_t DisketteBios::LastCylinder(uint8_t t) { return t == 1 ? 39 : (t >= 2 && t <= 5 ? 79 : 0); }

void DisketteBios::Install() {
  m_.memory.WriteBlock(platform::Linear(layout::kBiosRomSegment, kParameterTableOffset), kParameterTable,
                       sizeof kParameterTable);
  m_.cpu.SetVector(0x1E, FarPtr{kParameterTableOffset, layout::kBiosRomSegment});
  InstallBiosVector(m_, 0x13, [](Machine& m, Regs& r) { m.diskette_bios.Service(r); });
}

bool DisketteBios::SendByte(uint8_t v) {
  for (int i = 0; i < 10000; ++i) {
    uint8_t msr = m_.In(fdc::kPortMsr);
    if (msr == 0xFF) return false;  // nothing answers at the controller's ports
    if ((msr & (fdc::kMsrRqm | fdc::kMsrDio)) == fdc::kMsrRqm) {
      m_.Out(fdc::kPortFifo, v);
      return true;
    }
  }
  return false;
}

bool DisketteBios::ReadByte(uint8_t* v) {
  for (int i = 0; i < 10000; ++i) {
    uint8_t msr = m_.In(fdc::kPortMsr);
    if (msr == 0xFF) return false;
    if ((msr & (fdc::kMsrRqm | fdc::kMsrDio)) == (fdc::kMsrRqm | fdc::kMsrDio)) {
      *v = m_.In(fdc::kPortFifo);
      return true;
    }
  }
  return false;
}

void DisketteBios::Reset(Regs& r) {
  Memory& mem = m_.memory;
  uint8_t motors = mem.Read8(bda::kDisketteMotor) & 0x0F;
  mem.Write8(bda::kDisketteRecal, mem.Read8(bda::kDisketteRecal) & 0x70);
  m_.Out(fdc::kPortDor, uint8_t(motors * fdc::kDorMotor0 | fdc::kDorDmaGate));  // reset pulse, DMA gate kept
  m_.IoDelay();
  m_.Out(fdc::kPortDor, uint8_t(motors * fdc::kDorMotor0 | fdc::kDorDmaGate | fdc::kDorNotReset));
  uint8_t status = 0;
  if (m_.In(fdc::kPortMsr) != 0xFF) {
    // The reset ends with an interrupt; the BIOS handler flags it.
    m_.EnableInterrupts();
    Nanos until = m_.clock.Now() + 2 * kSecond;
    while (!(mem.Read8(bda::kDisketteRecal) & 0x80) && m_.clock.Now() < until) m_.Idle();
    if (!(mem.Read8(bda::kDisketteRecal) & 0x80)) status = 0x80;
    for (int drive = 0; drive < 4 && status == 0; ++drive) {
      uint8_t st0 = 0, cyl = 0;
      if (!SendByte(fdc::kCmdSenseInterruptStatus) || !ReadByte(&st0) || !ReadByte(&cyl)) status = 0x20;
    }
    const uint8_t* table = kParameterTable;
    if (status == 0 && !(SendByte(fdc::kCmdSpecify) && SendByte(table[0]) && SendByte(table[1]))) status = 0x20;
  }
  mem.Write8(bda::kDisketteStatus, status);
  r.set_ah(status);
  r.carry = status != 0;
}

void DisketteBios::Service(Regs& r) {
  const auto& cfg = m_.Config();
  uint8_t drive = r.dl();
  int drives = (cfg.drive_type[0] != 0) + (cfg.drive_type[1] != 0);
  switch (r.ah()) {
    case 0x00:
      Reset(r);
      break;
    case 0x08: {
      if (drive > 1) {
        r.set_ah(0x01);
        r.carry = true;
        break;
      }
      uint8_t type = cfg.drive_type[drive];
      r.ax = 0;
      r.carry = false;
      if (type == 0) {
        // No such drive: everything zero but the count.
        r.bx = 0;
        r.cx = 0;
        r.dx = uint16_t(drives);
        r.es = 0;
        r.di = 0;
        break;
      }
      r.set_bl(type);
      r.set_bh(0);
      r.set_ch(LastCylinder(type));
      r.set_cl(SectorsPerTrack(type));
      r.set_dh(1);
      r.set_dl(uint8_t(drives));
      r.es = layout::kBiosRomSegment;
      r.di = kParameterTableOffset;
      break;
    }
    case 0x15:
      r.carry = false;
      r.set_ah(drive < 2 && cfg.drive_type[drive] != 0 ? 0x02 : 0x00);
      break;
    default:
      r.set_ah(0x01);
      r.carry = true;
      break;
  }
}

}  // namespace machine
