// Host options of `trevilon` (GNU style). They come before the program's own
// DOS switches; the first argument that is not a host option, and all after
// it (or everything after "--"), form the program's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/pacing.h"

namespace host {

struct Mount {
  char letter;
  std::string dir;
};

struct Options {
  std::optional<std::string> program_dir;  // default: the per-user directory
  std::vector<Mount> mounts;               // default: C: = current directory
  uint32_t xms_kb = 16384;
  uint32_t conventional_kb = 640;
  machine::Pacing pacing = machine::Pacing::kTurbo;
  bool pacing_given = false;
  bool headless = false;
  bool help = false;
  std::vector<std::string> program_args;
  // Options of later front-end features, kept here so one parser knows all.
  std::vector<std::pair<std::string, std::string>> extra;
};

struct ParseResult {
  Options options;
  std::string error;  // empty on success
};

ParseResult ParseOptions(const std::vector<std::string>& argv);
std::string HelpText();

}  // namespace host
