// INT 13h read, write and verify through the controller, on disks made by
// mkfs.fat and mcopy in the test; what the BIOS writes is read back by mtools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat_scratch.h"
#include "machine/bios.h"
#include "machine/bios_disk.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint16_t kBufferSegment = 0x2000;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct BiosDisk : ::testing::Test {
  FatScratch scratch{"bios-disk"};
  std::unique_ptr<Machine> m;

  void Boot(uint8_t type_a, uint8_t type_b = 0) {
    MachineConfig c;
    c.drive_type[0] = type_a;
    c.drive_type[1] = type_b;
    m = std::make_unique<Machine>(c);
  }
  void Insert(int drive, const std::string& image, bool is_protected = false) {
    std::string err;
    auto disk = LoadDiskImage(image, &err);
    ASSERT_NE(disk, nullptr) << err;
    disk->SetWriteProtected(is_protected);
    m->Drive(drive).Insert(std::move(disk));
  }
  Regs Call(uint8_t fn, uint8_t drive, uint8_t count = 0, uint8_t cylinder = 0, uint8_t head = 0,
            uint8_t sector = 1, uint16_t offset = 0) {
    Regs r;
    r.set_ah(fn);
    r.set_al(count);
    r.set_ch(cylinder);
    r.set_cl(sector);
    r.set_dh(head);
    r.set_dl(drive);
    r.es = kBufferSegment;
    r.bx = offset;
    m->Int(0x13, r);
    return r;
  }
  // A read that first meets the change line after power-on or a disk change.
  Regs ReadAfterChange(uint8_t drive, uint8_t count, uint8_t cylinder, uint8_t head, uint8_t sector) {
    Regs r = Call(diskfn::kRead, drive, count, cylinder, head, sector);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), diskstatus::kMediaChanged);
    return Call(diskfn::kRead, drive, count, cylinder, head, sector);
  }
  std::vector<uint8_t> Buffer(size_t n) {
    std::vector<uint8_t> v(n);
    m->memory.ReadBlock(uint32_t(kBufferSegment) << 4, v.data(), n);
    return v;
  }
};

struct MediaCase {
  const char* name;
  uint8_t drive_type;  // CMOS
  int kb;
  uint8_t sectors, last_cylinder;
};

class BiosDiskMedia : public BiosDisk, public ::testing::WithParamInterface<MediaCase> {};

// Each medium in a drive that takes it: the BIOS finds the data rate (and
// double steps 40-track media in a 1.2 MB drive) and reads the last track as
// mkfs.fat wrote it.
TEST_P(BiosDiskMedia, ReadsTheLastTrackAsTheImageHasIt) {
  const MediaCase& c = GetParam();
  Boot(c.drive_type);
  std::string img = scratch.FatImage("disk.img", c.kb, "hello\n");
  Insert(0, img);
  Nanos t0 = m->clock.Now();
  Regs r = ReadAfterChange(0, c.sectors, c.last_cylinder, 1, 1);
  ASSERT_FALSE(r.carry) << "status " << int(r.ah());
  EXPECT_EQ(r.al(), c.sectors);
  EXPECT_GE(m->clock.Now() - t0, FloppyDrive::kSpinUpTime);  // the disk had to spin up
  auto want = ReadBytes(img);
  size_t at = (size_t(c.last_cylinder) * 2 + 1) * c.sectors * 512;
  ASSERT_GE(want.size(), at + c.sectors * 512u);
  auto got = Buffer(c.sectors * 512u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + std::ptrdiff_t(at)));
  // Sector 1 of cylinder 0: the boot sector.
  r = Call(diskfn::kRead, 0, 1, 0, 0, 1);
  ASSERT_FALSE(r.carry) << "status " << int(r.ah());
  got = Buffer(512);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

INSTANTIATE_TEST_SUITE_P(Media, BiosDiskMedia,
                         ::testing::Values(MediaCase{"m1440", 4, 1440, 18, 79}, MediaCase{"m720_in_1440", 4, 720, 9, 79},
                                           MediaCase{"m1200", 2, 1200, 15, 79}, MediaCase{"m360_in_1200", 2, 360, 9, 39},
                                           MediaCase{"m360", 1, 360, 9, 39}, MediaCase{"m2880", 5, 2880, 36, 79}),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return std::string(i.param.name); });

