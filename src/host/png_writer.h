// PNG files of the screen.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// Writes `width` x `height` pixels of 0xAARRGGBB (alpha ignored) as an 8-bit
// RGB PNG. Returns an error text naming the file, or "".
std::string WritePng(const std::string& path, const uint32_t* argb, int width, int height);

}  // namespace host
