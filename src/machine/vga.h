// The VGA: sequencer, graphics controller, attribute controller, CRT
// controller and DAC at their ports, the four 64 KiB planes with the latches
// behind the A000 window, and the picture the front end shows. Text mode keeps
// its character/attribute buffer in ordinary memory at B800:0, which the
// renderer reads. The machine hands block transfers into the window over as
// blocks (MemReadBlock/MemWriteBlock); they do what one access a byte would,
// moving whole runs where the registers allow.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/memory.h"

namespace machine {

// The ROM character set, 256 glyphs of 16 rows (bit 7 leftmost), built from
// a console font at build time.
extern const uint8_t kRomFont8x16[4096];

class Vga : public PortDevice {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr uint32_t kPlaneSize = 0x10000;
  static constexpr uint32_t kTextBuffer = 0xB8000;

  // 525 lines of 31.778 us make a 59.94 Hz frame; the last 45 lines are the
  // vertical blanking interval, reported as retrace.
  static constexpr Nanos kLineTime = 31778;
  static constexpr int kLinesPerFrame = 525;
  static constexpr int kVisibleLines = 480;
  static constexpr Nanos kFrameTime = kLineTime * kLinesPerFrame;
  static constexpr Nanos kRetraceTime = kLineTime * (kLinesPerFrame - kVisibleLines);
  static constexpr Nanos kHorizontalDisplayTime = 25422;

  // Port numbers.
  static constexpr uint16_t kAttrIndex = 0x3C0, kAttrRead = 0x3C1, kMiscWrite = 0x3C2;
  static constexpr uint16_t kSeqIndex = 0x3C4, kSeqData = 0x3C5, kPelMask = 0x3C6;
  static constexpr uint16_t kDacReadIndex = 0x3C7, kDacWriteIndex = 0x3C8, kDacData = 0x3C9;
  static constexpr uint16_t kFeatureRead = 0x3CA, kMiscRead = 0x3CC;
  static constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
  static constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5, kInputStatus1 = 0x3DA;

  struct Rgb {
    uint8_t r = 0, g = 0, b = 0;  // 6 bits each
    friend bool operator==(const Rgb&, const Rgb&) = default;
  };

  // `text_memory` is where the text-mode buffer at B8000 lives.
  Vga(Clock& clock, const Memory& text_memory);
  ~Vga() override;
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

  // CPU accesses to A000:0000-A000:FFFF, through latches and write modes.
  uint8_t MemRead(uint32_t offset);
  void MemWrite(uint32_t offset, uint8_t value);
  // `n` consecutive accesses from `offset` on (wrapping at 64 KiB), each
  // exactly as MemRead/MemWrite would do it, in order: the same planes,
  // latches and change count. The common planar cases move whole runs.
  void MemReadBlock(uint32_t offset, uint8_t* dst, size_t n);
  // `rows` runs of `width` bytes `stride` apart from `offset` on, none past
  // the end of the window, from host rows `host_stride` apart: what
  // MemWriteBlock of each would do. False (nothing done) unless the planes
  // take the data as it is, the case of sprites.
  bool MemWriteRows(uint32_t offset, uint32_t stride, const uint8_t* src, size_t host_stride, size_t width,
                    size_t rows) {
    if (!block_data_only_) return false;
    picture_changes_ += width * rows;
    for (unsigned m = block_data_planes_; m != 0; m &= m - 1) {
      uint8_t* const plane = planes_[unsigned(__builtin_ctz(m))].data() + offset;
      for (size_t r = 0; r < rows; ++r) CopyRow(plane + r * stride, src + r * host_stride, width);
    }
    return true;
  }
  void MemWriteBlock(uint32_t offset, const uint8_t* src, size_t n) {
    // The usual case, a short glyph or sprite line into planes that take the
    // data as it is, without a call.
    const uint32_t at = offset & 0xFFFF;
    if (block_data_only_ && n <= kShortLine && n <= kPlaneSize - at) {
      picture_changes_ += n;
      for (unsigned m = block_data_planes_; m != 0; m &= m - 1) {
        uint8_t* const plane = planes_[unsigned(__builtin_ctz(m))].data() + at;
        for (size_t i = 0; i < n; ++i) plane[i] = src[i];
      }
      return;
    }
    MemWriteRuns(offset, src, n);
  }

