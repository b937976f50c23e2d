// DOS (INT 21h) of the virtual PC. Drives C:, D:, ... are host directories;
// names are looked up case-insensitively and every path stays inside its
// mount. Memory blocks come from a real chain of memory control blocks over
// conventional memory. The program's PSP, environment (with the program's
// own path after it, as DOS 3+ puts it) and command tail are set up as DOS
// would for a program it loaded.
//
// dos.cpp holds the dispatcher; each concern has its file: dos_memory.cpp
// (memory blocks), dos_data.cpp (PSP, environment, list of lists, DPBs),
// dos_calendar.cpp (date and time), dos_country.cpp, dos_ioctl.cpp,
// dos_absolute.cpp (INT 25h) and dos_files.cpp (files, directories and
// drives over HostFs, and over the diskettes' FAT12 view on A: and B:,
// dos_floppy.cpp). A: or B: can be the current drive; HostFs keeps the host
// drive that was current before, for the host side (the shell's directory).
#pragma once
#include <cstdint>
#include <functional>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/regs.h"

namespace machine {

class Machine;
class HostFs;
class FloppyDos;

struct DosMount {
  char letter;           // 'C' .. 'Z'
  std::string host_dir;  // absolute host directory
  // How DOS reports the drive: a local fixed disk, a network drive (remote,
  // no generic IOCTL) or a CD-ROM drive (remote, known to the CD-ROM extension).
  enum class Kind : uint8_t { kFixed, kNetwork, kCdRom } kind = Kind::kFixed;
};

struct DosConfig {
  std::vector<DosMount> mounts;
  char current_drive = 'C';
  // The program file as DOS names it, e.g. "P:\TREVILON.EXE".
  std::string program_path = "C:\\TREVILON.EXE";
  // The program's parameters, as the command interpreter split them.
  std::vector<std::string> args;
  // Environment strings NAME=value, in order.
  std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
  // Local date and time the virtual clock starts at; unset means the host's.
  std::optional<std::tm> start_time;
  // Country information (INT 21h AH=38h): 0 = M/D/Y, 1 = D/M/Y, 2 = Y/M/D.
  uint16_t date_format = 1;
  char date_separator = '.';
  char time_separator = ':';
  uint8_t time_24h = 1;
  // Volume labels of mounted drives (find first with attribute 08h).
  std::map<char, std::string> volume_labels;
};

// DOS error codes the services return in AX with carry set.
namespace doserr {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kMcbDestroyed = 7;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
constexpr uint16_t kInvalidEnvironment = 10;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kCurrentDirectory = 16;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteProtected = 19;
constexpr uint16_t kDriveNotReady = 21;
constexpr uint16_t kDataError = 23;  // CRC
constexpr uint16_t kSectorNotFound = 27;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kGeneralFailure = 31;  // also a disk with no FAT12 file system
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kInvalidDiskChange = 34;  // a handle of a disk no longer in the drive
constexpr uint16_t kFileExists = 80;
}  // namespace doserr

class Dos {
 public:
  Dos(Machine& m, DosConfig config);
  ~Dos();
  // Lays out the environment, the PSP and the memory chain, and points the
  // DOS vectors (20h, 21h, 25h, 26h) at their handlers (26h, absolute write,
  // has none: it returns with the registers as they were).
  void Install(uint32_t conventional_kb);

  void Service(platform::Regs& r);  // INT 21h
  // INT 25h, absolute disk read of A: or B: in the classic form (CX sectors
  // from sector DX to DS:BX) and the large one (CX = FFFFh, DS:BX -> start
  // sector dword, count word, buffer far pointer). Errors set the carry and
  // AX: AH the BIOS status of the sector that failed, AL the driver's error
  // code. Host drives have no sectors and refuse it.
  void AbsoluteRead(platform::Regs& r);

  // Where the list of lists (function 52h) lives, and the drive parameter
  // blocks it leads to: A:, B:, then the mounted drives.
  static constexpr uint16_t kListOfListsOffset = 0x0026;
  static constexpr uint16_t kDpbOffset = 0x0100;
  static constexpr uint16_t kDpbSize = 0x21;  // DOS 4 and later

