#include "machine/vga.h"

#include <algorithm>
#include <cstring>

namespace machine {

namespace {

// Register indices that carry behaviour here.
constexpr int kSeqMapMask = 2, kSeqMemoryMode = 4;
constexpr int kGcSetReset = 0, kGcEnableSetReset = 1, kGcColourCompare = 2, kGcRotate = 3, kGcReadMap = 4,
              kGcMode = 5, kGcMisc = 6, kGcDontCare = 7, kGcBitMask = 8;
constexpr int kAttrMode = 0x10, kAttrOverscan = 0x11, kAttrPlaneEnable = 0x12, kAttrColourSelect = 0x14;
constexpr int kCrtcMaxScan = 0x09, kCrtcCursorStart = 0x0A, kCrtcCursorEnd = 0x0B, kCrtcStartHi = 0x0C,
              kCrtcStartLo = 0x0D, kCrtcCursorHi = 0x0E, kCrtcCursorLo = 0x0F, kCrtcVretEnd = 0x11,
              kCrtcOffset = 0x13;

constexpr uint8_t Expand(bool bit) { return bit ? 0xFF : 0x00; }
// Planar: every byte reaches all four planes at its own offset.
constexpr bool Planar(uint8_t mem_mode) { return (mem_mode & 0x0C) == 0x04; }

}  // namespace

Vga::Vga(Clock& clock, const Memory& text_memory) : clock_(clock), text_memory_(text_memory) {
  seq_[kSeqMapMask] = 0x0F;
  gc_[kGcBitMask] = 0xFF;
  attr_[kAttrPlaneEnable] = 0x0F;
  for (int i = 0; i < 16; ++i) attr_[i] = uint8_t(i);
  UpdateBlockWrites();
}

Vga::~Vga() {
  if (wake_pending_) clock_.Cancel(wake_event_);
}

void Vga::WakeAtNextRetrace() {
  if (wake_pending_) return;
  Nanos frame_start = clock_.Now() - clock_.Now() % kFrameTime;
  wake_pending_ = true;
  wake_event_ = clock_.ScheduleAt(frame_start + kFrameTime - kRetraceTime, [this] { wake_pending_ = false; });
}

void Vga::ClearPlanes() {
  for (auto& p : planes_) p.fill(0);
  ++picture_changes_;
}

bool Vga::InVerticalRetrace() const { return clock_.Now() % kFrameTime >= kFrameTime - kRetraceTime; }

bool Vga::InDisplayDisable() const {
  return InVerticalRetrace() || clock_.Now() % kLineTime >= kHorizontalDisplayTime;
}

uint8_t Vga::PortRead(uint16_t port) {
  switch (port) {
    case kAttrIndex: return attr_index_;
    case kAttrRead: {
      int i = attr_index_ & 0x1F;
      return i < int(attr_.size()) ? attr_[i] : 0;
    }
    case kMiscWrite: return 0x10;  // input status 0: switch sense, no pending CRT interrupt
    case kSeqIndex: return seq_index_;
    case kSeqData: return seq_index_ < seq_.size() ? seq_[seq_index_] : 0xFF;
    case kPelMask: return pel_mask_;
    case kDacReadIndex: return dac_reading_ ? 0x03 : 0x00;
    case kDacWriteIndex: return dac_write_index_;
    case kDacData: {
      Rgb& c = dac_[dac_read_index_];
      uint8_t v = dac_component_ == 0 ? c.r : dac_component_ == 1 ? c.g : c.b;
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    case kFeatureRead: return 0;
    case kMiscRead: return misc_;
    case kGcIndex: return gc_index_;
    case kGcData: return gc_index_ < gc_.size() ? gc_[gc_index_] : 0xFF;
    case kCrtcIndex: return crtc_index_;
    case kCrtcData: return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0xFF;
    case kInputStatus1: {
      attr_flip_data_ = false;
      uint8_t v = 0;
      if (InDisplayDisable()) v |= 0x01;
      if (InVerticalRetrace()) v |= 0x08;
      else WakeAtNextRetrace();
      return v;
    }
    default: return 0xFF;
  }
}

void Vga::PortWrite(uint16_t port, uint8_t value) {
  // Any register write may change the picture; counting them all is simpler
  // than telling which cannot, and a needless count costs only one frame.
  ++picture_changes_;
  switch (port) {
    case kAttrIndex:
      if (!attr_flip_data_) {
        attr_index_ = value & 0x3F;
      } else {
        int i = attr_index_ & 0x1F;
        if (i < 16) attr_[i] = value & 0x3F;
        else if (i < int(attr_.size())) attr_[i] = value;
      }
      attr_flip_data_ = !attr_flip_data_;
      break;
    case kMiscWrite: misc_ = value; break;
    case kSeqIndex: seq_index_ = value & 0x07; break;
    case kSeqData:
      if (seq_index_ < seq_.size()) seq_[seq_index_] = value;
      UpdateBlockWrites();
      break;
    case kPelMask: pel_mask_ = value; break;
    case kDacReadIndex:
      dac_read_index_ = value;
      dac_component_ = 0;
      dac_reading_ = true;
      break;
    case kDacWriteIndex:
      dac_write_index_ = value;
      dac_component_ = 0;
      dac_reading_ = false;
      break;
    case kDacData: {
      Rgb& c = dac_[dac_write_index_];
      uint8_t v = value & 0x3F;
      (dac_component_ == 0 ? c.r : dac_component_ == 1 ? c.g : c.b) = v;
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_index_;
      }
      break;
    }
    case kGcIndex: gc_index_ = value & 0x0F; break;
    case kGcData:
      if (gc_index_ < gc_.size()) gc_[gc_index_] = value;
      UpdateBlockWrites();
      break;
    case kCrtcIndex: crtc_index_ = value & 0x1F; break;
    case kCrtcData:
      if (crtc_index_ >= crtc_.size()) break;
      // The protect bit locks the horizontal and vertical timing registers
      // 0-7, except the line compare bit of the overflow register.
      if ((crtc_[kCrtcVretEnd] & 0x80) && crtc_index_ < 8) {
        if (crtc_index_ == 7) crtc_[7] = uint8_t((crtc_[7] & ~0x10) | (value & 0x10));
        break;
      }
      crtc_[crtc_index_] = value;
      break;
    case kInputStatus1: break;  // feature control: nothing attached
    default: break;
  }
}

bool Vga::Decode(uint32_t offset, uint32_t& plane_offset, uint8_t& plane_select) const {
  uint8_t map = (gc_[kGcMisc] >> 2) & 3;
  if (map >= 2) return false;  // the window sits at B0000 or B8000
  offset &= 0xFFFF;
  uint8_t mem_mode = seq_[kSeqMemoryMode];
  if (mem_mode & 0x08) {  // chain 4: the low address bits pick the plane
    plane_select = uint8_t(1 << (offset & 3));
    plane_offset = offset & ~3u;
  } else if (!(mem_mode & 0x04)) {  // odd/even: even bytes to planes 0 and 2, odd to 1 and 3
    plane_select = (offset & 1) ? 0x0A : 0x05;
    plane_offset = offset & ~1u;
  } else {
    plane_select = 0x0F;
    plane_offset = offset;
  }
  return true;
}

uint8_t Vga::MemRead(uint32_t offset) {
  uint32_t at;
  uint8_t select;
  if (!Decode(offset, at, select)) return 0xFF;
  for (int p = 0; p < 4; ++p) latch_[p] = planes_[p][at];

  if (gc_[kGcMode] & 0x08) {  // read mode 1: colour compare
    uint8_t differ = 0;
    for (int p = 0; p < 4; ++p) {
      if (!(gc_[kGcDontCare] & (1 << p))) continue;
      differ |= latch_[p] ^ Expand(gc_[kGcColourCompare] & (1 << p));
    }
    return uint8_t(~differ);
  }
  int plane = gc_[kGcReadMap] & 3;
  uint8_t mem_mode = seq_[kSeqMemoryMode];
  if (mem_mode & 0x08) plane = int(offset & 3);
  else if (!(mem_mode & 0x04)) plane = (plane & 2) | int(offset & 1);
  return latch_[plane];
}

uint8_t Vga::Rotate(uint8_t v) const {
  int n = gc_[kGcRotate] & 7;
  return n == 0 ? v : uint8_t(v >> n | v << (8 - n));
}

uint8_t Vga::Alu(uint8_t v, uint8_t latch) const {
  switch ((gc_[kGcRotate] >> 3) & 3) {
    case 1: return v & latch;
    case 2: return v | latch;
    case 3: return v ^ latch;
    default: return v;
  }
}

void Vga::MemWrite(uint32_t offset, uint8_t value) {
  uint32_t at;
  uint8_t select;
  if (!Decode(offset, at, select)) return;
  uint8_t planes = seq_[kSeqMapMask] & select;
  if (planes) ++picture_changes_;
  uint8_t mode = gc_[kGcMode] & 3;
  uint8_t set_reset = gc_[kGcSetReset];
  uint8_t mask = gc_[kGcBitMask];

  if (mode == 1) {  // latches straight to memory, no ALU, no bit mask
    for (int p = 0; p < 4; ++p)
      if (planes & (1 << p)) planes_[p][at] = latch_[p];
    return;
  }
  if (mode == 3) mask &= Rotate(value);
  for (int p = 0; p < 4; ++p) {
    if (!(planes & (1 << p))) continue;
    uint8_t v;
    switch (mode) {
      case 0: v = (gc_[kGcEnableSetReset] & (1 << p)) ? Expand(set_reset & (1 << p)) : Rotate(value); break;
      case 2: v = Expand(value & (1 << p)); break;
      default: v = Expand(set_reset & (1 << p)); break;  // mode 3
    }
    v = Alu(v, latch_[p]);
    planes_[p][at] = uint8_t((v & mask) | (latch_[p] & ~mask));
  }
}

void Vga::MemReadBlock(uint32_t offset, uint8_t* dst, size_t n) {
  const uint8_t map = (gc_[kGcMisc] >> 2) & 3;
  if (n == 0 || map >= 2 || !Planar(seq_[kSeqMemoryMode]) || (gc_[kGcMode] & 0x08)) {
    for (size_t i = 0; i < n; ++i) dst[i] = MemRead(uint32_t(offset + i));
    return;
  }
  // Read mode 0: the selected plane as it stands; the latches keep the last byte.
  const auto& plane = planes_[gc_[kGcReadMap] & 3];
  for (size_t done = 0; done < n;) {
    const uint32_t at = uint32_t(offset + done) & 0xFFFF;
    const size_t run = std::min<size_t>(n - done, kPlaneSize - at);
    std::memcpy(dst + done, plane.data() + at, run);
    done += run;
  }
  const uint32_t last = uint32_t(offset + n - 1) & 0xFFFF;
  for (int p = 0; p < 4; ++p) latch_[p] = planes_[p][last];
}

void Vga::UpdateBlockWrites() {
  const uint8_t mode = gc_[kGcMode] & 3;
  const uint8_t planes = seq_[kSeqMapMask] & 0x0F;
  // Write mode 0 moves runs when each plane either takes set/reset (the same
  // result at every offset, whatever the data) or takes the data unchanged
  // (no rotation, no function, all bits).
  const bool data_as_is = (gc_[kGcRotate] & 0x1F) == 0 && gc_[kGcBitMask] == 0xFF;
  const bool mode0_runs = mode == 0 && (data_as_is || (gc_[kGcEnableSetReset] & planes) == planes);
  const bool mapped = ((gc_[kGcMisc] >> 2) & 3) < 2;
  block_writes_ = mapped && Planar(seq_[kSeqMemoryMode]) && (mode == 1 || mode0_runs);
}

void Vga::MemWriteBlock(uint32_t offset, const uint8_t* src, size_t n) {
  if (!block_writes_) {
    for (size_t i = 0; i < n; ++i) MemWrite(uint32_t(offset + i), src[i]);
    return;
  }
  const uint8_t planes = seq_[kSeqMapMask] & 0x0F;
  if (planes == 0) return;
  picture_changes_ += n;
  const uint8_t mode = gc_[kGcMode] & 3;
  const uint8_t mask = gc_[kGcBitMask];
  for (int p = 0; p < 4; ++p) {
    if (!(planes & (1 << p))) continue;
    uint8_t* const plane = planes_[p].data();
    // The value every byte of this plane gets, or none: the data as it is.
    bool copies_data = false;
    uint8_t fill = latch_[p];
    if (mode == 0) {
      if (gc_[kGcEnableSetReset] & (1 << p)) {
        const uint8_t v = Alu(Expand(gc_[kGcSetReset] & (1 << p)), latch_[p]);
        fill = uint8_t((v & mask) | (latch_[p] & ~mask));
      } else {
        copies_data = true;
      }
    }
    uint32_t at = offset & 0xFFFF;
    if (n <= 8 && n <= kPlaneSize - at) {
      // The few bytes of a glyph or sprite line: not worth a library call.
      for (size_t i = 0; i < n; ++i) plane[at + i] = copies_data ? src[i] : fill;
      continue;
    }
    for (size_t done = 0; done < n; at = 0) {
      const size_t run = std::min<size_t>(n - done, kPlaneSize - at);
      if (copies_data) std::memcpy(plane + at, src + done, run);
      else std::memset(plane + at, fill, run);
      done += run;
    }
  }
}

uint8_t Vga::ColourToDac(uint8_t colour) const {
  uint8_t select = attr_[kAttrColourSelect];
  uint8_t v = attr_[colour & 0x0F] & 0x3F;
  if (attr_[kAttrMode] & 0x80) v = uint8_t((v & 0x0F) | (select & 0x03) << 4);
  v = uint8_t(v | (select & 0x0C) << 4);
  return v & pel_mask_;
}

uint32_t Vga::ToArgb(Rgb c) {
  // 6 to 8 bits with the top bits repeated, so 63 becomes 255.
  auto up = [](uint8_t v) { return uint32_t(v << 2 | v >> 4); };
  return 0xFF000000u | up(c.r) << 16 | up(c.g) << 8 | up(c.b);
}

namespace {
// Byte b of a plane spread so that pixels 2j and 2j+1 (leftmost first) get
// bit 0 of the low and of the high nibble of byte j: four such words, shifted
// by the plane number, give the colours of eight pixels as four pairs, each
// pair one index into a table of pixel pairs.
struct PlaneSpread {
  uint32_t v[256];
  constexpr PlaneSpread() : v() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k)
        if (b & (0x80 >> k)) v[b] |= uint32_t(1) << (8 * (k / 2) + 4 * (k % 2));
  }
};
constexpr PlaneSpread kSpread;

