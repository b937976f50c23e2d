// The virtual PC: an AT with an 8259, an 8254, BIOS data area and services,
// a mouse driver, DOS with host directories as drives, and an XMS driver.
// It is the back end the program runs on; the host builds one, installs it
// with platform::SetBackend and starts the program.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/bios.h"
#include "machine/bios_disk.h"
#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dma8237.h"
#include "machine/dos.h"
#include "machine/fdc82077.h"
#include "machine/floppy_drive.h"
#include "machine/keyboard.h"
#include "machine/memory.h"
#include "machine/mouse.h"
#include "machine/multiplex.h"
#include "machine/pacing.h"
#include "machine/pic8259.h"
#include "machine/pit8254.h"
#include "machine/swap_run.h"
#include "machine/vga.h"
#include "machine/video_bios.h"
#include "machine/xms.h"
#include "platform/backend.h"

namespace machine {

// Thrown when the program ends (DOS function 4Ch); the host catches it. It
// unwinds the program as the end of a process would.
struct ProgramExit {
  uint8_t code;
};

struct MachineConfig {
  uint32_t conventional_kb = 640;
  uint32_t extended_kb = 16384;
  Pacing pacing = Pacing::kWarp;
  DosConfig dos;
  bool mouse_present = true;
  // CMOS diskette drive types of A: and B: (0 none, 1 360K, 2 1.2M, 3 720K,
  // 4 1.44M, 5 2.88M).
  uint8_t drive_type[2] = {4, 4};
};

class Machine : public platform::Backend {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& Config() const { return config_; }

  // --- platform::Backend ---
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  // Both bus cycles' time, then one point at which interrupts are taken.
  void Out16(uint16_t port, uint16_t value) override;
  void IoDelay() override;
  void DisableInterrupts() override;
  void EnableInterrupts() override;
  bool InterruptsEnabled() const override;
  void Idle() override;
  void Int(uint8_t n, Regs& regs) override;
  void CallFar(FarPtr target, Regs& regs) override;
  void CallHandler(FarPtr handler) override;
  FarPtr CodeAddress(void (*routine)()) override;
  // The graphics window A000:0000-A000:FFFF goes through the VGA's latches
  // and write modes; everything else is plain memory.
  uint8_t Read8(uint32_t linear) override;
  void Write8(uint32_t linear, uint8_t v) override;
  void ReadBlock(uint32_t linear, void* dst, size_t n) override;
  void WriteBlock(uint32_t linear, const void* src, size_t n) override;
  // Without a virtual call a row: a sprite's plane is drawn in one call.
  void ReadRows(uint16_t seg, uint16_t off, uint16_t stride, uint8_t* dst, size_t host_stride, uint16_t width,
                uint16_t rows) override;
  void WriteRows(uint16_t seg, uint16_t off, uint16_t stride, const uint8_t* src, size_t host_stride, uint16_t width,
                 uint16_t rows) override;
  void DiskWanted(uint8_t drive) override {
    if (on_disk_wanted) on_disk_wanted(drive);
  }
  void Shows(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view text) override {
    if (on_shown) on_shown(what, a, b, c, text);
  }

  // Delivers pending hardware interrupts if the processor allows them.
  void DeliverInterrupts();
  // Lets `ns` of virtual time pass with interrupts delivered on the way
  // (a test or a BIOS wait loop standing in for the program).
  void RunFor(Nanos ns);

  // The BIOS and the mouse driver report each input poll: a program that
  // keeps finding no key and no mouse change is waiting for the user, and
  // every few such polls count as an idle pass (time jumps or the host
  // sleeps) instead of spinning. Only polls in quick succession with no
  // work between them count: a program at work that looks for Esc once a
  // cylinder is not waiting.
  void NoteInputPoll(bool found_something);
  static constexpr Nanos kWaitingPollGap = 5 * kMillisecond;
  // Input waits with idle passes no further apart than the gap are one
  // wait; after kPersonWaitAfter of it the pacer is told it waits for a person.
  static constexpr Nanos kInputWaitGap = 200 * kMillisecond;
  static constexpr Nanos kPersonWaitAfter = 1 * kSecond;
  // Work the program has the machine do for it (file reads and writes,
  // extended memory moves), counted: input polls with work between them are
  // a program at work that looks for Esc, however close together.
  void NoteWork() { ++work_; }
  uint64_t WorkDone() const { return work_; }

  // Ends the program with `code` (DOS function 4Ch).
  [[noreturn]] void Terminate(uint8_t code);

  // Host hooks: called on every idle pass and at least every few virtual
  // milliseconds of service calls (input, redraw), and when the program
  // writes to the console.
  std::function<void()> on_idle;
  // True while on_idle runs for an idle pass, false when it runs in between
  // service calls.
  bool InIdlePass() const { return idle_pass_; }
  // on_idle as an idle pass, for a host loop that stands in for the
  // program's own while it waits (the terminal of a command line).
  void RunIdleHook();
  std::function<void(std::string_view)> console_out;
  // Host hook: the program asks for a disk in drive 0 (A:) or 1 (B:).
  std::function<void(uint8_t)> on_disk_wanted;
  // Host hook: what the program has just shown (platform::Shows).
  std::function<void(platform::Shown, uint16_t, uint16_t, uint16_t, std::string_view)> on_shown;

  // Declared first so that every device may read it while being built.
 private:
  MachineConfig config_;

 public:
  Clock clock;
  Memory memory;
  Bus bus;
  Pic8259 pic;
  Pit8254 pit;
  Dma8237 dma;
  FloppyDrive drive_a;
  FloppyDrive drive_b;
  Fdc82077 fdc;
  Cpu cpu;
  FloppyDrive& Drive(int d) { return d == 0 ? drive_a : drive_b; }
  Pacer pacer;
  Vga vga;
  Bios bios;
  VideoBios video_bios;
  DisketteBios diskette_bios;
  Keyboard keyboard;
  Mouse mouse;
  Multiplex multiplex;
  Xms xms;
  Dos dos;
  SwapRun swap_run;

  // Time a port access and the I/O recovery delay take.
  static constexpr Nanos kPortAccessTime = 1 * kMicrosecond;
  static constexpr Nanos kIoDelayTime = 500;
  static constexpr Nanos kInterruptCallTime = 5 * kMicrosecond;

 private:
  void SafePoint();
  // The blocks that do not lie within one of conventional memory and the
  // graphics window: split where they cross.
  [[gnu::noinline]] void ReadAcrossWindow(uint32_t linear, uint8_t* out, size_t n);
  [[gnu::noinline]] void WriteAcrossWindow(uint32_t linear, const uint8_t* in, size_t n);

  std::vector<void (*)()> program_routines_;
  bool delivering_ = false;
  Nanos last_pump_ = 0;
  bool idle_pass_ = false;
  unsigned empty_polls_ = 0;
  uint64_t work_ = 0;
  uint64_t work_at_empty_poll_ = 0;
  Nanos last_empty_poll_ = 0;
  static constexpr Nanos kNoInputWait = ~Nanos(0);
  Nanos input_wait_start_ = kNoInputWait;
  Nanos last_input_idle_ = 0;
  // Repeated reads of one port with nothing written meanwhile: a poll loop.
  uint16_t poll_port_ = 0;
  uint8_t poll_value_ = 0;
  unsigned poll_streak_ = 0;
};

}  // namespace machine
