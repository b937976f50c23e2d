/*
 * Presents the FAT12 file system of a diskette as paths, directory entries and byte ranges, on top
 * of a device that reads and writes 512-byte sectors. Mount reads the boot sector, checks its
 * fields, and loads the FAT into memory; path operations then walk directories cluster by cluster
 * down to an entry, whose sector and offset are kept so that it can later be rewritten in place.
 * FAT changes are made in memory first and reach the disk when WriteFat compares that table with
 * the copy last known to be there. A disk change noticed by a transfer clears the mounted state,
 * after which operations that test it fail until Mount has succeeded again. WriteData leaves the
 * FAT and the entry pending, so Commit has to follow it before the file's new size and chain are
 * on the disk.
 */
#include "machine/fat12_view.h"

#include <algorithm>
#include <cstring>

#include "machine/bios_disk.h"
#include "machine/dos.h"

namespace machine {

namespace {
constexpr uint32_t kEntryBytes = 32;
// FAT12 has fewer than 4085 clusters; more would make it FAT16.
constexpr uint32_t kMaxFat12Clusters = 4084;
// Reading a chain takes FF8h and above as its end, while kEndOfChain is the one value written for
// it.
constexpr uint16_t kEndOfChainMin = 0xFF8;
constexpr uint16_t kBadCluster = 0xFF7;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kVolumeAttribute = 0x08;
constexpr uint8_t kDirectoryAttribute = 0x10;

constexpr uint8_t kReadOnlyAttribute = 0x01;
constexpr uint8_t kArchiveAttribute = 0x20;
constexpr uint16_t kEndOfChain = 0xFFF;
// Entry fields.
constexpr size_t kEntryAttributes = 11, kEntryTime = 22, kEntryDate = 24, kEntryCluster = 26, kEntrySize = 28;

// Put together byte by byte, as disk fields are little-endian and may lie at odd offsets.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v));
  Put16(p + 2, uint16_t(v >> 16));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | uint32_t(Get16(p + 2)) << 16; }

// Statuses without a case here, kMediaChanged among them, become a general failure; a caller that
// needs the BIOS status itself finds it in device_error_.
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

// "NAME    EXT" as "NAME.EXT", into `shown`; its length.
size_t ShowEntryName(const uint8_t* e, char shown[12]) {
  // The longest result is 8 + 1 + 3 = 12 characters, which fills `shown` with no terminating zero,
  // so callers must use the returned length. "README  TXT" has base 6 and ext 3 and gives the 10
  // characters "README.TXT".
  size_t n = 0, base = 8, ext = 3;
  while (base > 0 && e[base - 1] == ' ') --base;
  while (ext > 0 && e[8 + ext - 1] == ' ') --ext;
  // 05h first stands for a name that really begins with E5h.
  for (size_t i = 0; i < base; ++i) shown[n++] = i == 0 && e[0] == 0x05 ? char(kDeletedMark) : char(e[i]);
  // Without an extension no dot is added, so the entries "." and ".." come out as just that, which
  // is how the rest of the code recognizes them.
  if (ext > 0) {
    shown[n++] = '.';
    for (size_t i = 0; i < ext; ++i) shown[n++] = char(e[8 + i]);
  }
  return n;
}

std::string EntryName(const uint8_t* e) {
  char shown[12];
  return std::string(shown, ShowEntryName(e, shown));
}

// Whether EntryName(e) is `name`, without building the string: a path's
// walk compares every entry it passes.
bool EntryNameIs(const uint8_t* e, std::string_view name) {
  char shown[12];
  return std::string_view(shown, ShowEntryName(e, shown)) == name;
}

// Only a to z change; characters from 80h up stay as they are, whatever the code page.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

// Turns a name into the 11 padded bytes of an entry, "readme.txt" into "README  TXT", or returns
// false for a name that cannot be created. "A." is taken as "A" with an empty extension, while
// "A.B.C" is refused because its extension "B.C" still has a dot. "." and ".." are refused too, so
// they can be neither created nor chosen as a new name.
bool EntryNameOf(const std::string& name, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  static const char kRefused[] = "\"*+,/:;<=>?[]|";
  // The cast to uint8_t in the test below matters where char is signed: without it a character
  // from 80h up would be negative and be refused as a control character.
  for (const std::string* part : {&base, &ext})
    for (char c : *part)
      if (uint8_t(c) < 0x20 || c == ' ' || std::strchr(kRefused, c)) return false;
  for (size_t i = 0; i < base.size(); ++i) out[i] = uint8_t(Upper(base[i]));
  for (size_t i = 0; i < ext.size(); ++i) out[8 + i] = uint8_t(Upper(ext[i]));
  // Left as E5h, the first byte would mark the entry as deleted; ShowEntryName turns 05h back.
  if (out[0] == kDeletedMark) out[0] = 0x05;  // a name that really begins with E5h
  return true;
}

// "\DIR\SUB" gives DIR and SUB; "" and "\" give no names, which callers take as the root. One
// backslash at either end is accepted, an empty name in between is not. Names come out in upper
// case, as FindInCluster compares them exactly, but their characters are not checked here.
bool SplitDosPath(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    // One backslash past the end closes the last name, so it needs no code of its own after the
    // loop.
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
    // Eight characters, a dot and three more are the longest name an entry can show.
    if (cur.size() > 12) return false;
    names->push_back(cur);
    cur.clear();
  }
  return true;
}

// Stops at the first sector that fails and returns its status; the sectors before it are already
// in `out`.
uint8_t SectorDevice::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; ++i)
    if (uint8_t status = ReadSector(lba + i, out + size_t(i) * kSectorBytes)) return status;
  return diskstatus::kOk;
}

