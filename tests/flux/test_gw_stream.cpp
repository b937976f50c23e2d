// The board's flux stream: its byte forms, index opcodes, long intervals,
// ASTABLE fill, the write's dummy tail, and streams that are cut or wrong.
#include <gtest/gtest.h>

#include "flux/gw_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"

namespace {

std::vector<uint8_t> Packed(uint8_t op, uint32_t n) {
  return {0xFF, op, uint8_t(1 | (n << 1)), uint8_t(1 | (n >> 6)), uint8_t(1 | (n >> 13)), uint8_t(1 | (n >> 20))};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GwStream, EachIntervalHasItsByteForm) {
  struct Case {
    uint32_t ticks;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {1, {1}},
      {249, {249}},
      {250, {250, 1}},
      {504, {250, 255}},
      {505, {251, 1}},
      {1524, {254, 255}},
      {1525, Cat({Packed(2, 1525 - 249), {249}})},
      {100000, Cat({Packed(2, 100000 - 249), {249}})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    flux::AppendGwInterval(&out, c.ticks);
    EXPECT_EQ(out, c.bytes) << c.ticks;
    out.push_back(0);
    flux::Flux f;
    size_t used = 0;
    std::string error;
    ASSERT_TRUE(flux::DecodeGwStream(out.data(), out.size(), 72e6, &f, &used, &error)) << error;
    EXPECT_EQ(used, out.size());
    EXPECT_EQ(f.intervals, std::vector<uint32_t>{c.ticks});
  }
  // The packed argument by hand: 1276 = 0b100_1111_1100.
  EXPECT_EQ(Packed(2, 1276), (std::vector<uint8_t>{0xFF, 2, 0xF9, 0x13, 0x01, 0x01}));
}

TEST(GwStream, ABoardsReadStreamWithIndexOpcodesDecodes) {
  // 10 ticks, an index 3 ticks later, 20 ticks, a SPACE of 5000 and 249,
  // another index at once after that transition, the end.
  const std::vector<uint8_t> s =
      Cat({{10}, Packed(1, 3), {20}, Packed(2, 5000), {249}, Packed(1, 0), {0}, {0x55, 0x66}});
  flux::Flux f;
  size_t used = 0;
  std::string error;
  ASSERT_TRUE(flux::DecodeGwStream(s.data(), s.size(), 72e6, &f, &used, &error)) << error;
  EXPECT_EQ(f.intervals, (std::vector<uint32_t>{10, 20, 5249}));
  EXPECT_EQ(f.index, (std::vector<uint64_t>{13, 5279}));
  EXPECT_EQ(used, s.size() - 2);  // what follows the end byte is not the stream's
}

TEST(GwStream, AstableFillsItsSpaceWithTransitions) {
  // 10000 ticks without data written as transitions every 90 ticks.
  const std::vector<uint8_t> s = Cat({Packed(2, 10000), Packed(3, 90), {249}, {0}});
  flux::Flux f;
  std::string error;
  ASSERT_TRUE(flux::DecodeGwStream(s.data(), s.size(), 72e6, &f, nullptr, &error)) << error;
  ASSERT_EQ(f.intervals.size(), 111u);
  for (size_t i = 0; i < 110; ++i) EXPECT_EQ(f.intervals[i], 90u);
  EXPECT_EQ(f.intervals[110], 349u);
  EXPECT_EQ(f.TotalTicks(), 10249u);
  // And a write of a long gap says it the same way.
  flux::GwWriteOptions o;
  o.astable_from_ticks = 5000;
  o.astable_ticks = 90;
  EXPECT_EQ(flux::EncodeGwWrite({10249}, o), s);
}

TEST(GwStream, AWriteEndsWithItsDummyIntervalAndTheEndByte) {
  flux::GwWriteOptions o;
  o.tail_ticks = 7200;  // 100 us at 72 MHz
  const std::vector<uint8_t> s = flux::EncodeGwWrite({48, 72, 96}, o);
  EXPECT_EQ(s, Cat({{48, 72, 96}, Packed(2, 7200 - 249), {249}, {0}}));
}

TEST(GwStream, ATrackReadRoundTripsWithItsIndexPulses) {
  flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, 500, 300);
  for (uint8_t r = 1; r <= 18; ++r) {
    flux::SectorLayout s;
    s.r = r;
    s.data.assign(512, uint8_t(r * 7));
    t.sectors.push_back(s);
  }
  flux::BitCells two = flux::EncodeTrack(t).cells;
  two.Append(flux::EncodeTrack(t).cells);
  // A damaged stretch: long intervals go as SPACE.
  for (size_t i = 60000; i < 66000; ++i) two.Set(i, false);
  flux::FluxOptions o;
  o.jitter = 0.1;
  flux::Flux f = flux::CellsToFlux(two, 72e6, o);
  const std::vector<uint8_t> s = flux::EncodeGwRead(f);
  flux::Flux back;
  std::string error;
  ASSERT_TRUE(flux::DecodeGwStream(s.data(), s.size(), 72e6, &back, nullptr, &error)) << error;
  EXPECT_EQ(back.intervals, f.intervals);
  EXPECT_EQ(back.index, f.index);
}

TEST(GwStream, ABrokenStreamIsRefusedWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  const Case cases[] = {
      {"no end byte", {10, 20, 30}, "end byte"},
      {"cut two-byte value", {10, 252}, "cut inside an interval"},
      {"cut opcode", {0xFF, 2, 3, 5}, "cut inside an opcode"},
      {"unknown opcode", Cat({Packed(9, 1), {0}}), "unknown opcode"},
      {"argument without low bit", {0xFF, 2, 2, 1, 1, 1, 0}, "low bit"},
      {"zero second byte", {251, 0, 0}, "zero second byte"},
      {"astable 0", Cat({Packed(2, 500), Packed(3, 0), {0}}), "ASTABLE period of 0"},
  };
  for (const Case& c : cases) {
    flux::Flux f;
    std::string error;
    EXPECT_FALSE(flux::DecodeGwStream(c.bytes.data(), c.bytes.size(), 72e6, &f, nullptr, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
