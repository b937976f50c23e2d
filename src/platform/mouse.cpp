/*
 * Drives the mouse by loading a function number into AX, raising interrupt 33h and returning what
 * registers the caller needs.
 */
#include "platform/mouse.h"

#include "platform/interrupts.h"

namespace platform::mouse {

uint16_t Reset() {
  Regs r;
  r.ax = 0;
  Int(0x33, r);
  return r.ax;
}

void Show() {
  Regs r;
  r.ax = 1;
  Int(0x33, r);
}

void Hide() {
  Regs r;
  r.ax = 2;
  Int(0x33, r);
}

State Read() {
  Regs r;
  r.ax = 3;
  Int(0x33, r);
  return State{r.bx, r.cx, r.dx};
}

}  // namespace platform::mouse