// A failure part way leaves the sectors before it written.
uint8_t SectorDevice::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) {
  for (uint32_t i = 0; i < count; ++i)
    if (uint8_t status = WriteSector(lba + i, in + size_t(i) * kSectorBytes)) return status;
  return diskstatus::kOk;
}

// Turns a device status into a DOS error and handles a disk change. A cleared mounted_ is what
// tells it that Mount is running, the only case in which a changed disk is read a second time.
uint16_t FatView::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  uint8_t status = device_.ReadSectors(lba, count, out);
  if (status == diskstatus::kOk) return 0;
  if (status == diskstatus::kMediaChanged) {
    // Another disk: what was read of the old one is no longer good. While
    // mounting, the new disk is what is wanted: read it; otherwise the
    // operation fails and the next one mounts afresh.
    const bool mounting = !mounted_;
    mounted_ = false;
    // Stays set even when the second read succeeds, so that Mount counts a new disk although its
    // contents may match the old one's.
    change_seen_ = true;
    if (mounting) status = device_.ReadSectors(lba, count, out);
    if (status == diskstatus::kOk) return 0;
  }
  device_error_ = status;
  return DosErrorForStatus(status);
}

// Counts how many sectors from `pos` on can go in one transfer. `pos` must be on a sector
// boundary, inside the chain, with a whole sector before `end`, as the first one is counted
// unchecked. With 2 sectors per cluster, the chain 5, 6, 9, `pos` 0 and `end` 3072, the four
// sectors of clusters 5 and 6 follow each other and the jump to 9 stops the count at 4.
uint32_t FatView::ConsecutiveSectors(const std::vector<uint16_t>& chain, uint32_t pos, uint32_t end) const {
  const uint32_t cluster_bytes = ClusterBytes();
  auto lba_of = [&](uint32_t at) { return SectorOf(chain[at / cluster_bytes]) + at % cluster_bytes / kSectorBytes; };
  const uint32_t first = lba_of(pos);
  uint32_t n = 1;
  while (pos + (n + 1) * kSectorBytes <= end && (pos + n * kSectorBytes) / cluster_bytes < chain.size() &&
         lba_of(pos + n * kSectorBytes) == first + n)
    ++n;
  return n;
}

uint16_t FatView::Mount() { return Mount(false); }

// Reads the disk afresh. `same_disk` says the caller expects the disk that was mounted before;
// only if the contents bear this out does the mount number stay, and with it the entries that were
// found under that number.
uint16_t FatView::Mount(bool same_disk) {
  // Cleared before the first read, so that ReadSectors accepts a new disk, and so that any early
  // return leaves the view unmounted.
  mounted_ = false;
  reread_ = false;
  change_seen_ = false;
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
  // A 16-bit total of zero means the 32-bit field at 20h holds it. A value above FFFFh is not
  // taken; the total then stays 0 and is refused below, where it is compared with data_sector.
  if (g.total_sectors == 0 && Get32(boot + 0x20) <= 0xFFFF) g.total_sectors = uint16_t(Get32(boot + 0x20));
  const uint8_t spc = g.sectors_per_cluster;
  // The fields are checked before they serve as divisors or sizes. `spc & (spc - 1)` is zero only
  // for powers of two: 4 & 3 is 0, but 6 & 5 is 4 and is refused.
  if (g.bytes_per_sector != kSectorBytes || spc == 0 || (spc & (spc - 1)) != 0 || spc > 64 ||
      g.reserved_sectors == 0 || g.fats == 0 || g.fats > 2 || g.root_entries == 0 || g.sectors_per_fat == 0 ||
      g.sectors_per_fat > 12 || g.media < 0xF0 || g.sectors_per_track == 0 || g.sectors_per_track > 63 ||
      g.heads == 0 || g.heads > 2)
    return doserr::kGeneralFailure;
  // With 1 reserved sector, 2 FATs of 9 sectors and 224 root entries, the root starts at sector
  // 19, takes 7168 / 512 = 14 sectors, and the data starts at sector 33.
  g.root_sector = g.reserved_sectors + uint32_t(g.fats) * g.sectors_per_fat;
  g.root_sectors = (uint32_t(g.root_entries) * kEntryBytes + kSectorBytes - 1) / kSectorBytes;
  g.data_sector = g.root_sector + g.root_sectors;
  // Keeps the unsigned subtraction on the next line from wrapping.
  if (g.total_sectors <= g.data_sector) return doserr::kGeneralFailure;
  // A last piece smaller than a cluster is left out. For 2880 sectors with data from 33 and one
  // sector per cluster this gives 2847 clusters; their FAT needs (2847 + 2) * 3 / 2 = 4273 bytes,
  // which fits into 9 sectors of 512.
  g.clusters = (g.total_sectors - g.data_sector) / spc;
  // The FAT must have an entry for every cluster.
  if (g.clusters == 0 || g.clusters > kMaxFat12Clusters ||
      (uint64_t(g.clusters) + 2) * 3 / 2 > uint64_t(g.sectors_per_fat) * kSectorBytes)
    return doserr::kGeneralFailure;
  // Only the first copy of the FAT is read; WriteFat writes to all of them.
  std::vector<uint8_t> fat(size_t(g.sectors_per_fat) * kSectorBytes);
  if (uint16_t e = ReadSectors(g.reserved_sectors, g.sectors_per_fat, fat.data())) return e;
  device_.SetGeometry(g.sectors_per_track, g.heads);
  // A reread finds the same disk only when nothing says otherwise: no change
  // seen, and the boot sector (its serial number) and the FAT as they were.
  const bool same = same_disk && !change_seen_ && mount_count_ > 0 && std::memcmp(boot, boot_, kSectorBytes) == 0 &&
                    fat == fat_on_disk_;
  // The members are replaced only after everything was read, so a failed mount leaves the old boot
  // sector and FAT for a later reread to compare with.
  g_ = g;
  fat_ = std::move(fat);
  fat_on_disk_ = fat_;
  std::memcpy(boot_, boot, kSectorBytes);
  mounted_ = true;
  // Handles and searches remember this number to tell whether their entries belong to the disk now
  // mounted.
  if (!same) ++mount_count_;
  return 0;
}

