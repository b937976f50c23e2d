// --list-drives on a sysfs and /dev tree made in the test: which devices
// are listed as drives, what is said of each, and why the others are
// refused.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/harness.h"
#include "realdrive/drive_list.h"

namespace realdrive {
namespace {

namespace fs = std::filesystem;

// Files of the tree answer as the kernel would; the nodes are plain files,
// so the answers a device gives to an open or an ioctl are set here.
class TreeIo : public LinuxDeviceIo {
 public:
  explicit TreeIo(std::string root) : root_(std::move(root)) {}
  // open(path, flags) gives -errno for these (path under the tree, access
  // mode and O_NDELAY, which is O_NONBLOCK).
  std::map<std::pair<std::string, int>, int> refusals;
  std::map<std::string, unsigned long> floppy_flags;  // FDGETDRVSTAT of a node
  std::vector<std::string> opened;

  int Open(const std::string& path, int flags) override {
    const std::string rel = path.substr(root_.size());
    opened.push_back(rel);
    auto it = refusals.find({rel, flags & (O_ACCMODE | O_NDELAY)});
    if (it != refusals.end()) return -it->second;
    const int fd = LinuxDeviceIo::Open(path, O_RDONLY);
    if (fd >= 0) fds_[fd] = rel;
    return fd;
  }
  int FloppyIoctl(int fd, unsigned long request, void* arg) override {
    auto it = floppy_flags.find(fds_[fd]);
    if (request != FDGETDRVSTAT || it == floppy_flags.end()) return -ENOTTY;
    static_cast<floppy_drive_struct*>(arg)->flags = it->second;
    return 0;
  }

 private:
  std::string root_;
  std::map<int, std::string> fds_;
};

class DriveListTest : public ::testing::Test {
 protected:
  void File(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root() + rel).parent_path());
    std::ofstream(root() + rel) << text;
  }
  void Link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(root() + rel).parent_path());
    fs::create_symlink(target, root() + rel);
  }
  // A whole disk NAME at `devdir` (under /sys/devices) with its attributes.
  void BlockDevice(const std::string& name, const std::string& devdir, const std::string& dev,
                   const std::string& removable, const std::string& size) {
    const std::string dir = "/sys/devices/" + devdir + "/block/" + name;
    File(dir + "/dev", dev + "\n");
    File(dir + "/removable", removable + "\n");
    File(dir + "/size", size + "\n");
    Link("/sys/block/" + name, "../devices/" + devdir + "/block/" + name);
    Link(dir + "/device", "../../../" + fs::path(devdir).filename().string());
    File("/dev/" + name, "");
  }
  // A USB mass-storage disk behind port PORT of bus 1.
  void UsbDisk(const std::string& name, const std::string& port, const std::string& host, const std::string& dev,
               const std::string& size, const std::string& vendor, const std::string& model,
               const std::string& subclass = "04") {
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/" + port + "/" + port + ":1.0";
    const std::string scsi = usb + "/" + host + "/target0:0:0/0:0:0:0";
    BlockDevice(name, scsi, dev, "1", size);
    File("/sys/devices/" + usb + "/bInterfaceSubClass", subclass + "\n");
    File("/sys/devices/" + scsi + "/vendor", vendor + "\n");
    File("/sys/devices/" + scsi + "/model", model + "\n");
  }
  void Floppy(const std::string& name, int unit, const std::string& cmos) {
    BlockDevice(name, "platform/floppy." + std::to_string(unit), "2:" + std::to_string(unit), "1", "2880");
    File("/sys/devices/platform/floppy." + std::to_string(unit) + "/cmos", cmos + "\n");
  }
  // The machine of most tests: two identical USB floppy drives, one of
  // them empty and one named under by-id (identical drives without a
  // serial share that name, and the later one gets it), a PC floppy
  // drive, a USB stick, a mounted small USB disk, a CD drive, a fixed
  // disk and a loop device.
  void Machine() {
    UsbDisk("sda", "1-1", "host0", "8:0", "2880", "TEAC    ", "FD-05PUB        ");
    UsbDisk("sdb", "1-2", "host1", "8:16", "0", "TEAC", "FD-05PUB");
    UsbDisk("sdc", "1-3", "host2", "8:32", "15633408", "SanDisk", "Cruzer Blade", "06");
    UsbDisk("sde", "1-4.2", "host3", "8:64", "1440", "Y-E DATA", "USB-FDU");
    BlockDevice("sdd", "pci0000:00/0000:00:17.0/ata1/host4/target4:0:0/4:0:0:0", "8:48", "0", "500118192");
    BlockDevice("sr0", "pci0000:00/0000:00:17.0/ata2/host5/target5:0:0/5:0:0:0", "11:0", "1", "0");
    BlockDevice("loop0", "virtual/block", "7:0", "0", "0");
    Floppy("fd0", 0, "4");
    Link("/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0", "../../sdb");
    Link("/dev/disk/by-id/ata-WDC_WD5000-0", "../../sdd");
    File("/proc/self/mountinfo", "22 1 8:50 / / rw - ext4 /dev/sdd2 rw\n61 22 8:64 / /media/u/DISK rw - vfat /dev/sde rw\n");
  }
  std::string root() const { return dir.path; }
  const ListedDrive& Find(const std::vector<ListedDrive>& list, const std::string& path) {
    for (const ListedDrive& d : list)
      if (d.path == path) return d;
    static ListedDrive none;
    ADD_FAILURE() << path << " is not listed";
    return none;
  }
  testing_support::TempDir dir;
};

