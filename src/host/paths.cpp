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
  static const std::vector<std::string> files = {"TREVILON.INI", "TREVILON.LNG", "trevilon.dat"};
  return files;
}

std::string ShippedAssetDir(const std::string& argv0) {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = fs::absolute(argv0, ec);
  fs::path dir = exe.parent_path();
  for (fs::path cand : {dir / "assets", dir / ".." / "share" / "trevilon"})
    if (fs::exists(cand / "TREVILON.LNG", ec)) return cand.string();
  return TREVILON_ASSET_DIR;
}

std::string PrepareProgramDir(const std::string& dir, const std::string& asset_dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return "cannot create the program directory " + dir;
  for (const auto& name : ShippedFiles()) {
    fs::path target = fs::path(dir) / name;
    if (fs::exists(target, ec)) continue;
    fs::path source = fs::path(asset_dir) / name;
    if (!fs::exists(source, ec)) continue;  // not built yet: the program reports it missing
    fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
    if (ec) return "cannot copy " + source.string() + " to " + target.string() + ": " + ec.message();
  }
  return "";
}

}  // namespace host
