#include "machine/dma8237.h"

#include <algorithm>
#include <cstring>

namespace machine {

Dma8237::Dma8237(Memory& memory) : memory_(memory) { Reset(); }

void Dma8237::Reset() {
  for (auto& c : ch_) c = Channel{};
  for (auto& p : page_) p = 0;
  command_ = 0;
  status_ = 0;
  request_ = 0;
  mask_ = 0x0F;
  temporary_ = 0;
  flip_flop_ = false;
}

int Dma8237::PageIndex(int ch) {
  static constexpr int kIndex[4] = {0x7, 0x3, 0x1, 0x2};  // ports 0x87, 0x83, 0x81, 0x82
  return kIndex[ch & 3];
}

uint8_t Dma8237::Page(int ch) const { return page_[PageIndex(ch)]; }

uint32_t Dma8237::NextLinear(int ch) const {
  return uint32_t(Page(ch)) << 16 | ch_[ch & 3].current_address;
}

void Dma8237::WriteWord(uint16_t& base, uint16_t& current, uint8_t value) {
  // Writing an address or count register loads base and current together.
  if (!flip_flop_)
    base = uint16_t((base & 0xFF00) | value);
  else
    base = uint16_t((base & 0x00FF) | value << 8);
  current = base;
  flip_flop_ = !flip_flop_;
}

uint8_t Dma8237::ReadWord(uint16_t current) {
  uint8_t v = flip_flop_ ? uint8_t(current >> 8) : uint8_t(current);
  flip_flop_ = !flip_flop_;
  return v;
}

uint8_t Dma8237::PortRead(uint16_t port) {
  if (port >= 0x80 && port <= 0x8F) return page_[port - 0x80];
  if (port > 0x0F) return 0xFF;
  if (port < 0x08) {
    Channel& c = ch_[port >> 1];
    return ReadWord((port & 1) ? c.current_count : c.current_address);
  }
  switch (port) {
    case 0x08: {  // status: reading clears the terminal-count bits
      uint8_t v = uint8_t(status_ | (request_ << 4));
      status_ &= 0xF0;
      return v;
    }
    case 0x0D:  // temporary register (only memory-to-memory transfers load it)
      return temporary_;
    default:
      // The 8237A decodes no read at 0x09-0x0C, 0x0E and 0x0F: nothing
      // drives the bus.
      return 0xFF;
  }
}

void Dma8237::PortWrite(uint16_t port, uint8_t v) {
  if (port >= 0x80 && port <= 0x8F) {
    page_[port - 0x80] = v;
    return;
  }
  if (port > 0x0F) return;
  if (port < 0x08) {
    Channel& c = ch_[port >> 1];
    if (port & 1)
      WriteWord(c.base_count, c.current_count, v);
    else
      WriteWord(c.base_address, c.current_address, v);
    return;
  }
  switch (port) {
    case 0x08:  // command
      command_ = v;
      break;
    case 0x09:  // request: bit 2 sets or clears the software request of channel bits 1-0
      if (v & 0x04)
        request_ |= uint8_t(1u << (v & 3));
      else
        request_ &= uint8_t(~(1u << (v & 3)));
      break;
    case 0x0A:  // single mask bit
      if (v & 0x04)
        mask_ |= uint8_t(1u << (v & 3));
      else
        mask_ &= uint8_t(~(1u << (v & 3)));
      break;
    case 0x0B:  // mode of channel bits 1-0
      ch_[v & 3].mode = v;
      break;
    case 0x0C:  // clear byte pointer flip-flop
      flip_flop_ = false;
      break;
    case 0x0D:  // master clear: as a hardware reset, addresses and counts stay
      command_ = 0;
      status_ = 0;
      request_ = 0;
      temporary_ = 0;
      flip_flop_ = false;
      mask_ = 0x0F;
      break;
    case 0x0E:  // clear all mask bits
      mask_ = 0;
      break;
    case 0x0F:  // write all mask bits
      mask_ = v & 0x0F;
      break;
    default:
      break;
  }
}

bool Dma8237::Ready(int ch) const {
  if (ch < 0 || ch > 3) return false;
  if (command_ & 0x04) return false;      // controller disabled
  if (mask_ & (1u << ch)) return false;
  if ((ch_[ch].mode & 0xC0) == 0xC0) return false;  // cascade: the channel serves another master
  return true;
}

DmaResult Dma8237::Transfer(int ch, uint8_t* bytes, size_t n, DmaDirection direction) {
  DmaResult r;
  if (ch < 0 || ch > 3) {
    r.masked = true;
    return r;
  }
  if (!Ready(ch)) {
    r.masked = true;
    return r;
  }
  Channel& c = ch_[ch];
  const uint8_t type = (c.mode >> 2) & 3;
  const bool decrement = c.mode & 0x20;
  const bool auto_init = c.mode & 0x10;
  const uint32_t page = uint32_t(Page(ch)) << 16;
  // The page register never changes, so a page is wholly inside or wholly
  // above conventional memory.
  const bool in_memory = page < kRealModeSize;
  const bool stores = direction == DmaDirection::kToMemory ? type == kWrite : type == kRead;
  size_t i = 0;
  while (i < n) {
    // An incrementing channel moves a run at a time: up to the end of the
    // request, the 64 KiB wrap of the address counter or the terminal count.
    // A decrementing one goes byte by byte.
    const size_t to_count = size_t(c.current_count) + 1;
    const size_t to_wrap = decrement ? 1 : 0x10000u - c.current_address;
    const size_t run = std::min({n - i, to_wrap, to_count});
    const uint32_t linear = page | c.current_address;
    if (direction == DmaDirection::kToMemory) {
      // The device drives the bus; only a write transfer stores the bytes.
      if (stores && in_memory) memory_.WriteBlock(linear, bytes + i, run);
    } else if (stores && in_memory) {
      // The device reads the bus; only a read transfer has memory drive it.
      memory_.ReadBlock(linear, bytes + i, run);
    } else {
      std::memset(bytes + i, 0xFF, run);
    }
    c.current_address = uint16_t(decrement ? c.current_address - run : c.current_address + run);
    r.moved += run;
    i += run;
    if (run == to_count) {  // the count passed 0: terminal count
      c.current_count = 0xFFFF;
      r.terminal_count = true;
      status_ |= uint8_t(1u << ch);
      request_ &= uint8_t(~(1u << ch));
      if (auto_init) {
        c.current_address = c.base_address;
        c.current_count = c.base_count;
      } else {
        mask_ |= uint8_t(1u << ch);
      }
      break;
    }
    c.current_count = uint16_t(c.current_count - run);
  }
  return r;
}

}  // namespace machine
