#include "copy/source_analysis.h"

#include <cstring>

#include "config/message_numbers.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/input.h"
#include "gui/drive_bay.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "screens/main_screen.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

// What the re-laid-out system area may need beyond the source's (33 sectors).
constexpr uint32_t kRelayoutReserve = 16896;

uint8_t Boot8(uint16_t off) { return platform::Peek8(DmaBuffer, off); }
uint16_t Boot16(uint16_t off) { return platform::Peek16(DmaBuffer, off); }

bool BackupMarked() {
  char marker[8];
  platform::ReadMemory(DmaBuffer, bootsec::kBackupMarker, marker, 8);
  return std::memcmp(marker, kBackupMarkerText, 8) == 0 && Boot8(bootsec::kBackupMarkerValid) == 0;
}

// The program's own extra-sector format counts the extra sector in its BPB
// already; the outside backup program's disks show the standard count.
bool OwnFormat() {
  char oem[8];
  platform::ReadMemory(DmaBuffer, bootsec::kOemName, oem, 8);
  return std::memcmp(oem, kOemNameText, 8) == 0;
}

}  // namespace

uint8_t BootTrackSectors(bool* extra_layout) {
  const bool marked = BackupMarked();
  if (extra_layout) *extra_layout = marked;
  const uint8_t s = Boot8(bootsec::kTrackSectors);
  return marked && !OwnFormat() ? uint8_t(s + 1) : s;
}

