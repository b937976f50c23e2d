// The list of drives (see drive_list.h).
#include "realdrive/drive_list.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "realdrive/flux_board.h"
#include "realdrive/format_notes.h"
#include "realdrive/linux_floppy.h"
#include "realdrive/device_checks.h"
#include "realdrive/usb_floppy.h"

namespace fs = std::filesystem;

namespace realdrive {

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b);
}

std::string ReadTrimmed(DeviceIo& io, const std::string& path) {
  std::string text;
  return io.ReadSmallFile(path, &text) ? Trim(text) : "";
}

// sda before sdb before sdaa, fd0 before sd*.
bool DeviceOrder(const std::string& a, const std::string& b) {
  auto prefix = [](const std::string& s) { return s.substr(0, std::min<size_t>(2, s.size())); };
  if (prefix(a) != prefix(b)) return prefix(a) < prefix(b);
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string Model(DeviceIo& io, const std::string& dir) {
  std::string vendor = ReadTrimmed(io, dir + "/device/vendor"), model = ReadTrimmed(io, dir + "/device/model");
  if (vendor.empty()) return model;
  return model.empty() ? vendor : vendor + " " + model;
}

// Entries of `dir` (under root) that are links to the device `name`.
std::vector<std::string> LinksTo(const std::string& root, const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root + dir, ec)) {
    std::error_code lec;
    if (!e.is_symlink(lec)) continue;
    const fs::path target = fs::read_symlink(e.path(), lec);
    if (!lec && target.filename() == name) found.push_back(dir + "/" + e.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The USB port a block device hangs from ("2-1.3": bus 2, port 1, then
// port 3 of the hub there), and the subclass of its interface.
void UsbPlace(DeviceIo& io, const std::string& dir, std::string* port, std::string* subclass) {
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec) return;
  static const std::regex kPort("[0-9]+-[0-9]+(\\.[0-9]+)*");
  static const std::regex kInterface("[0-9]+-[0-9]+(\\.[0-9]+)*:[0-9]+\\.[0-9]+");
  fs::path walked;
  for (const fs::path& part : real) {
    walked /= part;
    const std::string s = part.string();
    if (std::regex_match(s, kPort)) *port = s;
    if (std::regex_match(s, kInterface)) *subclass = ReadTrimmed(io, walked.string() + "/bInterfaceSubClass");
  }
}

std::string CmosTypeName(unsigned type) {
  switch (type) {
    case 1: return "360 KB 5.25-inch drive";
    case 2: return "1.2 MB 5.25-inch drive";
    case 3: return "720 KB 3.5-inch drive";
    case 4: return "1.44 MB 3.5-inch drive";
    case 5:
    case 6: return "2.88 MB 3.5-inch drive";
    default: return "drive of a type the CMOS does not give";
  }
}

// What the user may do with the node: opened for writing and closed at
// once, else for reading. *tab is set when the medium's tab refused the
// writing open.
std::string Access(DeviceIo& io, const std::string& node, int base, DriveKind kind, bool* tab) {
  int fd = io.Open(node, O_RDWR | base);
  if (fd >= 0) {
    io.Close(fd);
    return "read and write";
  }
  if (fd == -EROFS) {
    *tab = true;
    return "read and write";
  }
  if (fd == -EACCES || fd == -EPERM) {
    fd = io.Open(node, O_RDONLY | base);
    if (fd >= 0) {
      io.Close(fd);
      return "read only (its disks count as write-protected): " + AccessHint(kind);
    }
    if (fd == -EACCES || fd == -EPERM) return "none: " + AccessHint(kind);
  }
  if (fd == -EBUSY) return "busy: another program holds the drive; it is refused until that one lets go";
  return std::string("cannot be opened: ") + std::strerror(-fd);
}

void DescribeUsb(DeviceIo& io, const std::string& root, const std::string& sys, ListedDrive* d) {
  const std::string name = fs::path(d->path).filename().string();
  d->names = LinksTo(root, "/dev/disk/by-id", name);
  std::string port, subclass;
  UsbPlace(io, root + sys, &port, &subclass);
  d->kind = "USB floppy drive";
  if (!port.empty()) d->port = "USB port " + port;
  if (subclass == "04") d->port += std::string(d->port.empty() ? "" : ", ") + "UFI floppy interface";
  else if (!subclass.empty()) d->port += std::string(d->port.empty() ? "" : ", ") + "interface subclass " + subclass + " (not UFI)";
  bool tab = false;
  // The writing open also makes the kernel look at the medium again, so
  // the size read after it is the disk's in the drive now.
  d->access = Access(io, root + d->path, O_NONBLOCK | O_EXCL, DriveKind::kUsbFloppy, &tab);
  unsigned long long sectors = 0;
  std::sscanf(ReadTrimmed(io, root + sys + "/size").c_str(), "%llu", &sectors);
  if (sectors == 0) {
    d->disk = "none";
    return;
  }
  const machine::LiveGeometry g = UsbGeometryOfCapacity(uint32_t(sectors), scsi::kBlockSize);
  d->disk = g.cylinders ? LayoutName(g) : std::to_string(sectors) + " sectors, no diskette layout a USB drive reads";
  if (tab) d->disk += ", write-protected";
}

void DescribeFloppy(DeviceIo& io, const std::string& root, const std::string& sys, unsigned minor, ListedDrive* d) {
  d->kind = "PC floppy drive";
  const unsigned unit = (minor & 3) | ((minor & 0x80) >> 5);
  d->port = "drive " + std::to_string(unit) + " of the PC's floppy controller";
  unsigned cmos = 0;
  std::sscanf(ReadTrimmed(io, root + sys + "/device/cmos").c_str(), "%x", &cmos);
  d->drive_type = CmosTypeName(cmos) + (cmos ? " (CMOS type " + std::to_string(cmos) + ")" : "");
  bool tab = false;
  const std::string node = root + d->path;
  d->access = Access(io, node, O_NDELAY | O_EXCL, DriveKind::kLinuxFloppy, &tab);
  // Without O_NDELAY the driver looks for a disk and refuses the open of
  // an empty drive.
  const int fd = io.Open(node, O_RDONLY);
  if (fd == -ENXIO) {
    d->disk = "none";
    return;
  }
  if (fd < 0) {
    d->disk = std::string("not known (") + std::strerror(-fd) + ")";
    return;
  }
  d->disk = "a diskette is in";
  floppy_drive_struct state;
  std::memset(&state, 0, sizeof state);
  if (io.FloppyIoctl(fd, FDGETDRVSTAT, &state) == 0 && !(state.flags & FD_DISK_WRITABLE))
    d->disk += ", write-protected";
  io.Close(fd);
}

// The block devices: USB floppy drives (sd) and the floppy driver's (fd);
// other removable ones with their refusal.
void FindBlockDrives(DeviceIo& io, const std::string& root, std::vector<ListedDrive>* out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root + "/sys/block", ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end(), DeviceOrder);
  for (const std::string& name : names) {
    const std::string sys = "/sys/block/" + name;
    FileInfo info;
    info.kind = FileInfo::kBlockDevice;
    if (std::sscanf(ReadTrimmed(io, root + sys + "/dev").c_str(), "%u:%u", &info.major, &info.minor) != 2) continue;
    // Fixed disks, loop and RAM devices are never a diskette: left out.
    if (info.major != kFloppyMajor && ReadTrimmed(io, root + sys + "/removable") != "1") continue;
    ListedDrive d;
    d.path = "/dev/" + name;
    d.model = Model(io, root + sys);
    DriveKind kind;
    if (!CheckBlockDevice(io, info, sys, root, &kind, &d.refusal)) {
      out->push_back(d);
      continue;
    }
    d.taken = true;
    if (kind == DriveKind::kUsbFloppy) DescribeUsb(io, root, sys, &d);
    else DescribeFloppy(io, root, sys, info.minor, &d);
    out->push_back(d);
  }
}

// Flux boards by USB identity: listed, not asked (the board is spoken to
// only when a run uses it).
void FindFluxBoards(DeviceIo& io, const std::string& root, std::vector<ListedDrive>* out) {
  const std::string tty = FindBoardTty(io, root);
  if (tty.empty()) return;
  ListedDrive d;
  d.path = tty;
  d.taken = true;
  d.kind = "flux board (Greaseweazle protocol)";
  d.names = LinksTo(root, "/dev/serial/by-id", fs::path(tty).filename().string());
  d.port = "drive 0 behind --disk-a " + tty + ", drive 1 when --disk-b names it too; --drive-a says which drive is on the cable";
  d.disk = "not looked at until a run uses the board";
  d.access = ::access((root + tty).c_str(), R_OK | W_OK) == 0 ? "read and write"
                                                              : "none: join group dialout (sudo usermod -aG dialout $USER, then log in again)";
  out->push_back(d);
}

// One row a kind of drive.
struct DriveFinder {
  void (*find)(DeviceIo& io, const std::string& root, std::vector<ListedDrive>* out);
};
constexpr DriveFinder kFinders[] = {
    {FindBlockDrives},
    {FindFluxBoards},
};

}  // namespace

