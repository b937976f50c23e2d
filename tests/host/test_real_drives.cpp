// The physical drives of a run: one device never behind both drives, the
// lines said when they are opened, and a copy's target that cannot take
// the copy told when the copy starts.
#include <gtest/gtest.h>

#include <sstream>

#include "frame/program_state.h"
#include "host/disk_slots.h"
#include "host/real_drives.h"
#include "support/drive_calls.h"
#include "state/geometry_state.h"

namespace {

using namespace realdrive;
using namespace realdrive::testing;

constexpr int kUsbReadOnly = O_RDONLY | O_NONBLOCK | O_EXCL;

// B: on a USB drive whose start is `calls`, put in the machine as the run
// does; then the copy's read pass begins from `source`.
struct TargetRun {
  TargetRun(std::vector<Call> calls, bool protect = false) : io(std::move(calls)) {
    o.disk[1] = "/dev/sdb";
    o.protect[1] = protect;
    opened = live.Open(o, &config, err, io);
    if (!opened.empty()) return;
    m = std::make_unique<machine::Machine>(config);
    disks = std::make_unique<host::DiskSlots>(*m);
    disks->InsertLive(1, live.Take(1), "/dev/sdb", protect);
    live.say = [this](const std::string& s) { said.push_back(s); };
  }
  ~TargetRun() {
    disks.reset();
    trevilon::ResetProgramState();
  }
  void CopyStarts(uint8_t source) {
    trevilon::TargetDrive = 1;
    live.OnShown(*m, platform::Shown::kPass, platform::kShownReading, source);
  }
  RecordedIo io;
  host::Options o;
  machine::MachineConfig config;
  host::RealDrives live;
  std::ostringstream err;
  std::string opened;
  std::unique_ptr<machine::Machine> m;
  std::unique_ptr<host::DiskSlots> disks;
  std::vector<std::string> said;
};

std::vector<Call> UsbWith(bool wp, bool present = true) {
  std::vector<Call> calls = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                 {OpenCall("/dev/sdb", kUsbOpen, 3), FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  if (present) {
    calls = Join(calls, UsbStart(3, 2880, wp, kHighDensityList));
    calls.push_back(Tur(3));
  } else {
    calls = Join(calls, {ScsiCall(3, kInquiryCdb, ScsiDirection::kFromDevice, 36).Returns(InquiryData("TEAC", "FD-05PUB")),
                         Tur(3).Sense(2, 0x3A), FormatCapacities(3, kHighDensityList), Tur(3).Sense(2, 0x3A)});
  }
  calls.push_back(CloseCall(3));
  return calls;
}

// The user may read the node but not write it (the disk in it has its tab set too).
std::vector<Call> UsbReadOnlyForRights() {
  std::vector<Call> calls = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                 {OpenCall("/dev/sdb", kUsbOpen, -EACCES), OpenCall("/dev/sdb", kUsbReadOnly, 3),
                                  FstatCall(3, FileInfo::kBlockDevice, 8, 16),
                                  FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  return Join(Join(calls, UsbStart(3, 2880, true, kHighDensityList)), {Tur(3), CloseCall(3)});
}

const std::string kDiskHint =
    "join group disk (sudo usermod -aG disk $USER, then log in again) or add a udev rule giving you the device";

TEST(RealDrives, AWriteProtectedTargetIsToldWhenTheCopyStarts) {
  TargetRun run(UsbWith(true));
  ASSERT_EQ(run.opened, "");
  EXPECT_EQ(run.err.str(), "trevilon: B: is /dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands\n");
  run.CopyStarts(trevilon::kDriveA);
  run.CopyStarts(trevilon::kDriveA);  // the next copy of a series: said once
  EXPECT_EQ(run.said, (std::vector<std::string>{"the copy's target B: (/dev/sdb) holds a write-protected diskette: "
                                                "the copy cannot be written onto it; put in a writable one"}));
}

TEST(RealDrives, TheLineSaysWhyTheTargetCannotBeWritten) {
  struct Case {
    const char* name;
    std::vector<Call> calls;
    bool protect;
    uint8_t source;
    std::string line;
  };
  const Case cases[] = {
      {"tab", UsbWith(true), false, trevilon::kDriveA,
       "the copy's target B: (/dev/sdb) holds a write-protected diskette: the copy cannot be written onto it; put in "
       "a writable one"},
      {"rights", UsbReadOnlyForRights(), false, trevilon::kImageFileDrive,
       "the copy's target B: (/dev/sdb) cannot be written: you may not write to the device; " + kDiskHint},
      {"option", UsbWith(false), true, trevilon::kDriveA, "the copy's target B: (/dev/sdb) is write-protected by --protect-b"},
      {"empty", UsbWith(false, false), false, trevilon::kDriveA, "the copy's target B: (/dev/sdb) holds no diskette now"},
      {"writable", UsbWith(false), false, trevilon::kDriveA, ""},
      // One drive for both: the disk in it now is the source.
      {"one_drive", UsbWith(true), false, trevilon::kDriveB, ""},
  };
  for (const Case& c : cases) {
    TargetRun run(c.calls, c.protect);
    ASSERT_EQ(run.opened, "") << c.name;
    run.CopyStarts(c.source);
    EXPECT_EQ(run.said, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.name;
  }
}

TEST(RealDrives, ReadOnlyForTheUsersRightsIsSaidAtTheStartAndAtTheWriteProtectMessage) {
  TargetRun run(UsbReadOnlyForRights());
  ASSERT_EQ(run.opened, "");
  EXPECT_EQ(run.err.str(),
            "trevilon: B: is /dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands, read-only\n"
            "trevilon: /dev/sdb: you may read this drive but not write to it, so its disks count as write-protected: " +
                kDiskHint + "\n");
  run.live.OnShown(*run.m, platform::Shown::kMessage, 42, 0);
  run.live.OnShown(*run.m, platform::Shown::kMessage, 42, 0);
  run.live.OnShown(*run.m, platform::Shown::kMessage, 41, 0);
  run.live.OnExit(42);
  EXPECT_EQ(run.said, (std::vector<std::string>{
                          "/dev/sdb counts as write-protected because you may not write to the device, whatever the "
                          "diskette's tab: " + kDiskHint}));
}

TEST(RealDrives, WithoutMessageBoxesTheEndSaysWhyTheDiskWasWriteProtected) {
  TargetRun run(UsbReadOnlyForRights());
  ASSERT_EQ(run.opened, "");
  run.live.OnExit(0);
  run.live.OnExit(46);
  EXPECT_TRUE(run.said.empty());
  run.live.OnExit(42);
  EXPECT_EQ(run.said, (std::vector<std::string>{
                          "/dev/sdb counts as write-protected because you may not write to the device, whatever the "
                          "diskette's tab: " + kDiskHint}));
  // A drive the user may write has nothing to say at a 42.
  TargetRun tab(UsbWith(true));
  tab.live.OnExit(42);
  EXPECT_TRUE(tab.said.empty());
}

TEST(RealDrives, ADriveTypeTheUsbDriveCannotTakeIsWarnedAbout) {
  RecordedIo io(UsbWith(false));
  host::Options o;
  o.disk[1] = "/dev/sdb";
  o.drive_type[1] = 5;
  o.drive_type_given[1] = true;
  machine::MachineConfig config;
  host::RealDrives live;
  std::ostringstream err;
  ASSERT_EQ(live.Open(o, &config, err, io), "");
  EXPECT_NE(err.str().find("trevilon: --drive-b 2.88M: /dev/sdb reads and formats only the layouts it lists: 1.44 MB "
                           "(18 sectors a track at 500 kbit/s), 720 KB (9 sectors a track at 250 kbit/s); the 2.88 MB "
                           "disks of that drive type cannot be read or made in it\n"),
            std::string::npos)
      << err.str();
  // The drive's poll on insertion and its close.
  machine::Machine m(config);
  host::DiskSlots disks(m);
  disks.InsertLive(1, live.Take(1), "/dev/sdb");
}

TEST(RealDrives, OneDeviceUnderTwoNamesIsRefusedNamingBothOptions) {
  RecordedIo io({StatCall("/dev/sda", FileInfo::kBlockDevice, 8, 0),
                 StatCall("/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0", FileInfo::kBlockDevice, 8, 0)});
  host::Options o;
  o.disk[0] = "/dev/sda";
  o.disk[1] = "/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0";
  machine::MachineConfig config;
  host::RealDrives live;
  std::ostringstream err;
  EXPECT_EQ(live.Open(o, &config, err, io),
            "--disk-a /dev/sda and --disk-b /dev/disk/by-id/usb-TEAC_FD-05PUB-0:0 name the same drive; give it to one "
            "of them (a copy with one drive swaps its disks in that drive)");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(live.Has(0));
  EXPECT_TRUE(io.AllMade());  // nothing opened
}

}  // namespace
