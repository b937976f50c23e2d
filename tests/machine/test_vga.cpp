/*
 * Drives the emulated VGA through its ports and memory window as a guest program would, then
 * checks planes, latches, registers, status bits and rendered pixels. The fixture starts in the
 * planar 16-colour layout, and its helpers wrap the index and data port pairs. Many tests pin
 * single rules with worked values; others compare whole results: the renderer against a picture
 * computed pixel by pixel from the registers, and block memory access against a twin fed byte by
 * byte. Rendered output depends on the attribute index's display bit and, in text mode, on the
 * virtual clock that tests advance by hand.
 */
#include "machine/vga.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace machine {
namespace {

class VgaTest : public ::testing::Test {
 protected:
  // Members are constructed in this order, and vga is built from the two before it, so it must
  // stay last.
  Clock clock;
  Memory memory{0};
  Vga vga{clock, memory};

  void Seq(uint8_t i, uint8_t v) {
    vga.PortWrite(0x3C4, i);
    vga.PortWrite(0x3C5, v);
  }
  void Gc(uint8_t i, uint8_t v) {
    vga.PortWrite(0x3CE, i);
    vga.PortWrite(0x3CF, v);
  }
  void Crtc(uint8_t i, uint8_t v) {
    vga.PortWrite(0x3D4, i);
    vga.PortWrite(0x3D5, v);
  }
  // Port 0x3C0 takes index and data in turn, and reading 0x3DA makes the next write an index.
  // Selecting a register without bit 0x20 blanks the picture to the border, so the last write sets
  // that bit again. It also leaves the port waiting for data: a test that writes 0x3C0 directly
  // must read 0x3DA first.
  void Attr(uint8_t i, uint8_t v) {
    vga.PortRead(0x3DA);
    vga.PortWrite(0x3C0, i);
    vga.PortWrite(0x3C0, v);
    vga.PortWrite(0x3C0, 0x20);
  }
  void SetDac(uint8_t i, uint8_t r, uint8_t g, uint8_t b) {
    vga.PortWrite(0x3C8, i);
    vga.PortWrite(0x3C9, r);
    vga.PortWrite(0x3C9, g);
    vga.PortWrite(0x3C9, b);
  }
  // Planar 16-colour layout as mode 0x12 has it.
  void Planar() {
    // Sequencer 4 turns odd/even and chain 4 addressing off, so one address reaches the same
    // offset in all planes. Graphics register 6 selects graphics with the 64 KiB window at A0000,
    // register 5 selects read and write mode 0, and attribute 0x10 selects graphics output.
    Seq(4, 0x06);
    Gc(6, 0x05);
    Gc(5, 0x00);
    Attr(0x10, 0x01);
  }
  // Fills the planes without MemWrite, so the write logic under test plays no part in preparing
  // its own input.
  void SetPlanes(uint16_t at, std::array<uint8_t, 4> v) {
    for (int p = 0; p < 4; ++p) vga.SetPlane(p, at, v[p]);
  }
  std::array<uint8_t, 4> Planes(uint16_t at) const {
    return {vga.Plane(0, at), vga.Plane(1, at), vga.Plane(2, at), vga.Plane(3, at)};
  }
  void SetUp() override { Planar(); }
};

using P = std::array<uint8_t, 4>;

// Cases are filled in by position, so the field order must match the table below. rotate_function
// holds the rotate count in bits 2-0 and the ALU function in bits 4-3: 0 replace, 1 AND, 2 OR, 3
// XOR.
struct WriteCase {
  const char* name;
  uint8_t mode;
  uint8_t set_reset, enable_sr, rotate_function, bit_mask, map_mask;
  P latch;  // what the planes hold (and the latches load) before the write
  uint8_t data;
  P expect;
};

class VgaWriteModes : public VgaTest, public ::testing::WithParamInterface<WriteCase> {};

// The read must come before the write, because it loads the latches that the write combines with
// the data. Checking them first keeps a latch error from looking like an ALU or mask error.
TEST_P(VgaWriteModes, PlanesGetLatchAluAndMaskResult) {
  const WriteCase& c = GetParam();
  constexpr uint16_t kAt = 0x1234;
  SetPlanes(kAt, c.latch);
  vga.MemRead(kAt);
  for (int p = 0; p < 4; ++p) ASSERT_EQ(vga.Latch(p), c.latch[p]);
  Seq(2, c.map_mask);
  Gc(0, c.set_reset);
  Gc(1, c.enable_sr);
  Gc(3, c.rotate_function);
  Gc(8, c.bit_mask);
  Gc(5, c.mode);
  vga.MemWrite(kAt, c.data);
  EXPECT_EQ(Planes(kAt), c.expect);
}

// In m0_rotate, 0x12 turned right by 4 gives 0x21. In m2_bit_mask, colour 0x0D sets planes 0, 2
// and 3 under mask 0x81, so plane 2 goes from 0x3C to 0xBD. In m3_data_masks_set_reset, the data
// 0xF0 only narrows the mask 0x3C to 0x30; the colour comes from set/reset 0x06, so plane 1 gets
// 0x30 and plane 2 keeps 0xFF. The case names become test names, so they must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VgaWriteModes,
    ::testing::Values(
        WriteCase{"m0_data_to_all", 0, 0, 0, 0, 0xFF, 0x0F, {0, 0, 0, 0}, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
        WriteCase{"m0_set_reset_all", 0, 0x05, 0x0F, 0, 0xFF, 0x0F, {0x11, 0x22, 0x33, 0x44}, 0x3C,
                  {0xFF, 0x00, 0xFF, 0x00}},
        WriteCase{"m0_set_reset_some", 0, 0x01, 0x03, 0, 0xFF, 0x0F, {0, 0, 0, 0}, 0x3C, {0xFF, 0x00, 0x3C, 0x3C}},
        WriteCase{"m0_rotate", 0, 0, 0, 0x04, 0xFF, 0x0F, {0, 0, 0, 0}, 0x12, {0x21, 0x21, 0x21, 0x21}},
        WriteCase{"m0_rotate_1", 0, 0, 0, 0x01, 0xFF, 0x0F, {0, 0, 0, 0}, 0x03, {0x81, 0x81, 0x81, 0x81}},
        WriteCase{"m0_and", 0, 0, 0, 0x08, 0xFF, 0x0F, {0xF0, 0x0F, 0xFF, 0x00}, 0x3C, {0x30, 0x0C, 0x3C, 0x00}},
        WriteCase{"m0_or", 0, 0, 0, 0x10, 0xFF, 0x0F, {0xF0, 0x0F, 0xFF, 0x00}, 0x3C, {0xFC, 0x3F, 0xFF, 0x3C}},
        WriteCase{"m0_xor", 0, 0, 0, 0x18, 0xFF, 0x0F, {0xF0, 0x0F, 0xFF, 0x00}, 0x3C, {0xCC, 0x33, 0xC3, 0x3C}},
        WriteCase{"m0_bit_mask_keeps_latch", 0, 0, 0, 0, 0x0F, 0x0F, {0xA0, 0x50, 0xFF, 0x00}, 0xFF,
                  {0xAF, 0x5F, 0xFF, 0x0F}},
        WriteCase{"m0_set_reset_pixel", 0, 0x0E, 0x0F, 0, 0x80, 0x0F, {0x80, 0x00, 0x00, 0x7F}, 0x00,
                  {0x00, 0x80, 0x80, 0xFF}},
        WriteCase{"m0_map_mask", 0, 0, 0, 0, 0xFF, 0x06, {0x11, 0x22, 0x33, 0x44}, 0x99, {0x11, 0x99, 0x99, 0x44}},
        WriteCase{"m0_xor_set_reset", 0, 0x0F, 0x0F, 0x18, 0xFF, 0x0F, {0xF0, 0x0F, 0x00, 0xFF}, 0,
                  {0x0F, 0xF0, 0xFF, 0x00}},
        WriteCase{"m1_latches_ignore_data_and_alu", 1, 0x0F, 0x0F, 0x18, 0xFF, 0x0F, {0x12, 0x34, 0x56, 0x78}, 0xFF,
                  {0x12, 0x34, 0x56, 0x78}},
        WriteCase{"m2_colour_bits", 2, 0, 0, 0, 0xFF, 0x0F, {0, 0, 0, 0}, 0x0A, {0x00, 0xFF, 0x00, 0xFF}},
        WriteCase{"m2_bit_mask", 2, 0, 0, 0, 0x81, 0x0F, {0x00, 0x00, 0x3C, 0x3C}, 0x0D, {0x81, 0x00, 0xBD, 0xBD}},
        WriteCase{"m2_and_no_rotate", 2, 0, 0, 0x0C, 0xFF, 0x0F, {0xF0, 0xF0, 0xF0, 0xF0}, 0x05,
                  {0xF0, 0x00, 0xF0, 0x00}},
        WriteCase{"m3_data_masks_set_reset", 3, 0x06, 0x00, 0, 0x3C, 0x0F, {0, 0, 0xFF, 0}, 0xF0,
                  {0x00, 0x30, 0xFF, 0x00}},
        WriteCase{"m3_rotated_data", 3, 0x09, 0x00, 0x04, 0xFF, 0x0F, {0, 0, 0, 0}, 0x0F, {0xF0, 0x00, 0x00, 0xF0}},
        WriteCase{"m3_or", 3, 0x01, 0x00, 0x10, 0xFF, 0x0F, {0x0F, 0x0F, 0, 0}, 0xC0, {0xCF, 0x0F, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// One read and one write move four bytes through the latches. The CPU data is 0 and must not show
// up in the result.
TEST_F(VgaTest, WriteModeOneCopiesAllPlanesBetweenAddresses) {
  SetPlanes(100, {1, 2, 3, 4});
  SetPlanes(200, {9, 9, 9, 9});
  Gc(5, 0x01);
  vga.MemRead(100);
  vga.MemWrite(200, 0x00);
  EXPECT_EQ(Planes(200), (P{1, 2, 3, 4}));
}

// The plane select affects only the byte returned; the latches of the other planes load as well.
// Offset 0xFFFF is the last byte of a plane.
TEST_F(VgaTest, ReadModeZeroReturnsSelectedPlaneAndLoadsAllLatches) {
  SetPlanes(0xFFFF, {0x10, 0x21, 0x32, 0x43});
  for (uint8_t p = 0; p < 4; ++p) {
    Gc(4, p);
    EXPECT_EQ(vga.MemRead(0xFFFF), P({0x10, 0x21, 0x32, 0x43})[p]);
  }
  EXPECT_EQ(vga.Latch(0), 0x10);
  EXPECT_EQ(vga.Latch(3), 0x43);
  SetPlanes(0, {5, 6, 7, 8});
  vga.MemRead(0);
  EXPECT_EQ(vga.Latch(2), 7);
}

// A set bit in the don't care register makes its plane take part in the comparison. For colour 3
// with all planes compared, 0xF0 & 0xCC gives 0xC0 where planes 0 and 1 are set, and ~0xAA & ~0x00
// is 0x55, which leaves 0x40.
TEST_F(VgaTest, ReadModeOneComparesColourUnderDontCare) {
  SetPlanes(8, {0xF0, 0xCC, 0xAA, 0x00});
  Gc(5, 0x08);
  struct {
    uint8_t compare, dont_care, expect;
  } cases[] = {
      {0x03, 0x0F, 0x40},  // plane 0 and 1 set, 2 and 3 clear
      {0x03, 0x03, 0xC0},  // planes 2 and 3 ignored
      {0x00, 0x0F, 0x01},  // colour 0 only where all planes are clear
      {0x0F, 0x00, 0xFF},  // nothing compared: every pixel matches
      {0x08, 0x08, 0x00},  // plane 3 is never set
  };
  for (const auto& c : cases) {
    Gc(2, c.compare);
    Gc(7, c.dont_care);
    EXPECT_EQ(vga.MemRead(8), c.expect) << int(c.compare) << "/" << int(c.dont_care);
  }
  // A compare read loads the latches too, with the raw plane bytes and not the comparison result.
  EXPECT_EQ(vga.Latch(1), 0xCC);
}

// Value 0x0E moves the window to B8000, so A0000 offsets are no longer decoded: reads give 0xFF
// and writes are dropped.
TEST_F(VgaTest, WindowUnmappedWhenGraphicsControllerMapsB8000) {
  vga.SetPlane(0, 5, 0x77);
  Gc(6, 0x0E);
  EXPECT_EQ(vga.MemRead(5), 0xFF);
  vga.MemWrite(5, 0x11);
  EXPECT_EQ(vga.Plane(0, 5), 0x77);
}

// The low address bits choose the planes and are cleared in the offset, not shifted out. Odd
// address 0x11 goes to planes 1 and 3 at 0x10; under chain 4, address 0x22 has low bits 2 and goes
// to plane 2 at 0x20.
TEST_F(VgaTest, OddEvenAndChainFourSelectPlanesByAddress) {
  Seq(4, 0x02);  // odd/even
  vga.MemWrite(0x11, 0xAB);
  EXPECT_EQ(Planes(0x10), (P{0, 0xAB, 0, 0xAB}));
  Seq(4, 0x0E);  // chain 4
  vga.MemWrite(0x22, 0xCD);
  EXPECT_EQ(Planes(0x20), (P{0, 0, 0xCD, 0}));
  EXPECT_EQ(vga.MemRead(0x22), 0xCD);
}

TEST_F(VgaTest, RegistersReadBackAndCrtcProtectLocksTiming) {
  Seq(2, 0x05);
  vga.PortWrite(0x3C4, 2);
  EXPECT_EQ(vga.PortRead(0x3C5), 0x05);
  Gc(8, 0x3C);
  vga.PortWrite(0x3CE, 8);
  EXPECT_EQ(vga.PortRead(0x3CF), 0x3C);
  // The miscellaneous output register is written at 0x3C2 but read at 0x3CC.
  vga.PortWrite(0x3C2, 0xE3);
  EXPECT_EQ(vga.PortRead(0x3CC), 0xE3);

  // Bit 7 of CRTC register 0x11 locks the timing registers, so it is cleared before the horizontal
  // value is set and raised afterwards.
  Crtc(0x11, 0x00);
  Crtc(0x01, 0x4F);
  Crtc(0x11, 0x80);
  Crtc(0x01, 0x12);  // ignored while protected
  Crtc(0x0C, 0x12);  // start address is not protected
  EXPECT_EQ(vga.CrtcReg(0x01), 0x4F);
  vga.PortWrite(0x3D4, 0x0C);
  EXPECT_EQ(vga.PortRead(0x3D5), 0x12);
}

// Nine bytes from index 254 fill three entries, with the index moving on after each third byte and
// wrapping from 255 to 0.
TEST_F(VgaTest, DacWritesAndReadsTriplesWithAutoIncrement) {
  vga.PortWrite(0x3C8, 254);
  for (uint8_t v : {1, 2, 3, 0xFF, 5, 6, 7, 8, 9}) vga.PortWrite(0x3C9, v);
  EXPECT_EQ(vga.Dac(254), (Vga::Rgb{1, 2, 3}));
  EXPECT_EQ(vga.Dac(255), (Vga::Rgb{0x3F, 5, 6}));  // six bits kept
  EXPECT_EQ(vga.Dac(0), (Vga::Rgb{7, 8, 9}));        // the index wraps
  EXPECT_EQ(vga.PortRead(0x3C8), 1);
  // Port 0x3C7 reads back the access direction, not an index: 0 after a write index was set, 3
  // after a read index.
  EXPECT_EQ(vga.PortRead(0x3C7), 0x00);

  vga.PortWrite(0x3C7, 255);
  EXPECT_EQ(vga.PortRead(0x3C7), 0x03);
  std::vector<uint8_t> got;
  for (int i = 0; i < 6; ++i) got.push_back(vga.PortRead(0x3C9));
  EXPECT_EQ(got, (std::vector<uint8_t>{0x3F, 5, 6, 7, 8, 9}));
}

TEST_F(VgaTest, AttributeFlipFlopIsResetByInputStatusRead) {
  vga.PortRead(0x3DA);
  vga.PortWrite(0x3C0, 0x05);
  vga.PortWrite(0x3C0, 0x2A);
  EXPECT_EQ(vga.AttributeReg(5), 0x2A);
  vga.PortWrite(0x3C0, 0x06);  // flip-flop is back at index: this selects 6
  vga.PortRead(0x3DA);         // reset again before the pending data write
  vga.PortWrite(0x3C0, 0x27);  // so this is an index, not data for 6
  vga.PortWrite(0x3C0, 0x11);
  // Register 6 keeps its starting value. The 0x27 selected register 7, with 0x20 as the display
  // bit.
  EXPECT_EQ(vga.AttributeReg(6), 0x06);
  EXPECT_EQ(vga.AttributeReg(7), 0x11);
  EXPECT_EQ(vga.PortRead(0x3C0), 0x27);
  EXPECT_EQ(vga.PortRead(0x3C1), 0x11);
}

// Palette value 0x2B gains 0x40 from colour select 0x05 and becomes 0x6B. Once mode bit 7 is set,
// bits 5-4 come from the select's low bits, 01, which turns 0x2B into 0x1B and the result into
// 0x5B. The PEL mask comes last and leaves 0x0B.
TEST_F(VgaTest, ColourGoesThroughPaletteColourSelectAndPelMask) {
  Attr(3, 0x2B);
  EXPECT_EQ(vga.ColourToDac(3), 0x2B);
  Attr(0x14, 0x05);  // bits 3-2 give DAC bits 7-6
  EXPECT_EQ(vga.ColourToDac(3), 0x6B);
  Attr(0x10, 0x81);  // bits 1-0 replace palette bits 5-4
  EXPECT_EQ(vga.ColourToDac(3), 0x5B);
  vga.PortWrite(0x3C6, 0x0F);
  EXPECT_EQ(vga.ColourToDac(3), 0x0B);
}

TEST_F(VgaTest, RenderIndexedDecodesPlanesThroughPaletteAndPlaneEnable) {
  // Palette entries get an offset of 0x30, so a raw colour number cannot pass for a palette
  // result.
  for (int i = 0; i < 16; ++i) Attr(uint8_t(i), uint8_t(0x30 + i));
  // Row 2, byte 3: pixel 24 + k gets colour k for k = 0..7 on planes 0-2, and plane 3 on pixel 31.
  SetPlanes(2 * 80 + 3, {0x55, 0x33, 0x0F, 0x01});
  std::vector<uint8_t> px(640 * 480);
  vga.RenderIndexed(px.data());
  // Pixel 31 has bits in all four planes, so it is colour 15 and gives 0x3F; with plane 3 disabled
  // below, it drops to colour 7 and 0x37.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(px[2 * 640 + 24 + k], 0x30 + k + (k == 7 ? 8 : 0)) << k;
  EXPECT_EQ(px[0], 0x30);
  Attr(0x12, 0x07);  // plane 3 no longer displayed
  vga.RenderIndexed(px.data());
  EXPECT_EQ(px[2 * 640 + 31], 0x37);
  Crtc(0x0D, 80);  // start address one line on
  vga.RenderIndexed(px.data());
  // The start address skips 80 bytes, one line, so row 2 of the planes appears on row 1; its pixel
  // 25 has colour 1.
  EXPECT_EQ(px[1 * 640 + 25], 0x31);
}

TEST_F(VgaTest, PaletteOpenToCpuShowsBorderOnly) {
  SetPlanes(0, {0xFF, 0xFF, 0xFF, 0xFF});
  Attr(0x11, 0x09);
  vga.PortRead(0x3DA);
  vga.PortWrite(0x3C0, 0x00);  // index without the display bit
  std::vector<uint8_t> px(640 * 480);
  vga.RenderIndexed(px.data());
  EXPECT_EQ(px[0], 0x09);
  // This write completes the index and data pair. Without it, the 0x20 below would be taken as
  // data and the display would stay off.
  vga.PortWrite(0x3C0, 0x0F);  // data for register 0
  vga.PortWrite(0x3C0, 0x20);
  vga.RenderIndexed(px.data());
  // The pixel is colour 15 and shows palette register 15, not the register 0 just written.
  EXPECT_EQ(px[0], 0x0F);
}

TEST_F(VgaTest, RenderRgbScalesDacAndGoesBlackWhenScreenOff) {
  Attr(1, 0x01);
  SetDac(1, 63, 32, 1);
  SetPlanes(0, {0x80, 0, 0, 0});
  // A stride of 641 is one more than the visible width, so rows are not contiguous.
  std::vector<uint32_t> rgb(641 * 480);
  vga.RenderRgb(rgb.data(), 641);
  // Six-bit levels widen by repeating their top bits: 63 gives 0xFF, 32 gives 128 + 2 = 0x82, and
  // 1 gives 0x04.
  EXPECT_EQ(rgb[0], 0xFFFF8204u);
  EXPECT_EQ(rgb[1], Vga::ToArgb(vga.Dac(0)));
  EXPECT_FALSE(vga.ScreenOff());

  Seq(1, 0x21);
  EXPECT_TRUE(vga.ScreenOff());
  vga.RenderRgb(rgb.data(), 641);
  EXPECT_EQ(rgb[0], 0xFF000000u);
  // Screen off hides the picture without losing state, so the same pixel returns.
  Seq(1, 0x01);
  vga.RenderRgb(rgb.data(), 641);
  EXPECT_EQ(rgb[0], 0xFFFF8204u);
}

TEST_F(VgaTest, ModeFollowsGraphicsControllerMisc) {
  EXPECT_EQ(vga.Mode(), 0x12);
  Gc(6, 0x0E);
  EXPECT_EQ(vga.Mode(), 0x03);
}

// Status bit 3 is vertical retrace and bit 0 is display disabled. The retrace start is inclusive:
// one nanosecond earlier the bit is still clear.
TEST_F(VgaTest, VerticalRetraceInLastPartOfEachFrame) {
  auto status = [&] { return vga.PortRead(0x3DA); };
  constexpr Nanos kRetraceStart = Vga::kFrameTime - Vga::kRetraceTime;
  EXPECT_EQ(status() & 0x08, 0);
  clock.AdvanceTo(kRetraceStart - 1);
  EXPECT_EQ(status() & 0x08, 0);
  clock.AdvanceTo(kRetraceStart);
  EXPECT_EQ(status() & 0x09, 0x09);  // display disabled during retrace too
  clock.AdvanceTo(Vga::kFrameTime - 1);
  EXPECT_EQ(status() & 0x08, 0x08);
  clock.AdvanceTo(Vga::kFrameTime + 1000);
  EXPECT_EQ(status() & 0x08, 0);
  EXPECT_GT(Vga::kRetraceTime, 1300 * kMicrosecond);
  EXPECT_LT(Vga::kRetraceTime, 1500 * kMicrosecond);

  // One second of virtual time from a frame start holds 60 retrace starts (59.94 Hz).
  int starts = 0;
  bool was = false;
  // Steps of 100 µs are far shorter than the retrace, so none is skipped. One second covers 59.94
  // frames, and the 60th frame's retrace begins about 0.92 into it, hence 60 starts and not 59.
  for (Nanos t = 0; t < kSecond; t += 100 * kMicrosecond) {
    clock.AdvanceTo(100 * Vga::kFrameTime + t);
    bool now = (status() & 0x08) != 0;
    starts += now && !was;
    was = now;
  }
  EXPECT_EQ(starts, 60);
}

// A poll that finds no retrace leaves an event at the next start, so jumping the clock to the next
// event lands exactly where the bit turns on. Here frame 3 is 5 ms old, and its retrace ends at
// frame time 4.
TEST_F(VgaTest, PollOutsideRetracePostsEventAtRetraceStart) {
  clock.AdvanceTo(3 * Vga::kFrameTime + 5 * kMillisecond);
  EXPECT_EQ(vga.PortRead(0x3DA) & 0x08, 0);
  EXPECT_EQ(clock.NextEventTime(), 4 * Vga::kFrameTime - Vga::kRetraceTime);
  clock.AdvanceTo(clock.NextEventTime());
  EXPECT_EQ(vga.PortRead(0x3DA) & 0x08, 0x08);
  EXPECT_EQ(clock.NextEventTime(), UINT64_MAX);  // nothing posted while in retrace
}

TEST_F(VgaTest, DisplayDisableDuringHorizontalBlanking) {
  clock.AdvanceTo(10 * Vga::kLineTime + 100);
  EXPECT_EQ(vga.PortRead(0x3DA) & 0x09, 0x00);
  clock.AdvanceTo(10 * Vga::kLineTime + Vga::kHorizontalDisplayTime);
  EXPECT_EQ(vga.PortRead(0x3DA) & 0x09, 0x01);
}

TEST_F(VgaTest, TextModeDrawsFontGlyphsInAttributeColours) {
  Gc(6, 0x0E);
  Attr(0x10, 0x08);  // text, blink attribute
  Crtc(0x09, 0x0F);
  Crtc(0x0A, 0x20);  // no cursor
  // The offset register counts words: 0x28 gives a pitch of 80 cells.
  Crtc(0x13, 0x28);
  for (int i = 0; i < 16; ++i) Attr(uint8_t(i), uint8_t(i));
  Attr(0x11, 0x03);
  // Row 1, column 2: 'A', yellow on blue.
  memory.Write8(Vga::kTextBuffer + (80 + 2) * 2, 'A');
  memory.Write8(Vga::kTextBuffer + (80 + 2) * 2 + 1, 0x1E);
  std::vector<uint8_t> px(640 * 480);
  vga.RenderIndexed(px.data());
  EXPECT_EQ(px[0], 0x03);  // border above the 400 text lines
  // The 400 text lines are centred in 480, leaving 40 border lines above; another 16 skip text row
  // 0. Column 2 starts at pixel 16.
  constexpr int kTop = 40 + 16;
  int lit = 0;
  for (int line = 0; line < 16; ++line)
    for (int b = 0; b < 8; ++b) {
      bool on = kRomFont8x16['A' * 16 + line] & (0x80 >> b);
      lit += on;
      EXPECT_EQ(px[(kTop + line) * 640 + 16 + b], on ? 0x0E : 0x01) << line << "," << b;
    }
  // Guards against an empty glyph, with which the loop above would pass on background alone.
  EXPECT_GT(lit, 10);
}

// The picture worked out pixel by pixel from the registers, as the data
// sheet describes it, to judge the table-driven composer by.
class ReferencePicture {
 public:
  // `display`: the attribute index's palette address source bit.
  ReferencePicture(const Vga& vga, const Memory& memory, Nanos now, bool display)
      : vga_(vga), memory_(memory), now_(now), display_(display) {}

  // The order counts: mode bit 7 replaces palette bits 5-4 first, then select bits 3-2 become bits
  // 7-6, and the PEL mask applies to the whole.
  uint8_t Dac(uint8_t colour) const {
    uint8_t v = vga_.AttributeReg(colour & 0x0F) & 0x3F;
    uint8_t select = vga_.AttributeReg(0x14);
    if (vga_.AttributeReg(0x10) & 0x80) v = uint8_t((v & 0x0F) | (select & 0x03) << 4);
    return uint8_t((v | (select & 0x0C) << 4) & vga_.PelMask());
  }
  // The border register is a DAC index already, so it skips the palette and colour select but not
  // the PEL mask.
  uint8_t Border() const { return uint8_t(vga_.AttributeReg(0x11) & vga_.PelMask()); }
  uint32_t Start() const { return uint32_t(vga_.CrtcReg(0x0C)) << 8 | vga_.CrtcReg(0x0D); }

  uint8_t Indexed(int x, int y) const {
    if (!display_) return Border();
    return vga_.Mode() == 0x12 ? Graphics(x, y) : Text(x, y);
  }
  uint32_t Rgb(int x, int y) const {
    // Screen off wins over everything else, the border included.
    if (vga_.SequencerReg(1) & 0x20) return 0xFF000000u;
    Vga::Rgb c = vga_.Dac(Indexed(x, y));
    auto up = [](uint8_t v) { return uint32_t(v) << 2 | uint32_t(v) >> 4; };
    return 0xFF000000u | up(c.r) << 16 | up(c.g) << 8 | up(c.b);
  }

 private:
  uint8_t Graphics(int x, int y) const {
    uint32_t pitch = vga_.CrtcReg(0x13) ? 2u * vga_.CrtcReg(0x13) : 80u;
    // The cast wraps the address at 64 KiB: start 0xFFF0 with a pitch of 80 puts the second line
    // at 0x0040. An offset register of 0 falls back to 80 bytes.
    auto at = uint16_t(Start() + uint32_t(y) * pitch + uint32_t(x / 8));
    uint8_t colour = 0;
    for (int p = 0; p < 4; ++p)
      if (vga_.Plane(p, at) & (0x80 >> (x % 8))) colour = uint8_t(colour | 1 << p);
    // Disabled planes are dropped before the palette lookup, so they change which entry is used.
    return Dac(colour & vga_.AttributeReg(0x12) & 0x0F);
  }
  uint8_t Text(int x, int y) const {
    if (y < 40 || y >= 440) return Border();
    int row = (y - 40) / 16, line = (y - 40) % 16, col = x / 8;
    uint32_t pitch = vga_.CrtcReg(0x13) ? 2u * vga_.CrtcReg(0x13) : 80u;
    // The 32 KiB text buffer holds 0x4000 cells of character and attribute, and the cell number
    // wraps there.
    uint32_t cell = (Start() + uint32_t(row) * pitch + uint32_t(col)) % 0x4000;
    uint8_t ch = memory_.Read8(Vga::kTextBuffer + cell * 2), at = memory_.Read8(Vga::kTextBuffer + cell * 2 + 1);
    bool blink = vga_.AttributeReg(0x10) & 0x08;
    uint64_t frame = now_ / Vga::kFrameTime;
    // Lines beyond the maximum scan line in register 0x09 show background only, whatever the glyph
    // holds.
    bool lit = line <= (vga_.CrtcReg(0x09) & 0x1F) && (kRomFont8x16[ch * 16 + line] & (0x80 >> (x % 8)));
    if (blink && (at & 0x80) && (frame / 16) % 2) lit = false;
    uint32_t cursor = uint32_t(vga_.CrtcReg(0x0E)) << 8 | vga_.CrtcReg(0x0F);
    // The cursor shows for 8 of every 16 frames and comes after the blink test, so it still lights
    // a cell whose character is blinked off. A start line above the end line matches no line, so
    // no cursor appears.
    if (!(vga_.CrtcReg(0x0A) & 0x20) && (frame / 8) % 2 == 0 && cell == cursor && line >= (vga_.CrtcReg(0x0A) & 0x1F) &&
        line <= (vga_.CrtcReg(0x0B) & 0x1F))
      lit = true;
    // With blinking on, attribute bit 7 is no longer part of the background, which leaves eight
    // background colours.
    return lit ? Dac(at & 0x0F) : Dac(blink ? (at >> 4) & 0x07 : at >> 4);
  }

  const Vga& vga_;
  const Memory& memory_;
  Nanos now_;
  bool display_;
};

// Random planes, text buffer, palette, DAC and display registers, graphics
// and text: the composer gives the reference's picture, indexed and in RGB,
// and leaves the pixels past each line alone.
TEST_F(VgaTest, ComposerMatchesPixelByPixelReferenceOnRandomState) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(1234);
  auto byte = [&] { return uint8_t(rng()); };
  constexpr size_t kStride = 643;
  constexpr uint32_t kPad = 0x12345678u;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    const bool text = round % 2 == 1;
    for (uint32_t off = 0; off < Vga::kPlaneSize; ++off) SetPlanes(uint16_t(off), {byte(), byte(), byte(), byte()});
    for (uint32_t i = 0; i < 0x8000; ++i) memory.Write8(Vga::kTextBuffer + i, byte());
    for (int i = 0; i < 256; ++i) SetDac(uint8_t(i), byte(), byte(), byte());
    for (int i = 0; i < 16; ++i) Attr(uint8_t(i), byte());
    Attr(0x10, uint8_t((byte() & 0x88) | (text ? 0 : 1)));
    Attr(0x11, byte());
    Attr(0x12, byte() & 0x0F);
    Attr(0x14, byte() & 0x0F);
    vga.PortWrite(0x3C6, round < 4 ? 0xFF : byte());
    Gc(6, text ? 0x0E : 0x05);
    Crtc(0x0C, round < 4 ? 0 : byte());  // a random start wraps at the end of the planes
    Crtc(0x0D, round < 4 ? 0 : byte());
    // Round 0 tests the zero offset in graphics and round 1 the usual 40 in text; later rounds
    // take random pitches.
    Crtc(0x13, round < 2 ? (text ? 40 : 0) : byte() & 0x7F);
    Crtc(0x09, byte() & 0x1F);
    Crtc(0x0A, byte() & 0x3F);
    Crtc(0x0B, byte() & 0x1F);
    Crtc(0x0E, byte() & 0x3F);
    Crtc(0x0F, byte());
    // Up to 31 whole frames reach both halves of the 32-frame blink cycle and of the 16-frame
    // cursor cycle.
    clock.Advance(Nanos(rng() % 32) * Vga::kFrameTime);  // blink and cursor phases
    Seq(1, round == 6 ? 0x21 : 0x01);                     // screen off once
    if (round == 8) {                                     // palette open to the CPU once
      // Attr leaves the port waiting for data, so the read is needed to make the 0x00 an index.
      // The next round's Attr calls turn the display on again.
      vga.PortRead(0x3DA);
      vga.PortWrite(0x3C0, 0x00);
    }

    // Built after the last register write, because the time and the display bit are copied here
    // while the registers are read live.
    ReferencePicture ref(vga, memory, clock.Now(), (vga.PortRead(0x3C0) & 0x20) != 0);
    std::vector<uint8_t> indexed(640 * 480);
    std::vector<uint32_t> rgb(kStride * 480, kPad);
    vga.RenderIndexed(indexed.data());
    vga.RenderRgb(rgb.data(), kStride);
    // Mismatches are counted so that a broken round gives one failure line, not thousands.
    int index_wrong = 0, rgb_wrong = 0, pad_touched = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        index_wrong += indexed[size_t(y) * 640 + size_t(x)] != ref.Indexed(x, y);
        rgb_wrong += rgb[size_t(y) * kStride + size_t(x)] != ref.Rgb(x, y);
      }
      for (size_t x = 640; x < kStride; ++x) pad_touched += rgb[size_t(y) * kStride + x] != kPad;
    }
    EXPECT_EQ(index_wrong, 0);
    EXPECT_EQ(rgb_wrong, 0);
    EXPECT_EQ(pad_touched, 0);
  }
}

// A front end keeps a graphics picture while this count stands, so every
// write that can change the picture moves it and reading does not.
TEST_F(VgaTest, PictureChangesCountsWritesNotReads) {
  auto changes = vga.PictureChanges();
  // Also takes the new count as the base, so each call judges only the steps since the previous
  // one.
  auto moved = [&] {
    bool m = vga.PictureChanges() != changes;
    changes = vga.PictureChanges();
    return m;
  };
  vga.MemRead(5);
  vga.PortRead(0x3DA);
  vga.PortRead(0x3C9);
  EXPECT_FALSE(moved());
  vga.MemWrite(5, 0xAA);
  EXPECT_TRUE(moved());
  vga.SetPlane(2, 7, 1);
  EXPECT_TRUE(moved());
  vga.ClearPlanes();
  EXPECT_TRUE(moved());
  SetDac(3, 1, 2, 3);
  EXPECT_TRUE(moved());
  Attr(0x12, 0x07);
  EXPECT_TRUE(moved());
  Seq(2, 0x00);  // no plane enabled: a memory write changes nothing
  // The register write itself counts, even though this one leaves the picture as it was. Calling
  // moved() here rebases the count before the masked memory write.
  EXPECT_TRUE(moved());
  vga.MemWrite(5, 0x55);
  EXPECT_FALSE(moved());
}

// The window keeps a text picture while the snapshot and count stand: the
// snapshot follows the cells on screen and the blink phase, not cells
// scrolled out of view.
TEST_F(VgaTest, TextSnapshotFollowsShownCellsAndBlinkPhase) {
  Gc(6, 0x0E);
  // With 80 cells a row, 25 rows show cells 0 to 1999.
  Crtc(0x13, 40);
  std::vector<uint8_t> before, after;
  vga.TextSnapshot(before);
  memory.Write8(Vga::kTextBuffer + 2000 * 2, 'X');  // the cell after the last one shown
  vga.TextSnapshot(after);
  EXPECT_EQ(after, before);
  memory.Write8(Vga::kTextBuffer + 1999 * 2 + 1, 0x4F);  // the last shown cell's attribute
  vga.TextSnapshot(after);
  EXPECT_NE(after, before);
  Crtc(0x0D, 80);  // one line on: the written cell moves up, the next one comes into view
  vga.TextSnapshot(before);
  // After the scroll the view covers cells 80 to 2079, so this is the new last cell.
  memory.Write8(Vga::kTextBuffer + 2079 * 2, 'Y');
  vga.TextSnapshot(after);
  EXPECT_NE(after, before);
  before = after;
  // Eight frames flip the cursor between shown and hidden with no memory write at all.
  clock.Advance(8 * Vga::kFrameTime);  // cursor phase
  vga.TextSnapshot(after);
  EXPECT_NE(after, before);
}

// Block reads and writes against one MemRead/MemWrite a byte on a twin with
// the same state: random register states (weighted towards the planar cases
// the block paths move whole runs for), offsets that wrap at 64 KiB and
// lengths past the plane size leave the same planes, latches, change count
// and read bytes.
TEST_F(VgaTest, BlockAccessesMatchByteAccessesOnRandomState) {
  // The twin has its own planes, latches and registers, so it must get the same port writes and
  // setup reads as vga throughout.
  Vga twin{clock, memory};
  std::mt19937 rng(77);
  auto byte = [&] { return uint8_t(rng()); };
  auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
  auto both_port = [&](uint16_t port, uint8_t v) {
    vga.PortWrite(port, v);
    twin.PortWrite(port, v);
  };
  auto both_reg = [&](uint16_t index_port, uint8_t i, uint8_t v) {
    both_port(index_port, i);
    both_port(uint16_t(index_port + 1), v);
  };
  for (uint32_t off = 0; off < Vga::kPlaneSize; ++off)
    for (int p = 0; p < 4; ++p) {
      const uint8_t v = byte();
      vga.SetPlane(p, uint16_t(off), v);
      twin.SetPlane(p, uint16_t(off), v);
    }
  auto same_planes = [&] {
    for (int p = 0; p < 4; ++p)
      for (uint32_t off = 0; off < Vga::kPlaneSize; ++off)
        if (vga.Plane(p, uint16_t(off)) != twin.Plane(p, uint16_t(off))) return false;
    return true;
  };
  auto same_latches = [&] {
    for (int p = 0; p < 4; ++p)
      if (vga.Latch(p) != twin.Latch(p)) return false;
    return true;
  };
  auto length = [&]() -> size_t {
    if (chance(3)) return Vga::kPlaneSize + rng() % 5000;  // wraps onto itself
    if (chance(35)) return 1 + rng() % 16;                  // a glyph or sprite line
    return chance(10) ? 0 : rng() % 400;
  };
  // A quarter of the offsets lie in the last 300 bytes of the plane, where even short blocks often
  // cross the end.
  auto offset = [&]() -> uint32_t { return chance(25) ? 0xFFFF - rng() % 300 : rng() & 0xFFFF; };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Half of the picks are plain planar addressing; the others bring in odd/even, chain 4 and
    // arbitrary values.
    const uint8_t mem_modes[] = {0x06, 0x06, 0x06, 0x02, 0x0E, byte()};
    both_reg(0x3C4, 4, mem_modes[rng() % 6]);
    both_reg(0x3C4, 2, chance(50) ? uint8_t(1u << (rng() % 4)) : chance(50) ? 0x0F : byte());
    // Bit 0 keeps graphics on, and bits 3-2 place the window. Most rounds keep it at A0000; the
    // rest may move it away, so that block access to an unmapped window is compared as well.
    both_reg(0x3CE, 6, uint8_t(0x01 | (chance(85) ? rng() % 2 : rng() % 4) << 2));
    both_reg(0x3CE, 5, uint8_t((chance(40) ? 0 : rng() % 4) | (chance(25) ? 0x08 : 0)));
    both_reg(0x3CE, 0, byte());
    both_reg(0x3CE, 1, chance(30) ? 0 : chance(40) ? 0x0F : byte());
    both_reg(0x3CE, 2, byte());
    both_reg(0x3CE, 3, chance(50) ? 0 : byte());
    both_reg(0x3CE, 4, byte());
    both_reg(0x3CE, 7, byte());
    both_reg(0x3CE, 8, chance(50) ? 0xFF : byte());
    // Loads the latches from a random place, so writes that mix in latch data do not depend on the
    // previous round's last read.
    const uint32_t latch_at = rng() & 0xFFFF;
    vga.MemRead(latch_at);
    twin.MemRead(latch_at);

    std::vector<uint8_t> data(length());
    for (auto& b : data) b = byte();
    uint32_t at = offset();
    const uint64_t changes = vga.PictureChanges(), twin_changes = twin.PictureChanges();
    vga.MemWriteBlock(at, data.data(), data.size());
    for (size_t i = 0; i < data.size(); ++i) twin.MemWrite(uint32_t(at + i), data[i]);
    // Only the growth is compared: a block write must count as many changes as its single bytes
    // would.
    EXPECT_EQ(vga.PictureChanges() - changes, twin.PictureChanges() - twin_changes);
    // Stops at the first difference, since the two devices would stay apart in later rounds.
    ASSERT_TRUE(same_planes());
    ASSERT_TRUE(same_latches());

    std::vector<uint8_t> got(length()), want(got.size());
    at = offset();
    vga.MemReadBlock(at, got.data(), got.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = twin.MemRead(uint32_t(at + i));
    ASSERT_EQ(got, want);
    // A block read must leave the latches of its last byte, or untouched ones when the length is
    // 0.
    ASSERT_TRUE(same_latches());
  }
}

}  // namespace
}  // namespace machine
