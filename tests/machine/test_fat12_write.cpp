// Writing to diskettes through DOS on the virtual PC: create, write, rename,
// make and remove directories on disks mkfs.fat and mtools made in the test.
// fsck.fat -n judges every disk written; mtype/mcopy read the files back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos_diskette_fixture.h"
#include "machine/disk_formats.h"
#include "machine/dos.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {
namespace {

struct FatWrite : DosDiskette {
  FatWrite() : DosDiskette("fatwrite") {}
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 17 + i / 512) & 0xFF);
  return s;
}

// Files of every size that matters, on a 1.44 MB disk (1-sector clusters)
// and a 720 KB disk (2-sector clusters), in the root and nested directories.
TEST_F(FatWrite, CreateWriteCloseReadsTheSameWithMtools) {
  struct Case {
    const char* format;
    const char* name;
    size_t size;
  };
  const Case cases[] = {
      {"1440", "EMPTY.BIN", 0},         {"1440", "ONE.BIN", 1},          {"1440", "S511.BIN", 511},
      {"1440", "S512.BIN", 512},        {"1440", "S513.BIN", 513},       {"720", "CLUSTER.BIN", 1024},
      {"720", "C1025.BIN", 1025},       {"1440", "DOCS/DEEP/MANY.BIN", 200000},
      {"720", "DOCS/MANY.BIN", 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Insert(std::string("mkfs.fat -C $IMG ") + c.format + " >/dev/null && mmd -i $IMG ::DOCS ::DOCS/DEEP");
    std::string dos_name = std::string("A:\\") + c.name;
    for (char& ch : dos_name)
      if (ch == '/') ch = '\\';
    Regs r = PathCall(0x3C00, dos_name, 0);
    ASSERT_FALSE(r.carry) << r.ax;
    const uint16_t h = r.ax;
    const std::string data = Pattern(c.size, unsigned(c.size));
    EXPECT_EQ(WriteAll(h, data, 4099), data.size());
    EXPECT_FALSE(HandleCall(0x3E00, h).carry);
    SaveAndCheck();
    EXPECT_EQ(Mcopy(c.name), data);
    // Read back through DOS as well.
    r = PathCall(0x3D00, dos_name);
    ASSERT_FALSE(r.carry) << r.ax;
    Regs rd = HandleCall(0x3F00, r.ax, 600);
    ASSERT_FALSE(rd.carry);
    std::string head(rd.ax, '\0');
    M().memory.ReadBlock(platform::Linear(kDataSeg, 0), head.data(), head.size());
    EXPECT_EQ(head, data.substr(0, 600));
    HandleCall(0x3E00, r.ax);
  }
}

// The date and time of a new file are the virtual clock's.
TEST_F(FatWrite, StampFollowsTheVirtualClock) {
  std::tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 14;
  start.tm_hour = 9;
  start.tm_min = 26;
  start.tm_sec = 40;
  config.dos.start_time = start;
  Insert("mkfs.fat -C $IMG 1440 >/dev/null");
  Regs r = PathCall(0x3C00, "A:\\NEW.TXT");
  ASSERT_FALSE(r.carry);
  WriteAll(r.ax, "hello");
  HandleCall(0x3E00, r.ax);
  // 57h reads the stamp and sets another one on a second file.
  r = PathCall(0x3C00, "A:\\OLD.TXT");
  ASSERT_FALSE(r.carry);
  const uint16_t h = r.ax;
  Regs get = HandleCall(0x5700, h);
  ASSERT_FALSE(get.carry);
  EXPECT_EQ(get.dx, (2024 - 1980) << 9 | 3 << 5 | 14);
  EXPECT_EQ(get.cx >> 5, 9 << 6 | 26);  // the seconds run on with the disk's time
  Regs set = HandleCall(0x5701, h, uint16_t(8 << 11 | 15 << 5), uint16_t((1999 - 1980) << 9 | 12 << 5 | 31));
  EXPECT_FALSE(set.carry);
  HandleCall(0x3E00, h);
  SaveAndCheck();
  Sh("mdir -i " + Path("disk.img") + " ::NEW.TXT | grep -q '2024-03-14   9:26'");
  Sh("mdir -i " + Path("disk.img") + " ::OLD.TXT | grep -q '1999-12-31   8:15'");
}

// Overwriting in the middle, appending after a seek past the end (the gap
// reads as zeros), truncating with a write of 0 bytes, re-creating.
TEST_F(FatWrite, OverwriteExtendTruncateAndRecreate) {
  Insert("printf 'old contents' > " + Path("o.txt") + " && mkfs.fat -C $IMG 720 >/dev/null && mcopy -i $IMG " +
         Path("o.txt") + " ::OLD.TXT");
  Regs r = PathCall(0x3D02, "A:\\OLD.TXT");
  ASSERT_FALSE(r.carry) << r.ax;
  uint16_t h = r.ax;
  Regs seek = HandleCall(0x4200, h, 0, 4);
  ASSERT_FALSE(seek.carry);
  EXPECT_EQ(WriteAll(h, "NEW"), 3u);
  HandleCall(0x4200, h, 0, 3000);  // past the end
  EXPECT_EQ(WriteAll(h, "tail"), 4u);
  HandleCall(0x3E00, h);
  SaveAndCheck();
  std::string expect = "old NEWtents" + std::string(3000 - 12, '\0') + "tail";
  EXPECT_EQ(Mcopy("OLD.TXT"), expect);
  // Truncate at 5: the clusters after it are freed.
  h = PathCall(0x3D01, "A:\\OLD.TXT").ax;
  HandleCall(0x4200, h, 0, 5);
  Regs t = HandleCall(0x4000, h, 0);
  EXPECT_FALSE(t.carry);
  EXPECT_EQ(t.ax, 0);
  HandleCall(0x3E00, h);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("OLD.TXT"), "old N");
  // Create over it empties it; 5Bh refuses an existing name.
  EXPECT_EQ(PathCall(0x5B00, "A:\\OLD.TXT").ax, doserr::kFileExists);
  r = PathCall(0x3C00, "A:\\OLD.TXT");
  ASSERT_FALSE(r.carry);
  HandleCall(0x3E00, r.ax);
  r = PathCall(0x5B00, "A:\\FRESH.TXT");
  ASSERT_FALSE(r.carry);
  // A second handle of the same file sees what the first wrote.
  Regs reader = PathCall(0x3D00, "A:\\FRESH.TXT");
  ASSERT_FALSE(reader.carry);
  WriteAll(r.ax, "fresh");
  HandleCall(0x3E00, r.ax);
  Regs end = HandleCall(0x4202, reader.ax);
  EXPECT_EQ(end.ax, 5);
  HandleCall(0x3E00, reader.ax);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("OLD.TXT"), "");
  EXPECT_EQ(Mcopy("FRESH.TXT"), "fresh");
}

