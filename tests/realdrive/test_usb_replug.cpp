// A USB drive unplugged while the program runs and plugged in again: the
// descriptor let go at once, the path looked at cheaply, and whatever comes
// back there checked as at the start before anything is sent to it.
#include <gtest/gtest.h>

#include "machine/disk.h"
#include "support/drive_calls.h"
#include "realdrive/usb_floppy.h"

namespace realdrive::testing {
namespace {

using machine::LiveGeometry;
using machine::LiveOutcome;

constexpr int kFd = 3;
constexpr int kNewFd = 5;
const std::string kPath = "/dev/sdb";
const LiveGeometry k144{80, 2, 18, machine::kRate500, false};
const LiveGeometry k720{80, 2, 9, machine::kRate250, false};

std::vector<uint8_t> Read10(uint32_t lba, uint16_t count) {
  return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
          uint8_t(count >> 8), uint8_t(count), 0};
}

// A started 1.44 MB drive on kFd whose next calls are `then`; the lines it
// says are kept.
struct Replug {
  explicit Replug(const std::vector<Call>& then)
      : io(Join(UsbStart(kFd, 2880, false, kHighDensityList), then)), drive(io, kPath, kFd, false) {
    drive.SetMessages([this](const std::string& line) { said.push_back(line); });
    std::string error;
    started = drive.Start(&error);
  }
  RecordedIo io;
  UsbFloppy drive;
  std::vector<std::string> said;
  bool started = false;
};

// Nothing reaches a device for the disk's work while the drive is gone.
void ExpectNoMediumUntouched(UsbFloppy& drive) {
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kNoMedium));
  std::vector<uint8_t> sector(512, 0xE5);
  uint8_t failed = 0;
  EXPECT_EQ(drive.WriteSectors(k144, 0, 0, 1, 1, sector.data(), &failed), LiveOutcome::kNoMedium);
  EXPECT_EQ(drive.FormatTrack(k144, PlainFormat(k144, 0, 0)), LiveOutcome::kNoMedium);
}

Call PathGone() { return StatCall(kPath, FileInfo::kMissing).Fails(ENOENT); }
// The node seen, and its disk in sysfs.
std::vector<Call> PathBack(unsigned major, unsigned minor) {
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  return {StatCall(kPath, FileInfo::kBlockDevice, major, minor), FileCall("/sys/dev/block/" + number + "/dev", number + "\n")};
}

TEST(UsbReplug, APollAfterEnodevClosesTheDescriptorAndReportsNoMedium) {
  Replug r({Tur(kFd).Fails(ENODEV), CloseCall(kFd), PathGone(), PathGone()});
  ASSERT_TRUE(r.started);
  machine::LiveState s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.geometry, LiveGeometry{});
  EXPECT_TRUE(r.drive.Unplugged());
  EXPECT_EQ(r.said, std::vector<std::string>{"/dev/sdb: the drive was unplugged"});
  // While nothing is at the path a poll is one stat, and reports no change.
  s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_FALSE(s.changed);
  ExpectNoMediumUntouched(r.drive);
  s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_EQ(r.said.size(), 1u);
  EXPECT_TRUE(r.io.AllMade());
}  // no close at the end: the descriptor went with the drive

TEST(UsbReplug, AReadCutOffByTheUnplugLetsGoAtOnceAndThePollTellsTheChange) {
  Replug r({ScsiCall(kFd, Read10(0, 18), ScsiDirection::kFromDevice, 18 * 512).Fails(ENODEV), CloseCall(kFd),
            PathGone()});
  ASSERT_TRUE(r.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(r.drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  // No sector-by-sector retry on a device that is gone.
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kNoMedium));
  machine::LiveState s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(r.io.AllMade());
}

TEST(UsbReplug, AWriteCutOffByTheUnplugIsNoMediumAndNotRetried) {
  std::vector<uint8_t> run(3 * 512, 0x6C);
  std::vector<uint8_t> cdb = Read10(36, 3);
  cdb[0] = 0x2A;
  Replug r({ScsiCall(kFd, cdb, ScsiDirection::kToDevice, 3 * 512).Sends(run).Fails(ENODEV), CloseCall(kFd)});
  ASSERT_TRUE(r.started);
  uint8_t failed = 0;
  EXPECT_EQ(r.drive.WriteSectors(k144, 1, 0, 1, 3, run.data(), &failed), LiveOutcome::kNoMedium);
  EXPECT_TRUE(r.drive.Unplugged());
  EXPECT_TRUE(r.io.AllMade());
}

