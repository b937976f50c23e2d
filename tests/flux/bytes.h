// Building file bytes by hand in the tests, field by field.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace flux_test {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Bytes& le16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& le32(uint32_t v) { return le16(v).le16(v >> 16); }
  Bytes& be16(uint32_t v) { return u8(v >> 8).u8(v); }
  Bytes& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  Bytes& pad_to(size_t size, uint8_t v) {
    if (b.size() < size) b.resize(size, v);
    return *this;
  }
  size_t size() const { return b.size(); }
  void put_le32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
  }
};

}  // namespace flux_test
