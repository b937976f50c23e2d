#include "frame/demo_screen.h"

#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "platform/dos.h"
#include "screens/data_file.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

constexpr uint8_t kLabelFg = 0, kLabelBg = 14;

}  // namespace

void DemoScreen() {
  if (ProgramDir.empty()) {
    std::string path = platform::dos::ProgramPath();
    size_t slash = path.rfind('\\');
    ProgramDir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  }
  if (DmaBuffer == 0) {
    AllocateBuffers();
    SwapTrackBuffers();
  }
  GetRomFont();
  LoadDataFile();
  for (const DemoPlace& p : kDemoPlaces) {
    SpriteRec& e = Sprite(p.sprite);
    const SpriteRec saved = e;
    if (p.sheet_offset) e.SheetOffset = p.sheet_offset;
    DrawSprite(p.sprite, uint16_t(p.x / 8), p.y);
    e = saved;
    if (p.label) DrawText(p.x, uint16_t(p.y - 16), kLabelFg, kLabelBg, p.label);
  }
  DrawText(456, 440, kLabelFg, kLabelBg, "TREVILON");
  DrawText(456, 456, kLabelFg, kLabelBg, "sprites 1..38");
  SetScreenBlank(0);
}

}  // namespace trevilon