// Two 12-bit entries share three bytes. From the bytes 34h 12h 56h the even cluster reads 1234h
// and keeps the low 12 bits, 234h; the odd one starts a byte later, reads 5612h and keeps the high
// 12 bits, 561h.
uint16_t FatView::FatEntryOf(uint16_t cluster) const {
  size_t at = size_t(cluster) * 3 / 2;
  // An entry outside the table reads as an end of chain, so a walk stops there and the cluster is
  // not taken for a free one.
  if (at + 1 >= fat_.size()) return kEndOfChainMin;
  uint16_t pair = Get16(fat_.data() + at);
  return (cluster & 1) ? uint16_t(pair >> 4) : uint16_t(pair & 0x0FFF);
}

// Gives the clusters of a file or directory in order. Each one lies between 2 and clusters + 1 and
// none occurs twice, even on a damaged disk. A first cluster of 0, as an empty file has, gives an
// empty chain, and the chain may be shorter than the file's size calls for.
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

// Cluster numbers start at 2, so the last one is clusters + 1. The count is taken from the table
// in memory and includes changes not yet written.
uint32_t FatView::FreeClusters() const {
  uint32_t free = 0;
  for (uint32_t c = 2; c < g_.clusters + 2; ++c)
    if (FatEntryOf(uint16_t(c)) == 0) ++free;
  return free;
}

// Loads a whole directory, cluster 0 standing for the root, which lies outside the data area and
// has no chain. The two results go together: the entry at byte `at` of `raw` is on the disk in
// `sectors[at / kSectorBytes]`.
uint16_t FatView::ReadEntries(uint16_t cluster, std::vector<uint8_t>* raw, std::vector<uint32_t>* sectors) {
  raw->clear();
  sectors->clear();
  auto take = [&](uint32_t lba, uint32_t count) -> uint16_t {
    const size_t at = raw->size();
    raw->resize(at + size_t(count) * kSectorBytes);
    if (uint16_t e = ReadSectors(lba, count, raw->data() + at)) {
      raw->resize(at);
      return e;
    }
    for (uint32_t i = 0; i < count; ++i) sectors->push_back(lba + i);
    return 0;
  };
  if (cluster == 0) {
    if (uint16_t e = take(g_.root_sector, g_.root_sectors)) return e;
    // The root's last sector need not be full: 100 entries take 3200 bytes of the 3584 in 7
    // sectors, and the remainder must not be read as entries.
    raw->resize(std::min<size_t>(raw->size(), size_t(g_.root_entries) * kEntryBytes));
    return 0;
  }
  for (uint16_t c : Chain(cluster))
    if (uint16_t e = take(SectorOf(c), g_.sectors_per_cluster)) return e;
  return 0;
}

uint16_t FatView::List(const std::string& path, std::vector<FatEntry>* out) {
  out->clear();
  if (!mounted_) return doserr::kGeneralFailure;
  std::vector<std::string> names;
  if (!SplitDosPath(path, &names)) return doserr::kPathNotFound;
  uint16_t cluster = 0;
  // The root has no entry of its own that Find could return, so an empty path keeps cluster 0.
  if (!names.empty()) {
    FatEntry dir;
    if (uint16_t e = Find(path, &dir)) return e == doserr::kFileNotFound ? doserr::kPathNotFound : e;
    if (!(dir.attributes & kDirectoryAttribute)) return doserr::kPathNotFound;
    cluster = dir.cluster;  // 0: ".." of a first-level directory, the root
  }
  return ListCluster(cluster, out);
}

namespace {

// Calls `take(at)` for each entry of a directory's bytes that is in use (not
// deleted, no long-name piece), up to the end mark; stops when it says so.
template <typename Take>
void EachEntry(const std::vector<uint8_t>& raw, Take take) {
  for (size_t at = 0; at + kEntryBytes <= raw.size(); at += kEntryBytes) {
    const uint8_t* e = raw.data() + at;
    if (e[0] == 0x00) break;  // no entries after this one
    // A long-name piece has all four low attribute bits set, the volume bit among them, so the
    // whole mask is compared; a plain volume label (08h) still goes through to `take`.
    if (e[0] == kDeletedMark || (e[11] & kLongNameAttributes) == kLongNameAttributes) continue;
    if (!take(at)) break;
  }
}

FatEntry EntryAt(const std::vector<uint8_t>& raw, const std::vector<uint32_t>& sectors, size_t at) {
  const uint8_t* e = raw.data() + at;
  FatEntry f;
  f.attributes = e[11];
  // A label uses all 11 bytes as one text: no dot is put after the eighth, and only the spaces at
  // the end are dropped.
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
  // These two fields are all RewriteEntry needs to find the entry again. Sector 0 is the boot
  // sector and holds no entries, so an entry_sector of 0 can mean "no entry" in Parent's result.
  f.entry_sector = sectors[at / kSectorBytes];
  f.entry_offset = uint16_t(at % kSectorBytes);
  return f;
}

}  // namespace

// Volume labels and the "." and ".." entries are listed too; callers that don't want them filter
// them out.
uint16_t FatView::ListCluster(uint16_t cluster, std::vector<FatEntry>* out) {
  out->clear();
  std::vector<uint8_t> raw;
  std::vector<uint32_t> sectors;
  if (uint16_t e = ReadEntries(cluster, &raw, &sectors)) return e;
  EachEntry(raw, [&](size_t at) {
    out->push_back(EntryAt(raw, sectors, at));
    return true;
  });
  return 0;
}

