// The FAT12 file system of a diskette, as DOS sees it through a sector
// device (the BIOS diskette service on the virtual PC, or a buffer in
// tests).
//
// Mount() reads the boot sector and the first FAT; it refuses a boot sector
// whose BPB no FAT12 diskette has. Directories are read from the disk each
// time they are walked (a DOS with no cache, so nothing stale survives a
// change); names are the 8.3 names in the entries, looked up as DOS does
// (upper case, blank-padded). Every walk is bounded: a cluster chain stops at
// an end mark, a free or reserved entry, a cluster outside the disk, or after
// at a cluster it has already passed (a loop), so a corrupt FAT or directory
// lists what it can and never hangs.
//
// Use: FatView view(device); if (view.Mount() == 0) view.List("\\DIR", ...).
// Paths are DOS paths without a drive, "\" separated, from the root.
// Functions return 0 or a DOS error code (machine::doserr); a sector the
// device cannot read gives the code DOS gives for its BIOS status (drive not
// ready, data error, sector not found, write protected, general failure).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Reads or writes 512-byte sectors by logical number; 0 or a BIOS diskette
// status. A run of consecutive sectors goes sector by sector unless the
// device can do better (a diskette moves a track's part in one transfer).
class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  virtual uint8_t ReadSector(uint32_t lba, uint8_t* out) = 0;
  virtual uint8_t WriteSector(uint32_t lba, const uint8_t* in) = 0;
  virtual uint8_t ReadSectors(uint32_t lba, uint32_t count, uint8_t* out);
  virtual uint8_t WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in);
  // Whether the medium may have changed since the last call (the change
  // line); a device that cannot tell says no.
  virtual bool MediaChanged() { return false; }
  // How sectors are numbered on the medium, once the boot sector tells.
  virtual void SetGeometry(uint16_t /*sectors_per_track*/, uint16_t /*heads*/) {}
};

// The BIOS parameter block of a FAT12 diskette and what follows from it.
struct Fat12Geometry {
  uint16_t bytes_per_sector = 512;
  uint8_t sectors_per_cluster = 1;
  uint16_t reserved_sectors = 1;
  uint8_t fats = 2;
  uint16_t root_entries = 224;
  uint16_t total_sectors = 2880;
  uint8_t media = 0xF0;
  uint16_t sectors_per_fat = 9;
  uint16_t sectors_per_track = 18;
  uint16_t heads = 2;
  // Derived.
  uint32_t root_sector = 0;   // first sector of the root directory
  uint32_t root_sectors = 0;
  uint32_t data_sector = 0;   // first sector of cluster 2
  uint32_t clusters = 0;      // data clusters (numbered 2 .. clusters + 1)
};

// A directory entry as DOS shows it.
struct FatEntry {
  std::string name;  // "NAME.EXT", or the volume label's 11 characters trimmed
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;
  uint16_t cluster = 0;
  uint32_t size = 0;
  // Where the 32-byte entry lies on the disk.
  uint32_t entry_sector = 0;
  uint16_t entry_offset = 0;
};

class FatView {
 public:
  explicit FatView(SectorDevice& device) : device_(device) {}

  // Reads the boot sector and FAT 1: 0, kGeneralFailure for a disk without
  // a FAT12 file system, or the error of the sector that failed.
  uint16_t Mount();
  bool Mounted() const { return mounted_; }
  // Before each DOS operation: mounts again when nothing is mounted or the
  // medium may have changed, so nothing read from an earlier disk is used.
  uint16_t Refresh() {
    if (!mounted_ || device_.MediaChanged()) return Mount();
    return reread_ ? Mount(true) : 0;
  }
  // The next operation reads the boot sector and FAT again (a disk reset);
  // with no change seen and both as they were it is still the same disk
  // (MountCount stays), as DOS tells a disk by its serial number.
  void Reread() { reread_ = true; }
  const Fat12Geometry& Geometry() const { return g_; }
  // The BIOS status of the last sector that failed (0 when none did).
  uint8_t DeviceError() const { return device_error_; }