// How an unplug can show at SG_IO, and a failure that is none.
struct VanishRow {
  const char* name;
  std::vector<Call> calls;  // the failed command and what follows it
  bool gone;
};

void PrintTo(const VanishRow& r, std::ostream* os) { *os << r.name; }

Call HostStatus(uint16_t status) {
  Call c = Tur(kFd);
  c.reply.host_status = status;
  return c;
}

// The looks at a failed command's device: its name still the drive's, and
// the SCSI device's state in sysfs ("" when sysfs has none).
std::vector<Call> LookedAt(const Call& failed, const std::string& state) {
  std::vector<Call> calls = {failed, FstatCall(kFd, FileInfo::kBlockDevice, 8, 16),
                             StatCall(kPath, FileInfo::kBlockDevice, 8, 16)};
  const std::string file = "/sys/dev/block/8:16/device/state";
  calls.push_back(state.empty() ? MissingFileCall(file) : FileCall(file, state + "\n"));
  return calls;
}

std::vector<VanishRow> VanishRows() {
  const Call lost = HostStatus(0x01);  // DID_NO_CONNECT
  const Call usb_error = HostStatus(0x07);  // DID_ERROR
  std::vector<Call> failing;  // sent five times, the drive still there: a failing drive, kept open
  for (int i = 0; i < 5; ++i) failing = Join(failing, LookedAt(Tur(kFd).Fails(EIO), "running"));
  return {
      {"enxio", {Tur(kFd).Fails(ENXIO), CloseCall(kFd)}, true},
      {"eio_name_gone",
       {Tur(kFd).Fails(EIO), FstatCall(kFd, FileInfo::kBlockDevice, 8, 16), PathGone(), CloseCall(kFd)}, true},
      {"no_connect_name_another_disks",
       {lost, FstatCall(kFd, FileInfo::kBlockDevice, 8, 16), StatCall(kPath, FileInfo::kBlockDevice, 8, 32),
        CloseCall(kFd)},
       true},
      // What QEMU's guest shows in the first milliseconds of an unplug: the
      // name still there, the kernel deleting the device behind it.
      {"usb_error_device_being_deleted", Join(LookedAt(usb_error, "cancel"), {CloseCall(kFd)}), true},
      {"no_connect_then_no_device_in_sysfs",
       Join(Join(LookedAt(usb_error, "running"), LookedAt(lost, "")), {CloseCall(kFd)}), true},
      {"eio_name_still_ours", failing, false},
      // A command that timed out is neither sent again nor a sign of an unplug.
      {"timed_out", {HostStatus(0x03)}, false},
  };
}

class VanishTest : public ::testing::TestWithParam<VanishRow> {};

TEST_P(VanishTest, TheDescriptorIsClosedOnlyWhenTheDeviceIsGone) {
  const VanishRow& row = GetParam();
  std::vector<Call> then = row.calls;
  if (!row.gone) then.push_back(CloseCall(kFd));  // at the end, as always
  Replug r(then);
  ASSERT_TRUE(r.started);
  machine::LiveState s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(r.drive.Unplugged(), row.gone);
  EXPECT_EQ(r.said.size(), row.gone ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Errors, VanishTest, ::testing::ValuesIn(VanishRows()),
                         [](const ::testing::TestParamInfo<VanishRow>& info) { return std::string(info.param.name); });

TEST(UsbReplug, ADriveBackAtThePathIsCheckedOpenedAndTakenUpWithAChange) {
  std::vector<Call> then = {Tur(kFd).Fails(ENODEV), CloseCall(kFd), PathGone()};
  then = Join(then, PathBack(8, 16));
  then = Join(then, ScsiDiskChecks(kPath, 8, 16, "1440\n"));
  then = Join(then, {OpenCall(kPath, kUsbOpen, kNewFd), FstatCall(kNewFd, FileInfo::kBlockDevice, 8, 16)});
  // A fresh drive: what it is, its formats, its medium (720 KB, tab set).
  then = Join(then, UsbStart(kNewFd, 1440, true, {{1440, 512}}));
  then.push_back(Tur(kNewFd));
  then.push_back(ScsiCall(kNewFd, Read10(9, 9), ScsiDirection::kFromDevice, 9 * 512).Returns(std::vector<uint8_t>(9 * 512, 0x42)));
  then.push_back(CloseCall(kNewFd));
  Replug r(then);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.drive.Poll().changed);
  EXPECT_FALSE(r.drive.Poll().present);
  machine::LiveState s = r.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(s.write_protected);
  EXPECT_EQ(s.geometry, k720);
  EXPECT_FALSE(r.drive.Unplugged());
  EXPECT_EQ(r.said, (std::vector<std::string>{"/dev/sdb: the drive was unplugged",
                                              "/dev/sdb: plugged in again: USB floppy TEAC FD-05PUB, SCSI commands"}));
  // Then it is the drive, on its new descriptor.
  s = r.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_FALSE(s.changed);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(r.drive.ReadTrack(k720, 0, 1, &data, &outcomes));
  EXPECT_EQ(data, std::vector<uint8_t>(9 * 512, 0x42));
}