// Filling the disk: the write stops short, the count says so, and the disk
// stays clean; the file holds exactly what was counted.
TEST_F(FatWrite, FullDiskStopsShortWithNothingCorrupted) {
  Insert("printf 'abc' > " + Path("s.bin") + " && mkfs.fat -C $IMG 720 >/dev/null && mcopy -i $IMG " + Path("s.bin") +
         " ::SMALL.BIN");
  Regs space;
  space.ax = 0x3600;
  space.dx = 1;
  space = Call(space);
  const size_t free_bytes = size_t(space.bx) * space.ax * space.cx;
  Regs r = PathCall(0x3C00, "A:\\BIG.BIN");
  ASSERT_FALSE(r.carry);
  const std::string data = Pattern(free_bytes + 5000, 3);
  EXPECT_EQ(WriteAll(r.ax, data), free_bytes);
  Regs more = HandleCall(0x4000, r.ax, 10);
  EXPECT_FALSE(more.carry);
  EXPECT_EQ(more.ax, 0);
  HandleCall(0x3E00, r.ax);
  // Far past the end of a small file on the full disk nothing lands and the
  // file keeps its size; inside its one cluster a write still fits.
  r = PathCall(0x3D01, "A:\\SMALL.BIN");
  ASSERT_FALSE(r.carry);
  HandleCall(0x4200, r.ax, 1, 0);  // 64 KiB
  EXPECT_EQ(WriteAll(r.ax, "far"), 0u);
  HandleCall(0x4200, r.ax, 0, 1020);
  EXPECT_EQ(WriteAll(r.ax, "end!"), 4u);
  HandleCall(0x3E00, r.ax);
  // A new file can be created (an entry is free) but holds nothing.
  r = PathCall(0x3C00, "A:\\NONE.BIN");
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(WriteAll(r.ax, "x"), 0u);
  HandleCall(0x3E00, r.ax);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("BIG.BIN"), data.substr(0, free_bytes));
  EXPECT_EQ(Mcopy("NONE.BIN"), "");
  EXPECT_EQ(Mcopy("SMALL.BIN"), "abc" + std::string(1017, '\0') + "end!");
}

