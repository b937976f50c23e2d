#include "host/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "machine/hostfs.h"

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
  static const std::vector<std::string> files = {"TREVILON.INI", "TREVILON.LNG", "DEUTSCH.LNG", "trevilon.dat",
                                                 "SAMPLE.IMG"};
  return files;
}

namespace {

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<std::string> ShippedAssetDirsFor(const std::string& exe_dir, const std::string& build_assets) {
  std::vector<std::string> dirs;
  if (!exe_dir.empty()) {
    fs::path dir(exe_dir);
    // Installed or unpacked: only what the package holds, so that a package
    // that lacks a file shows it instead of borrowing from a build tree.
    std::error_code ec;
    fs::path share = (dir / ".." / "share" / "trevilon").lexically_normal();
    if (fs::is_directory(share, ec)) return {share.string()};
    for (fs::path cand : {dir / "assets", dir / ".." / "assets"}) dirs.push_back(cand.lexically_normal().string());
  }
  if (!build_assets.empty()) dirs.push_back(build_assets);
  return dirs;
}

std::vector<std::string> ShippedAssetDirs() {
  return ShippedAssetDirsFor(ExecutableDir().string(), TREVILON_ASSET_DIR);
}

std::vector<std::string> HelperProgramDirsFor(const std::string& exe_dir) {
  if (exe_dir.empty()) return {};
  fs::path dir(exe_dir);
  std::vector<std::string> dirs;
  for (fs::path cand : {dir / ".." / "lib" / "trevilon", dir / ".." / "libexec" / "trevilon", dir})
    dirs.push_back(cand.lexically_normal().string());
  return dirs;
}

std::vector<std::string> HelperProgramDirs() { return HelperProgramDirsFor(ExecutableDir().string()); }

namespace {

// Copies `source` to `target` through a temporary name beside it, so that a
// half-written file never takes the target's name; on failure nothing is
// left behind. Returns the system's reason, or "".
std::string CopyAtomically(const fs::path& source, const fs::path& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return source.string() + ": " + std::strerror(errno);
  std::string tmp_name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int out = mkostemp(tmp_name.data(), O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    close(in);
    return target.parent_path().string() + ": " + std::strerror(e);
  }
  std::string error;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = source.string() + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && error.empty();) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        error = target.string() + ": " + std::strerror(errno);
      else
        done += w;
    }
    if (!error.empty()) break;
  }
  close(in);
  // A full disk may only show when the data reach it.
  if (error.empty() && fsync(out) != 0) error = target.string() + ": " + std::strerror(errno);
  // The shipped files are the user's to read and change.
  if (error.empty() && fchmod(out, 0644) != 0) error = target.string() + ": " + std::strerror(errno);
  if (close(out) != 0 && error.empty()) error = target.string() + ": " + std::strerror(errno);
  if (error.empty() && std::rename(tmp_name.c_str(), target.c_str()) != 0)
    error = target.string() + ": " + std::strerror(errno);
  if (!error.empty()) unlink(tmp_name.c_str());
  return error;
}

void RecoverInterruptedSaves(const fs::path& dir, std::vector<std::string>* notes) {
  auto note = [&](const std::string& s) {
    if (notes) notes->push_back(s);
  };
  const fs::path fresh = dir / "TRVSAVE.$$$", old = dir / "TRVSAVE.BAK";
  std::error_code ec;
  // The settings are the user's own; a language file missing is installed
  // again as shipped.
  for (const char* name : {"TREVILON.INI"}) {
    const fs::path file = dir / name;
    if (fs::exists(file, ec)) continue;
    // The new file was complete before the old one stepped aside.
    for (const fs::path& from : {fresh, old}) {
      if (!fs::is_regular_file(from, ec) || fs::file_size(from, ec) == 0) continue;
      if (std::rename(from.c_str(), file.c_str()) == 0) {
        note(std::string(name) + " was missing after an interrupted save; " + from.filename().string() + " (the " +
             (from == fresh ? "file being saved" : "file before the save") + ") takes its place");
        break;
      }
    }
  }
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string entry = e.path().filename().string();
    std::string of;
    for (const char* name : {"TREVILON.INI", "TREVILON.LNG"})
      if (machine::IsBesideFileOf(entry, name)) of = name;
    if (entry == "TRVSAVE.$$$" || entry == "TRVSAVE.BAK") of = "a settings or language file";
    if (of.empty()) continue;
    std::error_code rm;
    if (fs::remove(e.path(), rm))
      note("an interrupted save of " + of + " left " + entry + "; removed, the complete file is used");
  }
}

}  // namespace

std::string PrepareProgramDir(const std::string& dir, const std::vector<std::string>& asset_dirs,
                              std::vector<std::string>* notes) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) {
    std::error_code st;
    if (fs::exists(dir, st))
      return "cannot create the program directory " + dir + ": a file of that name is in the way";
    return "cannot create the program directory " + dir + ": " + (ec ? ec.message() : std::string("unknown reason"));
  }
  RecoverInterruptedSaves(dir, notes);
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
    if (std::string err = CopyAtomically(source, target); !err.empty())
      return "cannot copy " + source.string() + " into the program directory: " + err;
  }
  return "";
}

}  // namespace host
