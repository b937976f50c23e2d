#include "store/track_store.h"

#include <algorithm>

#include "config/message_numbers.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

constexpr char kTempFileSuffix[] = ":\\trevilon.tmp";
constexpr uint8_t kFirstHardDrive = 3;  // C:
constexpr uint8_t kLastTempDrive = 15;  // O:
constexpr uint8_t kOpenReadWrite = 2;

void Fail() { TrackStore.StoreFailed = 1; }

bool InXms(uint8_t slot) { return XmsInUse && slot < XmsCylinders; }

// Byte offset of a slot in the temporary file.
uint32_t FileOffset(uint8_t slot) {
  uint32_t s = XmsInUse ? uint32_t(slot - XmsCylinders) : slot;
  return s * CylinderBytes;
}

// An XMS move with `SpareOffset` set for it, put back afterwards.
bool MoveAt(uint8_t direction, uint16_t spare_offset, uint16_t length, uint32_t offset) {
  uint16_t saved = SpareOffset;
  SpareOffset = spare_offset;
  bool ok = XmsMove(direction, length, offset);
  SpareOffset = saved;
  return ok;
}

// Creates the temporary file on a drive with more than `needed` bytes free.
bool CreateTempFile(int32_t needed) {
  bool upper = false;
  uint8_t drive = ChooseTempDrive(needed, &upper);
  if (drive == 0) return false;
  TrackStore.TempFileName = std::string(1, char((upper ? 'A' : 'a') + drive - 1)) + kTempFileSuffix;
  platform::dos::Result r = platform::dos::Create(TrackStore.TempFileName);
  if (!r.ok) return false;
  TempFile = r.value;
  TempFileOpen = 1;
  TrackStore.TempFileHandleOpen = 1;
  return true;
}

// Exactly `length` bytes between the temporary file's current position and
// SpareBuffer:offset.
bool FileTransfer(bool write, uint16_t offset, uint16_t length) {
  if (!TrackStore.TempFileHandleOpen) return false;
  platform::dos::Result r = write ? platform::dos::Write(TempFile, SpareBuffer, offset, length)
                                  : platform::dos::Read(TempFile, SpareBuffer, offset, length);
  return r.ok && r.value == length;
}

bool FileSeek(uint32_t position) {
  if (!TrackStore.TempFileHandleOpen) return false;
  return platform::dos::Seek(TempFile, 0, int32_t(position)).ok;
}

// One whole slot between the start of SpareBuffer and the store, at the
// sequential position.
bool MoveSlot(uint8_t direction) {
  if (CylinderBytes == 0 || CylinderBytes > kTrackBufferBytes) return false;
  if (InXms(CylindersMoved)) {
    bool ok = MoveAt(direction, 0, CylinderBytes, XmsOffset);
    XmsOffset += CylinderBytes;
    return ok;
  }
  return FileTransfer(direction == 0, 0, CylinderBytes);
}

bool SectorAccess(bool write, uint16_t first, uint16_t count) {
  if (TrackStore.StoreFailed) return false;
  if (count == 0) return true;
  uint16_t per_cylinder = uint16_t(2 * SourceSectors);
  if (count > kMaxSectorRun || per_cylinder == 0 || CylinderBytes != per_cylinder * kSectorBytes ||
      uint32_t(SpareOffset) + uint32_t(count) * kSectorBytes > kTrackBufferBytes) {
    Fail();
    return false;
  }
  uint32_t sector = first;
  uint16_t at = SpareOffset;
  uint16_t left = count;
  // Cylinder by cylinder: a run that leaves one cylinder continues in the
  // next only when that one has a slot of its own.
  while (left > 0) {
    uint32_t c = sector / per_cylinder;
    uint16_t r = uint16_t(sector % per_cylinder);
    if (c >= kImageCylinders || CylinderStored[c] == 0) {
      Fail();
      return false;
    }
    uint16_t n = std::min<uint16_t>(left, uint16_t(per_cylinder - r));
    uint16_t bytes = uint16_t(n * kSectorBytes);
    uint8_t slot = StoreSlot(uint8_t(c));
    uint32_t pos = uint32_t(r) * kSectorBytes;
    bool ok;
    if (InXms(slot)) {
      ok = MoveAt(write ? 0 : 1, at, bytes, uint32_t(slot) * CylinderBytes + pos);
    } else {
      // A conversion may store its plan in a slot beyond what the read pass
      // needed: the file is made then.
      if (write && !TempFileOpen) ok = CreateTempFile(int32_t(FileOffset(slot) + CylinderBytes));
      else ok = true;
      ok = ok && FileSeek(FileOffset(slot) + pos) && FileTransfer(write, at, bytes);
    }
    if (!ok) {
      Fail();
      return false;
    }
    at = uint16_t(at + bytes);
    sector += n;
    left = uint16_t(left - n);
  }
  return true;
}

