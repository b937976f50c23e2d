// DOS memory blocks (INT 21h AH=48h, 49h, 4Ah) over a real chain of memory
// control blocks in conventional memory; first fit, as DOS allocates by
// default. A chain that does not end in a 'Z' block is reported destroyed.
#include "machine/dos.h"

#include "machine/dos_internal.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

// Walks from MCB to MCB until a 'Z' block. Since size leaves out the MCB's own paragraph, a block
// at 1000h with size 10h is followed by one at 1011h. The guard ends the walk when damaged links
// lead in a circle.
bool Dos::ChainValid() const {
  uint16_t seg = first_mcb_;
  for (int guard = 0; guard < 4096; ++guard) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (m.kind == 'Z') return true;
    if (m.kind != 'M') return false;
    seg = uint16_t(seg + m.size + 1);
  }
  return false;
}

// The loop has no guard, so callers check ChainValid() first. After a merge it stays on the same
// block, which lets three free neighbours become one. Sizes 10h and 20h give 31h, as the second
// MCB's paragraph turns into memory, and its kind is taken over so that a 'Z' is not lost.
void Dos::MergeFree() {
  Memory& mem = m_.memory;
  uint16_t seg = first_mcb_;
  for (;;) {
    Mcb m = ReadMcb(mem, seg);
    if (m.kind == 'Z') return;
    uint16_t next = uint16_t(seg + m.size + 1);
    Mcb n = ReadMcb(mem, next);
    if (m.owner == 0 && n.owner == 0) {
      m.size = uint16_t(m.size + n.size + 1);
      m.kind = n.kind;
      WriteMcb(mem, seg, m);
      continue;
    }
    seg = next;
  }
}

uint16_t Dos::LargestFreeParagraphs() const {
  uint16_t best = 0, seg = first_mcb_;
  for (int guard = 0; guard < 4096; ++guard) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (m.owner == 0 && m.size > best) best = m.size;
    if (m.kind != 'M') break;
    seg = uint16_t(seg + m.size + 1);
  }
  return best;
}

void Dos::Allocate(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  MergeFree();
  Memory& mem = m_.memory;
  uint16_t want = r.bx;
  uint16_t seg = first_mcb_;
  for (;;) {  // first fit, DOS's default strategy
    Mcb m = ReadMcb(mem, seg);
    if (m.owner == 0 && m.size >= want) {
      // A larger block is split: of 100h paragraphs with 20h wanted, the rest starts 21h further
      // on and keeps DFh, one paragraph going to its MCB. The rest inherits the old kind, so the
      // chain still ends where it did.
      if (m.size > want) {
        uint16_t rest = uint16_t(seg + want + 1);
        WriteMcb(mem, rest, Mcb{m.kind, 0, uint16_t(m.size - want - 1)});
        m.kind = 'M';
      }
      m.owner = layout::kPspSegment;
      m.size = want;
      WriteMcb(mem, seg, m);
      r.ax = uint16_t(seg + 1);
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  r.bx = LargestFreeParagraphs();
  SetError(r, doserr::kInsufficientMemory);
}

void Dos::Free(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  uint16_t mcb = uint16_t(r.es - 1);
  // Only a block that the chain really contains may be freed.
  for (uint16_t seg = first_mcb_;;) {
    Mcb m = ReadMcb(m_.memory, seg);
    if (seg == mcb) {
      // A block that is already free counts as an invalid one.
      if (m.owner == 0) break;
      m.owner = 0;
      WriteMcb(m_.memory, seg, m);
      MergeFree();
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  SetError(r, doserr::kInvalidBlock);
}

void Dos::Resize(Regs& r) {
  if (!ChainValid()) return SetError(r, doserr::kMcbDestroyed);
  MergeFree();
  Memory& mem = m_.memory;
  uint16_t mcb = uint16_t(r.es - 1);
  for (uint16_t seg = first_mcb_;;) {
    Mcb m = ReadMcb(mem, seg);
    if (seg == mcb && m.owner != 0) {
      uint16_t want = r.bx;
      uint32_t room = m.size;  // paragraphs available if the next block is free
      Mcb next{};
      uint16_t next_seg = uint16_t(seg + m.size + 1);
      bool next_free = false;
      if (m.kind == 'M') {
        next = ReadMcb(mem, next_seg);
        next_free = next.owner == 0;
        if (next_free) room += uint32_t(next.size) + 1;
      }
      // The block keeps its size when the request fails, and BX returns the most it could have.
      // With 20h of its own and a free neighbour of 0Fh, that is 30h.
      if (want > room) {
        r.bx = uint16_t(room);
        return SetError(r, doserr::kInsufficientMemory);
      }
      // The free neighbour is swallowed with its MCB, so whichever block ends up last must carry
      // its kind.
      uint8_t final_kind = next_free ? next.kind : m.kind;
      if (want < room) {
        WriteMcb(mem, uint16_t(seg + want + 1), Mcb{final_kind, 0, uint16_t(room - want - 1)});
        m.kind = 'M';
      } else {
        m.kind = final_kind;
      }
      m.size = want;
      WriteMcb(mem, seg, m);
      MergeFree();
      return Ok(r);
    }
    if (m.kind == 'Z') break;
    seg = uint16_t(seg + m.size + 1);
  }
  SetError(r, doserr::kInvalidBlock);
}

}  // namespace machine
