// The VGA drawing primitives, the packed-run decoder and the data-file loader,
// checked on the virtual PC's VGA by reading back the pixels it shows.
#include "gui/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fdc/fdc_driver.h"
#include "frame/demo_screen.h"
#include "state/frame_state.h"
#include "support/harness.h"
#include "machine/vga.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "screens/data_file.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;

namespace {

constexpr int kW = 640, kH = 480;

std::vector<uint8_t> RealDataFile() {
  std::ifstream in(TREVILON_BINARY_DIR "/assets/trevilon.dat", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The decoder written out once more, from the file format alone: whole runs
// from `pos` while below `stop`, at most `limit` bytes out.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& f, size_t pos, size_t stop, size_t limit) {
  std::vector<uint8_t> out;
  while (pos < stop && out.size() < limit) {
    unsigned h = f[pos];
    size_t need = h <= 128 ? h + 1 : 1;
    if (pos + 1 + need > stop) break;
    ++pos;
    if (h <= 128) {
      out.insert(out.end(), f.begin() + long(pos), f.begin() + long(pos + need));
      pos += need;
    } else {
      out.insert(out.end(), 257 - h, f[pos++]);
    }
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Colour of (x, y) in a planar-lines image.
int PlanarPixel(const std::vector<uint8_t>& img, int x, int y) {
  int c = 0;
  for (int p = 0; p < 4; ++p)
    if (img[size_t(y) * 320 + size_t(p) * 80 + size_t(x / 8)] & (0x80 >> (x % 8))) c |= 1 << p;
  return c;
}

int At(const std::vector<uint8_t>& s, int x, int y) { return s[size_t(y) * kW + size_t(x)]; }

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trevilon::Graphics = GraphicsState{};
    h.Run([] {
      AllocateBuffers();
      SwapTrackBuffers();
    });
    AssignGraphicsBuffers();
    SetMode12();
    // A black palette gives colour i DAC index i, so rendered indices are colours.
    platform::FillMemory(Graphics.DataFileBuffer, 0, 0, kPaletteBytes);
    LoadPalette();
    GetRomFont();
  }
  void TearDown() override { trevilon::Graphics = GraphicsState{}; }

  static void SetMode12() {
    platform::Regs r;
    r.ax = 0x0012;
    platform::Int(0x10, r);
  }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h.machine->vga.RenderIndexed(px.data());
    return px;
  }

  // Puts one colour number into pixel (x, y) straight into the planes.
  void Poke(int x, int y, int c) {
    uint16_t off = uint16_t(y * 80 + x / 8);
    for (int p = 0; p < 4; ++p) {
      uint8_t b = h.machine->vga.Plane(p, off);
      b = (c >> p & 1) ? uint8_t(b | (0x80 >> (x % 8))) : uint8_t(b & ~(0x80 >> (x % 8)));
      h.machine->vga.SetPlane(p, off, b);
    }
  }
  void RandomPlanes(uint16_t from, uint16_t to, unsigned seed) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 4; ++p)
      for (uint32_t o = from; o < to; ++o) h.machine->vga.SetPlane(p, uint16_t(o), uint8_t(rng()));
  }

  ProgramHarness h;
};

// ---- FillRect, DrawFrame, PutPixel ----

struct FillCase {
  uint16_t x1, y1, x2, y2;
};
class FillRectTest : public GraphicsTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillRectTest, FillsExactlyTheHalfOpenBox) {
  const FillCase c = GetParam();
  FillRect(0, 0, 640, 40, 2);
  FillRect(c.x1, c.y1, c.x2, c.y2, 11);
  auto s = Screen();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
      ASSERT_EQ(At(s, x, y), inside ? 11 : 2) << x << "," << y;
    }
  // Enable set/reset stays on for the next fill.
  EXPECT_EQ(h.machine->vga.GraphicsReg(1), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, FillRectTest,
    ::testing::Values(FillCase{3, 2, 6, 5},     // inside one byte: pixels 3..5
                      FillCase{0, 0, 6, 3},     // aligned start, end inside the byte
                      FillCase{3, 1, 8, 4},     // start inside, aligned end
                      FillCase{3, 0, 13, 2},    // two partial bytes, no whole one
                      FillCase{5, 1, 43, 30},   // partial, whole bytes, partial
                      FillCase{8, 0, 32, 3},    // whole bytes only
                      FillCase{8, 3, 9, 4},     // one pixel
                      FillCase{3, 5, 60, 5},    // y1 = y2: nothing
                      FillCase{6, 5, 6, 9}));   // x1 = x2: nothing

