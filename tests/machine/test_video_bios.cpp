#include "machine/video_bios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fontconv/psf.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {
namespace {

class VideoBiosTest : public ::testing::Test {
 protected:
  Machine m{MachineConfig{}};
  Vga vga{m.clock, m.memory};
  VideoBios video{m, vga};

  void SetUp() override { video.Install(); }

  Regs Call(Regs r) {
    m.Int(0x10, r);
    return r;
  }
  Regs SetMode(uint8_t al) {
    Regs r;
    r.ax = al;
    return Call(r);
  }
  // A table for ES:DX in free conventional memory.
  static constexpr uint16_t kTableSeg = 0x3000;
};

TEST_F(VideoBiosTest, SetModeProgramsVgaAndDataArea) {
  struct {
    uint8_t mode;
    uint8_t rows_minus_1;
  } cases[] = {{0x12, 29}, {0x03, 24}};
  for (const auto& c : cases) {
    SetMode(c.mode);
    EXPECT_EQ(vga.Mode(), c.mode);
    EXPECT_EQ(m.memory.Read8(bda::kVideoMode), c.mode);
    EXPECT_EQ(m.memory.Read16(bda::kVideoColumns), 80);
    EXPECT_EQ(m.memory.Read8(bda::kVideoRows), c.rows_minus_1);
    EXPECT_FALSE(vga.ScreenOff());
    Regs r;
    r.ax = 0x0F00;
    r.bx = 0xFFFF;
    r = Call(r);
    EXPECT_EQ(r.al(), c.mode);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);
  }
  SetMode(0x13);  // not this adapter's business: nothing changes
  EXPECT_EQ(m.memory.Read8(bda::kVideoMode), 0x03);
}

TEST_F(VideoBiosTest, Mode12hClearsPlanesAndSetsUpPlanarWrites) {
  vga.SetPlane(2, 0x9000, 0x5A);
  SetMode(0x12);
  EXPECT_EQ(vga.Plane(2, 0x9000), 0);
  EXPECT_EQ(vga.SequencerReg(2), 0x0F);
  EXPECT_EQ(vga.GraphicsReg(8), 0xFF);

  // A whole byte of colour 15 on line 1: white through palette 0x3F and the default DAC.
  vga.MemWrite(80, 0xFF);
  std::vector<uint32_t> rgb(640 * 480);
  vga.RenderRgb(rgb.data());
  EXPECT_EQ(rgb[640], 0xFFFFFFFFu);
  EXPECT_EQ(rgb[640 + 8], 0xFF000000u);
  EXPECT_EQ(rgb[0], 0xFF000000u);

  vga.SetPlane(0, 0, 0x80);
  SetMode(0x92);  // bit 7: keep video memory
  EXPECT_EQ(vga.Plane(0, 0), 0x80);
  Regs r;
  r.ax = 0x0F00;
  EXPECT_EQ(Call(r).al(), 0x92);
}

TEST_F(VideoBiosTest, Mode3ClearsTextBufferToGreyBlanks) {
  m.memory.Write16(0xB8000 + 3998, 0x1E41);
  SetMode(0x03);
  EXPECT_EQ(m.memory.Read16(0xB8000), 0x0720);
  EXPECT_EQ(m.memory.Read16(0xB8000 + 3998), 0x0720);
  std::vector<uint8_t> px(640 * 480);
  m.memory.Write16(0xB8000, 0x1F00 | 0xDB);  // full block, white on blue
  vga.RenderIndexed(px.data());
  EXPECT_EQ(px[40 * 640 + 3], vga.ColourToDac(15));
  EXPECT_NE(vga.ColourToDac(15), vga.ColourToDac(1));
}

TEST_F(VideoBiosTest, DisplayCombinationReportsVgaColour) {
  Regs r;
  r.ax = 0x1A00;
  r = Call(r);
  EXPECT_EQ(r.al(), 0x1A);
  EXPECT_EQ(r.bl(), 0x08);
  EXPECT_EQ(r.bh(), 0x00);
}

