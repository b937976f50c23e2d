#include "platform/memory.h"

#include <vector>

#include "platform/backend.h"

namespace platform {

uint8_t Peek8(uint16_t seg, uint16_t off) { return CurrentBackend().Read8(Linear(seg, off)); }
uint16_t Peek16(uint16_t seg, uint16_t off) {
  return uint16_t(Peek8(seg, off) | Peek8(seg, uint16_t(off + 1)) << 8);
}
uint32_t Peek32(uint16_t seg, uint16_t off) {
  return Peek16(seg, off) | uint32_t(Peek16(seg, uint16_t(off + 2))) << 16;
}
void Poke8(uint16_t seg, uint16_t off, uint8_t v) { CurrentBackend().Write8(Linear(seg, off), v); }
void Poke16(uint16_t seg, uint16_t off, uint16_t v) {
  Poke8(seg, off, uint8_t(v));
  Poke8(seg, uint16_t(off + 1), uint8_t(v >> 8));
}
void Poke32(uint16_t seg, uint16_t off, uint32_t v) {
  Poke16(seg, off, uint16_t(v));
  Poke16(seg, uint16_t(off + 2), uint16_t(v >> 16));
}

void ReadMemory(uint16_t seg, uint16_t off, void* dst, size_t n) { CurrentBackend().ReadBlock(Linear(seg, off), dst, n); }
void WriteMemory(uint16_t seg, uint16_t off, const void* src, size_t n) {
  CurrentBackend().WriteBlock(Linear(seg, off), src, n);
}
void ReadMemoryRows(uint16_t seg, uint16_t off, uint16_t stride, void* dst, size_t host_stride, uint16_t width,
                    uint16_t rows) {
  CurrentBackend().ReadRows(seg, off, stride, static_cast<uint8_t*>(dst), host_stride, width, rows);
}
void WriteMemoryRows(uint16_t seg, uint16_t off, uint16_t stride, const void* src, size_t host_stride, uint16_t width,
                     uint16_t rows) {
  CurrentBackend().WriteRows(seg, off, stride, static_cast<const uint8_t*>(src), host_stride, width, rows);
}
void FillMemory(uint16_t seg, uint16_t off, uint8_t value, size_t n) {
  std::vector<uint8_t> bytes(n, value);
  WriteMemory(seg, off, bytes.data(), n);
}
void MoveMemory(uint16_t dst_seg, uint16_t dst_off, uint16_t src_seg, uint16_t src_off, size_t n) {
  std::vector<uint8_t> bytes(n);
  ReadMemory(src_seg, src_off, bytes.data(), n);
  WriteMemory(dst_seg, dst_off, bytes.data(), n);
}

std::string ReadLengthText(uint16_t seg, uint16_t off) {
  std::string s(Peek8(seg, off), '\0');
  ReadMemory(seg, uint16_t(off + 1), s.data(), s.size());
  return s;
}

void WriteLengthText(uint16_t seg, uint16_t off, const std::string& text) {
  size_t n = text.size() > 255 ? 255 : text.size();
  Poke8(seg, off, uint8_t(n));
  WriteMemory(seg, uint16_t(off + 1), text.data(), n);
}

}  // namespace platform