uint16_t FatView::FindInCluster(uint16_t cluster, std::string_view name, FatEntry* out) {
  std::vector<uint8_t> raw;
  std::vector<uint32_t> sectors;
  if (uint16_t e = ReadEntries(cluster, &raw, &sectors)) return e;
  bool found = false;
  EachEntry(raw, [&](size_t at) {
    const uint8_t* e = raw.data() + at;
    // A label is passed over even if its text equals the name sought; returning true goes on to
    // the next entry.
    if ((e[11] & kVolumeAttribute) || !EntryNameIs(e, name)) return true;
    *out = EntryAt(raw, sectors, at);
    found = true;
    return false;
  });
  return found ? 0 : doserr::kFileNotFound;
}

// `out` is set only on success. "." and ".." are looked up as the entries a subdirectory really
// holds, so they aren't found in a root that has none.
uint16_t FatView::Find(const std::string& path, FatEntry* out) {
  if (!mounted_) return doserr::kGeneralFailure;
  std::vector<std::string> names;
  if (!SplitDosPath(path, &names) || names.empty()) return doserr::kPathNotFound;
  // One walk down the path, each directory read once. The directories
  // walked into, from the root: a subdirectory entry that leads back to one
  // of them is a loop, and no path goes through it.
  std::vector<uint16_t> walked = {0};
  FatEntry entry;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // A missing last name is "file not found", a missing directory before it "path not found";
    // callers rely on the difference.
    if (uint16_t e = FindInCluster(walked.back(), names[i], &entry))
      return e == doserr::kFileNotFound && !last ? doserr::kPathNotFound : e;
    const bool directory = (entry.attributes & kDirectoryAttribute) != 0;
    if (!directory && !last) return doserr::kPathNotFound;
    // Goes back along the path already walked rather than by the cluster stored in "..". For
    // "\A\B\..\C" the list is root, A, B; ".." drops B, and C is looked for in A.
    if (directory && names[i] == "..") {
      if (walked.size() > 1) walked.pop_back();
    } else if (directory && names[i] != ".") {
      if (std::find(walked.begin(), walked.end(), entry.cluster) != walked.end()) return doserr::kPathNotFound;
      walked.push_back(entry.cluster);
    }
    if (last) {
      *out = std::move(entry);
      return 0;
    }
  }
  return doserr::kFileNotFound;
}

// Reads by sector number without regard to files. device_error_ is cleared first, so it describes
// this call: it stays 0 when the failure is only that no disk is mounted.
uint16_t FatView::ReadAbsolute(uint32_t lba, uint32_t count, uint8_t* out) {
  device_error_ = 0;
  if (!mounted_) return doserr::kGeneralFailure;
  // Added in 64 bits, as a 32-bit sum could wrap for a large `lba` and pass the test.
  if (uint64_t(lba) + count > g_.total_sectors) {
    device_error_ = diskstatus::kSectorNotFound;
    return doserr::kSectorNotFound;
  }
  return ReadSectors(lba, count, out);
}

uint16_t FatView::VolumeLabel(std::string* out) {
  out->clear();
  std::vector<FatEntry> root;
  if (uint16_t e = List("", &root)) return e;
  // The first label counts; a disk without one gives an empty string and no error.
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
  // Reading at or past the end succeeds with 0 bytes, and the subtraction on the next line cannot
  // wrap.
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
    // A request is split at sector boundaries. 1100 bytes from offset 500 take 12 bytes through
    // the sector buffer, then two whole sectors directly, then the last 64 bytes through the
    // buffer. `done` grows with each step, so it also holds the right count when a later read
    // fails.
    if (pos % kSectorBytes == 0 && count - *done >= kSectorBytes) {
      // Whole sectors go straight to the caller, as many in one run as lie
      // one after another on the disk.
      const uint32_t whole_end = pos + (count - *done) / kSectorBytes * kSectorBytes;
      const uint32_t n = ConsecutiveSectors(chain, pos, whole_end);
      if (uint16_t e = ReadSectors(lba, n, dst + *done)) return e;
      *done += n * kSectorBytes;
      continue;
    }
    if (uint16_t e = ReadSector(lba, sector)) return e;
    uint32_t from = in_cluster % kSectorBytes;
    uint32_t n = std::min(kSectorBytes - from, count - *done);
    std::memcpy(dst + *done, sector + from, n);
    *done += n;
  }
  return 0;
}

// Unlike ReadSectors this never tries again after a disk change, since the data was meant for the
// earlier disk.
uint16_t FatView::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) {
  uint8_t status = device_.WriteSectors(lba, count, in);
  if (status == diskstatus::kOk) return 0;
  device_error_ = status;
  if (status == diskstatus::kMediaChanged) mounted_ = false;  // nothing more goes to the new disk
  return DosErrorForStatus(status);
}

// Changes the table in memory only; WriteFat has to follow. The neighbour's half byte is kept: in
// 34h 12h 56h, setting the odd entry to ABCh gives 34h C2h ABh, and the even one still reads 234h.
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

