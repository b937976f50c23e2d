// The trevilon binary without a window: scripts, screenshots, exit codes.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/trevilon_run.h"
#include "support/harness.h"
#include "host/options.h"

namespace {

using testing_support::RunResult;

RunResult RunTrevilon(const std::string& args) {
  return testing_support::RunTrevilon(testing_support::SplitArgs(args));
}

bool PngSize(const std::string& path, unsigned* w, unsigned* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  *w = img.width;
  *h = img.height;
  png_image_free(&img);
  return true;
}

TEST(FrontEnds, HeadlessRunWritesItsScreenshotAtTheEnd) {
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/s.txt") << "# a pause, then leave with two Escapes\nwait 100\nkey Esc\nkey Esc\n";
  std::string png = dir.path + "/out.png";
  RunResult r = RunTrevilon("--headless --pacing warp --program-dir " + dir.path + "/p --screenshot " + png +
                            " --script " + dir.path + "/s.txt --timeout 5");
  EXPECT_EQ(r.code, 0) << r.out;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(PngSize(png, &w, &h));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
}

TEST(FrontEnds, TimeoutEndsAWaitingProgramWith124AndStillTakesTheScreenshot) {
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/s.txt") << "wait 100\n";
  std::string png = dir.path + "/out.png";
  RunResult r = RunTrevilon("--headless --pacing warp --program-dir " + dir.path + "/p --screenshot " + png +
                            " --script " + dir.path + "/s.txt --timeout 2");
  EXPECT_EQ(r.code, 124) << r.out;
  unsigned w = 0, h = 0;
  EXPECT_TRUE(PngSize(png, &w, &h));
}

// In a window, standard error holds only what the program says: nothing the
// libraries under SDL print while they look for a Wayland display (without
// XDG_RUNTIME_DIR) or a sound device the machine does not have.
TEST(FrontEnds, AWindowedRunWritesNothingOfItsLibrariesToStandardError) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run not installed";
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/s.txt") << "wait 100\nkey Esc\nkey Esc\n";
  const std::string command = "env -u XDG_RUNTIME_DIR SDL_VIDEODRIVER=wayland,x11 xvfb-run -a " +
                              std::string(testing_support::kTrevilonExe) + " --pacing warp --program-dir " + dir.path +
                              "/p --script " + dir.path + "/s.txt --timeout 5 2>&1 >/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) err.append(buf, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(err, "");
}

TEST(FrontEnds, MalformedScriptStopsBeforeTheRunWithItsLine) {
  testing_support::TempDir dir;
  std::string script = dir.path + "/bad.txt";
  std::ofstream(script) << "wait 10\n# fine\nkey Enter\nclick 700 10\n";
  std::string png = dir.path + "/never.png";
  RunResult r = RunTrevilon("--headless --pacing warp --program-dir " + dir.path + "/p --screenshot " + png +
                            " --script " + script + "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.rfind("trevilon: " + script + ":4: ", 0), 0u) << r.out;
  EXPECT_FALSE(std::ifstream(png).good());  // nothing ran
}

TEST(FrontEnds, MissingScriptIsAnError) {
  testing_support::TempDir dir;
  RunResult r = RunTrevilon("--headless --program-dir " + dir.path + "/p --script " + dir.path + "/none.txt");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("none.txt"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST(FrontEnds, ScriptsFromEditorsRunAndBadBytesShow) {
  testing_support::TempDir dir;
  testing_support::HeadlessRun run(dir.path, "", 20);
  // A byte-order mark, CR LF line ends and trailing comments.
  RunResult ok = run.Start("\xEF\xBB\xBFwait 100\r\nkey Esc # leave\r\nkey Esc\t# for good\r\n");
  EXPECT_EQ(ok.code, 0) << ok.out;
  RunResult nul = run.Start(std::string("wait 1\nkey\0 Esc\n", 15));
  EXPECT_EQ(nul.code, 2);
  EXPECT_NE(nul.out.find(":2: unknown command 'key\\x00'"), std::string::npos) << nul.out;
}

TEST(FrontEnds, HelpPrintsTheOptionText) {
  RunResult r = testing_support::RunTrevilon({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, host::HelpText());
  EXPECT_NE(r.out.find("--demo-screen"), std::string::npos);
}

}  // namespace
