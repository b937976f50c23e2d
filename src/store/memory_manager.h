// The program's memory: one conventional block laid out from the first
// 64 KiB boundary in it (two DMA-safe track buffers and the work areas), and
// one extended-memory block through the XMS driver for the image store.
#pragma once
#include <cstdint>

#include "state/memory_state.h"

namespace trevilon {

// First 64 KiB boundary (in paragraphs) at or above segment a.
constexpr uint16_t AlignedBase(uint16_t a) { return (a & 0x0FFF) == 0 ? a : uint16_t((a & 0xF000) + 0x1000); }

void AllocateBuffers();
// The layout for a block at segment a (used by AllocateBuffers).
void LayOutBlock(uint16_t a);
void InitExtendedStore();
bool XmsDetect();
uint16_t XmsLargestFree();
uint16_t XmsAllocate(uint16_t kb);
// direction 0: SpareBuffer:SpareOffset → extended block at offset; 1: back.
// True when the driver reports the block moved.
bool XmsMove(uint8_t direction, uint16_t length, uint32_t offset);
void XmsFree();
void FreeConventionalBlock();
void ReleaseMemory();

}  // namespace trevilon