TEST(UsbReplug, ANodeWhoseDiskSysfsNoLongerKnowsIsNotLookedAtYet) {
  Replug r({Tur(kFd).Fails(ENODEV), CloseCall(kFd), StatCall(kPath, FileInfo::kBlockDevice, 8, 16),
            MissingFileCall("/sys/dev/block/8:16/dev")});
  ASSERT_TRUE(r.started);
  r.drive.Poll();
  machine::LiveState s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_FALSE(s.changed);
  EXPECT_EQ(r.said.size(), 1u);
}

// What may stand at the path when something is plugged in again.
struct RefusedRow {
  const char* name;
  std::vector<Call> checks;  // from the checks' own stat on; nothing opened
  std::string line;
};

void PrintTo(const RefusedRow& r, std::ostream* os) { *os << r.name; }

std::vector<RefusedRow> RefusedRows() {
  const std::string sys = "/sys/dev/block/8:16";
  std::vector<Call> mounted = ScsiDiskChecks(kPath, 8, 16);
  mounted.back().text = kMountinfo + "61 22 8:17 / /media/u/DISK rw,nosuid - vfat /dev/sdb1 rw\n";
  return {
      {"stick_16gb",
       {StatCall(kPath, FileInfo::kBlockDevice, 8, 16), MissingFileCall(sys + "/partition"),
        FileCall(sys + "/removable", "1\n"), FileCall(sys + "/size", "31250000\n")},
       "holds 16.0 GB, more than a diskette (4 MB at most): not a floppy drive"},
      {"fixed_disk",
       {StatCall(kPath, FileInfo::kBlockDevice, 8, 16), MissingFileCall(sys + "/partition"),
        FileCall(sys + "/removable", "0\n")},
       "a fixed disk (not removable), never a diskette drive"},
      {"mounted", mounted, "mounted at /media/u/DISK: unmount it first"},
      {"busy", Join(ScsiDiskChecks(kPath, 8, 16), {OpenCall(kPath, kUsbOpen, -EBUSY)}),
       "busy: another program holds the drive (close it, or unmount the disk)"},
      {"another_device_once_open",
       Join(ScsiDiskChecks(kPath, 8, 16),
            {OpenCall(kPath, kUsbOpen, kNewFd), FstatCall(kNewFd, FileInfo::kBlockDevice, 8, 32), CloseCall(kNewFd)}),
       "the device changed while it was being opened"},
  };
}

class RefusedTest : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RefusedTest, ADeviceFailingTheChecksIsRefusedOnceAndTheDriveStaysEmpty) {
  const RefusedRow& row = GetParam();
  std::vector<Call> then = {Tur(kFd).Fails(ENODEV), CloseCall(kFd)};
  // Looked at on two polls: refused at each, said once.
  for (int i = 0; i < 2; ++i) then = Join(Join(then, PathBack(8, 16)), row.checks);
  Replug r(then);
  ASSERT_TRUE(r.started);
  r.drive.Poll();
  for (int i = 0; i < 2; ++i) {
    machine::LiveState s = r.drive.Poll();
    EXPECT_FALSE(s.present);
    EXPECT_FALSE(s.changed);
  }
  EXPECT_TRUE(r.drive.Unplugged());
  EXPECT_EQ(r.said, (std::vector<std::string>{"/dev/sdb: the drive was unplugged",
                                              "/dev/sdb: a device plugged in there is not taken: " + row.line}));
  ExpectNoMediumUntouched(r.drive);
  EXPECT_TRUE(r.io.AllMade());
}

