#include <gtest/gtest.h>

#include <vector>

#include "state/geometry_state.h"
#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "support/harness.h"
#include "machine/disk.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

struct FormatRow {
  uint8_t code, cylinders, sectors, media, cluster, fat;
  uint16_t root, total, first_data, clusters;
};

TEST(FormatTable, StandardFormatsAndDerivedCounts) {
  const FormatRow rows[] = {
      {3, 40, 9, 0xFD, 2, 2, 112, 720, 12, 354},     {4, 80, 9, 0xF9, 2, 3, 112, 1440, 14, 713},
      {5, 80, 15, 0xF9, 1, 7, 224, 2400, 29, 2371},  {6, 80, 18, 0xF0, 1, 9, 224, 2880, 33, 2847},
      {7, 80, 36, 0xF0, 2, 9, 240, 5760, 34, 2863},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.code));
    const StandardFormat* f = FindStandardFormat(r.code);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->cylinders, r.cylinders);
    EXPECT_EQ(f->sectors, r.sectors);
    EXPECT_EQ(f->bpb, (BpbRecord{r.media, r.cluster, r.fat, r.root}));
    EXPECT_EQ(f->TotalSectors(), r.total);
    EXPECT_EQ(f->FirstDataSector(), r.first_data);
    EXPECT_EQ(f->Clusters(), r.clusters);
  }
  EXPECT_EQ(FindStandardFormat(2), nullptr);
  EXPECT_EQ(FindStandardFormat(8), nullptr);
  EXPECT_EQ(FindStandardFormat(9), nullptr);
}

// What the gaps are is judged by the revolution test below; here only what
// the tables give past their ends.
TEST(FormatTable, GapTablesPastTheirEnds) {
  EXPECT_EQ(GapTableEntry(18, true), 0x02);
  EXPECT_EQ(GapTableEntry(19, true), 0x02);
  // Beyond the tables both take the short gap of the long-track entries.
  EXPECT_EQ(GapTableEntry(20, true), 0x0C);
  EXPECT_EQ(GapTableEntry(36, true), 0x0C);
  EXPECT_EQ(GapTableEntry(38, false), 0x0C);
  EXPECT_EQ(GapTableEntry(255, false), 0x0C);
}

// Each standard format in its own drive, in the normal and the extra-sector
// layout: its sectors with the gap the program formats them with come round
// within one revolution of the virtual drive (the drive's rate and speed).
TEST(FormatTable, EveryFormatsSectorsWithItsGapFitOneRevolution) {
  struct Drive {
    uint8_t code, rate;
    uint16_t rpm;
  };
  const Drive drives[] = {{formatcode::k360, machine::kRate250, 300},
                          {formatcode::k720, machine::kRate250, 300},
                          {formatcode::k1200, machine::kRate500, 360},
                          {formatcode::k1440, machine::kRate500, 300},
                          {formatcode::k2880, machine::kRate1000, 300}};
  for (const Drive& d : drives) {
    const StandardFormat* f = FindStandardFormat(d.code);
    ASSERT_NE(f, nullptr);
    for (uint8_t layout : {kLayoutNormal, kLayoutExtraSector}) {
      const uint8_t sectors = uint8_t(f->sectors + (layout == kLayoutExtraSector ? 1 : 0));
      const uint8_t gap = FormatGapFor(sectors, d.code, layout, f->cylinders);
      SCOPED_TRACE(::testing::Message() << f->kilobytes << " KB, " << int(sectors) << " sectors, gap " << int(gap));
      machine::Track t;
      t.rate = d.rate;
      t.rpm = d.rpm;
      for (uint8_t r = 1; r <= sectors; ++r) {
        machine::Sector sec;
        sec.r = r;
        sec.data.assign(kSectorBytes, 0xF6);
        t.sectors.push_back(sec);
      }
      EXPECT_TRUE(t.LayOut(gap, machine::mfm::Gap2ForRate(d.rate)));
      ASSERT_EQ(t.sectors.size(), sectors);
      for (const machine::Sector& sec : t.sectors) {
        EXPECT_FALSE(sec.data_crc_error) << int(sec.r);
        EXPECT_LE(sec.DataEndCell(), t.Cells()) << int(sec.r);
      }
    }
  }
}

