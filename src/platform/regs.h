// The vocabulary of the real-mode PC that both the program and any back end
// speak: far addresses and the register set handed to interrupts and far calls.
#pragma once
#include <cstdint>

namespace platform {

struct FarPtr {
  uint16_t off = 0;
  uint16_t seg = 0;
  // Real-mode addresses wrap at 1 MiB (no A20 on the program's side).
  constexpr uint32_t Linear() const { return ((uint32_t(seg) << 4) + off) & 0xFFFFF; }
  constexpr bool IsNull() const { return off == 0 && seg == 0; }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

constexpr uint32_t Linear(uint16_t seg, uint16_t off) { return FarPtr{off, seg}.Linear(); }

// 8086 register file. Byte halves are reached through accessors so that no
// union punning is needed.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;  // CF on return: set means failure for DOS, BIOS and XMS
  bool zero = false;   // ZF on return (INT 16h AH=1: set means no key)

  static constexpr uint8_t Lo(uint16_t w) { return uint8_t(w); }
  static constexpr uint8_t Hi(uint16_t w) { return uint8_t(w >> 8); }
  static constexpr uint16_t Word(uint8_t hi, uint8_t lo) { return uint16_t(hi << 8 | lo); }
  uint8_t al() const { return Lo(ax); }
  uint8_t ah() const { return Hi(ax); }
  uint8_t bl() const { return Lo(bx); }
  uint8_t bh() const { return Hi(bx); }
  uint8_t cl() const { return Lo(cx); }
  uint8_t ch() const { return Hi(cx); }
  uint8_t dl() const { return Lo(dx); }
  uint8_t dh() const { return Hi(dx); }
  void set_al(uint8_t v) { ax = Word(ah(), v); }
  void set_ah(uint8_t v) { ax = Word(v, al()); }
  void set_bl(uint8_t v) { bx = Word(bh(), v); }
  void set_bh(uint8_t v) { bx = Word(v, bl()); }
  void set_cl(uint8_t v) { cx = Word(ch(), v); }
  void set_ch(uint8_t v) { cx = Word(v, cl()); }
  void set_dl(uint8_t v) { dx = Word(dh(), v); }
  void set_dh(uint8_t v) { dx = Word(v, dl()); }
};

}  // namespace platform
