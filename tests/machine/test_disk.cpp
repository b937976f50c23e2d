// The medium model: track layout from the MFM format, fit, faults.
#include <gtest/gtest.h>

#include "machine/disk.h"

namespace machine {
namespace {

Track MakeTrack(uint8_t rate, uint16_t rpm, int sectors, uint32_t size = 512) {
  Track t;
  t.rate = rate;
  t.rpm = rpm;
  for (int i = 0; i < sectors; ++i) {
    Sector s;
    s.c = 0;
    s.h = 0;
    s.r = uint8_t(i + 1);
    s.n = 2;
    s.data.assign(size, uint8_t(i));
    t.sectors.push_back(s);
  }
  return t;
}

TEST(Disk, RatesAndCells) {
  EXPECT_EQ(RateBitsPerSecond(kRate500), 500000u);
  EXPECT_EQ(RateBitsPerSecond(kRate300), 300000u);
  EXPECT_EQ(RateBitsPerSecond(kRate250), 250000u);
  EXPECT_EQ(RateBitsPerSecond(kRate1000), 1000000u);
  Track t = MakeTrack(kRate500, 300, 0);
  EXPECT_EQ(t.Cells(), 200000u);  // 12,500 bytes
  t.rate = kRate250;
  EXPECT_EQ(t.Cells(), 100000u);  // 6,250 bytes
  t.rate = kRate300;
  t.rpm = 360;
  EXPECT_EQ(t.Cells(), 100000u);  // a 360 KB track written in a 1.2 MB drive
  t.rate = kRate1000;
  t.rpm = 300;
  EXPECT_EQ(t.Cells(), 400000u);
}

TEST(Disk, ReadableOnlyAtTheSameBitsPerRevolution) {
  Track t = MakeTrack(kRate250, 300, 0);
  EXPECT_TRUE(t.ReadableAt(kRate250, 300));
  EXPECT_TRUE(t.ReadableAt(kRate300, 360));  // 360 KB media in a 1.2 MB drive
  EXPECT_FALSE(t.ReadableAt(kRate500, 300));
  EXPECT_FALSE(t.ReadableAt(kRate250, 360));
  Track hd = MakeTrack(kRate500, 360, 0);
  EXPECT_TRUE(hd.ReadableAt(kRate500, 360));
  EXPECT_FALSE(hd.ReadableAt(kRate500, 300));
}

TEST(Disk, SectorSizes) {
  EXPECT_EQ(SectorSizeForCode(0), 128u);
  EXPECT_EQ(SectorSizeForCode(2), 512u);
  EXPECT_EQ(SectorSizeForCode(7), 16384u);
  EXPECT_EQ(SectorSizeForCode(200), 16384u);
}

TEST(Disk, LayOutFollowsTheDataSheetFormat) {
  Track t = MakeTrack(kRate500, 300, 18);
  ASSERT_TRUE(t.LayOut(0x6C));
  // 146 bytes of preamble, 12 of sync: the first IDAM at byte 158.
  EXPECT_EQ(t.sectors[0].id_cell, 158u * 16);
  // ID (10) + gap 2 (22) + sync (12) later comes the data mark.
  EXPECT_EQ(t.sectors[0].data_cell, (158u + 44) * 16);
  // Sector pitch: 62 + 512 + gap 3.
  EXPECT_EQ(t.sectors[1].id_cell - t.sectors[0].id_cell, (62u + 512 + 0x6C) * 16);
  EXPECT_EQ(t.sectors[17].DataEndCell(), (146u + 17 * 682 + 12 + 44 + 4 + 512 + 2) * 16);
  EXPECT_LE(t.sectors[17].DataEndCell(), t.Cells());
}

TEST(Disk, PerpendicularGap2) {
  Track t = MakeTrack(kRate1000, 300, 2);
  ASSERT_TRUE(t.LayOut(0x54, mfm::kGap2Perpendicular));
  EXPECT_EQ(t.sectors[0].data_cell - t.sectors[0].IdEndCell(), (41u + 12) * 16);
}

TEST(Disk, LayoutLongerThanTheTrackLosesSectors) {
  // 19 sectors with the 18-sector gap do not fit 12,500 bytes.
  Track t = MakeTrack(kRate500, 300, 19);
  EXPECT_FALSE(t.LayOut(0x6C));
  // The 19th ID still fits before the index, its data field does not.
  ASSERT_EQ(t.sectors.size(), 19u);
  EXPECT_TRUE(t.sectors[18].data_crc_error);
  EXPECT_FALSE(t.sectors[17].data_crc_error);
  for (const Sector& s : t.sectors) EXPECT_LE(s.IdEndCell(), t.Cells());
  Track twenty = MakeTrack(kRate500, 300, 20);
  EXPECT_FALSE(twenty.LayOut(0x6C));
  EXPECT_EQ(twenty.sectors.size(), 19u);
  // 21 sectors at 250 kbit/s: only those that fit survive.
  Track small = MakeTrack(kRate250, 300, 21);
  EXPECT_FALSE(small.LayOut(0x0C));
  EXPECT_EQ(small.sectors.size(), 11u);
  EXPECT_EQ(small.sectors.back().r, 11);
}

TEST(Disk, DataFieldCutByTheIndex) {
  // Find a gap with which the last ID fits but its data field does not.
  Track t = MakeTrack(kRate500, 300, 18);
  uint32_t gap = 0;
  for (uint32_t g = 0x6C; g < 0x90; ++g) {
    Track probe = t;
    probe.LayOut(g);
    if (probe.sectors.size() == 18 && probe.sectors.back().DataEndCell() > probe.Cells()) {
      gap = g;
      break;
    }
  }
  ASSERT_NE(gap, 0u);
  t.LayOut(gap);
  ASSERT_EQ(t.sectors.size(), 18u);
  EXPECT_TRUE(t.sectors.back().data_crc_error || t.sectors.back().no_data);
  EXPECT_FALSE(t.sectors[16].data_crc_error);
}

TEST(Disk, OverwriteDestroysAndDamages) {
  Track t = MakeTrack(kRate500, 300, 3);
  t.LayOut(0x6C);
  Sector& first = t.sectors[0];
  // A data field twice as long as the first sector's runs into sector 2's ID.
  uint32_t begin = first.data_cell;
  uint32_t end = first.data_cell + (4 + 1024 + 2) * 16;
  t.Overwrite(begin, end, &t.sectors[0]);
  ASSERT_EQ(t.sectors.size(), 2u);
  EXPECT_EQ(t.sectors[0].r, 1);
  EXPECT_EQ(t.sectors[1].r, 3);
  // Touching only a data field marks it bad.
  Track u = MakeTrack(kRate500, 300, 2);
  u.LayOut(0x6C);
  u.Overwrite(u.sectors[1].data_cell + 100, u.sectors[1].data_cell + 200);
  ASSERT_EQ(u.sectors.size(), 2u);
  EXPECT_TRUE(u.sectors[1].data_crc_error);
  EXPECT_FALSE(u.sectors[0].data_crc_error);
  // Wrapping past the index reaches the first sector.
  u.Overwrite(u.Cells() - 16, u.sectors[0].id_cell + 16);
  ASSERT_EQ(u.sectors.size(), 1u);
  EXPECT_EQ(u.sectors[0].r, 2);
}

TEST(Disk, TracksAndSectorLookup) {
  Disk d(FormFactor::k35);
  EXPECT_FALSE(d.Formatted());
  EXPECT_EQ(d.FindTrack(0, 0), nullptr);
  Track t = MakeTrack(kRate500, 300, 18);
  t.cylinder = 5;
  t.head = 1;
  for (auto& s : t.sectors) {
    s.c = 5;
    s.h = 1;
  }
  t.LayOut(0x6C);
  d.PutTrack(t);
  Track t0 = MakeTrack(kRate500, 300, 1);
  d.PutTrack(t0);
  ASSERT_TRUE(d.Formatted());
  EXPECT_EQ(d.Tracks().front().cylinder, 0);  // kept in order
  ASSERT_NE(d.FindTrack(5, 1), nullptr);
  EXPECT_EQ(d.FindTrack(5, 1)->sectors.size(), 18u);
  Sector* s = d.FindSector(5, 1, 7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data[0], 6);
  s->id_crc_error = true;
  EXPECT_EQ(d.FindSector(5, 1, 7), nullptr);
  // Replacing a track.
  Track empty;
  empty.cylinder = 5;
  empty.head = 1;
  d.PutTrack(empty);
  EXPECT_EQ(d.Tracks().size(), 2u);
  EXPECT_TRUE(d.FindTrack(5, 1)->sectors.empty());
  d.EraseTrack(5, 1);
  EXPECT_EQ(d.FindTrack(5, 1), nullptr);
  EXPECT_FALSE(d.WriteProtected());
  d.SetWriteProtected(true);
  EXPECT_TRUE(d.WriteProtected());
  EXPECT_FALSE(d.Modified());
}

TEST(Disk, ImageLayoutGapFitsTheTrack) {
  EXPECT_EQ(ImageLayoutGap3(18, 512, 200000), 0x6Cu);
  EXPECT_EQ(ImageLayoutGap3(9, 512, 100000), 0x50u);
  EXPECT_EQ(ImageLayoutGap3(15, 512, 166667), 0x54u);
  // 21 sectors at 500 kbit/s, 300 rpm: the table gap 0x0C fits.
  EXPECT_EQ(ImageLayoutGap3(21, 512, 200000), 0x0Cu);
  // 10 sectors at 250 kbit/s leave little room: the 800 KB gap, which a
  // 400 KB track holds too.
  uint32_t g = ImageLayoutGap3(10, 512, 100000);
  EXPECT_EQ(g, 0x14u);
  EXPECT_LE(146 + 10 * (62 + 512 + g), 6250u);
  EXPECT_EQ(ImageLayoutGap3(40, 512, 100000), 0u);
  for (uint32_t spt : {8u, 9u, 10u, 15u, 16u, 18u, 19u, 21u, 36u, 37u}) {
    uint32_t cells = spt >= 36 ? 400000 : spt >= 18 ? 200000 : spt >= 15 ? 166667 : 100000;
    Track t = MakeTrack(spt >= 36 ? kRate1000 : spt >= 15 ? kRate500 : kRate250, spt == 15 || spt == 16 ? 360 : 300,
                        int(spt));
    ASSERT_EQ(t.Cells(), cells);
    EXPECT_TRUE(t.LayOut(ImageLayoutGap3(spt, 512, cells))) << spt;
    EXPECT_EQ(t.sectors.size(), spt);
  }
}

}  // namespace
}  // namespace machine
