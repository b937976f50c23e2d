// Every caption of both shipped language files, drawn by the program on the
// screens and dialogs that show it, fits: no text runs out of the sprite it
// is drawn on (a button, the message window), and none comes nearer than a
// character's width to a text or a sprite (a radio, a check box) beside it on
// the same lines. The boxes are those DrawText and DrawSprite cover: the
// program's own 8 x 16 font cells and its sprites' sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "fdc/disk_dialogs.h"
#include "filemanager/file_manager.h"
#include "format/format_command.h"
#include "frame/config_dialog.h"
#include "support/program_dir.h"
#include "gui/graphics.h"
#include "gui/sprite_numbers.h"
#include "support/harness.h"
#include "support/program_start.h"
#include "screens/main_screen.h"

using namespace trevilon;

namespace {

std::vector<DrawnBox>& Drawn() {
  static std::vector<DrawnBox> boxes;
  return boxes;
}
void Record(const DrawnBox& b) { Drawn().push_back(b); }

bool Blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }
bool RowsMeet(const DrawnBox& a, const DrawnBox& b) { return a.Y < b.Y + b.H && b.Y < a.Y + a.H; }
bool Inside(const DrawnBox& t, const DrawnBox& s) {
  return t.X >= s.X && t.X + t.W <= s.X + s.W && t.Y >= s.Y && t.Y + t.H <= s.Y + s.H;
}
bool StartsIn(const DrawnBox& t, const DrawnBox& s) {
  return t.X >= s.X && t.X < s.X + s.W && t.Y + t.H / 2 >= s.Y && t.Y + t.H / 2 < s.Y + s.H;
}
// Pixels between two boxes side by side (negative: they overlap).
int Gap(const DrawnBox& a, const DrawnBox& b) {
  return a.X <= b.X ? int(b.X) - int(a.X + a.W) : int(a.X) - int(b.X + b.W);
}
std::string Describe(const DrawnBox& b) {
  return (b.Sprite < 0 ? "\"" + b.Text + "\"" : "sprite " + std::to_string(b.Sprite)) + " at (" +
         std::to_string(b.X) + ", " + std::to_string(b.Y) + ") " + std::to_string(b.W) + " x " + std::to_string(b.H);
}

// The radio and check sprites: a caption keeps a character's width from
// them, as it does from another text.
bool ControlSprite(int sprite) {
  return sprite == sprite::kRadio || sprite == sprite::kRadioSelected || sprite == sprite::kCheck ||
         sprite == sprite::kCheckChecked;
}

// The boxes that show at the end: a sprite, a fill or an area put back
// hides what lay wholly inside it, a text what it was drawn over.
std::vector<DrawnBox> Shown(const std::vector<DrawnBox>& boxes) {
  std::vector<DrawnBox> shown;
  for (const DrawnBox& b : boxes) {
    if (b.Sprite == -1 && Blank(b.Text)) continue;  // markers and blanking
    std::erase_if(shown, [&](const DrawnBox& s) { return Inside(s, b) && (b.Sprite != -1 || s.Sprite == -1); });
    if (b.Sprite != DrawnBox::kCover) shown.push_back(b);
  }
  return shown;
}

// The faults of one screen's boxes, one line each.
std::vector<std::string> LayoutFaults(const std::vector<DrawnBox>& boxes) {
  constexpr int kMinGap = 8;
  std::vector<std::string> faults;
  const std::vector<DrawnBox> shown = Shown(boxes);
  for (size_t i = 0; i < shown.size(); ++i) {
    const DrawnBox& t = shown[i];
    if (t.Sprite >= 0) continue;
    if (t.X + t.W > 640) faults.push_back(Describe(t) + " runs off the screen");
    // The smallest sprite it starts on is its box.
    const DrawnBox* box = nullptr;
    for (const DrawnBox& s : shown)
      if (s.Sprite >= 0 && StartsIn(t, s) && (!box || s.W * s.H < box->W * box->H)) box = &s;
    if (box && !Inside(t, *box)) faults.push_back(Describe(t) + " runs out of " + Describe(*box));
    for (size_t j = 0; j < shown.size(); ++j) {
      const DrawnBox& n = shown[j];
      if (j == i || !RowsMeet(t, n)) continue;
      if (n.Sprite >= 0 && (StartsIn(t, n) || Inside(n, t) || Inside(t, n))) continue;
      const int need = n.Sprite == -1 || ControlSprite(n.Sprite) ? kMinGap : 0;
      if (Gap(t, n) < need) faults.push_back(Describe(t) + " runs into " + Describe(n));
    }
  }
  return faults;
}

