#include "host/real_drives.h"

#include "host/disk_slots.h"
#include "realdrive/format_notes.h"
#include "state/geometry_state.h"

namespace host {

namespace {
constexpr uint16_t kWriteProtectedMessage = 42;

std::string DiskOption(int d) { return std::string("--disk-") + char('a' + d); }
}  // namespace

std::string RealDrives::Open(const Options& o, machine::MachineConfig* config, std::ostream& err,
                             realdrive::DeviceIo& io) {
  bool device[2] = {};
  for (int d = 0; d < 2; ++d) device[d] = o.disk[d] && IsDevicePath(*o.disk[d]);
  // Opened twice, the second open would only find the first one's hold.
  if (device[0] && device[1] && realdrive::SameDevice(io, *o.disk[0], *o.disk[1])) {
    return DiskOption(0) + " " + *o.disk[0] + " and " + DiskOption(1) + " " + *o.disk[1] +
           " name the same drive; give it to one of them (a copy with one drive swaps its disks in that drive)";
  }
  for (int d = 0; d < 2; ++d) {
    if (!device[d]) continue;
    std::string error;
    realdrive::RealDrive r = realdrive::OpenRealDriveAs(
        *o.disk[d], io, &error, o.drive_type_given[d] ? std::optional<uint8_t>(o.drive_type[d]) : std::nullopt);
    if (!r.medium) return error;
    if (!o.drive_type_given[d]) config->drive_type[d] = r.medium->DriveType();
    err << "trevilon: " << char('A' + d) << ": is " << r.medium->Describe() << "\n";
    for (const std::string& n : r.notes) err << "trevilon: " << n << "\n";
    if (o.drive_type_given[d] && r.usb) {
      const std::string w = realdrive::DriveTypeWarning(std::string("--drive-") + char('a' + d), *o.disk[d],
                                                        o.drive_type[d], realdrive::UsbFormatList(*r.usb));
      if (!w.empty()) err << "trevilon: " << w << "\n";
    }
    path_[d] = *o.disk[d];
    protect_[d] = o.protect[d];
    drive_[d] = std::move(r);
  }
  return "";
}

std::string RealDrives::TargetLine(machine::Machine& m, int d, int source) const {
  if (d < 0 || d > 1 || d == source || !Has(d)) return "";
  const std::string who = std::string("the copy's target ") + char('A' + d) + ": (" + path_[d] + ")";
  const machine::FloppyDrive& drive = m.Drive(d);
  if (!drive.HasDisk()) return who + " holds no diskette now";
  if (!drive.WriteProtected()) return "";
  if (drive_[d].no_write_permission)
    return who + " cannot be written: you may not write to the device; " + realdrive::AccessHint(drive_[d].kind);
  if (protect_[d]) return who + " is write-protected by --protect-" + char('a' + d);
  return who + " holds a write-protected diskette: the copy cannot be written onto it; put in a writable one";
}

void RealDrives::OnShown(machine::Machine& m, platform::Shown what, uint16_t a, uint16_t b) {
  if (!say) return;
  if (what == platform::Shown::kPass && a == platform::kShownReading) {
    // A copy starts: a target that cannot take it is told now, not after
    // the whole source is read.
    const int t = trevilon::TargetDrive;
    const std::string line = TargetLine(m, t, b);
    if (t < 2 && line != said_[t]) {
      said_[t] = line;
      if (!line.empty()) say(line);
    }
  } else if (what == platform::Shown::kMessage && a == kWriteProtectedMessage) {
    SayWhyWriteProtected();
  }
}

void RealDrives::OnExit(int code) {
  // With error messages off no box showed the number.
  if (code == kWriteProtectedMessage) SayWhyWriteProtected();
}

void RealDrives::SayWhyWriteProtected() {
  if (permission_said_ || !say) return;
  for (int d = 0; d < 2; ++d) {
    if (!Has(d) || !drive_[d].no_write_permission) continue;
    permission_said_ = true;
    say(path_[d] + " counts as write-protected because you may not write to the device, whatever the diskette's "
                   "tab: " + realdrive::AccessHint(drive_[d].kind));
  }
}

}  // namespace host
