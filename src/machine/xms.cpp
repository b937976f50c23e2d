#include "machine/xms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {
constexpr FarPtr kEntry{0x0100, layout::kDosCodeSegment};
// XMS error codes.
constexpr uint8_t kNotImplemented = 0x80;
constexpr uint8_t kOutOfMemory = 0xA0;
constexpr uint8_t kNoHandles = 0xA1;
constexpr uint8_t kInvalidHandle = 0xA2;
constexpr uint8_t kInvalidSourceHandle = 0xA3;
constexpr uint8_t kInvalidSourceOffset = 0xA4;
constexpr uint8_t kInvalidDestHandle = 0xA5;
constexpr uint8_t kInvalidDestOffset = 0xA6;
constexpr uint8_t kInvalidLength = 0xA7;

void Fail(Regs& r, uint8_t code) {
  r.ax = 0;
  r.set_bl(code);
}
}  // namespace

bool Xms::Present() const { return m_.memory.ExtendedKb() > 0; }
FarPtr Xms::Entry() const { return kEntry; }

void Xms::Install() {
  if (Present()) m_.cpu.DefineRoutine(kEntry, [this](Regs& r) { Call(r); });
}

uint32_t Xms::HandleKb(uint16_t handle) const {
  auto it = blocks_.find(handle);
  return it == blocks_.end() ? 0 : it->second.kb;
}

bool Xms::FindFree(uint32_t kb, uint32_t* start) const {
  // Blocks are kept by handle; walk them in address order to find a gap.
  std::vector<Block> used;
  for (const auto& [h, b] : blocks_) used.push_back(b);
  std::sort(used.begin(), used.end(), [](const Block& a, const Block& b) { return a.start_kb < b.start_kb; });
  uint32_t at = 0;
  for (const auto& b : used) {
    if (b.start_kb - at >= kb) break;
    at = b.start_kb + b.kb;
  }
  if (m_.memory.ExtendedKb() - at < kb) return false;
  *start = at;
  return true;
}

uint32_t Xms::LargestFreeKb() const {
  std::vector<Block> used;
  for (const auto& [h, b] : blocks_) used.push_back(b);
  std::sort(used.begin(), used.end(), [](const Block& a, const Block& b) { return a.start_kb < b.start_kb; });
  uint32_t at = 0, best = 0;
  for (const auto& b : used) {
    best = std::max(best, b.start_kb - at);
    at = b.start_kb + b.kb;
  }
  return std::max(best, m_.memory.ExtendedKb() - at);
}

uint32_t Xms::TotalFreeKb() const {
  uint32_t used = 0;
  for (const auto& [h, b] : blocks_) used += b.kb;
  return m_.memory.ExtendedKb() - used;
}

void Xms::Call(Regs& r) {
  m_.pacer.Spend(Machine::kInterruptCallTime);
  switch (r.ah()) {
    case 0x00:
      r.ax = 0x0300;  // XMS 3.0
      r.bx = 0x0001;
      r.dx = 0x0001;  // HMA exists (not used by anyone here)
      break;
    case 0x08:
      r.ax = uint16_t(std::min<uint32_t>(LargestFreeKb(), 0xFFFF));
      r.dx = uint16_t(std::min<uint32_t>(TotalFreeKb(), 0xFFFF));
      r.set_bl(0);
      break;
    case 0x09: {
      uint32_t start = 0;
      if (blocks_.size() >= 32) return Fail(r, kNoHandles);
      if (!FindFree(r.dx, &start)) return Fail(r, kOutOfMemory);
      uint16_t handle = next_handle_++;
      blocks_[handle] = Block{start, r.dx};
      r.ax = 1;
      r.dx = handle;
      break;
    }
    case 0x0A:
      if (blocks_.erase(r.dx) == 0) return Fail(r, kInvalidHandle);
      r.ax = 1;
      break;
    case 0x0B:
      m_.NoteWork();
      Move(r);
      break;
    case 0x0E: {
      auto it = blocks_.find(r.dx);
      if (it == blocks_.end()) return Fail(r, kInvalidHandle);
      r.ax = 1;
      r.bx = uint16_t((32 - blocks_.size()) & 0xFF);  // BH lock count 0, BL free handles
      r.dx = uint16_t(it->second.kb);
      break;
    }
    default:
      Fail(r, kNotImplemented);
      break;
  }
}

void Xms::Move(Regs& r) {
  Memory& mem = m_.memory;
  uint32_t rec = platform::Linear(r.ds, r.si);
  uint32_t length = mem.Read32(rec);
  uint16_t src_handle = mem.Read16(rec + 4);
  uint32_t src_off = mem.Read32(rec + 6);
  uint16_t dst_handle = mem.Read16(rec + 10);
  uint32_t dst_off = mem.Read32(rec + 12);
  if (length & 1) return Fail(r, kInvalidLength);

  // Resolve one side to a host pointer range after checking its bounds.
  auto resolve = [&](uint16_t handle, uint32_t off, uint8_t bad_handle, uint8_t bad_off,
                     uint8_t** out, bool* conventional, uint32_t* linear) -> uint8_t {
    if (handle == 0) {
      *conventional = true;
      *linear = platform::Linear(uint16_t(off >> 16), uint16_t(off));
      if (*linear + uint64_t(length) > kRealModeSize + 0x10000) return kInvalidLength;
      return 0;
    }
    auto it = blocks_.find(handle);
    if (it == blocks_.end()) return bad_handle;
    uint64_t size = uint64_t(it->second.kb) * 1024;
    if (off > size) return bad_off;
    if (off + uint64_t(length) > size) return kInvalidLength;
    *conventional = false;
    *out = mem.Extended() + uint64_t(it->second.start_kb) * 1024 + off;
    return 0;
  };
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  bool src_conv = false, dst_conv = false;
  uint32_t src_lin = 0, dst_lin = 0;
  if (uint8_t e = resolve(src_handle, src_off, kInvalidSourceHandle, kInvalidSourceOffset, &src, &src_conv, &src_lin))
    return Fail(r, e);
  if (uint8_t e = resolve(dst_handle, dst_off, kInvalidDestHandle, kInvalidDestOffset, &dst, &dst_conv, &dst_lin))
    return Fail(r, e);

  // Straight from one side to the other; a move within one side may
  // overlap and must read every byte before it is overwritten.
  if (src_conv && dst_conv) {
    bounce_.resize(length);
    mem.ReadBlock(src_lin, bounce_.data(), length);
    mem.WriteBlock(dst_lin, bounce_.data(), length);
  } else if (src_conv) {
    mem.ReadBlock(src_lin, dst, length);
  } else if (dst_conv) {
    mem.WriteBlock(dst_lin, src, length);
  } else if (length > 0) {
    std::memmove(dst, src, length);
  }
  m_.pacer.Spend(uint64_t(length) * kMoveNanosPerByte);
  r.ax = 1;
}

}  // namespace machine
