// HxC images: a v1 file laid out here reads with its block interleave and
// bit order, v3 opcodes act as the format says, the program's files read
// back bit for bit (MFM and FM), broken files are refused.
#include <gtest/gtest.h>

#include "bytes.h"
#include "flux/hfe_file.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "track_fixture.h"

namespace {

using flux_test::Bytes;

// One cylinder, two sides of `side_len` bytes: side 0 byte k = k & 0xFF,
// side 1 byte k = ~k.
Bytes Header(const char* sig, uint8_t cylinders, uint16_t rate) {
  Bytes h;
  h.str(sig).u8(0).u8(cylinders).u8(2).u8(0).le16(rate).le16(300).u8(0).u8(1).le16(1).u8(0xFF).u8(0xFF);
  h.pad_to(512, 0xFF);
  return h;
}

std::vector<uint8_t> HandMadeV1(size_t side_len) {
  Bytes h = Header("HXCPICFE", 1, 250);
  h.le16(2).le16(uint32_t(2 * side_len)).pad_to(1024, 0xFF);
  const size_t blocks = (side_len + 255) / 256;
  h.pad_to(1024 + blocks * 512, 0);
  for (size_t k = 0; k < side_len; ++k) {
    h.b[1024 + (k / 256) * 512 + k % 256] = uint8_t(k);
    h.b[1024 + (k / 256) * 512 + 256 + k % 256] = uint8_t(~k);
  }
  return h.b;
}

TEST(HfeFile, AHandMadeVersion1FileReadsWithItsInterleaveAndBitOrder) {
  flux::HfeImage img;
  std::string error;
  ASSERT_TRUE(flux::ReadHfe(HandMadeV1(300), &img, &error)) << error;
  EXPECT_EQ(img.version, 1);
  EXPECT_EQ(img.bit_rate_kbps, 250);
  ASSERT_EQ(img.tracks.size(), 1u);
  for (int side = 0; side < 2; ++side) {
    const flux::BitCells& c = img.tracks[0][size_t(side)].cells;
    ASSERT_EQ(c.size(), 300u * 8) << side;
    EXPECT_EQ(c.cell_ns, 2000.0);  // 250 kbit/s MFM: 2 us cells
    for (size_t k = 0; k < 300; ++k) {
      const uint8_t want = side ? uint8_t(~k) : uint8_t(k);
      uint8_t got = 0;
      for (int b = 0; b < 8; ++b) got = uint8_t(got | c.At(8 * k + size_t(b)) << b);  // first cell in bit 0
      ASSERT_EQ(got, want) << side << " " << k;
    }
  }
}

TEST(HfeFile, Version3OpcodesActAsTheFormatSays) {
  // Side 0: 0x55, NOP, 0xAA, INDEX, 0x01, SKIP 3 of 0xF0, RAND, BITRATE 36,
  // 0x80. Side 1: twelve 0x00.
  Bytes h = Header("HXCHFEV3", 1, 250);
  h.le16(2).le16(24).pad_to(1024, 0xFF);
  h.pad_to(1536, 0);
  const uint8_t side0[] = {0x55, 0x0F, 0xAA, 0x8F, 0x01, 0xCF, 3, 0xF0, 0x2F, 0x4F, 36, 0x80};
  for (size_t k = 0; k < sizeof side0; ++k) h.b[1024 + k] = side0[k];
  flux::HfeImage img;
  std::string error;
  ASSERT_TRUE(flux::ReadHfe(h.b, &img, &error)) << error;
  EXPECT_EQ(img.version, 3);
  const flux::HfeSide& s = img.tracks[0][0];
  // Stream bits: 0x55 (8), 0xAA (8), | index | 0x01 (8), 0xF0 less 3 (5),
  // RAND (8), | rate | 0x80 (8); turned to start at the index.
  ASSERT_EQ(s.cells.size(), 8u + 8 + 8 + 5 + 8 + 8);
  auto bits = [&](size_t from, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(s.cells.At(from + i)) << i;
    return v;
  };
  EXPECT_EQ(bits(0, 8), 0x01u);          // right after the index
  EXPECT_EQ(bits(8, 5), 0xF0u >> 3);     // the skipped byte's last five bits
  ASSERT_EQ(s.weak.size(), 1u);          // RAND: eight weak cells
  EXPECT_EQ(s.weak[0], (std::pair<size_t, size_t>{13, 21}));
  EXPECT_EQ(bits(21, 8), 0x80u);
  EXPECT_EQ(bits(29, 8), 0x55u);         // before the index, now at the end
  EXPECT_EQ(bits(37, 8), 0xAAu);
  ASSERT_EQ(s.zones.size(), 1u);
  EXPECT_EQ(s.zones[0].first, 21u);
  EXPECT_DOUBLE_EQ(s.zones[0].second, 1000.0);  // 36 MHz / (2 x 36) = 500 kbit/s: 1 us cells
  // Unknown opcodes are refused.
  h.b[1024] = 0x1F;
  EXPECT_FALSE(flux::ReadHfe(h.b, &img, &error));
  EXPECT_NE(error.find("opcode"), std::string::npos) << error;
}

flux::HfeImage Encoded(flux::Encoding enc, uint16_t rate, uint8_t sectors, uint8_t n, uint8_t cylinders) {
  flux::HfeImage img;
  img.cylinders = cylinders;
  img.sides = 2;
  img.encoding = flux::HfeEncoding(enc);
  img.bit_rate_kbps = rate;
  img.rpm = 300;
  img.interface_mode = rate >= 500 ? flux::hfe::kIbmPcHd : flux::hfe::kIbmPcDd;
  for (uint8_t c = 0; c < cylinders; ++c) {
    std::array<flux::HfeSide, 2> sides;
    for (uint8_t h = 0; h < 2; ++h) {
      flux::TrackLayout t = flux::StandardTrack(enc, rate, 300);
      for (uint8_t r = 1; r <= sectors; ++r) {
        flux::SectorLayout s;
        s.c = c;
        s.h = h;
        s.r = r;
        s.n = n;
        s.gap3 = 0x1B;
        s.data = flux_test::SectorBytes(c, h, r, size_t(128) << n);
        t.sectors.push_back(s);
      }
      sides[h].cells = flux::EncodeTrack(t).cells;
    }
    img.tracks.push_back(std::move(sides));
  }
  return img;
}

TEST(HfeFile, TheProgramsFilesReadBackBitForBit) {
  struct Case {
    flux::Encoding enc;
    uint16_t rate;
    uint8_t sectors, n;
  };
  const Case cases[] = {{flux::Encoding::kMfm, 250, 9, 2}, {flux::Encoding::kMfm, 500, 18, 2}, {flux::Encoding::kFm, 250, 9, 1}};
  for (const Case& c : cases) {
    const flux::HfeImage img = Encoded(c.enc, c.rate, c.sectors, c.n, 3);
    std::vector<uint8_t> f;
    std::string error;
    ASSERT_TRUE(flux::WriteHfe(img, &f, &error)) << error;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "HXCPICFE");
    EXPECT_EQ(f[11], c.enc == flux::Encoding::kFm ? 2 : 0);
    EXPECT_EQ(f[12] | f[13] << 8, c.rate);
    // The track list: cylinder 0 right after it, both sides' bytes.
    const size_t side_bytes = (img.tracks[0][0].cells.size() * (c.enc == flux::Encoding::kFm ? 2 : 1) + 7) / 8;
    EXPECT_EQ(f[512] | f[513] << 8, 2);
    EXPECT_EQ(size_t(f[514] | f[515] << 8), 2 * side_bytes);
    flux::HfeImage back;
    ASSERT_TRUE(flux::ReadHfe(f, &back, &error)) << error;
    ASSERT_EQ(back.tracks.size(), 3u);
    for (size_t cyl = 0; cyl < 3; ++cyl) {
      for (size_t h = 0; h < 2; ++h) {
        const flux::BitCells& cells = back.tracks[cyl][h].cells;
        EXPECT_TRUE(cells.SameCells(img.tracks[cyl][h].cells)) << cyl << "/" << h;
        EXPECT_DOUBLE_EQ(cells.cell_ns, img.tracks[cyl][h].cells.cell_ns);
        // And through flux at the cells' own rate.
        flux::FluxOptions o;
        o.jitter = 0.1;
        o.speed = 1.02;
        flux::DecodedTrack d = flux::DecodeTrack(flux::FluxToCells(flux::CellsToFlux(cells, 72e6, o), cells.cell_ns), c.enc);
        ASSERT_EQ(d.sectors.size(), c.sectors);
        for (const flux::FoundSector& s : d.sectors) {
          EXPECT_EQ(s.outcome, flux::SectorOutcome::kOk) << c.rate << (c.enc == flux::Encoding::kFm ? " FM" : " MFM") << " r " << int(s.r);
          EXPECT_TRUE(s.data == flux_test::SectorBytes(uint8_t(cyl), uint8_t(h), s.r, size_t(128) << c.n));
        }
      }
    }
  }
}

