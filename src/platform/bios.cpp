#include "platform/bios.h"

#include "platform/interrupts.h"

namespace platform::bios {

uint8_t GetVideoMode() {
  Regs r;
  r.ax = 0x0F00;
  Int(0x10, r);
  return r.al();
}

void SetVideoMode(uint8_t mode) {
  Regs r;
  r.ax = mode;
  Int(0x10, r);
}

DriveParameters GetDriveParameters(uint8_t drive) {
  Regs r;
  r.ax = 0x0800;
  r.dx = drive;
  Int(0x13, r);
  return DriveParameters{r.bl(), r.cl(), r.ch(), r.dl(), r.dh(), r.carry};
}

void ResetDisketteSystem(uint8_t drive) {
  Regs r;
  r.ax = 0x0000;
  r.dx = drive;
  Int(0x13, r);
}

bool KeyAvailable() {
  Regs r;
  r.ax = 0x0100;
  Int(0x16, r);
  return !r.zero;
}

uint16_t ReadKey() {
  Regs r;
  r.ax = 0x0000;
  Int(0x16, r);
  return r.ax;
}

}  // namespace platform::bios
