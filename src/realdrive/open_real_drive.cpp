// OpenRealDrive: the safety checks, then the drive (see open_real_drive.h).
#include "realdrive/open_real_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "realdrive/flux_board.h"
#include "realdrive/format_notes.h"
#include "realdrive/linux_floppy.h"
#include "realdrive/usb_floppy.h"

namespace realdrive {

namespace {

// What the user asked of the drive: its path and, when given, its type.
struct Wanted {
  const std::string& path;
  std::optional<uint8_t> drive_type;
};

// Starts the drive of a device's kind on the checked, open device; false with
// one line in *error. A new kind of drive is a file of its own and a row here.
using Starter = bool (*)(DeviceIo& io, const Wanted& want, const CheckedDevice& dev, RealDrive* out,
                         std::string* error);

// A USB drive and the floppy driver know their drive: the type given only
// checks the formats (the host warns).
bool StartUsbFloppy(DeviceIo& io, const Wanted& want, const CheckedDevice& dev, RealDrive* out, std::string* error) {
  const std::string& path = want.path;
  auto drive = std::make_unique<UsbFloppy>(io, path, dev.fd, dev.read_only);
  if (!drive->Start(error)) return false;
  out->usb = drive.get();
  out->medium = ExplainFormats(std::move(drive), path, [usb = out->usb] { return UsbFormatList(*usb); });
  return true;
}

bool StartLinuxFloppy(DeviceIo& io, const Wanted& want, const CheckedDevice& dev, RealDrive* out,
                      std::string* error) {
  const std::string& path = want.path;
  auto drive = std::make_unique<LinuxFloppy>(io, path, dev.fd, dev.info.minor, dev.read_only);
  if (!drive->Start(error)) return false;
  out->medium = std::move(drive);
  return true;
}

// A board is reached by its tty, not a checked block device: it is taken
// only when it answers as a board (BoardLink::Open). The board cannot tell
// which drive is on its cable: the user's type says, 1.44 MB when not given.
bool StartFluxBoard(DeviceIo& io, const Wanted& want, const CheckedDevice&, RealDrive* out, std::string* error) {
  const std::string& path = want.path;
  std::string tty = path;
  if (path == kBoardWord) {
    tty = FindBoardTty(io);
    if (tty.empty()) {
      *error = path + ": no flux board is plugged in (none with USB identity 1209:4d69 or 1209:0001)";
      return false;
    }
  }
  auto link = BoardLink::Open(tty, io, error);
  if (!link) return false;
  const int unit = NextFreeUnit(link.get());
  if (unit < 0) {
    *error = path + ": both drives of this flux board are in use already";
    return false;
  }
  auto drive = std::make_unique<FluxBoard>(io, std::move(link), unit, tty);
  if (want.drive_type) drive->SetDriveType(*want.drive_type);
  if (!drive->Start(error)) return false;
  out->medium = std::move(drive);
  return true;
}

// Whether `path` names a flux board (a serial tty, or the word for the
// first one found) rather than a block device.
// Looked at here directly: the block devices' calls through `io` stay as
// they were.
bool FluxBoardPath(const std::string& path) {
  struct stat st;
  if (path == kBoardWord) return true;
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  FileInfo info;
  info.kind = FileInfo::kCharDevice;
  info.major = major(st.st_rdev);
  info.minor = minor(st.st_rdev);
  return IsSerialTty(info);
}

constexpr struct {
  DriveKind kind;
  Starter start;
} kStarters[] = {
    {DriveKind::kUsbFloppy, StartUsbFloppy},
    {DriveKind::kLinuxFloppy, StartLinuxFloppy},
    {DriveKind::kFluxBoard, StartFluxBoard},
};

}  // namespace

RealDrive OpenRealDriveAs(const std::string& path, DeviceIo& io, std::string* error,
                          std::optional<uint8_t> drive_type) {
  RealDrive out;
  CheckedDevice dev;
  if (FluxBoardPath(path))
    dev.kind = DriveKind::kFluxBoard;
  else if (!OpenCheckedDevice(path, io, std::nullopt, &dev, error))
    return out;
  out.kind = dev.kind;
  out.no_write_permission = dev.no_write_permission;
  for (const auto& s : kStarters)
    if (s.kind == dev.kind && !s.start(io, Wanted{path, drive_type}, dev, &out, error)) return out;
  if (out.medium && out.no_write_permission) {
    out.notes.push_back(path + ": you may read this drive but not write to it, so its disks count as write-protected: " +
                        AccessHint(dev.kind));
  }
  return out;
}

std::unique_ptr<machine::LiveMedium> OpenRealDrive(const std::string& path, DeviceIo& io, std::string* error) {
  return OpenRealDriveAs(path, io, error).medium;
}

std::unique_ptr<machine::LiveMedium> OpenRealDrive(const std::string& path, std::string* error) {
  return OpenRealDrive(path, SystemDeviceIo(), error);
}

}  // namespace realdrive