TEST_F(GraphicsTest, DrawFrameDrawsFourBandsOfTheThickness) {
  DrawFrame(16, 10, 64, 40, 7, 3);
  auto s = Screen();
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      bool box = x >= 16 && x < 64 && y >= 10 && y < 40;
      bool hole = x >= 19 && x < 61 && y >= 13 && y < 37;
      ASSERT_EQ(At(s, x, y), box && !hole ? 7 : 0) << x << "," << y;
    }
}

TEST_F(GraphicsTest, PutPixelSetsOnePixelAndTurnsSetResetOff) {
  FillRect(0, 0, 32, 4, 1);
  SetSequencer(kSeqMapMask, 0x08);  // as the picture loader leaves it
  PutPixel(9, 2, 12);
  PutPixel(31, 0, 0);
  auto s = Screen();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 32; ++x) {
      int want = (x == 9 && y == 2) ? 12 : (x == 31 && y == 0) ? 0 : 1;
      ASSERT_EQ(At(s, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(h.machine->vga.GraphicsReg(1), 0x00);
  EXPECT_EQ(h.machine->vga.GraphicsReg(8), 0xFF);
}

// ---- DrawText ----

bool GlyphBit(uint8_t ch, int row, int col) { return machine::kRomFont8x16[ch * 16 + row] & (0x80 >> col); }

TEST_F(GraphicsTest, TextAlignedShowsTheRomGlyphsInFg) {
  const std::string text = "Ag#";
  FillRect(0, 0, 640, 64, 6);
  SetSequencer(kSeqMapMask, 0x08);  // as the picture loader leaves it
  DrawText(16, 8, 15, 255, text);
  auto s = Screen();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      int want = 6;
      int cx = x - 16, ry = y - 8;
      if (cx >= 0 && cx < 8 * int(text.size()) && ry >= 0 && ry < 16 && GlyphBit(uint8_t(text[size_t(cx / 8)]), ry, cx % 8))
        want = 15;
      ASSERT_EQ(At(s, x, y), want) << x << "," << y;
    }
}

TEST_F(GraphicsTest, TextAtTwelveIsTheTextAtEightShiftedByFour) {
  const std::string text = "Wx9";
  DrawText(8, 0, 10, 255, text);
  DrawText(12, 32, 10, 255, text);
  auto s = Screen();
  int lit = 0;
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 48; ++x) {
      ASSERT_EQ(At(s, x + 4, 32 + r), At(s, x, r)) << x << "," << r;
      lit += At(s, x, r) == 10;
    }
  EXPECT_GT(lit, 20);
  for (int r = 32; r < 48; ++r)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(At(s, x, r), 0);
}

struct BoxCase {
  uint16_t x;
  std::string text;
  uint8_t bg;
  int fill_from, fill_to;  // pixel columns that take the background; empty when from == to
  int fill_colour;
};
class TextBoxTest : public GraphicsTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TextBoxTest, BackgroundBoxCoversTheTextCells) {
  const BoxCase c = GetParam();
  FillRect(0, 0, 640, 40, 7);
  DrawText(c.x, 10, 1, c.bg, c.text);
  auto s = Screen();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      int v = At(s, x, y);
      if (v == 1) continue;  // glyph pixel
      bool boxed = y >= 10 && y < 26 && x >= c.fill_from && x < c.fill_to;
      ASSERT_EQ(v, boxed ? c.fill_colour : 7) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, TextBoxTest,
    ::testing::Values(BoxCase{16, "Hi", 5, 16, 32, 5},    // aligned: exactly the text
                      BoxCase{12, "Hi", 5, 12, 36, 5},    // unaligned: one cell wider
                      BoxCase{16, "", 3, 16, 24, 3},      // empty text: one blank cell
                      BoxCase{12, "", 3, 12, 28, 3},
                      BoxCase{16, "Hi", 16, 16, 32, 0},   // 16 fills with colour 0
                      BoxCase{16, "Hi", 255, 0, 0, 7}));  // transparent

