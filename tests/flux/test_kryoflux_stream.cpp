// KryoFlux streams: one laid out here byte by byte from the format (every
// cell form, nops, overflow, out-of-band blocks, the clocks), defaults,
// refusals, and a set of track files whose sectors all read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "bytes.h"
#include "flux/kryoflux_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "track_fixture.h"

namespace {

using flux_test::Bytes;

Bytes& Oob(Bytes& b, uint8_t type, const std::vector<uint8_t>& payload) {
  b.u8(0x0D).u8(type).le16(uint32_t(payload.size()));
  b.b.insert(b.b.end(), payload.begin(), payload.end());
  return b;
}
std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) b.le32(x);
  return b.b;
}

// Stream positions in the comments.
std::vector<uint8_t> HandMade(bool with_info) {
  Bytes b;
  if (with_info) {
    const std::string info = "name=KryoFlux DiskSystem, version=3.00s, sck=24027428.5714285, ick=3003428.5714285625";
    std::vector<uint8_t> t(info.begin(), info.end());
    t.push_back(0);
    Oob(b, 0x04, t);
  }
  b.u8(0x20);                  // 0: Flux1 32
  b.u8(0x01).u8(0x10);         // 1: Flux2 0x110 = 272
  b.u8(0x08);                  // 3: Nop1
  b.u8(0x09).u8(0xAA);         // 4: Nop2
  b.u8(0x0A).u8(0xAA).u8(0xAA);  // 6: Nop3
  b.u8(0x0C).u8(0x12).u8(0x34);  // 9: Flux3 0x1234 = 4660
  Oob(b, 0x01, Le32s({12, 5}));  // stream info at position 12
  b.u8(0x0B).u8(0x0B).u8(0x40);  // 12: Ovl16 x 2 + 0x40 = 131136
  // The index came 1000 ticks into the value that began at 12.
  Oob(b, 0x02, Le32s({12, 1000, 123456}));
  b.u8(0x0E);                  // 15: Flux1 14
  Oob(b, 0x03, Le32s({16, 0}));
  Oob(b, 0x0D, {0x0D, 0x0D, 0x0D, 0x0D});
  b.u8(0x77);                  // past the end of file block: not read
  return b.b;
}

TEST(KryoFluxStream, AHandMadeStreamReadsAsTheFormatSays) {
  flux::KryoFluxTrack t;
  std::string error;
  ASSERT_TRUE(flux::ReadKryoFluxStream(HandMade(true), &t, &error)) << error;
  EXPECT_EQ(t.flux.intervals, (std::vector<uint32_t>{32, 272, 4660, 131136, 14}));
  EXPECT_EQ(t.flux.index, (std::vector<uint64_t>{32 + 272 + 4660 + 1000}));
  EXPECT_DOUBLE_EQ(t.sck, 24027428.5714285);
  EXPECT_DOUBLE_EQ(t.ick, 3003428.5714285625);
  EXPECT_DOUBLE_EQ(t.flux.sample_hz, t.sck);
  EXPECT_NE(t.info.find("KryoFlux DiskSystem"), std::string::npos);
}

TEST(KryoFluxStream, WithoutAnInformationBlockTheClocksAreTheBoardsDefaults) {
  flux::KryoFluxTrack t;
  std::string error;
  ASSERT_TRUE(flux::ReadKryoFluxStream(HandMade(false), &t, &error)) << error;
  EXPECT_NEAR(t.sck, 24027428.57, 0.01);
  EXPECT_NEAR(t.ick, t.sck / 8, 1e-6);
}

TEST(KryoFluxStream, IndexBlocksOfOnePositionComeInTimeOrder) {
  Bytes b;
  b.u8(0x20).u8(0x01).u8(0x00);  // 32, then 256 from position 1
  Oob(b, 0x02, Le32s({1, 200, 0}));
  Oob(b, 0x02, Le32s({1, 100, 0}));
  flux::KryoFluxTrack t;
  std::string error;
  ASSERT_TRUE(flux::ReadKryoFluxStream(b.b, &t, &error)) << error;
  EXPECT_EQ(t.flux.index, (std::vector<uint64_t>{132, 232}));
}

