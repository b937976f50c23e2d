// The source analysis over boot sectors and image headers: geometry, the
// extra-sector layout, standard formats, refused sources, the volume label
// and serial number, and the used cylinders.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"

using namespace trevilon;
using copy_test::Engine;

namespace {

// A boot sector with a FAT12 BPB, as a formatter writes it.
struct Boot {
  uint8_t sectors = 18;
  uint16_t total = 2880;
  uint8_t media = 0xF0;
  uint8_t cluster = 1;
  uint8_t fat = 9;
  uint16_t root = 224;
  bool serial = true;
  bool backup = false;
  uint8_t backup_void = 0;
  bool own = false;  // the program's own format (its OEM name)
};

std::vector<uint8_t> BootSector(const Boot& b) {
  std::vector<uint8_t> s(512, 0);
  s[0x0B] = 0x00;
  s[0x0C] = 0x02;
  s[0x0D] = b.cluster;
  s[0x0E] = 1;
  s[0x10] = 2;
  s[0x11] = uint8_t(b.root);
  s[0x12] = uint8_t(b.root >> 8);
  s[0x13] = uint8_t(b.total);
  s[0x14] = uint8_t(b.total >> 8);
  s[0x15] = b.media;
  s[0x16] = b.fat;
  s[0x18] = b.sectors;
  s[0x1A] = 2;
  if (b.serial) {
    s[0x26] = 0x29;
    s[0x27] = 0x4D;
    s[0x28] = 0x3C;
    s[0x29] = 0x2B;
    s[0x2A] = 0x1A;
  }
  if (b.own) std::memcpy(&s[0x03], "VESKORAN", 8);
  if (b.backup) std::memcpy(&s[0xF0], "PCBACKUP", 8);
  s[0x1E9] = b.backup_void;
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A plain-format image (no length words): the header, then cylinder 0 of
// `cyl_sectors` sectors a head.
std::vector<uint8_t> PlainImage(const std::vector<uint8_t>& boot, unsigned cyl_sectors, uint8_t status = 1,
                                const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& at = {}) {
  std::vector<uint8_t> f(86, status);
  f[85] = 0;
  std::vector<uint8_t> cyl(cyl_sectors * 1024, 0);
  std::copy(boot.begin(), boot.end(), cyl.begin());
  for (const auto& [off, bytes] : at) std::copy(bytes.begin(), bytes.end(), cyl.begin() + off);
  f.insert(f.end(), cyl.begin(), cyl.end());
  return f;
}

std::vector<uint8_t> DirEntry(const char* name11, uint8_t attr) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  return e;
}

class SourceAnalysis : public ::testing::Test {
 protected:
  bool Analyse(const std::vector<uint8_t>& image) {
    copy_test::WriteBytes(e.Path("SRC.IMG"), image);
    SourceDrive = kImageFileDrive;
    MainScreen.SourceEditRec.Text = "C:\\SRC.IMG";
    const bool ok = AnalyseSource();
    CloseSourceImage();
    return ok;
  }
  Engine e{4, 4};
};

TEST_F(SourceAnalysis, GeometryAndStandardFormatFromTheBootSector) {
  struct Case {
    const char* what;
    Boot boot;
    uint8_t sectors, cylinders, std_sectors, std_last, layout;
  } cases[] = {
      {"1.44 MB", {}, 18, 80, 18, 79, kLayoutNormal},
      {"1.44 MB extra sector", {.backup = true}, 19, 80, 18, 79, kLayoutExtraSector},
      {"marker voided", {.backup = true, .backup_void = 1}, 18, 80, 18, 79, kLayoutNormal},
      // The program's own extra-sector format: its BPB counts the 19th sector.
      {"own 1.44 MB extra sector", {.sectors = 19, .total = 3040, .backup = true, .own = true}, 19, 80, 18, 79,
       kLayoutExtraSector},
      {"F0 with 21 sectors", {.sectors = 21, .total = 3360}, 21, 80, 18, 79, kLayoutNormal},
      {"2.88 MB", {.sectors = 36, .total = 5760, .cluster = 2}, 36, 80, 36, 79, kLayoutNormal},
      {"1.2 MB", {.sectors = 15, .total = 2400, .media = 0xF9, .fat = 7}, 15, 80, 15, 79, kLayoutNormal},
      {"720 KB", {.sectors = 9, .total = 1440, .media = 0xF9, .cluster = 2, .fat = 3, .root = 112}, 9, 80, 9, 79,
       kLayoutNormal},
      {"360 KB", {.sectors = 9, .total = 720, .media = 0xFD, .cluster = 2, .fat = 2, .root = 112}, 9, 40, 9, 39,
       kLayoutNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Analyse(PlainImage(BootSector(c.boot), c.sectors)));
    EXPECT_EQ(LastError, 0);
    EXPECT_EQ(SourceSectors, c.sectors);
    EXPECT_EQ(SourceCylinders, c.cylinders);
    EXPECT_EQ(SourceTrackBytes, c.sectors * 512);
    EXPECT_EQ(StdSectors, c.std_sectors);
    EXPECT_EQ(StdLastCylinder, c.std_last);
    EXPECT_EQ(LayoutKind, c.layout);
    EXPECT_EQ(TargetSectors, c.sectors);
    EXPECT_EQ(TargetCylinders, c.cylinders);
    EXPECT_EQ(TargetCapacity, 2u * c.sectors * 512 * c.cylinders);
    EXPECT_EQ(BytesToCopy, 2u * c.sectors * 512 * c.cylinders);
    EXPECT_EQ(SourceHasSerial, 1);
    EXPECT_EQ(VolumeSerial, 0x1A2B3C4Du);
  }
}

TEST_F(SourceAnalysis, UnusableSourcesAreRefusedWith29) {
  struct Case {
    const char* what;
    Boot boot;
    uint8_t status = 1;
  } cases[] = {
      {"media FA", {.media = 0xFA}}, {"media FC", {.media = 0xFC}}, {"media FE", {.media = 0xFE}},
      {"media below F0", {.media = 0xE5}}, {"no sectors", {.sectors = 0}}, {"41 sectors", {.sectors = 41, .total = 6560}},
      {"status 3", {}, 3}, {"no cylinders", {.total = 20}}, {"90 cylinders", {.total = 3240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Analyse(PlainImage(BootSector(c.boot), 18, c.status)));
    EXPECT_EQ(LastError, 29);
  }
  // A file shorter than its first cylinder is not read on from a stale buffer.
  auto cut = PlainImage(BootSector({}), 18);
  cut.resize(86 + 4000);
  EXPECT_FALSE(Analyse(cut));
  EXPECT_EQ(LastError, 29);
}

TEST_F(SourceAnalysis, MissingImageIs28OnTheFirstCopyAndAQuietEndLater) {
  SourceDrive = kImageFileDrive;
  MainScreen.SourceEditRec.Text = "C:\\DISK??.IMG/7";
  CopyCount = 0;
  EXPECT_FALSE(AnalyseSource());
  EXPECT_EQ(LastError, 28);
  EXPECT_EQ(SourceNumber, 7u);
  EXPECT_EQ(Series.WorkingSourceName, "C:\\DISK07.IMG");
  CopyCount = 1;
  SourceNumber = 8;
  EXPECT_FALSE(AnalyseSource());
  EXPECT_EQ(LastError, 0);
  EXPECT_EQ(Series.WorkingSourceName, "C:\\DISK08.IMG");
}

TEST_F(SourceAnalysis, VolumeLabelIsTheFirstLabelEntryInUse) {
  const unsigned root = 512 + 9 * 1024;
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> entries;
    const char* label;
  } cases[] = {
      {"after two deleted",
       {DirEntry("\xE5OLD    TXT", 0x20), DirEntry("\xE5GONE   BIN", 0x20), DirEntry("MY DISK    ", 0x08)},
       "MY DISK"},
      {"blank label, next one taken", {DirEntry("           ", 0x08), DirEntry("SECOND     ", 0x08)}, "SECOND"},
      {"after a free entry", {DirEntry("\0          ", 0), DirEntry("LATE       ", 0x08)}, "LATE"},
      {"none", {DirEntry("FILE    TXT", 0x20)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> at;
    for (size_t i = 0; i < c.entries.size(); ++i) at.push_back({unsigned(root + 32 * i), c.entries[i]});
    ASSERT_TRUE(Analyse(PlainImage(BootSector({}), 18, 1, at)));
    EXPECT_EQ(VolumeLabel, c.label);
  }
}

TEST_F(SourceAnalysis, UsedCylindersOnlyMarksTheCylindersOfAllocatedClusters) {
  UsedCylindersOnly.Checked = true;
  // Data starts at sector 33 (1 + 18 + 14); cylinder 1 starts at sector 36.
  struct Case {
    const char* what;
    std::vector<uint16_t> clusters;
    std::vector<unsigned> cylinders;
  } cases[] = {
      {"empty disk", {}, {0}},
      {"cluster 2 in cylinder 0", {2}, {0}},
      {"cluster 5 in cylinder 1", {5}, {0, 1}},
      {"last cluster", {2848}, {0, 79}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> fat(9 * 512, 0);
    fat[0] = 0xF0;
    fat[1] = fat[2] = 0xFF;
    for (uint16_t k : c.clusters) {
      const unsigned off = k + k / 2;
      if (k & 1) {
        fat[off] = uint8_t(fat[off] | 0xF0);
        fat[off + 1] = 0xFF;
      } else {
        fat[off] = 0xFF;
        fat[off + 1] = uint8_t(fat[off + 1] | 0x0F);
      }
    }
    ASSERT_TRUE(Analyse(PlainImage(BootSector({}), 18, 1, {{512, fat}})));
    std::vector<unsigned> got;
    for (unsigned cyl = 0; cyl < 85; ++cyl)
      if (CylinderStatus[cyl]) got.push_back(cyl);
    EXPECT_EQ(got, c.cylinders);
    EXPECT_EQ(BytesToCopy, c.cylinders.size() * 18432u);
    EXPECT_EQ(HighestCluster, 2848);
  }
}

}  // namespace