// A glyph line's byte as eight all-ones or all-zero pixels (bit 7 leftmost),
// to blend foreground and background without a branch per pixel.
template <typename Pixel>
struct GlyphMask {
  Pixel m[256][8];
  constexpr GlyphMask() : m() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) m[b][k] = (b & (0x80 >> k)) ? Pixel(~Pixel(0)) : Pixel(0);
  }
};
template <typename Pixel>
constexpr GlyphMask<Pixel> kGlyphMask;

template <typename Pixel>
void FillRows(Pixel* out, size_t stride, int rows, Pixel v) {
  for (int y = 0; y < rows; ++y) std::fill(out + size_t(y) * stride, out + size_t(y) * stride + Vga::kWidth, v);
}
}  // namespace

template <typename Pixel>
void Vga::Compose(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const {
  if (!(attr_index_ & 0x20)) {
    // With the palette open to the CPU the attribute controller shows only the border.
    FillRows(out, stride, kHeight, dac[attr_[kAttrOverscan] & pel_mask_]);
    return;
  }
  if (Mode() == 0x12) ComposeGraphics(out, stride, dac);
  else ComposeText(out, stride, dac);
}

template <typename Pixel>
void Vga::ComposeGraphics(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const {
  uint32_t start = uint32_t(crtc_[kCrtcStartHi]) << 8 | crtc_[kCrtcStartLo];
  uint32_t pitch = crtc_[kCrtcOffset] ? 2u * crtc_[kCrtcOffset] : 80u;
  uint8_t enable = attr_[kAttrPlaneEnable] & 0x0F;
  // The 16 colours resolved once per frame, then every pair of them.
  struct PixelPair {
    Pixel p[2];
  };
  std::array<PixelPair, 256> pair;
  for (int i = 0; i < 256; ++i)
    pair[i] = {{dac[ColourToDac(uint8_t(i & enable))], dac[ColourToDac(uint8_t((i >> 4) & enable))]}};
  for (int y = 0; y < kHeight; ++y) {
    Pixel* row = out + size_t(y) * stride;
    uint32_t line = start + uint32_t(y) * pitch;
    for (int xb = 0; xb < kWidth / 8; ++xb) {
      uint16_t at = uint16_t(line + uint32_t(xb));
      uint32_t c = kSpread.v[planes_[0][at]] | kSpread.v[planes_[1][at]] << 1 | kSpread.v[planes_[2][at]] << 2 |
                   kSpread.v[planes_[3][at]] << 3;
      Pixel* px = row + xb * 8;
      std::memcpy(px, &pair[c & 0xFF], sizeof(PixelPair));
      std::memcpy(px + 2, &pair[(c >> 8) & 0xFF], sizeof(PixelPair));
      std::memcpy(px + 4, &pair[(c >> 16) & 0xFF], sizeof(PixelPair));
      std::memcpy(px + 6, &pair[c >> 24], sizeof(PixelPair));
    }
  }
}

namespace {
constexpr int kTextCols = 80, kTextRows = 25;
}  // namespace

uint32_t Vga::TextCell(int row, int col) const {
  uint32_t start = uint32_t(crtc_[kCrtcStartHi]) << 8 | crtc_[kCrtcStartLo];
  uint32_t pitch = crtc_[kCrtcOffset] ? 2u * crtc_[kCrtcOffset] : uint32_t(kTextCols);  // in cells
  return (start + uint32_t(row) * pitch + uint32_t(col)) & 0x3FFF;
}

void Vga::TextPhases(bool& blink_on, bool& cursor_on) const {
  // Blinking text alternates every 16 frames, the cursor every 8.
  uint64_t frame = clock_.Now() / kFrameTime;
  blink_on = (frame / 16) % 2 == 0;
  cursor_on = (frame / 8) % 2 == 0;
}

void Vga::TextSnapshot(std::vector<uint8_t>& out) const {
  out.resize(size_t(kTextRows) * kTextCols * 2 + 2);
  size_t i = 0;
  for (int row = 0; row < kTextRows; ++row)
    for (int col = 0; col < kTextCols; ++col) {
      uint32_t cell = TextCell(row, col);
      out[i++] = text_memory_.Read8(kTextBuffer + cell * 2);
      out[i++] = text_memory_.Read8(kTextBuffer + cell * 2 + 1);
    }
  bool blink_on, cursor_on;
  TextPhases(blink_on, cursor_on);
  out[i++] = blink_on;
  out[i] = cursor_on;
}

template <typename Pixel>
void Vga::ComposeText(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const {
  constexpr int kCell = 16;
  constexpr int kTop = (kHeight - kTextRows * kCell) / 2, kBottom = kTop + kTextRows * kCell;
  // The cells cover every pixel of their lines; the border is above and below.
  const Pixel border = dac[attr_[kAttrOverscan] & pel_mask_];
  FillRows(out, stride, kTop, border);
  FillRows(out + size_t(kBottom) * stride, stride, kHeight - kBottom, border);

  int cell_lines = std::min((crtc_[kCrtcMaxScan] & 0x1F) + 1, kCell);
  bool blink_attr = (attr_[kAttrMode] & 0x08) != 0;
  bool blink_phase_on, cursor_phase_on;
  TextPhases(blink_phase_on, cursor_phase_on);
  uint32_t cursor = uint32_t(crtc_[kCrtcCursorHi]) << 8 | crtc_[kCrtcCursorLo];
  bool cursor_shown = !(crtc_[kCrtcCursorStart] & 0x20) && cursor_phase_on;
  int cursor_top = crtc_[kCrtcCursorStart] & 0x1F, cursor_bottom = crtc_[kCrtcCursorEnd] & 0x1F;

  for (int row = 0; row < kTextRows; ++row) {
    for (int col = 0; col < kTextCols; ++col) {
      uint32_t cell = TextCell(row, col);
      uint8_t ch = text_memory_.Read8(kTextBuffer + cell * 2);
      uint8_t at = text_memory_.Read8(kTextBuffer + cell * 2 + 1);
      Pixel fg = dac[ColourToDac(at & 0x0F)];
      Pixel bg = dac[ColourToDac(blink_attr ? (at >> 4) & 0x07 : at >> 4)];
      bool hide = blink_attr && (at & 0x80) && !blink_phase_on;
      const uint8_t* glyph = kRomFont8x16 + ch * 16;
      for (int line = 0; line < kCell; ++line) {
        uint8_t bits = (line < cell_lines && !hide) ? glyph[line] : 0;
        if (cursor_shown && cell == cursor && line >= cursor_top && line <= cursor_bottom) bits = 0xFF;
        Pixel* px = out + size_t(kTop + row * kCell + line) * stride + col * 8;
        const Pixel* mask = kGlyphMask<Pixel>.m[bits];
        for (int b = 0; b < 8; ++b) px[b] = Pixel(bg ^ ((fg ^ bg) & mask[b]));
      }
    }
  }
}

void Vga::RenderIndexed(uint8_t* out) const {
  std::array<uint8_t, 256> identity;
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  Compose(out, kWidth, identity);
}

void Vga::RenderRgb(uint32_t* out, size_t stride) const {
  if (ScreenOff()) {
    FillRows(out, stride, kHeight, 0xFF000000u);
    return;
  }
  std::array<uint32_t, 256> colour;
  for (int i = 0; i < 256; ++i) colour[i] = ToArgb(dac_[i]);
  Compose(out, stride, colour);
}

}  // namespace machine
