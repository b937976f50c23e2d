// Helpers of the file manager's end-to-end runs: comparing screenshots and
// making image files of disks mkfs.fat made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fm_test {

// Pixels of the rectangle (x1, y1) to (x2, y2), ends excluded, that differ
// between two 640 x 480 screens; -1 when one of them is missing.
inline int Differ(const std::vector<uint32_t>& s, const std::vector<uint32_t>& t, int x1, int y1, int x2, int y2) {
  if (s.size() != 640u * 480 || t.size() != 640u * 480) return -1;
  int n = 0;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) n += s[size_t(y) * 640 + x] != t[size_t(y) * 640 + x];
  return n;
}

// The image file of a raw disk of `cylinders` cylinders: the header (every
// cylinder plain, records with length words), then one plain record each.
inline std::string PlainImageFile(const std::string& raw, int cylinders) {
  const size_t cylinder_bytes = raw.size() / size_t(cylinders);
  std::string image(86, '\0');
  for (int k = 0; k < cylinders; ++k) image[size_t(k)] = 1;
  image[85] = 2;
  for (int k = 0; k < cylinders; ++k) {
    image += char(cylinder_bytes & 0xFF);
    image += char(cylinder_bytes >> 8);
    image += raw.substr(size_t(k) * cylinder_bytes, cylinder_bytes);
  }
  return image;
}

}  // namespace fm_test
