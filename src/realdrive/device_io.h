// DeviceIo: the system calls a physical diskette drive is reached through.
//
// Everything the real-drive code asks of the host kernel passes here: open
// and close with flags, stat and fstat (file kind, major and minor number),
// the small text files of sysfs and /proc (/sys/dev/block/M:m/removable,
// .../partition, .../size, /proc/self/mountinfo), SG_IO with a CDB, a data
// buffer and a sense buffer, pread and pwrite, and the ioctls of the Linux
// floppy driver (<linux/fd.h>):
//   FDGETDRVTYP   the drive's type name ("H1440")
//   FDGETDRVPRM   the drive's parameters (its CMOS type)
//   FDPOLLDRVSTAT the drive's state after looking at the change line
//   FDGETDRVSTAT  the driver's last known state of the drive
//   FDGETPRM      the geometry the driver addresses the medium by
//   FDSETPRM      a geometry for the medium in the drive
//   FDFMTBEG, FDFMTTRK, FDFMTEND  the driver's own formatting of a track
//   FDRAWCMD      a controller command as it stands (kernels may lack it)
//
// LinuxDeviceIo makes the calls; tests replay answers recorded at this
// boundary, so all the logic above it runs without a drive.
#pragma once
#include <linux/fd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace realdrive {

// The largest medium a diskette drive holds, in 512-byte sectors: a 2.88 MB
// diskette and some room. Anything larger is no diskette.
constexpr unsigned kMaxMediumSectors = 4 * 1024 * 1024 / 512;

// What stat says about a path or an open descriptor.
struct FileInfo {
  enum Kind : uint8_t { kMissing, kBlockDevice, kCharDevice, kRegular, kDirectory, kOther };
  Kind kind = kMissing;
  unsigned major = 0;  // of the device node (st_rdev), block and char devices only
  unsigned minor = 0;
  bool operator==(const FileInfo&) const = default;
};

enum class ScsiDirection : uint8_t { kNone, kFromDevice, kToDevice };

// The answer of one SG_IO.
struct ScsiReply {
  int error = 0;              // errno of the ioctl itself; 0 when the command was carried
  uint8_t status = 0;         // SCSI status (0 GOOD, 2 CHECK CONDITION)
  uint16_t host_status = 0;   // the transport's verdict (0 = fine)
  uint16_t driver_status = 0; // the low-level driver's (low nibble 0 = fine)
  int resid = 0;              // bytes not transferred
  std::vector<uint8_t> sense; // as the device gave it (fixed or descriptor format)
  bool operator==(const ScsiReply&) const = default;
};

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  // A descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual void Close(int fd) = 0;
  // 0, or -errno. Stat follows symbolic links (/dev/disk/by-id/...).
  virtual int Stat(const std::string& path, FileInfo* info) = 0;
  virtual int Fstat(int fd, FileInfo* info) = 0;
  // The whole of a small text file; false when it cannot be read (missing).
  virtual bool ReadSmallFile(const std::string& path, std::string* text) = 0;

  // One SCSI command through SG_IO: `data` holds `length` bytes to send or
  // room for them to arrive.
  virtual ScsiReply Scsi(int fd, const std::vector<uint8_t>& cdb, ScsiDirection direction,
                         uint8_t* data, uint32_t length, uint32_t timeout_ms) = 0;

  // Bytes moved, or -errno. With O_DIRECT the caller aligns buffer, size
  // and offset to 512 bytes.
  virtual long Pread(int fd, void* buffer, size_t size, uint64_t offset) = 0;
  virtual long Pwrite(int fd, const void* buffer, size_t size, uint64_t offset) = 0;

  // A floppy driver ioctl whose argument is a plain structure of
  // _IOC_SIZE(request) bytes (nullptr for FDFMTBEG and FDFMTEND). 0 or -errno.
  virtual int FloppyIoctl(int fd, unsigned long request, void* arg) = 0;
  // FDRAWCMD; 0 or -errno. `cmd->data` points at `cmd->length` bytes.
  virtual int FloppyRawCommand(int fd, floppy_raw_cmd* cmd) = 0;

  virtual void SleepMs(unsigned ms) = 0;
  // A monotonic clock, for the host time the device took.
  virtual uint64_t NowNanos() = 0;
};

// The calls as the running kernel answers them.
class LinuxDeviceIo : public DeviceIo {
 public:
  int Open(const std::string& path, int flags) override;
  void Close(int fd) override;
  int Stat(const std::string& path, FileInfo* info) override;
  int Fstat(int fd, FileInfo* info) override;
  bool ReadSmallFile(const std::string& path, std::string* text) override;
  ScsiReply Scsi(int fd, const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data,
                 uint32_t length, uint32_t timeout_ms) override;
  long Pread(int fd, void* buffer, size_t size, uint64_t offset) override;
  long Pwrite(int fd, const void* buffer, size_t size, uint64_t offset) override;
  int FloppyIoctl(int fd, unsigned long request, void* arg) override;
  int FloppyRawCommand(int fd, floppy_raw_cmd* cmd) override;
  void SleepMs(unsigned ms) override;
  uint64_t NowNanos() override;
};

// The process-wide real one.
DeviceIo& SystemDeviceIo();

}  // namespace realdrive
