// Runs the real trevilon executable headless, as a batch file would, with a
// program directory of its own whose settings a test may change.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "harness.h"
#include "support/settings_ini.h"

namespace copy_test {

using CliOutcome = testing_support::RunResult;

class Cli {
 public:
  Cli() {
    program_dir = dir.path + "/prog";
    // The first run copies the shipped settings in; /? ends at once.
    Run("/?");
  }

  // `args` are host options and program switches (split at blanks: the
  // tests' paths have none); `script` is fed as input.
  CliOutcome Run(const std::string& args, const std::string& script = "") {
    std::vector<std::string> all = {"--headless", "--pacing", "warp", "--timeout", "900",
                                    "--program-dir", program_dir, "--mount", "C=" + dir.path};
    if (!script.empty()) {
      const std::string path = dir.path + "/input.script";
      std::ofstream(path) << script;
      all.insert(all.end(), {"--script", path});
    }
    for (const std::string& a : testing_support::SplitArgs(args)) all.push_back(a);
    return testing_support::RunTrevilon(all);
  }

  // Sets settings key `key` of the program directory's TREVILON.INI.
  void Set(int key, const std::string& value) {
    const std::string path = program_dir + "/TREVILON.INI";
    const std::string ini = testing_support::SetSettingKeys(testing_support::ReadWholeFile(path), {{key, value}});
    std::ofstream(path, std::ios::binary) << ini;
  }

  std::string Path(const std::string& name) const { return dir.path + "/" + name; }

  testing_support::TempDir dir;
  std::string program_dir;
};

}  // namespace copy_test