// Finds its work by comparing fat_ with fat_on_disk_, so it writes all pending changes, whichever
// file they belong to, and does nothing when there are none.
uint16_t FatView::WriteFat() {
  auto changed = [&](uint32_t i) {
    const size_t at = size_t(i) * kSectorBytes;
    return std::memcmp(fat_.data() + at, fat_on_disk_.data() + at, kSectorBytes) != 0;
  };
  for (uint32_t i = 0; i < g_.sectors_per_fat;) {
    if (!changed(i)) {
      ++i;
      continue;
    }
    uint32_t n = 1;  // changed sectors next to each other go in one run
    while (i + n < g_.sectors_per_fat && changed(i + n)) ++n;
    const size_t at = size_t(i) * kSectorBytes;
    for (uint32_t copy = 0; copy < g_.fats; ++copy)
      if (uint16_t e = WriteSectors(g_.reserved_sectors + copy * g_.sectors_per_fat + i, n, fat_.data() + at)) return e;
    // Updated only once each copy of the FAT has taken the run; after a failure these sectors
    // still count as changed.
    std::memcpy(fat_on_disk_.data() + at, fat_.data() + at, size_t(n) * kSectorBytes);
    i += n;
  }
  return 0;
}

// Changes one entry by reading its sector, letting `change` edit the 32 bytes and writing the
// sector back, which keeps the other 15 entries in it. Only entry_sector and entry_offset of `f`
// are used, so callers may pass an entry with nothing else filled in.
template <typename Change>
uint16_t FatView::RewriteEntry(const FatEntry& f, Change change) {
  uint8_t sector[kSectorBytes];
  if (uint16_t e = ReadSector(f.entry_sector, sector)) return e;
  change(sector + f.entry_offset);
  return WriteSector(f.entry_sector, sector);
}

uint16_t FatView::SetAttributes(const std::string& path, uint8_t attributes) {
  constexpr uint8_t kSettable = 0x01 | 0x02 | 0x04 | 0x20;  // read-only, hidden, system, archive
  // The directory and volume bits can't be set here, and the rewrite below keeps them: a directory
  // (10h) given hidden (02h) becomes 12h.
  if (attributes & ~kSettable) return doserr::kAccessDenied;
  FatEntry f;
  if (uint16_t e = Find(path, &f)) return e;
  return RewriteEntry(f, [&](uint8_t* entry) { entry[11] = uint8_t((entry[11] & ~kSettable) | attributes); });
}

uint16_t FatView::Delete(const std::string& path) {
  FatEntry f;
  if (uint16_t e = Find(path, &f)) return e;
  if (f.attributes & (kDirectoryAttribute | kVolumeAttribute | 0x01)) return doserr::kAccessDenied;
  // Taken before any cluster is freed, as freeing overwrites the links the walk follows.
  const std::vector<uint16_t> chain = Chain(f.cluster);
  // The entry goes first and the clusters after it. A failure in between leaves clusters that no
  // file uses, whereas the other order could leave an entry pointing at clusters given to another
  // file.
  if (uint16_t e = RewriteEntry(f, [](uint8_t* entry) { entry[0] = kDeletedMark; })) return e;
  for (uint16_t c : chain) SetFatEntry(c, 0);
  return chain.empty() ? 0 : WriteFat();
}

// Takes the lowest free cluster, marks it as a chain's end and hangs it behind `last`, or starts a
// new chain when `last` is 0. If 12 is the first free one, a chain ending in 7 gets 7 → 12 → FFFh.
// A result of 0 means the disk is full. Only the table in memory changes, so the caller must write
// it or put it back.
uint16_t FatView::Allocate(uint16_t last) {
  for (uint32_t c = 2; c < g_.clusters + 2; ++c)
    if (FatEntryOf(uint16_t(c)) == 0) {
      SetFatEntry(uint16_t(c), kEndOfChain);
      if (last) SetFatEntry(last, uint16_t(c));
      return uint16_t(c);
    }
  return 0;
}

// A new directory cluster must be zeros: a first byte of 0 is the end mark, while old file data
// would show up as entries.
uint16_t FatView::ClearCluster(uint16_t cluster) {
  const std::vector<uint8_t> zeros(ClusterBytes(), 0);
  return WriteSectors(SectorOf(cluster), g_.sectors_per_cluster, zeros.data());
}

// Gives 0 for the root, both for an empty path and for a ".." entry that leads there.
uint16_t FatView::DirectoryCluster(const std::string& path, uint16_t* cluster) {
  *cluster = 0;
  std::vector<std::string> names;
  if (!SplitDosPath(path, &names)) return doserr::kPathNotFound;
  if (names.empty()) return 0;
  FatEntry dir;
  if (uint16_t e = Find(path, &dir)) return e == doserr::kFileNotFound ? doserr::kPathNotFound : e;
  if (!(dir.attributes & kDirectoryAttribute)) return doserr::kPathNotFound;
  *cluster = dir.cluster;
  return 0;
}

// Prepares a call that puts a name into a directory: the directory's cluster, the name as 11
// bytes, and the entry that already has it. When the name is free, `existing` has entry_sector 0.
// A path that ends in a backslash or in ".." has no usable last name and is refused.
uint16_t FatView::Parent(const std::string& path, uint16_t* cluster, uint8_t name[11], FatEntry* existing) {
  if (!mounted_) return doserr::kGeneralFailure;
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  const size_t cut = p.rfind('\\');
  const std::string dir = cut == std::string::npos ? "" : p.substr(0, cut);
  const std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  if (uint16_t e = DirectoryCluster(dir, cluster)) return e;
  if (!EntryNameOf(last, name)) return doserr::kPathNotFound;
  *existing = FatEntry{};
  std::vector<FatEntry> entries;
  if (uint16_t e = ListCluster(*cluster, &entries)) return e;
  uint8_t shown[11];
  // Both names are compared in their 11-byte form, so case and padding make no difference. "." and
  // ".." drop out because EntryNameOf refuses them.
  for (const FatEntry& f : entries)
    if (!(f.attributes & kVolumeAttribute) && EntryNameOf(f.name, shown) && std::memcmp(shown, name, 11) == 0)
      *existing = f;
  return 0;
}

