#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "state/geometry_state.h"
#include "support/fat_judges.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "format/boot_sector.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;
using namespace format_judges;

namespace {

// The boot template as first drawn up, with m1 and m2 filled in.
const uint8_t kDrawnUpCode[107] = {
    0x8C, 0xC8, 0x3D, 0x00, 0x7C, 0x74, 0x02, 0xCD, 0x20, 0xFA, 0xB8, 0xC0, 0x07, 0x8E, 0xC0, 0x8E,
    0xD8, 0xBE, 0x00, 0x00, 0xBF, 0x00, 0x02, 0xB9, 0x00, 0x01, 0xF3, 0xA5, 0xEA, 0x61, 0x00, 0xE0,
    0x07, 0xFB, 0xBE, 0xAB, 0x02, 0xE8, 0x36, 0x00, 0xB8, 0x01, 0x02, 0xB9, 0x01, 0x00, 0xBB, 0x00,
    0x00, 0xBA, 0x80, 0x00, 0xCD, 0x13, 0x26, 0x81, 0x3E, 0xFE, 0x01, 0x55, 0xAA, 0x74, 0x1A, 0xBE,
    0xF3, 0x02, 0xE8, 0x19, 0x00, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0x06, 0xB4, 0x00, 0xCD, 0x16, 0xEB,
    0xF4, 0xB4, 0x00, 0xCD, 0x16, 0x33, 0xD2, 0xCD, 0x19, 0xEA, 0x00, 0x00, 0xC0, 0x07, 0xB4, 0x0E,
    0xFC, 0xAC, 0x08, 0xC0, 0x74, 0x04, 0xCD, 0x10, 0xEB, 0xF7, 0xC3,
};

TEST(BootTemplate, HeaderAsDrawnUp) {
  const uint8_t header[0x40] = {0xEB, 0x3E, 0x90, 'V', 'E', 'S', 'K', 'O', 'R', 'A', 'N', 0x00, 0x02, 0x01, 0x01,
                                0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29};
  EXPECT_TRUE(std::equal(header, header + 0x40, BootTemplate.begin()));
}

TEST(BootTemplate, CodeDiffersOnlyWhereMended) {
  // The DOS guard's compare became a mask, the carry of the hard-disk read
  // is tested (two bytes gained in the key loop), and the master boot
  // record is entered at 0000:7C00.
  std::vector<int> differing;
  for (int i = 0; i < 107; ++i)
    if (BootTemplate[0x40 + i] != kDrawnUpCode[i]) differing.push_back(0x40 + i);
  const std::vector<int> mended = {0x42, 0x43, 0x44,  // and ax,0F83Fh
                                   0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82,
                                   0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
                                   0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,  // jc and the shifted tail
                                   0x9A, 0x9B, 0x9C, 0x9D};                   // jmp 0000:7C00
  for (int at : differing) EXPECT_NE(std::find(mended.begin(), mended.end(), at), mended.end()) << std::hex << at;
  // Everything before the read and from the print routine on is unchanged.
  EXPECT_TRUE(std::equal(kDrawnUpCode + 0x05, kDrawnUpCode + 0x36, BootTemplate.begin() + 0x45));
  EXPECT_TRUE(std::equal(kDrawnUpCode + 0x5E, kDrawnUpCode + 107, BootTemplate.begin() + 0x9E));
  EXPECT_EQ(BootTemplate[0x99], 0xEA);
}

class CylinderZero : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocateBuffers();
    SwapTrackBuffers();
  }
  void Target(uint8_t code, uint8_t layout) {
    TargetFormatCode = code;
    LayoutKind = layout;
    LoadStandardFormat();
    TargetSectors = uint8_t(StdSectors + (layout == kLayoutExtraSector ? 1 : 0));
    TargetCylinders = uint8_t(StdLastCylinder + 1);
  }
  std::vector<uint8_t> Cylinder() {
    std::vector<uint8_t> v(2u * TargetSectors * 512);
    platform::ReadMemory(DmaBuffer, 0, v.data(), v.size());
    return v;
  }
  // The whole disk: cylinder 0 from the buffer, every other sector as
  // FORMAT TRACK leaves it.
  std::vector<uint8_t> Disk() {
    std::vector<uint8_t> v = Cylinder();
    v.resize(2u * TargetSectors * 512 * TargetCylinders, kDataAreaFiller);
    return v;
  }
  ProgramHarness h;
};

