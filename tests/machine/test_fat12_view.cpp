// The FAT12 view over disks made by mkfs.fat, mmd and mcopy in the test, and
// over the same disks with their FAT or directories damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat_scratch.h"
#include "machine/disk_formats.h"
#include "machine/diskette_sectors.h"
#include "machine/dos.h"
#include "machine/fat12_view.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {
namespace {

// Sectors of an image in memory.
class ImageDevice : public SectorDevice {
 public:
  explicit ImageDevice(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint8_t ReadSector(uint32_t lba, uint8_t* out) override {
    ++reads;
    if ((uint64_t(lba) + 1) * 512 > bytes.size()) return 0x04;  // sector not found
    std::memcpy(out, bytes.data() + size_t(lba) * 512, 512);
    return 0;
  }
  uint8_t WriteSector(uint32_t lba, const uint8_t* in) override {
    if ((uint64_t(lba) + 1) * 512 > bytes.size()) return 0x04;
    std::memcpy(bytes.data() + size_t(lba) * 512, in, 512);
    return 0;
  }
  std::vector<uint8_t> bytes;
  int reads = 0;
};

struct Fat12View : ::testing::Test, FatScratch {
  Fat12View() : FatScratch("fat12") {}
  // The "N bytes free" mdir gives for disk.img.
  uint64_t MdirFreeBytes() {
    Sh("mdir -i " + Path("disk.img") + " :: | grep 'bytes free' > " + Path("free.txt"));
    std::ifstream in(Path("free.txt"));
    std::string line((std::istreambuf_iterator<char>(in)), {}), digits;
    for (char ch : line.substr(0, line.find("bytes")))
      if (ch >= '0' && ch <= '9') digits += ch;
    EXPECT_FALSE(digits.empty()) << line;
    return digits.empty() ? 0 : std::stoull(digits);
  }
  // A 1.44 MB disk labelled TESTDISK: README.TXT (3 clusters), a read-only
  // hidden SECRET.DAT, DOCS\NOTES.TXT, DOCS\DEEP\END.TXT and an empty EMPTY\.
  std::vector<uint8_t> NestedDisk(int kb = 1440) {
    std::string img = Path("disk.img");
    std::string readme(1300, 'r');
    readme[0] = 'R';
    HostFile("readme.txt", readme);
    HostFile("notes.txt", "notes\r\n");
    HostFile("end.txt", "the end\r\n");
    HostFile("secret.dat", "s");
    Sh("rm -f " + img + " && mkfs.fat -C -n TESTDISK " + img + " " + std::to_string(kb) + " >/dev/null");
    Sh("mmd -i " + img + " ::DOCS ::DOCS/DEEP ::EMPTY");
    Sh("mcopy -i " + img + " " + Path("readme.txt") + " ::README.TXT");
    Sh("mcopy -i " + img + " " + Path("notes.txt") + " ::DOCS/NOTES.TXT");
    Sh("mcopy -i " + img + " " + Path("end.txt") + " ::DOCS/DEEP/END.TXT");
    Sh("mcopy -i " + img + " " + Path("secret.dat") + " ::SECRET.DAT && mattrib -i " + img + " +r +h ::SECRET.DAT");
    return Bytes("disk.img");
  }
};

std::vector<std::string> Names(const std::vector<FatEntry>& entries) {
  std::vector<std::string> n;
  for (const FatEntry& e : entries) n.push_back(e.name);
  return n;
}

std::string ReadAll(FatView& v, const std::string& path) {
  FatEntry f;
  EXPECT_EQ(v.Find(path, &f), 0) << path;
  std::string out(f.size, '\0');
  uint32_t done = 0;
  EXPECT_EQ(v.Read(f, 0, out.data(), f.size, &done), 0);
  out.resize(done);
  return out;
}

TEST_F(Fat12View, ListsAndReadsWhatMtoolsWrote) {
  for (int kb : {360, 720, 1200, 1440, 2880}) {
    SCOPED_TRACE(kb);
    ImageDevice dev(NestedDisk(kb));
    FatView v(dev);
    ASSERT_EQ(v.Mount(), 0);
    std::vector<FatEntry> root;
    ASSERT_EQ(v.List("\\", &root), 0);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"TESTDISK", "DOCS", "EMPTY", "README.TXT", "SECRET.DAT"}));
    EXPECT_EQ(root[0].attributes, dosattr::kVolume);
    EXPECT_EQ(root[1].attributes & dosattr::kDirectory, dosattr::kDirectory);
    EXPECT_EQ(root[4].attributes & (dosattr::kReadOnly | dosattr::kHidden), dosattr::kReadOnly | dosattr::kHidden);
    std::string label;
    EXPECT_EQ(v.VolumeLabel(&label), 0);
    EXPECT_EQ(label, "TESTDISK");
    std::vector<FatEntry> docs;
    ASSERT_EQ(v.List("DOCS", &docs), 0);
    EXPECT_EQ(Names(docs), (std::vector<std::string>{".", "..", "DEEP", "NOTES.TXT"}));
    ASSERT_EQ(v.List("\\docs\\deep", &docs), 0);
    EXPECT_EQ(Names(docs), (std::vector<std::string>{".", "..", "END.TXT"}));
    ASSERT_EQ(v.List("\\DOCS\\DEEP\\..\\..", &docs), 0);  // ".." leads back to the root
    EXPECT_EQ(Names(docs), Names(root));
    std::string readme = ReadAll(v, "\\README.TXT");
    EXPECT_EQ(readme.size(), 1300u);
    EXPECT_EQ(readme.substr(0, 2), "Rr");
    EXPECT_EQ(ReadAll(v, "DOCS\\DEEP\\END.TXT"), "the end\r\n");
    // A read from the middle, across a sector boundary.
    FatEntry f;
    ASSERT_EQ(v.Find("README.TXT", &f), 0);
    char part[20];
    uint32_t done = 0;
    ASSERT_EQ(v.Read(f, 505, part, sizeof part, &done), 0);
    EXPECT_EQ(done, sizeof part);
    EXPECT_EQ(std::string(part, 20), std::string(20, 'r'));
    ASSERT_EQ(v.Read(f, 1290, part, sizeof part, &done), 0);
    EXPECT_EQ(done, 10u);  // up to the end of the file
    // What is not there.
    EXPECT_EQ(v.Find("NOPE.TXT", &f), doserr::kFileNotFound);
    EXPECT_EQ(v.Find("NOPE\\X.TXT", &f), doserr::kPathNotFound);
    EXPECT_EQ(v.List("README.TXT", &docs), doserr::kPathNotFound);
    EXPECT_EQ(v.Find("TESTDISK", &f), doserr::kFileNotFound);  // the label is no file
  }
}

