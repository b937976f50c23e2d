// Where the program keeps its files on the host.
#pragma once
#include <string>
#include <vector>

namespace host {

// ~/.config/trevilon, or $XDG_CONFIG_HOME/trevilon.
std::string DefaultProgramDir();
// The folder the shipped TREVILON.INI, TREVILON.LNG and trevilon.dat come
// from: beside the executable (share/trevilon or assets), else the source
// tree's assets the build was made from.
std::string ShippedAssetDir(const std::string& argv0);
// The shipped file names.
const std::vector<std::string>& ShippedFiles();
// Creates `dir` if needed and copies in each shipped file it lacks; never
// overwrites. Returns an error text, empty on success.
std::string PrepareProgramDir(const std::string& dir, const std::string& asset_dir);

}  // namespace host
