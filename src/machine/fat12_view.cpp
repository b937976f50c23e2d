#include "machine/fat12_view.h"

#include <algorithm>
#include <cstring>

#include "machine/bios_disk.h"
#include "machine/dos.h"

namespace machine {

namespace {

constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kEntryBytes = 32;
// FAT12 has fewer than 4085 clusters; more would make it FAT16.
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint16_t kEndOfChainMin = 0xFF8;
constexpr uint16_t kBadCluster = 0xFF7;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kVolumeAttribute = 0x08;
constexpr uint8_t kDirectoryAttribute = 0x10;

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16; }

uint16_t DosErrorForStatus(uint8_t status) {
  switch (status) {
    case diskstatus::kTimeout: return doserr::kDriveNotReady;
    case diskstatus::kWriteProtected: return doserr::kWriteProtected;
    case diskstatus::kCrc: return doserr::kDataError;
    case diskstatus::kSectorNotFound:
    case diskstatus::kAddressMark: return doserr::kSectorNotFound;
    default: return doserr::kGeneralFailure;
  }
}

// "NAME    EXT" as "NAME.EXT".
std::string EntryName(const uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  if (base[0] == 0x05) base[0] = char(kDeletedMark);  // a name that really begins with E5h
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

bool SplitDosPath(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    char c = i < path.size() ? path[i] : '\\';
    if (c == '/' ) c = '\\';
    if (c != '\\') {
      cur.push_back(Upper(c));
      continue;
    }
    if (cur.empty()) {
      if (i != 0 && i != path.size()) return false;  // "A\\B"
      continue;
    }
    if (cur.size() > 12) return false;
    names->push_back(cur);
    cur.clear();
  }
  return true;
}

uint16_t FatView::ReadSector(uint32_t lba, uint8_t* out) {
  uint8_t status = device_.ReadSector(lba, out);
  if (status == diskstatus::kOk) return 0;
  if (status == diskstatus::kMediaChanged) {
    // Another disk: what was read of the old one is no longer good. While
    // mounting, the new disk is what is wanted: read it; otherwise the
    // operation fails and the next one mounts afresh.
    const bool mounting = !mounted_;
    mounted_ = false;
    if (mounting) status = device_.ReadSector(lba, out);
    if (status == diskstatus::kOk) return 0;
  }
  device_error_ = status;
  return DosErrorForStatus(status);
}

uint16_t FatView::Mount() {
  mounted_ = false;
  device_error_ = 0;
  uint8_t boot[kSectorBytes];
  if (uint16_t e = ReadSector(0, boot)) return e;
  Fat12Geometry g;
  g.bytes_per_sector = Get16(boot + 0x0B);
  g.sectors_per_cluster = boot[0x0D];
  g.reserved_sectors = Get16(boot + 0x0E);
  g.fats = boot[0x10];
  g.root_entries = Get16(boot + 0x11);
  g.total_sectors = Get16(boot + 0x13);
  g.media = boot[0x15];
  g.sectors_per_fat = Get16(boot + 0x16);
  g.sectors_per_track = Get16(boot + 0x18);
  g.heads = Get16(boot + 0x1A);
  if (g.total_sectors == 0 && Get32(boot + 0x20) <= 0xFFFF) g.total_sectors = uint16_t(Get32(boot + 0x20));
  const uint8_t spc = g.sectors_per_cluster;
  if (g.bytes_per_sector != kSectorBytes || spc == 0 || (spc & (spc - 1)) != 0 || spc > 64 ||
      g.reserved_sectors == 0 || g.fats == 0 || g.fats > 2 || g.root_entries == 0 || g.sectors_per_fat == 0 ||
      g.sectors_per_fat > 12 || g.media < 0xF0 || g.sectors_per_track == 0 || g.sectors_per_track > 63 ||
      g.heads == 0 || g.heads > 2)
    return doserr::kGeneralFailure;
  g.root_sector = g.reserved_sectors + uint32_t(g.fats) * g.sectors_per_fat;
  g.root_sectors = (uint32_t(g.root_entries) * kEntryBytes + kSectorBytes - 1) / kSectorBytes;
  g.data_sector = g.root_sector + g.root_sectors;
  if (g.total_sectors <= g.data_sector) return doserr::kGeneralFailure;
  g.clusters = (g.total_sectors - g.data_sector) / spc;
  // The FAT must have an entry for every cluster.
  if (g.clusters == 0 || g.clusters > kMaxFat12Clusters ||
      (uint64_t(g.clusters) + 2) * 3 / 2 > uint64_t(g.sectors_per_fat) * kSectorBytes)
    return doserr::kGeneralFailure;
  std::vector<uint8_t> fat(size_t(g.sectors_per_fat) * kSectorBytes);
  for (uint32_t i = 0; i < g.sectors_per_fat; ++i)
    if (uint16_t e = ReadSector(g.reserved_sectors + i, fat.data() + i * kSectorBytes)) return e;
  device_.SetGeometry(g.sectors_per_track, g.heads);
  g_ = g;
  fat_ = std::move(fat);
  mounted_ = true;
  return 0;
}

uint16_t FatView::FatEntryOf(uint16_t cluster) const {
  size_t at = size_t(cluster) * 3 / 2;
  if (at + 1 >= fat_.size()) return kEndOfChainMin;
  uint16_t pair = Get16(fat_.data() + at);
  return (cluster & 1) ? uint16_t(pair >> 4) : uint16_t(pair & 0x0FFF);
}

std::vector<uint16_t> FatView::Chain(uint16_t first) const {
  std::vector<uint16_t> chain;
  std::vector<bool> seen(size_t(g_.clusters) + 2, false);
  uint16_t c = first;
  while (c >= 2 && c < g_.clusters + 2 && !seen[c]) {  // a cluster met again closes a loop
    seen[c] = true;
    chain.push_back(c);
    uint16_t next = FatEntryOf(c);
    if (next >= kEndOfChainMin || next == kBadCluster) break;
    c = next;  // free (0), reserved (1) or outside the disk ends it above
  }
  return chain;
}

uint32_t FatView::FreeClusters() const {
  uint32_t free = 0;
  for (uint32_t c = 2; c < g_.clusters + 2; ++c)
    if (FatEntryOf(uint16_t(c)) == 0) ++free;
  return free;
}

uint16_t FatView::ReadEntries(uint16_t cluster, std::vector<uint8_t>* raw, std::vector<uint32_t>* sectors) {
  raw->clear();
  sectors->clear();
  uint8_t sector[kSectorBytes];
  auto take = [&](uint32_t lba) -> uint16_t {
    if (uint16_t e = ReadSector(lba, sector)) return e;
    raw->insert(raw->end(), sector, sector + kSectorBytes);
    sectors->push_back(lba);
    return 0;
  };
  if (cluster == 0) {
    for (uint32_t i = 0; i < g_.root_sectors; ++i)
      if (uint16_t e = take(g_.root_sector + i)) return e;
    raw->resize(std::min<size_t>(raw->size(), size_t(g_.root_entries) * kEntryBytes));
    return 0;
  }
  for (uint16_t c : Chain(cluster))
    for (uint32_t i = 0; i < g_.sectors_per_cluster; ++i)
      if (uint16_t e = take(SectorOf(c) + i)) return e;
  return 0;
}

uint16_t FatView::List(const std::string& path, std::vector<FatEntry>* out) {
  out->clear();
  if (!mounted_) return doserr::kGeneralFailure;
  uint16_t cluster = 0;
  std::vector<std::string> names;
  if (!SplitDosPath(path, &names)) return doserr::kPathNotFound;
  if (!names.empty()) {
    FatEntry dir;
    if (uint16_t e = Find(path, &dir)) return e == doserr::kFileNotFound ? doserr::kPathNotFound : e;
    if (!(dir.attributes & kDirectoryAttribute)) return doserr::kPathNotFound;
    cluster = dir.cluster;
    if (cluster == 0) return List("", out);  // ".." of a first-level directory
  }
  std::vector<uint8_t> raw;
  std::vector<uint32_t> sectors;
  if (uint16_t e = ReadEntries(cluster, &raw, &sectors)) return e;
  for (size_t at = 0; at + kEntryBytes <= raw.size(); at += kEntryBytes) {
    const uint8_t* e = raw.data() + at;
    if (e[0] == 0x00) break;  // no entries after this one
    if (e[0] == kDeletedMark || (e[11] & kLongNameAttributes) == kLongNameAttributes) continue;
    FatEntry f;
    f.attributes = e[11];
    if (f.attributes & kVolumeAttribute) {
      f.name = std::string(reinterpret_cast<const char*>(e), 11);
      while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    } else {
      f.name = EntryName(e);
    }
    f.time = Get16(e + 22);
    f.date = Get16(e + 24);
    f.cluster = Get16(e + 26);
    f.size = Get32(e + 28);
    f.entry_sector = sectors[at / kSectorBytes];
    f.entry_offset = uint16_t(at % kSectorBytes);
    out->push_back(std::move(f));
  }
  return 0;
}

uint16_t FatView::Find(const std::string& path, FatEntry* out) {
  if (!mounted_) return doserr::kGeneralFailure;
  std::vector<std::string> names;
  if (!SplitDosPath(path, &names) || names.empty()) return doserr::kPathNotFound;
  std::string dir;
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<FatEntry> entries;
    if (uint16_t e = List(dir, &entries)) return e;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const FatEntry& f) {
      return !(f.attributes & kVolumeAttribute) && f.name == names[i];
    });
    const bool last = i + 1 == names.size();
    if (it == entries.end()) return last ? doserr::kFileNotFound : doserr::kPathNotFound;
    if (last) {
      *out = *it;
      return 0;
    }
    if (!(it->attributes & kDirectoryAttribute)) return doserr::kPathNotFound;
    dir += "\\" + names[i];
  }
  return doserr::kFileNotFound;
}

