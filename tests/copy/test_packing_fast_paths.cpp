// The packer's word-at-a-time scans against the plain byte-at-a-time packer
// they replace: on random mixes of literals, markers and runs of every
// length, at small sizes and cylinder sizes, both entry points give the same
// status and the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "copy/image_file.h"

using namespace trevilon;

namespace {

using Bytes = std::vector<uint8_t>;

// One byte at a time, folding runs of three or more into X 0x90 k and
// giving up (plain) once the output passes the input.
Bytes BytewisePack(const Bytes& in, uint8_t* status) {
  const size_t n = in.size();
  Bytes out;
  *status = kImageStatusPlain;
  if (n == 0) return out;
  auto at = [&](size_t i) { return i < n ? in[i] : uint8_t(0); };
  size_t in_pos = 1;
  uint8_t current = in[0];
  for (;;) {
    unsigned run = 0;
    uint8_t look;
    do {
      look = at(in_pos++);
      out.push_back(current);
      ++run;
      if (current == kPackMarker) {
        out.push_back(0x00);
        run = 0;
      }
    } while (look == current && in_pos <= n && out.size() <= n && run < kPackLongestRun);
    if (run >= 3) {
      out.resize(out.size() - run);
      out.push_back(current);
      out.push_back(kPackMarker);
      out.push_back(uint8_t(run));
    }
    current = look;
    if (in_pos > n) {
      *status = kImageStatusPacked;
      return out;
    }
    if (out.size() > n) break;
  }
  return in;
}

// Pieces of random kinds: literal stretches, markers, pairs and runs up to
// 300 bytes; `literal_share` percent of the pieces are literal stretches.
Bytes RandomCylinder(std::mt19937& rng, size_t n, unsigned literal_share) {
  Bytes v;
  v.reserve(n);
  while (v.size() < n) {
    const unsigned kind = rng() % 100;
    if (kind < literal_share) {
      for (size_t k = rng() % 200; k > 0; --k) v.push_back(uint8_t(rng()));
    } else if (kind < literal_share + (100 - literal_share) / 4) {
      v.push_back(kPackMarker);
    } else {
      const uint8_t b = rng() % 4 == 0 ? kPackMarker : uint8_t(rng() % 3 == 0 ? 0 : rng());
      v.insert(v.end(), 1 + rng() % 300, b);
    }
  }
  v.resize(n);
  return v;
}

TEST(PackingFastPaths, SameBytesAsTheBytewisePacker) {
  std::mt19937 rng(2024);
  const size_t sizes[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 255, 256, 257, 512, 9216, 18432, 36864};
  size_t packed = 0, plain = 0;
  for (size_t n : sizes)
    for (unsigned literal_share : {0u, 30u, 80u, 97u, 100u})
      for (int round = 0; round < (n > 1000 ? 6 : 40); ++round) {
        const Bytes in = RandomCylinder(rng, n, literal_share);
        uint8_t want_status = 0;
        const Bytes want = BytewisePack(in, &want_status);
        (want_status == kImageStatusPacked ? packed : plain)++;

        Bytes got;
        ASSERT_EQ(PackCylinderBytes(in.data(), in.size(), got), want_status) << n << " " << literal_share;
        ASSERT_EQ(got, want) << n << " " << literal_share;

        // The buffer entry point writes nothing past n + 2 bytes.
        Bytes buffer(n + 2 + 16, 0xA5);
        size_t size = 99;
        ASSERT_EQ(PackCylinderInto(in.data(), in.size(), buffer.data(), &size), want_status);
        for (size_t i = n + 2; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << n;
        if (want_status == kImageStatusPacked) {
          ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + ptrdiff_t(size)), want) << n;
        } else {
          ASSERT_EQ(size, 0u);
        }
      }
  // Both outcomes were met many times.
  EXPECT_GT(packed, 200u);
  EXPECT_GT(plain, 200u);
}

}  // namespace
