// Draws the desktop icons from the program's own artwork: the two diskettes
// of the information box's large picture, resampled to each icon size, with
// the picture's paper as transparent background.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "canvas.h"
#include "sheet_parts.h"

namespace {

using namespace artwork;

constexpr int kPictureW = 128, kPictureH = 154;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// The large picture centred on a square; outside it and where it shows
// paper, nothing.
std::vector<Rgba> SquarePicture(int* side) {
  Canvas c(kPictureH, kPictureH, Paper);
  drawLargePicture(c, (kPictureH - kPictureW) / 2, 0, 0);
  *side = kPictureH;
  std::vector<Rgba> px(static_cast<std::size_t>(kPictureH) * kPictureH);
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureH; ++x) {
      const std::uint8_t i = c.at(x, y) & 15;
      if (i == Paper) continue;
      const Rgb& rgb = kPalette[i];
      px[static_cast<std::size_t>(y) * kPictureH + static_cast<std::size_t>(x)] = {double(rgb.r), double(rgb.g),
                                                                                  double(rgb.b), 1.0};
    }
  return px;
}

// Area resampling: each target pixel averages the source area it covers,
// colours weighted by their coverage so that edges do not darken.
std::vector<std::uint8_t> Resample(const std::vector<Rgba>& src, int side, int n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n * 4);
  const double step = double(side) / n;
  for (int ty = 0; ty < n; ++ty)
    for (int tx = 0; tx < n; ++tx) {
      const double x0 = tx * step, x1 = x0 + step, y0 = ty * step, y1 = y0 + step;
      Rgba sum;
      double area = 0;
      for (int sy = int(y0); sy < side && sy < y1; ++sy)
        for (int sx = int(x0); sx < side && sx < x1; ++sx) {
          const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
          const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
          const double w = wx * wy;
          const Rgba& p = src[static_cast<std::size_t>(sy) * static_cast<std::size_t>(side) + static_cast<std::size_t>(sx)];
          sum.r += p.r * p.a * w;
          sum.g += p.g * p.a * w;
          sum.b += p.b * p.a * w;
          sum.a += p.a * w;
          area += w;
        }
      std::uint8_t* o = &out[(static_cast<std::size_t>(ty) * n + static_cast<std::size_t>(tx)) * 4];
      if (sum.a > 0) {
        o[0] = static_cast<std::uint8_t>(sum.r / sum.a + 0.5);
        o[1] = static_cast<std::uint8_t>(sum.g / sum.a + 0.5);
        o[2] = static_cast<std::uint8_t>(sum.b / sum.a + 0.5);
      }
      o[3] = static_cast<std::uint8_t>(255.0 * sum.a / area + 0.5);
    }
  return out;
}

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(n), png_uint_32(n), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < n; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE...  (writes DIR/SIZExSIZE/trevilon.png)\n", argv[0]);
    return 2;
  }
  int side = 0;
  const std::vector<Rgba> picture = SquarePicture(&side);
  for (int i = 2; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 8 || n > 1024) {
      std::fprintf(stderr, "trevilon_icons: bad size %s\n", argv[i]);
      return 2;
    }
    const std::string path = std::string(argv[1]) + "/" + argv[i] + "x" + argv[i] + "/trevilon.png";
    if (!WritePng(path, Resample(picture, side, n), n)) {
      std::fprintf(stderr, "trevilon_icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
