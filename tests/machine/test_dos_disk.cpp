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

#include "dos_diskette_fixture.h"
#include "machine/bios_disk.h"
#include "machine/disk_formats.h"
#include "machine/dos.h"
#include "machine/hostfs.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint16_t kBlockSeg = 0x5000;
// Where the test hooks INT 13h to count the BIOS calls DOS makes (below the
// first memory block, past the DOS disk buffer).
constexpr FarPtr kCountingHook{0x0000, 0x08F0};

struct DosDisk : DosDiskette {
  DosDisk() : DosDiskette("dosdisk") {
    config.dos.mounts = {{'C', Path("c")}, {'D', Path("d"), DosMount::Kind::kNetwork},
                         {'E', Path("e"), DosMount::Kind::kCdRom}};
    Sh("mkdir -p " + Path("c") + " " + Path("d") + " " + Path("e"));
  }
  std::map<uint8_t, int> bios_calls;  // INT 13h calls by function

  // Creates `path` and writes `data` in pieces of `piece` bytes; false on an error.
  bool WriteFile(const std::string& path, const std::string& data, size_t piece) {
    Regs c = PathCall(0x3C00, path);
    EXPECT_FALSE(c.carry) << path << " error " << c.ax;
    if (c.carry) return false;
    const size_t written = WriteAll(c.ax, data, piece);
    EXPECT_EQ(written, data.size());
    return !HandleCall(0x3E00, c.ax).carry && written == data.size();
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
  // Counts every INT 13h call in bios_calls, then goes on to the BIOS; a
  // transfer must not cross a 64 KiB DMA page (the BIOS would refuse it).
  void CountBiosCalls() {
    const FarPtr bios = M().cpu.Vector(0x13);
    M().cpu.DefineRoutine(kCountingHook, [this, bios](Regs& r) {
      ++bios_calls[r.ah()];
      if (r.ah() == diskfn::kRead || r.ah() == diskfn::kWrite) {
        EXPECT_LE((platform::Linear(r.es, r.bx) & 0xFFFF) + uint32_t(r.al()) * 512, 0x10000u);
      }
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
  // IOCTL 440Dh/0860h for drive (1 = A:) into kDataSeg:0000, whose first
  // byte is `special`.
  Regs DeviceParameters(uint8_t drive, uint8_t special) {
    M().memory.Write8(platform::Linear(kDataSeg, 0), special);
    Regs r;
    r.ax = 0x440D;
    r.bx = drive;
    r.cx = 0x0860;
    r.ds = kDataSeg;
    r.dx = 0;
    return Call(r);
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
    uint8_t cmos;  // the type of A:
    uint8_t drive;
    uint32_t sector;
    uint16_t count;
    bool large;
  } cases[] = {
      {1440, 4, 0, 0, 1, false},   {1440, 4, 0, 0, 1, true},  {1440, 4, 0, 10, 40, false}, {1440, 4, 0, 2879, 1, true},
      {720, 4, 1, 0, 1, false},    {720, 4, 1, 5, 30, true},  {2880, 5, 0, 30, 50, false}, {1200, 2, 0, 1199, 30, true},
      {360, 2, 0, 700, 19, false},  // 40 tracks in an 80-track drive: every cylinder two steps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kb) + " KB sector " + std::to_string(c.sector));
    config.drive_type[0] = c.cmos;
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


// What a caller learns of each kind of drive from IOCTL 4408h (removable),
// 4409h (remote), 440Dh/0860h (device parameters) and the CD-ROM
// extension's drive check (INT 2Fh AX=150Bh), all consistent.
TEST_F(DosDisk, DriveQueriesAgreeForEveryKindOfDrive) {
  config.drive_type[0] = 4;  // A: 1.44 MB
  config.drive_type[1] = 0;  // no B:
  struct Case {
    const char* what;
    uint8_t drive;      // 1 = A:
    uint16_t removable;  // 4408h: AX, or 0x100 + the error
    uint16_t remote;     // 4409h: DX bit 12, or 0x100 + the error
    uint16_t params;     // 440Dh: the device type, or 0x100 + the error
    bool cdrom;          // 150Bh: AX non-zero
  } cases[] = {
      {"diskette A:", 1, 0, 0, 7, false},
      {"no B:", 2, 0x100 + doserr::kInvalidDrive, 0x100 + doserr::kInvalidDrive, 0x100 + doserr::kInvalidDrive,
       false},
      {"fixed C:", 3, 1, 0, 5, false},
      {"network D:", 4, 0x100 + doserr::kInvalidFunction, 0x1000, 0x100 + doserr::kInvalidFunction, false},
      {"CD-ROM E:", 5, 0x100 + doserr::kInvalidFunction, 0x1000, 0x100 + doserr::kInvalidFunction, true},
      {"nothing at F:", 6, 0x100 + doserr::kInvalidDrive, 0x100 + doserr::kInvalidDrive, 0x100 + doserr::kInvalidDrive,
       false},
  };
  auto result = [](const Regs& r, uint16_t value) { return r.carry ? uint16_t(0x100 + r.ax) : value; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Regs r;
    r.ax = 0x4408;
    r.bx = c.drive;
    r = Call(r);
    EXPECT_EQ(result(r, r.ax), c.removable);
    r = Regs{};
    r.ax = 0x4409;
    r.bx = c.drive;
    r = Call(r);
    EXPECT_EQ(result(r, uint16_t(r.dx & 0x1000)), c.remote);
    r = DeviceParameters(c.drive, 4);  // all sectors the same size
    EXPECT_EQ(result(r, M().memory.Read8(platform::Linear(kDataSeg, 1))), c.params);
    r = Regs{};
    r.ax = 0x150B;
    r.cx = uint16_t(c.drive - 1);
    r = Call(r, 0x2F);
    EXPECT_EQ(r.bx, 0xADAD);  // the extension is there: E: is a CD-ROM drive
    EXPECT_EQ(r.ax != 0, c.cdrom);
  }
}

// Device parameters of a diskette drive: the drive's own BPB, or with
// special-functions bit 0 the BPB of the disk in it (a 720 KB disk in a
// 1.44 MB drive), which needs a disk.
TEST_F(DosDisk, DeviceParametersOfTheDriveAndOfItsDisk) {
  auto params = [&](uint8_t special) { return DeviceParameters(1, special); };
  auto word = [&](uint16_t at) { return M().memory.Read16(platform::Linear(kDataSeg, at)); };
  auto byte = [&](uint16_t at) { return M().memory.Read8(platform::Linear(kDataSeg, at)); };
  EXPECT_EQ(params(5).ax, doserr::kDriveNotReady);  // the disk's BPB, with no disk
  ASSERT_FALSE(params(4).carry);  // the drive's needs none
  EXPECT_EQ(word(0x0F), 2880);
  Insert("mkfs.fat -C $IMG 720 >/dev/null");
  ASSERT_FALSE(params(5).carry);
  EXPECT_EQ(byte(0), 5);  // the caller's byte
  EXPECT_EQ(byte(1), 7);  // still the drive's type
  // Each BPB field as the boot sector mkfs.fat wrote has it (from 0Bh there,
  // from 07h in the parameter block).
  struct Field {
    uint16_t at;
    bool is_word;
  } fields[] = {{0x07, true},  {0x09, false}, {0x0A, true}, {0x0C, false}, {0x0D, true},
                {0x0F, true},  {0x11, false}, {0x12, true}, {0x14, true},  {0x16, true}};
  const std::vector<uint8_t> boot = Bytes("disk.img");
  for (const Field& f : fields) {
    const size_t in_boot = f.at - 0x07 + 0x0B;
    const uint16_t want = f.is_word ? uint16_t(boot[in_boot] | boot[in_boot + 1] << 8) : boot[in_boot];
    EXPECT_EQ(f.is_word ? word(f.at) : byte(f.at), want) << std::hex << f.at;
  }
  EXPECT_EQ(word(0x0F), 1440);
  EXPECT_EQ(word(0x14), 9);
  EXPECT_EQ(word(0x04), 80);  // cylinders of the disk
  ASSERT_FALSE(params(4).carry);
  EXPECT_EQ(word(0x0F), 2880);  // the drive's standard BPB again
  EXPECT_EQ(word(0x14), 18);
}

// A: as the current drive: 0Eh selects it without touching the disk, 19h
// tells it, paths without a drive, 47h and 3Bh with drive 0 and 1Bh are
// about A:; selecting C: again puts the host drive back.
TEST_F(DosDisk, DisketteAsTheCurrentDrive) {
  config.drive_type[1] = 0;
  Insert("printf 'old' > " + Path("o.txt") + " && mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::DOCS && mcopy -i $IMG " +
         Path("o.txt") + " ::DOCS/OLD.TXT");
  HostFile("c/HOST.TXT", "on c");
  auto select = [&](uint8_t drive) {
    Regs r;
    r.ax = 0x0E00;
    r.set_dl(drive);
    Call(r);
    r.ax = 0x1900;
    return Call(r).al();
  };
  auto cwd = [&] { return CurrentDir(0); };
  EXPECT_EQ(select(2), 2);
  CountBiosCalls();
  EXPECT_EQ(select(0), 0);
  EXPECT_TRUE(bios_calls.empty());  // selecting reads nothing
  EXPECT_EQ(select(1), 0);          // no B:: A: stays
  EXPECT_EQ(cwd(), "");
  EXPECT_FALSE(PathCall(0x3B00, "DOCS").carry);
  EXPECT_EQ(cwd(), "DOCS");
  EXPECT_EQ(ReadFile("OLD.TXT", 100), "old");
  EXPECT_TRUE(WriteFile("NEW.TXT", "new here", 100));
  EXPECT_TRUE(WriteFile("\\ROOT.TXT", "at the root", 100));
  EXPECT_FALSE(PathCall(0x3900, "SUB").carry);
  EXPECT_FALSE(PathCall(0x5600, "NEW.TXT", 0, "SUB\\MOVED.TXT").carry);
  // Find first with a relative pattern lists A:'s current directory.
  M().memory.WriteBlock(platform::Linear(kNameSeg, 0x300), "*.TXT", 6);
  Regs dta;
  dta.ax = 0x1A00;
  dta.ds = kDataSeg;
  dta.dx = 0x800;
  Call(dta);
  Regs find;
  find.ax = 0x4E00;
  find.ds = kNameSeg;
  find.dx = 0x300;
  ASSERT_FALSE(Call(find).carry);
  char found[13] = {};
  M().memory.ReadBlock(platform::Linear(kDataSeg, 0x800 + 0x1E), found, 12);
  EXPECT_STREQ(found, "OLD.TXT");
  Regs space;
  space.ax = 0x1B00;
  space = Call(space);
  EXPECT_EQ(space.al(), 1);      // sectors per cluster of a 1.44 MB disk
  EXPECT_EQ(space.dx, 2847);     // its clusters
  EXPECT_EQ(PathCall(0x3D00, "HOST.TXT").ax, doserr::kFileNotFound);  // not C:'s
  EXPECT_EQ(ReadFile("C:HOST.TXT", 100), "on c");
  // C: again: paths without a drive are C:'s, A: keeps its directory.
  EXPECT_EQ(select(2), 2);
  EXPECT_EQ(ReadFile("HOST.TXT", 100), "on c");
  EXPECT_EQ(ReadFile("A:SUB\\MOVED.TXT", 100), "new here");
  SaveAndCheck();
  EXPECT_EQ(Mcopy("DOCS/SUB/MOVED.TXT"), "new here");
  EXPECT_EQ(Mcopy("ROOT.TXT"), "at the root");
  EXPECT_EQ(Mdir("DOCS", "-b").find("NEW.TXT"), std::string::npos);
}


// A 300 KB file goes to the disk and comes back in runs: BIOS calls by the
// track, not by the sector (the FAT copies and the entry add a few per DOS
// call), and mtools reads what DOS wrote.
TEST_F(DosDisk, FileDataMovesInRunsOfSectors) {
  struct Case {
    uint8_t cmos;
    int kb;
    uint32_t track_sectors;
  } cases[] = {{3, 720, 9}, {4, 1440, 18}, {5, 2880, 36}};
  constexpr size_t kBytes = 300 * 1024, kPiece = 32 * 1024;
  constexpr uint32_t kPieces = (kBytes + kPiece - 1) / kPiece;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    config.drive_type[0] = c.cmos;
    m.reset();
    bios_calls.clear();
    Insert("mkfs.fat -C $IMG " + std::to_string(c.kb) + " >/dev/null");
    Regs mount;
    mount.ax = 0x3600;
    mount.dx = 1;
    Call(mount);
    CountBiosCalls();
    const std::string data = Pattern(kBytes, uint32_t(c.kb));
    ASSERT_TRUE(WriteFile("A:\\BIG.BIN", data, kPiece));
    const uint32_t tracks = kBytes / 512 / c.track_sectors + 2;  // the file may start and end inside a track
    // Per DOS write: its tracks, two FAT copies (a run each, split at most
    // once by a track end) and the entry read and written.
    EXPECT_LE(bios_calls[diskfn::kWrite], int(tracks + kPieces * 5 + 2));
    // One entry read a write; creating walks the root a few times.
    EXPECT_LE(bios_calls[diskfn::kRead], int(kPieces + 8));
    bios_calls.clear();
    EXPECT_EQ(ReadFile("A:\\BIG.BIN", kPiece), data);
    EXPECT_LE(bios_calls[diskfn::kRead], int(tracks + kPieces + 4));
    EXPECT_EQ(bios_calls[diskfn::kWrite], 0);
    SaveAndCheck();
    EXPECT_EQ(Mcopy("BIG.BIN"), data);
  }
}

// Runs follow the cluster chain: a file written into the hole another left
// and on after the next file, and a write inside a file that begins and
// ends in the middle of sectors, read back by mtools and by DOS.
TEST_F(DosDisk, RunsFollowAFragmentedChain) {
  config.drive_type[0] = 3;  // 720 KB: two sectors a cluster
  HostFile("a.bin", Pattern(10000, 1));
  HostFile("b.bin", Pattern(20000, 2));
  HostFile("c.bin", Pattern(10000, 3));
  Insert("mkfs.fat -C $IMG 720 >/dev/null && mcopy -i $IMG " + Path("a.bin") + " ::A.BIN && mcopy -i $IMG " +
         Path("b.bin") + " ::B.BIN && mcopy -i $IMG " + Path("c.bin") + " ::C.BIN && mdel -i $IMG ::B.BIN");
  std::string data = Pattern(100000, 4);
  ASSERT_TRUE(WriteFile("A:\\NEW.BIN", data, 30000));
  // Over a part of it: from the middle of one sector to the middle of another.
  const std::string patch = Pattern(5000, 5);
  Regs o = PathCall(0x3D02, "A:\\NEW.BIN");
  ASSERT_FALSE(o.carry);
  Regs seek = HandleCall(0x4200, o.ax);
  seek.ax = 0x4200;
  seek.bx = o.ax;
  seek.cx = 0;
  seek.dx = 19700;  // the patch crosses the end of B.BIN's hole
  ASSERT_FALSE(Call(seek).carry);
  M().memory.WriteBlock(platform::Linear(kDataSeg, 0), patch.data(), patch.size());
  Regs w = HandleCall(0x4000, o.ax, uint16_t(patch.size()));
  ASSERT_FALSE(w.carry);
  EXPECT_EQ(w.ax, patch.size());
  HandleCall(0x3E00, o.ax);
  data.replace(19700, patch.size(), patch);
  EXPECT_EQ(ReadFile("A:\\NEW.BIN", 7000), data);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("NEW.BIN"), data);
  EXPECT_EQ(Mcopy("C.BIN"), Pattern(10000, 3));
  EXPECT_EQ(Mcopy("A.BIN"), Pattern(10000, 1));
  // The file did fill the hole first: its chain is two pieces ("<a-b> <c-d>").
  Sh("mshowfat -i " + Path("disk.img") + " ::NEW.BIN > " + Path("fat.txt"));
  std::ifstream in(Path("fat.txt"));
  const std::string chain((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(chain.find("> <"), std::string::npos) << chain;
}


// A file written in pieces: the disk stays as it was (fsck.fat finds it
// whole) until the handle is committed or closed, then mtools reads all of
// it; a commit (68h), another change to the disk, a disk reset and the
// program's end write what an open handle has left.
TEST_F(DosDisk, WrittenFilesReachTheDiskWhenCommittedOrClosed) {
  Insert("printf 'old text' > " + Path("o.txt") + " && mkfs.fat -C $IMG 1440 >/dev/null && mcopy -i $IMG " + Path("o.txt") +
         " ::OLD.TXT");
  const std::string data = Pattern(50000, 9);
  auto write = [&](uint16_t h, size_t from, size_t n) {
    M().memory.WriteBlock(platform::Linear(kDataSeg, 0), data.data() + from, n);
    Regs w = HandleCall(0x4000, h, uint16_t(n));
    ASSERT_FALSE(w.carry) << w.ax;
    ASSERT_EQ(w.ax, n);
  };
  Regs c = PathCall(0x3C00, "A:\\NEW.BIN");
  ASSERT_FALSE(c.carry);
  Regs o = PathCall(0x3D02, "A:\\OLD.TXT");
  ASSERT_FALSE(o.carry);
  write(c.ax, 0, 20000);
  write(o.ax, 0, 3);  // "old text" becomes the pattern's first 3 bytes and " text"
  SaveAndCheck();
  EXPECT_EQ(Mcopy("NEW.BIN"), "");
  EXPECT_EQ(Mcopy("OLD.TXT"), data.substr(0, 3) + " text");  // the data itself went at once
  EXPECT_FALSE(HandleCall(0x6800, c.ax).carry);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("NEW.BIN"), data.substr(0, 20000));
  write(c.ax, 20000, 30000);
  // Another change to the disk writes what is pending first.
  EXPECT_FALSE(PathCall(0x3900, "A:\\DIR").carry);
  SaveAndCheck();
  EXPECT_TRUE(Mcopy("NEW.BIN") == data);
  write(c.ax, 0, 100);  // appended: the handle stands at the end
  EXPECT_FALSE(HandleCall(0x3E00, c.ax).carry);
  SaveAndCheck();
  EXPECT_TRUE(Mcopy("NEW.BIN") == data + data.substr(0, 100));
  // A disk reset (0Dh) writes what a handle has pending too.
  Regs r = PathCall(0x3C00, "A:\\RESET.BIN");
  ASSERT_FALSE(r.carry);
  write(r.ax, 0, 1000);
  Regs reset;
  reset.ax = 0x0D00;
  Call(reset);
  SaveAndCheck();
  EXPECT_TRUE(Mcopy("RESET.BIN") == data.substr(0, 1000));
  // The program ends with OLD.TXT open and longer (from where its handle
  // stands, after 3 bytes): DOS closes it.
  write(o.ax, 0, 5000);
  Regs end;
  end.ax = 0x4C00;
  EXPECT_THROW(M().Int(0x21, end), ProgramExit);
  SaveAndCheck();
  EXPECT_TRUE(Mcopy("OLD.TXT") == data.substr(0, 3) + data.substr(0, 5000));
}

// A disk changed under a handle with writes pending: nothing goes to the
// new disk, the old one keeps its file system whole, and closing says
// "invalid disk change".
TEST_F(DosDisk, PendingWritesNeverReachAnotherDisk) {
  Insert("mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::FIRST");
  Regs c = PathCall(0x3C00, "A:\\F.BIN");
  ASSERT_FALSE(c.carry);
  const std::string data = Pattern(30000, 3);
  M().memory.WriteBlock(platform::Linear(kDataSeg, 0), data.data(), data.size());
  ASSERT_FALSE(HandleCall(0x4000, c.ax, uint16_t(data.size())).carry);
  SaveAndCheck();  // the first disk, as the change leaves it
  Sh("cp " + Path("disk.img") + " " + Path("first.img"));
  Insert("mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::SECOND");
  Regs close = HandleCall(0x3E00, c.ax);
  EXPECT_TRUE(close.carry);
  EXPECT_EQ(close.ax, doserr::kInvalidDiskChange);
  EXPECT_EQ(HandleCall(0x3E00, c.ax).ax, doserr::kInvalidHandle);  // closed all the same
  SaveAndCheck();
  EXPECT_EQ(Mdir("", "-b").find("F.BIN"), std::string::npos);
  Sh("fsck.fat -n " + Path("first.img") + " >/dev/null");
  Sh("mdir -i " + Path("first.img") + " ::F.BIN >/dev/null");
}


// A disk reset after a change the change line no longer shows (a program
// that drives the controller itself stepped it away): the disk read afresh
// is another, so the old handle is refused and A: is back at its root.
TEST_F(DosDisk, DiskResetTellsAnotherDiskByItsBootSector) {
  Insert("mkfs.fat -C -i 11111111 $IMG 1440 >/dev/null && mmd -i $IMG ::DOCS");
  EXPECT_FALSE(PathCall(0x3B00, "A:\\DOCS").carry);
  Regs c = PathCall(0x3C00, "A:\\F.TXT");
  ASSERT_FALSE(c.carry);
  Insert("mkfs.fat -C -i 22222222 $IMG 1440 >/dev/null && mmd -i $IMG ::DOCS");
  Regs bios;
  bios.ax = 0x0201;  // read sector 1 of cylinder 0: the seek clears the change line
  bios.cx = 0x0001;
  bios.es = kDataSeg;
  M().Int(0x13, bios);
  EXPECT_EQ(bios.ah(), diskstatus::kMediaChanged);
  Regs reset;
  reset.ax = 0x0D00;
  Call(reset);
  M().memory.WriteBlock(platform::Linear(kDataSeg, 0), "abc", 3);
  EXPECT_EQ(HandleCall(0x4000, c.ax, 3).ax, doserr::kInvalidDiskChange);
  Regs cwd;
  cwd.ax = 0x4700;
  cwd.set_dl(1);
  cwd.ds = kNameSeg;
  cwd.si = 0x200;
  ASSERT_FALSE(Call(cwd).carry);
  EXPECT_EQ(M().memory.Read8(platform::Linear(kNameSeg, 0x200)), 0);  // the root
  HandleCall(0x3E00, c.ax);
  SaveAndCheck();
  EXPECT_EQ(Mdir("", "-b").find("F.TXT"), std::string::npos);
}

}  // namespace
}  // namespace machine
