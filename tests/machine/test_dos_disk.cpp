// DOS on the diskette drives as a whole: the absolute disk read (INT 25h),
// the drive queries of IOCTL and the CD-ROM extension on every kind of
// drive, A: as the current drive, and file data moved in runs of sectors.
// Disks are made in the test by mkfs.fat and mtools; fsck.fat -n and mtools
// judge what DOS wrote, the image files what it read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fat_scratch.h"
#include "machine/bios_disk.h"
#include "machine/disk_formats.h"
#include "machine/dos.h"
#include "machine/hostfs.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint16_t kNameSeg = 0x3000, kDataSeg = 0x4000, kBlockSeg = 0x5000;
// Where the test hooks INT 13h to count the BIOS calls DOS makes.
constexpr FarPtr kCountingHook{0x0000, 0x0600};

struct DosDisk : ::testing::Test, FatScratch {
  DosDisk() : FatScratch("dosdisk") {
    config.dos.mounts = {{'C', Path("c")}, {'D', Path("d"), DosMount::Kind::kNetwork},
                         {'E', Path("e"), DosMount::Kind::kCdRom}};
    Sh("mkdir -p " + Path("c") + " " + Path("d") + " " + Path("e"));
  }
  MachineConfig config;
  std::unique_ptr<Machine> m;
  std::string err;
  std::map<uint8_t, int> bios_calls;  // INT 13h calls by function

