#include "fdc/track_ops.h"

#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/input.h"
#include "platform/bios.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace trevilon {

namespace {

constexpr uint8_t kAttempts = 4;
// A 40-track disk may have a few spare cylinders beyond its 40.
constexpr uint8_t kMaxFortyTrackCylinders = 42;

void WriteCcr() {
  platform::Out(fdcport::kCcr, DataRate);
  IoDelay();
}

// SENSE INTERRUPT STATUS after a seek or recalibrate; false on a failed
// exchange. ST0 is left in `ResultBuffer`[1].
bool SenseInterrupt() {
  // Seek and recalibrate have no result bytes of their own; this command fetches ST0 and the
  // cylinder reached.
  CommandBuffer[1] = fdccmd::kSenseInterrupt;
  FdcSendCommand(1);
  if (FdcStatus != kFdcOk) return false;
  FdcReadResult(2);
  return FdcStatus == kFdcOk;
}

// Fills all nine command bytes. Later phases of a transfer change only the head and sector bytes,
// so the rest must stay intact between phases.
void SetTransferCommand(uint8_t code, uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector) {
  CommandBuffer[1] = code;
  CommandBuffer[2] = HeadAndDrive(head, drive);
  CommandBuffer[3] = cylinder;
  // This is the cylinder number expected in the sector IDs, not the physical position, so it is
  // not doubled when `DoubleStep` is set.
  CommandBuffer[4] = head;
  CommandBuffer[5] = sector;
  CommandBuffer[6] = kSectorSizeCode;
  CommandBuffer[7] = TrackSectors;
  CommandBuffer[8] = RwGap;
  CommandBuffer[9] = kDataLengthUnused;
}

// One sent-and-waited command with its result; `before_wait` runs once the
// command is under way (progress display), `work` inside the wait.
// Returns false when the operation has to end (communication failure or
// time-out), true when a result was read (FdcStatus 0 or 0xFF).
bool RunOnce(uint16_t address, uint16_t count, void (*before_wait)(), void (*work)()) {
  DmaSetup(address, count);
  // Cleared before the command goes out; clearing it afterwards could wipe out an interrupt that
  // had already come.
  IrqArrived = 0;
  FdcSendCommand(9);
  if (FdcStatus != kFdcOk) return false;
  if (before_wait) before_wait();
  if (!WaitForInterrupt(work)) {
    FdcStatus = kFdcTimeout;
    return false;
  }
  FdcReadResult(7);
  if (FdcStatus != kFdcOk) return false;
  // A controller error still returns true, which is what lets RunPhase tell a retryable failure
  // from one that ends the operation.
  if (ResultBuffer[1] & st0::kInterruptCode) FdcStatus = kFdcError;
  return true;
}

// Up to four attempts of one phase; controller errors are retried at once.
void RunPhase(uint16_t address, uint16_t count, void (*before_wait)(), void (*work)()) {
  // The DMA set-up is part of each attempt, so a retry starts again at the phase's first byte.
  // `before_wait` and `work` are also called again on a retry.
  for (uint8_t failed = 0;;) {
    if (!RunOnce(address, count, before_wait, work)) return;
    if (FdcStatus == kFdcOk) return;
    if (++failed >= kAttempts) return;
  }
}

uint8_t ProgressSide() { return DmaMode == kDmaModeWrite ? 1 : 0; }

void ShowProgressNow() {
  const TransferProgressRec& p = TrackOps.TransferProgress;
  if (p.Bar && TrackOps.DrawProgressHook) {
    uint16_t total = p.Side == 0 ? SourceCylinders : TargetCylinders;
    TrackOps.DrawProgressHook(p.Side, p.Cylinder, total, kProgressBarColour);
  }
  if (TrackOps.ShowCylinderHeadHook) TrackOps.ShowCylinderHeadHook(p.Side, p.Cylinder, p.Head);
}

void RunStoreWork() {
  if (TrackOps.StoreWork) TrackOps.StoreWork();
}

}  // namespace

bool FdcSpecify(uint8_t step_rate) {
  platform::bios::ResetDisketteSystem(0);
  CommandBuffer[1] = fdccmd::kSpecify;
  // Step rate goes in the high four bits, head unload time in the low four: 13 * 16 + 15 = 0xDF.
  CommandBuffer[2] = uint8_t(step_rate * 16 + kHeadUnloadTime);
  CommandBuffer[3] = kHeadLoadTimeDma;
  FdcSendCommand(3);
  WriteCcr();
  return true;
}