TEST_F(DriveListTest, DrivesThenRefusedRemovableDevicesInOrder) {
  Machine();
  TreeIo io(root());
  const std::vector<ListedDrive> list = ListDrives(io, root());
  std::vector<std::string> paths;
  for (const ListedDrive& d : list) paths.push_back(d.path + (d.taken ? "" : " refused"));
  // The fixed disk and the loop device are not removable: never listed.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/fd0", "/dev/sda", "/dev/sdb", "/dev/sdc refused",
                                             "/dev/sde refused", "/dev/sr0 refused"}));
  EXPECT_EQ(Find(list, "/dev/sdc").refusal, "holds 8.0 GB, more than a diskette (4 MB at most): not a floppy drive");
  EXPECT_EQ(Find(list, "/dev/sdc").model, "SanDisk Cruzer Blade");
  EXPECT_EQ(Find(list, "/dev/sde").refusal, "mounted at /media/u/DISK: unmount it first");
  EXPECT_EQ(Find(list, "/dev/sr0").refusal,
            "block device 11:0 is no diskette drive (only USB floppy drives /dev/sdX and the floppy driver's /dev/fdN)");
}

TEST_F(DriveListTest, TwoIdenticalUsbDrivesAreToldApartByTheirPorts) {
  Machine();
  TreeIo io(root());
  const std::vector<ListedDrive> list = ListDrives(io, root());
  const ListedDrive& a = Find(list, "/dev/sda");
  const ListedDrive& b = Find(list, "/dev/sdb");
  EXPECT_EQ(a.kind, "USB floppy drive");
  EXPECT_EQ(a.model, "TEAC FD-05PUB");
  EXPECT_EQ(b.model, a.model);
  EXPECT_EQ(a.port, "USB port 1-1, UFI floppy interface");
  EXPECT_EQ(b.port, "USB port 1-2, UFI floppy interface");
  EXPECT_TRUE(a.names.empty());
  EXPECT_EQ(b.names, (std::vector<std::string>{"/dev/disk/by-id/usb-TEAC_FD-05PUB-0:0"}));
  EXPECT_EQ(a.disk, "1.44 MB (18 sectors a track at 500 kbit/s)");
  EXPECT_EQ(b.disk, "none");
  EXPECT_EQ(a.access, "read and write");
  // Each was opened for writing and let go: nothing held, nothing written.
  EXPECT_EQ(io.opened, (std::vector<std::string>{"/dev/fd0", "/dev/fd0", "/dev/sda", "/dev/sdb"}));
}

TEST_F(DriveListTest, WhatTheUserMayDoAndTheDiskInEachDrive) {
  Machine();
  TreeIo io(root());
  io.refusals[{"/dev/sda", O_RDWR | O_NONBLOCK}] = EROFS;      // the diskette's tab
  io.refusals[{"/dev/sdb", O_RDWR | O_NONBLOCK}] = EACCES;     // read rights only
  io.refusals[{"/dev/fd0", O_RDWR | O_NDELAY}] = EACCES;       // no rights at all
  io.refusals[{"/dev/fd0", O_RDONLY | O_NDELAY}] = EACCES;
  io.refusals[{"/dev/fd0", O_RDONLY}] = EACCES;
  std::vector<ListedDrive> list = ListDrives(io, root());
  EXPECT_EQ(Find(list, "/dev/sda").access, "read and write");
  EXPECT_EQ(Find(list, "/dev/sda").disk, "1.44 MB (18 sectors a track at 500 kbit/s), write-protected");
  EXPECT_EQ(Find(list, "/dev/sdb").access,
            "read only (its disks count as write-protected): join group disk (sudo usermod -aG disk $USER, then log "
            "in again) or add a udev rule giving you the device");
  const ListedDrive& fd = Find(list, "/dev/fd0");
  EXPECT_EQ(fd.access,
            "none: join group floppy (sudo usermod -aG floppy $USER, then log in again) or add a udev rule giving "
            "you the device");
  EXPECT_EQ(fd.disk, "not known (Permission denied)");

  // The floppy driver refuses an ordinary open of an empty drive; one with
  // a disk says whether it may be written.
  TreeIo empty(root());
  empty.refusals[{"/dev/fd0", O_RDONLY}] = ENXIO;
  EXPECT_EQ(Find(ListDrives(empty, root()), "/dev/fd0").disk, "none");
  TreeIo tab(root());
  tab.floppy_flags["/dev/fd0"] = 0;
  EXPECT_EQ(Find(ListDrives(tab, root()), "/dev/fd0").disk, "a diskette is in, write-protected");
  TreeIo busy(root());
  busy.refusals[{"/dev/sda", O_RDWR | O_NONBLOCK}] = EBUSY;
  EXPECT_EQ(Find(ListDrives(busy, root()), "/dev/sda").access,
            "busy: another program holds the drive; it is refused until that one lets go");
}