  Machine& M() {
    if (!m) m = std::make_unique<Machine>(config);
    return *m;
  }
  // Inserts disk.img, made by `make` (a shell command on $IMG), into drive 0 or 1.
  void Insert(const std::string& make, int drive = 0) {
    Sh("IMG=" + Path("disk.img") + "; rm -f $IMG; " + make);
    auto disk = LoadDiskImage(Path("disk.img"), &err);
    ASSERT_NE(disk, nullptr) << err;
    M().Drive(drive).Insert(std::move(disk));
  }
  // Saves A: to disk.img and has fsck.fat look at it.
  void SaveAndCheck() {
    ASSERT_TRUE(SaveDiskImage(*M().Drive(0).Medium(), Path("disk.img"), &err)) << err;
    Sh("fsck.fat -n " + Path("disk.img") + " > " + Path("fsck.txt") + " 2>&1 || { cat " + Path("fsck.txt") +
       "; false; }");
  }
  std::string Mcopy(const std::string& dos_name) {
    Sh("rm -f " + Path("out.bin") + " && mcopy -n -i " + Path("disk.img") + " ::" + dos_name + " " + Path("out.bin"));
    std::vector<uint8_t> b = Bytes("out.bin");
    return std::string(b.begin(), b.end());
  }
  std::string Mdir(const std::string& dir) {
    Sh("mdir -b -i " + Path("disk.img") + " ::" + dir + " > " + Path("dir.txt") + " 2>&1 || true");
    std::ifstream in(Path("dir.txt"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  Regs Call(Regs r, uint8_t vector = 0x21) {
    M().Int(vector, r);
    return r;
  }
  Regs PathCall(uint16_t ax, const std::string& path, uint16_t cx = 0, const std::string& path2 = "") {
    M().memory.WriteBlock(platform::Linear(kNameSeg, 0), path.c_str(), path.size() + 1);
    M().memory.WriteBlock(platform::Linear(kNameSeg, 0x100), path2.c_str(), path2.size() + 1);
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds = kNameSeg;
    r.dx = 0;
    r.es = kNameSeg;
    r.di = 0x100;
    return Call(r);
  }
  Regs HandleCall(uint16_t ax, uint16_t handle, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = handle;
    r.cx = cx;
    r.ds = kDataSeg;
    r.dx = 0;
    return Call(r);
  }
  // Creates `path` and writes `data` in pieces of `piece` bytes; false on an error.
  bool WriteFile(const std::string& path, const std::string& data, size_t piece) {
    Regs c = PathCall(0x3C00, path);
    EXPECT_FALSE(c.carry) << path << " error " << c.ax;
    if (c.carry) return false;
    for (size_t done = 0; done < data.size(); done += piece) {
      const size_t n = std::min(piece, data.size() - done);
      M().memory.WriteBlock(platform::Linear(kDataSeg, 0), data.data() + done, n);
      Regs w = HandleCall(0x4000, c.ax, uint16_t(n));
      EXPECT_FALSE(w.carry) << w.ax;
      EXPECT_EQ(w.ax, n);
      if (w.carry || w.ax != n) return false;
    }
    return !HandleCall(0x3E00, c.ax).carry;
  }
  std::string ReadFile(const std::string& path, size_t piece) {
    Regs o = PathCall(0x3D00, path);
    EXPECT_FALSE(o.carry) << path << " error " << o.ax;
    if (o.carry) return "<error>";
    std::string got;
    for (;;) {
      Regs r = HandleCall(0x3F00, o.ax, uint16_t(piece));
      EXPECT_FALSE(r.carry) << r.ax;
      if (r.carry || r.ax == 0) break;
      std::string part(r.ax, '\0');
      M().memory.ReadBlock(platform::Linear(kDataSeg, 0), part.data(), part.size());
      got += part;
    }
    HandleCall(0x3E00, o.ax);
    return got;
  }
  // Counts every INT 13h call in bios_calls, then goes on to the BIOS.
  void CountBiosCalls() {
    const FarPtr bios = M().cpu.Vector(0x13);
    M().cpu.DefineRoutine(kCountingHook, [this, bios](Regs& r) {
      ++bios_calls[r.ah()];
      m->cpu.CallAsInterrupt(bios, r);
    });
    M().cpu.SetVector(0x13, kCountingHook);
  }
  // INT 25h of `count` sectors from `sector` of drive (0 = A:) into
  // kDataSeg:offset, in the large form when `large`.
  Regs AbsoluteRead(uint8_t drive, uint32_t sector, uint16_t count, bool large, uint16_t offset = 0) {
    Regs r;
    r.set_al(drive);
    r.carry = true;
    if (large) {
      Memory& mem = M().memory;
      const uint32_t block = platform::Linear(kBlockSeg, 0x10);
      mem.Write16(block, uint16_t(sector));
      mem.Write16(block + 2, uint16_t(sector >> 16));
      mem.Write16(block + 4, count);
      mem.Write16(block + 6, offset);
      mem.Write16(block + 8, kDataSeg);
      r.cx = 0xFFFF;
      r.ds = kBlockSeg;
      r.bx = 0x10;
    } else {
      r.cx = count;
      r.dx = uint16_t(sector);
      r.ds = kDataSeg;
      r.bx = offset;
    }
    return Call(r, 0x25);
  }
  std::vector<uint8_t> BufferBytes(uint16_t offset, size_t n) {
    std::vector<uint8_t> b(n);
    M().memory.ReadBlock(platform::Linear(kDataSeg, offset), b.data(), n);
    return b;
  }
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 17 + i / 512) & 0xFF);
  return s;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& image, uint32_t sector, uint32_t count) {
  return std::vector<uint8_t>(image.begin() + sector * 512, image.begin() + (sector + count) * 512);
}

// Both forms of INT 25h read what the image file holds, across track and
// cylinder ends, for disks of several formats in A: and B:.
TEST_F(DosDisk, AbsoluteReadGivesTheSectorsOfTheImage) {
  config.drive_type[1] = 3;  // B: 720 KB
  struct Case {
    int kb;
    uint8_t drive;
    uint32_t sector;
    uint16_t count;
    bool large;
  } cases[] = {
      {1440, 0, 0, 1, false},  {1440, 0, 0, 1, true},     {1440, 0, 10, 40, false}, {1440, 0, 2879, 1, true},
      {720, 1, 0, 1, false},   {720, 1, 5, 30, true},     {2880, 0, 30, 50, false}, {1200, 0, 1199, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kb) + " KB sector " + std::to_string(c.sector));
    config.drive_type[0] = c.kb == 2880 ? 5 : c.kb == 1200 ? 2 : 4;
    m.reset();
    HostFile("data.bin", Pattern(20000, c.sector));
    Insert("mkfs.fat -C $IMG " + std::to_string(c.kb) + " >/dev/null && mcopy -i $IMG " + Path("data.bin") +
               " ::DATA.BIN",
           c.drive);
    const std::vector<uint8_t> image = Bytes("disk.img");
    M().memory.WriteBlock(platform::Linear(kDataSeg, 0), std::vector<uint8_t>(c.count * 512, 0xEE).data(),
                          c.count * 512);
    const Nanos t0 = M().clock.Now();
    Regs r = AbsoluteRead(c.drive, c.sector, c.count, c.large);
    ASSERT_FALSE(r.carry) << std::hex << r.ax;
    EXPECT_GT(M().clock.Now() - t0, FloppyDrive::kSpinUpTime);  // read from the disk, not from a copy
    EXPECT_EQ(BufferBytes(0, c.count * 512), Slice(image, c.sector, c.count));
  }
}

