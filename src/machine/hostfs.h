// Host directories as DOS drives: DOS path → host path resolution with
// case-insensitive lookup, confinement to the mount, and the open files.
//
// Every function returns 0 or a DOS error code (machine::doserr). Paths are
// DOS paths as the program passes them: "C:\DIR\FILE.TXT", "C:FILE",
// "..\FILE" or "DIR/FILE", relative to the current directory of the drive.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// A new version of a host file is written beside it, under the hidden name
// ".BASE.PID-N" in the same directory, and renamed over it once complete;
// the names carry the writer's PID so that what a killed run left can be
// told from what a live one is writing. CreateBesideFile first removes the
// files of `final_path` that processes no longer running left, then creates
// a new one (mode `mode`, or the file's own when `keep_mode`: it is opened
// 0600 and given `mode` after); its descriptor and name, or -1 with errno.
int CreateBesideFile(const std::string& final_path, mode_t mode, bool keep_mode, std::string* temp);
// Whether `entry` is such a file of `base`; *pid gets the writer's PID.
bool IsBesideFileOf(std::string_view entry, const std::string& base, pid_t* pid = nullptr);
// Whether the beside name of `final_path` fits the name limit of its
// directory, whatever serial it gets.
bool BesideNameFits(const std::string& final_path);

// DOS file attribute bits.
namespace dosattr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace dosattr

// The 43-byte disk transfer area of find first / find next.
constexpr size_t kDtaSize = 43;
using Dta = std::array<uint8_t, kDtaSize>;

// The search a DTA carries from find first to find next: the drive number
// (1 = A:) at 00h, the attributes asked for at 0Ch, the index of the next
// entry at 0Dh and the number of the search at 0Fh; and what was found, from
// 15h: attributes, time, date, size, the name.
void BeginDtaSearch(Dta* dta, uint8_t drive_number, uint8_t attributes, uint32_t search);
uint32_t DtaSearch(const Dta& dta);
uint16_t DtaNextIndex(const Dta& dta);
void PutFoundInDta(Dta* dta, uint16_t next_index, uint8_t attributes, uint16_t time, uint16_t date, uint32_t size,
                   const std::string& name);

// The DOS name a host entry is shown under: upper-case 8.3, or the host name
// itself when it has one dot and at most 12 characters; nothing when the name
// cannot be shown (then the entry is neither listed nor reachable).
std::optional<std::string> DosNameForHost(const std::string& host_name);

// Whether an upper-case DOS name matches a pattern with * and ?, compared as
// DOS does on the blank-padded 8 + 3 form.
bool DosWildcardMatch(const std::string& name, const std::string& pattern);

class HostFs {
 public:
  struct Mount {
    char letter;           // 'C' .. 'Z'
    std::string host_dir;  // host directory; mounts that do not exist are left out
  };
  enum class HandleKind { kFree, kConsole, kNull, kFile };

  static constexpr int kHandles = 20;

  HostFs(const std::vector<Mount>& mounts, char current_drive,
         std::map<char, std::string> volume_labels = {});
  ~HostFs();
  HostFs(const HostFs&) = delete;
  HostFs& operator=(const HostFs&) = delete;

  // --- drives and directories ---
  bool IsDrive(char letter) const;
  char LastDrive() const;  // highest mounted letter, or 0 when none
  char CurrentDrive() const { return current_drive_; }
  bool SetCurrentDrive(char letter);
  // The current directory of `letter` (0 = current drive) without drive and
  // leading backslash; kInvalidDrive for a drive that does not exist.
  uint16_t CurrentDir(char letter, std::string* out) const;
  uint16_t ChangeDir(const std::string& path);
  uint16_t MakeDir(const std::string& path);
  uint16_t RemoveDir(const std::string& path);

  // --- files by name ---
  uint16_t Open(const std::string& path, uint8_t access, uint16_t* handle);
  // Creates or truncates (`must_be_new`: fails with kFileExists instead).
  uint16_t Create(const std::string& path, uint16_t attributes, bool must_be_new, uint16_t* handle);
  // Function 5Ah: a new file of a name no file has (eight hexadecimal
  // digits) in directory `dir` ("C:\\TMP\\", "C:"), made at once under that
  // name so that no other process, another run included, can take it; the
  // name in *name. Nothing that exists is touched.
  uint16_t CreateUnique(const std::string& dir, uint16_t attributes, uint16_t* handle, std::string* name);
  uint16_t Delete(const std::string& path);
  uint16_t Rename(const std::string& from, const std::string& to);
  uint16_t GetAttributes(const std::string& path, uint16_t* attributes);
  uint16_t SetAttributes(const std::string& path, uint16_t attributes);

