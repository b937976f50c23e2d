// What a user is told about the layouts a physical drive can make: a format
// it refuses is named, with the layouts it does make, at the moment it is
// refused (before anything was sent to it), and a drive type given for a
// drive that cannot take that type's disks is warned about at the start.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/live_medium.h"

namespace realdrive {

class UsbFloppy;

// "1.44 MB (18 sectors a track at 500 kbit/s)".
std::string LayoutName(const machine::LiveGeometry& geometry);

// The layouts a drive makes, and whether the drive said so itself.
struct FormatList {
  std::vector<machine::LiveGeometry> layouts;
  bool from_drive = true;
};
// Those of a USB drive: the 512-byte formats it lists that the program writes.
FormatList UsbFormatList(const UsbFloppy& usb);
// "the layouts it lists: 1.44 MB (...), 720 KB (...)".
std::string FormatListText(const FormatList& list);

// `inner` as it is, but a format it refuses in a layout outside `list`
// gets one line (once a layout) through the drive's messages.
std::unique_ptr<machine::LiveMedium> ExplainFormats(std::unique_ptr<machine::LiveMedium> inner, std::string path,
                                                    std::function<FormatList()> list);

// The line for `option` (--drive-a) giving the CMOS drive type `type` to a
// drive that makes only `list`, when that type's own disks are none of it;
// "" when they are.
std::string DriveTypeWarning(const std::string& option, const std::string& path, uint8_t type,
                             const FormatList& list);

}  // namespace realdrive