INSTANTIATE_TEST_SUITE_P(Devices, RefusedTest, ::testing::ValuesIn(RefusedRows()),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST(UsbReplug, AFloppyDriverDeviceAtTheUsbPathIsNotOpened) {
  std::vector<Call> then = {Tur(kFd).Fails(ENODEV), CloseCall(kFd)};
  then = Join(then, PathBack(2, 0));
  then = Join(then, {StatCall(kPath, FileInfo::kBlockDevice, 2, 0), MissingFileCall("/sys/dev/block/2:0/partition"),
                     FileCall("/proc/self/mountinfo", kMountinfo)});
  Replug r(then);
  ASSERT_TRUE(r.started);
  r.drive.Poll();
  EXPECT_FALSE(r.drive.Poll().present);
  ASSERT_EQ(r.said.size(), 2u);
  EXPECT_EQ(r.said[1], "/dev/sdb: a device plugged in there is not taken: now a floppy driver device, not a USB drive");
  EXPECT_TRUE(r.io.AllMade());
}

TEST(UsbReplug, ARefusedDeviceTakenAwayAndAFloppyDrivePluggedInIsTaken) {
  std::vector<Call> then = {Tur(kFd).Fails(ENODEV), CloseCall(kFd)};
  then = Join(then, PathBack(8, 16));
  then = Join(then, {StatCall(kPath, FileInfo::kBlockDevice, 8, 16), MissingFileCall("/sys/dev/block/8:16/partition"),
                     FileCall("/sys/dev/block/8:16/removable", "1\n"), FileCall("/sys/dev/block/8:16/size", "131072\n")});
  then.push_back(PathGone());
  then = Join(then, PathBack(8, 16));
  then = Join(then, ScsiDiskChecks(kPath, 8, 16));
  then = Join(then, {OpenCall(kPath, kUsbOpen, kNewFd), FstatCall(kNewFd, FileInfo::kBlockDevice, 8, 16)});
  then = Join(then, UsbStart(kNewFd, 2880, false, {}));
  then.push_back(CloseCall(kNewFd));
  Replug r(then);
  ASSERT_TRUE(r.started);
  r.drive.Poll();
  EXPECT_FALSE(r.drive.Poll().present);  // 64 MB: refused
  EXPECT_FALSE(r.drive.Poll().present);  // taken away
  machine::LiveState s = r.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_FALSE(s.write_protected);
  EXPECT_EQ(s.geometry, k144);
  ASSERT_EQ(r.said.size(), 3u);
  EXPECT_EQ(r.said[2], "/dev/sdb: plugged in again: USB floppy TEAC FD-05PUB, SCSI commands");
}

TEST(UsbReplug, ADriveThatGoesAgainWhileBeingStartedStaysGone) {
  std::vector<Call> then = {Tur(kFd).Fails(ENODEV), CloseCall(kFd)};
  then = Join(then, PathBack(8, 16));
  then = Join(then, ScsiDiskChecks(kPath, 8, 16));
  then = Join(then, {OpenCall(kPath, kUsbOpen, kNewFd), FstatCall(kNewFd, FileInfo::kBlockDevice, 8, 16),
                     ScsiCall(kNewFd, kInquiryCdb, ScsiDirection::kFromDevice, 36).Fails(ENODEV), CloseCall(kNewFd),
                     PathGone()});
  Replug r(then);
  ASSERT_TRUE(r.started);
  r.drive.Poll();
  machine::LiveState s = r.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(r.drive.Unplugged());
  EXPECT_FALSE(r.drive.Poll().present);
  EXPECT_EQ(r.said, std::vector<std::string>{"/dev/sdb: the drive was unplugged"});
  ExpectNoMediumUntouched(r.drive);
  EXPECT_TRUE(r.io.AllMade());
}

}  // namespace
}  // namespace realdrive::testing
