// The master 8259A interrupt controller (IRQ 0-7, ports 0x20/0x21), edge
// triggered as the AT wires it. Only what a BIOS and a DOS program use is
// modelled: initialisation words, the mask register, non-specific and
// specific end of interrupt, and reading IRR/ISR through OCW3.
#pragma once
#include <cstdint>

#include "machine/bus.h"

namespace machine {

class Pic8259 : public PortDevice {
 public:
  static constexpr uint8_t kVectorBase = 0x08;  // IRQ 0 → INT 08h on a PC

  // A rising edge on an IRQ line.
  void Raise(int irq) { irr_ |= uint8_t(1u << irq); }

  // The highest-priority request that is unmasked and not blocked by one in
  // service, or -1. Acknowledge moves it from request to in-service.
  int Pending() const;
  void Acknowledge(int irq);

  uint8_t Mask() const { return imr_; }
  uint8_t InService() const { return isr_; }
  uint8_t Requests() const { return irr_; }

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

 private:
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
  int init_step_ = 0;  // >0 while ICW2..ICW4 are expected
  bool icw4_needed_ = false;
  bool single_ = false;
  bool read_isr_ = false;
};

}  // namespace machine