TEST_F(Fat12View, FreeSpaceAgreesWithMinfo) {
  ImageDevice dev(NestedDisk());
  FatView v(dev);
  ASSERT_EQ(v.Mount(), 0);
  // mdir ends with "N bytes free".
  EXPECT_EQ(uint64_t(v.FreeClusters()) * v.ClusterBytes(), MdirFreeBytes());
  EXPECT_EQ(v.Geometry().clusters, 2847u);
}

TEST_F(Fat12View, NoFileSystemIsRefused) {
  std::vector<uint8_t> blank(1474560, 0xF6);
  ImageDevice dev(blank);
  FatView v(dev);
  EXPECT_EQ(v.Mount(), doserr::kGeneralFailure);
  EXPECT_FALSE(v.Mounted());
  std::vector<FatEntry> e;
  EXPECT_EQ(v.List("", &e), doserr::kGeneralFailure);
  ImageDevice none(std::vector<uint8_t>{});
  FatView w(none);
  EXPECT_EQ(w.Mount(), doserr::kSectorNotFound);
}

// Damage: the FAT entry of README.TXT's first cluster points to itself, a
// directory's cluster points back at the directory's start, and a file starts
// beyond the last cluster. Every walk ends; what is readable is read.
TEST_F(Fat12View, CorruptChainsEndAndListWhatTheyCan) {
  std::vector<uint8_t> disk = NestedDisk();
  ImageDevice clean(disk);
  FatView v0(clean);
  ASSERT_EQ(v0.Mount(), 0);
  FatEntry readme, docs;
  ASSERT_EQ(v0.Find("README.TXT", &readme), 0);
  ASSERT_EQ(v0.Find("DOCS", &docs), 0);
  const Fat12Geometry g = v0.Geometry();
  auto set_fat = [&](std::vector<uint8_t>& b, uint16_t cluster, uint16_t value) {
    for (uint32_t f = 0; f < g.fats; ++f) {
      size_t at = size_t(g.reserved_sectors + f * g.sectors_per_fat) * 512 + size_t(cluster) * 3 / 2;
      if (cluster & 1) {
        b[at] = uint8_t((b[at] & 0x0F) | (value & 0x0F) << 4);
        b[at + 1] = uint8_t(value >> 4);
      } else {
        b[at] = uint8_t(value);
        b[at + 1] = uint8_t((b[at + 1] & 0xF0) | (value >> 8));
      }
    }
  };
  set_fat(disk, readme.cluster, readme.cluster);  // a one-cluster loop
  set_fat(disk, docs.cluster, docs.cluster);      // the directory loops too
  // SECRET.DAT's entry points outside the disk.
  size_t root = size_t(g.root_sector) * 512;
  for (size_t at = root; at < root + g.root_sectors * 512u; at += 32)
    if (std::memcmp(&disk[at], "SECRET  DAT", 11) == 0) {
      disk[at + 26] = 0xF0;
      disk[at + 27] = 0x0F;
    }
  ImageDevice dev(disk);
  FatView v(dev);
  ASSERT_EQ(v.Mount(), 0);
  std::string text = ReadAll(v, "README.TXT");
  EXPECT_LE(text.size(), 1300u);  // the loop is not followed round and round
  std::vector<FatEntry> entries;
  ASSERT_EQ(v.List("DOCS", &entries), 0);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "DEEP", "NOTES.TXT"}));
  EXPECT_EQ(ReadAll(v, "SECRET.DAT"), "");
  EXPECT_LT(dev.reads, 200);  // bounded work, no walk round a loop
}

