// Headless runs on disk images in a program directory whose settings file is
// the shipped one with a few keys changed.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"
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

// A run of HeadlessRun in `program_dir` with `host_options` before the
// program's `switches` (both split at blanks: the tests' paths have none);
// the script is fed when given.
inline Outcome RunHeadless(const std::string& program_dir, const std::string& host_options, const std::string& switches,
                          const std::string& script = "", int timeout_s = 900) {
  const HeadlessRun run(program_dir, program_dir, unsigned(timeout_s));
  std::vector<std::string> args = SplitArgs(host_options);
  for (const std::string& a : SplitArgs(switches)) args.push_back(a);
  return script.empty() ? run.Run(args) : run.Start(script, args);
}

}  // namespace testing_support