namespace {

bool Refuse() {
  ShowDiskError(msg::kSourceNotAcceptable);
  return false;
}

// Step 2: opens the numbered source image and reads its header and
// cylinder 0. False when it cannot go on (reported, or the series ended).
bool OpenNumberedSource() {
  Series.WorkingSourceName = MainScreen.SourceEditRec.Text;
  if (CopyCount == 0) SourceNumber = NameStartNumber(Series.WorkingSourceName);
  if (HasWildcard(Series.WorkingSourceName)) ApplyNumber(Series.WorkingSourceName, SourceNumber);
  const uint8_t opened = OpenSourceImage(Series.WorkingSourceName);
  if (opened == kImageNotReadable) {
    if (CopyCount > 0) {
      // The numbered series has run out of files: a quiet, successful end.
      LastError = 0;
      return false;
    }
    ShowDiskError(msg::kSourceImageNotOpened);
    return false;
  }
  if (opened != kImageOk || !StatusesValid()) return Refuse();
  if (ImageFlags & ImageFlagPacked) return ReadImageCylinder(0) || Refuse();
  // A plain image: the boot sector tells how long cylinder 0 is. The
  // extra-sector layout is recognised from the same sector, so cylinder 0
  // is read with its extra sector too.
  if (!ReadImageBlock(0, kSectorBytes)) return Refuse();
  const uint16_t sectors = BootTrackSectors();
  if (sectors == 0 || uint32_t(sectors) * 1024 > kTrackBufferBytes) return Refuse();
  return ReadImageBlock(kSectorBytes, uint16_t(sectors * 1024 - kSectorBytes)) || Refuse();
}

// Steps 13: the volume label and the entries in use, from the root
// directory behind two FATs, as far as cylinder 0 holds it.
void ReadRootDirectory() {
  VolumeLabel.clear();
  Geometry.RootEntriesInUse = 0;
  const uint32_t start = uint32_t(SourceFatSectors) * 1024 + kSectorBytes;
  const uint32_t end = start + uint32_t(SourceRootSectors) * kSectorBytes;
  const uint32_t held = uint32_t(SourceSectors) * 1024;
  for (uint32_t off = start; off < end && off + dirent::kBytes <= held; off += dirent::kBytes) {
    const uint8_t first = Boot8(uint16_t(off));
    if (first == dirent::kFree || first == dirent::kDeleted) continue;
    ++Geometry.RootEntriesInUse;
    if (!VolumeLabel.empty() || !(Boot8(uint16_t(off + dirent::kAttribute)) & kAttrVolumeLabel)) continue;
    char name[12] = {};
    platform::ReadMemory(DmaBuffer, uint16_t(off), name, 11);
    std::string label(name, 11);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    VolumeLabel = label;
  }
}

// Step 15, extra-sector layout chosen: the backup's control cylinder says
// where its data ends; nothing behind it is copied.
bool TrimToBackupData() {
  const uint8_t k = Boot8(bootsec::kBackupControlCylinder);
  if (k > 0 && SourceDrive != kImageFileDrive) {
    WindowsCriticalSection(CriticalSection::kEnter);
    WindowsCriticalSection(CriticalSection::kEnter);
    FdcSeek(SourceDrive, k);
    SwapTrackBuffers();
    ShowProgress = 0;
    ShowCylinderHead(0, k, 0);
    ReadSourceCylinder(SourceDrive, k);
    ShowProgress = 1;
    SwapTrackBuffers();
    if (FdcStatus != kFdcOk) return Refuse();
    FdcSeek(SourceDrive, 0);
    WindowsCriticalSection(CriticalSection::kLeave);
    const unsigned e = (k + platform::Peek8(SpareBuffer, 7) / 2 + 1) & 0xFF;
    for (unsigned c = e; c < kMaxCylinders; ++c) CylinderStatus[c] = 0;
  }
  ConvertToFormat.Checked = false;
  SkewFormatCheck.Checked = false;
  return true;
}

// The FAT12 entry of cluster k from the first FAT; an entry that cylinder 0
// does not hold counts as in use, so nothing is left out.
uint16_t FatEntry(uint16_t k) {
  const uint32_t off = kSectorBytes + uint32_t(k) + k / 2;
  if (off + 2 > uint32_t(SourceSectors) * 1024) return 0xFFF;
  const uint16_t word = Boot16(uint16_t(off));
  return (k & 1) ? uint16_t(word >> 4) : uint16_t(word & 0x0FFF);
}

// Step 15, used cylinders only.
bool MarkUsedCylinders() {
  for (unsigned c = 0; c < kMaxCylinders; ++c) CylinderStatus[c] = 0;
  if (SourceClusterSectors == 0) return Refuse();
  const int32_t sectors = 2 * int32_t(SourceSectors) * SourceCylinders;
  HighestCluster = uint16_t(int16_t((sectors - SourceDataStart) / SourceClusterSectors + 1));
  int32_t used = 0;
  const uint32_t per_cylinder = 2u * SourceSectors;
  for (int32_t k = 2; k <= int16_t(HighestCluster); ++k) {
    if (FatEntry(uint16_t(k)) == 0) continue;
    const uint32_t first = SourceDataStart + uint32_t(k - 2) * SourceClusterSectors;
    for (uint32_t s = first; s < first + SourceClusterSectors; ++s)
      if (s / per_cylinder < kMaxCylinders) CylinderStatus[s / per_cylinder] = 1;
    used += int32_t(SourceClusterSectors) * kSectorBytes;
  }
  CylinderStatus[0] = 1;
  if (ConvertToFormat.Checked && (int32_t(TargetCapacity) - int32_t(TargetDataStart) * kSectorBytes < used ||
                                  Geometry.RootEntriesInUse > TargetRootEntries)) {
    ShowDiskError(msg::kConvertedDataTooLarge);
    return false;
  }
  return true;
}

// A conversion rebuilds the file system from the FAT at sector 1 and the
// root behind the FATs, in sectors of 512 bytes: a boot sector that puts
// them elsewhere or describes no FAT12 file system would give a disk that
// nothing can read.
bool RelayoutPossible() {
  if (Boot16(bootsec::kBytesPerSector) != kSectorBytes || Boot16(bootsec::kReservedSectors) != 1) return false;
  const uint8_t cluster = Boot8(bootsec::kClusterSectors), fats = Boot8(bootsec::kFatCount);
  if (cluster == 0 || (cluster & (cluster - 1)) != 0 || fats < 1 || fats > 2) return false;
  const uint32_t fat_sectors = Boot16(bootsec::kFatSectors), root_entries = Boot16(bootsec::kRootEntries);
  if (fat_sectors == 0 || root_entries == 0) return false;
  const uint32_t data_start = 1 + fats * fat_sectors + root_entries * 32 / kSectorBytes;
  const uint32_t total = Boot16(bootsec::kTotalSectors);
  if (data_start > 0xFF || data_start >= total) return false;
  // The FAT must hold an entry for every cluster (12 bits each).
  const uint32_t clusters = (total - data_start) / cluster;
  return (clusters + 2) * 3 / 2 <= fat_sectors * kSectorBytes;
}

void ChooseStandardFormat(uint8_t media) {
  switch (media) {
    case mediabyte::k1440:
      StdLastCylinder = 79;
      StdSectors = SourceSectors >= 36 ? 36 : 18;
      break;
    case mediabyte::k720:
      StdLastCylinder = 79;
      StdSectors = SourceSectors >= 15 ? 15 : 9;
      break;
    case mediabyte::k640:
      StdLastCylinder = 79;
      StdSectors = 8;
      break;
    case mediabyte::k360:
      StdLastCylinder = 39;
      StdSectors = 9;
      break;
    case mediabyte::k320:
      StdLastCylinder = 39;
      StdSectors = 8;
      break;
    default: break;
  }
}

}  // namespace

uint8_t SelectedLayout() {
  // The options snapshot taken before the command holds the layout the
  // main screen had selected.
  return MainScreen.Snapshot.LayoutKind == kLayoutExtraSector ? kLayoutExtraSector : kLayoutNormal;
}

bool MediaAccepted(uint8_t m) {
  return (m >= 0xF0 && m <= 0xF9) || m == 0xFB || m == 0xFD || m == 0xFF;
}

bool StatusesValid() {
  for (unsigned c = 0; c < kMaxCylinders; ++c)
    if (CylinderStatus[c] > 2) return false;
  return true;
}

