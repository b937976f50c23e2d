// Ctrl+C (SIGINT) and SIGTERM end a run at once with 128 + the signal. A
// disk changed since it was last saved keeps its file as it was, since the
// work under way may be half done, and standard error says which.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/watched_run.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

TEST(StopSignal, EndsTheRunAndKeepsAChangedDiskFileAsItWas) {
  struct Case {
    const char* what;
    int signo;
    bool copy_first;  // B: has been written when the signal comes
  } cases[] = {
      {"Ctrl+C after a copy onto B:", SIGINT, true},
      {"SIGTERM after a copy onto B:", SIGTERM, true},
      {"Ctrl+C at the main screen, nothing changed", SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string src = dir.path + "/src.img", dst = dir.path + "/dst.img", mark = dir.path + "/mark.png";
    ASSERT_EQ(std::system(("mkfs.fat -C -n SOURCE " + src + " 1440 >/dev/null && mkfs.fat -C -n TARGET " + dst +
                           " 1440 >/dev/null")
                              .c_str()),
              0);
    const std::string before = testing_support::ReadWholeFile(dst);
    // The copy button, OK at both disk prompts; the key after them is taken
    // only once the copy is over and the program waits again.
    std::string script = "wait 300\n";
    if (c.copy_first) script += "click 320 252\nkey Enter\nkey Enter\n";
    script += "key Tab\nscreenshot " + mark + "\nwait 60000\n";
    std::ofstream(dir.path + "/script.txt") << script;
    const std::string err_path = dir.path + "/err.txt";
    const testing_support::WatchedResult r = testing_support::RunWatched(
        {"--headless", "--pacing", "turbo", "--timeout", "90", "--program-dir", dir.path + "/p", "--script",
         dir.path + "/script.txt", "--disk-a", src, "--disk-b", dst},
        [&] { return fs::exists(mark); }, 60000, "", c.signo, err_path);
    const std::string err = testing_support::ReadWholeFile(err_path);
    ASSERT_TRUE(r.killed && !r.overran) << "the signal came at the screenshot, not the time limit: " << err;
    EXPECT_EQ(r.code, 128 + c.signo) << err;
    EXPECT_EQ(testing_support::ReadWholeFile(dst), before) << "the target file is as it was";
    const std::string said = std::string(c.signo == SIGINT ? "interrupted" : "terminated") +
                             ": the changes to B: were not saved to " + dst;
    if (c.copy_first)
      EXPECT_NE(err.find(said), std::string::npos) << err;
    else
      EXPECT_EQ(err.find("were not saved"), std::string::npos) << err;
  }
}

}  // namespace