// The serial number a caller takes from sector 0, and a disk change seen
// between two reads without any other call in between.
TEST_F(DosDisk, AbsoluteReadSeesADiskChange) {
  Insert("mkfs.fat -C -i 1A2B3C4D $IMG 1440 >/dev/null");
  auto serial = [&] {
    Regs r = AbsoluteRead(0, 0, 1, false);
    EXPECT_FALSE(r.carry) << std::hex << r.ax;
    const std::vector<uint8_t> b = BufferBytes(0, 512);
    EXPECT_EQ(b[38], 0x29);
    return uint32_t(b[39] | b[40] << 8 | b[41] << 16 | uint32_t(b[42]) << 24);
  };
  EXPECT_EQ(serial(), 0x1A2B3C4Du);
  Insert("mkfs.fat -C -i 55AA0FF0 $IMG 720 >/dev/null");
  EXPECT_EQ(serial(), 0x55AA0FF0u);
  // The new disk's size bounds the sectors: 1440 sectors on a 720 KB disk.
  EXPECT_FALSE(AbsoluteRead(0, 1439, 1, true).carry);
  EXPECT_EQ(AbsoluteRead(0, 1440, 1, true).ax, 0x0408);
}

// Errors as INT 25h gives them: carry, AH the BIOS status, AL the driver's
// error code; nothing is written to the buffer.
TEST_F(DosDisk, AbsoluteReadErrors) {
  config.drive_type[1] = 0;  // no B:
  struct Case {
    const char* what;
    std::string make;  // the disk in A: ("" none)
    uint8_t drive;
    uint32_t sector;
    uint16_t count;
    uint16_t offset;
    uint16_t ax;
  } cases[] = {
      {"no disk", "", 0, 0, 1, 0, 0x8002},
      {"past the last sector", "mkfs.fat -C $IMG 1440 >/dev/null", 0, 2880, 1, 0, 0x0408},
      {"run past the last sector", "mkfs.fat -C $IMG 1440 >/dev/null", 0, 2870, 11, 0, 0x0408},
      {"past the caller's segment", "mkfs.fat -C $IMG 1440 >/dev/null", 0, 0, 2, 0xFE00, 0x080C},
      {"no FAT12 file system", "head -c 1474560 /dev/zero > $IMG", 0, 0, 1, 0, 0x0107},
      {"no drive B:", "mkfs.fat -C $IMG 1440 >/dev/null", 1, 0, 1, 0, 0x0101},
      {"host drive C:", "mkfs.fat -C $IMG 1440 >/dev/null", 2, 0, 1, 0, 0x0103},
      {"network drive D:", "mkfs.fat -C $IMG 1440 >/dev/null", 3, 0, 1, 0, 0x0103},
      {"CD-ROM drive E:", "mkfs.fat -C $IMG 1440 >/dev/null", 4, 0, 1, 0, 0x0103},
      {"no drive Q:", "mkfs.fat -C $IMG 1440 >/dev/null", 16, 0, 1, 0, 0x0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.reset();
    if (!c.make.empty()) Insert(c.make);
    M().memory.WriteBlock(platform::Linear(kDataSeg, c.offset), std::vector<uint8_t>(512, 0xEE).data(), 512);
    for (bool large : {false, true}) {
      Regs r = AbsoluteRead(c.drive, c.sector, c.count, large, c.offset);
      EXPECT_TRUE(r.carry);
      EXPECT_EQ(r.ax, c.ax) << std::hex << r.ax;
      EXPECT_EQ(BufferBytes(c.offset, 512), std::vector<uint8_t>(512, 0xEE));
    }
  }
  // A count of 0 reads nothing and succeeds.
  m.reset();
  Insert("mkfs.fat -C $IMG 1440 >/dev/null");
  EXPECT_FALSE(AbsoluteRead(0, 0, 0, false).carry);
}

}  // namespace
}  // namespace machine