void SelectDriveFormat(uint8_t slot) {
  uint8_t drive = slot == 0 ? SourceDrive : TargetDrive;
  uint8_t sectors = slot == 0 ? SourceSectors : TargetSectors;
  uint8_t cylinders = slot == 0 ? SourceCylinders : TargetCylinders;
  // Must be set before the perpendicular choice and WriteCcr below, which both use it.
  DataRate = slot == 0 ? SourceDataRate : TargetDataRate;
  // A 40-cylinder disk in a 1.2 MB drive (80 cylinders of half the pitch)
  // is reached by stepping twice per cylinder.
  DoubleStep = (cylinders <= kMaxFortyTrackCylinders && drive < 3 && DriveType[drive] == formatcode::k1200) ? 1 : 0;
  RwGap = sectors >= 15 ? kGapSmall : kGapLarge;
  CommandBuffer[1] = fdccmd::kPerpendicular;
  // Sent for every format, so that the mode is switched off again after a 1 Mbit/s disk.
  CommandBuffer[2] = DataRate == kRate1000 ? kPerpendicularOn : kPerpendicularOff;
  FdcSendCommand(2);
  WriteCcr();
  TrackSectors = sectors;
}

void FdcSeek(uint8_t drive, uint8_t cylinder) {
  KeepMotorRunning();
  // The head moves by physical cylinders (two steps a cylinder for a
  // 40-track disk in an 80-track drive); the sector IDs a transfer names
  // keep the logical cylinder the disk was formatted with.
  uint8_t physical = DoubleStep ? uint8_t(cylinder * 2) : cylinder;
  CommandBuffer[1] = fdccmd::kSeek;
  CommandBuffer[2] = drive;
  CommandBuffer[3] = physical;
  IrqArrived = 0;
  FdcSendCommand(3);
  if (FdcStatus != kFdcOk) return;
  WaitForInterrupt();
  if (!SenseInterrupt()) return;
  // The BIOS keeps the physical position for each drive; it is updated only once the sense
  // exchange has worked.
  platform::Poke8(platform::bios::kDataSegment, uint16_t(platform::bios::kCurrentCylinder + (drive & 1)),
                  physical);
}

bool FdcRecalibrate(uint8_t drive) {
  KeepMotorRunning();
  CommandBuffer[1] = fdccmd::kRecalibrate;
  CommandBuffer[2] = drive;
  IrqArrived = 0;
  FdcSendCommand(2);
  if (FdcStatus != kFdcOk) return false;
  WaitForInterrupt();
  if (!SenseInterrupt()) return false;
  // Success needs the seek-end bit set and both interrupt code bits clear.
  return (ResultBuffer[1] & (st0::kInterruptCode | st0::kSeekEnd)) == st0::kSeekEnd;
}

bool FdcReadId(uint8_t drive, uint8_t head) {
  KeepMotorRunning();
  CommandBuffer[1] = fdccmd::kReadId;
  CommandBuffer[2] = HeadAndDrive(head, drive);
  IrqArrived = 0;
  FdcSendCommand(2);
  if (FdcStatus != kFdcOk) return false;
  if (!WaitForInterrupt()) {
    FdcStatus = kFdcTimeout;
    return false;
  }
  FdcReadResult(7);
  if (FdcStatus != kFdcOk) return false;
  if (ResultBuffer[1] & st0::kInterruptCode) FdcStatus = kFdcError;
  return FdcStatus == kFdcOk;
}

void PrepareDrive(uint8_t drive, uint8_t cylinder, uint16_t spin_up_ms, uint8_t pre_seek) {
  WindowsCriticalSection(CriticalSection::kEnter);
  FdcSpecify(kStepRateCode);
  MotorOn(drive);
  Delay(spin_up_ms);
  // A step pulse clears the drive's disk-change line; recalibrating a head
  // already on cylinder 0 gives none, so step out first.
  if (pre_seek == 1) FdcSeek(drive, 1);
  uint8_t attempts = 0, successes = 0;
  while (attempts <= 5 && successes < 2) {
    if (FdcRecalibrate(drive)) ++successes;
    ++attempts;
  }
  for (int i = 0; i < 4; ++i) {
    FdcSeek(drive, cylinder);
    if (FdcStatus == kFdcOk) break;
  }
  WindowsCriticalSection(CriticalSection::kLeave);
}