// Rename within a directory, make and remove directories, with the errors
// DOS gives.
TEST_F(FatWrite, RenameMkdirRmdir) {
  Insert("printf 'abc' > " + Path("a.txt") + " && mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::DOCS && mcopy -i $IMG " +
         Path("a.txt") + " ::DOCS/A.TXT && mcopy -i $IMG " + Path("a.txt") + " ::B.TXT");
  EXPECT_FALSE(PathCall(0x5600, "A:\\DOCS\\A.TXT", 0, "A:\\DOCS\\RENAMED.TXT").carry);
  EXPECT_EQ(PathCall(0x5600, "A:\\B.TXT", 0, "A:\\DOCS").ax, doserr::kAccessDenied);  // taken
  EXPECT_EQ(PathCall(0x5600, "A:\\NOPE.TXT", 0, "A:\\X.TXT").ax, doserr::kFileNotFound);
  Regs open = PathCall(0x3D00, "A:\\B.TXT");  // an open file keeps its name
  ASSERT_FALSE(open.carry);
  EXPECT_EQ(PathCall(0x5600, "A:\\B.TXT", 0, "A:\\C.TXT").ax, doserr::kAccessDenied);
  HandleCall(0x3E00, open.ax);
  EXPECT_FALSE(PathCall(0x5600, "A:\\DOCS", 0, "A:\\PAPERS").carry);  // a directory too
  // Moves: a file into a directory, a directory into another (its ".."
  // follows), never a directory into itself.
  EXPECT_FALSE(PathCall(0x5600, "A:\\B.TXT", 0, "A:\\PAPERS\\MOVED.TXT").carry);
  EXPECT_FALSE(PathCall(0x3900, "A:\\BOX").carry);
  EXPECT_FALSE(PathCall(0x5600, "A:\\BOX", 0, "A:\\PAPERS\\BOX").carry);
  EXPECT_EQ(PathCall(0x5600, "A:\\PAPERS", 0, "A:\\PAPERS\\BOX\\PAPERS").ax, doserr::kAccessDenied);
  EXPECT_FALSE(PathCall(0x5600, "A:\\PAPERS\\MOVED.TXT", 0, "A:\\PAPERS\\BOX\\B.TXT").carry);
  EXPECT_FALSE(PathCall(0x3900, "A:\\NEWDIR").carry);
  EXPECT_FALSE(PathCall(0x3900, "A:\\NEWDIR\\INNER").carry);
  EXPECT_EQ(PathCall(0x3900, "A:\\NEWDIR").ax, doserr::kAccessDenied);  // exists
  EXPECT_EQ(PathCall(0x3900, "A:\\NODIR\\X").ax, doserr::kPathNotFound);
  // A file in the inner directory, then many, so that it grows past a cluster.
  for (int i = 0; i < 40; ++i) {
    Regs r = PathCall(0x3C00, "A:\\NEWDIR\\INNER\\F" + std::to_string(i) + ".TXT");
    ASSERT_FALSE(r.carry) << i << " " << r.ax;
    WriteAll(r.ax, "file " + std::to_string(i));
    HandleCall(0x3E00, r.ax);
  }
  EXPECT_EQ(PathCall(0x3A00, "A:\\NEWDIR").ax, doserr::kAccessDenied);  // not empty
  EXPECT_FALSE(PathCall(0x3900, "A:\\GONE").carry);
  EXPECT_FALSE(PathCall(0x3A00, "A:\\GONE").carry);
  EXPECT_EQ(PathCall(0x3A00, "A:\\GONE").ax, doserr::kPathNotFound);
  EXPECT_EQ(PathCall(0x3A00, "A:\\PAPERS\\RENAMED.TXT").ax, doserr::kAccessDenied);  // not a directory
  SaveAndCheck();
  EXPECT_EQ(Mcopy("PAPERS/RENAMED.TXT"), "abc");
  EXPECT_EQ(Mcopy("PAPERS/BOX/B.TXT"), "abc");
  EXPECT_EQ(Mdir("").find("BOX"), std::string::npos);
  EXPECT_EQ(Mcopy("NEWDIR/INNER/F39.TXT"), "file 39");
  EXPECT_EQ(Mcopy("NEWDIR/INNER/F0.TXT"), "file 0");
  const std::string root = Mdir("");
  EXPECT_EQ(root.find("GONE"), std::string::npos) << root;
  EXPECT_NE(root.find("NEWDIR"), std::string::npos) << root;
  EXPECT_EQ(Mdir("DOCS").find("Directory for ::/DOCS"), std::string::npos);
}