TEST_F(VideoBiosTest, FontInformationPointsAtRomFont) {
  SetMode(0x12);
  Regs r;
  r.ax = 0x1130;
  r.bx = 0x0600;
  r = Call(r);
  EXPECT_EQ(r.es, layout::kVideoRomSegment);
  EXPECT_EQ(r.cx, 16);
  EXPECT_EQ(r.dl(), 29);
  std::vector<uint8_t> font(4096);
  m.memory.ReadBlock(platform::Linear(r.es, r.bp), font.data(), font.size());
  EXPECT_EQ(std::memcmp(font.data(), kRomFont8x16, 4096), 0);
  // The graphics character vector points at the same table.
  r = Regs{};
  r.ax = 0x1130;
  r.bx = 0x0100;
  r = Call(r);
  EXPECT_EQ(platform::Linear(r.es, r.bp), platform::Linear(layout::kVideoRomSegment, VideoBios::kFontOffset));
  EXPECT_EQ(m.memory.Read16(platform::Linear(layout::kVideoRomSegment, 0)), 0xAA55);
}

TEST_F(VideoBiosTest, SetDacBlockFromMemory) {
  SetMode(0x12);
  for (uint32_t i = 0; i < 48; ++i) m.memory.Write8(platform::Linear(kTableSeg, 0x10) + i, uint8_t(i + 1));
  Regs r;
  r.ax = 0x1012;
  r.bx = 0x0003;
  r.cx = 16;
  r.es = kTableSeg;
  r.dx = 0x10;
  Call(r);
  EXPECT_EQ(vga.Dac(3), (Vga::Rgb{1, 2, 3}));
  EXPECT_EQ(vga.Dac(18), (Vga::Rgb{46, 47, 48}));
  EXPECT_EQ(vga.Dac(19), (Vga::Rgb{0, 63, 42}));  // past the block: the default EGA colour
  EXPECT_EQ(vga.Dac(2), (Vga::Rgb{0, 42, 0}));

  // Read them back with the block read.
  r = Regs{};
  r.ax = 0x1017;
  r.bx = 17;
  r.cx = 2;
  r.es = kTableSeg;
  r.dx = 0x100;
  Call(r);
  EXPECT_EQ(m.memory.Read8(platform::Linear(kTableSeg, 0x100)), 43);
  EXPECT_EQ(m.memory.Read8(platform::Linear(kTableSeg, 0x105)), 48);
}

TEST_F(VideoBiosTest, SetAllPaletteRegistersAndOverscan) {
  SetMode(0x12);
  for (uint32_t i = 0; i < 17; ++i) m.memory.Write8(platform::Linear(kTableSeg, 0) + i, uint8_t(15 - (i & 15)));
  m.memory.Write8(platform::Linear(kTableSeg, 16), 0x05);
  Regs r;
  r.ax = 0x1002;
  r.es = kTableSeg;
  r.dx = 0;
  Call(r);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vga.AttributeReg(i), 15 - i) << i;
  EXPECT_EQ(vga.AttributeReg(0x11), 0x05);
  EXPECT_EQ(vga.ColourToDac(0), 15);
  // The display gets the palette back: the picture shows, not the border.
  std::vector<uint8_t> px(640 * 480);
  vga.RenderIndexed(px.data());
  EXPECT_EQ(px[0], 15);
}

TEST_F(VideoBiosTest, VideoRefreshControl) {
  Regs r;
  r.ax = 0x1201;
  r.bx = 0x0036;
  r = Call(r);
  EXPECT_EQ(r.al(), 0x12);
  EXPECT_TRUE(vga.ScreenOff());
  EXPECT_EQ(vga.SequencerReg(1) & ~0x20, 0x00);  // the other clocking bits kept
  r.ax = 0x1200;
  r.bx = 0x0036;
  r = Call(r);
  EXPECT_EQ(r.al(), 0x12);
  EXPECT_FALSE(vga.ScreenOff());
}

// --- The ROM font ---

const uint8_t* Glyph(uint8_t c) { return kRomFont8x16 + c * 16; }

bool Empty(uint8_t c) {
  for (int i = 0; i < 16; ++i)
    if (Glyph(c)[i]) return false;
  return true;
}

// Leftmost lit column of a row, 8 when the row is blank.
int LeftEdge(uint8_t bits) {
  for (int i = 0; i < 8; ++i)
    if (bits & (0x80 >> i)) return i;
  return 8;
}
int RightEdge(uint8_t bits) {
  for (int i = 7; i >= 0; --i)
    if (bits & (0x80 >> i)) return i;
  return -1;
}