struct GapCase {
  uint8_t sectors, drive_type, layout, cylinders, gap;
};

TEST(FormatTable, SetFormatGapByDriveLayoutAndCylinders) {
  const GapCase cases[] = {
      {18, 6, kLayoutNormal, 80, 0x6C},      {18, 5, kLayoutNormal, 80, 0x02},
      {19, 6, kLayoutExtraSector, 80, 0x26}, {19, 5, kLayoutExtraSector, 80, 0x26},
      {19, 8, kLayoutExtraSector, 80, 0x26}, {19, 6, kLayoutNormal, 80, 0x25},
      {16, 5, kLayoutExtraSector, 80, 0x3C}, {16, 5, kLayoutNormal, 80, 0x38},
      {10, 4, kLayoutExtraSector, 80, 0x14}, {10, 3, kLayoutExtraSector, 40, 0x23},
      {10, 5, kLayoutExtraSector, 40, 0x23}, {10, 4, kLayoutNormal, 80, 0x2E},
      {9, 3, kLayoutNormal, 40, 0x50},       {15, 5, kLayoutNormal, 80, 0x54},
      {36, 7, kLayoutNormal, 80, 0x54},      {37, 7, kLayoutNormal, 80, 0x54},
      {37, 7, kLayoutExtraSector, 80, 0x26}, {21, 6, kLayoutNormal, 80, 0x0C},
      {21, 8, kLayoutNormal, 80, 0x0C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.sectors) << " sectors, type " << int(c.drive_type) << ", layout "
                                      << int(c.layout) << ", " << int(c.cylinders) << " cylinders");
    ProgramHarness h;
    TargetDrive = c.drive_type == 8 ? 2 : 1;
    DriveType[TargetDrive] = c.drive_type;
    TargetSectors = c.sectors;
    TargetCylinders = c.cylinders;
    LayoutKind = c.layout;
    DiskSpeed = 2;
    SkewAdvance = 9;
    FormatGap = 0x99;
    SetFormatGap();
    EXPECT_EQ(FormatGap, c.gap);
    EXPECT_EQ(SkewAdvance, 2);
  }
}

TEST(FormatTable, LoadStandardFormat) {
  ProgramHarness h;
  TargetFormatCode = formatcode::k720;
  LoadStandardFormat();
  EXPECT_EQ(StdSectors, 9);
  EXPECT_EQ(StdLastCylinder, 79);
  EXPECT_EQ(TargetMedia, 0xF9);
  EXPECT_EQ(TargetClusterSectors, 2);
  EXPECT_EQ(TargetFatSectors, 3);
  EXPECT_EQ(TargetRootEntries, 112);

  const struct {
    uint8_t code, sectors, last;
  } rows[] = {{3, 9, 39}, {5, 15, 79}, {6, 18, 79}, {7, 36, 79}};
  for (const auto& r : rows) {
    TargetFormatCode = r.code;
    LoadStandardFormat();
    EXPECT_EQ(StdSectors, r.sectors) << int(r.code);
    EXPECT_EQ(StdLastCylinder, r.last) << int(r.code);
    EXPECT_EQ(TargetBpb, FindStandardFormat(r.code)->bpb) << int(r.code);
  }

  // "As source" and the image pseudo-drive leave everything as it was.
  for (uint8_t code : {uint8_t(9), uint8_t(8), uint8_t(0)}) {
    TargetFormatCode = code;
    LoadStandardFormat();
    EXPECT_EQ(StdSectors, 36);
    EXPECT_EQ(StdLastCylinder, 79);
    EXPECT_EQ(TargetBpb, (BpbRecord{0xF0, 2, 9, 240}));
  }
}

// The sizes of a group in screen order (2.88 MB first) that pass `ok`.
template <typename F>
std::vector<uint8_t> Offered(F ok) {
  std::vector<uint8_t> v;
  for (uint8_t code : {7, 6, 5, 4, 3})
    if (ok(code)) v.push_back(code);
  return v;
}

using Codes = std::vector<uint8_t>;