TEST_F(CylinderZero, PlainFormatWithoutLabelOrSerial) {
  Target(formatcode::k1440, kLayoutNormal);
  BuildCylinderZero("", 0x12345678, false);
  std::vector<uint8_t> c = Cylinder();
  EXPECT_EQ(c[bootsec::kSignature], 0);
  EXPECT_TRUE(std::all_of(&c[bootsec::kSerial], &c[bootsec::kSerial + 4], [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(&c[bootsec::kLabel], &c[bootsec::kLabel + 11], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0x36]), 8), "FAT12   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[3]), 8), "VESKORAN");
  EXPECT_EQ(c[0x1FE], 0x55);
  EXPECT_EQ(c[0x1FF], 0xAA);
  // BPB.
  EXPECT_EQ(c[0x0D], 1);
  EXPECT_EQ(c[0x11] | c[0x12] << 8, 224);
  EXPECT_EQ(c[0x13] | c[0x14] << 8, 2880);
  EXPECT_EQ(c[0x15], 0xF0);
  EXPECT_EQ(c[0x16], 9);
  EXPECT_EQ(c[0x18], 18);
  EXPECT_EQ(c[0x1A], 2);
  // Messages behind the template, the rest of the sector zero.
  EXPECT_EQ(std::memcmp(&c[171], kBootMessage1, sizeof kBootMessage1), 0);
  EXPECT_EQ(std::memcmp(&c[171 + 72], kBootMessage2, sizeof kBootMessage2), 0);
  EXPECT_TRUE(std::all_of(&c[171 + 133], &c[0x1FE], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(c[0x63] | c[0x64] << 8, 0x02AB);
  EXPECT_EQ(c[0x82] | c[0x83] << 8, 0x02F3);
  // Both FATs F0 FF FF then zeros; the root directory all zero.
  for (int fat = 0; fat < 2; ++fat) {
    const size_t at = 512 + fat * 9 * 512u;
    EXPECT_EQ(c[at], 0xF0);
    EXPECT_EQ(c[at + 1], 0xFF);
    EXPECT_EQ(c[at + 2], 0xFF);
    EXPECT_TRUE(std::all_of(&c[at + 3], &c[at + 9 * 512], [](uint8_t b) { return b == 0; }));
  }
  const size_t root = 512 + 18 * 512;
  EXPECT_TRUE(std::all_of(&c[root], &c[root + 224 * 32], [](uint8_t b) { return b == 0; }));
  // From sector 15 of head 1 (the first data sector, 33) on: 0xF6.
  EXPECT_TRUE(std::all_of(&c[33 * 512], c.data() + c.size(), [](uint8_t b) { return b == 0xF6; }));
}

TEST_F(CylinderZero, LabelSerialAndExtraSectorMarks) {
  Target(formatcode::k1440, kLayoutExtraSector);
  BuildCylinderZero("", 0, true);
  std::vector<uint8_t> c = Cylinder();
  EXPECT_EQ(c[0x18], 19);
  EXPECT_EQ(c[0x13] | c[0x14] << 8, 3040);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[240]), 8), "PCBACKUP");
  EXPECT_EQ(c[480], 2);
  EXPECT_EQ(c[487], 0);
  EXPECT_EQ(c[489], 0);
  const size_t root = 512 + 18 * 512;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0x2B]), 11), "NO NAME    ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[root]), 11), "TREVILONCPS");
  EXPECT_EQ(c[root + 11], 0x01);
  EXPECT_TRUE(std::all_of(&c[root + 12], &c[root + 32], [](uint8_t b) { return b == 0; }));
  // The messages sit behind the marker, where the boot program finds them.
  EXPECT_EQ(std::memcmp(&c[248], kBootMessage1, sizeof kBootMessage1), 0);
  EXPECT_EQ(std::memcmp(&c[248 + 72], kBootMessage2, sizeof kBootMessage2), 0);
  EXPECT_EQ(c[0x63] | c[0x64] << 8, 0x0200 + 248);
  EXPECT_EQ(c[0x82] | c[0x83] << 8, 0x0200 + 248 + 72);

  BuildCylinderZero("BACKUP 1", 0x1234ABCD, true);
  c = Cylinder();
  EXPECT_EQ(c[0x26], 0x29);
  EXPECT_EQ(c[0x27] | c[0x28] << 8 | c[0x29] << 16 | uint32_t(c[0x2A]) << 24, 0x1234ABCDu);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0x2B]), 11), "BACKUP 1   ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[root]), 11), "BACKUP 1   ");
  EXPECT_EQ(c[root + 11], 0x28);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[root + 32]), 11), "TREVILONCPS");
}

TEST_F(CylinderZero, LabelEntryDatedFromTheClock) {
  Target(formatcode::k720, kLayoutNormal);
  const platform::dos::Date d = platform::dos::GetDate();
  const platform::dos::Time t = platform::dos::GetTime();
  WriteLabelEntry(1024, "WORK");
  std::vector<uint8_t> c = Cylinder();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[1024]), 11), "WORK       ");
  EXPECT_EQ(c[1024 + 11], 0x28);
  EXPECT_EQ(c[1024 + 22] | c[1024 + 23] << 8, t.hour * 2048 + t.minute * 32);
  EXPECT_EQ(c[1024 + 24] | c[1024 + 25] << 8, (d.year - 1980) * 512 + d.month * 32 + d.day);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0x2B]), 11), "WORK       ");
  // An empty label clears the slot and leaves the boot sector alone, but
  // for the "NO NAME" a boot sector with the extended signature shows.
  platform::Poke8(DmaBuffer, 0x26, 0);
  WriteLabelEntry(1024, "");
  c = Cylinder();
  EXPECT_TRUE(std::all_of(&c[1024], &c[1056], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&c[0x2B]), 11), "WORK       ");
  platform::Poke8(DmaBuffer, 0x26, 0x29);
  WriteLabelEntry(1024, "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&Cylinder()[0x2B]), 11), "NO NAME    ");
}

