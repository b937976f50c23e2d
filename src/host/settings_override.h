// Settings keys set for one run (--set KEY=VALUE) without saving them: each
// is checked by the program's own settings reader before anything runs, and
// the program then reads its settings file with those values in place of
// the file's (the host's DOS serves it the changed text; a save in the run
// writes the real file).
//
//   std::string err = CheckSettings(options.settings);        // before the run
//   std::string text = SettingsWithOverrides(file_text, options.settings);
#pragma once
#include <string>
#include <vector>

#include "host/options.h"

namespace host {

// "" when every key is one the settings reader takes and every value one it
// accepts for that key; else what is wrong with the first that is not.
std::string CheckSettings(const std::vector<Options::Setting>& settings);

// The settings file `text` with the values of `settings` in place of its
// own, as a save rewrites values (comments, order and line ends stay); keys
// the file lacks are added at its end.
std::string SettingsWithOverrides(const std::string& text, const std::vector<Options::Setting>& settings);

}  // namespace host