// Finds room for one entry, in a deleted or never used slot, or else by adding a cluster to the
// directory. The slot isn't reserved: it stays free until the caller writes an entry into it.
uint16_t FatView::FreeSlot(uint16_t cluster, uint32_t* sector, uint16_t* offset) {
  std::vector<uint8_t> raw;
  std::vector<uint32_t> sectors;
  if (uint16_t e = ReadEntries(cluster, &raw, &sectors)) return e;
  for (size_t at = 0; at + kEntryBytes <= raw.size(); at += kEntryBytes)
    if (raw[at] == 0x00 || raw[at] == kDeletedMark) {
      *sector = sectors[at / kSectorBytes];
      *offset = uint16_t(at % kSectorBytes);
      return 0;
    }
  if (cluster == 0) return doserr::kAccessDenied;  // the root has a fixed size
  const std::vector<uint16_t> chain = Chain(cluster);
  const std::vector<uint8_t> before = fat_;
  const uint16_t grown = Allocate(chain.empty() ? 0 : chain.back());
  if (grown == 0 || chain.empty()) {
    fat_ = before;
    return doserr::kAccessDenied;  // no room for the directory to grow
  }
  // Cleared before the FAT links it in, so that the directory on the disk does not gain a cluster
  // with old data in it.
  uint16_t e = ClearCluster(grown);
  if (!e) e = WriteFat();
  if (e) {
    fat_ = before;
    return e;
  }
  *sector = SectorOf(grown);
  *offset = 0;
  return 0;
}

// Replaces all 32 bytes; clearing them first removes what a deleted entry left in the fields not
// set here.
uint16_t FatView::PutEntry(uint32_t sector, uint16_t offset, const uint8_t name[11], uint8_t attributes,
                           uint16_t cluster, uint32_t size, uint16_t date, uint16_t time) {
  FatEntry at;
  at.entry_sector = sector;
  at.entry_offset = offset;
  return RewriteEntry(at, [&](uint8_t* e) {
    std::memset(e, 0, kEntryBytes);
    std::memcpy(e, name, 11);
    e[kEntryAttributes] = attributes;
    Put16(e + kEntryTime, time);
    Put16(e + kEntryDate, date);
    Put16(e + kEntryCluster, cluster);
    Put32(e + kEntrySize, size);
  });
}

uint16_t FatView::Create(const std::string& path, uint8_t attributes, bool exclusive, uint16_t date, uint16_t time,
                         FatEntry* out) {
  if (attributes & (kDirectoryAttribute | kVolumeAttribute)) return doserr::kAccessDenied;
  uint16_t dir = 0;
  uint8_t name[11];
  FatEntry old;
  if (uint16_t e = Parent(path, &dir, name, &old)) return e;
  attributes |= kArchiveAttribute;
  uint32_t sector = old.entry_sector;
  uint16_t offset = old.entry_offset;
  // The name exists: its slot is used again and the file cut to nothing, unless the caller asked
  // for a new file only.
  if (sector) {
    if (exclusive) return doserr::kFileExists;
    if (old.attributes & (kDirectoryAttribute | kVolumeAttribute | kReadOnlyAttribute)) return doserr::kAccessDenied;
    const std::vector<uint16_t> chain = Chain(old.cluster);
    // The entry lets go of its chain before the clusters are freed, for the same reason as in
    // Delete.
    if (uint16_t e = PutEntry(sector, offset, name, attributes, 0, 0, date, time)) return e;
    for (uint16_t c : chain) SetFatEntry(c, 0);
    if (!chain.empty())
      if (uint16_t e = WriteFat()) return e;
  } else {
    if (uint16_t e = FreeSlot(dir, &sector, &offset)) return e;
    if (uint16_t e = PutEntry(sector, offset, name, attributes, 0, 0, date, time)) return e;
  }
  *out = FatEntry{};
  out->name = EntryName(name);
  out->attributes = attributes;
  out->date = date;
  out->time = time;
  out->entry_sector = sector;
  out->entry_offset = offset;
  return 0;
}

// Writes data, FAT and entry in one call. A caller that makes many writes can use WriteData for
// each and Commit once at the end.
uint16_t FatView::Write(FatEntry* file, uint32_t offset, const void* data, uint32_t count, uint32_t* done,
                        uint16_t date, uint16_t time) {
  if (uint16_t e = WriteData(file, offset, data, count, done, date, time)) return e;
  return Commit(*file);
}

