#include "machine/machine.h"

#include <cstdio>

#include "machine/layout.h"

namespace machine {

Machine::Machine(const MachineConfig& config)
    : memory(config.extended_kb),
      pit(clock, pic),
      cpu(memory),
      pacer(clock, config.pacing),
      bios(*this),
      diskette_bios(*this),
      keyboard(*this),
      mouse(*this, config.mouse_present),
      multiplex(*this),
      xms(*this),
      dos(*this, config.dos),
      config_(config) {
  bus.Map(0x20, 0x21, &pic);
  bus.Map(0x40, 0x43, &pit);
  bus.Map(0x61, 0x61, &pit);
  console_out = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  bios.Install();
  diskette_bios.Install();
  keyboard.Install();
  mouse.Install();
  multiplex.Install();
  xms.Install();
  dos.Install(config.conventional_kb);
}

Machine::~Machine() = default;

void Machine::DeliverInterrupts() {
  if (delivering_) return;
  delivering_ = true;
  while (cpu.InterruptsEnabled()) {
    int irq = pic.Pending();
    if (irq < 0) break;
    pic.Acknowledge(irq);
    Regs r;
    cpu.Interrupt(uint8_t(Pic8259::kVectorBase + irq), r);
  }
  delivering_ = false;
}

void Machine::SafePoint() { DeliverInterrupts(); }

uint8_t Machine::In(uint16_t port) {
  pacer.Spend(kPortAccessTime);
  SafePoint();
  uint8_t v = bus.Read(port);
  // A loop that reads one port over and over and sees nothing change is
  // waiting for an event: let time jump to it instead of spinning through
  // microsecond steps.
  if (port == poll_port_ && v == poll_value_) {
    if (++poll_streak_ >= 64 && pacer.Warping()) {
      pacer.IdleUntilNextEvent();
      poll_streak_ = 0;
    }
  } else {
    poll_port_ = port;
    poll_value_ = v;
    poll_streak_ = 0;
  }
  return v;
}

void Machine::Out(uint16_t port, uint8_t value) {
  pacer.Spend(kPortAccessTime);
  poll_streak_ = 0;
  bus.Write(port, value);
  SafePoint();
}

void Machine::IoDelay() {
  pacer.Spend(kIoDelayTime);
  SafePoint();
}

void Machine::DisableInterrupts() { cpu.SetInterruptsEnabled(false); }

void Machine::EnableInterrupts() {
  cpu.SetInterruptsEnabled(true);
  SafePoint();
}

bool Machine::InterruptsEnabled() const { return cpu.InterruptsEnabled(); }

void Machine::Idle() {
  SafePoint();
  if (on_idle) on_idle();
  pacer.IdleUntilNextEvent();
  SafePoint();
}

void Machine::RunFor(Nanos ns) {
  Nanos end = clock.Now() + ns;
  while (clock.Now() < end) {
    Nanos next = std::min(clock.NextEventTime(), end);
    clock.AdvanceTo(next);
    DeliverInterrupts();
  }
}

void Machine::Int(uint8_t n, Regs& regs) {
  pacer.Spend(kInterruptCallTime);
  SafePoint();
  cpu.Interrupt(n, regs);
  SafePoint();
}

void Machine::CallFar(FarPtr target, Regs& regs) {
  cpu.CallFar(target, regs);
  SafePoint();
}

void Machine::CallHandler(FarPtr handler) {
  Regs r;
  cpu.CallAsInterrupt(handler, r);
}

FarPtr Machine::CodeAddress(void (*routine)()) {
  for (size_t i = 0; i < program_routines_.size(); ++i)
    if (program_routines_[i] == routine) return FarPtr{uint16_t(i * 16), layout::kCodeSegment};
  FarPtr at{uint16_t(program_routines_.size() * 16), layout::kCodeSegment};
  program_routines_.push_back(routine);
  cpu.DefineRoutine(at, [routine](Regs&) { routine(); });
  return at;
}

void Machine::Terminate(uint8_t code) { throw ProgramExit{code}; }

}  // namespace machine
