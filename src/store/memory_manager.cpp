#include "store/memory_manager.h"

#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/multiplex.h"

namespace trevilon {

void LayOutBlock(uint16_t a) {
  ConvBlock = a;
  uint16_t p = AlignedBase(a);
  BufferA = p;
  WorkArea2 = uint16_t(p + kWorkArea2Start);
  WorkArea3 = uint16_t(p + kWorkArea3Start);
  BufferB = uint16_t(p + kBufferBStart);
  WorkArea1 = uint16_t(p + kWorkArea1Start);
  WorkSegment = uint16_t(p + kWorkSegmentStart);
}

void AllocateBuffers() {
  platform::dos::Result r = platform::dos::AllocateMemory(kConvRequestParagraphs);
  if (!r.ok) {
    platform::bios::SetVideoMode(StartVideoMode);
    platform::dos::WriteLine("Not enough memory to run Trevilon !");
    platform::dos::Exit(kExitUnnumberedFailure);
  }
  LayOutBlock(r.value);
  platform::dos::ResizeMemory(ConvBlock, uint16_t(WorkSegment + kWorkSegmentParagraphs - ConvBlock));
}

bool XmsDetect() {
  if (!platform::multiplex::XmsInstalled()) return false;
  XmsEntry = platform::multiplex::XmsEntryPoint();
  return true;
}

uint16_t XmsLargestFree() {
  platform::Regs r;
  r.set_ah(platform::xms::kQueryFree);
  platform::xms::Call(XmsEntry, r);
  uint16_t kb = r.ax;
  if (kb >= kXmsLeftFreeKb) kb = uint16_t(kb - kXmsLeftFreeKb);
  return kb;
}

uint16_t XmsAllocate(uint16_t kb) {
  platform::Regs r;
  r.set_ah(platform::xms::kAllocate);
  r.dx = kb;
  platform::xms::Call(XmsEntry, r);
  return r.ax == platform::xms::kSuccess ? r.dx : 0;
}

void InitExtendedStore() {
  XmsInUse = XmsDetect() ? 1 : 0;
  if (!XmsInUse) return;
  XmsKb = XmsLargestFree();
  if (XmsKb > kXmsMaximumKb) XmsKb = kXmsMaximumKb;
  if (XmsKb > kXmsMinimumKb) {
    XmsHandle = XmsAllocate(XmsKb);
    if (XmsHandle == 0) XmsInUse = 0;
  } else {
    XmsInUse = 0;
  }
}

bool XmsMove(uint8_t direction, uint16_t length, uint32_t offset) {
  uint16_t seg = WorkSegment;
  platform::Poke32(seg, 0, length);
  uint32_t conventional = uint32_t(SpareBuffer) << 16 | SpareOffset;  // far pointer: offset word first
  if (direction == 0) {
    platform::Poke16(seg, 4, 0);
    platform::Poke32(seg, 6, conventional);
    platform::Poke16(seg, 10, XmsHandle);
    platform::Poke32(seg, 12, offset);
  } else {
    platform::Poke16(seg, 4, XmsHandle);
    platform::Poke32(seg, 6, offset);
    platform::Poke16(seg, 10, 0);
    platform::Poke32(seg, 12, conventional);
  }
  platform::Regs r;
  r.set_ah(platform::xms::kMove);
  r.ds = seg;
  r.si = 0;
  platform::xms::Call(XmsEntry, r);
  return r.ax == 1;
}

void XmsFree() {
  platform::Regs r;
  r.set_ah(platform::xms::kFree);
  r.dx = XmsHandle;
  platform::xms::Call(XmsEntry, r);
}

void FreeConventionalBlock() { platform::dos::FreeMemory(ConvBlock); }

void ReleaseMemory() {
  FreeConventionalBlock();
  if (XmsInUse) XmsFree();
  platform::bios::SetVideoMode(StartVideoMode);
}

}  // namespace trevilon