  // Entries of the directory at `path` ("" or "\" is the root), in disk
  // order, without deleted entries and long-name pieces; "." and ".." of
  // subdirectories included as on disk.
  uint16_t List(const std::string& path, std::vector<FatEntry>* out);
  // The entry `path` names (not the root).
  uint16_t Find(const std::string& path, FatEntry* out);
  // Up to `count` bytes of a file from `offset`; fewer at its end or where
  // its chain ends early.
  uint16_t Read(const FatEntry& file, uint32_t offset, void* buffer, uint32_t count, uint32_t* done);
  // Sectors `lba` to `lba + count - 1` of the disk as they stand (the
  // absolute read); sector not found past the last sector the BPB counts.
  uint16_t ReadAbsolute(uint32_t lba, uint32_t count, uint8_t* out);
  // The volume label of the root directory ("" when there is none).
  uint16_t VolumeLabel(std::string* out);
  uint32_t FreeClusters() const;

  // --- changes, written through at once (the FAT to every copy) ---
  // Read-only, hidden, system and archive of a file or directory; the
  // directory and label bits cannot be given or taken.
  uint16_t SetAttributes(const std::string& path, uint8_t attributes);
  // Deletes a file as DOS does: its entry marked free (first byte E5h) and
  // its clusters freed. A read-only file, a directory or the label is
  // refused (access denied).
  uint16_t Delete(const std::string& path);
  // Creates the file `path` (empty, archive set, stamped `date`/`time`), or
  // empties the one there unless `exclusive`: an existing directory, label or
  // read-only file is refused (access denied), as is a full root; a full
  // subdirectory grows by a cluster.
  uint16_t Create(const std::string& path, uint8_t attributes, bool exclusive, uint16_t date, uint16_t time,
                  FatEntry* out);
  // Writes `count` bytes at `offset` of `file` (a gap before it reads as
  // zeros); 0 bytes sets the size to `offset`, freeing the clusters after it.
  // Clusters are taken first-fit; a full disk writes what fits (`done`
  // tells) and leaves the chain and the size agreeing. The data goes first,
  // then every FAT copy, then the entry (size, first cluster, stamp, archive),
  // and `file` follows.
  uint16_t Write(FatEntry* file, uint32_t offset, const void* data, uint32_t count, uint32_t* done, uint16_t date,
                 uint16_t time);
  // Write() up to the data: the FAT changes stay in memory and `file` holds
  // what its entry is to say, until Commit() (as DOS keeps the FAT and the
  // entry in its buffers until the file is closed, so that a file written in
  // pieces costs the disk time of its data, not a trip to the FAT a piece).
  // A disk change before Commit() leaves the old disk as it was before the
  // pieces but for the data written into clusters it still has free.
  uint16_t WriteData(FatEntry* file, uint32_t offset, const void* data, uint32_t count, uint32_t* done,
                     uint16_t date, uint16_t time);
  // The FAT sectors that changed, to every copy, then the entry of `file`.
  uint16_t Commit(const FatEntry& file);
  // The date and time of a file's entry (function 57h).
  uint16_t SetStamp(FatEntry* file, uint16_t date, uint16_t time);
  // Renames, or moves into another directory (a directory's ".." follows;
  // a directory cannot go into itself); a name already there is refused.
  uint16_t Rename(const std::string& from, const std::string& to);
  // A directory with "." and ".." in its first cluster.
  uint16_t MakeDirectory(const std::string& path, uint16_t date, uint16_t time);
  // Removes an empty directory (only "." and ".." left).
  uint16_t RemoveDirectory(const std::string& path);
  // Counts mounts, so that what was found on one disk is not used on the next.
  uint32_t MountCount() const { return mount_count_; }
  uint32_t ClusterBytes() const { return uint32_t(g_.sectors_per_cluster) * g_.bytes_per_sector; }

  // The FAT entry of `cluster` (for tests and the checks).
  uint16_t FatEntryOf(uint16_t cluster) const;

