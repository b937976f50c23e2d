#include "machine/bios.h"

#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

FarPtr InstallBiosVector(Machine& m, uint8_t n, void (*fn)(Machine&, Regs&)) {
  FarPtr at{uint16_t(0xE000 + n * 16), layout::kBiosRomSegment};
  m.cpu.DefineRoutine(at, [&m, fn](Regs& r) { fn(m, r); });
  m.cpu.SetVector(n, at);
  return at;
}

void Bios::Install() {
  Memory& mem = m_.memory;
  const auto& cfg = m_.Config();
  // Every vector starts at a lone IRET in ROM, as a BIOS leaves them.
  FarPtr iret{0xFF53, layout::kBiosRomSegment};
  for (int n = 0; n < 256; ++n) m_.cpu.SetVector(uint8_t(n), iret);

  int drives = (cfg.drive_type[0] != 0) + (cfg.drive_type[1] != 0);
  uint16_t equipment = 0x0020;  // 80x25 colour start-up video
  if (drives > 0) equipment |= 0x0001 | uint16_t((drives - 1) << 6);
  if (cfg.mouse_present) equipment |= 0x0004;
  mem.Write16(bda::kEquipment, equipment);
  mem.Write16(bda::kMemorySizeKb, uint16_t(cfg.conventional_kb));
  mem.Write16(bda::kKbdHead, 0x1E);
  mem.Write16(bda::kKbdTail, 0x1E);
  mem.Write16(bda::kKbdBufferStart, 0x1E);
  mem.Write16(bda::kKbdBufferEnd, 0x3E);
  mem.Write8(bda::kVideoMode, 0x03);
  mem.Write16(bda::kVideoColumns, 80);

  InstallBiosVector(m_, 0x08, [](Machine& m, Regs& r) { m.bios.TimerTick(r); });
  InstallBiosVector(m_, 0x0E, [](Machine& m, Regs& r) { m.bios.DisketteInterrupt(r); });
  InstallBiosVector(m_, 0x11, [](Machine& m, Regs& r) { r.ax = m.memory.Read16(bda::kEquipment); });
  InstallBiosVector(m_, 0x12, [](Machine& m, Regs& r) { r.ax = m.memory.Read16(bda::kMemorySizeKb); });
}

void Bios::TimerTick(Regs&) {
  Memory& mem = m_.memory;
  uint32_t ticks = mem.Read32(bda::kTickCount) + 1;
  if (ticks >= bda::kTicksPerDay) {
    ticks = 0;
    mem.Write8(bda::kMidnight, 1);
  }
  mem.Write32(bda::kTickCount, ticks);

  uint8_t countdown = mem.Read8(bda::kMotorCountdown);
  if (countdown != 0) {
    mem.Write8(bda::kMotorCountdown, --countdown);
    if (countdown == 0) {
      mem.Write8(bda::kDisketteMotor, mem.Read8(bda::kDisketteMotor) & 0xF0);
      m_.Out(fdc::kPortDor, fdc::kDorNotReset | fdc::kDorDmaGate);  // all motors off
    }
  }
  Regs user;
  m_.cpu.Interrupt(0x1C, user);
  m_.Out(0x20, 0x20);  // end of interrupt
}

void Bios::DisketteInterrupt(Regs&) {
  Memory& mem = m_.memory;
  mem.Write8(bda::kDisketteRecal, mem.Read8(bda::kDisketteRecal) | 0x80);
  m_.Out(0x20, 0x20);
}

}  // namespace machine
