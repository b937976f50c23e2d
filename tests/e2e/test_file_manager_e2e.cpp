// The file manager in the real program, driven by input scripts on the
// headless front end over a host directory tree: entering and leaving
// directories, deleting a read-only file, assigning a host command to a
// button and running it on the selected file, describing an image, and
// taking it as the copy source.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "fm_e2e.h"
#include "support/harness.h"
#include "support/png_pixels.h"

namespace fs = std::filesystem;
using fm_test::Differ;

namespace {

class FileManagerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dir.path + "/c";
    fs::create_directories(c + "/WORK/DEEP");
    std::ofstream(c + "/WORK/RO.IMG") << "read only";
    fs::permissions(c + "/WORK/RO.IMG", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::ofstream(c + "/SETUP.EXE") << "program";
    MakeImage(c + "/DISK.IMG");
  }

  // A mkfs.fat 1.44 MB disk as an image file: header, plain records.
  void MakeImage(const std::string& path) {
    const std::string raw = dir.path + "/raw.img";
    ASSERT_EQ(std::system(("mkfs.fat -C -n SAMPLE " + raw + " 1440 >/dev/null").c_str()), 0);
    std::ofstream(path, std::ios::binary) << fm_test::PlainImageFile(testing_support::ReadWholeFile(raw), 80);
  }

  int Start(const std::string& script) {
    const testing_support::RunResult r = testing_support::HeadlessRun(dir.path).Start(
        script, {"--comspec", "/bin/sh", "--mount", "C=" + c});
    out = r.out;
    return r.code;
  }
  std::string Shot(const std::string& name) const { return dir.path + "/" + name + ".png"; }
  static std::vector<uint32_t> Pixels(const std::string& path) { return testing_support::PngPixels(path); }

  testing_support::TempDir dir;
  std::string c, out;
};

TEST_F(FileManagerRun, BrowsesAndDeletesAReadOnlyFile) {
  // Root: WORK, DISK.IMG (mask *.IMG); into WORK: .., DEEP, RO.IMG; into DEEP and back; RO.IMG deleted.
  const int code = Start(
      "wait 300\nscreenshot " + Shot("main") + "\nclick 320 358\nwait 500\nscreenshot " + Shot("root") +
      "\nkey Enter\nwait 300\nscreenshot " + Shot("work") + "\nkey Down\nkey Enter\nwait 300\nscreenshot " +
      Shot("deep") + "\nkey Enter\nwait 300\nkey Down\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Enter\nwait 300\n"
      "key Enter\nwait 300\nscreenshot " + Shot("deleted") + "\nkey Esc\nwait 300\nscreenshot " + Shot("closed") +
      "\nkey Esc\n");
  ASSERT_EQ(code, 0) << out;
  EXPECT_FALSE(fs::exists(c + "/WORK/RO.IMG"));
  EXPECT_TRUE(fs::exists(c + "/DISK.IMG"));
  const auto main = Pixels(Shot("main")), root = Pixels(Shot("root")), work = Pixels(Shot("work")),
             deep = Pixels(Shot("deep")), deleted = Pixels(Shot("deleted")), closed = Pixels(Shot("closed"));
  EXPECT_GT(Differ(main, root, 12, 84, 624, 468), 50000) << "the panel covers the main screen";
  EXPECT_GT(Differ(root, work, 136, 140, 488, 188), 500) << "other lines";
  EXPECT_GT(Differ(work, deep, 136, 156, 488, 188), 500) << "DEEP holds only its parent line";
  EXPECT_GT(Differ(work, deleted, 136, 172, 488, 188), 200) << "the RO.IMG line is gone";
  // The main screen is back: only the focused main button and the cursor differ.
  EXPECT_EQ(Differ(main, closed, 0, 0, 640, 480) - Differ(main, closed, 256, 228, 384, 376), 0);
}