// ---- the unpacker ----

struct RunCase {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> out;
};
class UnpackRunTest : public GraphicsTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UnpackRunTest, DecodesOneRun) {
  const RunCase& c = GetParam();
  std::vector<uint8_t> data = c.packed;
  data.push_back(0xEE);  // the next run's header
  platform::WriteMemory(WorkSegment, 100, data.data(), data.size());
  uint16_t pos = 100;
  uint8_t out[129] = {};
  uint8_t n = UnpackRun(WorkSegment, pos, uint16_t(100 + data.size()), out);
  ASSERT_EQ(n, c.out.size());
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.out);
  EXPECT_EQ(pos, 100 + c.packed.size());
  // The same run cut short by one byte is not decoded and not consumed.
  pos = 100;
  EXPECT_EQ(UnpackRun(WorkSegment, pos, uint16_t(100 + c.packed.size() - 1), out), 0);
  EXPECT_EQ(pos, 100);
}

std::vector<uint8_t> LiteralData(uint8_t h) {
  std::vector<uint8_t> v;
  for (int i = 0; i <= h; ++i) v.push_back(uint8_t(i * 7 + 1));
  return v;
}
std::vector<uint8_t> Literal(uint8_t h) {
  std::vector<uint8_t> v{h};
  for (uint8_t b : LiteralData(h)) v.push_back(b);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Headers, UnpackRunTest,
                         ::testing::Values(RunCase{{0, 0x5A}, {0x5A}},
                                           RunCase{Literal(128), LiteralData(128)},
                                           RunCase{{129, 0x3C}, std::vector<uint8_t>(128, 0x3C)},
                                           RunCase{{255, 0x81}, {0x81, 0x81}}));

// ---- sprites ----

TEST_F(GraphicsTest, SpriteCrossingSheetLine203ReadsBothBuffers) {
  std::vector<uint8_t> sheet(kSheetBytes);
  std::mt19937 rng(7);
  for (auto& b : sheet) b = uint8_t(rng());
  platform::WriteMemory(SpriteSheet[0], 0, sheet.data(), kChunkBytes);
  platform::WriteMemory(SpriteSheet[1], 0, sheet.data() + kChunkBytes, kSheetSecondBytes);
  DrawSprite(27, 10, 100);  // big button: sheet lines 192..239 at x 448
  auto s = Screen();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_EQ(At(s, 80 + x, 100 + y), PlanarPixel(sheet, 448 + x, 192 + y)) << x << "," << y;
  // Nothing right of it or below it.
  for (int y = 98; y < 150; ++y) ASSERT_EQ(At(s, 208, y), 0);
  for (int x = 80; x < 208; ++x) ASSERT_EQ(At(s, x, 148), 0);
  EXPECT_EQ(h.machine->vga.SequencerReg(2), 0x0F);
}

TEST_F(GraphicsTest, SpriteLinePastTheSheetIsNotDrawn) {
  platform::FillMemory(SpriteSheet[0], 0, 0xFF, kChunkBytes);
  platform::FillMemory(SpriteSheet[1], 0, 0xFF, 20576);
  // 12 lines from sheet line 235: only 235..239 exist.
  Sprite(36).SheetOffset = uint16_t((235 - 203) * 320 + 76);
  Sprite(36).Buffer = 1;
  DrawSprite(36, 0, 0);
  auto s = Screen();
  for (int y = 0; y < 14; ++y) EXPECT_EQ(At(s, 0, y), y < 5 ? 15 : 0) << y;
}

// ---- screen moves, save and restore ----

