// The address space of the virtual PC: the 1 MiB a real-mode segment:offset
// reaches (conventional memory, the video and BIOS areas, the UMBs), and
// extended memory above it that only the XMS driver touches. Both are reserved lazily, so untouched memory costs no host RAM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace machine {

constexpr uint32_t kRealModeSize = 0x100000;

// One row of a rows move: sprite rows are a few bytes, where a loop beats a
// call to memcpy.
inline void CopyRow(uint8_t* dst, const uint8_t* src, size_t n) {
  switch (n) {
    case 2: std::memcpy(dst, src, 2); return;  // a digit's or an icon's width
    case 6: std::memcpy(dst, src, 6); return;
    default: break;
  }
  if (n > 16) {
    std::memcpy(dst, src, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

class Memory {
 public:
  explicit Memory(uint32_t extended_kb);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t Read8(uint32_t linear) const { return low_[linear & 0xFFFFF]; }
  void Write8(uint32_t linear, uint8_t v) { low_[linear & 0xFFFFF] = v; }
  uint16_t Read16(uint32_t linear) const { return uint16_t(Read8(linear) | Read8(linear + 1) << 8); }
  void Write16(uint32_t linear, uint16_t v) { Write8(linear, uint8_t(v)); Write8(linear + 1, uint8_t(v >> 8)); }
  uint32_t Read32(uint32_t linear) const { return Read16(linear) | uint32_t(Read16(linear + 2)) << 16; }
  void Write32(uint32_t linear, uint32_t v) { Write16(linear, uint16_t(v)); Write16(linear + 2, uint16_t(v >> 16)); }
  // Block copies wrap at 1 MiB like single accesses.
  void ReadBlock(uint32_t linear, void* dst, size_t n) const {
    const uint32_t at = linear & 0xFFFFF;
    if (n == 0) return;  // dst may be no buffer at all
    if (n <= kRealModeSize - at) std::memcpy(dst, low_ + at, n);
    else ReadWrapping(at, dst, n);
  }
  void WriteBlock(uint32_t linear, const void* src, size_t n) {
    const uint32_t at = linear & 0xFFFFF;
    if (n == 0) return;  // src may be no buffer at all
    if (n <= kRealModeSize - at) std::memcpy(low_ + at, src, n);
    else WriteWrapping(at, src, n);
  }

  // The n bytes from linear on as one host range; nullptr when they wrap at
  // 1 MiB. For bulk transfers that would otherwise pass through a buffer.
  uint8_t* Span(uint32_t linear, size_t n) {
    const uint32_t at = linear & 0xFFFFF;
    return n <= kRealModeSize - at ? low_ + at : nullptr;
  }

  uint32_t ExtendedKb() const { return extended_kb_; }
  size_t ExtendedSize() const { return size_t(extended_kb_) * 1024; }
  uint8_t* Extended() { return high_; }

 private:
  void ReadWrapping(uint32_t linear, void* dst, size_t n) const;
  void WriteWrapping(uint32_t linear, const void* src, size_t n);

  uint8_t* low_ = nullptr;
  uint8_t* high_ = nullptr;
  uint32_t extended_kb_;
};

}  // namespace machine