// A directory twelve levels down is listed with one walk of its path: each
// directory on the way is read once (one sector each on this disk), not
// every prefix of the path again for every level.
TEST_F(Fat12View, ADeepDirectoryCostsOneWalkOfItsPath) {
  constexpr int kDepth = 12;
  std::string img = Path("disk.img"), mmd = "mmd -i " + img, path, dos_path;
  for (int k = 0; k < kDepth; ++k) {
    path += "/L" + std::to_string(k);
    dos_path += "\\L" + std::to_string(k);
    mmd += " ::" + path;
  }
  Sh("rm -f " + img + " && mkfs.fat -C " + img + " 1440 >/dev/null && " + mmd);
  HostFile("end.txt", "end");
  Sh("mcopy -i " + img + " " + Path("end.txt") + " ::" + path + "/END.TXT");
  ImageDevice dev(Bytes("disk.img"));
  FatView v(dev);
  ASSERT_EQ(v.Mount(), 0);
  const int mounted = dev.reads;
  std::vector<FatEntry> entries;
  ASSERT_EQ(v.List(dos_path, &entries), 0);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "END.TXT"}));
  const int root_sectors = int(v.Geometry().root_sectors);
  EXPECT_LE(dev.reads - mounted, root_sectors + kDepth) << "the root, then one sector a level";
  EXPECT_EQ(ReadAll(v, dos_path + "\\END.TXT"), "end");
}

