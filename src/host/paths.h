// Where the program keeps its files on the host.
#pragma once
#include <string>
#include <vector>

namespace host {

// ~/.config/trevilon, or $XDG_CONFIG_HOME/trevilon.
std::string DefaultProgramDir();
// The folders the shipped TREVILON.INI, TREVILON.LNG, trevilon.dat and
// SAMPLE.IMG are looked for in, first match wins. An installed or unpacked
// package (EXE_DIR/../share/trevilon exists) uses that folder alone; a build
// tree uses EXE_DIR/assets, EXE_DIR/../assets (where the build writes
// trevilon.dat and SAMPLE.IMG), then `build_assets` (the source tree's
// assets the build was made from).
std::vector<std::string> ShippedAssetDirsFor(const std::string& exe_dir, const std::string& build_assets);
// The same for the running executable (/proc/self/exe).
std::vector<std::string> ShippedAssetDirs();
// Where helper programs shipped with trevilon are looked for: the package's
// EXE_DIR/../lib/trevilon, EXE_DIR/../libexec/trevilon, then EXE_DIR.
std::vector<std::string> HelperProgramDirsFor(const std::string& exe_dir);
std::vector<std::string> HelperProgramDirs();
// The shipped file names.
const std::vector<std::string>& ShippedFiles();
// Creates `dir` if needed and copies in each shipped file it lacks, each
// through a temporary name so that a failed copy leaves nothing behind; never
// overwrites. Returns an error text, empty on success.
//
// Before that it tidies up after a save of TREVILON.INI or TREVILON.LNG that
// was interrupted: TREVILON.INI missing after an old-style save (the old
// file moved aside to TRVSAVE.BAK, the new complete one in TRVSAVE.$$$) is
// put back from the new one, else the old one; leftovers beside the files
// (those two names, and the hidden file a save writes in before it takes
// the name) are removed. Each step adds a line to `notes`.
std::string PrepareProgramDir(const std::string& dir, const std::vector<std::string>& asset_dirs,
                              std::vector<std::string>* notes = nullptr);

}  // namespace host
