// Screenshots: written as PNG and read back pixel for pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/harness.h"
#include "host/headless.h"
#include "host/png_writer.h"
#include "machine/machine.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// Reads an 8-bit RGB PNG with libpng's simplified interface.
bool ReadPng(const std::string& path, Image* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_BGRA;
  out->width = int(img.width);
  out->height = int(img.height);
  out->argb.assign(size_t(img.width) * img.height, 0);
  bool ok = png_image_finish_read(&img, nullptr, out->argb.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

TEST(Png, WrittenPixelsReadBackExactly) {
  testing_support::TempDir dir;
  std::vector<uint32_t> px(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) px[size_t(y * 640 + x)] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
  std::string path = dir.path + "/a.png";
  ASSERT_EQ(host::WritePng(path, px.data(), 640, 480), "");
  Image back;
  ASSERT_TRUE(ReadPng(path, &back));
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.height, 480);
  EXPECT_EQ(back.argb, px);
}

TEST(Png, UnwritablePathIsReportedWithItsName) {
  uint32_t px[4] = {};
  std::string err = host::WritePng("/nonexistent-dir/x.png", px, 2, 2);
  EXPECT_NE(err.find("/nonexistent-dir/x.png"), std::string::npos) << err;
}

TEST(Png, ScreenshotIsThePictureWithTheCursorWhileShown) {
  testing_support::TempDir dir;
  machine::Machine m{machine::MachineConfig{}};
  // Mode 12h with a few colours in the planes.
  platform::Regs r;
  r.ax = 0x0012;
  m.Int(0x10, r);
  for (uint16_t off = 0; off < 80 * 100; ++off) m.vga.SetPlane(off % 4, off, 0xF0);
  std::vector<uint32_t> picture(640 * 480);
  m.vga.RenderRgb(picture.data());
  std::string path = dir.path + "/s.png";
  ASSERT_EQ(host::WriteScreenshot(m, path), "");
  Image shot;
  ASSERT_TRUE(ReadPng(path, &shot));
  EXPECT_EQ(shot.argb, picture);  // the cursor starts hidden

  r.ax = 0;
  m.Int(0x33, r);
  r.ax = 1;
  m.Int(0x33, r);
  m.mouse.HostMove(300, 200);
  ASSERT_EQ(host::WriteScreenshot(m, path), "");
  ASSERT_TRUE(ReadPng(path, &shot));
  std::vector<uint32_t> with_cursor = picture;
  host::DrawMouseArrow(with_cursor.data(), 300, 200);
  EXPECT_EQ(shot.argb, with_cursor);
  EXPECT_NE(with_cursor, picture);
  EXPECT_EQ(shot.argb[200 * 640 + 300], 0xFF000000u);  // the outline at the tip

  // Back in text mode, as a program leaves the screen at its end: no arrow,
  // although the driver's counter still shows the pointer.
  r.ax = 0x0003;
  m.Int(0x10, r);
  ASSERT_TRUE(m.mouse.CursorVisible());
  m.vga.RenderRgb(picture.data());
  ASSERT_EQ(host::WriteScreenshot(m, path), "");
  ASSERT_TRUE(ReadPng(path, &shot));
  EXPECT_EQ(shot.argb, picture);
}

}  // namespace
