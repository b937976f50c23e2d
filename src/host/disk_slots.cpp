#include "host/disk_slots.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "machine/disk_formats.h"
#include "machine/hostfs.h"
#include "realdrive/flux_board.h"

namespace fs = std::filesystem;

namespace host {

namespace {
// A USB floppy answers TEST UNIT READY in a few ms: polled so often, a disk
// swapped by hand is seen within a blink and the device is not kept busy.
constexpr auto kLivePollInterval = std::chrono::milliseconds(250);
}  // namespace

std::optional<uint8_t> ParseDriveModel(const std::string& name) {
  std::string n;
  for (char c : name) n += char(std::toupper(uint8_t(c)));
  if (n == "NONE") return 0;
  if (n == "360K" || n == "360") return 1;
  if (n == "1.2M" || n == "1200K") return 2;
  if (n == "720K" || n == "720") return 3;
  if (n == "1.44M" || n == "1440K") return 4;
  if (n == "2.88M" || n == "2880K") return 5;
  return std::nullopt;
}

bool IsDevicePath(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 || path == realdrive::kBoardWord) return true;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && (st.type() == fs::file_type::block || st.type() == fs::file_type::character);
}

namespace {

// Why no save could ever replace `path` (the file there, or a new one):
// the directory must take the hidden file the new version is written in,
// and that name must fit. "" when a save can.
std::string WhyNotSavable(const std::string& path) {
  if (!machine::BesideNameFits(path)) return "its name is too long to be saved safely (no room for the temporary name)";
  fs::path p(path);
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "its directory " + dir + " does not exist";
    return "its directory " + dir + " does not let this user add a file (" + std::strerror(errno) + ")";
  }
  return "";
}

}  // namespace

DiskSlots::DiskSlots(machine::Machine& m) : m_(m) {
  m_.dos.OnHeldFile([this](const std::string& dos_path, int slot) {
    if (notify)
      notify(dos_path + " is the disk file in drive " + std::string(1, char('A' + slot)) + ": (" + file_[slot] +
             "); it is not written while that disk is in the drive");
  });
}

DiskSlots::~DiskSlots() {
  m_.dos.OnHeldFile(nullptr);
  // The drives' disks point at the devices that go with this object.
  for (int d = 0; d < 2; ++d)
    if (live_[d]) m_.Drive(d).Eject();
}

std::string DiskSlots::Insert(int d, const std::string& image, bool write_protect) {
  machine::FloppyDrive& drive = m_.Drive(d);
  if (live_[d]) {
    if (image == file_[d]) {
      RefreshLive(d);
      return "";
    }
    return std::string("drive ") + char('A' + d) + ": is the host drive " + file_[d] + "; change its disk by hand";
  }
  if (drive.Model() == machine::DriveModel::kNone) return std::string("drive ") + char('A' + d) + ": is not fitted";
  std::unique_ptr<machine::Disk> disk;
  std::string path;
  if (image.rfind("blank:", 0) == 0) {
    path = image.substr(6);
    if (path.empty()) return "blank: needs a file name";
    if (IsDevicePath(path)) return path + ": a blank disk is a new image file, and this is a device path";
    std::error_code ec;
    if (fs::exists(path, ec) || fs::is_symlink(path, ec))
      return path + ": already exists; a blank disk is saved only to a new file";
    if (std::string why = WhyNotSavable(path); !why.empty()) return path + ": " + why;
    disk = std::make_unique<machine::Disk>(drive.Form());
  } else {
    path = image;
    std::string error;
    disk = machine::LoadDiskImage(path, &error);
    if (!disk) return path + ": " + error;
    // A disk that could never be saved is protected from the start, so that
    // nothing is written to it only to be lost at the end.
    if (!disk->WriteProtected()) {
      if (std::string why = WhyNotSavable(machine::FileBehind(path)); !why.empty()) {
        disk->SetWriteProtected(true);
        if (notify) notify(path + ": " + why + "; the disk is write-protected");
      }
    }
  }
  if (write_protect) disk->SetWriteProtected(true);
  Eject(d);
  drive.Insert(std::move(disk));
  ++changes_[d];
  file_[d] = path;
  m_.dos.HoldForDrive(d, path);
  return "";
}

bool DiskSlots::Modified(int d) const {
  const machine::Disk* disk = m_.Drive(d).Medium();
  return disk && disk->Modified() && !live_[d];  // a host drive has it all already
}