// A subdirectory entry that points back at a directory on its own path (a
// loop a damaged disk can hold) is no way into anything: the paths through
// it are refused instead of going round, the rest of the disk lists as it was.
TEST_F(Fat12View, ADirectoryLoopIsRefused) {
  std::vector<uint8_t> disk = NestedDisk();
  ImageDevice clean(disk);
  FatView v0(clean);
  ASSERT_EQ(v0.Mount(), 0);
  FatEntry docs, deep;
  ASSERT_EQ(v0.Find("DOCS", &docs), 0);
  ASSERT_EQ(v0.Find("DOCS\\DEEP", &deep), 0);
  // DOCS\DEEP made to start at DOCS's cluster; EMPTY at the root's (0).
  const size_t deep_at = size_t(deep.entry_sector) * 512 + deep.entry_offset;
  disk[deep_at + 26] = uint8_t(docs.cluster);
  disk[deep_at + 27] = uint8_t(docs.cluster >> 8);
  FatEntry empty;
  ASSERT_EQ(v0.Find("EMPTY", &empty), 0);
  const size_t empty_at = size_t(empty.entry_sector) * 512 + empty.entry_offset;
  disk[empty_at + 26] = disk[empty_at + 27] = 0;
  ImageDevice dev(disk);
  FatView v(dev);
  ASSERT_EQ(v.Mount(), 0);
  std::vector<FatEntry> entries;
  for (const char* looped : {"DOCS\\DEEP", "DOCS\\DEEP\\DEEP", "DOCS\\DEEP\\DEEP\\NOTES.TXT", "EMPTY", "EMPTY\\DOCS"}) {
    EXPECT_EQ(v.List(looped, &entries), doserr::kPathNotFound) << looped;
    FatEntry f;
    EXPECT_NE(v.Find(std::string(looped) + "\\NOTES.TXT", &f), 0) << looped;
  }
  ASSERT_EQ(v.List("DOCS", &entries), 0);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "DEEP", "NOTES.TXT"}));
  EXPECT_EQ(ReadAll(v, "DOCS\\NOTES.TXT"), "notes\r\n");
  ASSERT_EQ(v.List("DOCS\\..\\DOCS", &entries), 0) << "back up and down again is no loop";
}

