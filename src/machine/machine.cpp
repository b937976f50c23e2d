#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "machine/layout.h"

namespace machine {

Machine::Machine(const MachineConfig& config)
    : config_(config),
      memory(config.extended_kb),
      pit(clock, pic),
      dma(memory),
      drive_a(clock, DriveModel(config.drive_type[0])),
      drive_b(clock, DriveModel(config.drive_type[1])),
      fdc(clock, pic, dma),
      cpu(memory),
      pacer(clock, config.pacing),
      vga(clock, memory),
      bios(*this),
      video_bios(*this, vga),
      diskette_bios(*this),
      keyboard(*this),
      mouse(*this, config.mouse_present),
      multiplex(*this),
      xms(*this),
      dos(*this, config.dos),
      swap_run(*this) {
  bus.Map(0x20, 0x21, &pic);
  bus.Map(0x40, 0x43, &pit);
  bus.Map(0x61, 0x61, &pit);
  bus.Map(0x00, 0x0F, &dma);
  bus.Map(0x80, 0x8F, &dma);
  bus.Map(0x3F2, 0x3F5, &fdc);
  bus.Map(0x3F7, 0x3F7, &fdc);
  fdc.AttachDrive(0, &drive_a);
  fdc.AttachDrive(1, &drive_b);
  pacer.hardware_busy = [this] { return fdc.Busy(); };
  bus.Map(0x3C0, 0x3CF, &vga);
  bus.Map(0x3D4, 0x3D5, &vga);
  bus.Map(0x3DA, 0x3DA, &vga);
  console_out = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  bios.Install();
  diskette_bios.Install();
  video_bios.Install();
  keyboard.Install();
  mouse.Install();
  multiplex.Install();
  xms.Install();
  dos.Install(config.conventional_kb);
  swap_run.Install();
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

void Machine::SafePoint() {
  // Checked at every port access: most find nothing to deliver.
  if (cpu.InterruptsEnabled() && pic.Pending() >= 0) DeliverInterrupts();
}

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

void Machine::Out16(uint16_t port, uint16_t value) {
  pacer.Spend(2 * kPortAccessTime);
  poll_streak_ = 0;
  bus.Write(port, uint8_t(value));
  bus.Write(uint16_t(port + 1), uint8_t(value >> 8));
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

void Machine::RunIdleHook() {
  idle_pass_ = true;
  if (on_idle) on_idle();
  idle_pass_ = false;
}

void Machine::Idle() {
  SafePoint();
  last_pump_ = clock.Now();
  RunIdleHook();
  pacer.IdleUntilNextEvent();
  SafePoint();
}

void Machine::NoteInputPoll(bool found_something) {
  if (found_something) {
    empty_polls_ = 0;
    input_wait_start_ = kNoInputWait;
    return;
  }
  const Nanos now = clock.Now();
  if (empty_polls_ > 0 && (now - last_empty_poll_ > kWaitingPollGap || work_ != work_at_empty_poll_)) empty_polls_ = 0;
  last_empty_poll_ = now;
  work_at_empty_poll_ = work_;
  if (++empty_polls_ >= 8) {
    empty_polls_ = 0;
    // A wait of a moment is the program's own (a prompt that sees its disk
    // arrive); one that goes on is for a person.
    if (input_wait_start_ == kNoInputWait || now - last_input_idle_ > kInputWaitGap) input_wait_start_ = now;
    last_input_idle_ = now;
    // An idle pass may end the run: the mark goes with it.
    struct InputWait {
      Pacer& p;
      InputWait(Pacer& pacer, bool waiting) : p(pacer) { p.SetWaitingForInput(waiting); }
      ~InputWait() { p.SetWaitingForInput(false); }
    } waiting(pacer, now - input_wait_start_ >= kPersonWaitAfter);
    Idle();
  }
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
  // A loop of service calls with no idle pass (waiting for a key or a button
  // to come up) must still let the host take input.
  if (on_idle && clock.Now() - last_pump_ >= 5 * kMillisecond) {
    last_pump_ = clock.Now();
    on_idle();
  }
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

namespace {
constexpr uint32_t kVgaWindow = 0xA0000, kVgaWindowEnd = 0xB0000;
bool InVgaWindow(uint32_t linear) { return (linear & 0xFFFFF) >= kVgaWindow && (linear & 0xFFFFF) < kVgaWindowEnd; }
}  // namespace

uint8_t Machine::Read8(uint32_t linear) {
  return InVgaWindow(linear) ? vga.MemRead((linear & 0xFFFFF) - kVgaWindow) : memory.Read8(linear);
}

void Machine::Write8(uint32_t linear, uint8_t v) {
  if (InVgaWindow(linear)) vga.MemWrite((linear & 0xFFFFF) - kVgaWindow, v);
  else memory.Write8(linear, v);
}

// Blocks are split where they enter or leave the graphics window (and wrap
// at 1 MiB, as single accesses do); each piece goes to memory or the VGA whole.
namespace {
template <typename ToMemory, typename ToWindow>
void SplitAtWindow(uint32_t linear, size_t n, ToMemory&& memory, ToWindow&& window) {
  size_t done = 0;
  while (done < n) {
    const uint32_t at = uint32_t(linear + done) & 0xFFFFF;
    const uint32_t end = at < kVgaWindow ? kVgaWindow : at < kVgaWindowEnd ? kVgaWindowEnd : kRealModeSize;
    const size_t run = std::min<size_t>(n - done, end - at);
    if (InVgaWindow(at)) window(at - kVgaWindow, done, run);
    else memory(at, done, run);
    done += run;
  }
}
}  // namespace

void Machine::ReadBlock(uint32_t linear, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  const uint32_t at = linear & 0xFFFFF;
  if (at < kVgaWindow && n <= kVgaWindow - at) return memory.ReadBlock(at, out, n);
  ReadAcrossWindow(linear, out, n);
}

void Machine::ReadAcrossWindow(uint32_t linear, uint8_t* out, size_t n) {
  SplitAtWindow(
      linear, n, [&](uint32_t at, size_t done, size_t run) { memory.ReadBlock(at, out + done, run); },
      [&](uint32_t at, size_t done, size_t run) { vga.MemReadBlock(at, out + done, run); });
}

void Machine::WriteBlock(uint32_t linear, const void* src, size_t n) {
  const auto* in = static_cast<const uint8_t*>(src);
  // The many short lines the program draws lie inside the window.
  const uint32_t at = linear & 0xFFFFF;
  if (InVgaWindow(at) && n <= kVgaWindowEnd - at) return vga.MemWriteBlock(at - kVgaWindow, in, n);
  if (at < kVgaWindow && n <= kVgaWindow - at) return memory.WriteBlock(at, in, n);
  WriteAcrossWindow(linear, in, n);
}

// Apart, so that the short writes above need no spilled registers.
void Machine::WriteAcrossWindow(uint32_t linear, const uint8_t* in, size_t n) {
  SplitAtWindow(
      linear, n, [&](uint32_t at, size_t done, size_t run) { memory.WriteBlock(at, in + done, run); },
      [&](uint32_t at, size_t done, size_t run) { vga.MemWriteBlock(at, in + done, run); });
}

void Machine::ReadRows(uint16_t seg, uint16_t off, uint16_t stride, uint8_t* dst, size_t host_stride, uint16_t width,
                       uint16_t rows) {
  // Rows of conventional memory that neither wrap in their segment nor reach
  // the graphics window: a sprite sheet's.
  const uint32_t first = (uint32_t(seg) << 4) + off;
  const uint32_t span = rows > 0 ? uint32_t(rows - 1) * stride + width : 0;
  if (rows > 0 && uint32_t(off) + span <= 0x10000u && first + span <= kVgaWindow) {
    const uint8_t* at = memory.Span(first, span);
    for (size_t r = 0; r < rows; ++r) CopyRow(dst + r * host_stride, at + r * stride, width);
    return;
  }
  platform::ForEachRow(seg, off, stride, host_stride, width, rows,
                       [&](uint32_t linear, size_t host, size_t n) { Machine::ReadBlock(linear, dst + host, n); });
}

void Machine::WriteRows(uint16_t seg, uint16_t off, uint16_t stride, const uint8_t* src, size_t host_stride,
                        uint16_t width, uint16_t rows) {
  // A sprite plane in the graphics window, no row wrapping at its end.
  const bool in_window = (uint32_t(seg) << 4) == kVgaWindow && rows > 0 &&
                         uint32_t(off) + uint32_t(rows - 1) * stride + width <= 0x10000u;
  if (in_window && vga.MemWriteRows(off, stride, src, host_stride, width, rows)) return;
  platform::ForEachRow(seg, off, stride, host_stride, width, rows,
                       [&](uint32_t linear, size_t host, size_t n) { Machine::WriteBlock(linear, src + host, n); });
}

void Machine::Terminate(uint8_t code) { throw ProgramExit{code}; }

}  // namespace machine