  // --- What the front end and the video BIOS see ---
  // 640 x 480 DAC indices: attribute palette, colour select and pel mask
  // applied. Text mode fills 640 x 400 in the middle, the rest is border.
  // Does not apply screen off; RenderRgb does.
  void RenderIndexed(uint8_t* out640x480) const;
  // 0xFFRRGGBB pixels, `stride` pixels per output line; black while the
  // screen is off.
  void RenderRgb(uint32_t* out, size_t stride = kWidth) const;
  // Counts the writes that can change the picture (planes, registers, DAC).
  // In graphics mode the picture depends on nothing else, so a front end
  // that saw the same count may keep the picture it has; text mode also
  // shows ordinary memory and blinks with the clock.
  uint64_t PictureChanges() const { return picture_changes_; }
  // What a text picture shows besides the registers: the character and
  // attribute of each cell on screen, then the blink and cursor phases.
  // Equal snapshots under an equal count give the same text picture.
  void TextSnapshot(std::vector<uint8_t>& out) const;
  bool ScreenOff() const { return (seq_[1] & 0x20) != 0; }
  // 0x12 when the graphics controller is in graphics mode, else 0x03.
  uint8_t Mode() const { return (gc_[6] & 0x01) ? 0x12 : 0x03; }

  bool InVerticalRetrace() const;
  bool InDisplayDisable() const;

  uint8_t Plane(int plane, uint16_t offset) const { return planes_[plane & 3][offset]; }
  void SetPlane(int plane, uint16_t offset, uint8_t v) {
    planes_[plane & 3][offset] = v;
    ++picture_changes_;
  }
  void ClearPlanes();
  uint8_t Latch(int plane) const { return latch_[plane & 3]; }
  uint8_t SequencerReg(int i) const { return seq_[i % seq_.size()]; }
  uint8_t GraphicsReg(int i) const { return gc_[i % gc_.size()]; }
  uint8_t AttributeReg(int i) const { return attr_[i % attr_.size()]; }
  uint8_t CrtcReg(int i) const { return crtc_[i % crtc_.size()]; }
  Rgb Dac(int i) const { return dac_[i & 0xFF]; }
  uint8_t PelMask() const { return pel_mask_; }
  // DAC index a 4-bit colour (or text attribute nibble) is shown with.
  uint8_t ColourToDac(uint8_t colour) const;
  static uint32_t ToArgb(Rgb c);

 private:
  uint8_t Rotate(uint8_t v) const;
  uint8_t Alu(uint8_t v, uint8_t latch) const;
  // Plane and in-plane offset a window offset reaches under the memory mode;
  // false when the window is not mapped.
  bool Decode(uint32_t offset, uint32_t& plane_offset, uint8_t& plane_select) const;
  // Text buffer cell shown at (row, col), and the blink and cursor phases now.
  uint32_t TextCell(int row, int col) const;
  void TextPhases(bool& blink_on, bool& cursor_on) const;
  // The picture in `Pixel`s, each DAC index shown as dac[index].
  template <typename Pixel>
  void Compose(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const;
  template <typename Pixel>
  void ComposeGraphics(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const;
  template <typename Pixel>
  void ComposeText(Pixel* out, size_t stride, const std::array<Pixel, 256>& dac) const;
  void WakeAtNextRetrace();
  // Whether the registers now let MemWriteBlock move whole runs; kept up to
  // date by every sequencer and graphics register write.
  void UpdateBlockWrites();
  // The byte a set/reset plane (write mode 0) or a latch plane (mode 1) gets.
  uint8_t BlockFill(int plane) const;
  void MemWriteRuns(uint32_t offset, const uint8_t* src, size_t n);
  static constexpr size_t kShortLine = 16;
  bool block_writes_ = false;
  bool block_data_only_ = false;  // block writes, every enabled plane takes the data
  uint8_t block_data_planes_ = 0;  // planes that take the data as it is
  uint8_t block_fill_planes_ = 0;  // planes that take BlockFill

  Clock& clock_;
  const Memory& text_memory_;
  // A retrace poll that finds none posts an event at the next retrace, so
  // that an idle machine jumps there instead of to some later event.
  bool wake_pending_ = false;
  Clock::EventId wake_event_ = 0;
  std::array<std::array<uint8_t, kPlaneSize>, 4> planes_{};
  std::array<uint8_t, 4> latch_{};
  uint64_t picture_changes_ = 0;

  uint8_t misc_ = 0;
  uint8_t seq_index_ = 0;
  std::array<uint8_t, 5> seq_{};
  uint8_t gc_index_ = 0;
  std::array<uint8_t, 9> gc_{};
  uint8_t crtc_index_ = 0;
  std::array<uint8_t, 25> crtc_{};
  uint8_t attr_index_ = 0;  // bit 5: palette address source (display on)
  bool attr_flip_data_ = false;
  std::array<uint8_t, 21> attr_{};

  std::array<Rgb, 256> dac_{};
  uint8_t pel_mask_ = 0xFF;
  uint8_t dac_write_index_ = 0, dac_read_index_ = 0, dac_component_ = 0;
  bool dac_reading_ = false;
};

}  // namespace machine