void TransferCylinder(uint8_t drive, uint8_t cylinder) {
  KeepMotorRunning();
  const uint8_t s = StartSector;
  const uint16_t k = uint16_t(s - 1);
  const bool reading = DmaMode != kDmaModeWrite;
  const bool show = ShowProgress == 1;
  SetTransferCommand(reading ? fdccmd::kReadCylinder : fdccmd::kWriteCylinder, drive, cylinder, 0, s);
  TrackOps.TransferProgress = {ProgressSide(), cylinder, 0, true};

  // Head 0 from the start sector to the end of the track.
  RunPhase(uint16_t(k * kSectorBytes), uint16_t((TrackSectors - k) * kSectorBytes), show ? ShowProgressNow : nullptr,
           nullptr);
  if (FdcStatus != kFdcOk) return;

  // All of head 1; the store works on the spare buffer meanwhile.
  CommandBuffer[2] = HeadAndDrive(1, drive);
  CommandBuffer[4] = 1;
  CommandBuffer[5] = 1;
  TrackOps.TransferProgress.Head = 1;
  TrackOps.TransferProgress.Bar = false;
  RunPhase(uint16_t(TrackSectors * kSectorBytes), uint16_t(TrackSectors * kSectorBytes), show ? ShowProgressNow : nullptr,
           show ? RunStoreWork : nullptr);
  if (FdcStatus != kFdcOk || k == 0) return;

  // Head 0 up to the start sector.
  CommandBuffer[2] = HeadAndDrive(0, drive);
  CommandBuffer[4] = 0;
  TrackOps.TransferProgress.Head = 0;
  RunPhase(0, uint16_t(k * kSectorBytes), show ? ShowProgressNow : nullptr, nullptr);
}

void TransferTrack(uint8_t drive, uint8_t cylinder, uint8_t head) {
  KeepMotorRunning();
  const uint8_t s = StartSector;
  const uint16_t k = uint16_t(s - 1);
  const bool reading = DmaMode != kDmaModeWrite;
  const bool show = ShowProgress == 1;
  SetTransferCommand(reading ? fdccmd::kReadDataOneHead : fdccmd::kWriteDataOneHead, drive, cylinder, head, s);
  const bool overlap_first = int(TrackSectors) - int(s) > int(TrackSectors / 2);
  const uint16_t base = uint16_t(head * TrackSectors * kSectorBytes);
  TrackOps.TransferProgress = {ProgressSide(), cylinder, head, head == 0};

  RunPhase(uint16_t(base + k * kSectorBytes), uint16_t((TrackSectors - k) * kSectorBytes), show ? ShowProgressNow : nullptr,
           head == 0 && overlap_first ? RunStoreWork : nullptr);
  if (FdcStatus != kFdcOk || k == 0) return;

  CommandBuffer[5] = 1;
  RunPhase(base, uint16_t(k * kSectorBytes), nullptr, head == 0 && !overlap_first ? RunStoreWork : nullptr);
}

void ReadSector(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector) {
  KeepMotorRunning();
  SetTransferCommand(fdccmd::kReadDataOneHead, drive, cylinder, head, sector);
  RunPhase(uint16_t(((head * TrackSectors) + sector - 1) * kSectorBytes), kSectorBytes, nullptr, nullptr);
}

void ReadBootSector(uint8_t drive) {
  platform::FillMemory(DmaBuffer, 0, 0, kSectorBytes);
  KeepMotorRunning();
  DmaMode = kDmaModeRead;
  SetTransferCommand(fdccmd::kReadDataOneHead, drive, 0, 0, 1);
  RunOnce(0, kSectorBytes, nullptr, nullptr);
}

uint8_t DiskErrorCode() {
  if (FdcStatus != kFdcError) return FdcStatus;
  // A command the controller refused outright (a drive that cannot make the layout asked for).
  if ((ResultBuffer[1] & st0::kInterruptCode) == st0::kInvalidCommand) return kDiskErrBadCommand;
  const uint8_t st1 = ResultBuffer[2];
  if (st1 & st1::kMissingAddressMark) return kDiskErrAddressMark;
  if (st1 & st1::kNotWritable) return kDiskErrWriteProtect;
  if (st1 & st1::kNoData) return kDiskErrNotFound;
  if (st1 & st1::kOverrun) return kDiskErrOverrun;
  if (st1 & st1::kDataError) return kDiskErrCrc;
  return kDiskErrController;
}

}  // namespace trevilon
