#include "screens/data_file.h"

#include <algorithm>

#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "gui/drive_bay.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

// The DAC and attribute tables handed to the video BIOS go to the end of the
// file buffer, which the background phase never fills.
constexpr uint16_t kDacTable = 39900;
constexpr uint16_t kAttributeTable = kDacTable + kPaletteBytes;

constexpr uint8_t kLampColourA = 5, kLampColourB = 6;

}  // namespace

void AssignGraphicsBuffers() {
  Graphics.DataFileBuffer = SpareBuffer;
  Graphics.PictureChunk = WorkArea1;
  SpriteSheet[0] = WorkArea1;
  SpriteSheet[1] = WorkArea2;
}

void LoadPalette() {
  uint8_t dac[kPaletteBytes];
  platform::ReadMemory(Graphics.DataFileBuffer, 0, dac, kPaletteBytes);
  for (uint8_t& v : dac) v = uint8_t(v >> 2);
  if (PaletteVariant) {
    dac[3 * kLampColourA] = 63;
    dac[3 * kLampColourB] = 63;
  }
  platform::WriteMemory(Graphics.DataFileBuffer, kDacTable, dac, kPaletteBytes);
  platform::Regs r;
  r.ax = 0x1012;
  r.bx = 0;
  r.cx = 16;
  r.es = Graphics.DataFileBuffer;
  r.dx = kDacTable;
  platform::Int(0x10, r);

  uint8_t attributes[17];
  for (uint8_t i = 0; i < 16; ++i) attributes[i] = i;
  attributes[16] = 0;  // border
  platform::WriteMemory(Graphics.DataFileBuffer, kAttributeTable, attributes, sizeof attributes);
  platform::Regs a;
  a.ax = 0x1002;
  a.es = Graphics.DataFileBuffer;
  a.dx = kAttributeTable;
  platform::Int(0x10, a);
}

uint8_t UnpackRun(uint16_t seg, uint16_t& pos, uint16_t end, uint8_t* out) {
  if (pos >= end) return 0;
  const uint8_t h = platform::Peek8(seg, pos);
  if (h <= 128) {
    const uint16_t n = uint16_t(h + 1);
    if (end - pos - 1 < n) return 0;  // literal cut off by the end of the data
    platform::ReadMemory(seg, uint16_t(pos + 1), out, n);
    pos = uint16_t(pos + 1 + n);
    return uint8_t(n);
  }
  if (end - pos < 2) return 0;
  const uint8_t n = uint8_t(257 - h);
  std::fill(out, out + n, platform::Peek8(seg, uint16_t(pos + 1)));
  pos = uint16_t(pos + 2);
  return n;
}

uint32_t UnpackPicture(uint16_t count) {
  count = std::min(count, kPictureFileEnd);
  uint16_t pos = kPaletteBytes;
  uint16_t chunk = 0;          // fill position in the chunk buffer
  uint16_t screen = 0;         // screen offset of the next flush
  uint32_t total = 0;
  uint8_t run[129];
  while (total < kPictureBytes) {
    uint8_t n = UnpackRun(Graphics.DataFileBuffer, pos, count, run);
    if (n == 0) break;
    // More than 480 lines would run off the screen.
    uint8_t take = uint8_t(std::min<uint32_t>(n, kPictureBytes - total));
    for (uint8_t i = 0; i < take;) {
      uint8_t part = uint8_t(std::min<uint32_t>(take - i, kChunkBytes - chunk));
      platform::WriteMemory(Graphics.PictureChunk, chunk, run + i, part);
      i = uint8_t(i + part);
      chunk = uint16_t(chunk + part);
      if (chunk == kChunkBytes) {
        BlitPlaneLines(kChunkBytes, screen);
        screen = uint16_t(screen + kChunkLines * kBytesPerLine);
        chunk = 0;
      }
    }
    total += take;
  }
  if (chunk > 0) {
    // The undecoded rest of the last line goes out blank, not as bytes of
    // the previous chunk.
    uint16_t line_end = uint16_t(std::min<uint32_t>((chunk + kPlanarLine - 1) / kPlanarLine * kPlanarLine, kChunkBytes));
    platform::FillMemory(Graphics.PictureChunk, chunk, 0, uint16_t(line_end - chunk));
    BlitPlaneLines(chunk, screen);
  }
  return total;
}

uint32_t UnpackSheet(uint16_t count) {
  count = std::min(count, kSheetFileLimit);
  platform::FillMemory(SpriteSheet[0], 0, 0, kChunkBytes);
  platform::FillMemory(SpriteSheet[1], 0, 0, kSheetSecondBytes);
  uint16_t pos = 0;
  uint32_t total = 0;
  uint8_t run[129];
  while (total < kSheetBytes) {
    uint8_t n = UnpackRun(Graphics.DataFileBuffer, pos, count, run);
    if (n == 0) break;
    uint8_t take = uint8_t(std::min<uint32_t>(n, kSheetBytes - total));
    for (uint8_t i = 0; i < take;) {
      const bool second = total >= kChunkBytes;
      const uint16_t at = uint16_t(second ? total - kChunkBytes : total);
      const uint32_t room = second ? kSheetBytes - total : kChunkBytes - total;
      uint8_t part = uint8_t(std::min<uint32_t>(take - i, room));
      platform::WriteMemory(SpriteSheet[second ? 1 : 0], at, run + i, part);
      i = uint8_t(i + part);
      total += part;
    }
  }
  return total;
}

void LoadDataFile() {
  AssignGraphicsBuffers();
  ForgetShownCylinder();  // the picture covers them
  platform::dos::Result f = platform::dos::Open(ProgramDir + "trevilon.dat", platform::dos::kOpenRead);
  if (!f.ok) {
    ReleaseMemory();
    platform::dos::WriteLine("Data-File not found !");
    platform::dos::Exit(kExitUnnumberedFailure);
  }
  const uint16_t handle = f.value;
  platform::dos::Result got = platform::dos::Read(handle, Graphics.DataFileBuffer, 0, kPictureFileEnd);
  const uint16_t picture_count = got.ok ? got.value : 0;
  // A file too short for a palette shows black on black rather than stale bytes.
  if (picture_count < kPaletteBytes)
    platform::FillMemory(Graphics.DataFileBuffer, picture_count, 0, uint16_t(kPaletteBytes - picture_count));

  platform::Regs r;
  r.ax = 0x0012;
  platform::Int(0x10, r);
  LoadPalette();
  SetScreenBlank(1);
  UnpackPicture(picture_count);

  got = platform::dos::Read(handle, Graphics.DataFileBuffer, 0, kSheetFileLimit);
  UnpackSheet(got.ok ? got.value : 0);
  platform::dos::Close(handle);
}

}  // namespace trevilon
