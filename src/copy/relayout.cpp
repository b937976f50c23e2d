#include "copy/relayout.h"

#include <algorithm>
#include <string>

#include "config/message_numbers.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint16_t kEntryBytes = 32;
constexpr uint8_t kEntryUnused = 0x00;
constexpr uint8_t kEntryDeleted = 0xE5;
constexpr uint8_t kAttrVolume = 0x08;  // also set in long-name entries
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kEntryAttr = 11, kEntryCluster = 26, kEntrySize = 28;
constexpr uint16_t kDotDotCluster = kEntryBytes + kEntryCluster;
// Boot sector fields.
constexpr uint16_t kBootClusterSectors = 0x0D, kBootFatCount = 0x10, kBootRootEntries = 0x11,
                   kBootTotalSectors = 0x13, kBootMedia = 0x15, kBootFatSectors = 0x16, kBootTrackSectors = 0x18;
constexpr uint16_t kLastFat12Cluster = 0xFF6;
constexpr uint16_t kInvalidEntry = 1;  // what GetFatEntry gives outside the FAT

RelayoutState& R = Relayout;

bool Refuse() {
  R.Refused = 1;
  return false;
}

// Whether the store holds the run of sectors at the spare offset as
// ReadImageSectors and WriteImageSectors take it. The source's structures
// may point anywhere: a run the store does not hold is the source's fault
// (the conversion is refused, 36), never a failure of the store.
bool StoreHolds(uint32_t first, uint32_t count) {
  const uint32_t per_cylinder = 2u * SourceSectors;
  if (count == 0) return true;
  if (count > kMaxSectorRun || per_cylinder == 0 || CylinderBytes != per_cylinder * kSectorBytes ||
      uint32_t(SpareOffset) + count * kSectorBytes > kTrackBufferBytes)
    return false;
  for (uint32_t c = first / per_cylinder; c <= (first + count - 1) / per_cylinder; ++c)
    if (c >= kImageCylinders || CylinderStored[c] == 0) return false;
  return true;
}

bool ReadSectors(uint32_t first, uint32_t count) {
  if (!StoreHolds(first, count)) return Refuse();
  return ReadImageSectors(uint16_t(first), uint16_t(count));
}

uint16_t ClusterSector(uint16_t cluster) {
  return uint16_t(SourceDataStart + uint32_t(SourceClusterSectors) * (cluster - 2));
}

// A cluster of the file system whose sectors the store holds (an image
// source may lack cylinders that a corrupt FAT still points into).
bool ValidCluster(uint16_t c) {
  if (c < 2 || c > R.LastSourceCluster) return false;
  uint32_t per_cylinder = 2u * SourceSectors;
  uint32_t first = ClusterSector(c);
  uint32_t last = first + SourceClusterSectors - 1;
  return last / per_cylinder < kImageCylinders && CylinderStored[first / per_cylinder] != 0 &&
         CylinderStored[last / per_cylinder] != 0;
}

// Each source cluster may belong to one chain once.
bool Claim(uint16_t c) {
  uint8_t bit = uint8_t(1u << (c & 7));
  if (R.ClusterSeen[c >> 3] & bit) return Refuse();
  R.ClusterSeen[c >> 3] |= bit;
  return true;
}

bool AppendWord(uint16_t w) {
  // Room is kept for the end word.
  if (uint32_t(RelayoutPos) + 4 > kClusterPlanBytes) return Refuse();
  SetClusterPlanWord(RelayoutPos, w);
  RelayoutPos = uint16_t(RelayoutPos + 2);
  return true;
}

// The source chain from `first` into the plan; *length = its clusters.
bool AppendChain(uint16_t first, uint16_t* length) {
  uint16_t n = 0;
  for (uint16_t c = first;;) {
    if (!ValidCluster(c) || !Claim(c) || !AppendWord(c)) return Refuse();
    ++n;
    uint16_t next = GetFatEntry(c);
    if (next >= kFat12EndOfChain) break;
    c = next;
  }
  *length = n;
  return true;
}

