// The mouse driver (INT 33h).
#pragma once
#include <cstdint>

namespace platform::mouse {

// AX=0: returns the driver's AX (0xFFFF when a mouse is there, 0 if not).
uint16_t Reset();
void Show();  // AX=1
void Hide();  // AX=2
struct State {
  uint16_t buttons, x, y;
};
State Read();  // AX=3

}  // namespace platform::mouse
