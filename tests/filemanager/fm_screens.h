// Comparing screenshots of the file manager's end-to-end runs.
#pragma once
#include <cstdint>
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

}  // namespace fm_test
