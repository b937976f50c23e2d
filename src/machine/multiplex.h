// The multiplex interrupt (INT 2Fh): critical sections under a multitasking
// host (AX=1681h begin, 1682h end; plain DOS ignores them, but they are
// recorded here so tests can see the brackets), XMS driver detection
// (AX=4300h, 4310h) and the CD-ROM extension check (AX=150Bh: none).
#pragma once
#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "platform/regs.h"

namespace machine {

class Machine;

class Multiplex {
 public:
  struct CriticalEvent {
    bool begin;
    Nanos at;
  };
  explicit Multiplex(Machine& m) : m_(m) {}
  void Install();
  void Service(platform::Regs& r);

  const std::vector<CriticalEvent>& CriticalSections() const { return critical_; }

 private:
  Machine& m_;
  std::vector<CriticalEvent> critical_;
};

}  // namespace machine
