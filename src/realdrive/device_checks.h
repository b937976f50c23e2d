// The checks that keep every device but a diskette drive out, made before
// the program opens one for writing.
//
// Before anything is opened for writing the path must be a block device of
// one of two kinds: the Linux floppy driver (/dev/fdN, major 2) or a SCSI
// disk (/dev/sdX) that is a whole drive (sysfs has no `partition` for it),
// removable (`removable` is 1) and holds at most 4 MB (`size`, 0 when no
// medium is in). A system disk, a USB stick, a partition, a loop device, a
// regular file are refused. So is a drive that is mounted (it or one of its
// partitions in /proc/self/mountinfo) or busy (an exclusive open gives
// EBUSY). Every refusal is one line naming the device and the reason; the
// caller exits 2.
#pragma once
#include <optional>
#include <string>

#include "realdrive/device_io.h"

namespace realdrive {

// Block major of the Linux floppy driver's devices (/dev/fdN).
constexpr unsigned kFloppyMajor = 2;

enum class DriveKind { kUsbFloppy, kLinuxFloppy, kFluxBoard };

// The checks that need no open: kind of device, partition, removable,
// size, mounts. False with one line in *error.
bool CheckDrivePath(const std::string& path, DeviceIo& io, DriveKind* kind, FileInfo* info, std::string* error);
// The same checks of a block device known by its numbers: `sys` is its
// sysfs directory, `root` goes before every path read ("" for this
// machine). False with the reason alone (no path) in *why.
bool CheckBlockDevice(DeviceIo& io, const FileInfo& info, const std::string& sys, const std::string& root,
                      DriveKind* kind, std::string* why);

// A device that passed the checks, opened exclusively: for writing unless
// the medium's tab or the user's rights allow only reading.
struct CheckedDevice {
  int fd = -1;
  DriveKind kind = DriveKind::kUsbFloppy;
  FileInfo info;  // what the descriptor is open on
  bool read_only = false;
  bool no_write_permission = false;  // read-only because the user may not write the node
};

// CheckDrivePath, then the open. With `only` a device of the other kind is
// refused before it is opened. False with one line in *error.
bool OpenCheckedDevice(const std::string& path, DeviceIo& io, std::optional<DriveKind> only, CheckedDevice* out,
                       std::string* error);

// The line that tells a user how to get access to `path`.
std::string AccessHint(DriveKind kind);

// Whether two paths name one block device, symbolic links followed.
bool SameDevice(DeviceIo& io, const std::string& a, const std::string& b);

}  // namespace realdrive
