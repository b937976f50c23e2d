#include "gui/graphics.h"

#include <algorithm>
#include <vector>

#include "platform/interrupts.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace trevilon {

namespace {

uint8_t ReadVideo(uint16_t off) { return platform::Peek8(kVideoSegment, off); }
void WriteVideo(uint16_t off, uint8_t v) { platform::Poke8(kVideoSegment, off, v); }

// Loads the latches from the byte and stores it back: with set/reset on, the
// bit mask decides which pixels take the set/reset colour.
void TouchVideo(uint16_t off) { WriteVideo(off, ReadVideo(off)); }

// Copies n bytes to video memory, wrapping inside the 64 KiB window as a
// segment offset would.
void WriteVideoBytes(uint16_t off, const uint8_t* src, uint16_t n) {
  uint16_t first = uint16_t(n <= 0x10000u - off ? n : 0x10000u - off);
  platform::WriteMemory(kVideoSegment, off, src, first);
  if (first < n) platform::WriteMemory(kVideoSegment, 0, src + first, uint16_t(n - first));
}

uint16_t ScreenOffset(uint16_t col, uint16_t y) { return uint16_t(y * kBytesPerLine + col); }

}  // namespace

// Index and data in one word write, as the data port follows the index.
void SetSequencer(uint8_t index, uint8_t value) { platform::Out16(vgaport::kSeqIndex, uint16_t(value << 8 | index)); }

void SetGraphics(uint8_t index, uint8_t value) { platform::Out16(vgaport::kGcIndex, uint16_t(value << 8 | index)); }

void GetRomFont() {
  platform::Regs r;
  r.ax = 0x1130;
  r.set_bh(6);
  platform::Int(0x10, r);
  Graphics.RomFont = platform::FarPtr{r.bp, r.es};
}

void SetScreenBlank(uint8_t blank) {
  platform::Regs r;
  r.set_ah(0x12);
  r.set_bl(0x36);
  r.set_al(blank);
  platform::Int(0x10, r);
}

void WaitRetrace() {
  while (!(platform::In(vgaport::kInputStatus) & 0x08)) platform::Idle();
}

void ResetWriteMode() {
  SetSequencer(kSeqMapMask, 0x0F);
  SetGraphics(kGcMode, 0x00);
  SetGraphics(kGcDataRotate, 0x00);
  SetGraphics(kGcBitMask, 0xFF);
  SetGraphics(kGcEnableSetReset, 0x00);
  SetGraphics(kGcSetReset, 0x00);
}

void FillRect(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t colour) {
  if (DrawObserver && x2 >= x1 && y2 >= y1)
    DrawObserver({x1, y1, uint16_t(x2 - x1 + 1), uint16_t(y2 - y1 + 1), DrawnBox::kCover, {}});
  const uint16_t left_col = uint16_t(x1 / 8), right_col = uint16_t(x2 / 8);
  uint16_t first_whole = left_col;
  uint8_t left_mask = 0, right_mask = 0;
  if (x1 % 8) {
    left_mask = uint8_t(0xFF >> (x1 % 8));
    ++first_whole;
  }
  if (x2 % 8) right_mask = uint8_t(0xFF << (8 - x2 % 8));
  if (left_mask && right_mask && left_col == right_col) {
    // Both ends inside one byte: only the pixels between them.
    left_mask = uint8_t(left_mask & right_mask);
    right_mask = 0;
  }
  if (y2 <= y1) return;

  // ResetWriteMode's state, but set/reset on with the colour.
  SetSequencer(kSeqMapMask, 0x0F);
  SetGraphics(kGcMode, 0x00);
  SetGraphics(kGcDataRotate, 0x00);
  SetGraphics(kGcSetReset, colour);
  SetGraphics(kGcEnableSetReset, 0x0F);
  SetGraphics(kGcBitMask, 0xFF);
  if (right_col > first_whole) {
    // Set/reset supplies every plane; the bytes written do not matter, so
    // one row of them serves every line.
    const uint16_t n = uint16_t(right_col - first_whole);
    std::vector<uint8_t> row(n, 0);
    platform::WriteMemoryRows(kVideoSegment, ScreenOffset(first_whole, y1), kBytesPerLine, row.data(), 0, n,
                              uint16_t(y2 - y1));
  }
  const struct {
    uint16_t col;
    uint8_t mask;
  } partial[2] = {{left_col, left_mask}, {right_col, right_mask}};
  for (const auto& p : partial) {
    if (!p.mask) continue;
    SetGraphics(kGcBitMask, p.mask);
    for (uint16_t y = y1; y < y2; ++y) TouchVideo(ScreenOffset(p.col, y));
  }
  SetGraphics(kGcBitMask, 0xFF);
}

