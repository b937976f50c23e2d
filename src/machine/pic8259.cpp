#include "machine/pic8259.h"

namespace machine {

int Pic8259::Pending() const {
  uint8_t req = irr_ & ~imr_;
  if (req == 0) return -1;  // nothing asked for: the usual case, checked at every port access
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = uint8_t(1u << i);
    if (isr_ & bit) return -1;  // same or higher priority still in service
    if (req & bit) return i;
  }
  return -1;
}

void Pic8259::Acknowledge(int irq) {
  uint8_t bit = uint8_t(1u << irq);
  irr_ &= uint8_t(~bit);
  isr_ |= bit;
}

uint8_t Pic8259::PortRead(uint16_t port) {
  if (port == 0x21) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::PortWrite(uint16_t port, uint8_t v) {
  if (port == 0x20) {
    if (v & 0x10) {  // ICW1
      init_step_ = 2;
      icw4_needed_ = v & 0x01;
      single_ = v & 0x02;
      imr_ = 0;
      isr_ = 0;
      return;
    }
    if ((v & 0x18) == 0x08) {  // OCW3
      if (v & 0x02) read_isr_ = v & 0x01;
      return;
    }
    // OCW2
    uint8_t cmd = v & 0xE0;
    if (cmd == 0x20) {  // non-specific EOI: clear the highest in service
      for (int i = 0; i < 8; ++i)
        if (isr_ & (1u << i)) {
          isr_ &= uint8_t(~(1u << i));
          break;
        }
    } else if (cmd == 0x60) {  // specific EOI
      isr_ &= uint8_t(~(1u << (v & 7)));
    }
    return;
  }
  // port 0x21
  if (init_step_ == 2) {  // ICW2: vector base; a PC keeps 0x08
    init_step_ = single_ ? (icw4_needed_ ? 4 : 0) : 3;
  } else if (init_step_ == 3) {  // ICW3 (cascade) then maybe ICW4
    init_step_ = icw4_needed_ ? 4 : 0;
  } else if (init_step_ == 4) {
    init_step_ = 0;
  } else {
    imr_ = v;
  }
}

}  // namespace machine
