// The real program saving its settings from the configuration dialog,
// ended with SIGKILL at a chosen moment of the save: TREVILON.INI is always
// there and complete (the settings before the save or after it, never the
// shipped defaults), and the next start leaves nothing of the save behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/trevilon_run.h"
#include "support/watched_run.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// Main screen: a radio of a drive group, then Settings, Save, and the box
// that says the files were saved.
std::string SaveScript(int x, int y) {
  return "wait 300\nclick " + std::to_string(x) + " " + std::to_string(y) +
         "\nwait 200\nclick 320 422\nwait 300\nclick 320 327\nwait 300\nkey Enter\n";
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(InterruptedSave, TheSettingsFileIsAlwaysCompleteWhereverTheSaveIsKilled) {
  struct Case {
    const char* what;
    bool at_first_new_file;  // else: when TREVILON.INI is missing
  } cases[] = {{"the first file the save makes", true}, {"TREVILON.INI not there", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string prog = dir.path + "/p", ref = dir.path + "/ref", ini = prog + "/TREVILON.INI";
    testing_support::HeadlessRun first(dir.path, prog, 1);
    // A save that runs to its end gives the settings before the one killed.
    const auto saved = first.Start(SaveScript(94, 409));  // source: drive B:
    const std::string before = testing_support::ReadWholeFile(ini);
    ASSERT_NE(before.find("2 =1"), std::string::npos) << saved.out << before;
    // The same second save in a copy of the directory gives the settings after it.
    fs::copy(prog, ref);
    testing_support::HeadlessRun reference(dir.path, ref, 1);
    reference.Start(SaveScript(479, 393));  // target: drive A:
    const std::string after = testing_support::ReadWholeFile(ref + "/TREVILON.INI");
    ASSERT_NE(after.find("12 =0"), std::string::npos) << after;

    const std::set<std::string> there = Entries(prog);
    auto kill_when = [&] {
      if (!c.at_first_new_file) return !fs::exists(ini);
      for (const std::string& name : Entries(prog))
        if (!there.count(name)) return true;
      return false;
    };
    std::ofstream(dir.path + "/script.txt") << SaveScript(479, 393);
    const auto r = testing_support::RunWatched({"--headless", "--pacing", "warp", "--timeout", "1", "--program-dir", prog,
                                                "--script", dir.path + "/script.txt"},
                                               kill_when, 60000);
    EXPECT_FALSE(r.overran);
    // A kill may come only where the save makes a file; with it all done at once
    // TREVILON.INI is never missing and the run ends by its time-out.
    if (!r.killed) {
      EXPECT_EQ(r.code, 124);
    }
    const std::string now = testing_support::ReadWholeFile(ini);
    EXPECT_TRUE(now == before || now == after) << now;

    // The next start finds the complete file and nothing else of the save.
    const auto next = testing_support::RunTrevilon({"--headless", "--program-dir", prog, "/?"});
    EXPECT_EQ(next.code, 0) << next.out;
    EXPECT_EQ(testing_support::ReadWholeFile(ini), now);
    for (const std::string& name : Entries(prog)) {
      EXPECT_EQ(name.find("TRVSAVE"), std::string::npos) << name;
      EXPECT_NE(name.rfind(".TREVILON.", 0), 0u) << name;
    }
  }
}

}  // namespace
