// Block transfers of the virtual PC against the byte-at-a-time accesses they
// stand for: the machine's memory blocks across the graphics window and the
// 1 MiB wrap, and XMS moves between and within conventional and extended
// memory, overlapping ones included.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "machine/machine.h"

using namespace machine;

namespace {

struct Span {
  const char* name;
  uint32_t linear;
  size_t length;
};

class BlockTransfer : public ::testing::TestWithParam<Span> {
 protected:
  // Two machines in the same state: one takes blocks, the other bytes.
  Machine block{MachineConfig{}};
  Machine bytes{MachineConfig{}};

  void BothVga(uint16_t index_port, uint8_t index, uint8_t value) {
    for (Machine* m : {&block, &bytes}) {
      m->vga.PortWrite(index_port, index);
      m->vga.PortWrite(uint16_t(index_port + 1), value);
    }
  }
  void SetUp() override {
    std::mt19937 rng(5);
    for (uint32_t a = 0; a < kRealModeSize; ++a) {
      const uint8_t v = uint8_t(rng());
      block.memory.Write8(a, v);
      bytes.memory.Write8(a, v);
    }
    for (int p = 0; p < 4; ++p)
      for (uint32_t off = 0; off < Vga::kPlaneSize; ++off) {
        const uint8_t v = uint8_t(rng());
        block.vga.SetPlane(p, uint16_t(off), v);
        bytes.vga.SetPlane(p, uint16_t(off), v);
      }
    BothVga(Vga::kSeqIndex, 4, 0x06);  // planar
    BothVga(Vga::kGcIndex, 6, 0x05);   // graphics, window at A0000
  }
  bool SameState() {
    for (uint32_t a = 0; a < kRealModeSize; ++a)
      if (block.memory.Read8(a) != bytes.memory.Read8(a)) return false;
    for (int p = 0; p < 4; ++p) {
      if (block.vga.Latch(p) != bytes.vga.Latch(p)) return false;
      for (uint32_t off = 0; off < Vga::kPlaneSize; ++off)
        if (block.vga.Plane(p, uint16_t(off)) != bytes.vga.Plane(p, uint16_t(off))) return false;
    }
    return block.vga.PictureChanges() == bytes.vga.PictureChanges();
  }
};

// Under two write modes: data as it is (whole runs) and write mode 2 (byte by byte).
TEST_P(BlockTransfer, BlocksDoWhatTheirBytesDo) {
  const Span& s = GetParam();
  std::mt19937 rng(uint32_t(s.linear));
  for (uint8_t write_mode : {0, 2}) {
    SCOPED_TRACE(int(write_mode));
    BothVga(Vga::kGcIndex, 5, write_mode);
    std::vector<uint8_t> data(s.length);
    for (auto& b : data) b = uint8_t(rng());
    block.WriteBlock(s.linear, data.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i) bytes.Write8(uint32_t(s.linear + i), data[i]);
    ASSERT_TRUE(SameState());

    std::vector<uint8_t> got(s.length), want(s.length);
    block.ReadBlock(s.linear + 3, got.data(), got.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = bytes.Read8(uint32_t(s.linear + 3 + i));
    EXPECT_EQ(got, want);
    ASSERT_TRUE(SameState());
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, BlockTransfer,
                         ::testing::Values(Span{"Conventional", 0x12345, 700}, Span{"IntoWindow", 0x9FF00, 0x300},
                                           Span{"InWindow", 0xA1234, 500}, Span{"OutOfWindow", 0xAFF80, 0x100},
                                           Span{"OverWholeWindow", 0x9FFF0, 0x10020},
                                           Span{"WrapsAt1MiB", 0xFFF80, 0x100},
                                           Span{"StartsPast1MiB", 0x10FFF0, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows (a sprite plane, a screen column) against the bytes they stand for,
// under data as it is and write mode 2: offsets that wrap at the end of the
// segment, one row split by the wrap, and one host row for every screen row.
class RowTransfer : public BlockTransfer {};

TEST_F(RowTransfer, RowsDoWhatTheirBytesDo) {
  struct Case {
    uint16_t seg, off, stride;
    size_t host_stride;
    uint16_t width, rows;
  } cases[] = {{0xA000, 0xFF60, 80, 48, 48, 5},  // rows past the segment's end, one split
               {0xA000, 1000, 80, 0, 3, 10},     // the same three bytes on every row
               {0x1234, 0xFFF0, 320, 40, 40, 3},   // conventional, wrapping in the segment
               {0x2000, 0x0100, 80, 2, 2, 116}};   // conventional: a sprite's sheet slices
  std::mt19937 rng(9);
  for (uint8_t write_mode : {0, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.off);
      SCOPED_TRACE(int(write_mode));
      BothVga(Vga::kGcIndex, 5, write_mode);
      std::vector<uint8_t> data(c.host_stride * c.rows + c.width);
      for (auto& b : data) b = uint8_t(rng());
      block.WriteRows(c.seg, c.off, c.stride, data.data(), c.host_stride, c.width, c.rows);
      for (uint32_t r = 0; r < c.rows; ++r)
        for (uint32_t i = 0; i < c.width; ++i)
          bytes.Write8((uint32_t(c.seg) << 4) + uint16_t(c.off + r * c.stride + i), data[r * c.host_stride + i]);
      ASSERT_TRUE(SameState());
      std::vector<uint8_t> got(size_t(c.width) * c.rows), want(got.size());
      block.ReadRows(c.seg, c.off, c.stride, got.data(), c.width, c.width, c.rows);
      for (uint32_t r = 0; r < c.rows; ++r)
        for (uint32_t i = 0; i < c.width; ++i)
          want[r * c.width + i] = bytes.Read8((uint32_t(c.seg) << 4) + uint16_t(c.off + r * c.stride + i));
      EXPECT_EQ(got, want);
      ASSERT_TRUE(SameState());
    }
  }
}

// XMS moves against a move through a copy of the whole source taken first.
struct MoveCase {
  const char* name;
  bool src_conv, dst_conv;
  uint32_t src, dst;  // seg:off for conventional memory, else offset in the block
  uint32_t length;
};

class XmsMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(XmsMove, MovesAsThroughACopyOfTheSource) {
  const MoveCase& c = GetParam();
  MachineConfig config;
  config.extended_kb = 1024;
  Machine m{config};
  Regs r;
  r.ax = 0x4310;
  m.Int(0x2F, r);
  const FarPtr entry{r.bx, r.es};
  r = Regs{};
  r.ax = 0x0900;
  r.dx = 512;
  m.CallFar(entry, r);
  ASSERT_EQ(r.ax, 1);
  const uint16_t handle = r.dx;
  const uint32_t base = 0;  // the first block starts the extended memory

  std::mt19937 rng(9);
  for (uint32_t a = 0; a < kRealModeSize; ++a) m.memory.Write8(a, uint8_t(rng()));
  for (uint32_t a = 0; a < 512 * 1024; ++a) m.memory.Extended()[base + a] = uint8_t(rng());
  constexpr uint32_t kRecord = 0x500;
  auto linear = [](uint32_t seg_off) { return platform::Linear(uint16_t(seg_off >> 16), uint16_t(seg_off)); };
  auto read = [&](bool conv, uint32_t where, uint32_t i) {
    return conv ? m.memory.Read8(linear(where) + i) : m.memory.Extended()[base + where + i];
  };
  std::vector<uint8_t> source(c.length);
  for (uint32_t i = 0; i < c.length; ++i) source[i] = read(c.src_conv, c.src, i);
  // What every byte of both sides should hold afterwards.
  std::vector<uint8_t> low(kRealModeSize), high(512 * 1024);
  for (uint32_t a = 0; a < kRealModeSize; ++a) low[a] = m.memory.Read8(a);
  for (uint32_t a = 0; a < high.size(); ++a) high[a] = m.memory.Extended()[base + a];
  for (uint32_t i = 0; i < c.length; ++i) {
    if (c.dst_conv) low[(linear(c.dst) + i) & 0xFFFFF] = source[i];
    else high[c.dst + i] = source[i];
  }
  m.memory.Write32(kRecord, c.length);
  m.memory.Write16(kRecord + 4, c.src_conv ? 0 : handle);
  m.memory.Write32(kRecord + 6, c.src);
  m.memory.Write16(kRecord + 10, c.dst_conv ? 0 : handle);
  m.memory.Write32(kRecord + 12, c.dst);
  // The record itself is conventional memory the move must not reach.
  for (uint32_t i = 0; i < 16; ++i) low[kRecord + i] = m.memory.Read8(kRecord + i);
  Regs mr;
  mr.ax = 0x0B00;
  mr.ds = 0;
  mr.si = kRecord;
  m.CallFar(entry, mr);
  ASSERT_EQ(mr.ax, 1);
  size_t low_wrong = 0, high_wrong = 0;
  for (uint32_t a = 0; a < kRealModeSize; ++a) low_wrong += m.memory.Read8(a) != low[a];
  for (uint32_t a = 0; a < high.size(); ++a) high_wrong += m.memory.Extended()[base + a] != high[a];
  EXPECT_EQ(low_wrong, 0u);
  EXPECT_EQ(high_wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, XmsMove,
    ::testing::Values(MoveCase{"ConventionalToExtended", true, false, 0x20000010, 0x1000, 18432},
                      MoveCase{"ExtendedToConventional", false, true, 0x4000, 0x30000000, 18432},
                      MoveCase{"ExtendedForwardOverlap", false, false, 0x1000, 0x1100, 0x2000},
                      MoveCase{"ExtendedBackwardOverlap", false, false, 0x1100, 0x1000, 0x2000},
                      MoveCase{"ConventionalForwardOverlap", true, true, 0x40000000, 0x40000100, 0x2000},
                      MoveCase{"ConventionalBackwardOverlap", true, true, 0x40000100, 0x40000000, 0x2000},
                      MoveCase{"ConventionalWrapsAt1MiB", true, false, 0xFFFF0000, 0x800, 0x100},
                      MoveCase{"IntoConventionalWrap", false, true, 0x800, 0xFFFF0000, 0x100},
                      MoveCase{"Nothing", true, false, 0x20000000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