void DrawFrame(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint8_t colour, uint8_t thickness) {
  FillRect(x1, y1, x2, uint16_t(y1 + thickness), colour);
  FillRect(x1, uint16_t(y2 - thickness), x2, y2, colour);
  FillRect(x1, y1, uint16_t(x1 + thickness), y2, colour);
  FillRect(uint16_t(x2 - thickness), y1, x2, y2, colour);
}

void PutPixel(uint16_t x, uint16_t y, uint8_t colour) {
  // The picture loader leaves only plane 3 enabled.
  SetSequencer(kSeqMapMask, 0x0F);
  SetGraphics(kGcSetReset, colour);
  SetGraphics(kGcEnableSetReset, 0x0F);
  SetGraphics(kGcBitMask, uint8_t(0x80 >> (x % 8)));
  TouchVideo(ScreenOffset(uint16_t(x / 8), y));
  SetGraphics(kGcBitMask, 0xFF);
  SetGraphics(kGcEnableSetReset, 0x00);
}

void DrawText(uint16_t x, uint16_t y, uint8_t fg, uint8_t bg, const std::string& text) {
  std::string work = " " + (text.empty() ? std::string(" ") : text.substr(0, 255));
  const uint16_t s = uint16_t(x % 8);
  if (s) work += ' ';
  const uint16_t n = uint16_t(work.size() - 1);
  if (bg <= 16) FillRect(x, y, uint16_t(x + 8 * n), uint16_t(y + 16), uint8_t(bg & 0x0F));
  if (DrawObserver) DrawObserver({x, y, uint16_t(8 * std::min<size_t>(text.size(), 255)), 16, -1, text});

  // The glyphs of the working string, 16 rows each.
  std::vector<uint8_t> glyphs(work.size() * 16);
  for (size_t i = 0; i < work.size(); ++i)
    platform::ReadMemory(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + uint8_t(work[i]) * 16), &glyphs[i * 16],
                         16);

  SetSequencer(kSeqMapMask, 0x0F);  // not left to the fill: bg may be transparent
  SetGraphics(kGcMode, 0x00);
  SetGraphics(kGcEnableSetReset, 0x0F);
  SetGraphics(kGcSetReset, fg);
  const uint16_t col = uint16_t(x / 8);
  for (uint16_t k = 0; k < n; ++k) {
    for (uint16_t r = 0; r < 16; ++r) {
      uint8_t mask = uint8_t(uint8_t(glyphs[k * 16 + r] << (8 - s)) | (glyphs[(k + 1) * 16 + r] >> s));
      if (!mask) continue;  // nothing of the glyph falls into this byte
      SetGraphics(kGcBitMask, mask);
      TouchVideo(ScreenOffset(uint16_t(col + k), uint16_t(y + r)));
    }
  }
  SetGraphics(kGcBitMask, 0xFF);
}

// Plane by plane rather than line by line: in write mode 0 with every bit
// enabled the bytes do not depend on the latches, so the order changes no
// pixel, and the map mask is set four times instead of four times a line.
void DrawSprite(uint8_t index, uint16_t col, uint16_t y) {
  ResetWriteMode();
  const SpriteRec& e = Sprite(index);
  if (DrawObserver) DrawObserver({uint16_t(col * 8), y, uint16_t(e.Width * 8), e.Height, index, {}});
  const uint16_t width = e.Width;
  // Plane p of the sprite's line r lies (4r + p) lines of kBytesPerLine on
  // from its first: the lines of one buffer come in one read, as rows.
  // Scratch kept between calls; every byte drawn is read first.
  static std::vector<uint8_t> slices;
  const size_t line_bytes = size_t(kPlaneCount) * width;
  if (slices.size() < e.Height * line_bytes) slices.resize(e.Height * line_bytes);
  uint16_t rows = 0;
  uint8_t buffer = e.Buffer ? 1 : 0;
  uint32_t src = e.SheetOffset;
  while (rows < e.Height) {
    if (buffer == 0 && src >= kChunkBytes) {
      src -= kChunkBytes;
      buffer = 1;
    }
    // A sheet line past the end of its buffer is not in the sheet.
    const uint32_t limit = buffer == 0 ? kChunkBytes : kSheetSecondBytes;
    auto inside = [&](uint32_t at) {
      return (buffer == 1 || at < kChunkBytes) && at + 3 * kBytesPerLine + width <= limit;
    };
    if (SpriteSheet[buffer] == 0 || !inside(src)) break;
    uint16_t n = 0;
    for (uint32_t at = src; rows + n < e.Height && inside(at); at += kPlanarLine) ++n;
    platform::ReadMemoryRows(SpriteSheet[buffer], uint16_t(src), kBytesPerLine, &slices[rows * line_bytes], width,
                             width, uint16_t(n * kPlaneCount));
    rows = uint16_t(rows + n);
    src += uint32_t(n) * kPlanarLine;
  }
  for (uint8_t plane = 0; plane < kPlaneCount; ++plane) {
    SetSequencer(kSeqMapMask, uint8_t(1 << plane));
    platform::WriteMemoryRows(kVideoSegment, ScreenOffset(col, y), kBytesPerLine, &slices[plane * width], line_bytes,
                              width, rows);
  }
  SetSequencer(kSeqMapMask, 0x0F);
}

