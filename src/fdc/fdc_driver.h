// The lowest layer of the diskette driver: ports and bits of the floppy
// controller and of DMA channel 2, the byte exchange with the controller,
// motor control, the diskette and timer interrupt hooks, the critical section
// asked of a multitasking host, the two track buffers, and handing the drives
// back to DOS. Everything above it talks to the controller through these.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace trevilon {

namespace fdcport {
constexpr uint16_t kDor = 0x3F2;
constexpr uint16_t kMsr = 0x3F4;
constexpr uint16_t kData = 0x3F5;
constexpr uint16_t kCcr = 0x3F7;  // write: data rate
constexpr uint16_t kDir = 0x3F7;  // read: bit 7 disk change
constexpr uint16_t kDmaMask = 0x0A;
constexpr uint16_t kDmaMode = 0x0B;
constexpr uint16_t kDmaFlipFlop = 0x0C;
constexpr uint16_t kDmaAddress2 = 0x04;
constexpr uint16_t kDmaCount2 = 0x05;
constexpr uint16_t kDmaPage2 = 0x81;
}  // namespace fdcport

constexpr uint8_t kDmaModeRead = 0x46;   // diskette → memory (read, verify)
constexpr uint8_t kDmaModeWrite = 0x4A;  // memory → diskette (write, format)
constexpr uint8_t kDorMotorsOff = 0x0C;

// Data-rate codes as written to the CCR.
constexpr uint8_t kRate500 = 0, kRate300 = 1, kRate250 = 2, kRate1000 = 3;

// `FdcStatus` values.
constexpr uint8_t kFdcOk = 0, kFdcTimeout = 0x80, kFdcError = 0xFF;

struct FdcDriverState {
  uint8_t CommandBuffer[10] = {};  // bytes 1..9 used
  uint8_t ResultBuffer[10] = {};   // bytes 1..9 used
  uint8_t IrqArrived = 0;
  uint8_t FdcStatus = 0;
  uint8_t DataRate = 0;
  uint8_t DmaMode = kDmaModeRead;
  platform::FarPtr OldDisketteVector;
  platform::FarPtr OldTimerVector;
  uint16_t BufferA = 0, BufferB = 0;
  uint16_t DmaBuffer = 0, SpareBuffer = 0;
  // The "accessed" flag bytes of the DOS drive parameter blocks of A: and B:.
  platform::FarPtr DriveAccessFlag[2];
  bool operator==(const FdcDriverState&) const = default;
};
inline FdcDriverState FdcDriver;
inline auto& CommandBuffer = FdcDriver.CommandBuffer;
inline auto& ResultBuffer = FdcDriver.ResultBuffer;
inline uint8_t& IrqArrived = FdcDriver.IrqArrived;
inline uint8_t& FdcStatus = FdcDriver.FdcStatus;
inline uint8_t& DataRate = FdcDriver.DataRate;
inline uint8_t& DmaMode = FdcDriver.DmaMode;
inline platform::FarPtr& OldDisketteVector = FdcDriver.OldDisketteVector;
inline platform::FarPtr& OldTimerVector = FdcDriver.OldTimerVector;
inline uint16_t& BufferA = FdcDriver.BufferA;
inline uint16_t& BufferB = FdcDriver.BufferB;
inline uint16_t& DmaBuffer = FdcDriver.DmaBuffer;
inline uint16_t& SpareBuffer = FdcDriver.SpareBuffer;

// DOR value that selects drive d (0 or 1) with its motor on.
constexpr uint8_t DorForDrive(uint8_t d) { return uint8_t((0x10 << d) | d | 0x0C); }

void IoDelay();
void MotorOn(uint8_t drive);
void MotorsOff();
void FdcWriteByte(uint8_t value);
uint8_t FdcReadByte();
void FdcSendCommand(uint8_t n);
void FdcReadResult(uint8_t n);
void DmaSetup(uint16_t address, uint16_t count);
// Busy-waits for the diskette interrupt of a command already sent (armed
// with a 2 s time-out); `work` runs on every pass, so the store can be
// filled or emptied while the transfer runs. Returns true if it arrived.
bool WaitForInterrupt(void (*work)() = nullptr);
void WindowsCriticalSection(bool leave);
void SwapTrackBuffers();
// Finds the DOS drive parameter block flags of A: and B: (once, at start).
void LocateDriveAccessFlags();
void ReleaseDrivesToDos();

void DisketteIrqHook();
void TimerTickHook();
// Puts the two hooks on vectors 0x0E and 0x08 / puts the saved vectors back.
void SaveInterruptVectors();
void InstallHooks();
void RestoreInterruptVectors();

}  // namespace trevilon