// Reads image sectors to SpareBuffer:at.
bool ReadAt(uint16_t at, uint16_t first, uint16_t count) {
  SpareOffset = at;
  return ReadImageSectors(first, count);
}

// The next target cylinder from the new system area and the planned source
// clusters; bytes laid down past its end begin the next one.
void AssembleTargetCylinder() {
  uint32_t t = uint32_t(TargetSectors) * 2 * kSectorBytes;
  if (t == 0 || t > kTrackBufferBytes || SourceClusterSectors == 0) {
    Fail();
    return;
  }
  if (SpareOffset > t) {
    uint16_t carry = uint16_t(SpareOffset - t);
    // A drive target has exchanged the buffers since the last assembly; an
    // image target keeps writing from the spare buffer.
    uint16_t from = TargetDrive == 2 ? SpareBuffer : DmaBuffer;
    platform::MoveMemory(SpareBuffer, 0, from, uint16_t(t), carry);
    SpareOffset = carry;
  } else if (SpareOffset == t) {
    SpareOffset = 0;
  }
  if (RelayoutPos == 0 && ClusterPlanWord(0) == plan::kSystemArea) {
    bool ok;
    if (TargetDataStart > SourceDataStart) {
      ok = ReadAt(0, 0, SourceDataStart) &&
           ReadAt(uint16_t(SourceDataStart * kSectorBytes), ExtraSystemStart,
                  uint16_t(TargetDataStart - SourceDataStart));
    } else {
      ok = ReadAt(0, 0, TargetDataStart);
    }
    if (!ok) return;
    SpareOffset = uint16_t(TargetDataStart * kSectorBytes);
    RelayoutPos = 2;
  }
  uint16_t cluster_bytes = uint16_t(SourceClusterSectors * kSectorBytes);
  while (SpareOffset < t) {
    uint16_t w = ClusterPlanWord(RelayoutPos);
    if (w == plan::kEnd) break;
    uint32_t first = SourceDataStart + uint32_t(SourceClusterSectors) * (uint32_t(w) - 2);
    if (w < 2 || w > plan::kMarkerAbove || first + SourceClusterSectors > 0xFFFF) {
      Fail();  // the plan cannot hold this
      return;
    }
    if (!ReadAt(SpareOffset, uint16_t(first), SourceClusterSectors)) return;
    SpareOffset = uint16_t(SpareOffset + cluster_bytes);
    RelayoutPos = uint16_t(RelayoutPos + 2);
    uint16_t m = ClusterPlanWord(RelayoutPos);
    if (m > plan::kMarkerAbove && m != plan::kEnd) {
      if (m == plan::kChainEndPad) {
        if (SpareOffset + kSectorBytes > kTrackBufferBytes) {
          Fail();
          return;
        }
        platform::FillMemory(SpareBuffer, SpareOffset, 0, kSectorBytes);
        SpareOffset = uint16_t(SpareOffset + kSectorBytes);
      } else if (m == plan::kChainEndTrim) {
        SpareOffset = uint16_t(SpareOffset - kSectorBytes);
      }
      RelayoutPos = uint16_t(RelayoutPos + 2);
    }
  }
  if (SpareOffset < t) {
    // The plan has ended: the rest of the disk holds no file data.
    platform::FillMemory(SpareBuffer, SpareOffset, 0, t - SpareOffset);
    SpareOffset = 0;
  } else if (SpareOffset == t) {
    SpareOffset = 0;
  }
}

}  // namespace

uint8_t ChooseTempDrive(int32_t needed, bool* upper) {
  std::string value = platform::dos::GetEnv("TEMP").value_or("");
  if (value.empty()) value = platform::dos::GetEnv("TMP").value_or("");
  if (value.size() >= 2 && value[1] == ':') {
    char letter = value[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'Z') {
      uint8_t drive = uint8_t(letter - 'A' + 1);
      if (drive >= kFirstHardDrive && platform::dos::DiskFree(drive) > needed) {
        *upper = true;
        return drive;
      }
    }
  }
  for (uint8_t drive = kFirstHardDrive; drive <= kLastTempDrive; ++drive) {
    if (platform::dos::DiskFree(drive) > needed) {
      *upper = false;
      return drive;
    }
  }
  return 0;
}