TEST_F(DriveListTest, ThePcDriveIsNamedByItsControllerAndType) {
  Machine();
  Floppy("fd1", 1, "5");
  TreeIo io(root());
  io.floppy_flags["/dev/fd0"] = FD_DISK_WRITABLE;
  io.refusals[{"/dev/fd1", O_RDONLY}] = ENXIO;
  const std::vector<ListedDrive> list = ListDrives(io, root());
  const ListedDrive& fd0 = Find(list, "/dev/fd0");
  EXPECT_EQ(fd0.kind, "PC floppy drive");
  EXPECT_EQ(fd0.drive_type, "1.44 MB 3.5-inch drive (CMOS type 4)");
  EXPECT_EQ(fd0.port, "drive 0 of the PC's floppy controller");
  EXPECT_EQ(fd0.disk, "a diskette is in");
  const ListedDrive& fd1 = Find(list, "/dev/fd1");
  EXPECT_EQ(fd1.drive_type, "2.88 MB 3.5-inch drive (CMOS type 5)");
  EXPECT_EQ(fd1.port, "drive 1 of the PC's floppy controller");
  EXPECT_EQ(fd1.disk, "none");
}

TEST_F(DriveListTest, TheTextGivesEachDriveItsLinesAndEachRefusalOne) {
  Machine();
  TreeIo io(root());
  io.floppy_flags["/dev/fd0"] = FD_DISK_WRITABLE;
  const std::string text = DriveListText(ListDrives(io, root()));
  EXPECT_EQ(text,
            "Diskette drives (give the path or a stable name to --disk-a or --disk-b):\n"
            "\n"
            "/dev/fd0: PC floppy drive, 1.44 MB 3.5-inch drive (CMOS type 4)\n"
            "    port:        drive 0 of the PC's floppy controller\n"
            "    disk:        a diskette is in\n"
            "    access:      read and write\n"
            "\n"
            "/dev/sda: USB floppy drive, TEAC FD-05PUB\n"
            "    stable name: none under /dev/disk/by-id; its port tells it apart\n"
            "    port:        USB port 1-1, UFI floppy interface\n"
            "    disk:        1.44 MB (18 sectors a track at 500 kbit/s)\n"
            "    access:      read and write\n"
            "\n"
            "/dev/sdb: USB floppy drive, TEAC FD-05PUB\n"
            "    stable name: /dev/disk/by-id/usb-TEAC_FD-05PUB-0:0\n"
            "    port:        USB port 1-2, UFI floppy interface\n"
            "    disk:        none\n"
            "    access:      read and write\n"
            "\n"
            "Removable devices that are refused:\n"
            "\n"
            "/dev/sdc (SanDisk Cruzer Blade): holds 8.0 GB, more than a diskette (4 MB at most): not a floppy drive\n"
            "\n"
            "/dev/sde (Y-E DATA USB-FDU): mounted at /media/u/DISK: unmount it first\n"
            "\n"
            "/dev/sr0: block device 11:0 is no diskette drive (only USB floppy drives /dev/sdX and the floppy "
            "driver's /dev/fdN)\n");
}

TEST_F(DriveListTest, ASubclassOtherThanUfiIsShown) {
  UsbDisk("sda", "2-1", "host0", "8:0", "2880", "QEMU", "QEMU HARDDISK", "06");
  File("/proc/self/mountinfo", "");
  TreeIo io(root());
  EXPECT_EQ(Find(ListDrives(io, root()), "/dev/sda").port, "USB port 2-1, interface subclass 06 (not UFI)");
}

TEST_F(DriveListTest, NoDriveAtAll) {
  BlockDevice("sdd", "pci0000:00/0000:00:17.0/ata1/host4/target4:0:0/4:0:0:0", "8:48", "0", "500118192");
  File("/proc/self/mountinfo", "");
  TreeIo io(root());
  EXPECT_TRUE(ListDrives(io, root()).empty());
  EXPECT_EQ(DriveListText({}),
            "No diskette drive found: no USB floppy drive (/dev/sdX) and no drive of the PC's floppy controller "
            "(/dev/fdN).\n");
  // Without a sysfs there is nothing to list either.
  EXPECT_TRUE(ListDrives(io, root() + "/nothing").empty());
}

}  // namespace
}  // namespace realdrive