TEST(Serial, FromFieldAndClock) {
  bool up = true;
  EXPECT_EQ(FieldSerial("1234-ABCD", &up), 0x1234ABCDu);
  EXPECT_FALSE(up);
  EXPECT_EQ(FieldSerial("12/34", &up), 0x1234u);
  EXPECT_TRUE(up);
  EXPECT_EQ(FieldSerial("abc-def", &up), 0xABCDEFu);
  EXPECT_EQ(FieldSerial("", &up), 0u);
  EXPECT_FALSE(up);
  EXPECT_EQ(FieldSerial("zz?? x", &up), 0u);
  // Ten digits: the last eight count.
  EXPECT_EQ(FieldSerial("FF12345678", &up), 0x12345678u);
  // 1999-12-31 23:59:58.99: high (0x0C1F + 0x3A63), low (0x173B + 1999).
  EXPECT_EQ(SerialFromDateTime(1999, 12, 31, 23, 59, 58, 99), (uint32_t(0x0C1F + 0x3A63) << 16) | (0x173B + 1999));
  // Both sums wrap at 16 bits.
  EXPECT_EQ(SerialFromDateTime(65535, 12, 31, 23, 59, 59, 99) & 0xFFFF, uint32_t((0x173B + 65535) & 0xFFFF));
}

TEST(VolumeLabel, MadeValidForTheDirectory) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"disk01", "DISK01"},         {"A/B", "A_B"},          {"WHAT?", "WHAT_"},
      {"a.b*c+d,e", "A_B_C_D_E"},   {"LONGER THAN ELEVEN", "LONGER THAN"},
      {"   ", ""},                  {"", ""},                {"x[1]|y", "X_1__Y"},
      {"\x01tab\x7f", "_TAB_"},     {"\xE5XY", "\x05XY"},   {"12345678901", "12345678901"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidVolumeLabel(c.in), c.out) << c.in;
}

TEST(ClusterFit, DoublesOnlyWhereTheFatFallsShort) {
  // 1.2 MB with the extra sector: 2,531 clusters, 7 FAT sectors address 2,387.
  EXPECT_EQ(FittingClusterSectors(2560, 1, 7, 224), 2);
  for (const auto& f : kStandardFormats) {
    EXPECT_EQ(FittingClusterSectors(f.TotalSectors(), f.bpb.ClusterSectors, f.bpb.FatSectors, f.bpb.RootEntries),
              f.bpb.ClusterSectors);
  }
  EXPECT_EQ(FittingClusterSectors(800, 2, 2, 112), 2);
  EXPECT_EQ(FittingClusterSectors(1600, 2, 3, 112), 2);
  EXPECT_EQ(FittingClusterSectors(3040, 1, 9, 224), 1);
}

// Every layout the format screen can write, judged by the tools.
struct LayoutCase {
  uint8_t code, layout;
  unsigned sectors, cylinders, cluster, total;
  uint8_t media;
};

const LayoutCase kLayouts[] = {
    {formatcode::k360, kLayoutNormal, 9, 40, 2, 720, 0xFD},
    {formatcode::k720, kLayoutNormal, 9, 80, 2, 1440, 0xF9},
    {formatcode::k1200, kLayoutNormal, 15, 80, 1, 2400, 0xF9},
    {formatcode::k1440, kLayoutNormal, 18, 80, 1, 2880, 0xF0},
    {formatcode::k2880, kLayoutNormal, 36, 80, 2, 5760, 0xF0},
    {formatcode::k360, kLayoutExtraSector, 10, 40, 2, 800, 0xFD},
    {formatcode::k720, kLayoutExtraSector, 10, 80, 2, 1600, 0xF9},
    {formatcode::k1200, kLayoutExtraSector, 16, 80, 2, 2560, 0xF9},
    {formatcode::k1440, kLayoutExtraSector, 19, 80, 1, 3040, 0xF0},
};

TEST_F(CylinderZero, EveryLayoutPassesTheTools) {
  TempDir dir;
  for (const auto& l : kLayouts) {
    for (const char* label : {"TREVILON 01", ""}) {
      SCOPED_TRACE(::testing::Message() << "format " << int(l.code) << " layout " << int(l.layout) << " label '"
                                        << label << "'");
      Target(l.code, l.layout);
      BuildCylinderZero(label, 0xCAFE0042, true);
      const std::string image = dir.path + "/disk.img";
      WriteBytes(image, Disk());
      ExpectFsckClean(image);
      ExpectMinfo(image, {l.sectors, 2, l.cylinders, l.cluster, l.total, l.media});
      std::string listing;
      EXPECT_EQ(MdirLabel(image, &listing), label);
      if (l.layout == kLayoutExtraSector) {
        EXPECT_NE(listing.find("TREVILON CPS"), std::string::npos) << listing;
      }
      if (*label) {
        EXPECT_NE(listing.find("Serial Number is CAFE-0042"), std::string::npos) << listing;
      }
      ExpectFillsAndReadsBack(image, dir.path);
    }
  }
}

}  // namespace
