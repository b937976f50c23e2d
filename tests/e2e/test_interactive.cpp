// The interactive program driven by input scripts on the headless front end:
// start-up, the main screen, the information box, options, the image-file
// source, the second language, and each start-up failure.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"
#include "support/png_pixels.h"

namespace fs = std::filesystem;

namespace {

using testing_support::RunResult;

class Interactive : public ::testing::Test {
 protected:
  // Runs trevilon with `script`; screenshots named in the script land in the temp dir.
  RunResult Start(const std::string& script, const std::vector<std::string>& args = {}) {
    return testing_support::HeadlessRun(dir.path).Start(script, args);
  }
  std::string Shot(const std::string& name) { return dir.path + "/" + name + ".png"; }
  static std::vector<uint32_t> Pixels(const std::string& path) { return testing_support::PngPixels(path); }
  // Number of pixels that differ inside the rectangle; a missing
  // screenshot fails the test.
  static int Differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int x1, int y1, int x2, int y2) {
    if (a.size() != 640u * 480 || b.size() != 640u * 480) {
      ADD_FAILURE() << "a screenshot is missing";
      return -1;
    }
    int n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) n += a[size_t(y) * 640 + x] != b[size_t(y) * 640 + x];
    return n;
  }
  testing_support::TempDir dir;
};

TEST_F(Interactive, QuitButtonEndsWithZero) {
  RunResult r = Start("wait 200\nclick 320 293\n");
  EXPECT_EQ(r.code, 0) << r.out;
}

// No waits: each screenshot shows what the key before it did.
TEST_F(Interactive, InformationBoxOpensOnF1AndRestoresTheScreen) {
  RunResult r = Start("screenshot " + Shot("main") + "\nkey F1\nscreenshot " + Shot("info") +
                      "\nkey Enter\nscreenshot " + Shot("after") + "\nkey Esc\nkey Esc\n");
  ASSERT_EQ(r.code, 0) << r.out;
  auto main = Pixels(Shot("main")), info = Pixels(Shot("info")), after = Pixels(Shot("after"));
  EXPECT_GT(Differ(main, info, 160, 130, 480, 360), 10000);  // the box covers the middle
  EXPECT_EQ(Differ(main, after, 0, 0, 640, 480) - Differ(main, after, 300, 220, 340, 270), 0)
      << "only the mouse cursor may differ after the box closes";
}

TEST_F(Interactive, OptionTogglesByMouseAndKeyboard) {
  RunResult r = Start("wait 200\nscreenshot " + Shot("before") + "\nclick 258 30\nmove 630 470\nwait 100\nscreenshot " +
                      Shot("clicked") + "\nkey Space\nwait 100\nscreenshot " + Shot("spaced") + "\nkey Esc\nkey Esc\n");
  ASSERT_EQ(r.code, 0) << r.out;
  auto before = Pixels(Shot("before")), clicked = Pixels(Shot("clicked")), spaced = Pixels(Shot("spaced"));
  // The "new source" box is ticked by the click and unticked by Space; the
  // click also ticks "repeat" (a series of new sources needs it), which Space leaves.
  EXPECT_GT(Differ(before, clicked, 251, 23, 265, 37), 10);
  EXPECT_EQ(Differ(before, spaced, 251, 23, 265, 37), 0);
  EXPECT_GT(Differ(before, spaced, 251, 39, 265, 53), 10);
}

TEST_F(Interactive, ChoosingTheImageFileMovesTheFocusIntoItsName) {
  RunResult r =
      Start("wait 200\nscreenshot " + Shot("before") + "\nclick 95 425\nwait 100\ntype Q\nwait 100\nscreenshot " +
            Shot("typed") + "\nkey Esc\nkey Esc\n");
  ASSERT_EQ(r.code, 0) << r.out;
  auto before = Pixels(Shot("before")), typed = Pixels(Shot("typed"));
  EXPECT_GT(Differ(before, typed, 22, 446, 234, 466), 20) << "the typed letter shows in the source name";
}

TEST_F(Interactive, SecondLanguageComesFromTheFile) {
  RunResult en = Start("screenshot " + Shot("en") + "\nkey Esc\nkey Esc\n");
  RunResult de = Start("screenshot " + Shot("de") + "\nkey Esc\nkey Esc\n", {"/L=P:\\DEUTSCH.LNG"});
  ASSERT_EQ(en.code, 0) << en.out;
  ASSERT_EQ(de.code, 0) << de.out;
  auto e = Pixels(Shot("en")), d = Pixels(Shot("de"));
  struct Area {
    const char* what;
    int x1, y1, x2, y2;
  };
  // Captions that are other words: "Quit"/"Beenden", "Source"/"Quelle",
  // "New source"/"Neue Quelle".
  for (Area a : {Area{"quit button", 258, 284, 382, 304}, Area{"source title", 18, 236, 236, 256},
                 Area{"first option", 270, 22, 400, 36}}) {
    SCOPED_TRACE(a.what);
    EXPECT_GT(Differ(e, d, a.x1, a.y1, a.x2, a.y2), 40);
  }
  // Pictures and texts both languages share stay exactly as they are: the
  // logo, the drive pictures, the copy picture, the option boxes, the Info
  // button and the image names.
  for (Area a : {Area{"logo", 16, 10, 240, 90}, Area{"drives", 20, 105, 232, 165},
                 Area{"copy picture", 410, 10, 632, 90}, Area{"option boxes", 246, 20, 268, 215},
                 Area{"info button", 256, 440, 384, 468}, Area{"image names", 20, 444, 236, 466}}) {
    SCOPED_TRACE(a.what);
    EXPECT_EQ(Differ(e, d, a.x1, a.y1, a.x2, a.y2), 0);
  }
}

TEST_F(Interactive, TwoEscapesLeaveEveryDiskAsItWas) {
  std::string img = dir.path + "/a.img";
  std::vector<char> bytes(1474560);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13);
  std::ofstream(img, std::ios::binary).write(bytes.data(), long(bytes.size()));
  auto stamp = fs::last_write_time(img);
  RunResult r = Start("wait 200\nkey Esc\nkey Esc\n", {"--disk-a", img});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fs::last_write_time(img), stamp);
}

struct FailureCase {
  const char* name;
  std::string setup;  // file to corrupt in the program dir, or ""
  std::string args;
  std::string text;
  int code;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public Interactive, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, PrintsItsTextAndEnds) {
  const FailureCase& c = GetParam();
  if (!c.setup.empty()) {
    // First run copies the shipped files in; then one is spoilt.
    Start("key Esc\nkey Esc\n");
    std::ofstream(dir.path + "/p/" + c.setup, std::ios::trunc) << "12\r\n13\r\n";
  }
  RunResult r = Start("key Esc\nkey Esc\n", testing_support::SplitArgs(c.args));
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(r.out, c.text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailure,
    ::testing::Values(FailureCase{"LanguageMissing", "", "/L=C:\\NONE.LNG", "LNG-File not found.", 67},
                      FailureCase{"LanguageCorrupt", "TREVILON.LNG", "", "LNG-File corrupt.", 69},
                      FailureCase{"SettingsMissing", "", "/I=C:\\NONE.INI", "Settings file not found.", 66},
                      FailureCase{"SettingsCorrupt", "TREVILON.INI", "", "The settings file is corrupt.", 68},
                      FailureCase{"DriveMissing", "", "--drive-b none", "A drive in the settings is missing.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