struct MoveCase {
  int src_line, dst_line;
};
class MoveScreenRectTest : public GraphicsTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveScreenRectTest, OverlappingMoveLeavesAnExactCopy) {
  const MoveCase c = GetParam();
  RandomPlanes(0, 38400, 3);
  auto before = Screen();
  const int col = 10, width = 20, n = 63;
  MoveScreenRect(uint16_t(c.src_line * 80 + col), uint16_t(c.dst_line * 80 + col), width, n);
  auto after = Screen();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool in_dst = y >= c.dst_line && y <= c.dst_line + n && x >= col * 8 && x < (col + width) * 8;
      int want = in_dst ? At(before, x, y - c.dst_line + c.src_line) : At(before, x, y);
      ASSERT_EQ(At(after, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(h.machine->vga.GraphicsReg(5) & 3, 1);  // write mode 1 stays
}

INSTANTIATE_TEST_SUITE_P(Directions, MoveScreenRectTest,
                         ::testing::Values(MoveCase{100, 116}, MoveCase{116, 100}, MoveCase{200, 201}, MoveCase{201, 200}));

TEST_F(GraphicsTest, SaveAndRestoreRectGiveBackTheScreenExactly) {
  RandomPlanes(0, 38400, 11);
  auto before = Screen();
  // Sentinel after the 36,960-byte block.
  platform::FillMemory(WorkSegment, kMessageSaveBytes, 0xA5, 64);
  SaveRect(WorkSegment, 20, 128, 40, 231);
  // Plane-major: plane 2, row 5, byte 3 of the block.
  EXPECT_EQ(platform::Peek8(WorkSegment, uint16_t(2 * 231 * 40 + 5 * 40 + 3)), h.machine->vga.Plane(2, (128 + 5) * 80 + 23));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(platform::Peek8(WorkSegment, uint16_t(kMessageSaveBytes + i)), 0xA5);
  FillRect(0, 0, 640, 480, 9);
  RestoreRect(WorkSegment, 20, 128, 40, 231);
  auto after = Screen();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool inside = x >= 160 && x < 480 && y >= 128 && y < 359;
      ASSERT_EQ(At(after, x, y), inside ? At(before, x, y) : 9) << x << "," << y;
    }
  EXPECT_EQ(h.machine->vga.SequencerReg(2), 0x0F);
}

TEST_F(GraphicsTest, OddWidthIsSavedInWholeWords) {
  RandomPlanes(0, 38400, 5);
  auto before = Screen();
  platform::FillMemory(WorkSegment, 0, 0xA5, 200);
  SaveRect(WorkSegment, 7, 3, 3, 5);  // 3 bytes -> 2 words per row, 4 * 5 * 4 = 80 bytes
  EXPECT_EQ(platform::Peek8(WorkSegment, 79), h.machine->vga.Plane(3, 7 * 80 + 10));
  EXPECT_EQ(platform::Peek8(WorkSegment, 80), 0xA5);
  FillRect(0, 0, 640, 20, 0);
  RestoreRect(WorkSegment, 7, 3, 3, 5);
  auto after = Screen();
  for (int y = 3; y < 8; ++y)
    for (int x = 56; x < 88; ++x) ASSERT_EQ(At(after, x, y), At(before, x, y)) << x << "," << y;
  EXPECT_EQ(At(after, 88, 3), 0);
}

// ---- palette and plane lines ----

TEST_F(GraphicsTest, PaletteTakesSixBitsAndTheVariantLightsTheLamps) {
  uint8_t pal[48];
  for (int i = 0; i < 48; ++i) pal[i] = uint8_t(i * 5 + 3);
  for (uint8_t variant : {0, 1}) {
    platform::WriteMemory(Graphics.DataFileBuffer, 0, pal, 48);
    PaletteVariant = variant;
    LoadPalette();
    auto& vga = h.machine->vga;
    for (int c = 0; c < 16; ++c) {
      bool lamp = variant && (c == 5 || c == 6);
      EXPECT_EQ(vga.Dac(c).r, lamp ? 63 : pal[3 * c] >> 2) << c;
      EXPECT_EQ(vga.Dac(c).g, pal[3 * c + 1] >> 2) << c;
      EXPECT_EQ(vga.Dac(c).b, pal[3 * c + 2] >> 2) << c;
      EXPECT_EQ(vga.AttributeReg(c), c);
    }
    EXPECT_EQ(vga.AttributeReg(0x11), 0);
  }
}

struct BlitCase {
  uint16_t count;
  int lines;
};
class BlitPlaneLinesTest : public GraphicsTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(BlitPlaneLinesTest, CopiesWholeLinesUpToTheCount) {
  const BlitCase c = GetParam();
  std::vector<uint8_t> chunk(kChunkBytes);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i / 320 * 3 + (i % 320) / 80 + 1);
  platform::WriteMemory(Graphics.PictureChunk, 0, chunk.data(), chunk.size());
  for (int p = 0; p < 4; ++p)
    for (uint16_t o = 0; o < 20000; ++o) h.machine->vga.SetPlane(p, uint16_t(2 * 80 + o), 0xEE);
  BlitPlaneLines(c.count, 2 * 80);
  auto& vga = h.machine->vga;
  for (int line = 0; line < c.lines; ++line)
    for (int p = 0; p < 4; ++p) ASSERT_EQ(vga.Plane(p, uint16_t((2 + line) * 80 + 40)), chunk[size_t(line) * 320 + size_t(p) * 80 + 40]);
  if ((2 + c.lines) * 80 < 20000) {
    for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.Plane(p, uint16_t((2 + c.lines) * 80)), 0xEE);
  }
  EXPECT_EQ(vga.SequencerReg(2), 0x08);
}

