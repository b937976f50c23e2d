// Diskette operations built on the controller layer: set-up, choosing the
// source or target parameters, recalibrate, seek, read ID, whole-cylinder
// and one-head transfers, one sector, the boot sector, and the BIOS-style
// error code of the last operation. Every operation leaves its outcome in
// `FdcStatus`; none of them talks to the user.
#pragma once
#include <cstdint>

namespace trevilon {

// Controller command codes (MT 0x80, MFM 0x40, SK 0x20).
namespace fdccmd {
constexpr uint8_t kSpecify = 0x03;
constexpr uint8_t kPerpendicular = 0x12;
constexpr uint8_t kRecalibrate = 0x07;
constexpr uint8_t kSeek = 0x0F;
constexpr uint8_t kSenseInterrupt = 0x08;
constexpr uint8_t kReadId = 0x4A;
constexpr uint8_t kReadCylinder = 0xE6;
constexpr uint8_t kWriteCylinder = 0xC5;
// READ DATA and WRITE DATA of one head (no multi-track bit): not the
// controller's READ TRACK command.
constexpr uint8_t kReadDataOneHead = 0x66;
constexpr uint8_t kWriteDataOneHead = 0x45;
}  // namespace fdccmd

constexpr uint8_t kStepRateCode = 13;
// SPECIFY's other fields: the longest head unload time, the shortest head
// load time, transfers by DMA.
constexpr uint8_t kHeadUnloadTime = 0x0F;
constexpr uint8_t kHeadLoadTimeDma = 0x02;
// PERPENDICULAR MODE: on (GAP and WGATE) for 2.88 MB media at 1 Mbit/s.
constexpr uint8_t kPerpendicularOn = 0x03, kPerpendicularOff = 0x00;
constexpr uint8_t kGapLarge = 0x2A;  // fewer than 15 sectors per track
constexpr uint8_t kGapSmall = 0x1B;

// BIOS diskette status codes returned by DiskErrorCode (and, for the ones
// this layer never gives, by the BIOS itself).
constexpr uint8_t kDiskErrBadCommand = 0x01;
constexpr uint8_t kDiskErrAddressMark = 0x02;
constexpr uint8_t kDiskErrWriteProtect = 0x03;
constexpr uint8_t kDiskErrNotFound = 0x04;
constexpr uint8_t kDiskErrOverrun = 0x08;
constexpr uint8_t kDiskErrDmaBoundary = 0x09;
constexpr uint8_t kDiskErrCrc = 0x10;
constexpr uint8_t kDiskErrController = 0x20;  // none of the above in ST1
constexpr uint8_t kDiskErrSeek = 0x40;
constexpr uint8_t kDiskErrTimeout = 0x80;

// The colour the disk operations grow the progress bars in.
constexpr uint8_t kProgressBarColour = 14;

// The hooks other layers fill in.
using StoreWorkHook = void (*)();
using DrawProgressFn = void (*)(uint8_t side, uint16_t i, uint16_t total, uint8_t colour);
using ShowCylinderHeadFn = void (*)(uint8_t side, uint8_t cylinder, uint8_t head);

// What the progress display of the transfer under way shows.
struct TransferProgressRec {
  uint8_t Side = 0;  // 0 source (reading), 1 target (writing)
  uint8_t Cylinder = 0;
  uint8_t Head = 0;
  bool Bar = false;  // the bar grows only in the first phase of a cylinder
  bool operator==(const TransferProgressRec&) const = default;
};

struct TrackOpsState {
  uint8_t TrackSectors = 18;
  uint8_t RwGap = kGapSmall;
  uint8_t DoubleStep = 0;
  uint8_t StartSector = 1;
  // Sectors `StartSector` moves on from one cylinder to the next: the disk
  // speed (2 fast, 3 normal, 4 slow), so that the first sector asked for
  // arrives soon after the head has stepped and settled.
  uint8_t SkewAdvance = 3;
  uint8_t ShowProgress = 0;
  // The overlapped step run while the controller moves a cylinder: the track
  // store puts its store (reading) or fetch (writing) here. It must guard
  // itself so that repeated calls within one cylinder do nothing.
  StoreWorkHook StoreWork = nullptr;
  // Progress displays, filled in by the screen layer; unset means none.
  DrawProgressFn DrawProgressHook = nullptr;
  ShowCylinderHeadFn ShowCylinderHeadHook = nullptr;
  TransferProgressRec TransferProgress;
  bool operator==(const TrackOpsState&) const = default;
};
inline TrackOpsState TrackOps;
inline uint8_t& TrackSectors = TrackOps.TrackSectors;
inline uint8_t& RwGap = TrackOps.RwGap;
inline uint8_t& DoubleStep = TrackOps.DoubleStep;
inline uint8_t& StartSector = TrackOps.StartSector;
inline uint8_t& SkewAdvance = TrackOps.SkewAdvance;
inline uint8_t& ShowProgress = TrackOps.ShowProgress;

bool FdcSpecify(uint8_t step_rate);
// slot 0 = source, 1 = target: loads `DataRate`, `TrackSectors`, `RwGap`,
// `DoubleStep` and programs the controller for them.
void SelectDriveFormat(uint8_t slot);
void FdcSeek(uint8_t drive, uint8_t cylinder);
bool FdcRecalibrate(uint8_t drive);
// True when an ID was read; its sector number is `ResultBuffer`[6].
bool FdcReadId(uint8_t drive, uint8_t head);
void PrepareDrive(uint8_t drive, uint8_t cylinder, uint16_t spin_up_ms, uint8_t pre_seek);
// Both heads from `StartSector` of head 0 in rotational order; read or write
// by `DmaMode`. The cylinder lands in `DmaBuffer` in image order.
void TransferCylinder(uint8_t drive, uint8_t cylinder);
void TransferTrack(uint8_t drive, uint8_t cylinder, uint8_t head);
void ReadSector(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t sector);
// Sector 1 of head 0 to offset 0 of `DmaBuffer`; one attempt.
void ReadBootSector(uint8_t drive);
uint8_t DiskErrorCode();

// `StartSector` advanced by n sectors, wrapping after `sectors`.
constexpr uint8_t AdvanceSector(uint8_t start, uint8_t n, uint8_t sectors) {
  unsigned s = unsigned(start) + n;
  while (sectors != 0 && s > sectors) s -= sectors;
  return uint8_t(s);
}

}  // namespace trevilon