std::vector<ListedDrive> ListDrives(DeviceIo& io, const std::string& root) {
  std::vector<ListedDrive> drives;
  for (const DriveFinder& f : kFinders) f.find(io, root, &drives);
  return drives;
}

std::string DriveListText(const std::vector<ListedDrive>& drives) {
  std::string text;
  auto field = [&](const char* name, const std::string& value) {
    text += std::string("    ") + name + std::string(13 - std::strlen(name), ' ') + value + "\n";
  };
  const bool any = std::any_of(drives.begin(), drives.end(), [](const ListedDrive& d) { return d.taken; });
  if (!any) {
    text += "No diskette drive found: no USB floppy drive (/dev/sdX) and no drive of the PC's floppy controller "
            "(/dev/fdN).\n";
  } else {
    text += "Diskette drives (give the path or a stable name to --disk-a or --disk-b):\n";
  }
  for (const ListedDrive& d : drives) {
    if (!d.taken) continue;
    text += "\n" + d.path + ": " + d.kind;
    if (!d.model.empty()) text += ", " + d.model;
    if (!d.drive_type.empty()) text += ", " + d.drive_type;
    text += "\n";
    for (const std::string& n : d.names) field("stable name:", n);
    if (d.names.empty() && d.kind == "USB floppy drive") field("stable name:", "none under /dev/disk/by-id; its port tells it apart");
    if (!d.port.empty()) field("port:", d.port);
    field("disk:", d.disk);
    field("access:", d.access);
  }
  bool header = false;
  for (const ListedDrive& d : drives) {
    if (d.taken) continue;
    if (!header) text += "\nRemovable devices that are refused:\n";
    header = true;
    text += "\n" + d.path + (d.model.empty() ? "" : " (" + d.model + ")") + ": " + d.refusal + "\n";
  }
  return text;
}

}  // namespace realdrive
