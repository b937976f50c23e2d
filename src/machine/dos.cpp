#include "machine/dos.h"

#include <cstring>

#include "machine/bios.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {

// Memory control block fields.
struct Mcb {
  uint8_t kind;     // 'M' (more follow) or 'Z' (last)
  uint16_t owner;   // PSP of the owner, 0 = free
  uint16_t size;    // paragraphs after the MCB
};

Mcb ReadMcb(const Memory& mem, uint16_t seg) {
  uint32_t a = uint32_t(seg) << 4;
  return Mcb{mem.Read8(a), mem.Read16(a + 1), mem.Read16(a + 3)};
}

void WriteMcb(Memory& mem, uint16_t seg, const Mcb& m, const char* name = nullptr) {
  uint32_t a = uint32_t(seg) << 4;
  mem.Write8(a, m.kind);
  mem.Write16(a + 1, m.owner);
  mem.Write16(a + 3, m.size);
  if (name) {
    char n[8] = {};
    for (int i = 0; i < 8 && name[i]; ++i) n[i] = name[i];
    mem.WriteBlock(a + 8, n, 8);
  }
}

void SetError(Regs& r, uint16_t code) {
  r.carry = true;
  r.ax = code;
}

void Ok(Regs& r) { r.carry = false; }

}  // namespace

Dos::Dos(Machine& m, DosConfig config) : m_(m), config_(std::move(config)), fs_(std::make_unique<HostFs>()) {}
Dos::~Dos() = default;

void Dos::Install(uint32_t conventional_kb) {
  Memory& mem = m_.memory;
  using namespace layout;

  // Environment: NAME=value strings, an empty one, then a word count of 1
  // and the program's path (DOS 3+).
  std::vector<uint8_t> env;
  for (const auto& s : config_.environment) {
    env.insert(env.end(), s.begin(), s.end());
    env.push_back(0);
  }
  env.push_back(0);
  env.push_back(1);
  env.push_back(0);
  env.insert(env.end(), config_.program_path.begin(), config_.program_path.end());
  env.push_back(0);
  env.resize(std::min<size_t>(env.size(), size_t(kEnvironmentParagraphs) * 16));
  mem.WriteBlock(uint32_t(kEnvironmentSegment) << 4, env.data(), env.size());
  WriteMcb(mem, kEnvironmentMcb, Mcb{'M', kPspSegment, kEnvironmentParagraphs});

  // The program's block and its PSP.
  WriteMcb(mem, kProgramMcb, Mcb{'M', kPspSegment, kProgramParagraphs - 1}, "TREVILON");
  uint32_t psp = uint32_t(kPspSegment) << 4;
  mem.Write16(psp + 0x00, 0x20CD);  // INT 20h
  uint16_t top = uint16_t(std::min<uint32_t>(conventional_kb, 640) * 64);
  mem.Write16(psp + 0x02, top);
  mem.Write16(psp + 0x2C, kEnvironmentSegment);
  // Command tail: the parameters joined by blanks; a tail too long for the
  // 127 bytes of the PSP is cut there, the whole line going into CMDLINE.
  std::string tail;
  for (const auto& a : config_.args) tail += " " + a;
  if (tail.size() > 126) tail.resize(126);
  mem.Write8(psp + 0x80, uint8_t(tail.size()));
  mem.WriteBlock(psp + 0x81, tail.data(), tail.size());
  mem.Write8(psp + 0x81 + uint32_t(tail.size()), 0x0D);
  dta_seg_ = kPspSegment;
  dta_off_ = 0x80;

  // Everything above the program up to the top of memory is one free block.
  first_mcb_ = kEnvironmentMcb;
  uint16_t free_size = top > kFirstFreeMcb + 1 ? uint16_t(top - kFirstFreeMcb - 1) : 0;
  WriteMcb(mem, kFirstFreeMcb, Mcb{'Z', 0, free_size});

  for (uint8_t n : {0x20, 0x21, 0x25, 0x26}) {
    FarPtr at{uint16_t(n * 16), kDosCodeSegment};
    m_.cpu.SetVector(n, at);
    if (n == 0x21) m_.cpu.DefineRoutine(at, [this](Regs& r) { Service(r); });
    if (n == 0x20) m_.cpu.DefineRoutine(at, [this](Regs&) { m_.Terminate(0); });
  }
}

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
      if (want > room) {
        r.bx = uint16_t(room);
        return SetError(r, doserr::kInsufficientMemory);
      }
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

void Dos::WriteConsole(const std::string& s) {
  if (m_.console_out) m_.console_out(s);
}

void Dos::Service(Regs& r) {
  m_.pacer.Spend(Machine::kInterruptCallTime);
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x02:
      WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x06:
      if (r.dl() != 0xFF) WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x09: {
      std::string s;
      uint32_t a = platform::Linear(r.ds, r.dx);
      for (int i = 0; i < 65536; ++i) {
        char c = char(mem.Read8(a + uint32_t(i)));
        if (c == '$') break;
        s += c;
      }
      WriteConsole(s);
      break;
    }
    case 0x0D:  // disk reset: nothing is cached
      break;
    case 0x19:
      r.set_al(uint8_t(config_.current_drive - 'A'));
      break;
    case 0x1A:
      dta_seg_ = r.ds;
      dta_off_ = r.dx;
      break;
    case 0x2F:
      r.es = dta_seg_;
      r.bx = dta_off_;
      break;
    case 0x25:
      m_.cpu.SetVector(r.al(), FarPtr{r.dx, r.ds});
      break;
    case 0x35: {
      FarPtr v = m_.cpu.Vector(r.al());
      r.es = v.seg;
      r.bx = v.off;
      break;
    }
    case 0x30:
      r.ax = 0x1606;  // DOS 6.22
      r.bx = 0xFF00;  // OEM Microsoft
      r.cx = 0;
      break;
    case 0x40:
      if (r.bx == 1 || r.bx == 2) {
        std::string s(r.cx, '\0');
        mem.ReadBlock(platform::Linear(r.ds, r.dx), s.data(), s.size());
        WriteConsole(s);
        r.ax = r.cx;
        Ok(r);
      } else {
        SetError(r, doserr::kInvalidHandle);
      }
      break;
    case 0x48:
      Allocate(r);
      break;
    case 0x49:
      Free(r);
      break;
    case 0x4A:
      Resize(r);
      break;
    case 0x4C:
      m_.Terminate(r.al());
    case 0x51:
    case 0x62:
      r.bx = layout::kPspSegment;
      break;
    default:
      SetError(r, doserr::kInvalidFunction);
      break;
  }
}

}  // namespace machine