bool PrepareStore() {
  DeleteTempFile();
  TrackStore.RelayoutFetch = 0;
  TrackStore.StoreFailed = 0;
  TrackStore.StoreFailureShown = 0;
  TrackStore.SlotsStored = 0;
  int32_t needed = XmsInUse ? (int32_t(BytesToCopy / 1024) - int32_t(XmsKb)) * 1024 : int32_t(BytesToCopy);
  if (needed > 0 && !CreateTempFile(needed)) {
    ShowDiskError(msg::kNotEnoughRoom);
    return false;
  }
  XmsOffset = 0;
  CylinderBytes = uint16_t(SourceSectors * 1024);
  XmsCylinders = SourceSectors == 0 ? 0 : uint8_t(std::min<unsigned>(XmsKb / SourceSectors, kMaxXmsCylinders));
  CylindersMoved = 0;
  return true;
}

void StoreCylinder() {
  if (StoreStepDone == 1) return;
  StoreStepDone = 1;
  if (TrackStore.StoreFailed) return;
  if (MoveSlot(0)) {
    TrackStore.SlotsStored = uint8_t(CylindersMoved + 1);
  } else {
    Fail();
  }
  ++CylindersMoved;
}

void FetchCylinder() {
  if (StoreStepDone == 1) return;
  StoreStepDone = 1;
  if (TrackStore.StoreFailed) return;
  if (TrackStore.RelayoutFetch) {
    AssembleTargetCylinder();
  } else if (CylindersMoved == TrackStore.SlotsStored) {
    // The look-ahead during the last cylinder's write: nothing follows.
  } else if (CylindersMoved > TrackStore.SlotsStored || !MoveSlot(1)) {
    Fail();  // never hand out a cylinder the store does not hold
  }
  ++CylindersMoved;
}

bool ReadImageSectors(uint16_t first, uint16_t count) { return SectorAccess(false, first, count); }
bool WriteImageSectors(uint16_t first, uint16_t count) { return SectorAccess(true, first, count); }

uint8_t StoreSlot(uint8_t cylinder) {
  uint8_t s = 0;
  for (uint8_t b = 0; b < cylinder && b < kImageCylinders; ++b)
    if (CylinderStored[b] != 0) ++s;
  return s;
}

bool OpenTempFile() {
  if (!TempFileOpen) return true;
  if (TrackStore.TempFileHandleOpen) return FileSeek(0);
  platform::dos::Result r = platform::dos::Open(TrackStore.TempFileName, kOpenReadWrite);
  if (!r.ok) return false;
  TempFile = r.value;
  TrackStore.TempFileHandleOpen = 1;
  return true;
}

void CloseTempFile() {
  if (!TrackStore.TempFileHandleOpen) return;
  platform::dos::Close(TempFile);
  TrackStore.TempFileHandleOpen = 0;
}

void DeleteTempFile() {
  CloseTempFile();
  if (!TempFileOpen) return;
  platform::dos::Delete(TrackStore.TempFileName);
  TempFileOpen = 0;
}

bool RewindStore() {
  SpareOffset = 0;
  CylindersMoved = 0;
  XmsOffset = 0;
  if (!OpenTempFile()) {
    Fail();
    return false;
  }
  return true;
}

bool RestoreClusterPlan() {
  SpareOffset = 0;
  bool ok = ReadImageSectors(TrackStore.PlanSector, kClusterPlanSectors);
  if (ok) platform::MoveMemory(WorkSegment, kClusterPlanOffset, SpareBuffer, 0, kClusterPlanBytes);
  RelayoutPos = 0;
  SpareOffset = 0;
  return ok;
}

uint16_t ClusterPlanWord(uint16_t byte_index) {
  if (uint32_t(byte_index) + 2 > kClusterPlanBytes) return plan::kEnd;
  return platform::Peek16(WorkSegment, uint16_t(kClusterPlanOffset + byte_index));
}

void SetClusterPlanWord(uint16_t byte_index, uint16_t word) {
  if (uint32_t(byte_index) + 2 > kClusterPlanBytes) return;
  platform::Poke16(WorkSegment, uint16_t(kClusterPlanOffset + byte_index), word);
}

bool ReportStoreFailure() {
  if (!TrackStore.StoreFailed) return false;
  if (!TrackStore.StoreFailureShown) {
    TrackStore.StoreFailureShown = 1;
    ShowDiskError(msg::kNotEnoughRoom);
  }
  return true;
}

}  // namespace trevilon