// Deleting and changing attributes: fsck.fat finds the disk clean, mdir no
// longer lists the file, mattrib shows the attributes.
TEST_F(Fat12View, DeleteAndAttributesAsFsckAndMtoolsSeeThem) {
  ImageDevice dev(NestedDisk());
  FatView v(dev);
  ASSERT_EQ(v.Mount(), 0);
  const uint32_t free_before = v.FreeClusters();
  EXPECT_EQ(v.Delete("SECRET.DAT"), doserr::kAccessDenied);  // read-only
  EXPECT_EQ(v.Delete("DOCS"), doserr::kAccessDenied);
  EXPECT_EQ(v.Delete("NOPE.TXT"), doserr::kFileNotFound);
  EXPECT_EQ(v.SetAttributes("SECRET.DAT", dosattr::kArchive), 0);
  EXPECT_EQ(v.SetAttributes("DOCS", dosattr::kDirectory), doserr::kAccessDenied);
  EXPECT_EQ(v.SetAttributes("DOCS\\NOTES.TXT", dosattr::kReadOnly | dosattr::kArchive), 0);
  EXPECT_EQ(v.Delete("SECRET.DAT"), 0);
  EXPECT_EQ(v.Delete("README.TXT"), 0);
  EXPECT_EQ(v.Delete("\\DOCS\\DEEP\\END.TXT"), 0);
  EXPECT_EQ(v.FreeClusters(), free_before + 3 + 1 + 1);
  std::vector<FatEntry> root;
  ASSERT_EQ(v.List("", &root), 0);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"TESTDISK", "DOCS", "EMPTY"}));
  {
    std::ofstream out(Path("disk.img"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(dev.bytes.data()), std::streamsize(dev.bytes.size()));
  }
  Sh("fsck.fat -n " + Path("disk.img") + " >/dev/null");
  Sh("mdir -i " + Path("disk.img") + " -/ :: > " + Path("list.txt"));
  std::ifstream in(Path("list.txt"));
  std::string listing((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(listing.find("README"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("SECRET"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("END"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NOTES"), std::string::npos) << listing;
  Sh("mattrib -i " + Path("disk.img") + " ::DOCS/NOTES.TXT | grep -q '^  A    R '");
  EXPECT_EQ(MdirFreeBytes(), uint64_t(v.FreeClusters()) * 512);
}

// On the virtual PC: the view reads through INT 13h and the controller,
// takes disk time, and reads a new disk afresh after a change.
TEST_F(Fat12View, ThroughTheBiosOfTheVirtualPc) {
  NestedDisk();
  MachineConfig c;
  c.drive_type[1] = 3;  // B: 720 KB
  Machine m(c);
  std::string err;
  auto disk = LoadDiskImage(Path("disk.img"), &err);
  ASSERT_NE(disk, nullptr) << err;
  m.Drive(0).Insert(std::move(disk));
  DisketteSectors sectors(m, 0);
  FatView v(sectors);
  Nanos t0 = m.clock.Now();
  ASSERT_EQ(v.Refresh(), 0);
  EXPECT_EQ(ReadAll(v, "DOCS\\DEEP\\END.TXT"), "the end\r\n");
  EXPECT_GT(m.clock.Now() - t0, FloppyDrive::kSpinUpTime);
  // Another disk in A:: the next operation sees it.
  Sh("rm -f " + Path("other.img") + " && mkfs.fat -C -n OTHER " + Path("other.img") + " 720 >/dev/null");
  auto other = LoadDiskImage(Path("other.img"), &err);
  ASSERT_NE(other, nullptr) << err;
  m.Drive(0).Insert(std::move(other));
  ASSERT_EQ(v.Refresh(), 0);
  std::string label;
  EXPECT_EQ(v.VolumeLabel(&label), 0);
  EXPECT_EQ(label, "OTHER");
  EXPECT_EQ(v.Geometry().total_sectors, 1440);
  // No disk: drive not ready, and nothing of the old disk is listed.
  m.Drive(0).Eject();
  EXPECT_EQ(v.Refresh(), doserr::kDriveNotReady);
  std::vector<FatEntry> e;
  EXPECT_NE(v.List("", &e), 0);
  EXPECT_TRUE(e.empty());
}

// DOS on the virtual PC: A: holds the diskette's FAT12 file system.
struct DosOnA {
  Machine& m;
  static constexpr uint16_t kSeg = 0x3000;
  Regs Call(Regs r) {
    m.Int(0x21, r);
    return r;
  }
  Regs PathCall(uint16_t ax, const std::string& path, uint16_t cx = 0) {
    m.memory.WriteBlock(platform::Linear(kSeg, 0), path.c_str(), path.size() + 1);
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds = kSeg;
    r.dx = 0;
    return Call(r);
  }
  // Names find first / find next give for `pattern`, "<error N>" on failure.
  std::vector<std::string> Find(const std::string& pattern, uint8_t attributes) {
    std::vector<std::string> names;
    Regs r = PathCall(0x4E00, pattern, attributes);
    const uint32_t dta = platform::Linear(layout::kPspSegment, 0x80);
    while (!r.carry) {
      char name[13] = {};
      m.memory.ReadBlock(dta + 0x1E, name, 12);
      names.push_back(name);
      Regs next;
      next.ax = 0x4F00;
      r = Call(next);
    }
    if (r.ax != doserr::kNoMoreFiles) names.push_back("<error " + std::to_string(r.ax) + ">");
    return names;
  }
};

TEST_F(Fat12View, DosFunctionsOnDriveA) {
  NestedDisk();
  MachineConfig c;
  Machine m(c);
  std::string err;
  auto disk = LoadDiskImage(Path("disk.img"), &err);
  ASSERT_NE(disk, nullptr) << err;
  m.Drive(0).Insert(std::move(disk));
  DosOnA dos{m};
  EXPECT_EQ(dos.Find("A:\\*.*", 0), (std::vector<std::string>{"README.TXT"}));
  EXPECT_EQ(dos.Find("A:\\*.*", dosattr::kDirectory | dosattr::kHidden),
            (std::vector<std::string>{"DOCS", "EMPTY", "README.TXT", "SECRET.DAT"}));
  EXPECT_EQ(dos.Find("a:\\*.*", dosattr::kVolume), (std::vector<std::string>{"TESTDISK"}));
  EXPECT_EQ(dos.Find("A:\\DOCS\\DEEP\\*.TXT", 0), (std::vector<std::string>{"END.TXT"}));
  EXPECT_EQ(dos.Find("A:\\DOCS\\*.*", dosattr::kDirectory),
            (std::vector<std::string>{".", "..", "DEEP", "NOTES.TXT"}));
  EXPECT_EQ(dos.Find("A:\\NODIR\\*.*", 0), (std::vector<std::string>{"<error 3>"}));
  // Open, seek, read, close.
  Regs r = dos.PathCall(0x3D00, "A:\\DOCS\\DEEP\\END.TXT");
  ASSERT_FALSE(r.carry) << r.ax;
  uint16_t h = r.ax;
  Regs seek;
  seek.ax = 0x4200;
  seek.bx = h;
  seek.dx = 4;
  EXPECT_FALSE(dos.Call(seek).carry);
  Regs read;
  read.ax = 0x3F00;
  read.bx = h;
  read.cx = 100;
  read.ds = DosOnA::kSeg;
  read.dx = 0x100;
  read = dos.Call(read);
  ASSERT_FALSE(read.carry);
  std::string text(read.ax, '\0');
  m.memory.ReadBlock(platform::Linear(DosOnA::kSeg, 0x100), text.data(), text.size());
  EXPECT_EQ(text, "end\r\n");
  Regs close;
  close.ax = 0x3E00;
  close.bx = h;
  EXPECT_FALSE(dos.Call(close).carry);
  EXPECT_TRUE(dos.Call(close).carry);  // closed
  r = dos.PathCall(0x4300, "A:\\SECRET.DAT");
  EXPECT_EQ(r.cx, dosattr::kReadOnly | dosattr::kHidden | dosattr::kArchive);
  // Free space as mdir counts it.
  Regs space;
  space.ax = 0x3600;
  space.dx = 1;
  space = dos.Call(space);
  EXPECT_EQ(space.ax, 1);
  EXPECT_EQ(space.cx, 512);
  EXPECT_EQ(space.dx, 2847);
  EXPECT_EQ(uint64_t(space.bx) * 512, MdirFreeBytes());
  // A read-only file is not opened for writing, nor created over.
  EXPECT_EQ(dos.PathCall(0x3D01, "A:\\SECRET.DAT").ax, doserr::kAccessDenied);
  EXPECT_EQ(dos.PathCall(0x3C00, "A:\\SECRET.DAT").ax, doserr::kAccessDenied);
  // Deleting a read-only file as the file manager does: the attribute off
  // first. The disk, saved, is clean for fsck.fat and the file gone in mdir.
  EXPECT_EQ(dos.PathCall(0x4100, "A:\\SECRET.DAT").ax, doserr::kAccessDenied);
  EXPECT_FALSE(dos.PathCall(0x4301, "A:\\SECRET.DAT", dosattr::kArchive).carry);
  EXPECT_FALSE(dos.PathCall(0x4100, "A:\\SECRET.DAT").carry);
  EXPECT_EQ(dos.Find("A:\\*.*", dosattr::kHidden), (std::vector<std::string>{"README.TXT"}));
  ASSERT_TRUE(SaveDiskImage(*m.Drive(0).Medium(), Path("disk.img"), &err)) << err;
  Sh("fsck.fat -n " + Path("disk.img") + " >/dev/null && ! mdir -i " + Path("disk.img") + " :: | grep -q SECRET");
  // Another disk: seen by the next search.
  Sh("rm -f " + Path("other.img") + " && mkfs.fat -C " + Path("other.img") + " 720 >/dev/null && mcopy -i " +
     Path("other.img") + " " + Path("notes.txt") + " ::OTHER.TXT");
  m.Drive(0).Insert(LoadDiskImage(Path("other.img"), &err));
  EXPECT_EQ(dos.Find("A:\\*.*", 0), (std::vector<std::string>{"OTHER.TXT"}));
  // No disk: drive not ready.
  m.Drive(0).Eject();
  EXPECT_EQ(dos.Find("A:\\*.*", 0), (std::vector<std::string>{"<error 21>"}));
}

TEST(Fat12Paths, SplitAsDosDoes) {
  std::vector<std::string> n;
  EXPECT_TRUE(SplitDosPath("\\docs\\Deep\\", &n));
  EXPECT_EQ(n, (std::vector<std::string>{"DOCS", "DEEP"}));
  EXPECT_TRUE(SplitDosPath("a/b", &n));
  EXPECT_EQ(n, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(SplitDosPath("", &n));
  EXPECT_TRUE(n.empty());
  EXPECT_FALSE(SplitDosPath("a\\\\b", &n));
  EXPECT_FALSE(SplitDosPath("averyveryverylongname", &n));
}

}  // namespace
}  // namespace machine
