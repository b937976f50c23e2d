// The refusals of a run before its program starts, one from each step that
// can refuse: the line on standard error alone, exit code 2, and the
// program never started.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/trevilon_run.h"

namespace {

namespace fs = std::filesystem;

TEST(FrontDoor, EachStepRefusesWithOneLineAndCodeTwo) {
  testing_support::TempDir dir;
  const std::string p = dir.path + "/p";
  std::ofstream(dir.path + "/bad.txt") << "key Esc\nbogus 1\n";
  std::ofstream(dir.path + "/good.txt") << "key Esc\n";
  std::ofstream(dir.path + "/in-the-way") << "a file\n";
  const std::vector<std::string> base = {"--headless", "--program-dir", p};
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } const cases[] = {
      // The options, checked before anything is made.
      {{"--script", dir.path + "/bad.txt"}, dir.path + "/bad.txt:2: unknown command 'bogus'"},
      {{"--set", "22=zzz"}, "--set 22=zzz: not a value the settings file takes for key 22"},
      {{"--set", "9999=1"}, "--set 9999=1: the settings file has no key 9999"},
      // The machine: the settings file the values go into.
      {{"--script", dir.path + "/good.txt", "--set", "22=1", "--", "/I=Q:\\NONE.INI"},
       "--set: the settings file Q:\\NONE.INI cannot be read"},
      // The slots.
      {{"--disk-a", "blank:" + dir.path + "/in-the-way/sub/new.img"},
       "--disk-a: cannot make the directory " + dir.path + "/in-the-way/sub: "},
      // The keyboard: none here (standard input is /dev/null), and nothing else.
      {{}, "nothing can happen in this run: there is no window (no display), no terminal to type on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing_support::RunResult r = testing_support::RunTrevilon(args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out.rfind("trevilon: " + c.says, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir.path + "/in-the-way/sub"));
}

}  // namespace