bool AnalyseSource() {
  LastError = msg::kSourceNotAcceptable;
  for (unsigned i = 0; i < kMaxCylinders; ++i) CylinderStatus[i] = 1;
  ImageFlags = 1;
  for (unsigned i = 0; i < kStoreMapBytes; ++i) CylinderStored[i] = 1;

  if (SourceDrive == kImageFileDrive && !OpenNumberedSource()) return false;

  const uint8_t s = Boot8(bootsec::kTrackSectors);
  const uint8_t media = Boot8(bootsec::kMedia);
  if (!MediaAccepted(media) || s < 1 || s > kMaxBootSectors || !StatusesValid()) return Refuse();

  SkewAdvance = DiskSpeed;
  const uint16_t cylinders = uint16_t(Boot16(bootsec::kTotalSectors) / (2 * s));
  bool backup_marked = false;
  SourceSectors = BootTrackSectors(&backup_marked);
  LayoutKind = backup_marked ? kLayoutExtraSector : kLayoutNormal;
  // The status table has room for 85 cylinders, a track buffer for 39
  // sectors a head: a boot sector claiming more cannot be a diskette.
  if (cylinders == 0 || cylinders > kMaxCylinders || uint32_t(SourceSectors) * 1024 > kTrackBufferBytes)
    return Refuse();
  SourceCylinders = uint8_t(cylinders);
  SourceTrackBytes = uint16_t(SourceSectors * kSectorBytes);
  platform::Shows(platform::Shown::kPassStarted, platform::kShownReading, SourceDrive, SourceCylinders);
  // An image's cylinder 0 was read when it was opened.
  if (SourceDrive == kImageFileDrive)
    platform::Shows(platform::Shown::kCylinderDone, kImageFileDrive, 0, platform::kDidRead);

  if (SourceDrive != kImageFileDrive) {
    WindowsCriticalSection(CriticalSection::kEnter);
    SelectDriveFormat(0);
    StoreStepDone = 1;
    StartSector = AdvanceSector(FdcReadId(SourceDrive, 0) ? ResultBuffer[6] : 1, 1, SourceSectors);
    HideMouse();
    ReadSourceCylinder(SourceDrive, 0);
    ShowMouse();
    if (FdcStatus != kFdcOk) return false;
  }

  ChooseStandardFormat(media);

  TargetSectors = SourceSectors;
  TargetCylinders = SourceCylinders;
  if (ConvertToFormat.Checked && TargetFormatCode != formatcode::kAsSource) {
    LoadStandardFormat();
    TargetSectors = StdSectors;
    TargetCylinders = uint8_t(StdLastCylinder + 1);
  } else {
    TargetBpb = {media, Boot8(bootsec::kClusterSectors), Boot8(bootsec::kFatSectors), Boot16(bootsec::kRootEntries)};
  }
  TargetTrackBytes = uint16_t(TargetSectors * kSectorBytes);
  TargetCapacity = 2u * TargetTrackBytes * TargetCylinders;

  SourceHasSerial = Boot8(bootsec::kSignature) == kExtendedBootSignature ? 1 : 0;
  VolumeSerial = platform::Peek32(DmaBuffer, bootsec::kSerial);

  SourceClusterSectors = Boot8(bootsec::kClusterSectors);
  SourceFatSectors = Boot16(bootsec::kFatSectors);
  SourceRootSectors = uint16_t(uint16_t(Boot16(bootsec::kRootEntries) * 32) / kSectorBytes);
  SourceDataStart = uint8_t(Boot8(bootsec::kFatCount) * SourceFatSectors + 1 + SourceRootSectors);
  TargetDataStart = uint8_t(uint16_t(TargetRootEntries * 32) / kSectorBytes + 2 * TargetFatSectors + 1);

  ReadRootDirectory();

  for (unsigned i = 0; i < kMaxCylinders; ++i) CylinderStored[i] = CylinderStatus[i];
  CylinderStored[kMaxCylinders] = ImageFlags;

  const bool extra_chosen = LayoutKind == kLayoutExtraSector && SelectedLayout() == kLayoutExtraSector;
  if (ConvertToFormat.Checked && !extra_chosen && !RelayoutPossible()) return Refuse();
  if (extra_chosen) {
    if (!TrimToBackupData()) return false;
  } else if (UsedCylindersOnly.Checked) {
    if (!MarkUsedCylinders()) return false;
  }

  BytesToCopy = 0;
  for (unsigned c = 0; c < kMaxCylinders; ++c) {
    // Nothing behind the last cylinder is copied, so the statuses of an
    // image written from this source name no records it lacks.
    if (c >= SourceCylinders) {
      CylinderStatus[c] = 0;
      continue;
    }
    if (CylinderStatus[c] == 0) continue;
    BytesToCopy += 2u * SourceTrackBytes;
    CylinderStatus[c] = CylinderStored[c];
  }
  if (ConvertToFormat.Checked) {
    if (TargetDataStart > SourceDataStart) BytesToCopy += uint32_t(TargetDataStart - SourceDataStart) * kSectorBytes;
    BytesToCopy += kRelayoutReserve;
  }
  LastError = 0;
  return true;
}

}  // namespace trevilon