// Works in three stages: fit the chain to the new size, write the sectors, then update `file`. FAT
// and entry stay in memory until Commit. With `count` 0 the size becomes `offset`, shorter or
// longer, and `data` is not read, since only zeros before `offset` are written.
uint16_t FatView::WriteData(FatEntry* file, uint32_t offset, const void* data, uint32_t count, uint32_t* done,
                            uint16_t date, uint16_t time) {
  *done = 0;
  if (!mounted_) return doserr::kGeneralFailure;
  const uint32_t cluster_bytes = ClusterBytes();
  const uint32_t old_size = file->size;
  std::vector<uint16_t> chain = Chain(file->cluster);
  const std::vector<uint8_t> fat_before = fat_;
  const uint64_t wanted_end = uint64_t(offset) + count;
  // Computed in 64 bits so that offset + count cannot wrap. With clusters of 1024 bytes and an old
  // size of 1000, 600 bytes at 900 end at 1500 and need 2 clusters; a write inside the file leaves
  // its size alone.
  const uint64_t wanted_size = count == 0 ? offset : std::max<uint64_t>(old_size, wanted_end);
  const uint64_t need = (wanted_size + cluster_bytes - 1) / cluster_bytes;
  while (chain.size() < need) {
    uint16_t c = Allocate(chain.empty() ? 0 : chain.back());
    if (c == 0) break;  // the disk is full: what fits is written
    chain.push_back(c);
  }
  const uint64_t capacity = uint64_t(chain.size()) * cluster_bytes;
  // A full disk is no error: `done` tells how much was written. With room for 2048 bytes, 3000
  // bytes at offset 1000 store 1048; if the room ends at or before `offset`, nothing is stored.
  if (capacity < wanted_size && capacity <= offset) {
    fat_ = fat_before;  // nothing of the write would land: the file stays as it was
    return 0;
  }
  uint32_t new_size = uint32_t(std::min(wanted_size, capacity));
  if (count == 0 && chain.size() > need) {  // truncated: the clusters after the new end are freed
    for (size_t i = size_t(need); i < chain.size(); ++i) SetFatEntry(chain[i], 0);
    chain.resize(size_t(need));
    // The last cluster kept still points at one just freed, so it gets a new end mark. At size 0
    // no cluster is left and `file` gets cluster 0.
    if (!chain.empty()) SetFatEntry(chain.back(), kEndOfChain);
  }
  // Bytes from `start` to `end` are written: a gap after the old end as
  // zeros, then the data.
  const uint32_t end = uint32_t(std::min(count == 0 ? uint64_t(offset) : wanted_end, capacity));
  // Starting at the old end when `offset` lies beyond it fills the gap, so that old disk contents
  // don't appear in the file.
  const uint32_t start = std::min(offset, old_size);
  const auto* src = static_cast<const uint8_t*>(data);
  uint8_t sector[kSectorBytes];
  auto fail = [&](uint16_t e) {
    fat_ = fat_before;  // nothing of the new chain reached the disk's FAT
    return e;
  };
  std::vector<uint8_t> run;
  for (uint32_t pos = start; pos < end;) {
    const uint32_t s = pos - pos % kSectorBytes;  // file position of this sector
    const uint32_t lba = SectorOf(chain[s / cluster_bytes]) + s % cluster_bytes / kSectorBytes;
    if (s == pos && end - pos >= kSectorBytes) {
      // Whole sectors: as many in one run as lie one after another on the disk.
      const uint32_t n = ConsecutiveSectors(chain, pos, end);
      run.resize(size_t(n) * kSectorBytes);
      // A run can hold both gap and data: with `pos` 512 and `offset` 600, bytes 512 to 599 become
      // zero and byte 600 is src[0].
      for (uint32_t i = 0; i < n * kSectorBytes; ++i) run[i] = pos + i < offset ? 0 : src[pos + i - offset];
      if (uint16_t e = WriteSectors(lba, n, run.data())) return fail(e);
      pos += n * kSectorBytes;
      continue;
    }
    const uint32_t to = std::min(end, s + kSectorBytes);
    // The sector is read first only if it holds file bytes outside the range written. Appending
    // 100 bytes to a file of 1000 reads the sector from 512, which keeps its first 488 bytes; the
    // next one, from 1024, holds nothing old and starts as zeros.
    const bool keep_before = s < pos && s < old_size;
    const bool keep_after = to < s + kSectorBytes && to < old_size;
    if (keep_before || keep_after) {
      if (uint16_t e = ReadSector(lba, sector)) return fail(e);
    } else {
      std::memset(sector, 0, sizeof sector);
    }
    for (uint32_t i = pos; i < to; ++i) sector[i - s] = i < offset ? 0 : src[i - offset];
    if (uint16_t e = WriteSector(lba, sector)) return fail(e);
    pos = to;
  }
  // `file` changes only after all sectors are written, so after a failure it still describes the
  // old size and chain, which match the restored FAT.
  file->attributes = uint8_t(file->attributes | kArchiveAttribute);
  file->time = time;
  file->date = date;
  file->cluster = chain.empty() ? 0 : chain.front();
  file->size = new_size;
  *done = end > offset ? end - offset : 0;
  return 0;
}

uint16_t FatView::Commit(const FatEntry& file) {
  if (!mounted_) return doserr::kGeneralFailure;
  // The FAT goes before the entry, so that the entry on the disk does not point into a chain that
  // isn't there yet.
  if (uint16_t e = WriteFat()) {
    mounted_ = false;  // the copies on the disk may now differ: read them afresh
    return e;
  }
  // Only the fields a write changes are set; the name stays as the disk has it.
  return RewriteEntry(file, [&](uint8_t* entry) {
    entry[kEntryAttributes] = file.attributes;
    Put16(entry + kEntryTime, file.time);
    Put16(entry + kEntryDate, file.date);
    Put16(entry + kEntryCluster, file.cluster);
    Put32(entry + kEntrySize, file.size);
  });
}

// The caller's entry takes the new stamp only once the disk has it.
uint16_t FatView::SetStamp(FatEntry* file, uint16_t date, uint16_t time) {
  if (!mounted_) return doserr::kGeneralFailure;
  if (uint16_t e = RewriteEntry(*file, [&](uint8_t* entry) {
        Put16(entry + kEntryTime, time);
        Put16(entry + kEntryDate, date);
      }))
    return e;
  file->date = date;
  file->time = time;
  return 0;
}

