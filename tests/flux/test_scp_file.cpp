// SuperCard Pro images: files laid out here from the format document read
// as it says (short tables, empty revolutions, 0-word carries), the
// program's own files read back with every sector, broken files refused.
#include <gtest/gtest.h>

#include <numeric>

#include "bytes.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"
#include "track_fixture.h"

namespace {

using flux_test::Bytes;

uint32_t Sum(const std::vector<uint8_t>& f) {
  uint32_t s = 0;
  for (size_t i = 16; i < f.size(); ++i) s += f[i];
  return s;
}

// Two tracks (0 and 1) in a table of `table` entries, two revolutions
// each of which the second is empty on track 1.
std::vector<uint8_t> HandMade(size_t table) {
  Bytes h;
  h.str("SCP").u8(0x25).u8(0x33).u8(2).u8(0).u8(1).u8(0x01).u8(0).u8(0).u8(0).le32(0);
  const size_t t0 = 16 + 4 * table;
  h.le32(uint32_t(t0)).le32(0);  // track 1's offset filled in below
  h.fill(4 * (table - 2), 0);
  // Track 0: revolution 1 of 3 words, revolution 2 of 2 words.
  h.str("TRK").u8(0);
  h.le32(8000000).le32(3).le32(4 + 24);
  h.le32(7999000).le32(2).le32(4 + 24 + 6);
  h.be16(100).be16(0).be16(5).be16(0xFFFF).be16(7);
  const size_t t1 = h.size();
  h.put_le32(20, uint32_t(t1));
  h.str("TRK").u8(1);
  h.le32(4000).le32(1).le32(4 + 24);
  h.le32(0).le32(0).le32(0);  // an empty revolution: the track had one only
  h.be16(4000);
  h.put_le32(12, Sum(h.b));
  return h.b;
}

TEST(ScpFile, AHandMadeImageReadsAsTheDocumentSays) {
  for (size_t table : {size_t(168), size_t(166), size_t(2)}) {
    flux::ScpImage img;
    std::string error;
    ASSERT_TRUE(flux::ReadScp(HandMade(table), &img, &error)) << table << ": " << error;
    EXPECT_EQ(img.tracks[0].sample_hz, 40e6);
    // 0 carries 65536 into the next word.
    EXPECT_EQ(img.tracks[0].intervals, (std::vector<uint32_t>{100, 65541, 65535, 7}));
    EXPECT_EQ(img.tracks[0].index, (std::vector<uint64_t>{0, 8000000, 15999000}));
    EXPECT_EQ(img.tracks[1].intervals, (std::vector<uint32_t>{4000}));
    EXPECT_EQ(img.tracks[1].index, (std::vector<uint64_t>{0, 4000}));  // the empty one is gone
    EXPECT_TRUE(img.tracks[2].intervals.empty());
    EXPECT_EQ(img.disk_type, 0x33);
    EXPECT_EQ(img.flags, 0x01);
  }
}

TEST(ScpFile, AResolutionSetsTheTick) {
  std::vector<uint8_t> f = HandMade(168);
  f[11] = 1;  // 50 ns
  f[12] = f[13] = f[14] = f[15] = 0;  // no checksum
  flux::ScpImage img;
  std::string error;
  ASSERT_TRUE(flux::ReadScp(f, &img, &error)) << error;
  EXPECT_EQ(img.tracks[0].sample_hz, 20e6);
}

TEST(ScpFile, ABrokenImageIsRefusedWithAReason) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* says;
  };
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "signature"},
      {"checksum", [](std::vector<uint8_t>& f) { f.back() ^= 1; }, "checksum"},
      {"cut", [](std::vector<uint8_t>& f) { f.resize(f.size() - 3); }, "checksum"},
      {"cut, no checksum", [](std::vector<uint8_t>& f) { f.resize(f.size() - 3); f[12] = f[13] = f[14] = f[15] = 0; }, "past the end"},
      {"track header", [](std::vector<uint8_t>& f) { f[16 + 4 * 168 + 3] = 9; f[12] = f[13] = f[14] = f[15] = 0; }, "TRK"},
      {"offset past the end", [](std::vector<uint8_t>& f) { f[16 + 4 * 5 + 2] = 0x7F; f[12] = f[13] = f[14] = f[15] = 0; }, "past the end"},
      {"cell width", [](std::vector<uint8_t>& f) { f[9] = 8; }, "header"},
      {"heads", [](std::vector<uint8_t>& f) { f[10] = 3; }, "header"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = HandMade(168);
    c.damage(f);
    flux::ScpImage img;
    std::string error;
    EXPECT_FALSE(flux::ReadScp(f, &img, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  flux::ScpImage img;
  std::string error;
  EXPECT_FALSE(flux::ReadScp({'S', 'C', 'P'}, &img, &error));
  EXPECT_FALSE(flux::LooksLikeScp(reinterpret_cast<const uint8_t*>("HXCPICFE........"), 16));
}

TEST(ScpFile, TheProgramsImageReadsBackWithEverySector) {
  // A 1.44 MB cylinder's two sides, two revolutions read at 72 MHz by a
  // drive 2 % slow, and one side of another cylinder with one revolution.
  flux_test::LayoutCase lc{"1.44M", 500, 300, 18, 0x6C, 22, false};
  std::vector<flux::Flux> tracks(168);
  std::vector<flux::TrackLayout> layouts(168);
  for (size_t slot : {size_t(0), size_t(1), size_t(158)}) {
    layouts[slot] = flux_test::MakeLayout(lc, uint8_t(slot / 2), uint8_t(slot & 1));
    flux::BitCells cells = flux::EncodeTrack(layouts[slot]).cells;
    if (slot < 2) cells.Append(flux::EncodeTrack(layouts[slot]).cells);
    flux::FluxOptions o;
    o.speed = 0.98;
    o.jitter = 0.1;
    o.seed = uint32_t(slot + 3);
    tracks[slot] = flux::CellsToFlux(cells, 72e6, o);
  }
  flux::ScpWriteOptions wo;
  wo.time = 1700000000;
  const std::vector<uint8_t> f = flux::WriteScp(tracks, wo);
  // The header as the document lays it out.
  EXPECT_EQ(std::string(f.begin(), f.begin() + 3), "SCP");
  EXPECT_EQ(f[3], 0);  // the footer has the version
  EXPECT_EQ(f[5], 2);
  EXPECT_EQ(f[6], 0);
  EXPECT_EQ(f[7], 158);
  EXPECT_EQ(f[8], flux::scpflag::kIndex | flux::scpflag::kTpi96 | flux::scpflag::kFooter | flux::scpflag::kOtherTool);
  EXPECT_EQ(f[10], 0);
  EXPECT_EQ(std::string(f.end() - 4, f.end()), "FPCS");
  EXPECT_EQ(f[f.size() - 5], 0x16);
  const uint32_t stored = uint32_t(f[12] | f[13] << 8 | f[14] << 16 | uint32_t(f[15]) << 24);
  EXPECT_EQ(stored, Sum(f));
  // Track 158 has one revolution of the two: its second is empty.
  const size_t t158 = size_t(f[16 + 4 * 158]) | size_t(f[17 + 4 * 158]) << 8 | size_t(f[18 + 4 * 158]) << 16;
  EXPECT_EQ(std::string(f.begin() + std::ptrdiff_t(t158), f.begin() + std::ptrdiff_t(t158) + 3), "TRK");
  EXPECT_EQ(f[t158 + 3], 158);
  EXPECT_EQ(f[t158 + 4 + 12 + 4], 0);  // second revolution's flux count

  flux::ScpImage img;
  std::string error;
  ASSERT_TRUE(flux::ReadScp(f, &img, &error)) << error;
  EXPECT_EQ(img.application, "Trevilon");
  for (size_t slot : {size_t(0), size_t(1), size_t(158)}) {
    const flux::Flux& fl = img.tracks[slot];
    ASSERT_EQ(fl.index.size(), slot < 2 ? 3u : 2u) << slot;
    // The revolution's time survives the change of clock.
    EXPECT_NEAR(double(fl.index[1]) / 40e6, double(tracks[slot].index[1]) / 72e6, 50e-9);
    flux::DecodedTrack d = flux::DecodeTrack(flux::FluxToCells(fl, 1000), flux::Encoding::kMfm);
    ASSERT_EQ(d.sectors.size(), 18u) << slot;
    for (size_t i = 0; i < 18; ++i) {
      EXPECT_EQ(d.sectors[i].outcome, flux::SectorOutcome::kOk);
      EXPECT_TRUE(d.sectors[i].data == layouts[slot].sectors[i].data);
    }
  }
  for (size_t slot = 2; slot < 158; ++slot) EXPECT_TRUE(img.tracks[slot].intervals.empty());
}

TEST(ScpFile, LongIntervalsAreCarriedByZeroWords) {
  flux::Flux fl;
  fl.sample_hz = 40e6;
  fl.intervals = {10, 65535, 65536, 65537, 200000, 20};
  fl.index = {0, std::accumulate(fl.intervals.begin(), fl.intervals.end(), uint64_t(0))};
  std::vector<flux::Flux> tracks(168);
  tracks[4] = fl;
  const std::vector<uint8_t> f = flux::WriteScp(tracks, {});
  flux::ScpImage img;
  std::string error;
  ASSERT_TRUE(flux::ReadScp(f, &img, &error)) << error;
  // 65536 itself cannot be written: a tick less, and one more for the next.
  EXPECT_EQ(img.tracks[4].intervals, (std::vector<uint32_t>{10, 65535, 65535, 65538, 200000, 20}));
  EXPECT_EQ(img.tracks[4].index, fl.index);
}

}  // namespace
