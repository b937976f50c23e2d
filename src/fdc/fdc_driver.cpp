/*
 * Drives the floppy controller through its ports, with its state shared in `FdcDriver`: commands
 * go out of `CommandBuffer`, answers come back into `ResultBuffer`, and `FdcStatus` tells whether
 * the exchange succeeded. For a transfer, DMA is programmed, `IrqArrived` cleared, the command
 * sent, the interrupt awaited and the result read. The waits rely on the two interrupt hooks,
 * which set `IrqArrived` and `TimerExpired`, so the hooks must be installed before any exchange.
 */
#include "fdc/fdc_driver.h"

#include "gui/input.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/multiplex.h"
#include "platform/ports.h"

namespace trevilon {

using namespace fdcport;

void IoDelay() { platform::IoDelay(); }

namespace {
// Port writes that must not be split by an interrupt.
void WriteDor(uint8_t value) {
  platform::DisableInterrupts();
  platform::Out(kDor, value);
  IoDelay();
  platform::EnableInterrupts();
}
// A drive parameter block: where its "accessed" flag and its link to the
// next block lie. DOS 4 moved both one byte on; DR DOS (OEM 0EEh) and the
// OS/2 boxes (version 10 and up) keep the older places.
constexpr uint16_t kDpbAccessFlagOld = 0x17, kDpbAccessFlag = 0x18;
constexpr uint16_t kDpbNextOld = 0x18, kDpbNext = 0x19;
constexpr uint8_t kOemDrDos = 0xEE;
// "Not accessed": DOS reads the drive's boot sector again before using it.
constexpr uint8_t kDpbNotAccessed = 0xFF;

}  // namespace

void KeepMotorRunning() {
  platform::Poke8(platform::bios::kDataSegment, platform::bios::kMotorCountdown, kMotorKeepRunning);
}

void MotorOn(uint8_t drive) {
  KeepMotorRunning();
  WriteDor(DorForDrive(drive));
}

void MotorsOff() { WriteDor(kDorMotorsOff); }

// Relies on a countdown already started: `FdcSendCommand` arms one for the whole command, not one
// per byte. Once it has expired the byte is not written, even if the controller is ready in the
// same pass.
void FdcWriteByte(uint8_t value) {
  FdcStatus = kFdcOk;
  for (;;) {
    uint8_t msr = platform::In(kMsr);
    IoDelay();
    if (TimerExpired == kTimerDone) FdcStatus = kFdcTimeout;
    if ((msr & msr::kRequestForMaster) || FdcStatus != kFdcOk) break;
  }
  if (FdcStatus == kFdcOk) {
    platform::Out(kData, value);
    IoDelay();
  }
}

uint8_t FdcReadByte() {
  FdcStatus = kFdcOk;
  for (;;) {
    uint8_t msr = platform::In(kMsr);
    IoDelay();
    if (TimerExpired == kTimerDone) FdcStatus = kFdcTimeout;
    if ((msr & msr::kResultByte) == msr::kResultByte || FdcStatus != kFdcOk) break;
  }
  // This 0 looks like a real result byte, so callers must check `FdcStatus`.
  if (FdcStatus != kFdcOk) return 0;
  uint8_t v = platform::In(kData);
  IoDelay();
  return v;
}

void FdcSendCommand(uint8_t n) {
  StartTimeout(kFdcTimeoutMs);
  for (uint8_t i = 1; i <= n && i <= 9; ++i) {
    FdcWriteByte(CommandBuffer[i]);
    if (FdcStatus != kFdcOk) break;
  }
}

void FdcReadResult(uint8_t n) {
  // After a time-out the unread bytes stay 0, and a zero ST0 would pass for a normal end, so
  // `FdcStatus` has to be checked before the buffer is used.
  for (auto& b : ResultBuffer) b = 0;
  StartTimeout(kFdcTimeoutMs);
  for (uint8_t i = 1; i <= n && i <= 9; ++i) {
    ResultBuffer[i] = FdcReadByte();
    if (FdcStatus != kFdcOk) break;
  }
}

void DmaSetup(uint16_t address, uint16_t count) {
  auto out = [](uint16_t port, uint8_t v) {
    platform::Out(port, v);
    IoDelay();
  };
  // The DMA counter takes one less than the byte count: the 72 bytes of an 18-sector ID list load
  // 71. A count of 0 would wrap to 65535 and ask for 64 KB.
  uint16_t last = uint16_t(count - 1);
  platform::DisableInterrupts();
  out(kDmaMask, kDmaMaskChannel2);
  out(kDmaMode, DmaMode);
  out(kDmaFlipFlop, 0);
  out(kDmaAddress2, uint8_t(address));
  out(kDmaAddress2, uint8_t(address >> 8));
  // The top four bits of the buffer's segment serve as the page. The DMA chip does not carry from
  // the address into the page, so a transfer must not cross a 64 KB boundary.
  out(kDmaPage2, uint8_t(DmaBuffer >> 12));
  out(kDmaFlipFlop, 0);
  out(kDmaCount2, uint8_t(last));
  out(kDmaCount2, uint8_t(last >> 8));
  platform::EnableInterrupts();
  out(kDmaMask, kDmaUnmaskChannel2);
}

// `IrqArrived` is not cleared here: the caller does that before sending the command, otherwise an
// earlier interrupt would end the wait at once.
bool WaitForInterrupt(void (*work)()) {
  StartTimeout(kFdcTimeoutMs);
  while (IrqArrived == 0 && TimerExpired != kTimerDone) {
    if (work) work();
    platform::Idle();
  }
  return IrqArrived != 0;
}

void WindowsCriticalSection(CriticalSection step) {
  if (step == CriticalSection::kLeave) platform::multiplex::EndCriticalSection();
  else platform::multiplex::BeginCriticalSection();
}

void SwapTrackBuffers() {
  if (DmaBuffer == BufferA) {
    DmaBuffer = BufferB;
    SpareBuffer = BufferA;
  } else {
    DmaBuffer = BufferA;
    SpareBuffer = BufferB;
  }
}

void LocateDriveAccessFlags() {
  platform::dos::Version v = platform::dos::GetVersion();
  bool old_layout = v.major < 4 || v.major >= 10 || v.oem == kOemDrDos;
  uint16_t flag_off = old_layout ? kDpbAccessFlagOld : kDpbAccessFlag;
  uint16_t next_off = old_layout ? kDpbNextOld : kDpbNext;
  platform::FarPtr list = platform::dos::ListOfLists();
  platform::FarPtr dpb_a{platform::Peek16(list.seg, list.off), platform::Peek16(list.seg, uint16_t(list.off + 2))};
  platform::FarPtr dpb_b{platform::Peek16(dpb_a.seg, uint16_t(dpb_a.off + next_off)),
                         platform::Peek16(dpb_a.seg, uint16_t(dpb_a.off + next_off + 2))};
  FdcDriver.DriveAccessFlag[0] = {uint16_t(dpb_a.off + flag_off), dpb_a.seg};
  FdcDriver.DriveAccessFlag[1] = {uint16_t(dpb_b.off + flag_off), dpb_b.seg};
}

void ReleaseDrivesToDos() {
  for (const auto& flag : FdcDriver.DriveAccessFlag)
    if (!flag.IsNull()) platform::Poke8(flag, kDpbNotAccessed);
  for (uint16_t d = 0; d < 2; ++d) {
    uint16_t off = uint16_t(platform::bios::kMediaState + d);
    // With the established bit cleared, the BIOS determines the media and data rate anew at its
    // next access.
    platform::Poke8(platform::bios::kDataSegment, off,
                    uint8_t(platform::Peek8(platform::bios::kDataSegment, off) & ~platform::bios::kMediaEstablished));
  }
  platform::bios::ResetDisketteSystem(0);
  platform::dos::ResetDisks();
}

void DisketteIrqHook() {
  IrqArrived = 1;
  platform::ChainInterrupt(OldDisketteVector);
}

void TimerTickHook() {
  // A countdown of 0 means idle, so `TimerExpired` is set once per countdown, by the tick that
  // takes it from 1 to 0.
  if (TimerCountdown != 0) {
    --TimerCountdown;
    if (TimerCountdown == 0) TimerExpired = kTimerDone;
  }
  platform::ChainInterrupt(OldTimerVector);
}

void SaveInterruptVectors() {
  OldDisketteVector = platform::dos::GetVector(kDisketteVector);
  OldTimerVector = platform::dos::GetVector(kTimerVector);
}

// `SaveInterruptVectors` must run first: the hooks chain to the saved vectors, and saving after
// installation would make them chain to themselves.
void InstallHooks() {
  platform::dos::SetVector(kDisketteVector, platform::CodeAddress(&DisketteIrqHook));
  platform::dos::SetVector(kTimerVector, platform::CodeAddress(&TimerTickHook));
}

void RestoreInterruptVectors() {
  platform::dos::SetVector(kDisketteVector, OldDisketteVector);
  platform::dos::SetVector(kTimerVector, OldTimerVector);
}

}  // namespace trevilon
