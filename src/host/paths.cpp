#include "host/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace host {

#ifndef TREVILON_ASSET_DIR
#define TREVILON_ASSET_DIR ""
#endif

std::string DefaultProgramDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return (fs::path(x) / "trevilon").string();
  if (const char* h = std::getenv("HOME"); h && *h) return (fs::path(h) / ".config" / "trevilon").string();
  return (fs::current_path() / ".trevilon").string();
}

const std::vector<std::string>& ShippedFiles() {
  static const std::vector<std::string> files = {"TREVILON.INI", "TREVILON.LNG", "DEUTSCH.LNG", "trevilon.dat"};
  return files;
}

std::vector<std::string> ShippedAssetDirs() {
  std::error_code ec;
  fs::path dir = fs::canonical("/proc/self/exe", ec).parent_path();
  std::vector<std::string> dirs;
  if (!ec)
    for (fs::path cand : {dir / "assets", dir / ".." / "assets", dir / ".." / "share" / "trevilon"})
      dirs.push_back(cand.lexically_normal().string());
  dirs.push_back(TREVILON_ASSET_DIR);
  return dirs;
}

std::string PrepareProgramDir(const std::string& dir, const std::vector<std::string>& asset_dirs) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return "cannot create the program directory " + dir;
  for (const auto& name : ShippedFiles()) {
    fs::path target = fs::path(dir) / name;
    if (fs::exists(target, ec)) continue;
    fs::path source;
    for (const auto& d : asset_dirs)
      if (fs::exists(fs::path(d) / name, ec)) {
        source = fs::path(d) / name;
        break;
      }
    if (source.empty()) continue;  // not shipped or not built: the program reports it missing
    fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
    if (ec) return "cannot copy " + source.string() + " to " + target.string() + ": " + ec.message();
  }
  return "";
}

}  // namespace host
