#include "machine/video_bios.h"

#include <array>

#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {

struct ModeTable {
  uint8_t mode;
  uint8_t misc;
  std::array<uint8_t, 5> seq;
  std::array<uint8_t, 25> crtc;
  std::array<uint8_t, 9> gc;
  std::array<uint8_t, 21> attr;
  uint8_t rows;  // text rows the BIOS reports
  uint16_t page_size;
};

// The standard VGA register sets of the two modes.
constexpr ModeTable kModes[] = {
    {0x03,
     0x67,
     {0x03, 0x00, 0x03, 0x00, 0x02},
     {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
      0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
     25,
     0x1000},
    {0x12,
     0xE3,
     {0x03, 0x01, 0x0F, 0x00, 0x06},
     {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
     30,
     0xA000},
};

// The 64 EGA colours: bits 0-2 add two thirds of blue, green, red; bits 3-5
// one third.
Vga::Rgb EgaColour(int i) {
  auto level = [i](int hi, int lo) { return uint8_t(((i >> hi) & 1) * 42 + ((i >> lo) & 1) * 21); };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

constexpr uint32_t kTextWords = 0x4000;  // B800:0000-B800:7FFF

}  // namespace

void VideoBios::Install() {
  Memory& mem = m_.memory;
  uint32_t rom = platform::Linear(layout::kVideoRomSegment, 0);
  mem.Write8(rom, 0x55);  // option ROM signature and size (32 KiB)
  mem.Write8(rom + 1, 0xAA);
  mem.Write8(rom + 2, 0x40);
  mem.WriteBlock(platform::Linear(layout::kVideoRomSegment, kFontOffset), kRomFont8x16, sizeof kRomFont8x16);

  FarPtr entry{kEntryOffset, layout::kVideoRomSegment};
  m_.cpu.DefineRoutine(entry, [this](Regs& r) { Int10(r); });
  m_.cpu.SetVector(0x10, entry);
  mem.Write8(bda::kVideoSwitches, 0x09);  // colour display on the VGA
  SetMode(0x03, true);
}

void VideoBios::WriteAttribute(uint8_t index, uint8_t value) {
  vga_.PortRead(Vga::kInputStatus1);  // flip-flop to index
  vga_.PortWrite(Vga::kAttrIndex, index);
  vga_.PortWrite(Vga::kAttrIndex, value);
  vga_.PortWrite(Vga::kAttrIndex, 0x20);  // palette back to the display
}

uint8_t VideoBios::ReadAttribute(uint8_t index) {
  vga_.PortRead(Vga::kInputStatus1);
  vga_.PortWrite(Vga::kAttrIndex, index);
  uint8_t v = vga_.PortRead(Vga::kAttrRead);
  vga_.PortRead(Vga::kInputStatus1);
  vga_.PortWrite(Vga::kAttrIndex, 0x20);
  return v;
}

void VideoBios::SetMode(uint8_t mode, bool clear) {
  const ModeTable* t = nullptr;
  for (const auto& candidate : kModes)
    if (candidate.mode == mode) t = &candidate;
  if (!t) return;
  if (keep_last_graphics && vga_.Mode() == 0x12 && mode != 0x12) {
    last_graphics_.resize(size_t(Vga::kWidth) * Vga::kHeight);
    vga_.RenderRgb(last_graphics_.data());
  }

  vga_.PortWrite(Vga::kSeqIndex, 0);
  vga_.PortWrite(Vga::kSeqData, 0x01);  // synchronous reset while the clocks change
  vga_.PortWrite(Vga::kMiscWrite, t->misc);
  for (uint8_t i = 1; i < t->seq.size(); ++i) {
    vga_.PortWrite(Vga::kSeqIndex, i);
    vga_.PortWrite(Vga::kSeqData, t->seq[i]);
  }
  vga_.PortWrite(Vga::kSeqIndex, 0);
  vga_.PortWrite(Vga::kSeqData, t->seq[0]);

  vga_.PortWrite(Vga::kCrtcIndex, 0x11);
  vga_.PortWrite(Vga::kCrtcData, 0x00);  // unlock the timing registers
  for (uint8_t i = 0; i < t->crtc.size(); ++i) {
    vga_.PortWrite(Vga::kCrtcIndex, i);
    vga_.PortWrite(Vga::kCrtcData, t->crtc[i]);
  }
  for (uint8_t i = 0; i < t->gc.size(); ++i) {
    vga_.PortWrite(Vga::kGcIndex, i);
    vga_.PortWrite(Vga::kGcData, t->gc[i]);
  }
  vga_.PortRead(Vga::kInputStatus1);
  for (uint8_t i = 0; i < t->attr.size(); ++i) {
    vga_.PortWrite(Vga::kAttrIndex, i);
    vga_.PortWrite(Vga::kAttrIndex, t->attr[i]);
  }
  vga_.PortWrite(Vga::kAttrIndex, 0x20);

  vga_.PortWrite(Vga::kPelMask, 0xFF);
  vga_.PortWrite(Vga::kDacWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    Vga::Rgb c = i < 64 ? EgaColour(i) : Vga::Rgb{};
    vga_.PortWrite(Vga::kDacData, c.r);
    vga_.PortWrite(Vga::kDacData, c.g);
    vga_.PortWrite(Vga::kDacData, c.b);
  }

  Memory& mem = m_.memory;
  if (clear) {
    if (mode == 0x12) vga_.ClearPlanes();
    else
      for (uint32_t i = 0; i < kTextWords; ++i) mem.Write16(Vga::kTextBuffer + i * 2, 0x0720);
  }

  mem.Write8(bda::kVideoMode, mode);
  mem.Write16(bda::kVideoColumns, 80);
  mem.Write16(bda::kVideoPageSize, t->page_size);
  mem.Write16(bda::kVideoPageOffset, 0);
  for (uint32_t p = 0; p < 8; ++p) mem.Write16(bda::kCursorPositions + p * 2, 0);
  mem.Write8(bda::kCursorShape, 0x07);
  mem.Write8(bda::kCursorShape + 1, 0x06);
  mem.Write8(bda::kActivePage, 0);
  mem.Write16(bda::kCrtcBase, Vga::kCrtcIndex);
  mem.Write8(bda::kVideoRows, uint8_t(t->rows - 1));
  mem.Write16(bda::kCharHeight, 16);
  mem.Write8(bda::kVideoControl, uint8_t(0x60 | (clear ? 0 : 0x80)));
  mem.Write8(bda::kVgaFlags, 0x11);  // VGA active, 400-line text
  if (mode == 0x12) m_.cpu.SetVector(0x43, FarPtr{kFontOffset, layout::kVideoRomSegment});
}

void VideoBios::PaletteService(Regs& r) {
  Memory& mem = m_.memory;
  uint32_t table = platform::Linear(r.es, r.dx);
  switch (r.al()) {
    case 0x00: WriteAttribute(r.bl() & 0x1F, r.bh()); break;
    case 0x01: WriteAttribute(0x11, r.bh()); break;
    case 0x02:  // 16 palette registers, then the border colour
      for (uint8_t i = 0; i < 17; ++i) WriteAttribute(i < 16 ? i : 0x11, mem.Read8(table + i));
      break;
    case 0x07: r.set_bh(ReadAttribute(r.bl() & 0x1F)); break;
    case 0x08: r.set_bh(ReadAttribute(0x11)); break;
    case 0x10:
      vga_.PortWrite(Vga::kDacWriteIndex, r.bl());
      vga_.PortWrite(Vga::kDacData, r.dh());
      vga_.PortWrite(Vga::kDacData, r.ch());
      vga_.PortWrite(Vga::kDacData, r.cl());
      break;
    case 0x12:  // CX registers from BX on, three bytes each
      vga_.PortWrite(Vga::kDacWriteIndex, r.bl());
      for (uint32_t i = 0; i < uint32_t(r.cx) * 3; ++i) vga_.PortWrite(Vga::kDacData, mem.Read8(table + i));
      break;
    case 0x15:
      vga_.PortWrite(Vga::kDacReadIndex, r.bl());
      r.set_dh(vga_.PortRead(Vga::kDacData));
      r.set_ch(vga_.PortRead(Vga::kDacData));
      r.set_cl(vga_.PortRead(Vga::kDacData));
      break;
    case 0x17:
      vga_.PortWrite(Vga::kDacReadIndex, r.bl());
      for (uint32_t i = 0; i < uint32_t(r.cx) * 3; ++i) mem.Write8(table + i, vga_.PortRead(Vga::kDacData));
      break;
    default: break;
  }
}

void VideoBios::Int10(Regs& r) {
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x00: SetMode(r.al() & 0x7F, !(r.al() & 0x80)); break;
    case 0x0F:
      r.set_al(uint8_t(mem.Read8(bda::kVideoMode) | (mem.Read8(bda::kVideoControl) & 0x80)));
      r.set_ah(uint8_t(mem.Read16(bda::kVideoColumns)));
      r.set_bh(mem.Read8(bda::kActivePage));
      break;
    case 0x10: PaletteService(r); break;
    case 0x11:
      if (r.al() == 0x30) {
        FarPtr font{};
        switch (r.bh()) {
          case 0x00: font = m_.cpu.Vector(0x1F); break;
          case 0x01: font = m_.cpu.Vector(0x43); break;
          case 0x06: font = FarPtr{kFontOffset, layout::kVideoRomSegment}; break;
          default: return;  // only the 8 x 16 set is in this ROM
        }
        r.es = font.seg;
        r.bp = font.off;
        r.cx = mem.Read16(bda::kCharHeight);
        r.set_dl(mem.Read8(bda::kVideoRows));
      }
      break;
    case 0x12:
      if (r.bl() == 0x10) {  // configuration: colour, 256 KiB
        r.bx = 0x0003;
        r.cx = 0x0009;
      } else if (r.bl() == 0x36 && r.al() <= 1) {
        vga_.PortWrite(Vga::kSeqIndex, 1);
        uint8_t clocking = vga_.PortRead(Vga::kSeqData);
        vga_.PortWrite(Vga::kSeqData, uint8_t(r.al() ? clocking | 0x20 : clocking & ~0x20));
        r.set_al(0x12);
      }
      break;
    case 0x1A:
      if (r.al() <= 1) {
        if (r.al() == 0) r.bx = 0x0008;  // VGA with colour display, no second display
        r.set_al(0x1A);
      }
      break;
    default: break;
  }
}

}  // namespace machine