// count new clusters from NextFreeCluster, linked in the new FAT.
bool Allocate(uint16_t count, uint16_t* first) {
  uint32_t fat_entries = uint32_t(TargetFatSectors) * kSectorBytes * 2 / 3;
  uint32_t last = uint32_t(R.NextFreeCluster) + count - 1;
  if (count == 0 || last >= fat_entries || last > kLastFat12Cluster) return Refuse();
  *first = R.NextFreeCluster;
  for (uint16_t k = 0; k < count; ++k) {
    uint16_t c = uint16_t(*first + k);
    SetNewFatEntry(c, k + 1 == count ? kFat12EndOfChain : uint16_t(c + 1));
  }
  R.NextFreeCluster = uint16_t(last + 1);
  return true;
}

bool ReadPiece(bool root, uint16_t cluster) {
  SpareOffset = 0;
  return root ? ReadSectors(R.SourceRootStart, R.RootDirSectors)
              : ReadSectors(ClusterSector(cluster), SourceClusterSectors);
}

bool WritePiece(bool root, uint16_t cluster) {
  if (!R.Writing) return true;
  SpareOffset = 0;
  return root ? WriteImageSectors(R.SourceRootStart, R.RootDirSectors)
              : WriteImageSectors(ClusterSector(cluster), SourceClusterSectors);
}

bool IsDotEntry(uint16_t at, bool dotdot) {
  char name[11];
  platform::ReadMemory(SpareBuffer, at, name, sizeof name);
  std::string want = dotdot ? "..         " : ".          ";
  return std::equal(want.begin(), want.end(), name) && (platform::Peek8(SpareBuffer, at + kEntryAttr) & kAttrDirectory);
}

// The directory whose first piece is in the spare buffer: its old first
// cluster, its new one, and its parent's new one (0 for the root).
bool RelayoutDirectory(bool root, uint16_t old_first, uint16_t new_first, uint16_t parent_new) {
  uint16_t piece = uint16_t(root ? R.RootDirSectors * kSectorBytes : SourceClusterSectors * kSectorBytes);
  uint16_t d = old_first;
  if (!root) {
    if (!IsDotEntry(0, false) || !IsDotEntry(kEntryBytes, true)) return Refuse();
    platform::Poke16(SpareBuffer, kEntryCluster, new_first);
    platform::Poke16(SpareBuffer, kDotDotCluster, parent_new);
  }
  for (bool first_piece = true;; first_piece = false) {
    for (uint16_t at = first_piece && !root ? 2 * kEntryBytes : 0; at < piece; at = uint16_t(at + kEntryBytes)) {
      uint8_t lead = platform::Peek8(SpareBuffer, at);
      if (lead == kEntryUnused || lead == kEntryDeleted) continue;
      if (root) ++R.RootEntriesCounted;
      uint8_t attr = platform::Peek8(SpareBuffer, at + kEntryAttr);
      uint16_t c = platform::Peek16(SpareBuffer, at + kEntryCluster);
      uint32_t size = platform::Peek32(SpareBuffer, at + kEntrySize);
      if (attr & kAttrVolume) continue;
      if (attr & kAttrDirectory) {
        if (lead == '.') return Refuse();  // a dot entry out of its place
        if (!ValidCluster(c)) return Refuse();
        uint16_t length = 0;
        if (!AppendChain(c, &length)) return false;
        uint32_t s = uint32_t(length) * SourceClusterSectors;
        bool pad = s % TargetClusterSectors != 0;
        if (!AppendWord(pad ? plan::kChainEndPad : plan::kChainEnd)) return false;
        uint16_t n = 0;
        if (!Allocate(uint16_t((s + (pad ? 1 : 0)) / TargetClusterSectors), &n)) return false;
        platform::Poke16(SpareBuffer, at + kEntryCluster, n);
        if (!WritePiece(root, d)) return Refuse();
        if (++R.DirectoryDepth > kMaxDirectoryDepth) return Refuse();
        if (!ReadPiece(false, c)) return Refuse();
        if (!RelayoutDirectory(false, c, n, root ? 0 : new_first)) return false;
        --R.DirectoryDepth;
        if (!ReadPiece(root, d)) return Refuse();
        continue;
      }
      if (size == 0) {
        // An empty file owns no clusters in the target.
        platform::Poke16(SpareBuffer, at + kEntryCluster, 0);
        continue;
      }
      if (!ValidCluster(c)) return Refuse();
      uint16_t length = 0;
      if (!AppendChain(c, &length)) return false;
      uint32_t s = uint32_t(length) * SourceClusterSectors;
      uint32_t cluster_bytes = uint32_t(TargetClusterSectors) * kSectorBytes;
      uint32_t k = (size + cluster_bytes - 1) / cluster_bytes;
      uint32_t t = k * TargetClusterSectors;
      // One sector of zeros or one taken back is all the plan can adjust.
      if (t > s + 1 || s > t + 1 || k > 0xFFFF) return Refuse();
      if (!AppendWord(t > s ? plan::kChainEndPad : t < s ? plan::kChainEndTrim : plan::kChainEnd)) return false;
      uint16_t n = 0;
      if (!Allocate(uint16_t(k), &n)) return false;
      platform::Poke16(SpareBuffer, at + kEntryCluster, n);
    }
    if (!WritePiece(root, d)) return Refuse();
    if (root) return true;
    uint16_t next = GetFatEntry(d);
    if (next >= kFat12EndOfChain) return true;
    d = next;  // already claimed with the chain
    if (!ValidCluster(d) || !ReadPiece(false, d)) return Refuse();
  }
}