uint16_t FatView::VolumeLabel(std::string* out) {
  out->clear();
  std::vector<FatEntry> root;
  if (uint16_t e = List("", &root)) return e;
  for (const FatEntry& f : root)
    if ((f.attributes & kVolumeAttribute) && !(f.attributes & kDirectoryAttribute)) {
      *out = f.name;
      break;
    }
  return 0;
}

uint16_t FatView::Read(const FatEntry& file, uint32_t offset, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (!mounted_) return doserr::kGeneralFailure;
  if (offset >= file.size) return 0;
  count = std::min(count, file.size - offset);
  const uint32_t cluster_bytes = ClusterBytes();
  std::vector<uint16_t> chain = Chain(file.cluster);
  auto* dst = static_cast<uint8_t*>(buffer);
  uint8_t sector[kSectorBytes];
  while (*done < count) {
    uint32_t pos = offset + *done;
    size_t index = pos / cluster_bytes;
    if (index >= chain.size()) break;  // the chain ends before the size says
    uint32_t in_cluster = pos % cluster_bytes;
    uint32_t lba = SectorOf(chain[index]) + in_cluster / kSectorBytes;
    if (uint16_t e = ReadSector(lba, sector)) return e;
    uint32_t from = in_cluster % kSectorBytes;
    uint32_t n = std::min(kSectorBytes - from, count - *done);
    std::memcpy(dst + *done, sector + from, n);
    *done += n;
  }
  return 0;
}