TEST_F(BiosDisk, WrittenSectorsAreWhatMtoolsReads) {
  Boot(4);
  std::string img = scratch.FatImage("disk.img", 1440, std::string(512, 'a'));
  Insert(0, img);
  // Find HELLO.TXT's first cluster in the root directory (sector 20 on a
  // 1.44 MB disk: 1 reserved + 2 FATs of 9), then write its data sector.
  Regs r = ReadAfterChange(0, 1, 0, 1, 2);  // LBA 19 = C0 H1 S2
  ASSERT_FALSE(r.carry) << int(r.ah());
  auto dir = Buffer(512);
  ASSERT_EQ(std::string(dir.begin(), dir.begin() + 11), "HELLO   TXT");
  unsigned cluster = dir[26] | dir[27] << 8;
  unsigned lba = 33 + (cluster - 2);
  std::vector<uint8_t> text(512, 'b');
  m->memory.WriteBlock(uint32_t(kBufferSegment) << 4, text.data(), text.size());
  r = Call(diskfn::kWrite, 0, 1, uint8_t(lba / 36), uint8_t(lba / 18 % 2), uint8_t(lba % 18 + 1));
  ASSERT_FALSE(r.carry) << int(r.ah());
  EXPECT_EQ(r.al(), 1);
  // Verify reads it without moving data.
  r = Call(diskfn::kVerify, 0, 1, uint8_t(lba / 36), uint8_t(lba / 18 % 2), uint8_t(lba % 18 + 1));
  EXPECT_FALSE(r.carry) << int(r.ah());
  std::string err;
  ASSERT_TRUE(SaveDiskImage(*m->Drive(0).Medium(), img, &err)) << err;
  std::string out = scratch.Path("out.txt");
  std::string cmd = "mtype -i " + img + " ::HELLO.TXT > " + out + " && fsck.fat -n " + img + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto shown = ReadBytes(out);
  EXPECT_EQ(std::string(shown.begin(), shown.end()), std::string(512, 'b'));
}

TEST_F(BiosDisk, ErrorsHaveTheirStatus) {
  Boot(4, 4);
  std::string img = scratch.FatImage("disk.img", 1440, "x");
  Insert(0, img, /*is_protected=*/true);
  Regs r = ReadAfterChange(0, 1, 0, 0, 1);
  ASSERT_FALSE(r.carry) << int(r.ah());
  struct Case {
    const char* what;
    uint8_t fn, drive, count, cylinder, sector;
    uint16_t offset;
    uint8_t status, done;
  };
  const Case cases[] = {
      {"write-protected", diskfn::kWrite, 0, 1, 0, 1, 0, diskstatus::kWriteProtected, 0},
      {"beyond the track", diskfn::kRead, 0, 2, 3, 18, 0, diskstatus::kSectorNotFound, 1},
      {"no such sector", diskfn::kRead, 0, 1, 3, 19, 0, diskstatus::kSectorNotFound, 0},
      {"across a 64 KiB page", diskfn::kRead, 0, 2, 0, 1, 0xFF00, diskstatus::kDmaBoundary, 0},
      {"no drive C", diskfn::kRead, 2, 1, 0, 1, 0, diskstatus::kBadCommand, 0},
      {"no sectors", diskfn::kRead, 0, 0, 0, 1, 0, diskstatus::kBadCommand, 0},
      {"empty drive B", diskfn::kRead, 1, 1, 0, 1, 0, diskstatus::kTimeout, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = Call(c.fn, c.drive, c.count, c.cylinder, 0, c.sector, c.offset);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), c.status);
    EXPECT_EQ(r.al(), c.done);
    r = Call(diskfn::kStatus, 0);
    EXPECT_EQ(r.ah(), c.status);
  }
  // The controller still works after the time-out.
  r = Call(diskfn::kRead, 0, 1, 0, 0, 1);
  EXPECT_FALSE(r.carry) << int(r.ah());
}

TEST_F(BiosDisk, ADiskChangeIsSeenAndTheNewDiskRead) {
  Boot(4);
  std::string first = scratch.FatImage("first.img", 1440, "one");
  std::string second = scratch.FatImage("second.img", 720, "two");
  Insert(0, first);
  Regs r = ReadAfterChange(0, 1, 0, 0, 1);
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(Call(diskfn::kChangeLine, 0).ah(), diskstatus::kOk);
  // Another disk of another density: the change line, then its own rate.
  Insert(0, second);
  EXPECT_EQ(Call(diskfn::kChangeLine, 0).ah(), diskstatus::kMediaChanged);
  r = ReadAfterChange(0, 9, 79, 1, 1);
  ASSERT_FALSE(r.carry) << int(r.ah());
  auto want = ReadBytes(second);
  auto got = Buffer(9 * 512);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.end() - 9 * 512));
  EXPECT_EQ(Call(diskfn::kChangeLine, 0).ah(), diskstatus::kOk);
  // Taken out: the line stays active and the read fails as "no disk".
  m->Drive(0).Eject();
  r = Call(diskfn::kRead, 0, 1, 0, 0, 1);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ah(), diskstatus::kTimeout);
}

TEST_F(BiosDisk, TheMotorGoesOffAfterTheCountdown) {
  Boot(4);
  Insert(0, scratch.FatImage("disk.img", 1440, "x"));
  ReadAfterChange(0, 1, 0, 0, 1);
  EXPECT_TRUE(m->fdc.MotorEnabled(0));
  m->RunFor(3 * kSecond);  // 0x25 ticks of 55 ms
  EXPECT_FALSE(m->fdc.MotorEnabled(0));
  EXPECT_EQ(m->memory.Read8(bda::kDisketteMotor) & 0x0F, 0);
}

}  // namespace
}  // namespace machine
