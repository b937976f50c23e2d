// The physical drives of a run (--disk-a /dev/sdb, --disk-b /dev/fd0): one
// device never stands behind both A: and B:; each is checked, opened and
// named on standard error before the machine is built, and while the
// program runs its user hears at once what a drive's state will do to the
// work: a copy that starts onto a real drive that is write-protected or
// empty, a write refused because of the user's rights on the device.
#pragma once
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "host/options.h"
#include "machine/machine.h"
#include "platform/host_hints.h"
#include "realdrive/open_real_drive.h"

namespace host {

class RealDrives {
 public:
  // Opens the devices among the --disk- options, lines about them to `err`;
  // a virtual drive takes its device's type unless its type is given. ""
  // or the line the run ends with (exit 2).
  std::string Open(const Options& o, machine::MachineConfig* config, std::ostream& err,
                   realdrive::DeviceIo& io = realdrive::SystemDeviceIo());
  bool Has(int d) const { return !path_[d].empty(); }
  const std::string& Path(int d) const { return path_[d]; }
  std::unique_ptr<machine::LiveMedium> Take(int d) { return std::move(drive_[d].medium); }

  // What the program puts on its screen, with the machine whose drives
  // hold the devices; the lines go to `say`.
  void OnShown(machine::Machine& m, platform::Shown what, uint16_t a, uint16_t b);
  // The run ends with `code`.
  void OnExit(int code);
  std::function<void(const std::string&)> say;

  // The line for a copy's target drive d as the virtual drive holds it now
  // ("" when it can be written); `source` is the copy's source drive.
  std::string TargetLine(machine::Machine& m, int d, int source) const;

 private:
  // Once a run: which drive is read-only for the user's rights.
  void SayWhyWriteProtected();
  realdrive::RealDrive drive_[2];
  std::string path_[2];
  bool protect_[2] = {};
  std::string said_[2];
  bool permission_said_ = false;
};

}  // namespace host
