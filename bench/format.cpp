// Virtual time of formatting whole disks with the format command's cylinder
// loop (after the disk prompt: cylinder 0 with its system area, then every
// other cylinder), against the physical bound.
//
// Bound: every track is formatted from an index pulse to the next, so it
// costs one revolution, and it can start only at an index that comes after
// the drive is ready for it: after stepping (3 ms a step at 500 kbit/s,
// scaled with the data rate) and the 15 ms settle, and after the track
// before it, since a format ends at the very pulse it would need. A read
// of a whole track from its first sector fits between two pulses, so a
// verified track is followed by the next format one index later (the
// last read-back is counted up to that index). Cylinder
// 0 also writes and reads back its system area, two revolutions each. A
// check of a good disk reads every other cylinder whole: two revolutions
// plus the step and settle. Spin-up and the prompt are not counted.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "copy/passes.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "format/boot_sector.h"
#include "format/format_command.h"
#include "state/format_state.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "screens/format_screen.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace {

using namespace trevilon;
using machine::Nanos;

struct Size {
  const char* name;
  uint8_t cmos;  // drive of the virtual PC that takes it natively
  uint8_t code;  // format code = the program's drive type
  uint8_t rate;
};

const Size kSizes[] = {
    {"360K", 1, formatcode::k360, kRate250},   {"720K", 3, formatcode::k720, kRate250},
    {"1.2M", 2, formatcode::k1200, kRate500},  {"1.44M", 4, formatcode::k1440, kRate500},
    {"2.88M", 5, formatcode::k2880, kRate1000},
};

struct Outcome {
  double virtual_ms = 0, bound_ms = 0;
  bool ok = false;
};

// The bound of the cylinder loop for this run, walked along the drive's own
// index pulses from t0.
double BoundMs(const machine::FloppyDrive& d, Nanos t0, uint8_t cylinders, uint8_t rate, bool check, bool verify) {
  const Nanos rev = d.Revolution();
  const Nanos step = Nanos(3.0 * 500000.0 / double(machine::RateBitsPerSecond(rate)) * 1e6);
  const Nanos settle = machine::FloppyDrive::kSettleTime;
  const int steps_per_cylinder = d.Model() == machine::DriveModel::k1200 && cylinders == 40 ? 2 : 1;
  // A format ready at t starts at the first index after t.
  auto format = [&](Nanos t) { return d.IndexAtOrAfter(t + 1) + rev; };
  Nanos t = format(format(t0 - 1)) + 4 * rev;  // both heads, then write and read back
  for (uint8_t c = 1; c < cylinders; ++c) {
    t += steps_per_cylinder * step + settle;
    if (check) {
      t += 2 * rev;
      continue;
    }
    for (int head = 0; head < 2; ++head) {
      t = format(t);
      if (verify) t += rev - 1;  // the read ends before the next index
    }
  }
  return double(t - t0) / 1e6;
}

Outcome RunCase(const Size& s, uint8_t mode, bool verify, bool skew, bool good_disk) {
  machine::MachineConfig config;
  config.drive_type[0] = s.cmos;
  config.drive_type[1] = 0;
  config.pacing = machine::Pacing::kWarp;
  machine::Machine m(config);
  platform::SetBackend(&m);
  ResetProgramState();
  m.Drive(0).Insert(std::make_unique<machine::Disk>(m.Drive(0).Form()));

  SaveInterruptVectors();
  InstallHooks();
  testing_support::OpenTestScreen();
  DriveType[0] = s.code;
  FormatDrive = 0;
  SourceDrive = TargetDrive = 0;
  TargetFormatCode = s.code;
  LayoutKind = kLayoutNormal;
  VerifyFormat.Checked = verify;
  WriteSerial.Checked = true;
  SkewFormat = skew ? 1 : 0;
  FormatCommandVars.DiskLabel = "BENCH";

  auto set_up = [&] {
    LoadStandardFormat();
    TargetSectors = StdSectors;
    TargetCylinders = uint8_t(StdLastCylinder + 1);
    TargetDataRate = s.rate;
    TargetPerHead = skew ? 1 : 0;  // what the sequential-ID test finds on a disk formatted this way
    StartSector = 1;
    PrepareDrive(0, 0, 500, 0);
  };
  Outcome out;
  if (good_disk) {
    // The good disk is one this program formatted the same way.
    set_up();
    if (!FormatCylinders(kModeFullFormat)) return out;
  }
  set_up();
  const Nanos t0 = m.clock.Now();
  out.ok = FormatCylinders(mode);
  out.virtual_ms = double(m.clock.Now() - t0) / 1e6;
  out.bound_ms = BoundMs(m.Drive(0), t0, TargetCylinders, s.rate, good_disk, verify);
  out.ok = out.ok && m.Drive(0).Medium()->Tracks().size() == size_t(TargetCylinders) * 2;
  RestoreInterruptVectors();
  platform::SetBackend(nullptr);
  return out;
}

}  // namespace

int main() {
  for (const Size& s : kSizes) {
    for (bool verify : {false, true}) {
      for (bool skew : {false, true}) {
        Outcome o = RunCase(s, kModeFullFormat, verify, skew, false);
        const double ratio = o.virtual_ms / o.bound_ms;
        const bool goal = skew;  // the goal is set for the full format with skew
        std::printf("case=full_format format=%s verify=%s skew=%s virtual_ms=%.0f bound_ms=%.0f ratio=%.3f%s ok=%s\n",
                    s.name, verify ? "on" : "off", skew ? "on" : "off", o.virtual_ms, o.bound_ms, ratio,
                    goal ? (ratio <= 1.05 ? " goal=1.05 met" : " goal=1.05 missed") : "", o.ok ? "yes" : "no");
        std::fflush(stdout);
      }
    }
  }
  // A good disk in plain sector order is read whole cylinders at a time;
  // one this program formatted with skew is read head by head from sector
  // 1, which its skew of four sectors a cylinder makes wait longer.
  for (bool skew : {false, true}) {
    Outcome o = RunCase(kSizes[3], kModeCheckThenFormat, false, skew, true);
    const double ratio = o.virtual_ms / o.bound_ms;
    std::printf("case=check_good_disk format=1.44M disk=%s virtual_ms=%.0f bound_ms=%.0f ratio=%.3f%s ok=%s\n",
                skew ? "skewed" : "plain", o.virtual_ms, o.bound_ms, ratio,
                skew ? "" : (ratio <= 1.06 ? " goal=1.06 met" : " goal=1.06 missed"), o.ok ? "yes" : "no");
    std::fflush(stdout);
  }
  return 0;
}