// One walk over the tree; the second also writes.
bool Walk() {
  R.NextFreeCluster = 2;
  R.DirectoryDepth = 0;
  R.RootEntriesCounted = 0;
  std::fill(std::begin(R.ClusterSeen), std::end(R.ClusterSeen), 0);
  platform::FillMemory(DmaBuffer, kNewFatOffset, 0, size_t(TargetFatSectors) * kSectorBytes);
  platform::Poke8(DmaBuffer, kNewFatOffset, TargetMedia);
  platform::Poke8(DmaBuffer, kNewFatOffset + 1, 0xFF);
  platform::Poke8(DmaBuffer, kNewFatOffset + 2, 0xFF);
  RelayoutPos = 0;
  if (!AppendWord(plan::kSystemArea)) return false;
  if (!ReadPiece(true, 0)) return Refuse();
  if (!RelayoutDirectory(true, 0, 0, 0)) return false;
  SetClusterPlanWord(RelayoutPos, plan::kEnd);
  return true;
}

// Reads the source's boot sector and FAT and sets the walk's limits.
bool LoadSource() {
  if (SourceSectors == 0 || SourceClusterSectors == 0 || TargetClusterSectors == 0 || TargetSectors == 0 ||
      TargetFatSectors == 0)
    return Refuse();
  SpareOffset = 0;
  if (!ReadSectors(0, 1)) return Refuse();
  uint16_t fat_sectors = platform::Peek16(SpareBuffer, kBootFatSectors);
  uint16_t root_entries = platform::Peek16(SpareBuffer, kBootRootEntries);
  R.RootDirSectors = uint16_t(uint16_t(root_entries * 32) / kSectorBytes);
  if (fat_sectors == 0 || uint32_t(fat_sectors) * kSectorBytes > kNewFatOffset || R.RootDirSectors == 0 ||
      uint32_t(R.RootDirSectors) * kSectorBytes > kTrackBufferBytes / 2 || SourceDataStart <= R.RootDirSectors)
    return Refuse();
  R.SourceRootStart = uint16_t(SourceDataStart - R.RootDirSectors);
  if (R.SourceRootStart < 1u + fat_sectors) return Refuse();  // no room for a FAT before the root
  R.SourceFatBytes = uint16_t(fat_sectors * kSectorBytes);
  SpareOffset = 0;
  if (!ReadSectors(1, fat_sectors)) return Refuse();
  platform::MoveMemory(DmaBuffer, kSourceFatOffset, SpareBuffer, 0, R.SourceFatBytes);
  int32_t total = 2 * int32_t(SourceSectors) * SourceCylinders;
  int32_t highest = (total - SourceDataStart) / SourceClusterSectors + 1;
  int32_t fat_limit = int32_t(R.SourceFatBytes) * 2 / 3 - 1;
  R.LastSourceCluster = uint16_t(std::clamp<int32_t>(std::min(highest, fat_limit), 0, kLastFat12Cluster));
  return true;
}