uint16_t FatView::Rename(const std::string& from, const std::string& to) {
  FatEntry f;
  if (uint16_t e = Find(from, &f)) return e;
  if (f.name == "." || f.name == ".." || (f.attributes & kVolumeAttribute)) return doserr::kAccessDenied;
  uint16_t from_dir = 0, to_dir = 0;
  uint8_t name[11], unused[11];
  FatEntry there, self;
  if (uint16_t e = Parent(from, &from_dir, unused, &self)) return e;
  if (uint16_t e = Parent(to, &to_dir, name, &there)) return e;
  // Meeting the entry itself is allowed, so renaming a file to its own name, or to the same name
  // in other case, succeeds.
  if (there.entry_sector && !(there.entry_sector == f.entry_sector && there.entry_offset == f.entry_offset))
    return doserr::kAccessDenied;  // the new name is taken
  // Within one directory only the 11 name bytes change and the entry keeps its place.
  if (to_dir == from_dir) return RewriteEntry(f, [&](uint8_t* entry) { std::memcpy(entry, name, 11); });
  // Into another directory: a directory not into itself or below itself.
  const bool is_dir = (f.attributes & kDirectoryAttribute) != 0;
  if (is_dir) {
    std::vector<bool> seen(size_t(g_.clusters) + 2, false);
    uint8_t sector[kSectorBytes];
    // Climbs from the target directory through the ".." entries to the root (0). Moving \A into
    // \A\B starts at B, whose ".." leads to A, the directory being moved, and is refused;
    // otherwise A's subtree would be cut off from the root.
    for (uint16_t c = to_dir; c != 0;) {
      if (c == f.cluster) return doserr::kAccessDenied;
      if (c < 2 || c >= g_.clusters + 2 || seen[c]) break;  // a broken ".." chain ends the walk
      seen[c] = true;
      if (uint16_t e = ReadSector(SectorOf(c), sector)) return e;
      c = Get16(sector + kEntryBytes + kEntryCluster);  // ".." is the second entry
    }
  }
  uint8_t old[kSectorBytes];
  if (uint16_t e = ReadSector(f.entry_sector, old)) return e;
  uint8_t moved[kEntryBytes];
  // The whole entry is copied, so attributes, stamp, first cluster and size move along; the file's
  // data and chain stay where they are.
  std::memcpy(moved, old + f.entry_offset, kEntryBytes);
  std::memcpy(moved, name, 11);
  uint32_t sector = 0;
  uint16_t offset = 0;
  if (uint16_t e = FreeSlot(to_dir, &sector, &offset)) return e;
  FatEntry slot;
  slot.entry_sector = sector;
  slot.entry_offset = offset;
  // The new entry is written before the old one is deleted: a failure in between leaves the file
  // under two names rather than none.
  if (uint16_t e = RewriteEntry(slot, [&](uint8_t* entry) { std::memcpy(entry, moved, kEntryBytes); })) return e;
  if (uint16_t e = RewriteEntry(f, [](uint8_t* entry) { entry[0] = kDeletedMark; })) return e;
  // A moved directory still has its old parent in "..", which must now name the new one, or 0 for
  // the root. The name is checked in the rewrite so that a second entry that is something else is
  // left alone.
  if (!is_dir || f.cluster < 2 || f.cluster >= g_.clusters + 2) return 0;
  FatEntry dotdot;
  dotdot.entry_sector = SectorOf(f.cluster);
  dotdot.entry_offset = kEntryBytes;
  return RewriteEntry(dotdot, [&](uint8_t* entry) {
    if (std::memcmp(entry, "..         ", 11) == 0) Put16(entry + kEntryCluster, to_dir);
  });
}

uint16_t FatView::MakeDirectory(const std::string& path, uint16_t date, uint16_t time) {
  uint16_t parent = 0;
  uint8_t name[11];
  FatEntry there;
  if (uint16_t e = Parent(path, &parent, name, &there)) return e;
  if (there.entry_sector) return doserr::kAccessDenied;
  uint32_t sector = 0;
  uint16_t offset = 0;
  // Comes before the copy of the FAT is taken, because it may extend the parent and write the FAT
  // itself; a later failure must not undo that in memory.
  if (uint16_t e = FreeSlot(parent, &sector, &offset)) return e;
  const std::vector<uint8_t> fat_before = fat_;
  const uint16_t cluster = Allocate(0);
  if (cluster == 0) return doserr::kAccessDenied;  // the disk is full
  // The new directory is completed from the inside out: cleared cluster, "." and "..", FAT, and
  // last the entry in the parent. The name thus appears only when everything it leads to is on the
  // disk.
  uint16_t e = ClearCluster(cluster);
  static const uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static const uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (!e) e = PutEntry(SectorOf(cluster), 0, kDot, kDirectoryAttribute, cluster, 0, date, time);
  if (!e) e = PutEntry(SectorOf(cluster), kEntryBytes, kDotDot, kDirectoryAttribute, parent, 0, date, time);
  if (!e) e = WriteFat();
  if (e) {
    fat_ = fat_before;
    return e;
  }
  return PutEntry(sector, offset, name, kDirectoryAttribute, cluster, 0, date, time);
}

uint16_t FatView::RemoveDirectory(const std::string& path) {
  FatEntry d;
  if (uint16_t e = Find(path, &d)) return e == doserr::kFileNotFound ? doserr::kPathNotFound : e;
  // Cluster 0 stands for the root, so a directory entry with it must not get as far as having its
  // contents listed and its chain freed.
  if (!(d.attributes & kDirectoryAttribute) || d.name == "." || d.name == ".." || d.cluster == 0)
    return doserr::kAccessDenied;
  std::vector<FatEntry> entries;
  if (uint16_t e = List(path, &entries)) return e;
  for (const FatEntry& f : entries)
    if (f.name != "." && f.name != "..") return doserr::kAccessDenied;  // not empty
  const std::vector<uint16_t> chain = Chain(d.cluster);
  // Entry first, clusters after, as in Delete.
  if (uint16_t e = RewriteEntry(d, [](uint8_t* entry) { entry[0] = kDeletedMark; })) return e;
  for (uint16_t c : chain) SetFatEntry(c, 0);
  return chain.empty() ? 0 : WriteFat();
}

}  // namespace machine