class CaptionLayout : public ::testing::TestWithParam<const char*> {
 protected:
  CaptionLayout() : h_(testing_support::WithProgramDir(dir_.path)) {
    h_.Run([] { testing_support::StartToMainScreen(); });
  }
  ~CaptionLayout() override {
    DrawObserver = nullptr;
    RestoreInterruptVectors();
  }
  // Keys every 100 ms from `start_ms` on.
  void Keys(uint64_t start_ms, std::vector<std::pair<uint8_t, uint8_t>> keys) {
    for (size_t i = 0; i < keys.size(); ++i)
      h_.machine->clock.ScheduleIn((start_ms + 100 * i) * machine::kMillisecond,
                                   [this, k = keys[i]] { h_.machine->keyboard.Push(k.first, k.second); });
  }
  // The faults of what `draw` puts on the screen: what shows at `at_ms`
  // (a dialog waiting for its keys), or at the end when it is 0.
  std::vector<std::string> Faults(const std::function<void()>& draw, uint64_t at_ms) {
    Drawn().clear();
    std::vector<DrawnBox> at_wait;
    if (at_ms) h_.machine->clock.ScheduleIn(at_ms * machine::kMillisecond, [&] { at_wait = Drawn(); });
    DrawObserver = &Record;
    h_.Run(draw);
    DrawObserver = nullptr;
    return LayoutFaults(at_ms ? at_wait : Drawn());
  }

  testing_support::TempDir dir_;
  testing_support::ProgramHarness h_;
};

TEST_P(CaptionLayout, EveryCaptionFitsBesideItsNeighbours) {
  std::filesystem::copy_file(std::string(TREVILON_SOURCE_DIR) + "/assets/" + GetParam(),
                             dir_.path + "/" + GetParam(), std::filesystem::copy_options::skip_existing);
  LanguageFileName = std::string("P:\\") + GetParam();
  uint8_t loaded = 0xFF;
  h_.Run([&] { loaded = LoadLanguageFile(); });
  ASSERT_EQ(loaded, 0) << GetParam();
  ASSERT_FALSE(MessageText(msg::kSourceCaption).empty());

  constexpr std::pair<uint8_t, uint8_t> kEsc = {27, 0x01}, kEnter = {13, 0x1C};
  struct Screen {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> keys;  // what ends it
    std::function<void()> draw;
  };
  const std::vector<Screen> screens = {
      {"main screen", {}, [] {
         DrawMainCaptions();
         DrawMainScreen();
       }},
      {"format screen", {}, [] { DrawFormatScreen(); }},
      {"file manager", {kEsc}, [] { FileManager(); }},
      {"configuration dialog", {kEsc}, [] { ConfigDialog(); }},
      {"launcher editor", {kEsc}, [] { LauncherEditor("C:\\SETUP.EXE"); }},
      {"question", {kEnter}, [] { AskUser(MessageText(msg::kTargetHoldsFiles), prompt::kConfirm | prompt::kCancel); }},
      {"disk error", {kEnter}, [] {
         ShowErrorMessages = 1;
         ShowDiskError(msg::kCrcError);
       }},
  };
  for (const Screen& s : screens) {
    Keys(300, s.keys);
    // A dialog is looked at while it waits, before the key that ends it.
    for (const std::string& fault : Faults(s.draw, s.keys.empty() ? 0 : 250))
      ADD_FAILURE() << GetParam() << ", " << s.name << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CaptionLayout, ::testing::Values("TREVILON.LNG", "DEUTSCH.LNG"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace
