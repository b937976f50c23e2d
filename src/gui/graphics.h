// VGA drawing in mode 0x12: fills, frames, pixels, ROM-font text, sprites from
// the unpacked sprite sheet, screen-to-screen latch moves, saving and
// restoring rectangles, retrace wait and screen blanking. Everything goes
// straight into video memory at A000 through the sequencer and graphics
// controller; there is no off-screen frame buffer.
//
// Where the buffers live (all inside the memory manager's block, taken again
// at every LoadDataFile because the block may move after an external program):
//   picture chunk buffer  = first sheet buffer = WorkArea1 (64,960 of 65,280
//                           bytes; the picture is gone from memory once on screen)
//   second sheet buffer   = WorkArea2 (11,840 of 20,576 bytes)
//   file buffer           = SpareBuffer (a whole 40,000-byte track buffer;
//                           nothing is transferred while the file is loaded)
//   message window save   = WorkSegment, offset 0 (36,960 bytes)
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "gui/sprite_numbers.h"
#include "platform/regs.h"

namespace trevilon {

namespace vgaport {
constexpr uint16_t kSeqIndex = 0x3C4, kSeqData = 0x3C5;
constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
constexpr uint16_t kInputStatus = 0x3DA;
}  // namespace vgaport

// Sequencer and graphics controller register numbers.
constexpr uint8_t kSeqMapMask = 0x02;
constexpr uint8_t kGcSetReset = 0x00, kGcEnableSetReset = 0x01, kGcDataRotate = 0x03;
constexpr uint8_t kGcReadMap = 0x04, kGcMode = 0x05, kGcBitMask = 0x08;

constexpr uint16_t kVideoSegment = 0xA000;
constexpr uint16_t kBytesPerLine = 80;       // one plane line of the screen
constexpr uint8_t kPlaneCount = 4;
constexpr uint16_t kPlanarLine = 320;        // one line of a planar-lines image
constexpr uint16_t kChunkBytes = 64960;      // 203 planar lines
constexpr uint16_t kChunkLines = 203;
constexpr uint16_t kSheetSecondBytes = 11840;  // sheet lines 203..239
constexpr uint16_t kSheetLines = 240;

// The message window's saved rectangle (byte column 20, line 128, 40 x 231).
constexpr uint16_t kMessageSaveBytes = 36960;

struct SpriteRec {
  uint16_t SheetOffset = 0;  // sheet line * 320 + byte column
  uint16_t Height = 0;
  uint8_t Buffer = 0;        // 0: offset counts from the first sheet buffer
  uint8_t Width = 0;         // bytes, even
  bool operator==(const SpriteRec&) const = default;
};

constexpr SpriteRec SheetSprite(uint16_t x, uint16_t line, uint16_t width, uint16_t height) {
  return SpriteRec{uint16_t(line * kPlanarLine + x / 8), height, 0, uint8_t(width / 8)};
}

constexpr uint8_t kSpriteCount = 38;

// Sprites 1..38 at their places in the sheet (x, line, width in pixels).
constexpr std::array<SpriteRec, kSpriteCount> kSpriteTableStart = {{
    SheetSprite(448, 49, 16, 29),    // 1 digit (offset rewritten per digit)
    SheetSprite(160, 0, 160, 49),    // 2 3.5-inch drive, idle
    SheetSprite(0, 0, 160, 49),      // 3 3.5-inch drive, busy
    SheetSprite(160, 50, 160, 49),   // 4 5.25-inch drive, idle
    SheetSprite(0, 50, 160, 49),     // 5 5.25-inch drive, busy
    SheetSprite(160, 100, 160, 49),  // 6 image file, idle
    SheetSprite(0, 100, 160, 49),    // 7 image file, busy
    SheetSprite(0, 150, 112, 35),    // 8 message header, left
    SheetSprite(320, 38, 128, 154),  // 9 large picture
    SheetSprite(320, 0, 16, 14),     // 10 radio, selected
    SheetSprite(336, 0, 16, 14),     // 11 radio
    SheetSprite(320, 14, 16, 14),    // 12 check, checked
    SheetSprite(336, 14, 16, 14),    // 13 check
    SheetSprite(448, 111, 80, 25),   // 14 small button
    SheetSprite(528, 111, 80, 25),   // 15 small button, pressed
    SheetSprite(416, 0, 48, 38),     // 16 question icon
    SheetSprite(464, 0, 48, 38),     // 17 error icon
    SheetSprite(504, 0, 48, 38),     // 18 error 36 icon
    SheetSprite(448, 78, 32, 33),    // 19..23 animation
    SheetSprite(480, 78, 32, 33),
    SheetSprite(512, 78, 32, 33),
    SheetSprite(544, 78, 32, 33),
    SheetSprite(576, 78, 32, 33),
    SheetSprite(560, 0, 48, 49),     // 24 empty drive bay
    SheetSprite(448, 136, 128, 28),  // 25 wide button
    SheetSprite(448, 164, 128, 28),  // 26 wide button, pressed
    SheetSprite(448, 192, 128, 48),  // 27 big button
    SheetSprite(320, 192, 128, 48),  // 28 big button, pressed
    SheetSprite(368, 0, 16, 14),     // 29 scroll up
    SheetSprite(368, 14, 16, 14),    // 30 scroll up, pressed
    SheetSprite(352, 0, 16, 14),     // 31 scroll down
    SheetSprite(352, 14, 16, 14),    // 32 scroll down, pressed
    SheetSprite(616, 0, 16, 4),      // 33 thumb top
    SheetSprite(616, 5, 16, 1),      // 34 thumb middle line
    SheetSprite(616, 7, 16, 4),      // 35 thumb bottom
    SheetSprite(608, 11, 32, 12),    // 36 drive icon (line set per drive type)
    SheetSprite(0, 185, 112, 35),    // 37 message header, right
    SheetSprite(112, 150, 144, 88),  // 38 format picture
}};

struct GraphicsState {
  platform::FarPtr RomFont;
  // Settings key 141: lamps in the alternative colours.
  uint8_t PaletteVariant = 0;
  // Entry n of the sprite numbering is SpriteTable[n - 1] (see Sprite()).
  std::array<SpriteRec, kSpriteCount> SpriteTable = kSpriteTableStart;
  // Segments of the two sheet buffers: lines 0..202, lines 203..239.
  uint16_t SpriteSheet[2] = {0, 0};
  uint16_t DataFileBuffer = 0;
  uint16_t PictureChunk = 0;
  bool operator==(const GraphicsState&) const = default;
};
inline GraphicsState Graphics;
inline uint8_t& PaletteVariant = Graphics.PaletteVariant;
inline auto& SpriteTable = Graphics.SpriteTable;
inline auto& SpriteSheet = Graphics.SpriteSheet;

// Sprite n (1..38) of the table.
inline SpriteRec& Sprite(uint8_t n) { return SpriteTable[uint8_t(n - 1) % kSpriteCount]; }

void SetSequencer(uint8_t index, uint8_t value);
void SetGraphics(uint8_t index, uint8_t value);

void GetRomFont();
void SetScreenBlank(uint8_t blank);
void WaitRetrace();
void ResetWriteMode();
void FillRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t colour);
void DrawFrame(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t colour, uint8_t thickness);
void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
// bg 0..16 fills the text box first (16 fills with colour 0); above 16 the
// text is drawn over what is there.
void DrawText(uint16_t x, uint16_t y, uint8_t fg, uint8_t bg, const std::string& text);
void DrawSprite(uint8_t index, uint16_t col, uint16_t y);

// What DrawText and DrawSprite put on the screen, as the box it covers in
// pixels: a text's cells (8 x 16 each), a sprite's bytes and lines. Sprite
// is the sprite's number, -1 for a text, or kCover for an area filled or
// put back (FillRect, RestoreRect, MoveScreenRect) over what was there.
struct DrawnBox {
  static constexpr int kCover = -2;
  uint16_t X = 0, Y = 0, W = 0, H = 0;
  int Sprite = -1;
  std::string Text;
};
// Called with every box drawn while set (a check of the screens' layout);
// null in the running program.
inline void (*DrawObserver)(const DrawnBox&) = nullptr;
void SaveRect(uint16_t buffer, uint16_t col, uint16_t y, uint16_t width, uint16_t height);
void RestoreRect(uint16_t buffer, uint16_t col, uint16_t y, uint16_t width, uint16_t height);
// Offsets are y*80 + col; n + 1 lines of width bytes. Leaves write mode 1.
void MoveScreenRect(uint16_t src, uint16_t dst, uint16_t width, uint16_t n);
// Copies planar lines of the picture chunk buffer (count bytes) to the screen.
void BlitPlaneLines(uint16_t count, uint16_t screen_offset);

}  // namespace trevilon
