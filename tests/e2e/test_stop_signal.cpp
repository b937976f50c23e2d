// Ctrl+C (SIGINT) and SIGTERM end a run at once with 128 + the signal. A
// disk changed since it was last saved keeps its file as it was, since the
// work under way may be half done, and standard error says which.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/watched_run.h"
#include "support/harness.h"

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

// A signal while the run saves its disks after the program has ended: the
// save goes on to its end (the disks are whole), and the run then ends as
// the signal asks, saying what was saved.
TEST(StopSignal, DuringTheFinalSaveTheSaveEndsAndTheRunSaysSo) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    testing_support::TempDir dir;
    const std::string src = dir.path + "/src.img", out_dir = dir.path + "/out", dst = out_dir + "/dst.img";
    ASSERT_EQ(std::system(("mkfs.fat -C -n SOURCE " + src + " 1440 >/dev/null && echo data > " + dir.path +
                           "/f.txt && mcopy -i " + src + " " + dir.path + "/f.txt ::F.TXT")
                              .c_str()),
              0);
    fs::create_directories(out_dir);
    const std::string err_path = dir.path + "/err.txt";
    // The first file in the target's directory is the save's own, beside it.
    const testing_support::WatchedResult r = testing_support::RunWatched(
        {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", src, "--disk-b",
         "blank:" + dst, "/AC", "/C2"},
        [&] { return !fs::is_empty(out_dir); }, 60000, "", signo, err_path);
    const std::string err = testing_support::ReadWholeFile(err_path);
    ASSERT_TRUE(r.killed && !r.overran) << err;
    EXPECT_EQ(r.code, 128 + signo) << err;
    EXPECT_TRUE(testing_support::ReadWholeFile(dst) == testing_support::ReadWholeFile(src)) << "saved whole";
    EXPECT_EQ(std::system(("fsck.fat -n " + dst + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator()), 1) << "nothing left beside";
    EXPECT_NE(err.find(std::string(signo == SIGINT ? "interrupted" : "terminated") +
                       " as the run ended: the changes to B: were saved to " + dst),
              std::string::npos)
        << err;
  }
}

// Ctrl+C or SIGTERM at any moment of start-up ends the run as it does
// later, with 130 or 143: never an abort from an end of the run thrown where
// the program is tidying up. The moments are spread over the start-up as
// this machine runs it (measured first: until the program waits at its main
// screen), where the program draws its screen and loads its files.
TEST(StopSignal, AtAnyMomentOfStartUp) {
  testing_support::TempDir dir;
  const std::string src = dir.path + "/src.img", dst = dir.path + "/dst.img", ready = dir.path + "/ready.png";
  ASSERT_EQ(std::system(("mkfs.fat -C " + src + " 1440 >/dev/null && mkfs.fat -C " + dst + " 1440 >/dev/null").c_str()),
            0);
  const std::string before = testing_support::ReadWholeFile(dst);
  std::ofstream(dir.path + "/script.txt") << "screenshot " << ready << "\n";
  const std::vector<std::string> args = {"--headless", "--pacing", "turbo", "--timeout", "600", "--program-dir",
                                         dir.path + "/p", "--script", dir.path + "/script.txt", "--disk-a", src,
                                         "--disk-b", dst};
  using Clock = std::chrono::steady_clock;
  // The first run makes the program directory; the next ones show how long
  // start-up takes here.
  double startup_ms = 0;
  for (int n = 0; n < 4; ++n) {
    fs::remove(ready);
    const Clock::time_point start = Clock::now();
    double took = 0;
    const testing_support::WatchedResult r = testing_support::RunWatched(
        args,
        [&] {
          if (!fs::exists(ready)) return false;
          took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          return true;
        },
        120000, "", SIGKILL, "", testing_support::Watch::kEveryMillisecond);
    ASSERT_TRUE(r.killed && !r.overran) << "the program reached its main screen";
    if (n > 0) startup_ms = std::max(startup_ms, took);
  }
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0, startup_ms);
  const std::string err_path = dir.path + "/err.txt";
  std::vector<std::string> wrong;
  constexpr int kRuns = 200;
  for (int n = 0; n < kRuns; ++n) {
    const int signo = n % 2 ? SIGTERM : SIGINT;
    const double at = moment(random);
    const Clock::time_point start = Clock::now();
    const testing_support::WatchedResult r = testing_support::RunWatched(
        args, [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count() >= at; }, 60000,
        "", signo, err_path, testing_support::Watch::kEveryMillisecond);
    const std::string err = testing_support::ReadWholeFile(err_path);
    if (!r.killed || r.overran || r.code != 128 + signo || err.find("terminate called") != std::string::npos)
      wrong.push_back("signal " + std::to_string(signo) + " at " + std::to_string(at) + " ms: exit " +
                      std::to_string(r.code) + (r.overran ? " (did not end)" : "") + " " + err);
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kRuns << " runs (start-up " << startup_ms << " ms, seed " << seed
                             << "), the first: " << wrong.front();
  EXPECT_TRUE(testing_support::ReadWholeFile(dst) == before) << "no run wrote the disk in B:";
}

}  // namespace
