// The DOS shell of the real program with a real host shell: opened from the
// main screen, commands typed from a script into the pseudo-terminal on the
// text screen, `exit`, and the main screen back as it was; the disks in the
// drives seen by mtools inside and read back after; no interpreter.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"
#include "support/png_pixels.h"

namespace fs = std::filesystem;

namespace {

class DosShellE2e : public ::testing::Test {
 protected:
  using Result = testing_support::RunResult;
  // Focus on the DOS shell button (four down from Copy) and press it.
  static constexpr const char* kOpenShell = "wait 200\nkey Down\nkey Down\nkey Down\nkey Down\nwait 200\n";

  // Runs in the temporary directory, which is its C:.
  Result Start(const std::string& script, const std::vector<std::string>& args = {}) {
    return testing_support::HeadlessRun(dir.path, "", 20).RunIn(dir.path).Start(script, args);
  }
  std::string Shot(const std::string& name) const { return dir.path + "/" + name + ".png"; }
  static std::vector<uint32_t> Pixels(const std::string& path) { return testing_support::PngPixels(path); }
  // Lit pixels of text row `row` of the 80 x 25 screen (16 lines from y 40).
  static int LitInRow(const std::vector<uint32_t>& px, int row) {
    int n = 0;
    for (int y = 40 + row * 16; y < 56 + row * 16; ++y)
      for (int x = 0; x < 640; ++x) n += (px[size_t(y) * 640 + x] & 0xFFFFFF) != 0;
    return n;
  }
  std::string Read(const std::string& name) const { return testing_support::ReadWholeFile(dir.path + "/" + name); }
  testing_support::TempDir dir;
};

TEST_F(DosShellE2e, ACommandTypedIntoTheShellRunsAndExitReturnsToTheSameScreen) {
  Result r = Start(std::string(kOpenShell) + "screenshot " + Shot("main") +
                   "\nkey Enter\nwait 800\ntype echo \"[$TREVILON_C]\" > out.txt; pwd >> out.txt; echo done\nkey Enter\n"
                   "wait 800\nscreenshot " + Shot("shell") + "\ntype exit\nkey Enter\nwait 1000\nscreenshot " +
                   Shot("after") + "\nkey Esc\nkey Esc\n",
                   {"--comspec", "/bin/sh"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string canonical = fs::canonical(dir.path).string();
  EXPECT_EQ(Read("out.txt"), "[" + canonical + "]\n" + canonical + "\n");
  auto main = Pixels(Shot("main")), shell = Pixels(Shot("shell")), after = Pixels(Shot("after"));
  ASSERT_EQ(main.size(), 640u * 480);
  EXPECT_EQ(main, after) << "the main screen must come back exactly";
  // The text screen: the title on the first row, the command and its output below.
  ASSERT_EQ(shell.size(), 640u * 480);
  EXPECT_GT(LitInRow(shell, 0), 100);
  EXPECT_GT(LitInRow(shell, 1), 100);
  EXPECT_GT(LitInRow(shell, 2), 50);
  EXPECT_EQ(LitInRow(shell, 20), 0);
  EXPECT_NE(r.out.find("Type EXIT to return to Trevilon ..."), std::string::npos);
}

TEST_F(DosShellE2e, MtoolsSeesTheDiskInAAndAChangeComesBack) {
  ASSERT_EQ(std::system(("mkfs.fat -C '" + dir.path + "/d.img' 1440 >/dev/null && echo one > '" + dir.path +
                         "/one.txt' && mcopy -i '" + dir.path + "/d.img' '" + dir.path + "/one.txt' ::ONE.TXT")
                            .c_str()),
            0);
  Result r = Start(std::string(kOpenShell) +
                       "key Enter\nwait 800\ntype mdir -b a: > list.txt; echo two > two.txt; mcopy two.txt a:TWO.TXT\n"
                       "key Enter\nwait 1500\ntype exit\nkey Enter\nwait 1000\nkey Esc\nkey Esc\n",
                   {"--comspec", "/bin/sh", "--disk-a", dir.path + "/d.img"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(Read("list.txt").find("ONE.TXT"), std::string::npos) << Read("list.txt");
  // The program read the changed image again and did not write its old copy over it.
  std::string out = dir.path + "/after.txt";
  ASSERT_EQ(std::system(("mdir -b -i '" + dir.path + "/d.img' :: > '" + out + "'").c_str()), 0);
  EXPECT_NE(Read("after.txt").find("TWO.TXT"), std::string::npos) << Read("after.txt");
  EXPECT_NE(Read("after.txt").find("ONE.TXT"), std::string::npos);
}

TEST_F(DosShellE2e, WithoutAnInterpreterTheMessageShowsAndAKeyReturns) {
  for (const std::string comspec : {"", "/no/such/shell"}) {
    Result r = Start(std::string(kOpenShell) + "screenshot " + Shot("main") + "\nkey Enter\nwait 500\nscreenshot " +
                         Shot("message") + "\nkey Space\nwait 1000\nscreenshot " + Shot("after") +
                         "\nkey Esc\nkey Esc\n",
                     {"--comspec", comspec});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Could not execute COMMAND.COM"), std::string::npos) << comspec << ": " << r.out;
    EXPECT_EQ(Pixels(Shot("main")), Pixels(Shot("after"))) << comspec;
    auto message = Pixels(Shot("message"));
    ASSERT_EQ(message.size(), 640u * 480);
    EXPECT_GT(LitInRow(message, 0), 100);  // the title
    EXPECT_EQ(LitInRow(message, 1), 0);    // the line break
    EXPECT_GT(LitInRow(message, 2), 100);  // the message
  }
}

// Settings key `key` of the program directory's TREVILON.INI set to `value`.
void SetKey(const std::string& ini_path, int key, const std::string& value) {
  std::string ini = testing_support::ReadWholeFile(ini_path), out;
  const std::string prefix = std::to_string(key) + " =";
  for (size_t at = 0; at < ini.size();) {
    size_t end = ini.find('\n', at);
    end = end == std::string::npos ? ini.size() : end + 1;
    std::string line = ini.substr(at, end - at);
    out += line.rfind(prefix, 0) == 0 ? prefix + value + "\r\n" : line;
    at = end;
  }
  std::ofstream(ini_path, std::ios::binary) << out;
}


class CopyCommandLineE2e : public DosShellE2e {
 protected:
  // A program directory whose copy goes from A: to C:\OUT.IMG and runs `line` after.
  void Prepare(const std::string& line) {
    ASSERT_EQ(std::system(("mkfs.fat -C '" + dir.path + "/src.img' 1440 >/dev/null").c_str()), 0);
    Start("key Esc\nkey Esc\n");
    const std::string ini = dir.path + "/p/TREVILON.INI";
    SetKey(ini, 2, "0");
    SetKey(ini, 12, "2");
    SetKey(ini, 13, "C:\\OUT.IMG");
    SetKey(ini, 27, "1");
    SetKey(ini, 111, "55");
    SetKey(ini, 55, line);
  }
  std::vector<std::string> Copy() const { return {"--comspec", "/bin/sh", "--disk-a", dir.path + "/src.img", "/AC", "/C2"}; }
};

TEST_F(CopyCommandLineE2e, TheCommandLineAfterACopyGetsQuotedHostValuesAsTyped) {
  Prepare("printf '<%s>\\n' %d %f %e $0 > Values.txt");
  Result r = Start("", Copy());
  ASSERT_EQ(r.code, 0) << r.out;
  std::string c = fs::canonical(dir.path).string();
  EXPECT_EQ(Read("Values.txt"), "<" + c + ">\n<" + c + "/OUT.IMG>\n<0>\n</bin/sh>\n") << r.out;
}

TEST_F(CopyCommandLineE2e, WaitPlaceholderShowsTheTextScreenUntilAKey) {
  Prepare("echo waited > W.txt && echo on screen %W");
  // Enter answers the prompt for the source disk.
  Result r = Start("wait 1000\nkey Enter\nwait 60000\nscreenshot " + Shot("waiting") + "\nkey Space\n", Copy());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Read("W.txt"), "waited\n");
  auto px = Pixels(Shot("waiting"));
  ASSERT_EQ(px.size(), 640u * 480);
  EXPECT_GT(LitInRow(px, 0), 100);  // the command line as title
  EXPECT_GT(LitInRow(px, 1), 50);   // its output
  EXPECT_EQ(LitInRow(px, 3), 0);
  EXPECT_EQ(r.out.find("%W"), std::string::npos);
}

TEST_F(CopyCommandLineE2e, WithoutWindowOrScriptTheCommandUsesTheCallersTerminal) {
  Prepare("echo from the host shell $TREVILON_C");
  std::vector<std::string> args = {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p"};
  for (const std::string& a : Copy()) args.push_back(a);
  testing_support::RunResult r = testing_support::RunTrevilon(args, dir.path);
  const std::string& out = r.out;
  EXPECT_EQ(r.code, 0) << out;
  EXPECT_NE(out.find("from the host shell " + dir.path), std::string::npos) << out;
}

// The configuration dialog driven by keys: Tab from the button row to the
// settings field, the name replaced, Tab to the language field, emptied (so
// only the settings file is acted on), Tab back to the buttons.
using ConfigDialogE2e = DosShellE2e;

std::string ConfigKeys(const std::string& settings_name, int lefts) {
  std::string s = "wait 200\nclick 320 421\nwait 300\nkey Tab\n";
  for (int i = 0; i < 30; ++i) s += "key Backspace\n";
  s += "type " + settings_name + "\nkey Tab\n";
  for (int i = 0; i < 30; ++i) s += "key Backspace\n";
  s += "key Tab\n";
  for (int i = 0; i < lefts; ++i) s += "key Left\n";
  return s + "key Enter\nwait 300\n";
}

TEST_F(ConfigDialogE2e, SaveToANewNameThenLoadACorruptFileKeepsTheSettings) {
  Result saved = Start(ConfigKeys("C:\\SAVED.INI", 1) + "key Enter\nwait 300\nkey Esc\nkey Esc\n");
  ASSERT_EQ(saved.code, 0) << saved.out;
  std::string text = Read("SAVED.INI");
  ASSERT_FALSE(text.empty());
  // The same layout and the same values; key 50 gains the file manager's
  // directory, which the start-up sets.
  auto values = [](std::string t) {
    std::string out, line;
    std::istringstream in(t);
    while (std::getline(in, line)) {
      std::erase(line, ' ');
      std::erase(line, '\r');
      if (line.rfind("50=", 0) != 0) out += line + "\n";
    }
    return out;
  };
  EXPECT_EQ(values(text), values(Read("p/TREVILON.INI")));

  std::ofstream(dir.path + "/BAD.INI") << "21=1\r\n22=1\r\n23=9\r\n";
  Result bad = Start("wait 200\nscreenshot " + Shot("before") + "\n" + ConfigKeys("C:\\BAD.INI", 2) +
                     "wait 300\nkey Enter\nwait 500\nmove 0 0\nwait 100\nscreenshot " + Shot("after") + "\n" +
                     ConfigKeys("C:\\AFTER.INI", 1) + "key Enter\nwait 300\nkey Esc\nkey Esc\n");
  EXPECT_EQ(bad.code, 68) << bad.out;  // the message reported last: settings file corrupt
  auto before = Pixels(Shot("before")), after = Pixels(Shot("after"));
  ASSERT_EQ(before.size(), 640u * 480);
  ASSERT_EQ(after.size(), 640u * 480);
  // The values of the corrupt file did not stay: saved now, they are those of the start.
  EXPECT_EQ(Read("AFTER.INI"), Read("SAVED.INI"));
  // And the error box has gone from the option checks.
  for (int y = 20; y < 215; ++y)
    for (int x = 245; x < 390; ++x) ASSERT_EQ(before[size_t(y) * 640 + x], after[size_t(y) * 640 + x]) << x << "," << y;
}

}  // namespace
