/*
 * Wraps INT 2Fh calls: two bracket a critical section and must be paired, two find the XMS driver,
 * whose entry point is then reached by far call.
 */
#include "platform/multiplex.h"

#include "platform/interrupts.h"

namespace platform::multiplex {

void BeginCriticalSection() {
  Regs r;
  r.ax = 0x1681;
  Int(0x2F, r);
}

void EndCriticalSection() {
  Regs r;
  r.ax = 0x1682;
  Int(0x2F, r);
}

bool XmsInstalled() {
  Regs r;
  r.ax = 0x4300;
  Int(0x2F, r);
  return r.al() == 0x80;
}

FarPtr XmsEntryPoint() {
  Regs r;
  r.ax = 0x4310;
  Int(0x2F, r);
  return FarPtr{r.bx, r.es};
}

}  // namespace platform::multiplex

namespace platform::xms {

void Call(FarPtr entry, Regs& regs) { CallFar(entry, regs); }

}  // namespace platform::xms
