// The processor as the program meets it: the interrupt flag, the vector table
// at 0000:0000, and native routines entered at real-mode code addresses. BIOS,
// DOS, the XMS driver and the program's own hooks are all such routines; an
// interrupt reads its vector from memory and enters whatever routine lives
// there, so hooking and chaining work as on a real PC.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "machine/memory.h"
#include "platform/regs.h"

namespace machine {

using platform::FarPtr;
using platform::Regs;

class Cpu {
 public:
  using Routine = std::function<void(Regs&)>;

  explicit Cpu(Memory& memory) : memory_(memory) {}

  bool InterruptsEnabled() const { return if_; }
  void SetInterruptsEnabled(bool on) { if_ = on; }

  FarPtr Vector(uint8_t n) const;
  void SetVector(uint8_t n, FarPtr target);

  // Places `routine` at `address`; entering that address runs it.
  void DefineRoutine(FarPtr address, Routine routine);

  // INT n: flags pushed, IF cleared, the vector's routine entered; IRET puts
  // IF back. An address with no routine behaves as a lone IRET.
  void Interrupt(uint8_t n, Regs& regs);
  // Entering a handler address with flags pushed (how a hook chains on).
  void CallAsInterrupt(FarPtr target, Regs& regs);
  // A far call (no flags pushed, IF unchanged).
  void CallFar(FarPtr target, Regs& regs);

 private:
  bool Enter(FarPtr target, Regs& regs);

  Memory& memory_;
  bool if_ = true;
  std::map<uint32_t, Routine> routines_;
};

}  // namespace machine
