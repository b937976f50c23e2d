// Runs the real program headless on disk images, with a settings file made
// from the shipped one and a few keys changed.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "harness.h"
#include "support/settings_ini.h"

namespace testing_support {

// The shipped settings with `keys` set (key number to value).
inline void WriteSettings(const std::string& program_dir, const std::map<int, std::string>& keys) {
  std::ifstream in(std::string(TREVILON_SOURCE_DIR) + "/assets/TREVILON.INI", std::ios::binary);
  std::ostringstream shipped;
  shipped << in.rdbuf();
  std::ofstream(program_dir + "/TREVILON.INI", std::ios::binary) << SetSettingKeys(shipped.str(), keys);
}

using Outcome = RunResult;

// `host_options` go before the program's `switches` (both split at blanks:
// the tests' paths have none); a script is fed when given. The time-out ends
// a run that would wait for input it never gets.
inline Outcome RunHeadless(const std::string& program_dir, const std::string& host_options, const std::string& switches,
                          const std::string& script = "", int timeout_s = 900) {
  std::vector<std::string> args = {"--headless", "--pacing", "warp", "--timeout", std::to_string(timeout_s),
                                   "--program-dir", program_dir};
  if (!script.empty()) {
    const std::string path = program_dir + "/run.script";
    std::ofstream(path) << script;
    args.insert(args.end(), {"--script", path});
  }
  for (const std::string& a : SplitArgs(host_options)) args.push_back(a);
  for (const std::string& a : SplitArgs(switches)) args.push_back(a);
  return RunTrevilon(args);
}

}  // namespace testing_support