uint16_t FatView::WriteSector(uint32_t lba, const uint8_t* in) {
  uint8_t status = device_.WriteSector(lba, in);
  if (status == diskstatus::kOk) return 0;
  device_error_ = status;
  if (status == diskstatus::kMediaChanged) mounted_ = false;  // nothing more goes to the new disk
  return DosErrorForStatus(status);
}

void FatView::SetFatEntry(uint16_t cluster, uint16_t value) {
  size_t at = size_t(cluster) * 3 / 2;
  if (at + 1 >= fat_.size()) return;
  value &= 0x0FFF;
  if (cluster & 1) {
    fat_[at] = uint8_t((fat_[at] & 0x0F) | (value & 0x0F) << 4);
    fat_[at + 1] = uint8_t(value >> 4);
  } else {
    fat_[at] = uint8_t(value);
    fat_[at + 1] = uint8_t((fat_[at + 1] & 0xF0) | value >> 8);
  }
}

uint16_t FatView::WriteFat() {
  for (uint32_t copy = 0; copy < g_.fats; ++copy)
    for (uint32_t i = 0; i < g_.sectors_per_fat; ++i)
      if (uint16_t e = WriteSector(g_.reserved_sectors + copy * g_.sectors_per_fat + i, fat_.data() + i * kSectorBytes))
        return e;
  return 0;
}

template <typename Change>
uint16_t FatView::RewriteEntry(const FatEntry& f, Change change) {
  uint8_t sector[kSectorBytes];
  if (uint16_t e = ReadSector(f.entry_sector, sector)) return e;
  change(sector + f.entry_offset);
  return WriteSector(f.entry_sector, sector);
}

uint16_t FatView::SetAttributes(const std::string& path, uint8_t attributes) {
  constexpr uint8_t kSettable = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive
  if (attributes & ~kSettable) return doserr::kAccessDenied;
  FatEntry f;
  if (uint16_t e = Find(path, &f)) return e;
  return RewriteEntry(f, [&](uint8_t* entry) { entry[11] = uint8_t((entry[11] & ~kSettable) | attributes); });
}

uint16_t FatView::Delete(const std::string& path) {
  FatEntry f;
  if (uint16_t e = Find(path, &f)) return e;
  if (f.attributes & (kDirectoryAttribute | kVolumeAttribute | 0x01)) return doserr::kAccessDenied;
  const std::vector<uint16_t> chain = Chain(f.cluster);
  if (uint16_t e = RewriteEntry(f, [](uint8_t* entry) { entry[0] = kDeletedMark; })) return e;
  for (uint16_t c : chain) SetFatEntry(c, 0);
  return chain.empty() ? 0 : WriteFat();
}

}  // namespace machine