 private:
  // The clusters of a chain from `first`, bounded as described above.
  std::vector<uint16_t> Chain(uint16_t first) const;
  uint32_t SectorOf(uint16_t cluster) const { return g_.data_sector + uint32_t(cluster - 2) * g_.sectors_per_cluster; }
  // Raw 32-byte entries of a directory (cluster 0: the root) and the sector
  // each 512 bytes of them came from.
  uint16_t ReadEntries(uint16_t cluster, std::vector<uint8_t>* raw, std::vector<uint32_t>* sectors);
  uint16_t ReadSector(uint32_t lba, uint8_t* out) { return ReadSectors(lba, 1, out); }
  uint16_t WriteSector(uint32_t lba, const uint8_t* in) { return WriteSectors(lba, 1, in); }
  uint16_t ReadSectors(uint32_t lba, uint32_t count, uint8_t* out);
  uint16_t WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in);
  // How many sectors from file position `pos` (a sector's start) up to
  // `end` lie one after another on the disk, following `chain`.
  uint32_t ConsecutiveSectors(const std::vector<uint16_t>& chain, uint32_t pos, uint32_t end) const;
  void SetFatEntry(uint16_t cluster, uint16_t value);
  // The FAT sectors that changed since the disk was read, written to every
  // copy (a write of 300 KB in 4 KB pieces then costs a few sectors a piece,
  // not the whole FAT twice).
  uint16_t WriteFat();
  // The first free cluster, marked as the end of a chain after `last` (0:
  // a new chain); 0 when the disk is full. Changes the FAT in memory only.
  uint16_t Allocate(uint16_t last);
  // A cluster of zeros.
  uint16_t ClearCluster(uint16_t cluster);
  // The cluster of the directory `path` (0: the root).
  uint16_t DirectoryCluster(const std::string& path, uint16_t* cluster);
  // Entries of the directory that starts at `cluster` (0: the root).
  uint16_t ListCluster(uint16_t cluster, std::vector<FatEntry>* out);
  // The first entry of that directory named `name` (no volume label), as
  // ListCluster would give it; kFileNotFound when there is none.
  uint16_t FindInCluster(uint16_t cluster, std::string_view name, FatEntry* out);
  // "DIR\NAME" as the parent's cluster, the entry's 11-byte name and the
  // entry already there under that name (entry_sector 0: none).
  uint16_t Parent(const std::string& path, uint16_t* cluster, uint8_t name[11], FatEntry* existing);
  // Where a new entry of directory `cluster` can go; a full subdirectory
  // grows (written through), a full root is refused.
  uint16_t FreeSlot(uint16_t cluster, uint32_t* sector, uint16_t* offset);
  // A fresh 32-byte entry written at sector/offset.
  uint16_t PutEntry(uint32_t sector, uint16_t offset, const uint8_t name[11], uint8_t attributes, uint16_t cluster,
                    uint32_t size, uint16_t date, uint16_t time);
  // Changes the entry of `f` on the disk: `change` gets its 32 bytes.
  template <typename Change>
  uint16_t RewriteEntry(const FatEntry& f, Change change);

  // `same_disk`: a reread, counted as a new mount only if the change line
  // fires meanwhile.
  uint16_t Mount(bool same_disk);

  SectorDevice& device_;
  bool mounted_ = false;
  bool reread_ = false;
  bool change_seen_ = false;  // the device reported a change while mounting
  Fat12Geometry g_;
  std::vector<uint8_t> fat_;
  std::vector<uint8_t> fat_on_disk_;  // FAT 1 as the disk holds it
  uint8_t boot_[512] = {};           // the boot sector of the last mount
  uint8_t device_error_ = 0;
  uint32_t mount_count_ = 0;
};

// An 8.3 name as the 11 blank-padded bytes of a directory entry; false for a
// name DOS refuses (empty, too long, wildcards, "." or "..", characters no
// name holds).
bool EntryNameOf(const std::string& name, uint8_t out[11]);

// Splits a DOS path into its names, upper-cased; false on an empty name in
// the middle or a name DOS would refuse.
bool SplitDosPath(const std::string& path, std::vector<std::string>* names);

}  // namespace machine
