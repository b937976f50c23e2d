// The BIOS keyboard: the 16-word type-ahead ring in the BIOS data area and
// INT 16h functions 0 (wait for and take a key), 1 (look without taking) and
// 2 (shift state). The host puts keys in as the keyboard interrupt would,
// each as (character code, scan code); keys with no character code have 0.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/regs.h"

namespace machine {

class Machine;

class Keyboard {
 public:
  explicit Keyboard(Machine& m) : m_(m) {}
  void Install();

  // Returns false when the ring is full (the key is lost, as on a PC).
  bool Push(uint8_t ascii, uint8_t scan);
  bool Empty() const;
  size_t Count() const;

  // Called whenever the program finds the ring empty (INT 16h AH=1 with no
  // key, or AH=0 before it waits): a script hands over its next key here.
  std::function<void()> on_found_empty;

  void Service(platform::Regs& r);

 private:
  uint16_t Pop();
  uint16_t Peek() const;
  Machine& m_;
};

}  // namespace machine
