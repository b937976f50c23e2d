// A program screen for tests of what is drawn: buffers laid out, graphics
// mode on, a black palette (so rendered indices are the colour numbers), the
// ROM font fetched.
#pragma once
#include <random>
#include <vector>

#include "fdc/fdc_driver.h"
#include "gui/graphics.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "screens/data_file.h"
#include "store/memory_manager.h"

namespace testing_support {

inline void OpenTestScreen() {
  trevilon::AllocateBuffers();
  trevilon::SwapTrackBuffers();
  trevilon::AssignGraphicsBuffers();
  platform::Regs r;
  r.ax = 0x0012;
  platform::Int(0x10, r);
  platform::FillMemory(trevilon::Graphics.DataFileBuffer, 0, 0, 48);
  trevilon::LoadPalette();
  trevilon::GetRomFont();
}

// Random bytes in both sprite sheet buffers: every sprite differs from its
// neighbours and from the background.
inline void FillRandomSpriteSheet(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> sheet(trevilon::kChunkBytes);
  for (auto& b : sheet) b = uint8_t(rng());
  platform::WriteMemory(trevilon::SpriteSheet[0], 0, sheet.data(), trevilon::kChunkBytes);
  platform::WriteMemory(trevilon::SpriteSheet[1], 0, sheet.data(), trevilon::kSheetSecondBytes);
}

}  // namespace testing_support