INSTANTIATE_TEST_SUITE_P(Counts, BlitPlaneLinesTest,
                         ::testing::Values(BlitCase{320, 1}, BlitCase{640, 2}, BlitCase{560, 2}, BlitCase{559, 1},
                                           BlitCase{100, 1}, BlitCase{23680, 74}, BlitCase{64960, 203}));

// ---- the data file ----

class DataFileLoad : public ::testing::Test {
 protected:
  void SetUp() override { trevilon::Graphics = GraphicsState{}; }
  void TearDown() override { trevilon::Graphics = GraphicsState{}; }

  // A machine whose C:\ holds `file` as trevilon.dat, with buffers laid out.
  void Start(const std::vector<uint8_t>& file) {
    {
      std::ofstream out(dir.path + "/trevilon.dat", std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    machine::MachineConfig c;
    c.dos.mounts = {{'C', dir.path}};
    h = std::make_unique<ProgramHarness>(c);
    ProgramDir = "C:\\";
    h->Run([] {
      AllocateBuffers();
      SwapTrackBuffers();
    });
  }
  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h->machine->vga.RenderIndexed(px.data());
    return px;
  }
  std::vector<uint8_t> Sheet() const {
    std::vector<uint8_t> s(kSheetBytes);
    platform::ReadMemory(SpriteSheet[0], 0, s.data(), kChunkBytes);
    platform::ReadMemory(SpriteSheet[1], 0, s.data() + kChunkBytes, kSheetSecondBytes);
    return s;
  }
  // Marks the memory around the loader's buffers; Untouched() checks it.
  void Fence() {
    for (auto [seg, off, n] : Fences()) platform::FillMemory(seg, off, 0xC3, n);
  }
  bool Untouched() const {
    for (auto [seg, off, n] : Fences())
      for (uint32_t i = 0; i < n; ++i)
        if (platform::Peek8(seg, uint16_t(off + i)) != 0xC3) return false;
    return true;
  }
  struct Area {
    uint16_t seg, off;
    uint32_t n;
  };
  std::vector<Area> Fences() const {
    return {{DmaBuffer, 0, 40000},
            {WorkArea2, kSheetSecondBytes, 20576 - kSheetSecondBytes},
            {WorkArea3, 0, 4960},
            {WorkArea1, kChunkBytes, 65280 - kChunkBytes},
            {WorkSegment, 0, 54000}};
  }
  // Video memory below the visible screen stays clear.
  bool OffScreenClear() const {
    for (int p = 0; p < 4; ++p)
      for (uint32_t o = 38400; o < 0x10000; ++o)
        if (h->machine->vga.Plane(p, uint16_t(o))) return false;
    return true;
  }

  TempDir dir;
  std::unique_ptr<ProgramHarness> h;
};

TEST_F(DataFileLoad, RealFilePaintsTheBackgroundAndKeepsTheSheet) {
  const auto file = RealDataFile();
  ASSERT_GT(file.size(), size_t(kPictureFileEnd));
  Start(file);
  PaletteVariant = 0;
  auto code = h->Run([] { LoadDataFile(); });
  ASSERT_FALSE(code.has_value());
  auto& vga = h->machine->vga;
  EXPECT_EQ(vga.Mode(), 0x12);
  EXPECT_TRUE(vga.ScreenOff());
  for (int c = 0; c < 16; ++c) EXPECT_EQ(vga.Dac(c).g, file[size_t(3 * c + 1)] >> 2);

  const auto picture = Decode(file, kPaletteBytes, kPictureFileEnd, kPictureBytes);
  ASSERT_EQ(picture.size(), kPictureBytes);
  auto s = Screen();
  std::set<int> colours;
  for (int y = 0; y < kH; y += 3)
    for (int x = 0; x < kW; x += 5) {
      ASSERT_EQ(At(s, x, y), PlanarPixel(picture, x, y)) << x << "," << y;
      colours.insert(At(s, x, y));
    }
  // Across both chunk seams and on the last line.
  for (int y : {202, 203, 405, 406, 479})
    for (int x = 0; x < kW; ++x) ASSERT_EQ(At(s, x, y), PlanarPixel(picture, x, y)) << x << "," << y;
  EXPECT_GT(colours.size(), 4u);

  EXPECT_EQ(Sheet(), Decode(file, kPictureFileEnd, file.size(), kSheetBytes));
  EXPECT_TRUE(OffScreenClear());
}

TEST_F(DataFileLoad, MissingFileReleasesMemoryAndSaysSo) {
  Start({});
  std::filesystem::remove(dir.path + "/trevilon.dat");
  auto code = h->Run([] { LoadDataFile(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, kExitUnnumberedFailure);  // the text has no message number
  EXPECT_EQ(h->console, "Data-File not found !\r\n");
  machine::Machine fresh{machine::MachineConfig{}};
  EXPECT_EQ(h->machine->dos.LargestFreeParagraphs(), fresh.dos.LargestFreeParagraphs());
}

TEST_F(DataFileLoad, TruncatedPictureShowsWhatWasThereAndLeavesTheRestBlank) {
  auto file = RealDataFile();
  file.resize(20000);
  Start(file);
  Fence();
  h->Run([] { LoadDataFile(); });
  EXPECT_TRUE(Untouched());
  const auto picture = Decode(file, kPaletteBytes, file.size(), kPictureBytes);
  ASSERT_GT(picture.size(), 3 * 320u);
  const int full = int(picture.size() / 320);
  auto s = Screen();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (y < full) {
        ASSERT_EQ(At(s, x, y), PlanarPixel(picture, x, y)) << x << "," << y;
      } else if (y > full) {
        ASSERT_EQ(At(s, x, y), 0) << x << "," << y;
      }
    }
  EXPECT_EQ(Sheet(), std::vector<uint8_t>(kSheetBytes, 0));
  EXPECT_TRUE(OffScreenClear());
}

TEST_F(DataFileLoad, ShortSheetDecodesOnlyWhatWasRead) {
  auto file = RealDataFile();
  file.resize(kPictureFileEnd + 1001);
  Start(file);
  Fence();
  h->Run([] { LoadDataFile(); });
  EXPECT_TRUE(Untouched());
  const auto part = Decode(file, kPictureFileEnd, file.size(), kSheetBytes);
  auto sheet = Sheet();
  ASSERT_GT(part.size(), 0u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), sheet.begin()));
  // The stale picture bytes after the read count are not taken for sheet data.
  EXPECT_TRUE(std::all_of(sheet.begin() + long(part.size()), sheet.end(), [](uint8_t b) { return b == 0; }));
}

