// Runs the real program headless on disk images, with a settings file made
// from the shipped one and a few keys changed.
#pragma once
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace trevilon_run {

inline std::string ExePath() { return std::string(TREVILON_BINARY_DIR) + "/src/trevilon"; }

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

struct Outcome {
  int code = -1;
  std::string out;
};

// `host_options` go before the program's `switches`; a script is fed when
// given. The time-out ends a run that would wait for input it never gets.
inline Outcome Run(const std::string& program_dir, const std::string& host_options, const std::string& switches,
                   const std::string& script = "", int timeout_s = 900) {
  std::string cmd = ExePath() + " --headless --pacing warp --timeout " + std::to_string(timeout_s) +
                    " --program-dir '" + program_dir + "' ";
  if (!script.empty()) {
    const std::string path = program_dir + "/run.script";
    std::ofstream(path) << script;
    cmd += "--script '" + path + "' ";
  }
  cmd += host_options + " " + switches + " 2>&1";
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace trevilon_run