TEST(HfeFile, A288MTrackHasNoVersion1Form) {
  flux::HfeImage img = Encoded(flux::Encoding::kMfm, 1000, 36, 2, 1);
  std::vector<uint8_t> f;
  std::string error;
  EXPECT_FALSE(flux::WriteHfe(img, &f, &error));
  EXPECT_NE(error.find("16-bit track length"), std::string::npos) << error;
}

TEST(HfeFile, ABrokenFileIsRefusedWithAReason) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* says;
  };
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& f) { f[3] = 'x'; }, "signature"},
      {"revision", [](std::vector<uint8_t>& f) { f[8] = 1; }, "revision"},
      {"sides", [](std::vector<uint8_t>& f) { f[10] = 3; }, "sides"},
      {"encoding", [](std::vector<uint8_t>& f) { f[11] = 7; }, "encoding"},
      {"rate", [](std::vector<uint8_t>& f) { f[12] = 0; f[13] = 0; }, "bit rate"},
      {"cut", [](std::vector<uint8_t>& f) { f.resize(1024 + 300); }, "past the end"},
      {"track list", [](std::vector<uint8_t>& f) { f[18] = 9; }, "track list"},
      {"track offset", [](std::vector<uint8_t>& f) { f[512] = 0; }, "past the end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = HandMadeV1(300);
    c.damage(f);
    flux::HfeImage img;
    std::string error;
    EXPECT_FALSE(flux::ReadHfe(f, &img, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
