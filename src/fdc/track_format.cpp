/*
 * Formats one head of a cylinder and settles the data rate of a disk. `FormatTrack` has
 * `BuildFormatIdList` lay out four bytes per sector (cylinder, head, sector number, size code) and
 * lets DMA feed that list to the controller; sector counts, gap and skew come from shared state
 * set beforehand. `ProbeDataRate` finds a rate by trial reads of the boot sector, while
 * `TargetRateFor` picks one from the media byte.
 */
#include "fdc/track_format.h"

#include "state/geometry_state.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/input.h"
#include "platform/bios.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "state/memory_state.h"

namespace trevilon {

namespace {

constexpr uint8_t kAttempts = 4;

// DMA for the ID list, wherever it was built: `DmaSetup` takes the page
// from `DmaBuffer`, so point that at the list's page for the moment.
void SetUpIdListDma(platform::FarPtr list, uint16_t count) {
  // With `DmaBuffer` 0x2345 and offset 39000 the list lies at 0x2CCA8: address 0xCCA8 in page 2,
  // so `DmaBuffer` briefly becomes 0x2000.
  uint32_t physical = uint32_t(list.seg) * 16 + list.off;
  uint16_t saved = DmaBuffer;
  DmaBuffer = uint16_t((physical >> 16) << 12);
  DmaSetup(uint16_t(physical), count);
  DmaBuffer = saved;
}

}  // namespace

uint8_t ProbeStartIndex(uint8_t drive_type) {
  switch (drive_type) {
    case formatcode::k360: return 0;
    case formatcode::k720: return 1;
    case formatcode::k1440:
    case formatcode::k2880: return 3;
    default: return 2;
  }
}

uint8_t SkewedFirstSector(uint8_t cylinder, uint8_t head, uint8_t track_sectors, uint8_t target_sectors) {
  const int step = track_sectors >= 36 ? 5 : 4;
  int f = int(target_sectors) - step + 1 - head;
  // With 18 sectors and head 0, cylinders 0 to 4 start with sectors 15, 11, 7, 3 and 17; the last
  // one wraps as 18 - (4 - 3).
  for (int c = 1; c <= cylinder; ++c) f = f > step ? f - step : int(track_sectors) - (step - f);
  // Tracks shorter than the step would leave the range; keep it a sector.
  if (track_sectors != 0) {
    while (f < 1) f += track_sectors;
    while (f > track_sectors) f -= track_sectors;
  }
  return uint8_t(f);
}

bool InterleaveWanted(uint8_t std_sectors, uint8_t track_sectors, uint8_t drive_type) {
  return std_sectors == 18 && (track_sectors == 21 || drive_type == formatcode::k1200);
}

// The address follows `DmaBuffer`, so the track buffers must not be swapped between building the
// list and formatting with it.
platform::FarPtr IdListAddress(uint8_t track_sectors) {
  if (track_sectors <= kIdListMaxSectors) return {kIdListOffset, DmaBuffer};
  return {kWorkIdListOffset, WorkSegment};
}

void BuildFormatIdList(uint8_t drive, uint8_t cylinder, uint8_t head) {
  const platform::FarPtr list = IdListAddress(TrackSectors);
  uint8_t first = SkewFormat ? SkewedFirstSector(cylinder, head, TrackSectors, TargetSectors) : 1;
  StartSector = first;

  uint8_t r = first;
  for (uint16_t i = 0; i < TargetSectors; ++i) {
    const uint8_t id[4] = {cylinder, head, r, kSectorSizeCode};
    platform::WriteMemory(list.seg, uint16_t(list.off + i * 4), id, 4);
    r = r >= TargetSectors ? 1 : uint8_t(r + 1);
  }

  if (!InterleaveWanted(StdSectors, TrackSectors, DriveType[drive & 1])) return;
  // The sequence as laid out so far goes to the work segment; its first
  // half then fills the even positions and its second half the odd ones.
  const uint8_t n = TrackSectors;
  // Only the sector number moves, since the other three bytes are the same in every entry. Without
  // the copy, the loop below would overwrite numbers it has yet to read.
  for (uint8_t i = 0; i < n; ++i)
    platform::Poke8(WorkSegment, i, platform::Peek8(list.seg, uint16_t(list.off + i * 4 + 2)));
  // Rounded up because an odd track has one more even position: 21 sectors split into 11 and 10.
  // The run 1 to 18 becomes 1, 10, 2, 11 and so on up to 9, 18.
  const uint8_t half = uint8_t((n + 1) / 2);
  StartSector = platform::Peek8(WorkSegment, n % 2 ? 0 : half);
  for (uint8_t pos = 0; pos < n; ++pos) {
    uint8_t from = pos % 2 == 0 ? uint8_t(pos / 2) : uint8_t(half + pos / 2);
    platform::Poke8(list.seg, uint16_t(list.off + pos * 4 + 2), platform::Peek8(WorkSegment, from));
  }
}

// The head must already stand on the cylinder: its number goes only into the ID list, and the
// command does not seek.
void FormatTrack(uint8_t drive, uint8_t cylinder, uint8_t head) {
  DmaMode = kDmaModeWrite;
  KeepMotorRunning();
  CommandBuffer[1] = kFormatTrackCommand;
  CommandBuffer[2] = HeadAndDrive(head, drive);
  CommandBuffer[3] = kSectorSizeCode;
  CommandBuffer[4] = TrackSectors;
  CommandBuffer[5] = FormatGap;
  CommandBuffer[6] = kFormatFiller;
  BuildFormatIdList(drive, cylinder, head);
  const platform::FarPtr list = IdListAddress(TrackSectors);
  platform::Shows(platform::Shown::kTrack, platform::kShownFormatting, cylinder, head);

  for (uint8_t failed = 0;;) {
    SetUpIdListDma(list, uint16_t(TrackSectors * 4));
    // Cleared before the command goes out, so an interrupt that comes while the progress is being
    // drawn still counts.
    IrqArrived = 0;
    FdcSendCommand(6);
    if (FdcStatus != kFdcOk) return;
    StartTimeout(kFdcTimeoutMs);
    if (head == 0 && TrackOps.DrawProgressHook)
      TrackOps.DrawProgressHook(1, cylinder, TargetCylinders, kProgressBarColour);
    if (TrackOps.ShowCylinderHeadHook) TrackOps.ShowCylinderHeadHook(1, cylinder, head);
    if (!WaitForInterrupt()) {
      FdcStatus = kFdcTimeout;
      return;
    }
    FdcReadResult(7);
    if (FdcStatus != kFdcOk) return;
    if (ResultBuffer[1] & st0::kInterruptCode) FdcStatus = kFdcError;
    // Only an error reported by the controller is tried again, four tries in all; a time-out
    // returns at once.
    if (FdcStatus == kFdcOk || ++failed >= kAttempts) return;
  }
}

void ProbeDataRate(uint8_t drive) {
  int index = ProbeStartIndex(DriveType[drive & 1]);
  for (;;) {
    DataRate = kProbeRates[index];
    // 2.88 MB media are recorded perpendicularly; at 1 Mbit/s the
    // controller finds their sectors only in that mode.
    CommandBuffer[1] = fdccmd::kPerpendicular;
    // The mode stays in force until changed, so the slower rates switch it off again.
    CommandBuffer[2] = DataRate == kRate1000 ? 0x03 : 0x00;
    FdcSendCommand(2);
    platform::Out(fdcport::kCcr, DataRate);
    IoDelay();
    ReadBootSector(drive);
    --index;
    // Only a failed read leads on to the next slower rate; a time-out ends the search. When every
    // rate fails, `DataRate` keeps the slowest, `kRate250`.
    if (FdcStatus == kFdcOk || FdcStatus == kFdcTimeout || index < 0) return;
  }
}

// The 1.2 MB and 2.88 MB formats share their media bytes with 720 KB and 1.44 MB, so the sector
// count tells them apart.
uint8_t TargetRateFor(uint8_t media, uint8_t std_sectors, uint8_t target_drive_type, uint8_t current) {
  const bool in_1200 = target_drive_type == formatcode::k1200;
  switch (media) {
    case mediabyte::k1440: return std_sectors == 36 ? kRate1000 : kRate500;
    case mediabyte::k720:
      if (std_sectors == 15) return kRate500;
      return in_1200 ? kRate300 : kRate250;
    case mediabyte::k640: return in_1200 ? kRate250 : kRate300;
    case mediabyte::k360:
    case mediabyte::k320: return in_1200 ? kRate300 : kRate250;
    default: return current;
  }
}

}  // namespace trevilon