TEST(KryoFluxStream, ABrokenStreamIsRefusedWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  Bytes no_index;
  no_index.u8(0x40);
  Oob(no_index, 0x03, Le32s({1, 2}));
  Bytes overflow;
  overflow.u8(0x40);
  Oob(overflow, 0x03, Le32s({1, 1}));
  Bytes ahead;
  ahead.u8(0x40);
  Oob(ahead, 0x01, Le32s({50, 0}));
  const Case cases[] = {
      {"cut block header", {0x20, 0x0D, 0x02}, "cut short"},
      {"block past the end", {0x20, 0x0D, 0x02, 0x20, 0x00, 1, 2}, "past the end"},
      {"cut Flux2", {0x20, 0x03}, "cut inside a flux value"},
      {"cut Flux3", {0x0C, 0x01}, "cut inside a flux value"},
      {"no flux", {0x08, 0x08}, "no flux"},
      {"no index", no_index.b, "no index"},
      {"buffer overflow", overflow.b, "overflow"},
      {"info ahead of the stream", ahead.b, "not reached"},
      {"short index block", {0x20, 0x0D, 0x02, 0x04, 0x00, 1, 2, 3, 4}, "too short"},
  };
  for (const Case& c : cases) {
    flux::KryoFluxTrack t;
    std::string error;
    EXPECT_FALSE(flux::ReadKryoFluxStream(c.bytes, &t, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(KryoFluxStream, ASetOfTrackFilesReadsWithEverySector) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kf-set-" + std::to_string(getpid()));
  fs::create_directories(dir);
  flux_test::LayoutCase lc{"720K", 250, 300, 9, 0x50, 22, false};
  for (int side = 0; side < 2; ++side) {
    flux::TrackLayout t = flux_test::MakeLayout(lc, 0, uint8_t(side));
    flux::BitCells cells = flux::EncodeTrack(t).cells;
    cells.Append(flux::EncodeTrack(t).cells);
    flux::FluxOptions o;
    o.jitter = 0.1;
    o.speed = 1.01;
    flux::Flux f = flux::CellsToFlux(cells, flux::kKryoFluxSampleHz, o);
    Bytes b;
    uint32_t pos = 0;
    uint64_t now = 0;
    size_t next = 0;
    for (uint32_t v : f.intervals) {
      while (next < f.index.size() && f.index[next] < now + v) {
        Oob(b, 0x02, Le32s({pos, uint32_t(f.index[next] - now), 0}));
        ++next;
      }
      now += v;
      if (v >= 0x0E && v <= 0xFF) {
        b.u8(v);
        pos += 1;
      } else if (v < 0x800) {
        b.u8(v >> 8).u8(v & 0xFF);
        pos += 2;
      } else {
        b.u8(0x0C).u8(v >> 8).u8(v & 0xFF);
        pos += 3;
      }
    }
    Oob(b, 0x03, Le32s({pos, 0}));
    std::ofstream(dir / ("track00." + std::to_string(side) + ".raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.b.data()), std::streamsize(b.size()));
  }
  std::ofstream(dir / "track00.0.log") << "not a stream";
  std::map<std::pair<int, int>, flux::KryoFluxTrack> set;
  std::string error;
  ASSERT_TRUE(flux::ReadKryoFluxSet(dir.string(), &set, &error)) << error;
  ASSERT_EQ(set.size(), 2u);
  for (int side = 0; side < 2; ++side) {
    const flux::KryoFluxTrack& t = set.at({0, side});
    ASSERT_EQ(t.flux.index.size(), 2u);  // the closing pulse lies past the last cell
    flux::DecodedTrack d = flux::DecodeTrack(flux::FluxToCells(t.flux, 2000), flux::Encoding::kMfm);
    ASSERT_EQ(d.sectors.size(), 9u);
    for (const flux::FoundSector& s : d.sectors) {
      EXPECT_EQ(s.outcome, flux::SectorOutcome::kOk);
      EXPECT_TRUE(s.data == flux_test::SectorBytes(0, uint8_t(side), s.r));
    }
  }
  fs::remove_all(dir);
  EXPECT_FALSE(flux::ReadKryoFluxSet(dir.string(), &set, &error));
}

}  // namespace