TEST(FormatTable, FormatScreenSizesByDriveAndLayout) {
  const struct {
    uint8_t type;
    Codes normal, extra;
  } rows[] = {
      {3, {3}, {3}},
      {4, {4, 3}, {4}},
      {5, {6, 5, 4, 3}, {5, 3}},
      {6, {6, 5, 4, 3}, {6, 4}},
      {7, {7, 6, 5, 4, 3}, {6, 4}},
      {0, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.type));
    for (uint8_t mode : {kModeCheckThenFormat, kModeFullFormat}) {
      EXPECT_EQ(Offered([&](uint8_t c) { return FormatSizeAvailable(c, mode, kLayoutNormal, r.type); }), r.normal);
      EXPECT_EQ(Offered([&](uint8_t c) { return FormatSizeAvailable(c, mode, kLayoutExtraSector, r.type); }),
                r.extra);
    }
    // The modes that keep the disk's format offer no size at all.
    for (uint8_t mode : {kModeClearOnly, kModeRelabelOnly})
      EXPECT_EQ(Offered([&](uint8_t c) { return FormatSizeAvailable(c, mode, kLayoutNormal, r.type); }), Codes{});
  }
}

TEST(FormatTable, UnavailableSizeFallsBackToFirstInGroupOrder) {
  // 2.88 MB chosen, then the drive turns out to be a 1.2 MB one.
  EXPECT_EQ(AvailableFormatSize(7, kModeFullFormat, kLayoutNormal, 5), 6);
  // Extra-sector layout on a 1.2 MB drive: 1.44 MB goes, 1.2 MB comes first.
  EXPECT_EQ(AvailableFormatSize(6, kModeFullFormat, kLayoutExtraSector, 5), 5);
  EXPECT_EQ(AvailableFormatSize(5, kModeFullFormat, kLayoutExtraSector, 7), 6);
  EXPECT_EQ(AvailableFormatSize(7, kModeCheckThenFormat, kLayoutNormal, 4), 4);
  // An available choice stays.
  EXPECT_EQ(AvailableFormatSize(3, kModeFullFormat, kLayoutNormal, 7), 3);
  EXPECT_EQ(AvailableFormatSize(4, kModeFullFormat, kLayoutExtraSector, 6), 4);
  // Nothing available: the selection is kept.
  EXPECT_EQ(AvailableFormatSize(6, kModeClearOnly, kLayoutNormal, 6), 6);
}

TEST(FormatTable, MainScreenTargetFormats) {
  const struct {
    uint8_t type;
    Codes offered;
  } rows[] = {
      {3, {3}}, {4, {4, 3}}, {5, {6, 5, 4, 3}}, {6, {6, 5, 4, 3}}, {7, {7, 6, 5, 4, 3}},
      // An image file takes every size but 2.88 MB.
      {8, {6, 5, 4, 3}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.type));
    EXPECT_EQ(Offered([&](uint8_t c) { return TargetFormatAvailable(c, true, kLayoutNormal, r.type); }), r.offered);
    // Without conversion, or with the extra-sector layout, only "as source".
    EXPECT_EQ(Offered([&](uint8_t c) { return TargetFormatAvailable(c, false, kLayoutNormal, r.type); }), Codes{});
    EXPECT_EQ(Offered([&](uint8_t c) { return TargetFormatAvailable(c, true, kLayoutExtraSector, r.type); }),
              Codes{});
    EXPECT_TRUE(TargetFormatAvailable(9, false, kLayoutExtraSector, r.type));
    EXPECT_TRUE(TargetFormatAvailable(9, true, kLayoutNormal, r.type));
  }
}

TEST(FormatTable, SkewOptionOnlyWhenFormattingTheNormalLayout) {
  EXPECT_TRUE(SkewOptionAvailable(kModeCheckThenFormat, kLayoutNormal));
  EXPECT_TRUE(SkewOptionAvailable(kModeFullFormat, kLayoutNormal));
  EXPECT_FALSE(SkewOptionAvailable(kModeFullFormat, kLayoutExtraSector));
  EXPECT_FALSE(SkewOptionAvailable(kModeClearOnly, kLayoutNormal));
  EXPECT_FALSE(SkewOptionAvailable(kModeRelabelOnly, kLayoutNormal));
}

}  // namespace
