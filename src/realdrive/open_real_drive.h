// OpenRealDrive: the one way a physical diskette drive is taken into use.
// The device passes the checks of device_checks.h first; then the drive of
// its kind is started on it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/live_medium.h"
#include "realdrive/device_checks.h"

namespace realdrive {

class UsbFloppy;

// A drive taken into use, and what its user should hear of it at once.
struct RealDrive {
  std::unique_ptr<machine::LiveMedium> medium;  // null when refused
  DriveKind kind = DriveKind::kUsbFloppy;
  const UsbFloppy* usb = nullptr;  // the USB drive under `medium`, if it is one
  bool no_write_permission = false;
  std::vector<std::string> notes;  // one line each, the path first
};
// `drive_type` is the user's word on which drive it is (a CMOS drive type),
// for a device that cannot tell by itself: a drive on a flux board's cable.
RealDrive OpenRealDriveAs(const std::string& path, DeviceIo& io, std::string* error,
                          std::optional<uint8_t> drive_type = std::nullopt);

std::unique_ptr<machine::LiveMedium> OpenRealDrive(const std::string& path, DeviceIo& io, std::string* error);
std::unique_ptr<machine::LiveMedium> OpenRealDrive(const std::string& path, std::string* error);

}  // namespace realdrive
