// OpenRealDrive: the safety checks, then the drive (see open_real_drive.h).
#include "realdrive/open_real_drive.h"

#include "realdrive/format_notes.h"
#include "realdrive/linux_floppy.h"
#include "realdrive/usb_floppy.h"

namespace realdrive {

namespace {

// Starts the drive of a device's kind on the checked, open device; false with
// one line in *error. A new kind of drive is a file of its own and a row here.
using Starter = bool (*)(DeviceIo& io, const std::string& path, const CheckedDevice& dev, RealDrive* out,
                         std::string* error);

bool StartUsbFloppy(DeviceIo& io, const std::string& path, const CheckedDevice& dev, RealDrive* out,
                    std::string* error) {
  auto drive = std::make_unique<UsbFloppy>(io, path, dev.fd, dev.read_only);
  if (!drive->Start(error)) return false;
  out->usb = drive.get();
  out->medium = ExplainFormats(std::move(drive), path, [usb = out->usb] { return UsbFormatList(*usb); });
  return true;
}

bool StartLinuxFloppy(DeviceIo& io, const std::string& path, const CheckedDevice& dev, RealDrive* out,
                      std::string* error) {
  auto drive = std::make_unique<LinuxFloppy>(io, path, dev.fd, dev.info.minor, dev.read_only);
  if (!drive->Start(error)) return false;
  out->medium = std::move(drive);
  return true;
}

constexpr struct {
  DriveKind kind;
  Starter start;
} kStarters[] = {
    {DriveKind::kUsbFloppy, StartUsbFloppy},
    {DriveKind::kLinuxFloppy, StartLinuxFloppy},
};

}  // namespace

RealDrive OpenRealDriveAs(const std::string& path, DeviceIo& io, std::string* error) {
  RealDrive out;
  CheckedDevice dev;
  if (!OpenCheckedDevice(path, io, std::nullopt, &dev, error)) return out;
  out.kind = dev.kind;
  out.no_write_permission = dev.no_write_permission;
  for (const auto& s : kStarters)
    if (s.kind == dev.kind && !s.start(io, path, dev, &out, error)) return out;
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
