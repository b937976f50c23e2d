// Bit cells: the clocked bit stream a track is recorded as, one bit a
// cell (MFM: clock and data cells alternate; FM likewise at half the
// density). Packed most significant bit first, cell 0 at bit 7 of byte 0.
//
// `index` holds the cells at which index pulses fell (a read over several
// revolutions has one per pulse; an encoded track starts at its index, 0).
// `cell_ns` is the nominal length of a cell in nanoseconds: 1000 for MFM at
// 500 kbit/s, 2000 at 250 kbit/s, 500 at 1 Mbit/s; FM cells are twice as
// long as MFM ones at the same controller rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flux {

class BitCells {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const std::vector<uint8_t>& bytes() const { return b_; }

  bool At(size_t i) const { return (b_[i >> 3] >> (7 - (i & 7))) & 1; }
  void Set(size_t i, bool one) {
    const uint8_t m = uint8_t(0x80 >> (i & 7));
    if (one) b_[i >> 3] |= m; else b_[i >> 3] &= uint8_t(~m);
  }
  void Push(bool one) {
    if ((n_ & 7) == 0) b_.push_back(0);
    if (one) b_.back() |= uint8_t(0x80 >> (n_ & 7));
    ++n_;
  }
  // `count` zero cells then a one: how a flux interval of `count` + 1
  // cells lands.
  void PushZerosThenOne(size_t zeros) {
    n_ += zeros;
    b_.resize((n_ >> 3) + 1, 0);
    b_[n_ >> 3] |= uint8_t(0x80 >> (n_ & 7));
    ++n_;
  }
  void PushZeros(size_t count) {
    n_ += count;
    b_.resize((n_ + 7) >> 3, 0);
  }
  // The low `count` bits of `bits`, most significant first.
  void PushBits(uint32_t bits, int count) {
    while (count > 0) {
      if ((n_ & 7) == 0) b_.push_back(0);
      const int room = 8 - int(n_ & 7);
      const int take = count < room ? count : room;
      const uint32_t chunk = (bits >> (count - take)) & ((1u << take) - 1);
      b_.back() = uint8_t(b_.back() | chunk << (room - take));
      n_ += size_t(take);
      count -= take;
    }
  }
  // Whole bytes of cells, most significant bit first.
  void PushBytes(const uint8_t* p, size_t n) {
    if ((n_ & 7) == 0) {
      b_.insert(b_.end(), p, p + n);
      n_ += 8 * n;
      return;
    }
    for (size_t i = 0; i < n; ++i) PushBits(p[i], 8);
  }
  // 16 cells from `i` as a word, cell i in bit 15; cells past the end read 0.
  uint32_t Get16(size_t i) const {
    uint32_t w = 0;
    size_t byte = i >> 3;
    for (int k = 0; k < 3; ++k) w = (w << 8) | (byte + size_t(k) < b_.size() ? b_[byte + size_t(k)] : 0u);
    return (w >> (8 - (i & 7))) & 0xFFFF;
  }
  void Truncate(size_t n) {
    if (n >= n_) return;
    n_ = n;
    b_.resize((n_ + 7) >> 3);
    if (n_ & 7) b_.back() &= uint8_t(0xFF << (8 - (n_ & 7)));
  }
  void Reserve(size_t cells) { b_.reserve((cells + 7) >> 3); }
  // Another stretch of cells behind these; its index pulses move with it.
  void Append(const BitCells& other) {
    const size_t base = n_;
    if ((n_ & 7) == 0) {
      b_.insert(b_.end(), other.b_.begin(), other.b_.end());
      n_ += other.n_;
    } else {
      for (size_t i = 0; i < other.n_; ++i) Push(other.At(i));
    }
    for (size_t p : other.index) index.push_back(base + p);
  }
  bool SameCells(const BitCells& o) const { return n_ == o.n_ && b_ == o.b_; }

  std::vector<size_t> index;
  double cell_ns = 0;

 private:
  std::vector<uint8_t> b_;
  size_t n_ = 0;
};

}  // namespace flux
