// Conventional memory addressed by segment:offset, and typed views of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/regs.h"

namespace platform {

uint8_t Peek8(uint16_t seg, uint16_t off);
uint16_t Peek16(uint16_t seg, uint16_t off);
uint32_t Peek32(uint16_t seg, uint16_t off);
void Poke8(uint16_t seg, uint16_t off, uint8_t v);
void Poke16(uint16_t seg, uint16_t off, uint16_t v);
void Poke32(uint16_t seg, uint16_t off, uint32_t v);
inline uint8_t Peek8(FarPtr p) { return Peek8(p.seg, p.off); }
inline void Poke8(FarPtr p, uint8_t v) { Poke8(p.seg, p.off, v); }

void ReadMemory(uint16_t seg, uint16_t off, void* dst, size_t n);
void WriteMemory(uint16_t seg, uint16_t off, const void* src, size_t n);
// `rows` runs of `width` bytes, `stride` apart from seg:off on (offsets wrap
// in the segment), to or from host memory `host_stride` apart (0 on writes:
// the same bytes for every row). A sprite plane, a column of a screen.
void ReadMemoryRows(uint16_t seg, uint16_t off, uint16_t stride, void* dst, size_t host_stride, uint16_t width,
                    uint16_t rows);
void WriteMemoryRows(uint16_t seg, uint16_t off, uint16_t stride, const void* src, size_t host_stride, uint16_t width,
                     uint16_t rows);
void FillMemory(uint16_t seg, uint16_t off, uint8_t value, size_t n);
// Copies n bytes between two places of conventional memory (memmove order).
void MoveMemory(uint16_t dst_seg, uint16_t dst_off, uint16_t src_seg, uint16_t src_off, size_t n);

// A length-prefixed text (one length byte, then up to 255 characters).
std::string ReadLengthText(uint16_t seg, uint16_t off);
void WriteLengthText(uint16_t seg, uint16_t off, const std::string& text);

}  // namespace platform