bool DiskSlots::Save(int d) {
  machine::Disk* disk = m_.Drive(d).Medium();
  if (!disk || !disk->Modified() || file_[d].empty() || live_[d]) return true;
  std::string target = file_[d];
  if (!machine::CanSaveInPlace(*disk, target)) {
    // A raw image holds one geometry for every track; this disk no longer
    // has one. An archive libdsk cannot write, or whose writer would lose
    // a mark the disk has, goes the same way.
    const machine::ImageKind kind = machine::ImageKindForFile(target);
    const bool raw = kind == machine::ImageKind::kRaw;
    // A stream set is a directory: "DIR/" names it as well as "DIR", and
    // its copy goes beside it as DIR.imd.
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    fs::path p(target);
    const std::string stem = kind == machine::ImageKind::kKryoFlux ? p.filename().string() : p.stem().string();
    fs::path imd = p.parent_path() / (stem + ".imd");
    for (int i = 1; fs::exists(imd) && i < 1000; ++i) imd = p.parent_path() / (stem + "-" + std::to_string(i) + ".imd");
    target = imd.string();
    const std::string drive = "the disk in " + std::string(1, char('A' + d)) + ": ";
    if (notify && kind == machine::ImageKind::kKryoFlux)
      notify(drive + "comes from a KryoFlux stream set, which is read only and stays as it was; the changed disk is "
                     "saved as " + target);
    else if (notify)
      notify(drive + "no longer fits " + (raw ? "a raw image" : "its archive's format") + "; saved as " + target);
  }
  std::string error;
  if (machine::SaveDiskImage(*disk, target, &error)) {
    disk->SetModified(false);
    return true;
  }
  if (notify) notify("cannot save the disk in " + std::string(1, char('A' + d)) + ": to " + target + ": " + error);
  return false;
}

bool DiskSlots::Eject(int d) {
  if (live_[d]) return true;  // the disk is in the host's drive, to take out by hand
  bool saved = Save(d);
  m_.Drive(d).Eject();
  ++changes_[d];
  file_[d].clear();
  m_.dos.HoldForDrive(d, "");
  return saved;
}

void DiskSlots::InsertLive(int d, std::unique_ptr<machine::LiveMedium> live, const std::string& path,
                           bool write_protect) {
  Eject(d);
  live_[d] = std::move(live);
  if (notify) live_[d]->SetMessages(notify);
  file_[d] = path;
  live_protect_[d] = write_protect;
  const machine::LiveState state = live_[d]->Poll();
  if (state.present) InsertLiveDisk(d, state);
  next_poll_[d] = std::chrono::steady_clock::now() + kLivePollInterval;
}

void DiskSlots::InsertLiveDisk(int d, const machine::LiveState& state) {
  machine::FloppyDrive& drive = m_.Drive(d);
  auto disk = std::make_unique<machine::Disk>(drive.Form());
  disk->SetLive(live_[d].get(), state.geometry);
  disk->SetWriteProtected(state.write_protected || live_protect_[d]);
  drive.Insert(std::move(disk));
  ++changes_[d];
}

void DiskSlots::RefreshLive(int d) {
  if (!live_[d]) return;
  m_.Drive(d).Eject();
  ++changes_[d];
  const machine::LiveState state = live_[d]->Poll();
  if (state.present) InsertLiveDisk(d, state);
}

void DiskSlots::PollLive(bool now) {
  if (!live_[0] && !live_[1]) return;  // the common case: no clock read on every idle
  const auto t = std::chrono::steady_clock::now();
  for (int d = 0; d < 2; ++d) {
    if (!live_[d] || (!now && t < next_poll_[d])) continue;
    next_poll_[d] = t + kLivePollInterval;
    PollLive(d);
  }
}

void DiskSlots::PollLive(int d) {
  machine::FloppyDrive& drive = m_.Drive(d);
  const machine::LiveState state = live_[d]->Poll();
  const bool has = drive.HasDisk();
  if (state.changed || state.present != has) {
    // The door opened: the virtual drive sees the disk go and, if one is
    // in now, the new one come, with its change line set as on a PC.
    if (has) {
      drive.Eject();
      ++changes_[d];
    }
    if (state.present) InsertLiveDisk(d, state);
    return;
  }
  if (machine::Disk* disk = drive.Medium()) disk->SetWriteProtected(state.write_protected || live_protect_[d]);
}

void DiskSlots::SetProtected(int d, bool on) {
  if (live_[d]) live_protect_[d] = on;
  if (machine::Disk* disk = m_.Drive(d).Medium()) disk->SetWriteProtected(on);
}

void DiskSlots::SaveAll() {
  for (int d = 0; d < 2; ++d) Save(d);
}

}  // namespace host