  const DosConfig& Config() const { return config_; }
  // The kind of mounted drive `letter` (fixed for anything not mounted).
  DosMount::Kind MountKind(char letter) const;
  // Bytes the program wrote to handles 1 and 2 go to Machine::console_out.

  // The host path of a DOS path on a mounted drive (HostFs::HostPath).
  uint16_t HostPath(const std::string& dos_path, std::string* out) const;
  // Reads of host file `host_path` (canonical) read `instead` until the
  // program replaces or deletes the file (HostFs::ReadInstead).
  void ReadInstead(const std::string& host_path, const std::string& instead);
  // The host file behind diskette drive `slot` (0 A:, 1 B:; "" none), which
  // no DOS call may replace or change (HostFs::HoldForDrive).
  void HoldForDrive(int slot, const std::string& host_path);
  // Told each refusal of such a call: the DOS path and the drive's slot.
  void OnHeldFile(std::function<void(const std::string& dos_path, int slot)> told);
  // Something outside DOS is about to read the host files or may have
  // written them: what DOS holds back is written, what it read ahead dropped.
  void SyncHostFiles();
  // Host directory of the current directory of the current drive.
  std::string HostCurrentDirectory() const;

  // Memory chain, for tests: the size in paragraphs of the largest free block.
  uint16_t LargestFreeParagraphs() const;

 private:
  // Memory blocks (48h, 49h, 4Ah).
  void Allocate(platform::Regs& r);
  void Free(platform::Regs& r);
  void Resize(platform::Regs& r);
  bool ChainValid() const;
  void MergeFree();
  void WriteConsole(const std::string& s);

  // Files, directories and drives on the host (HostFs).
  bool FileService(platform::Regs& r);
  // The same on A: and B: over the FAT12 view of the diskettes (FloppyDos);
  // false when the call is not about a diskette drive.
  bool FloppyService(platform::Regs& r);
  // The function groups of FileService and FloppyService.
  bool FloppyDriveService(platform::Regs& r);
  bool FloppyHandleService(platform::Regs& r);
  bool FloppyPathService(platform::Regs& r);
  bool HostDriveService(platform::Regs& r);
  bool HostHandleService(platform::Regs& r);
  bool HostPathService(platform::Regs& r);
  void IoCtl(platform::Regs& r);
  void CountryInfo(platform::Regs& r);
  void DateTime(platform::Regs& r);
  void LayOutProgram(uint32_t conventional_kb);  // environment, PSP, memory chain
  void LayOutDosData();                           // list of lists, DPBs, devices
  // The current drive: a diskette drive selected by 0Eh, else HostFs's.
  char CurrentDrive() const;
  // Drive number of DL-style arguments (0 = current, 1 = A:) as a letter.
  char DriveLetter(uint8_t number) const;
  // The floppy type of A: or B: from the machine's CMOS settings (0 = none).
  uint8_t FloppyType(char letter) const;

  Machine& m_;
  DosConfig config_;
  std::unique_ptr<HostFs> fs_;
  std::unique_ptr<FloppyDos> floppy_;
  // A: or B: while a diskette drive is the current drive (0: a host drive,
  // HostFs's current one, is).
  char current_floppy_ = 0;
  // The bounce buffer of reads and writes (up to 64 KiB a call), kept
  // between calls: a zeroed buffer a call cost more than the copy.
  std::span<uint8_t> IoBuffer(size_t bytes) {
    if (io_buffer_.size() < bytes) io_buffer_.resize(bytes);
    return {io_buffer_.data(), bytes};
  }
  std::vector<uint8_t> io_buffer_;
  uint16_t first_mcb_ = 0;
  uint16_t dta_seg_ = 0, dta_off_ = 0x80;
  // Local date and time at machine start, in seconds since 1970-01-01.
  int64_t start_seconds_ = 0;
};

}  // namespace machine
