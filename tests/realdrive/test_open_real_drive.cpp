// OpenRealDrive: which devices are refused before anything is opened for
// writing, with which one line, and which are taken.
#include <gtest/gtest.h>

#include "support/drive_calls.h"
#include "realdrive/open_real_drive.h"

namespace realdrive::testing {
namespace {

struct Refusal {
  const char* name;
  std::string path;
  std::vector<Call> calls;
  std::string reason;  // what the line says after "path: "
};

std::vector<Refusal> Refusals() {
  const std::string sdc = "/sys/dev/block/8:32";
  return {
      {"system_disk_16gb", "/dev/sdc",
       {StatCall("/dev/sdc", FileInfo::kBlockDevice, 8, 32), MissingFileCall(sdc + "/partition"),
        FileCall(sdc + "/removable", "1\n"), FileCall(sdc + "/size", "31250000\n")},
       "holds 16.0 GB, more than a diskette (4 MB at most): not a floppy drive"},
      {"usb_stick_8mb", "/dev/sdc",
       {StatCall("/dev/sdc", FileInfo::kBlockDevice, 8, 32), MissingFileCall(sdc + "/partition"),
        FileCall(sdc + "/removable", "1\n"), FileCall(sdc + "/size", "16384\n")},
       "holds 8.4 MB, more than a diskette (4 MB at most): not a floppy drive"},
      {"partition", "/dev/sdb1",
       {StatCall("/dev/sdb1", FileInfo::kBlockDevice, 8, 17), FileCall("/sys/dev/block/8:17/partition", "1\n")},
       "a partition, not a whole drive: give the drive itself"},
      {"non_removable", "/dev/sda",
       {StatCall("/dev/sda", FileInfo::kBlockDevice, 8, 0), MissingFileCall("/sys/dev/block/8:0/partition"),
        FileCall("/sys/dev/block/8:0/removable", "0\n")},
       "a fixed disk (not removable), never a diskette drive"},
      {"regular_file", "/home/u/disk.img", {StatCall("/home/u/disk.img", FileInfo::kRegular)},
       "a regular file, not a drive (give /dev/sdX or /dev/fdN)"},
      {"missing", "/dev/sdz", {StatCall("/dev/sdz", FileInfo::kMissing).Fails(ENOENT)}, "no such device"},
      {"loop_device", "/dev/loop0",
       {StatCall("/dev/loop0", FileInfo::kBlockDevice, 7, 0), MissingFileCall("/sys/dev/block/7:0/partition")},
       "a loop device, not a diskette drive"},
      {"nvme_disk", "/dev/nvme0n1",
       {StatCall("/dev/nvme0n1", FileInfo::kBlockDevice, 259, 0), MissingFileCall("/sys/dev/block/259:0/partition")},
       "block device 259:0 is no diskette drive (only USB floppy drives /dev/sdX and the floppy driver's /dev/fdN)"},
      {"character_device", "/dev/sg1", {StatCall("/dev/sg1", FileInfo::kCharDevice, 21, 1)},
       "a character device, not a drive's block device"},
      {"busy", "/dev/sdb", Join(ScsiDiskChecks("/dev/sdb", 8, 16), {OpenCall("/dev/sdb", kUsbOpen, -EBUSY)}),
       "busy: another program holds the drive (close it, or unmount the disk)"},
      {"no_permission_sd", "/dev/sdb",
       Join(ScsiDiskChecks("/dev/sdb", 8, 16),
            {OpenCall("/dev/sdb", kUsbOpen, -EACCES), OpenCall("/dev/sdb", O_RDONLY | O_NONBLOCK | O_EXCL, -EACCES)}),
       "permission denied: join group disk (sudo usermod -aG disk $USER, then log in again) or add a udev rule "
       "giving you the device"},
      {"no_permission_fd", "/dev/fd0",
       {StatCall("/dev/fd0", FileInfo::kBlockDevice, 2, 0), MissingFileCall("/sys/dev/block/2:0/partition"),
        FileCall("/proc/self/mountinfo", kMountinfo), OpenCall("/dev/fd0", kFloppyOpen, -EACCES),
        OpenCall("/dev/fd0", O_RDONLY | O_NDELAY | O_DIRECT | O_EXCL, -EACCES)},
       "permission denied: join group floppy (sudo usermod -aG floppy $USER, then log in again) or add a udev rule "
       "giving you the device"},
      {"busy_floppy", "/dev/fd1",
       {StatCall("/dev/fd1", FileInfo::kBlockDevice, 2, 1), MissingFileCall("/sys/dev/block/2:1/partition"),
        FileCall("/proc/self/mountinfo", kMountinfo), OpenCall("/dev/fd1", kFloppyOpen, -EBUSY)},
       "busy: another program holds the drive (close it, or unmount the disk)"},
      {"replaced_while_opening", "/dev/sdb",
       Join(ScsiDiskChecks("/dev/sdb", 8, 16),
            {OpenCall("/dev/sdb", kUsbOpen, 3), FstatCall(3, FileInfo::kBlockDevice, 8, 32), CloseCall(3)}),
       "the device changed while it was being opened"},
  };
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, RefusedWithOneLineNamingDeviceAndReason) {
  const Refusal& r = GetParam();
  RecordedIo io(r.calls);
  std::string error;
  EXPECT_EQ(OpenRealDrive(r.path, io, &error), nullptr);
  EXPECT_EQ(error, r.path + ": " + r.reason);
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_TRUE(io.AllMade());
}

std::vector<Refusal> AllRefusals() {
  std::vector<Refusal> rows = Refusals();
  Refusal partition{"mounted_partition", "/dev/sdb", ScsiDiskChecks("/dev/sdb", 8, 16),
                    "mounted at /media/u/DISK: unmount it first"};
  partition.calls.back().text = kMountinfo + "61 22 8:17 / /media/u/DISK rw,nosuid - vfat /dev/sdb1 rw\n";
  rows.push_back(partition);
  Refusal whole{"mounted_whole_disk", "/dev/sdb", ScsiDiskChecks("/dev/sdb", 8, 16),
                "mounted at /mnt/floppy: unmount it first"};
  whole.calls.back().text = kMountinfo + "62 22 8:16 / /mnt/floppy rw - vfat /dev/sdb rw\n";
  rows.push_back(whole);
  // A 16th partition and beyond have the extended major; sysfs says whose they are.
  Refusal extended{"mounted_extended_partition", "/dev/sdb", ScsiDiskChecks("/dev/sdb", 8, 16),
                   "mounted at /media/x: unmount it first"};
  extended.calls.back().text = kMountinfo + "63 22 259:7 / /media/x rw - vfat /dev/sdb17 rw\n";
  extended.calls.push_back(FileCall("/sys/dev/block/259:7/../dev", "8:16\n"));
  rows.push_back(extended);
  Refusal floppy{"mounted_floppy", "/dev/fd0",
                 {StatCall("/dev/fd0", FileInfo::kBlockDevice, 2, 0), MissingFileCall("/sys/dev/block/2:0/partition"),
                  FileCall("/proc/self/mountinfo", kMountinfo + "64 22 2:0 / /mnt/a rw - msdos /dev/fd0 rw\n")},
                 "mounted at /mnt/a: unmount it first"};
  rows.push_back(floppy);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Devices, RefusalTest, ::testing::ValuesIn(AllRefusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(OpenRealDrive, NeighbouringDisksMountedDoNotRefuseTheDrive) {
  // sda1 (8:1) and the root on NVMe are mounted; sdb (8:16) is not, and
  // another disk's partition 8:33 is not one of sdb's.
  std::vector<Call> calls = ScsiDiskChecks("/dev/sdb", 8, 16, "0\n");
  calls.back().text = kMountinfo + "65 22 8:33 / /media/y rw - vfat /dev/sdc1 rw\n";
  calls.push_back(OpenCall("/dev/sdb", kUsbOpen, 3));
  calls.push_back(FstatCall(3, FileInfo::kBlockDevice, 8, 16));
  calls.push_back(ScsiCall(3, kInquiryCdb, ScsiDirection::kFromDevice, 36).Returns(InquiryData("TEAC", "FD-05PUB")));
  calls.push_back(Tur(3).Sense(2, 0x3A));
  calls.push_back(ScsiCall(3, kFormatCapacitiesCdb, ScsiDirection::kFromDevice, 252).Sense(5, 0x20));
  calls.push_back(CloseCall(3));
  RecordedIo io(calls);
  std::string error;
  auto drive = OpenRealDrive("/dev/sdb", io, &error);
  ASSERT_NE(drive, nullptr) << error;
  // Size 0: no medium, which is fine.
  drive.reset();
}

TEST(OpenRealDrive, TakesAUsbFloppy) {
  std::vector<Call> calls = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                 {OpenCall("/dev/sdb", kUsbOpen, 3), FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  calls = Join(calls, UsbStart(3, 2880, false, kHighDensityList));
  calls = Join(calls, {Tur(3), CloseCall(3)});
  RecordedIo io(calls);
  std::string error;
  auto drive = OpenRealDrive("/dev/sdb", io, &error);
  ASSERT_NE(drive, nullptr) << error;
  EXPECT_EQ(drive->Describe(), "/dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands");
  EXPECT_EQ(drive->DriveType(), 4);
  machine::LiveState s = drive->Poll();
  EXPECT_TRUE(s.present);
  EXPECT_FALSE(s.changed);
  EXPECT_FALSE(s.write_protected);
  EXPECT_EQ(s.geometry, (machine::LiveGeometry{80, 2, 18, 0, false}));
  drive.reset();
}

TEST(OpenRealDrive, WriteProtectedUsbMediumOpensReadOnly) {
  // sd refuses a writable open of a write-protected medium with EROFS.
  std::vector<Call> calls =
      Join(ScsiDiskChecks("/dev/sdb", 8, 16),
           {OpenCall("/dev/sdb", kUsbOpen, -EROFS), OpenCall("/dev/sdb", O_RDONLY | O_NONBLOCK | O_EXCL, 3),
            FstatCall(3, FileInfo::kBlockDevice, 8, 16), FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  calls = Join(calls, UsbStart(3, 1440, true, kHighDensityList));
  calls.push_back(CloseCall(3));
  RecordedIo io(calls);
  std::string error;
  auto drive = OpenRealDrive("/dev/sdb", io, &error);
  ASSERT_NE(drive, nullptr) << error;
  EXPECT_EQ(drive->Describe(), "/dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands, read-only");
  // Nothing is sent for a write on a read-only descriptor.
  std::vector<uint8_t> sector(512, 0xAA);
  uint8_t failed = 0;
  EXPECT_EQ(drive->WriteSectors({80, 2, 9, 2, false}, 0, 0, 1, 1, sector.data(), &failed),
            machine::LiveOutcome::kWriteProtected);
  EXPECT_EQ(failed, 1);
  drive.reset();
}

TEST(OpenRealDrive, TakesTheFloppyDriversDrive) {
  std::vector<Call> calls = {StatCall("/dev/fd0", FileInfo::kBlockDevice, 2, 0),
                             MissingFileCall("/sys/dev/block/2:0/partition"),
                             FileCall("/proc/self/mountinfo", kMountinfo),
                             OpenCall("/dev/fd0", kFloppyOpen, 4),
                             FstatCall(4, FileInfo::kBlockDevice, 2, 0)};
  calls = Join(calls, FloppyStart(4, "/dev/fd0", false));
  calls.push_back(CloseCall(4));
  RecordedIo io(calls);
  std::string error;
  auto drive = OpenRealDrive("/dev/fd0", io, &error);
  ASSERT_NE(drive, nullptr) << error;
  EXPECT_EQ(drive->Describe(), "/dev/fd0: PC floppy drive 1.44 MB (H1440), Linux floppy driver, block I/O");
  EXPECT_EQ(drive->DriveType(), 4);
  drive.reset();
}

// Read-only for the user's rights is said at once, with the hint for
// getting access; read-only for the diskette's tab is not a matter of
// rights and gets no such line.
struct ReadOnlyOpen {
  const char* name;
  std::string path;
  std::vector<Call> calls;
  bool no_write_permission;
  std::vector<std::string> notes;
};

std::vector<ReadOnlyOpen> ReadOnlyOpens() {
  const int usb_ro = O_RDONLY | O_NONBLOCK | O_EXCL;
  std::vector<Call> usb_rights = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                      {OpenCall("/dev/sdb", kUsbOpen, -EACCES), OpenCall("/dev/sdb", usb_ro, 3),
                                       FstatCall(3, FileInfo::kBlockDevice, 8, 16),
                                       FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  // A writable disk has the drive opened for writing again, which the rights refuse again.
  usb_rights = Join(Join(usb_rights, UsbStart(3, 2880, false, kHighDensityList)),
                    {CloseCall(3), OpenCall("/dev/sdb", kUsbOpen, -EACCES), OpenCall("/dev/sdb", usb_ro, 4),
                     FstatCall(4, FileInfo::kBlockDevice, 8, 16), CloseCall(4)});
  std::vector<Call> usb_tab = Join(ScsiDiskChecks("/dev/sdb", 8, 16),
                                   {OpenCall("/dev/sdb", kUsbOpen, -EROFS), OpenCall("/dev/sdb", usb_ro, 3),
                                    FstatCall(3, FileInfo::kBlockDevice, 8, 16),
                                    FstatCall(3, FileInfo::kBlockDevice, 8, 16)});
  usb_tab = Join(Join(usb_tab, UsbStart(3, 2880, true, kHighDensityList)), {CloseCall(3)});
  std::vector<Call> fd_rights = {StatCall("/dev/fd0", FileInfo::kBlockDevice, 2, 0),
                                 MissingFileCall("/sys/dev/block/2:0/partition"),
                                 FileCall("/proc/self/mountinfo", kMountinfo),
                                 OpenCall("/dev/fd0", kFloppyOpen, -EACCES),
                                 OpenCall("/dev/fd0", O_RDONLY | O_NDELAY | O_DIRECT | O_EXCL, 4),
                                 FstatCall(4, FileInfo::kBlockDevice, 2, 0)};
  fd_rights = Join(Join(fd_rights, FloppyStart(4, "/dev/fd0", false)), {CloseCall(4)});
  return {
      {"usb_rights", "/dev/sdb", usb_rights, true,
       {"/dev/sdb: you may read this drive but not write to it, so its disks count as write-protected: join group "
        "disk (sudo usermod -aG disk $USER, then log in again) or add a udev rule giving you the device"}},
      {"usb_tab", "/dev/sdb", usb_tab, false, {}},
      {"floppy_rights", "/dev/fd0", fd_rights, true,
       {"/dev/fd0: you may read this drive but not write to it, so its disks count as write-protected: join group "
        "floppy (sudo usermod -aG floppy $USER, then log in again) or add a udev rule giving you the device"}},
  };
}

class ReadOnlyOpenTest : public ::testing::TestWithParam<ReadOnlyOpen> {};

TEST_P(ReadOnlyOpenTest, TheReasonIsToldWithTheDrive) {
  const ReadOnlyOpen& r = GetParam();
  RecordedIo io(r.calls);
  std::string error;
  RealDrive drive = OpenRealDriveAs(r.path, io, &error);
  ASSERT_NE(drive.medium, nullptr) << error;
  EXPECT_NE(drive.medium->Describe().find(", read-only"), std::string::npos) << drive.medium->Describe();
  EXPECT_EQ(drive.no_write_permission, r.no_write_permission);
  EXPECT_EQ(drive.notes, r.notes);
  drive.medium.reset();
  EXPECT_TRUE(io.AllMade());
}

INSTANTIATE_TEST_SUITE_P(Opens, ReadOnlyOpenTest, ::testing::ValuesIn(ReadOnlyOpens()),
                         [](const ::testing::TestParamInfo<ReadOnlyOpen>& info) { return std::string(info.param.name); });

TEST(OpenRealDrive, TheSameDeviceUnderTwoNamesIsOneDrive) {
  struct Case {
    const char* name;
    FileInfo a, b;
    int b_error;
    bool same;
  };
  const FileInfo sda{FileInfo::kBlockDevice, 8, 0}, sdb{FileInfo::kBlockDevice, 8, 16};
  const Case cases[] = {
      {"a link to the node", sda, sda, 0, true},
      {"two drives", sda, sdb, 0, false},
      {"two files", {FileInfo::kRegular, 0, 0}, {FileInfo::kRegular, 0, 0}, 0, false},
      {"one character device", {FileInfo::kCharDevice, 1, 3}, {FileInfo::kCharDevice, 1, 3}, 0, false},
      {"the second missing", sda, {}, ENOENT, false},
  };
  for (const Case& c : cases) {
    Call b = StatCall("/dev/disk/by-id/usb-X", c.b.kind, c.b.major, c.b.minor);
    if (c.b_error) b = b.Fails(c.b_error);
    RecordedIo io({StatCall("/dev/sda", c.a.kind, c.a.major, c.a.minor), b});
    EXPECT_EQ(SameDevice(io, "/dev/sda", "/dev/disk/by-id/usb-X"), c.same) << c.name;
  }
}

TEST(OpenRealDrive, AccessHintNamesTheGroupOfEachKind) {
  EXPECT_NE(AccessHint(DriveKind::kLinuxFloppy).find("sudo usermod -aG floppy $USER"), std::string::npos);
  EXPECT_NE(AccessHint(DriveKind::kUsbFloppy).find("sudo usermod -aG disk $USER"), std::string::npos);
}

}  // namespace
}  // namespace realdrive::testing
