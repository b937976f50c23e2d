// DOS drives A: and B: over the FAT12 view of the diskette in each drive,
// read and written through the BIOS diskette service: directory search
// (4Eh/4Fh, with attributes and the volume label), create (3Ch, 5Bh), open,
// read, write (a write of 0 bytes sets the size), seek, close and commit
// (3Dh, 3Fh, 40h, 42h, 3Eh, 68h), a file's date and time (57h), attributes
// (43h), delete (41h), rename and move (56h), make and remove directory
// (39h, 3Ah), free space (36h), allocation information (1Bh, 1Ch) and the
// absolute read (INT 25h). A file's data goes to the disk at once; its FAT
// changes and its entry wait, as in DOS's buffers, until the handle is
// closed or committed, a disk reset (0Dh), the program's end or any other
// call that changes the disk (which writes them first). Before every operation
// the view looks at the change line and mounts a new disk afresh; a handle
// opened on an earlier disk then answers "invalid disk change" rather than
// touch the new one. A write-protected disk answers "write protected" (13h)
// from the call that would write.
//
// Each diskette drive has its current directory (3Bh, 47h), back at the
// root on a new disk; "A:NAME" starts there, and so does "NAME" while the
// drive is the current one.
// Handles of diskette files are numbered from kFirstHandle, above the host
// file handles.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/diskette_sectors.h"
#include "machine/fat12_view.h"
#include "machine/hostfs.h"

namespace machine {

class Machine;

class FloppyDos {
 public:
  static constexpr uint16_t kFirstHandle = 0x40;
  static constexpr int kHandles = 16;

  explicit FloppyDos(Machine& m);

  // Whether `letter` is a diskette drive that is fitted.
  bool IsFloppy(char letter) const;
  // The drive letter a DOS path names, 0 when it names none.
  static char DriveOf(const std::string& path);
  static bool IsFloppyHandle(uint16_t handle) { return handle >= kFirstHandle && handle < kFirstHandle + kHandles; }

  uint16_t FindFirst(const std::string& pattern, uint8_t attributes, Dta* dta);
  uint16_t FindNext(Dta* dta);
  uint16_t Open(const std::string& path, uint8_t access, uint16_t* handle);
  // `date`/`time`: the DOS stamp of now, for what is written.
  uint16_t Create(const std::string& path, uint16_t attributes, bool exclusive, uint16_t date, uint16_t time,
                  uint16_t* handle);
  uint16_t Write(uint16_t handle, const void* data, uint32_t count, uint32_t* done, uint16_t date, uint16_t time);
  // Function 57h: the date and time of a handle's file, read or set.
  uint16_t FileStamp(uint16_t handle, bool set, uint16_t* date, uint16_t* time);
  uint16_t Rename(const std::string& from, const std::string& to);
  uint16_t MakeDir(const std::string& path, uint16_t date, uint16_t time);
  uint16_t RemoveDir(const std::string& path);
  // Current directory (3Bh, 47h); the result has no leading backslash.
  uint16_t ChangeDir(const std::string& path);
  uint16_t GetCurrentDir(char letter, std::string* out);
  uint16_t Read(uint16_t handle, void* buffer, uint32_t count, uint32_t* done);
  uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);
  // Closing writes what the handle has left to write (commit, 68h, does
  // that without closing); a handle whose disk is gone answers "invalid
  // disk change" and is closed all the same.
  uint16_t Close(uint16_t handle);
  uint16_t Commit(uint16_t handle);
  // Every handle's FAT changes and entry written (disk reset, program end).
  void CommitAll();
  uint16_t GetAttributes(const std::string& path, uint16_t* attributes);
  uint16_t SetAttributes(const std::string& path, uint16_t attributes);
  uint16_t Delete(const std::string& path);
  // Sectors per cluster, free and total clusters; false without a readable disk.
  bool Space(char letter, uint8_t* sectors_per_cluster, uint32_t* free_clusters, uint32_t* clusters);
  // INT 25h: `count` sectors from `sector` of the disk in `letter`, looked
  // at afresh after a change; 0 or INT 25h's error word (AH the BIOS status,
  // AL the driver's error code).
  uint16_t AbsoluteRead(char letter, uint32_t sector, uint32_t count, uint8_t* out);
  // The BPB of the disk in `letter`, looked at afresh after a change.
  uint16_t MediumGeometry(char letter, Fat12Geometry* out);
  // DOS function 0Dh: what handles have pending is written and nothing read
  // is kept; the next operation reads the disk afresh, and handles stay good
  // unless the change line says the disk is another.
  void ResetDisks();

 private:
  struct Drive {
    std::unique_ptr<DisketteSectors> sectors;
    std::unique_ptr<FatView> view;
  };
  struct OpenFile {
    bool used = false;
    char drive = 0;
    FatEntry entry;
    uint32_t pos = 0;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
    uint32_t mount = 0;  // the view's mount the entry was found on
    bool dirty = false;  // written since the entry was last put on the disk
  };
  // A handle's file with its view, refused after a disk change.
  uint16_t FileFor(uint16_t handle, OpenFile** file, FatView** view);
  // Other handles of the file see its new size, chain and stamp.
  void ShareEntry(const OpenFile& changed);
  // Whether a handle has the file of `entry` open.
  bool IsOpen(char drive, const FatEntry& entry) const;
  uint16_t NewHandle(char drive, const FatEntry& entry, uint8_t access, uint32_t mount, uint16_t* handle);
  // The view of `letter` refreshed for an operation, or an error.
  uint16_t ViewFor(char letter, FatView** view);
  // A path on a diskette: its drive, the view refreshed, the path inside.
  uint16_t Resolve(const std::string& path, char* drive, FatView** view, std::string* inside);
  // Resolve() for a call that changes the disk: what handles on the drive
  // have pending is written first, so that the disk is whole after the change.
  uint16_t ResolveToChange(const std::string& path, char* drive, FatView** view, std::string* inside);
  // Commits every handle of a diskette drive.
  void CommitDrive(char letter);
  // The entry a path on a diskette names, and its drive.
  uint16_t FindEntry(const std::string& path, char* drive, FatEntry* entry);
  // "A:\DIR\NAME" → drive, "\DIR" and "NAME".
  // A path without a backslash after the drive ("A:NAME") starts at the
  // drive's current directory.
  void Split(const std::string& path, char* drive, std::string* dir, std::string* name);
  // A path with "." and ".." taken out, "\\DIR\\SUB" ("" for the root).
  uint16_t Canonical(const std::string& path, char* drive, FatView** view, std::string* canonical);
  // The current directory of a diskette drive as "\\DIR" ("" for the root);
  // back to the root once another disk is mounted.
  std::string CurrentDir(char letter);

  Machine& m_;
  std::array<Drive, 2> drives_;
  std::array<OpenFile, kHandles> files_{};
  std::array<std::string, 2> cwd_;
  std::array<uint32_t, 2> cwd_mount_{};
  struct Search {
    char drive = 0;
    uint32_t mount = 0;  // the view's mount the entries were listed on
    std::vector<FatEntry> found;
  };
  std::map<uint32_t, Search> searches_;
  uint32_t next_search_ = 1;
};

}  // namespace machine
