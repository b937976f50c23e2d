// Where the program's memory blocks lie: the track buffers and work areas
// in the conventional block, and the extended-memory block of the image
// store. The screens, the controller layer and the language file use the
// work areas; the memory manager lays them out.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace trevilon {

// The conventional block: requested size, and the layout in paragraphs from
// the first 64 KiB boundary P at or above the block.
constexpr uint16_t kConvRequestParagraphs = 0x46F3;
constexpr uint16_t kWorkArea2Start = 0x09C4;
constexpr uint16_t kWorkArea3Start = 0x0ECA;
constexpr uint16_t kBufferBStart = 0x1000;
constexpr uint16_t kWorkArea1Start = 0x19C4;
constexpr uint16_t kWorkSegmentStart = 0x29B4;
constexpr uint16_t kWorkSegmentParagraphs = 0x0D2F;

constexpr uint16_t kXmsMinimumKb = 360;   // a block this small is not worth using
constexpr uint16_t kXmsMaximumKb = 3200;  // a 2.88 MB disk fits
constexpr uint16_t kXmsLeftFreeKb = 64;

// The memory manager's own bookkeeping: where the block and its areas are and
// which extended block it holds (the track buffers are the controller
// layer's `BufferA` and `BufferB`).
struct MemoryManagerState {
  uint16_t ConvBlock = 0;
  uint16_t WorkArea1 = 0, WorkArea2 = 0, WorkArea3 = 0, WorkSegment = 0;
  platform::FarPtr XmsEntry;
  uint8_t XmsInUse = 0;
  uint16_t XmsKb = 0;
  uint16_t XmsHandle = 0;
  // Offset in `SpareBuffer` that moves to and from extended memory use.
  uint16_t SpareOffset = 0;
  bool operator==(const MemoryManagerState&) const = default;
};
inline MemoryManagerState MemoryManager;
inline uint16_t& ConvBlock = MemoryManager.ConvBlock;
inline uint16_t& WorkArea1 = MemoryManager.WorkArea1;
inline uint16_t& WorkArea2 = MemoryManager.WorkArea2;
inline uint16_t& WorkArea3 = MemoryManager.WorkArea3;
inline uint16_t& WorkSegment = MemoryManager.WorkSegment;
inline platform::FarPtr& XmsEntry = MemoryManager.XmsEntry;
inline uint8_t& XmsInUse = MemoryManager.XmsInUse;
inline uint16_t& XmsKb = MemoryManager.XmsKb;
inline uint16_t& XmsHandle = MemoryManager.XmsHandle;
inline uint16_t& SpareOffset = MemoryManager.SpareOffset;

}  // namespace trevilon
