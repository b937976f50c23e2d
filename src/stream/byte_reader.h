// Reading an untrusted file's bytes in order: every read says whether the
// bytes were there, so a loader never reads past the end (the archive
// helper's stream, ImageDisk files).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace track_stream {

class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Byte(uint8_t* v) {
    if (pos_ >= b_.size()) return false;
    *v = b_[pos_++];
    return true;
  }
  // Little-endian.
  bool Word(uint16_t* v) {
    if (b_.size() - pos_ < 2) return false;
    *v = uint16_t(b_[pos_] | b_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (n > b_.size() - pos_) return false;
    out->assign(b_.begin() + std::ptrdiff_t(pos_), b_.begin() + std::ptrdiff_t(pos_ + n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ >= b_.size(); }
  size_t Pos() const { return pos_; }
  void Seek(size_t p) { pos_ = std::min(p, b_.size()); }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

}  // namespace track_stream