struct CorruptCase {
  const char* name;
  std::vector<uint8_t> file;
};

std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
std::vector<uint8_t> EndingInLongLiteral() {
  auto f = Filled(kPictureFileEnd + 300, 0x81);
  f[kPictureFileEnd + 298] = 128;  // 129 literal bytes promised, one there
  return f;
}

class CorruptFileTest : public DataFileLoad, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, StaysInsideItsBuffersAndTheScreen) {
  Start(GetParam().file);
  Fence();
  auto code = h->Run([] { LoadDataFile(); });
  EXPECT_FALSE(code.has_value());
  EXPECT_TRUE(Untouched());
  EXPECT_TRUE(OffScreenClear());
  EXPECT_EQ(h->machine->vga.Mode(), 0x12);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    ::testing::Values(CorruptCase{"empty", {}}, CorruptCase{"palette_only", Filled(30, 0xFF)},
                      // Repeat runs that would give far more than a screen and a sheet.
                      CorruptCase{"endless_repeats", Filled(kPictureFileEnd + 40000, 0x81)},
                      CorruptCase{"endless_literals", Filled(kPictureFileEnd + 40000, 0x80)},
                      CorruptCase{"cut_literal", EndingInLongLiteral()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the review screen ----

TEST(DemoScreen, PlacesDoNotOverlapAndStayOnScreen) {
  struct Box {
    int x1, y1, x2, y2;
  };
  std::vector<Box> boxes;
  for (const DemoPlace& p : kDemoPlaces) {
    const SpriteRec& e = kSpriteTableStart[p.sprite - 1];
    EXPECT_EQ(p.x % 8, 0);
    boxes.push_back({p.x, p.y, p.x + e.Width * 8, p.y + e.Height});
    if (p.label) boxes.push_back({p.x, p.y - 16, p.x + 8 * int(std::string(p.label).size()), p.y});
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    EXPECT_TRUE(a.x1 >= 0 && a.y1 >= 0 && a.x2 <= kW && a.y2 <= kH) << i;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      EXPECT_FALSE(a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2) << i << " overlaps " << j;
    }
  }
  std::set<int> shown;
  for (const DemoPlace& p : kDemoPlaces) shown.insert(p.sprite);
  EXPECT_EQ(shown.size(), size_t(kSpriteCount));
}

TEST(DemoScreen, ShowsEverySpriteAsTheSheetHasIt) {
  trevilon::Graphics = GraphicsState{};
  machine::MachineConfig c;
  c.dos.mounts = {{'C', TREVILON_BINARY_DIR "/assets"}};
  ProgramHarness h(c);
  ProgramDir = "C:\\";
  ASSERT_FALSE(h.Run([] { DemoScreen(); }).has_value());
  EXPECT_FALSE(h.machine->vga.ScreenOff());
  const auto file = RealDataFile();
  const auto sheet = Decode(file, kPictureFileEnd, file.size(), kSheetBytes);
  ASSERT_EQ(sheet.size(), kSheetBytes);
  std::vector<uint8_t> s(kW * kH);
  h.machine->vga.RenderIndexed(s.data());
  for (const DemoPlace& p : kDemoPlaces) {
    const SpriteRec& e = kSpriteTableStart[p.sprite - 1];
    const uint16_t off = p.sheet_offset ? p.sheet_offset : e.SheetOffset;
    const int sx = off % 320 * 8, sy = off / 320;
    std::set<int> colours;
    for (int y = 0; y < e.Height; ++y)
      for (int x = 0; x < e.Width * 8; ++x) {
        int v = s[size_t(p.y + y) * kW + size_t(p.x + x)];
        ASSERT_EQ(v, PlanarPixel(sheet, sx + x, sy + y)) << "sprite " << int(p.sprite) << " at " << x << "," << y;
        colours.insert(v);
      }
    EXPECT_FALSE(colours.size() == 1 && *colours.begin() == 0) << "sprite " << int(p.sprite) << " is blank";
  }
  // The table is as it was: the digits and strips were drawn with borrowed offsets.
  EXPECT_EQ(Sprite(1).SheetOffset, kSpriteTableStart[0].SheetOffset);
  EXPECT_EQ(Sprite(36).SheetOffset, kSpriteTableStart[35].SheetOffset);
  trevilon::Graphics = GraphicsState{};
}

}  // namespace
