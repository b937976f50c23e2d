// Runs the real program headless on disk images, with a settings file made
// from the shipped one and a few keys changed.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/trevilon_run.h"
#include "harness.h"

namespace trevilon_run {

// The shipped settings with `keys` set (key number to value).
inline void WriteSettings(const std::string& program_dir, const std::map<int, std::string>& keys) {
  std::ifstream in(std::string(TREVILON_SOURCE_DIR) + "/assets/TREVILON.INI");
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != ';') {
      int key = std::atoi(line.substr(0, eq).c_str());
      if (auto it = keys.find(key); it != keys.end()) line = std::to_string(key) + " =" + (it->second.empty() ? "" : " " + it->second);
    }
    out << line << "\r\n";
  }
  std::ofstream(program_dir + "/TREVILON.INI", std::ios::binary) << out.str();
}

using Outcome = testing_support::RunResult;

// `host_options` go before the program's `switches` (both split at blanks:
// the tests' paths have none); a script is fed when given. The time-out ends
// a run that would wait for input it never gets.
inline Outcome Run(const std::string& program_dir, const std::string& host_options, const std::string& switches,
                   const std::string& script = "", int timeout_s = 900) {
  std::vector<std::string> args = {"--headless", "--pacing", "warp", "--timeout", std::to_string(timeout_s),
                                   "--program-dir", program_dir};
  if (!script.empty()) {
    const std::string path = program_dir + "/run.script";
    std::ofstream(path) << script;
    args.insert(args.end(), {"--script", path});
  }
  for (const std::string& a : testing_support::SplitArgs(host_options)) args.push_back(a);
  for (const std::string& a : testing_support::SplitArgs(switches)) args.push_back(a);
  return testing_support::RunTrevilon(args);
}

}  // namespace trevilon_run
