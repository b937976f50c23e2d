#include "machine/cpu.h"

namespace machine {

FarPtr Cpu::Vector(uint8_t n) const {
  uint32_t a = uint32_t(n) * 4;
  return FarPtr{memory_.Read16(a), memory_.Read16(a + 2)};
}

void Cpu::SetVector(uint8_t n, FarPtr target) {
  uint32_t a = uint32_t(n) * 4;
  memory_.Write16(a, target.off);
  memory_.Write16(a + 2, target.seg);
}

void Cpu::DefineRoutine(FarPtr address, Routine routine) { routines_[address.Linear()] = std::move(routine); }

bool Cpu::Enter(FarPtr target, Regs& regs) {
  auto it = routines_.find(target.Linear());
  if (it == routines_.end()) return false;
  // Copy: the routine may redefine routines while it runs.
  Routine r = it->second;
  r(regs);
  return true;
}

void Cpu::Interrupt(uint8_t n, Regs& regs) { CallAsInterrupt(Vector(n), regs); }

void Cpu::CallAsInterrupt(FarPtr target, Regs& regs) {
  bool saved = if_;
  if_ = false;
  Enter(target, regs);
  if_ = saved;
}

void Cpu::CallFar(FarPtr target, Regs& regs) { Enter(target, regs); }

}  // namespace machine
