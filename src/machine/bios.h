// The system BIOS of the virtual PC: the BIOS data area and the handlers a
// DOS program meets — the timer tick (INT 08h) with the time of day and the
// diskette motor-off countdown, the diskette interrupt (INT 0Eh), equipment
// and memory size (INT 11h, 12h), the user tick (INT 1Ch). The keyboard
// (INT 16h) and diskette services (INT 13h) have files of their own.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace machine {

class Machine;

namespace bda {
constexpr uint32_t kBase = 0x400;
constexpr uint32_t kEquipment = 0x410;       // word
constexpr uint32_t kMemorySizeKb = 0x413;    // word
constexpr uint32_t kKbdHead = 0x41A;         // word, offset in segment 0x40
constexpr uint32_t kKbdTail = 0x41C;
constexpr uint32_t kKbdBuffer = 0x41E;       // 16 words
constexpr uint32_t kDisketteRecal = 0x43E;   // bit 7: diskette interrupt seen
constexpr uint32_t kDisketteMotor = 0x43F;   // bits 0-3: motor on
constexpr uint32_t kMotorCountdown = 0x440;  // ticks until the motors go off
constexpr uint32_t kDisketteStatus = 0x441;
constexpr uint32_t kVideoMode = 0x449;
constexpr uint32_t kVideoColumns = 0x44A;    // word
constexpr uint32_t kTickCount = 0x46C;       // dword
constexpr uint32_t kMidnight = 0x470;
constexpr uint32_t kKbdBufferStart = 0x480;  // word
constexpr uint32_t kKbdBufferEnd = 0x482;    // word
constexpr uint32_t kMediaState = 0x490;      // drives 0 and 1
constexpr uint32_t kCurrentCylinder = 0x494; // drives 0 and 1
constexpr uint32_t kTicksPerDay = 0x1800B0;
}  // namespace bda

class Bios {
 public:
  explicit Bios(Machine& m) : m_(m) {}
  // Fills the data area and points the BIOS vectors at their handlers.
  void Install();

  // The handlers, also reachable by tests.
  void TimerTick(platform::Regs& r);
  void DisketteInterrupt(platform::Regs& r);

 private:
  Machine& m_;
};

// Places a BIOS routine in ROM and points vector `n` at it. Each vector gets
// its own address, 16 bytes apart, as entry points in a real ROM.
platform::FarPtr InstallBiosVector(Machine& m, uint8_t n, void (*fn)(Machine&, platform::Regs&));

}  // namespace machine