TEST_F(FileManagerRun, RunsAnAssignedHostCommandOnTheSelectedFileAndTakesTheImage) {
  const std::string ran = dir.path + "/ran.img";
  std::string s = "wait 300\nclick 320 358\nwait 500\n";
  // Mask with programs; SETUP.EXE is the third line (WORK, DISK.IMG, SETUP.EXE).
  s += "key Shift+Tab\nkey End\ntype ,*.EXE\nkey Enter\nwait 300\nkey Down\nkey Down\nkey Enter\nwait 300\n";
  // Launcher: replace the program by a host command, name the button, assign it to button 1.
  s += "key Tab\nkey End\n";
  for (int k = 0; k < 12; ++k) s += "key Backspace\n";
  s += "type cp %f " + ran + "\nkey Tab\ntype COPY\nkey Enter\n";
  for (int k = 0; k < 5; ++k) s += "key Left\n";
  s += "key Enter\nwait 300\nkey Enter\nwait 300\nkey Esc\nwait 300\n";
  // DISK.IMG, run button 1 on it.
  s += "key Up\nkey Tab\nkey Enter\nwait 2000\n";
  // Describe it, then take it as the source and close.
  s += "key Shift+Tab\nkey Enter\nwait 300\nkey Tab\nkey Tab\ntype Sample disk\nkey Enter\nkey Left\nkey Enter\nwait 300\n";
  s += "screenshot " + Shot("before_take") + "\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Down\nkey Enter\nwait 200\nkey Esc\nwait 300\nscreenshot " +
       Shot("taken") + "\nkey Esc\n";
  const auto size_before = fs::file_size(c + "/DISK.IMG");
  ASSERT_EQ(Start("wait 300\nscreenshot " + Shot("main") + "\n" + s.substr(9)), 0) << out;
  ASSERT_TRUE(fs::exists(ran)) << out;
  EXPECT_EQ(fs::file_size(ran), size_before) << "the command got the file as it was then";
  const std::string image = testing_support::ReadWholeFile(c + "/DISK.IMG");
  ASSERT_EQ(image.size(), size_before + 12);
  EXPECT_EQ(image.substr(image.size() - 12), std::string("Sample disk\x0B"));
  EXPECT_EQ(image[85], 0x06);
  const auto main = Pixels(Shot("main")), taken = Pixels(Shot("taken"));
  EXPECT_GT(Differ(main, taken, 32, 446, 224, 462), 50) << "the source field shows the taken path";
  EXPECT_GT(Differ(main, taken, 88, 418, 104, 432), 10) << "the image-file radio is selected";
}

// The description dialog waits for a button or Esc as long as it takes,
// opened with Enter as with Space: ten seconds without input change nothing.
TEST_F(FileManagerRun, TheDescriptionDialogStaysOpenUntilAButtonOrEsc) {
  for (const char* key : {"Enter", "Space"}) {
    SCOPED_TRACE(key);
    // Root: WORK, DISK.IMG.
    const int code = Start("wait 300\nclick 320 358\nwait 500\nkey Down\nscreenshot " + Shot("list") + "\nkey " + key +
                           "\nwait 300\nscreenshot " + Shot("opened") + "\nwait 10000\nscreenshot " + Shot("later") +
                           "\nkey Esc\nwait 300\nscreenshot " + Shot("closed") + "\nkey Esc\nkey Esc\n");
    ASSERT_EQ(code, 0) << out;
    const auto list = Pixels(Shot("list")), opened = Pixels(Shot("opened")), later = Pixels(Shot("later")),
               closed = Pixels(Shot("closed"));
    // The message window's band.
    EXPECT_GT(Differ(list, opened, 168, 160, 472, 340), 5000) << "the dialog opened";
    EXPECT_EQ(Differ(opened, later, 168, 160, 472, 340), 0) << "still open after ten seconds";
    EXPECT_EQ(Differ(list, closed, 168, 160, 472, 340), 0) << "Esc closed it";
  }
}

// After a copy to an image file with the describe option on, the dialog
// proposes the template; saving puts it at the end of the new image.
TEST_F(FileManagerRun, CopyToAnImageAsksForTheDescriptionFromTheTemplate) {
  fs::create_directories(dir.path + "/p");
  std::string ini = testing_support::ReadWholeFile(TREVILON_SOURCE_DIR "/assets/TREVILON.INI");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\r\n2 = 0\r\n", "\r\n2 = 2\r\n"},
                                 {"3 = C:\\IMAGES\\DISK??.IMG", "3 = C:\\DISK.IMG"},
                                 {"\r\n12 = 1\r\n", "\r\n12 = 2\r\n"},
                                 {"13 = C:\\IMAGES\\COPY??.IMG", "13 = C:\\OUT.IMG"},
                                 {"\r\n26 = 0\r\n", "\r\n26 = 1\r\n"},
                                 {"101 = Copied %t", "101 = Copy of %n"}}) {
    const size_t at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ini.replace(at, from.size(), to);
  }
  std::ofstream(dir.path + "/p/TREVILON.INI", std::ios::binary) << ini;
  // Copy, then Save in the dialog (highlighted after a copy).
  ASSERT_EQ(Start("wait 300\nclick 320 252\nwait 3000\nkey Enter\nwait 500\nkey Esc\nkey Esc\n"), 0) << out;
  const std::string image = testing_support::ReadWholeFile(c + "/OUT.IMG");
  const std::string text = "Copy of SAMPLE";
  ASSERT_GT(image.size(), 86 + text.size());
  EXPECT_EQ(image.substr(image.size() - text.size() - 1), text + char(text.size()));
  EXPECT_EQ(image[85] & 0x04, 0x04);
}

}  // namespace