// The new boot sector, both FATs and the compacted root in the spare buffer.
bool BuildSystemArea() {
  SpareOffset = 0;
  if (!ReadSectors(0, 1)) return false;
  platform::Poke8(SpareBuffer, kBootClusterSectors, TargetClusterSectors);
  platform::Poke8(SpareBuffer, kBootFatCount, 2);
  platform::Poke16(SpareBuffer, kBootRootEntries, TargetRootEntries);
  platform::Poke16(SpareBuffer, kBootTotalSectors, uint16_t(2 * TargetSectors * TargetCylinders));
  platform::Poke8(SpareBuffer, kBootMedia, TargetMedia);
  platform::Poke16(SpareBuffer, kBootFatSectors, TargetFatSectors);
  platform::Poke16(SpareBuffer, kBootTrackSectors, TargetSectors);
  uint16_t fat_bytes = uint16_t(TargetFatSectors * kSectorBytes);
  platform::MoveMemory(SpareBuffer, kSectorBytes, DmaBuffer, kNewFatOffset, fat_bytes);
  platform::MoveMemory(SpareBuffer, uint16_t(kSectorBytes + fat_bytes), DmaBuffer, kNewFatOffset, fat_bytes);
  uint16_t root = uint16_t(kSectorBytes + 2 * fat_bytes);
  uint16_t span = uint16_t(std::max<uint32_t>(uint32_t(TargetRootEntries) * kEntryBytes, R.RootDirSectors * kSectorBytes));
  if (uint32_t(root) + span > kTrackBufferBytes) return false;
  platform::FillMemory(SpareBuffer, root, 0, span);
  SpareOffset = root;
  if (!ReadSectors(R.SourceRootStart, R.RootDirSectors)) return false;
  // Deleted entries go; the entries in use move up.
  uint16_t end = uint16_t(root + R.RootDirSectors * kSectorBytes);
  uint16_t to = root;
  for (uint16_t from = root; from < end; from = uint16_t(from + kEntryBytes)) {
    if (platform::Peek8(SpareBuffer, from) == kEntryDeleted) continue;
    if (to != from) platform::MoveMemory(SpareBuffer, to, SpareBuffer, from, kEntryBytes);
    to = uint16_t(to + kEntryBytes);
  }
  platform::FillMemory(SpareBuffer, to, 0, end - to);
  // Every entry in use must land inside the target's root.
  for (uint16_t at = uint16_t(root + TargetRootEntries * kEntryBytes); at < to; at = uint16_t(at + kEntryBytes))
    if (platform::Peek8(SpareBuffer, at) != kEntryUnused) return false;
  return true;
}

}  // namespace

uint16_t GetFatEntry(uint16_t cluster) {
  uint32_t off = uint32_t(cluster) + cluster / 2;
  if (off + 1 >= R.SourceFatBytes) return kInvalidEntry;
  uint16_t w = platform::Peek16(DmaBuffer, uint16_t(kSourceFatOffset + off));
  return (cluster & 1) ? uint16_t(w >> 4) : uint16_t(w & 0x0FFF);
}

void SetNewFatEntry(uint16_t cluster, uint16_t value) {
  uint32_t off = uint32_t(cluster) + cluster / 2;
  if (off + 1 >= uint32_t(TargetFatSectors) * kSectorBytes) return;
  uint16_t at = uint16_t(kNewFatOffset + off);
  uint16_t w = platform::Peek16(DmaBuffer, at);
  w = (cluster & 1) ? uint16_t((w & 0x000F) | (value << 4)) : uint16_t((w & 0xF000) | (value & 0x0FFF));
  platform::Poke16(DmaBuffer, at, w);
}