  // --- handles ---
  // Reads are served from a read-ahead while a file is read sequentially,
  // and writes are gathered and passed to the host kWriteBehind bytes at a
  // time, as a disk cache's write-behind does: a file read in records costs
  // the host a call per 64 KiB, a file written in records one per 256 KiB.
  // Writes are gathered only while the host file system has room for them,
  // so a full disk still shows at the write that fills it. Every call that
  // could see a file's bytes or size (a read, a seek from the end, an open,
  // a create, a directory search, a rename, a delete, the attributes) passes
  // on what is gathered first; so do Commit, Close and Sync. A pass that
  // fails (an I/O error) fails the file's next writes (nothing written) and
  // its commit and close (access denied).
  //
  // A file created or truncated by name is written beside its name (a
  // hidden host file in the same directory) and renamed into place when it
  // is closed or committed: until then the name keeps the old file, or
  // none, for anything outside, and a run that ends in between leaves
  // nothing half-written under it. Through DOS the name is the new file
  // already (opens, searches, sizes); it cannot be deleted or renamed
  // while it is open.
  //
  // Sync passes everything on, drops what was read ahead and puts created
  // files in place: the owner calls it when something outside (a host
  // program) may read or write the files, and when the program ends.
  // PassOnHeld does the first two only (a disk reset).
  void Sync();
  void PassOnHeld();
  uint16_t Commit(uint16_t handle);
  HandleKind Kind(uint16_t handle) const;
  uint16_t Close(uint16_t handle);
  // Files only; devices are the caller's business (see Kind).
  uint16_t Read(uint16_t handle, void* buffer, size_t count, size_t* done);
  // count 0 cuts or extends the file at the position.
  uint16_t Write(uint16_t handle, const void* buffer, size_t count, size_t* done);
  uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);
  // Drive of a file handle (0 = A:) and whether it was written since opening.
  uint16_t FileInfo(uint16_t handle, uint8_t* drive, bool* written) const;

  // --- directory search ---
  uint16_t FindFirst(const std::string& pattern, uint8_t attributes, Dta* dta);
  uint16_t FindNext(Dta* dta);

  // The host path a DOS path names (an existing entry's, or the one a new
  // file of that name would get); 0 or a DOS error code.
  uint16_t HostPath(const std::string& dos_path, std::string* out) const;

  // Opens of `host_path` for reading read `instead` (a host file outside
  // the mounts) until the file is created, renamed, renamed onto or deleted:
  // the host's settings for one run. `host_path` is canonical.
  void ReadInstead(const std::string& host_path, const std::string& instead);

  // The host file behind diskette drive `slot` (0 A:, 1 B:; "" for none):
  // DOS refuses to create, truncate, open for writing, delete or rename
  // (from or onto) it under any name, with kSharingViolation, and tells
  // `on_held`: what the program writes there would replace the disk under
  // the drive.
  void HoldForDrive(int slot, const std::string& host_path);
  std::function<void(const std::string& dos_path, int slot)> on_held;

  // Bytes free and in total on a drive's host file system.
  bool SpaceOf(char letter, uint64_t* free_bytes, uint64_t* total_bytes) const;

 private:
  struct OpenFile {
    HandleKind kind = HandleKind::kFree;
    int fd = -1;
    int64_t pos = 0;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
    char drive = 0;
    bool written = false;
    // The host file, to tell which handles share it.
    uint64_t dev = 0, ino = 0;
    // Bytes read ahead of a sequential reader: ahead_len of them from
    // ahead_at. next_read is where the last read ended.
    std::vector<uint8_t> ahead;
    int64_t ahead_at = 0;
    size_t ahead_len = 0;
    int64_t next_read = 0;
    // Bytes written and not yet passed to the host: behind_len of them
    // from behind_at. A pass that failed is kept in write_failed.
    std::vector<uint8_t> behind;
    int64_t behind_at = 0;
    size_t behind_len = 0;
    bool write_failed = false;
    // A created file not yet in place: its DOS name in the (canonical)
    // directory it was created in, the host file written, and the host
    // path it is renamed to.
    std::string new_dir, new_name, new_temp, new_final;
  };
  static OpenFile OpenHandle(HandleKind kind, int fd, uint8_t access, char drive);
  // Sequential reads shorter than this fetch this much from the host, so a
  // file read in records costs one host call per kReadAhead bytes.
  static constexpr size_t kReadAhead = 64 * 1024;
  // Writes are gathered up to this many bytes a file.
  static constexpr size_t kWriteBehind = 256 * 1024;
  // Passes a file's gathered bytes to the host; false when they did not all
  // go (the file then reports the failure until it is closed).
  bool PassOn(OpenFile& f);
  // Whether the host file system has room for what every file holds back
  // and one more full gathering, with as much again to spare.
  bool RoomToGather(const OpenFile& f) const;
  size_t HeldBack(char drive) const;
  void PassOnAll();
  void DropReadAhead();
  // The handle that writes a created file of that DOS name not yet in place.
  const OpenFile* Unplaced(const std::string& host_dir, const std::string& dos_name) const;
  // Renames a created file into place (true when it is there), or removes
  // what was written of it.
  bool PlaceNewFile(OpenFile& f);
  static void DropNewFile(OpenFile& f);
  // What the handles on f's host file read ahead (f's own included).
  void DropReadAheadOf(const OpenFile& f);
  // A read-ahead or write-behind buffer of `size` bytes: the one a closed
  // file left in `spare`, or a new one.
  static std::vector<uint8_t> Buffer(std::vector<uint8_t>& spare, size_t size);
  std::vector<uint8_t> spare_ahead_, spare_behind_;
  struct Found {
    std::string name;
    uint8_t attr;
    uint16_t time, date;
    uint32_t size;
  };
  struct Search {
    std::vector<Found> found;
  };
  struct Path;

  // Takes a DOS path apart and walks its directories on the host; with
  // `as_dir` the final component is walked as a directory too.
  uint16_t Resolve(const std::string& dos_path, bool wildcards, Path* out) const;
  uint16_t ResolveAs(const std::string& dos_path, bool wildcards, bool as_dir, Path* out) const;
  uint16_t AllocHandle(uint16_t* handle) const;
  bool Inside(const std::string& root, const std::string& canonical) const;

  std::map<char, std::string> roots_;                  // letter → canonical host dir
  std::map<char, std::vector<std::string>> cwd_;       // letter → DOS names below the root
  std::map<char, std::string> labels_;
  char current_drive_;
  std::array<OpenFile, kHandles> handles_{};
  std::map<uint32_t, Search> searches_;
  std::map<std::string, std::string> read_instead_;
  // Whether `host_path` is the file behind a drive (then `dos_path` is told).
  bool Held(const std::string& host_path, const std::string& dos_path) const;
  std::array<std::string, 2> held_;
  uint32_t next_search_ = 1;
};

}  // namespace machine