TEST(RomFont, AngleQuotesPointOutward) {
  for (uint8_t c : {uint8_t(0xAE), uint8_t(0xAF)}) {
    ASSERT_FALSE(Empty(c)) << int(c);
    int top = 0, bottom = 15;
    while (!Glyph(c)[top]) ++top;
    while (!Glyph(c)[bottom]) --bottom;
    // Mirror-symmetric top to bottom, with the point in the middle row.
    for (int i = top; i <= bottom; ++i) EXPECT_EQ(Glyph(c)[i], Glyph(c)[top + bottom - i]) << int(c) << " row " << i;
    int mid = (top + bottom) / 2;
    if (c == 0xAE) EXPECT_LT(LeftEdge(Glyph(c)[mid]), LeftEdge(Glyph(c)[top]));
    else EXPECT_GT(RightEdge(Glyph(c)[mid]), RightEdge(Glyph(c)[top]));
  }
  // Each is the other turned around, give or take one column of offset.
  for (int i = 0; i < 16; ++i) {
    uint8_t a = Glyph(0xAE)[i], b = Glyph(0xAF)[i];
    uint8_t mirrored = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (a & (1 << bit)) mirrored |= uint8_t(0x80 >> bit);
    EXPECT_TRUE(mirrored == b || uint8_t(mirrored << 1) == b || uint8_t(mirrored >> 1) == b) << i;
  }
}

TEST(RomFont, BoxDrawingAndBlocksInPlace) {
  // Single vertical line: the same column in every row.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Glyph(0xB3)[i], Glyph(0xB3)[0]);
  EXPECT_NE(Glyph(0xB3)[0], 0);
  // Single horizontal line: one or two full rows, nothing else.
  int full = 0;
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(Glyph(0xC4)[i] == 0 || Glyph(0xC4)[i] == 0xFF);
    full += Glyph(0xC4)[i] == 0xFF;
  }
  EXPECT_GE(full, 1);
  // Cross: the vertical line through the top and bottom rows, a full row in between.
  EXPECT_EQ(Glyph(0xC5)[0], Glyph(0xB3)[0]);
  EXPECT_EQ(Glyph(0xC5)[15], Glyph(0xB3)[15]);
  // Top-left corner ┌: nothing in the top row, line to the bottom edge, none to the left.
  EXPECT_EQ(Glyph(0xDA)[0], 0);
  EXPECT_EQ(Glyph(0xDA)[15], Glyph(0xB3)[15]);
  EXPECT_EQ(Glyph(0xC0)[0], Glyph(0xB3)[0]);  // └ reaches the top
  EXPECT_EQ(Glyph(0xC0)[15], 0);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(Glyph(0xDB)[i], 0xFF);                   // full block
    // Half blocks; the middle row may belong to either half.
    if (i != 7) {
      EXPECT_EQ(Glyph(0xDC)[i], i < 7 ? 0x00 : 0xFF);  // lower half
      EXPECT_EQ(Glyph(0xDF)[i], i < 7 ? 0xFF : 0x00);  // upper half
    }
    EXPECT_EQ(Glyph(0xDD)[i], 0xF0);                   // left half
    EXPECT_EQ(Glyph(0xDE)[i], 0x0F);                   // right half
  }
}

TEST(RomFont, BlanksAndLetters) {
  EXPECT_TRUE(Empty(0x00));
  EXPECT_TRUE(Empty(0x20));
  for (uint8_t c : {uint8_t('A'), uint8_t('z'), uint8_t(0x01), uint8_t(0x80), uint8_t(0xE1), uint8_t(0xF8)})
    EXPECT_FALSE(Empty(c)) << int(c);
  EXPECT_NE(std::memcmp(Glyph('O'), Glyph('0'), 16), 0);
}

// --- The converter on fonts made here ---

std::vector<uint8_t> Utf8(char32_t cp) {
  if (cp < 0x80) return {uint8_t(cp)};
  if (cp < 0x800) return {uint8_t(0xC0 | cp >> 6), uint8_t(0x80 | (cp & 0x3F))};
  return {uint8_t(0xE0 | cp >> 12), uint8_t(0x80 | (cp >> 6 & 0x3F)), uint8_t(0x80 | (cp & 0x3F))};
}

