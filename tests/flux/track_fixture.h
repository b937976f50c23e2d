// Tracks for the codec tests: the program's own layouts (its gap table,
// skew and interleave) with sector contents that differ everywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "flux/mfm_track.h"

namespace flux_test {

struct LayoutCase {
  std::string name;
  uint16_t rate_kbps;
  uint16_t rpm;
  uint8_t sectors;
  uint8_t gap3;
  uint16_t gap2;
  bool interleave;
};

inline std::vector<uint8_t> SectorBytes(uint8_t c, uint8_t h, uint8_t r, size_t size = 512) {
  std::vector<uint8_t> d(size);
  uint32_t x = 0x9E3779B9u ^ (uint32_t(c) << 16) ^ (uint32_t(h) << 8) ^ r;
  for (auto& b : d) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return d;
}

// The record numbers in recording order: from `first`, wrapping, spread
// two to one when interleaved (the first half on the even places).
inline std::vector<uint8_t> IdOrder(uint8_t sectors, uint8_t first, bool interleave) {
  std::vector<uint8_t> seq;
  uint8_t r = first;
  for (int i = 0; i < sectors; ++i) {
    seq.push_back(r);
    r = r >= sectors ? 1 : uint8_t(r + 1);
  }
  if (!interleave) return seq;
  std::vector<uint8_t> out(sectors);
  const int half = (sectors + 1) / 2;
  for (int pos = 0; pos < sectors; ++pos) out[size_t(pos)] = seq[size_t(pos % 2 == 0 ? pos / 2 : half + pos / 2)];
  return out;
}

inline flux::TrackLayout MakeLayout(const LayoutCase& lc, uint8_t c, uint8_t h, uint8_t first = 1) {
  flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, lc.rate_kbps, lc.rpm);
  t.gap2 = lc.gap2;
  for (uint8_t r : IdOrder(lc.sectors, first, lc.interleave)) {
    flux::SectorLayout s;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = 2;
    s.gap3 = lc.gap3;
    s.data = SectorBytes(c, h, r);
    t.sectors.push_back(s);
  }
  return t;
}

}  // namespace flux_test
