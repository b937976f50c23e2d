#include "machine/keyboard.h"

#include "machine/bios.h"
#include "machine/machine.h"

namespace machine {

void Keyboard::Install() {
  InstallBiosVector(m_, 0x16, [](Machine& m, Regs& r) { m.keyboard.Service(r); });
}

bool Keyboard::Empty() const {
  return m_.memory.Read16(bda::kKbdHead) == m_.memory.Read16(bda::kKbdTail);
}

size_t Keyboard::Count() const {
  const Memory& mem = m_.memory;
  uint16_t start = mem.Read16(bda::kKbdBufferStart), end = mem.Read16(bda::kKbdBufferEnd);
  uint16_t head = mem.Read16(bda::kKbdHead), tail = mem.Read16(bda::kKbdTail);
  if (end <= start) return 0;
  return size_t(((tail - head) + (end - start)) % (end - start)) / 2;
}

bool Keyboard::Push(uint8_t ascii, uint8_t scan) {
  Memory& mem = m_.memory;
  uint16_t start = mem.Read16(bda::kKbdBufferStart), end = mem.Read16(bda::kKbdBufferEnd);
  uint16_t tail = mem.Read16(bda::kKbdTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  if (next == mem.Read16(bda::kKbdHead)) return false;
  mem.Write16(bda::kBase + tail, uint16_t(scan << 8 | ascii));
  mem.Write16(bda::kKbdTail, next);
  return true;
}

uint16_t Keyboard::Peek() const {
  return m_.memory.Read16(bda::kBase + m_.memory.Read16(bda::kKbdHead));
}

uint16_t Keyboard::Pop() {
  Memory& mem = m_.memory;
  uint16_t head = mem.Read16(bda::kKbdHead);
  uint16_t key = mem.Read16(bda::kBase + head);
  head = uint16_t(head + 2);
  if (head >= mem.Read16(bda::kKbdBufferEnd)) head = mem.Read16(bda::kKbdBufferStart);
  mem.Write16(bda::kKbdHead, head);
  return key;
}


void Keyboard::Service(Regs& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      if (Empty() && on_found_empty) on_found_empty();
      // The BIOS waits with interrupts enabled.
      m_.EnableInterrupts();
      while (Empty()) m_.Idle();
      r.ax = Pop();
      break;
    case 0x01:
    case 0x11:
      if (Empty() && on_found_empty) on_found_empty();
      r.zero = Empty();
      if (!r.zero) r.ax = Peek();
      m_.NoteInputPoll(!r.zero);
      break;
    case 0x02:
      r.set_al(m_.memory.Read8(0x417));
      break;
    default:
      break;
  }
}

}  // namespace machine
