// The mouse driver (INT 33h) for a two-button mouse in VGA mode 0x12:
// reset (AX=0), show (1), hide (2) with the driver's hide counter, position
// and buttons (3), set position (4), horizontal and vertical range (7, 8).
// The host moves the mouse and presses its buttons.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/regs.h"

namespace machine {

class Machine;

class Mouse {
 public:
  Mouse(Machine& m, bool present) : m_(m), present_(present) {}
  void Install();

  bool Present() const { return present_; }
  // The cursor is drawn while the hide counter is 0 (it starts at -1).
  bool CursorVisible() const { return hide_counter_ == 0; }
  int HideCounter() const { return hide_counter_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  uint16_t Buttons() const { return buttons_; }
  // How many times the program has read position and buttons (AX=3).
  uint64_t Reads() const { return reads_; }

  void HostMove(int x, int y);
  void HostButtons(uint16_t buttons) { buttons_ = buttons; }

  // Called after the program read position and buttons (AX=3).
  std::function<void()> on_read;

  void Service(platform::Regs& r);

 private:
  void Reset();
  Machine& m_;
  bool present_;
  int hide_counter_ = -1;
  int x_ = 320, y_ = 240;
  int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 479;
  uint16_t buttons_ = 0;
  uint64_t reads_ = 0;
  int last_read_x_ = -1, last_read_y_ = -1;
};

}  // namespace machine