// An 8 x 16 PSF2 font whose glyph i is filled with byte i + 1 and maps to cps[i].
std::vector<uint8_t> Psf2(const std::vector<char32_t>& cps) {
  std::vector<uint8_t> d = {0x72, 0xB5, 0x4A, 0x86};
  auto le32 = [&d](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  le32(0);
  le32(32);
  le32(1);
  le32(uint32_t(cps.size()));
  le32(16);
  le32(16);
  le32(8);
  for (size_t g = 0; g < cps.size(); ++g) d.insert(d.end(), 16, uint8_t(g + 1));
  for (char32_t cp : cps) {
    auto u = Utf8(cp);
    d.insert(d.end(), u.begin(), u.end());
    d.push_back(0xFF);
  }
  return d;
}

// A 256-glyph PSF1 font, glyph i filled with byte 0x80 | i, the first glyphs mapped to cps.
std::vector<uint8_t> Psf1(const std::vector<char32_t>& cps) {
  std::vector<uint8_t> d = {0x36, 0x04, 0x02, 16};
  for (int g = 0; g < 256; ++g) d.insert(d.end(), 16, uint8_t(0x80 | g));
  for (int g = 0; g < 256; ++g) {
    if (size_t(g) < cps.size()) {
      d.push_back(uint8_t(cps[g]));
      d.push_back(uint8_t(cps[g] >> 8));
    }
    d.push_back(0xFF);
    d.push_back(0xFF);
  }
  return d;
}

TEST(FontConverter, MapsByUnicodeAndLeavesMissingGlyphsBlank) {
  fontconv::PsfFont font;
  std::string error;
  ASSERT_TRUE(fontconv::ParsePsf(Psf2({U'A', U'\u00AB', U'\u2500', U'\u2554'}), font, error)) << error;
  std::array<uint8_t, fontconv::kCp437FontBytes> out;
  std::vector<uint8_t> missing;
  ASSERT_TRUE(fontconv::MapToCp437(std::span(&font, 1), out, missing, error)) << error;
  EXPECT_EQ(out['A' * 16], 1);
  EXPECT_EQ(out[0xAE * 16 + 15], 2);
  EXPECT_EQ(out[0xC4 * 16], 3);
  EXPECT_EQ(out[0xC9 * 16 + 7], 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out['B' * 16 + i], 0);
  EXPECT_NE(std::find(missing.begin(), missing.end(), 'B'), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), 'A'), missing.end());
  EXPECT_EQ(std::find(missing.begin(), missing.end(), 0x00), missing.end());  // blank by design
  EXPECT_EQ(missing.size(), 255u - 4u);  // all but 0x00 are looked up
}

TEST(FontConverter, LaterFontsFillGapsAndLookAlikesServe) {
  fontconv::PsfFont fonts[2];
  std::string error;
  ASSERT_TRUE(fontconv::ParsePsf(Psf2({U'x', U'\u03B2'}), fonts[0], error)) << error;  // beta for sharp s
  ASSERT_TRUE(fontconv::ParsePsf(Psf1({U'x', U'y'}), fonts[1], error)) << error;
  EXPECT_EQ(fonts[1].glyph_of.at(U'y'), 1u);
  std::array<uint8_t, fontconv::kCp437FontBytes> out;
  std::vector<uint8_t> missing;
  ASSERT_TRUE(fontconv::MapToCp437(fonts, out, missing, error)) << error;
  EXPECT_EQ(out['x' * 16], 1);      // the first font wins
  EXPECT_EQ(out['y' * 16], 0x81);   // from the second
  EXPECT_EQ(out[0xE1 * 16], 2);
}

TEST(FontConverter, RejectsMalformedFonts) {
  fontconv::PsfFont font;
  std::string error;
  auto good = Psf2({U'A', U'B'});
  struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"not psf", {'h', 'e', 'l', 'l', 'o'}},
      {"cut glyphs", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"cut table", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"cut psf1", std::vector<uint8_t>{0x36, 0x04, 0x02, 16, 0, 0}},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(fontconv::ParsePsf(c.data, font, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // Right format, wrong size for the ROM.
  auto wide = Psf2({U'A'});
  wide[28] = 9;
  wide[20] = 32;  // charsize for 9 x 16
  wide.insert(wide.begin() + 48, 16, 0);
  ASSERT_TRUE(fontconv::ParsePsf(wide, font, error)) << error;
  std::array<uint8_t, fontconv::kCp437FontBytes> out;
  std::vector<uint8_t> missing;
  EXPECT_FALSE(fontconv::MapToCp437(std::span(&font, 1), out, missing, error));
}

}  // namespace
}  // namespace machine
