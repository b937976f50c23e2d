// The pixels of a PNG screenshot, 0xAARRGGBB, for comparing screens.
#pragma once
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Empty when the file cannot be read.
inline std::vector<uint32_t> PngPixels(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<uint32_t> px;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return px;
  img.format = PNG_FORMAT_BGRA;
  px.resize(size_t(img.width) * img.height);
  png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
  return px;
}

}  // namespace testing_support
