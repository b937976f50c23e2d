// Runs the real trevilon executable headless, as a batch file would, with a
// program directory of its own whose settings a test may change.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"
#include "support/settings_ini.h"

namespace copy_test {

using CliOutcome = testing_support::RunResult;

// A temporary directory as C: and a program directory of its own, prog.
class Cli {
 public:
  Cli() : run(dir.path, dir.path + "/prog", 900) {
    run.Always({"--mount", "C=" + dir.path});
    program_dir = run.ProgramDir();
    // The first run copies the shipped settings in; /? ends at once.
    Run("/?");
  }

  // `args` are host options and program switches (split at blanks: the
  // tests' paths have none); `script` is fed as input.
  CliOutcome Run(const std::string& args, const std::string& script = "") {
    const std::vector<std::string> all = testing_support::SplitArgs(args);
    return script.empty() ? run.Run(all) : run.Start(script, all);
  }

  // Sets settings key `key` of the program directory's TREVILON.INI.
  void Set(int key, const std::string& value) {
    const std::string path = program_dir + "/TREVILON.INI";
    const std::string ini = testing_support::SetSettingKeys(testing_support::ReadWholeFile(path), {{key, value}});
    std::ofstream(path, std::ios::binary) << ini;
  }

  std::string Path(const std::string& name) const { return dir.path + "/" + name; }

  testing_support::TempDir dir;
  testing_support::HeadlessRun run;
  std::string program_dir;
};

}  // namespace copy_test
