// The checks a device passes before the program opens it (see
// device_checks.h).
#include "realdrive/device_checks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace realdrive {

namespace {

// Block majors of SCSI disks (sd): 8, 65-71, 128-135.
bool IsScsiDiskMajor(unsigned major) {
  return major == 8 || (major >= 65 && major <= 71) || (major >= 128 && major <= 135);
}
constexpr unsigned kLoopMajor = 7;
constexpr unsigned kExtendedMajor = 259;  // partitions beyond the 15th of a disk (and NVMe)

std::string DevNumber(unsigned major, unsigned minor) { return std::to_string(major) + ":" + std::to_string(minor); }

std::string SysfsOf(unsigned major, unsigned minor) { return "/sys/dev/block/" + DevNumber(major, minor); }

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string SizeText(unsigned long long sectors) {
  double bytes = double(sectors) * 512;
  char buf[32];
  if (bytes >= 1e9) {
    std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
  }
  return buf;
}

// Where the device or one of its partitions is mounted, "" when nowhere.
std::string MountPointOf(DeviceIo& io, const FileInfo& dev, const std::string& under) {
  std::string text;
  if (!io.ReadSmallFile(under + "/proc/self/mountinfo", &text)) return "";
  std::istringstream lines(text);
  std::string line;
  const std::string whole = DevNumber(dev.major, dev.minor);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    if (!(fields >> id >> parent >> number >> root >> point)) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) continue;
    bool ours = major == dev.major && minor == dev.minor;
    // sd partitions 1-15 follow the disk's minor; the floppy driver has none.
    if (!ours && major == dev.major && dev.major != kFloppyMajor) {
      ours = minor > dev.minor && minor < dev.minor + 16 && dev.minor % 16 == 0;
    }
    if (!ours && major == kExtendedMajor) {
      std::string parent_dev;
      ours = io.ReadSmallFile(under + SysfsOf(major, minor) + "/../dev", &parent_dev) && Trim(parent_dev) == whole;
    }
    if (ours) return point;
  }
  return "";
}

std::string OpenRefusal(const std::string& path, DriveKind kind, int err) {
  switch (err) {
    case EBUSY: return path + ": busy: another program holds the drive (close it, or unmount the disk)";
    case EACCES:
    case EPERM: return path + ": permission denied: " + AccessHint(kind);
    case ENOMEDIUM: return path + ": no medium and the drive cannot be opened empty";
    case ENXIO:
    case ENODEV: return path + ": the drive is not there (unplugged or not configured)";
    default: return path + ": cannot open: " + std::strerror(err);
  }
}

}  // namespace

std::string AccessHint(DriveKind kind) {
  const char* group = kind == DriveKind::kLinuxFloppy ? "floppy" : "disk";
  return std::string("join group ") + group + " (sudo usermod -aG " + group +
         " $USER, then log in again) or add a udev rule giving you the device";
}

bool CheckDrivePath(const std::string& path, DeviceIo& io, DriveKind* kind, FileInfo* info, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  int rc = io.Stat(path, info);
  if (rc == -ENOENT) return refuse("no such device");
  if (rc == -EACCES || rc == -EPERM) return refuse("permission denied: " + AccessHint(DriveKind::kUsbFloppy));
  if (rc != 0) return refuse(std::string("cannot look at it: ") + std::strerror(-rc));
  switch (info->kind) {
    case FileInfo::kBlockDevice: break;
    case FileInfo::kRegular: return refuse("a regular file, not a drive (give /dev/sdX or /dev/fdN)");
    case FileInfo::kCharDevice: return refuse("a character device, not a drive's block device");
    case FileInfo::kDirectory: return refuse("a directory, not a drive");
    default: return refuse("not a block device");
  }
  std::string why;
  if (!CheckBlockDevice(io, *info, SysfsOf(info->major, info->minor), "", kind, &why)) return refuse(why);
  return true;
}

bool CheckBlockDevice(DeviceIo& io, const FileInfo& info, const std::string& sys, const std::string& root,
                      DriveKind* kind, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  std::string text;
  if (io.ReadSmallFile(root + sys + "/partition", &text)) {
    return refuse("a partition, not a whole drive: give the drive itself");
  }
  if (info.major == kFloppyMajor) {
    *kind = DriveKind::kLinuxFloppy;
  } else if (IsScsiDiskMajor(info.major)) {
    *kind = DriveKind::kUsbFloppy;
    if (!io.ReadSmallFile(root + sys + "/removable", &text) || Trim(text) != "1") {
      return refuse("a fixed disk (not removable), never a diskette drive");
    }
    if (!io.ReadSmallFile(root + sys + "/size", &text)) return refuse("its size cannot be read from " + sys + "/size");
    unsigned long long sectors = 0;
    if (std::sscanf(text.c_str(), "%llu", &sectors) != 1) return refuse("its size cannot be read from " + sys + "/size");
    if (sectors > kMaxMediumSectors) {
      return refuse("holds " + SizeText(sectors) + ", more than a diskette (4 MB at most): not a floppy drive");
    }
  } else if (info.major == kLoopMajor) {
    return refuse("a loop device, not a diskette drive");
  } else {
    return refuse("block device " + DevNumber(info.major, info.minor) +
                  " is no diskette drive (only USB floppy drives /dev/sdX and the floppy driver's /dev/fdN)");
  }
  std::string point = MountPointOf(io, info, root);
  if (!point.empty()) return refuse("mounted at " + point + ": unmount it first");
  return true;
}

bool OpenCheckedDevice(const std::string& path, DeviceIo& io, std::optional<DriveKind> only, CheckedDevice* out,
                       std::string* error) {
  DriveKind kind;
  FileInfo info;
  if (!CheckDrivePath(path, io, &kind, &info, error)) return false;
  if (only && kind != *only) {
    if (error) {
      *error = path + (kind == DriveKind::kLinuxFloppy ? ": now a floppy driver device, not a USB drive"
                                                       : ": now a USB drive, not a floppy driver device");
    }
    return false;
  }

  // Busy, permission and write protect show at the open.
  const int base = kind == DriveKind::kUsbFloppy ? (O_NONBLOCK | O_EXCL) : (O_NDELAY | O_DIRECT | O_EXCL);
  bool read_only = false;
  int fd = io.Open(path, O_RDWR | base);
  bool no_write_permission = false;
  if (fd == -EROFS || fd == -EACCES) {
    int first = fd;
    fd = io.Open(path, O_RDONLY | base);
    read_only = fd >= 0;
    // EROFS is the medium's tab; EACCES the node's rights, which no disk
    // put in later changes.
    no_write_permission = read_only && first == -EACCES;
    if (fd == -EACCES && first == -EROFS) fd = -EACCES;
  }
  if (fd < 0) {
    if (error) *error = OpenRefusal(path, kind, -fd);
    return false;
  }
  // The node may have been replaced between the look and the open.
  FileInfo opened;
  if (io.Fstat(fd, &opened) != 0 || !(opened == info)) {
    io.Close(fd);
    if (error) *error = path + ": the device changed while it was being opened";
    return false;
  }
  *out = {fd, kind, info, read_only, no_write_permission};
  return true;
}

bool SameDevice(DeviceIo& io, const std::string& a, const std::string& b) {
  FileInfo x, y;
  if (io.Stat(a, &x) != 0 || io.Stat(b, &y) != 0) return false;
  return x.kind == FileInfo::kBlockDevice && x == y;
}

}  // namespace realdrive