// A plane's rows at a time, the rectangle's rows of a plane lying one after
// another in the buffer.
void SaveRect(uint16_t buffer, uint16_t col, uint16_t y, uint16_t width, uint16_t height) {
  ResetWriteMode();
  const uint16_t row_bytes = uint16_t(((width + 1) / 2) * 2);
  std::vector<uint8_t> plane_rows(size_t(row_bytes) * height);
  uint32_t out = 0;
  for (uint8_t plane = 0; plane < kPlaneCount; ++plane, out += uint32_t(plane_rows.size())) {
    SetGraphics(kGcReadMap, plane);
    platform::ReadMemoryRows(kVideoSegment, ScreenOffset(col, y), kBytesPerLine, plane_rows.data(), row_bytes,
                             row_bytes, height);
    platform::WriteMemoryRows(buffer, uint16_t(out), row_bytes, plane_rows.data(), row_bytes, row_bytes, height);
  }
}

void RestoreRect(uint16_t buffer, uint16_t col, uint16_t y, uint16_t width, uint16_t height) {
  if (DrawObserver) DrawObserver({uint16_t(col * 8), y, uint16_t(width * 8), height, DrawnBox::kCover, {}});
  ResetWriteMode();
  const uint16_t row_bytes = uint16_t(((width + 1) / 2) * 2);
  std::vector<uint8_t> plane_rows(size_t(row_bytes) * height);
  uint32_t in = 0;
  for (uint8_t plane = 0; plane < kPlaneCount; ++plane, in += uint32_t(plane_rows.size())) {
    SetSequencer(kSeqMapMask, uint8_t(1 << plane));
    platform::ReadMemoryRows(buffer, uint16_t(in), row_bytes, plane_rows.data(), row_bytes, row_bytes, height);
    platform::WriteMemoryRows(kVideoSegment, ScreenOffset(col, y), kBytesPerLine, plane_rows.data(), row_bytes,
                              row_bytes, height);
  }
  SetSequencer(kSeqMapMask, 0x0F);
}

void MoveScreenRect(uint16_t src, uint16_t dst, uint16_t width, uint16_t n) {
  if (DrawObserver)
    DrawObserver({uint16_t(dst % kBytesPerLine * 8), uint16_t(dst / kBytesPerLine), uint16_t(width * 8), uint16_t(n + 1),
                  DrawnBox::kCover, {}});
  SetGraphics(kGcMode, 0x01);
  if (width == 0) return;
  if (src > dst) {
    for (uint32_t row = 0; row <= n; ++row) {
      uint16_t s = uint16_t(src + row * kBytesPerLine), d = uint16_t(dst + row * kBytesPerLine);
      for (uint16_t i = 0; i < width; ++i) {
        ReadVideo(uint16_t(s + i));
        WriteVideo(uint16_t(d + i), 0);
      }
    }
  } else {
    // Backwards from the last byte, so that a rectangle moved down over
    // itself reads every byte before it is overwritten.
    for (int32_t row = n; row >= 0; --row) {
      uint16_t s = uint16_t(src + row * kBytesPerLine), d = uint16_t(dst + row * kBytesPerLine);
      for (int32_t i = width - 1; i >= 0; --i) {
        ReadVideo(uint16_t(s + i));
        WriteVideo(uint16_t(d + i), 0);
      }
    }
  }
}

void BlitPlaneLines(uint16_t count, uint16_t screen_offset) {
  std::vector<uint8_t> line(kPlanarLine);
  uint32_t pos = 0;
  // At least one line; never more than the chunk buffer holds.
  do {
    platform::ReadMemory(Graphics.PictureChunk, uint16_t(pos), line.data(), kPlanarLine);
    for (uint8_t plane = 0; plane < 4; ++plane) {
      SetSequencer(kSeqMapMask, uint8_t(1 << plane));
      WriteVideoBytes(screen_offset, &line[plane * kBytesPerLine], kBytesPerLine);
    }
    screen_offset = uint16_t(screen_offset + kBytesPerLine);
    pos += kPlanarLine;
  } while (int32_t(pos) <= int32_t(count) - 240 && pos + kPlanarLine <= kChunkBytes);
}

}  // namespace trevilon
