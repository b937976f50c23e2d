#include "machine/mouse.h"

#include <algorithm>

#include "machine/bios.h"
#include "machine/machine.h"

namespace machine {

void Mouse::Install() {
  if (!present_) return;  // no driver: INT 33h stays a lone IRET, AX comes back 0
  InstallBiosVector(m_, 0x33, [](Machine& m, Regs& r) { m.mouse.Service(r); });
}

void Mouse::Reset() {
  hide_counter_ = -1;
  min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 479;
  x_ = (min_x_ + max_x_ + 1) / 2;
  y_ = (min_y_ + max_y_ + 1) / 2;
}

void Mouse::HostMove(int x, int y) {
  x_ = std::clamp(x, min_x_, max_x_);
  y_ = std::clamp(y, min_y_, max_y_);
}

void Mouse::Service(Regs& r) {
  switch (r.ax) {
    case 0x0000:
      Reset();
      r.ax = 0xFFFF;
      r.bx = 2;
      break;
    case 0x0001:
      if (hide_counter_ < 0) ++hide_counter_;
      break;
    case 0x0002:
      --hide_counter_;
      break;
    case 0x0003:
      r.bx = buttons_;
      r.cx = uint16_t(x_);
      r.dx = uint16_t(y_);
      ++reads_;
      if (on_read) on_read();
      {
        bool changed = buttons_ != 0 || x_ != last_read_x_ || y_ != last_read_y_;
        last_read_x_ = x_;
        last_read_y_ = y_;
        m_.NoteInputPoll(changed);
      }
      break;
    case 0x0004:
      HostMove(int16_t(r.cx), int16_t(r.dx));
      break;
    case 0x0007:
      min_x_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
      max_x_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
      HostMove(x_, y_);
      break;
    case 0x0008:
      min_y_ = std::min<int>(int16_t(r.cx), int16_t(r.dx));
      max_y_ = std::max<int>(int16_t(r.cx), int16_t(r.dx));
      HostMove(x_, y_);
      break;
    default:
      break;
  }
}

}  // namespace machine
