// LinuxDeviceIo: DeviceIo over the Linux system calls (SG_IO from
// <scsi/sg.h>, the floppy ioctls from <linux/fd.h>). Nothing here decides
// anything; it only turns the calls into errno-style results.
#include "realdrive/device_io.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace realdrive {

namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISBLK(st.st_mode)) {
    info.kind = FileInfo::kBlockDevice;
  } else if (S_ISCHR(st.st_mode)) {
    info.kind = FileInfo::kCharDevice;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::kDirectory;
  } else {
    info.kind = FileInfo::kOther;
  }
  if (info.kind == FileInfo::kBlockDevice || info.kind == FileInfo::kCharDevice) {
    info.major = major(st.st_rdev);
    info.minor = minor(st.st_rdev);
  }
  return info;
}

}  // namespace

int LinuxDeviceIo::Open(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

void LinuxDeviceIo::Close(int fd) {
  if (fd >= 0) ::close(fd);
}

int LinuxDeviceIo::Stat(const std::string& path, FileInfo* info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -errno;
  *info = InfoOf(st);
  return 0;
}

int LinuxDeviceIo::Fstat(int fd, FileInfo* info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  *info = InfoOf(st);
  return 0;
}

bool LinuxDeviceIo::ReadSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

ScsiReply LinuxDeviceIo::Scsi(int fd, const std::vector<uint8_t>& cdb, ScsiDirection direction,
                              uint8_t* data, uint32_t length, uint32_t timeout_ms) {
  ScsiReply reply;
  uint8_t sense[64] = {};
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.cmdp = const_cast<uint8_t*>(cdb.data());
  h.cmd_len = static_cast<unsigned char>(cdb.size());
  h.dxfer_direction = length == 0                             ? SG_DXFER_NONE
                      : direction == ScsiDirection::kToDevice ? SG_DXFER_TO_DEV
                                                              : SG_DXFER_FROM_DEV;
  h.dxferp = data;
  h.dxfer_len = length;
  h.sbp = sense;
  h.mx_sb_len = sizeof sense;
  h.timeout = timeout_ms;
  if (::ioctl(fd, SG_IO, &h) != 0) {
    reply.error = errno;
    return reply;
  }
  reply.status = h.status;
  reply.host_status = h.host_status;
  reply.driver_status = h.driver_status;
  reply.resid = h.resid;
  reply.sense.assign(sense, sense + h.sb_len_wr);
  return reply;
}

long LinuxDeviceIo::Pread(int fd, void* buffer, size_t size, uint64_t offset) {
  ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  return n < 0 ? -errno : static_cast<long>(n);
}

long LinuxDeviceIo::Pwrite(int fd, const void* buffer, size_t size, uint64_t offset) {
  ssize_t n = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  return n < 0 ? -errno : static_cast<long>(n);
}

int LinuxDeviceIo::FloppyIoctl(int fd, unsigned long request, void* arg) {
  return ::ioctl(fd, request, arg) != 0 ? -errno : 0;
}

int LinuxDeviceIo::FloppyRawCommand(int fd, floppy_raw_cmd* cmd) {
  return ::ioctl(fd, FDRAWCMD, cmd) != 0 ? -errno : 0;
}

void LinuxDeviceIo::SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t LinuxDeviceIo::NowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

DeviceIo& SystemDeviceIo() {
  static LinuxDeviceIo io;
  return io;
}

}  // namespace realdrive