// A write-protected disk: creating answers "write protected" and nothing
// changes; a handle opened before a disk change is refused afterwards.
TEST_F(FatWrite, WriteProtectAndDiskChange) {
  Insert("printf 'abc' > " + Path("a.txt") + " && mkfs.fat -C $IMG 1440 >/dev/null && mcopy -i $IMG " + Path("a.txt") +
         " ::A.TXT");
  M().Drive(0).Medium()->SetWriteProtected(true);
  EXPECT_EQ(PathCall(0x3C00, "A:\\NEW.TXT").ax, doserr::kWriteProtected);
  EXPECT_EQ(PathCall(0x3900, "A:\\DIR").ax, doserr::kWriteProtected);
  Regs r = PathCall(0x3D01, "A:\\A.TXT");
  ASSERT_FALSE(r.carry);
  M().memory.WriteBlock(platform::Linear(kDataSeg, 0), "xyz", 3);
  Regs w = HandleCall(0x4000, r.ax, 3);
  EXPECT_TRUE(w.carry);
  EXPECT_EQ(w.ax, doserr::kWriteProtected);
  HandleCall(0x3E00, r.ax);
  M().Drive(0).Medium()->SetWriteProtected(false);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("A.TXT"), "abc");
  EXPECT_EQ(Mdir("").find("NEW"), std::string::npos);
  // Open on one disk, change it: the handle does not write to the new disk.
  r = PathCall(0x3D01, "A:\\A.TXT");
  ASSERT_FALSE(r.carry);
  const uint16_t h = r.ax;
  Insert("mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::OTHER");
  w = HandleCall(0x4000, h, 3);
  EXPECT_TRUE(w.carry);
  EXPECT_EQ(w.ax, doserr::kInvalidDiskChange);
  SaveAndCheck();
}

}  // namespace
}  // namespace machine

namespace machine {
namespace {

// Each diskette drive has its current directory: "A:NAME" starts there, 47h
// tells it, it cannot be removed, and a new disk starts at the root.
TEST_F(FatWrite, CurrentDirectoryOfADiskette) {
  Insert("printf 'deep' > " + Path("d.txt") + " && mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::DOCS ::DOCS/DEEP && "
         "mcopy -i $IMG " + Path("d.txt") + " ::DOCS/DEEP/D.TXT");
  EXPECT_EQ(CurrentDir(1), "");
  EXPECT_FALSE(PathCall(0x3B00, "A:\\DOCS\\DEEP").carry);
  EXPECT_EQ(CurrentDir(1), "DOCS\\DEEP");
  EXPECT_FALSE(PathCall(0x3B00, "A:..").carry);
  EXPECT_EQ(CurrentDir(1), "DOCS");
  EXPECT_EQ(PathCall(0x3B00, "A:NOPE").ax, doserr::kPathNotFound);
  EXPECT_EQ(PathCall(0x3B00, "A:\\..").ax, doserr::kPathNotFound);
  EXPECT_EQ(CurrentDir(1), "DOCS");
  Regs r = PathCall(0x3D00, "A:DEEP\\D.TXT");  // relative to A:'s current directory
  ASSERT_FALSE(r.carry) << r.ax;
  HandleCall(0x3E00, r.ax);
  r = PathCall(0x3C00, "A:NEW.TXT");
  ASSERT_FALSE(r.carry) << r.ax;
  WriteAll(r.ax, "new");
  HandleCall(0x3E00, r.ax);
  EXPECT_FALSE(PathCall(0x3B00, "A:DEEP").carry);
  EXPECT_EQ(PathCall(0x3A00, "A:\\DOCS\\DEEP").ax, doserr::kCurrentDirectory);
  SaveAndCheck();
  EXPECT_EQ(Mcopy("DOCS/NEW.TXT"), "new");
  // A search begun on one disk: find next lists nothing of it once another
  // disk is in; and the new disk starts at its root.
  const std::string pattern = "A:\\DOCS\\*.*";  // ".", "..", DEEP, NEW.TXT
  M().memory.WriteBlock(platform::Linear(kNameSeg, 0), pattern.c_str(), pattern.size() + 1);
  Regs first;
  first.ax = 0x4E00;
  first.cx = dosattr::kDirectory;
  first.ds = kNameSeg;
  first.dx = 0;
  ASSERT_FALSE(Call(first).carry);
  Insert("mkfs.fat -C $IMG 720 >/dev/null");
  Regs next;
  next.ax = 0x4F00;
  next = Call(next);
  EXPECT_TRUE(next.carry);
  EXPECT_EQ(next.ax, doserr::kNoMoreFiles);
  EXPECT_EQ(CurrentDir(1), "");
}

}  // namespace
}  // namespace machine
