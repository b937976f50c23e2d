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

// Main status register bits.
namespace msr {
constexpr uint8_t kRequestForMaster = 0x80;  // RQM: the FIFO takes or gives a byte
constexpr uint8_t kDataToHost = 0x40;        // DIO: the byte goes to the host
constexpr uint8_t kResultByte = kRequestForMaster | kDataToHost;  // both: a result byte waits
}  // namespace msr
// Digital input register: the disk-change line.
constexpr uint8_t kDirDiskChange = 0x80;

// Result bytes: ST0 in `ResultBuffer`[1], ST1 in [2].
namespace st0 {
constexpr uint8_t kInterruptCode = 0xC0;  // 0: the command ended normally
constexpr uint8_t kInvalidCommand = 0x80;
constexpr uint8_t kSeekEnd = 0x20;
}  // namespace st0
namespace st1 {
constexpr uint8_t kMissingAddressMark = 0x01;
constexpr uint8_t kNotWritable = 0x02;
constexpr uint8_t kNoData = 0x04;
constexpr uint8_t kOverrun = 0x10;
constexpr uint8_t kDataError = 0x20;
}  // namespace st1

// The head-and-drive byte of a command.
constexpr uint8_t HeadAndDrive(uint8_t head, uint8_t drive) { return uint8_t(head * 4 + drive); }
// N = 2: 512-byte sectors; the data length byte is unused with it.
constexpr uint8_t kSectorSizeCode = 2;
constexpr uint8_t kDataLengthUnused = 0xFF;

// DMA single-mask register values for channel 2.
constexpr uint8_t kDmaMaskChannel2 = 0x06, kDmaUnmaskChannel2 = 0x02;

// The interrupt vectors the driver hooks.
constexpr uint8_t kDisketteVector = 0x0E, kTimerVector = 0x08;
// How long one command or result exchange, or one interrupt, may take.
constexpr uint16_t kFdcTimeoutMs = 2000;
// A motor-off countdown far from 0: the BIOS leaves the motor on meanwhile.
constexpr uint8_t kMotorKeepRunning = 0xFE;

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
// Sets the BIOS motor-off countdown back before each operation.
void KeepMotorRunning();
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
// Entering or leaving the Windows critical section around a transfer.
enum class CriticalSection : uint8_t { kEnter, kLeave };
void WindowsCriticalSection(CriticalSection step);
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