bool RelayoutFileSystem() {
  R = RelayoutState{};
  TrackStore.RelayoutFetch = 0;
  // The store's map is exactly what the read pass stored.
  std::copy(std::begin(CylinderStatus), std::end(CylinderStatus), std::begin(CylinderStored));
  uint16_t per_cylinder = uint16_t(2 * SourceSectors);
  bool ok = LoadSource() && Walk();
  uint32_t capacity = 0;
  if (ok) {
    uint32_t target_sectors = 2u * TargetSectors * TargetCylinders;
    capacity = target_sectors > TargetDataStart ? (target_sectors - TargetDataStart) / TargetClusterSectors : 0;
    ok = R.NextFreeCluster - 2u <= capacity && R.RootEntriesCounted <= TargetRootEntries &&
         uint32_t(TargetDataStart) * kSectorBytes <= kTrackBufferBytes;
  }
  // Where the store grows: behind the last cluster in use.
  uint16_t last = 2;
  for (uint16_t c = R.LastSourceCluster; ok && c >= 2; --c)
    if (GetFatEntry(c) != 0) {
      last = c;
      break;
    }
  uint32_t f = ClusterSector(last);
  uint32_t extra = TargetDataStart > SourceDataStart ? TargetDataStart - SourceDataStart : 0;
  uint32_t plan_end = f + SourceClusterSectors + extra + kClusterPlanSectors;
  if (ok && per_cylinder != 0 && (plan_end - 1) / per_cylinder >= kImageCylinders) ok = false;
  // The new root is judged before the store changes.
  if (ok) ok = BuildSystemArea() && !TrackStore.StoreFailed;
  if (ok) {
    for (uint32_t c = f / per_cylinder + 1; c < kImageCylinders; ++c) CylinderStored[c] = 1;
    ExtraSystemStart = uint16_t(f + SourceClusterSectors);
    // Every run the writes below take must be the store's before the first
    // of them: the walk writes only pieces the first walk read.
    SpareOffset = 0;
    ok = StoreHolds(0, std::min<uint32_t>(TargetDataStart, SourceDataStart)) &&
         StoreHolds(ExtraSystemStart, extra + kClusterPlanSectors);
    if (ok) {
      SpareOffset = uint16_t(SourceDataStart * kSectorBytes);
      ok = StoreHolds(ExtraSystemStart, extra);
    }
    if (!ok) {
      std::copy(std::begin(CylinderStatus), std::end(CylinderStatus), std::begin(CylinderStored));
      Refuse();
    }
  }
  if (ok) {
    R.Writing = 1;
    ok = Walk();
  }
  if (ok) {
    uint32_t g = R.NextFreeCluster == 2 ? 0 : TargetDataStart + uint32_t(R.NextFreeCluster - 3) * TargetClusterSectors;
    uint32_t x = std::min<uint32_t>(g / (2u * TargetSectors) + 1, kImageCylinders);
    for (uint32_t c = 0; c < kImageCylinders; ++c) CylinderStatus[c] = c < x ? 1 : 0;
    ok = BuildSystemArea();
  }
  if (ok) {
    SpareOffset = 0;
    TrackStore.PlanSector = ExtraSystemStart;
    if (TargetDataStart <= SourceDataStart) {
      ok = WriteImageSectors(0, TargetDataStart);
    } else {
      ok = WriteImageSectors(0, SourceDataStart);
      SpareOffset = uint16_t(SourceDataStart * kSectorBytes);
      ok = ok && WriteImageSectors(ExtraSystemStart, uint16_t(extra));
      TrackStore.PlanSector = uint16_t(TrackStore.PlanSector + extra);
    }
    SpareOffset = 0;
    platform::MoveMemory(SpareBuffer, 0, WorkSegment, kClusterPlanOffset, kClusterPlanBytes);
    ok = ok && WriteImageSectors(TrackStore.PlanSector, kClusterPlanSectors);
  }
  SpareOffset = 0;
  if (!ok) {
    if (!ReportStoreFailure()) ShowDiskError(msg::kConvertedDataTooLarge);
    return false;
  }
  RelayoutPos = 0;
  TrackStore.RelayoutFetch = 1;
  return true;
}

}  // namespace trevilon
