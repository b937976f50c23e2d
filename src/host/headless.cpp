#include "host/headless.h"

#include <vector>

#include "host/png_writer.h"

namespace host {

namespace {

// 'X' outline, '.' fill: the usual left-leaning arrow.
const char* const kArrow[] = {
    "X",           "XX",          "X.X",         "X..X",        "X...X",       "X....X",      "X.....X",
    "X......X",    "X.......X",   "X........X",  "X.....XXXXX", "X..X..X",     "X.X X..X",    "XX  X..X",
    "X    X..X",   "     X..X",   "      X..X",  "      X..X",  "       XX",
};

}  // namespace

void DrawMouseArrow(uint32_t* out, int x, int y, size_t stride) {
  using machine::Vga;
  int row = 0;
  for (const char* line : kArrow) {
    int py = y + row++;
    if (py < 0 || py >= Vga::kHeight) continue;
    for (int col = 0; line[col]; ++col) {
      int px = x + col;
      if (px < 0 || px >= Vga::kWidth || line[col] == ' ') continue;
      out[size_t(py) * stride + size_t(px)] = line[col] == 'X' ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }
}

// The driver's pointer is the graphics arrow of mode 12h; the text screen a
// program leaves at its end shows none.
bool CursorShown(const machine::Machine& m) {
  return m.mouse.Present() && m.mouse.CursorVisible() && m.vga.Mode() == 0x12;
}

void ComposeScreen(const machine::Machine& m, uint32_t* out, size_t stride) {
  m.vga.RenderRgb(out, stride);
  if (CursorShown(m)) DrawMouseArrow(out, m.mouse.X(), m.mouse.Y(), stride);
}

std::string WriteScreenshot(const machine::Machine& m, const std::string& path) {
  std::vector<uint32_t> px(size_t(machine::Vga::kWidth) * machine::Vga::kHeight);
  ComposeScreen(m, px.data());
  return WritePng(path, px.data(), machine::Vga::kWidth, machine::Vga::kHeight);
}

std::string WriteEndScreenshot(const machine::Machine& m, const std::string& path) {
  const std::vector<uint32_t>& last = m.video_bios.LastGraphicsPicture();
  if (m.vga.Mode() == 0x12 || last.empty()) return WriteScreenshot(m, path);
  return WritePng(path, last.data(), machine::Vga::kWidth, machine::Vga::kHeight);
}

}  // namespace host
