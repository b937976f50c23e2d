#include "machine/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace machine {

namespace {
uint8_t* Reserve(size_t n) {
  if (n == 0) return nullptr;
  // Anonymous pages are zero and take no RAM until written.
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}
}  // namespace

Memory::Memory(uint32_t extended_kb) : extended_kb_(extended_kb) {
  low_ = Reserve(kRealModeSize);
  high_ = Reserve(ExtendedSize());
}

Memory::~Memory() {
  munmap(low_, kRealModeSize);
  if (high_) munmap(high_, ExtendedSize());
}

void Memory::ReadWrapping(uint32_t linear, void* dst, size_t n) const {
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    linear &= 0xFFFFF;
    size_t chunk = std::min<size_t>(n, kRealModeSize - linear);
    std::memcpy(out, low_ + linear, chunk);
    out += chunk;
    n -= chunk;
    linear += uint32_t(chunk);
  }
}

void Memory::WriteWrapping(uint32_t linear, const void* src, size_t n) {
  auto* in = static_cast<const uint8_t*>(src);
  while (n > 0) {
    linear &= 0xFFFFF;
    size_t chunk = std::min<size_t>(n, kRealModeSize - linear);
    std::memcpy(low_ + linear, in, chunk);
    in += chunk;
    n -= chunk;
    linear += uint32_t(chunk);
  }
}

}  // namespace machine
