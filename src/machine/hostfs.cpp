#include "machine/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string_view>

#include "machine/dos.h"
#include "platform/dos_limits.h"

namespace machine {

namespace {

constexpr size_t kMaxPath = platform::dos::kPathChars;
constexpr size_t kMaxCurrentDir = 63;  // 64-byte buffer of function 47h
constexpr size_t kMaxSearches = 64;

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string UpperAll(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

// Characters DOS allows in a name besides letters and digits are most
// printable ones; these it does not.
bool NameChar(char c, bool wildcards) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  if (c == '*' || c == '?') return wildcards;
  return !std::strchr("\"+,/:;<=>[\\]|", c);
}

bool SplitName(std::string_view name, std::string_view* base, std::string_view* ext) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    *base = name;
    *ext = {};
    return true;
  }
  if (name.find('.', dot + 1) != std::string_view::npos) return false;
  *base = name.substr(0, dot);
  *ext = name.substr(dot + 1);
  return true;
}

// Upper-cases a name the program gives and fits it to the names the drive
// shows: 8.3, or a host-style name with one dot and at most 12 characters;
// anything longer is cut to 8.3 as DOS cuts it.
bool NormalizeName(std::string_view in, bool wildcards, std::string* out) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // "README." is "README"
  std::string_view base, ext;
  if (in.empty() || !SplitName(in, &base, &ext) || base.empty()) return false;
  for (char c : in)
    if (c != '.' && !NameChar(c, wildcards)) return false;
  if ((base.size() <= 8 && ext.size() <= 3) || (in.size() <= 12 && !ext.empty())) {
    *out = UpperAll(in);
  } else {
    *out = UpperAll(base.substr(0, 8));
    if (!ext.empty()) *out += "." + UpperAll(ext.substr(0, 3));
  }
  return true;
}

bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  static const std::set<std::string> kDevices = {"CON",  "NUL",  "PRN",  "AUX",  "CLOCK$", "LPT1",
                                                 "LPT2", "LPT3", "COM1", "COM2", "COM3",   "COM4"};
  return kDevices.count(base) != 0;
}

// The 11-character blank-padded form DOS compares names in.
std::string Fcb(const std::string& name) {
  if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
  std::string_view base, ext;
  if (!SplitName(name, &base, &ext)) ext = {};
  std::string r(11, ' ');
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (size_t k = i; k < width; ++k) r[at + k] = '?';
        return;
      }
      r[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return r;
}

std::optional<std::string> Canonical(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (!p) return std::nullopt;
  std::string r(p);
  std::free(p);
  return r;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Host entries of a directory with the DOS names they are shown under, by
// host name; of several host names that show alike, the first one wins.
std::vector<std::pair<std::string, std::string>> ListDir(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> all;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return all;
  while (dirent* e = ::readdir(d)) {
    std::string host = e->d_name;
    if (host == "." || host == "..") continue;
    if (auto dos = DosNameForHost(host)) all.emplace_back(*dos, host);
  }
  ::closedir(d);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> shown;
  for (auto& e : all)
    if (seen.insert(e.first).second) shown.push_back(std::move(e));
  std::sort(shown.begin(), shown.end());  // listings in DOS name order
  return shown;
}

std::optional<std::string> LookUp(const std::string& dir, const std::string& dos_name) {
  // An entry spelt as the DOS name itself wins without a listing: of the
  // host names that show alike it sorts first, capitals before small
  // letters, and only case tells them apart.
  struct stat st {};
  if (DosNameForHost(dos_name) == dos_name && ::lstat(Join(dir, dos_name).c_str(), &st) == 0) return dos_name;
  for (auto& [dos, host] : ListDir(dir))
    if (dos == dos_name) return host;
  return std::nullopt;
}

// The pid and serial of a beside file's name: digits, a dash, digits.
bool BesideSuffix(std::string_view rest, pid_t* pid) {
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return false;
  const auto digits = [](std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return false;
  if (pid) *pid = pid_t(std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10));
  return true;
}

// A beside file that a process killed while writing left (its PID no
// longer runs): nothing can ever put it in place. A live process's file,
// or any other name, is left alone.
bool StaleBesideFile(const std::string& name, const std::string& base) {
  pid_t pid = 0;
  if (!IsBesideFileOf(name, base, &pid)) return false;
  return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void RemoveStaleBesideFiles(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    const std::string path = Join(dir, e->d_name);
    if (StaleBesideFile(e->d_name, base) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(path.c_str());
  }
  ::closedir(d);
}

// The longest serial a beside name gets (an unsigned counter).
constexpr size_t kSerialDigits = 10;

std::string BesideName(const std::string& base, unsigned serial) {
  return "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(serial);
}

}  // namespace

bool IsBesideFileOf(std::string_view entry, const std::string& base, pid_t* pid) {
  const std::string prefix = "." + base + ".";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
  return BesideSuffix(entry.substr(prefix.size()), pid);
}

bool BesideNameFits(const std::string& final_path) {
  const size_t slash = final_path.rfind('/');
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : final_path.substr(0, slash);
  long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  const size_t longest = BesideName(base, 0).size() - 1 + kSerialDigits;
  return longest <= size_t(limit);
}

int CreateBesideFile(const std::string& final_path, mode_t mode, bool keep_mode, std::string* temp) {
  static unsigned serial = 0;
  const size_t slash = final_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : final_path.substr(0, slash);
  const std::string base = final_path.substr(slash == std::string::npos ? 0 : slash + 1);
  RemoveStaleBesideFiles(dir.empty() ? "/" : dir, base);
  for (int tries = 0; tries < 100; ++tries) {
    *temp = Join(dir.empty() ? "/" : dir, BesideName(base, ++serial));
    int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : mode);
    if (fd >= 0) {
      if (keep_mode) ::fchmod(fd, mode);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  temp->clear();
  return -1;
}

namespace {

uint16_t ErrnoToDos(int e) {
  switch (e) {
    case ENOENT: return doserr::kFileNotFound;
    case ENOTDIR: return doserr::kPathNotFound;
    case EMFILE:
    case ENFILE: return doserr::kTooManyOpenFiles;
    case EEXIST: return doserr::kFileExists;
    default: return doserr::kAccessDenied;
  }
}

void DosStamp(time_t t, uint16_t* time, uint16_t* date) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
    *time = 0;
    *date = 1 << 5 | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {
    *time = uint16_t(23 << 11 | 59 << 5 | 29);
    *date = uint16_t(127 << 9 | 12 << 5 | 31);
    return;
  }
  *time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *date = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

void Put16(Dta* d, size_t at, uint16_t v) {
  (*d)[at] = uint8_t(v);
  (*d)[at + 1] = uint8_t(v >> 8);
}
void Put32(Dta* d, size_t at, uint32_t v) {
  Put16(d, at, uint16_t(v));
  Put16(d, at + 2, uint16_t(v >> 16));
}
uint16_t Get16(const Dta& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t Get32(const Dta& d, size_t at) { return Get16(d, at) | uint32_t(Get16(d, at + 2)) << 16; }

}  // namespace

std::optional<std::string> DosNameForHost(const std::string& host_name) {
  std::string_view base, ext;
  if (host_name.empty() || !SplitName(host_name, &base, &ext) || base.empty()) return std::nullopt;
  if (host_name.back() == '.') return std::nullopt;  // DOS could not tell it from the name without
  for (char c : host_name)
    if (c != '.' && !NameChar(c, false)) return std::nullopt;
  bool fits = (base.size() <= 8 && ext.size() <= 3) || (host_name.size() <= 12 && !ext.empty());
  if (!fits) return std::nullopt;
  return UpperAll(host_name);
}

void BeginDtaSearch(Dta* dta, uint8_t drive_number, uint8_t attributes, uint32_t search) {
  dta->fill(0);
  (*dta)[0] = drive_number;
  (*dta)[0x0C] = attributes;
  Put16(dta, 0x0D, 0);
  Put32(dta, 0x0F, search);
}

uint32_t DtaSearch(const Dta& dta) { return Get32(dta, 0x0F); }
uint16_t DtaNextIndex(const Dta& dta) { return Get16(dta, 0x0D); }

void PutFoundInDta(Dta* dta, uint16_t next_index, uint8_t attributes, uint16_t time, uint16_t date, uint32_t size,
                   const std::string& name) {
  Put16(dta, 0x0D, next_index);
  (*dta)[0x15] = attributes;
  Put16(dta, 0x16, time);
  Put16(dta, 0x18, date);
  Put32(dta, 0x1A, size);
  std::memset(dta->data() + 0x1E, 0, 13);
  std::memcpy(dta->data() + 0x1E, name.data(), std::min<size_t>(name.size(), 12));
}

bool DosWildcardMatch(const std::string& name, const std::string& pattern) {
  std::string n = Fcb(name), p = Fcb(pattern);
  for (size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// A DOS path taken apart: the directories (walked on the host) and the
// final name with the host entry it denotes, if any.
struct HostFs::Path {
  char drive = 0;
  std::vector<std::string> dirs;  // DOS names below the root
  std::string host_dir;           // canonical host directory holding the final entry
  std::string name;               // final component, normalised; empty when the path names a directory
  std::string host_name;          // existing host entry for `name`, or empty
  std::string host_path;          // that entry's host path (a symlink's target)
  bool escapes = false;           // the entry is a symlink leading out of the mount or nowhere
  bool unplaced = false;          // a created file still open and not yet in place (host_path is it)
  std::string placed_path;        // where that file goes when it is put in place
};

HostFs::HostFs(const std::vector<Mount>& mounts, char current_drive, std::map<char, std::string> volume_labels)
    : labels_(std::move(volume_labels)), current_drive_(Upper(current_drive)) {
  for (const auto& m : mounts) {
    char l = Upper(m.letter);
    if (l < 'C' || l > 'Z') continue;
    struct stat st {};
    auto root = Canonical(m.host_dir);
    if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    roots_[l] = *root;
    cwd_[l] = {};
  }
  handles_[0].kind = handles_[1].kind = handles_[2].kind = HandleKind::kConsole;
  handles_[3].kind = handles_[4].kind = HandleKind::kNull;
}

HostFs::~HostFs() {
  // A created file the program did not close is not finished: the run
  // ended in the middle of it.
  for (auto& h : handles_)
    if (h.kind == HandleKind::kFile) PassOn(h), DropNewFile(h), ::close(h.fd);
}

bool HostFs::IsDrive(char letter) const { return roots_.count(Upper(letter)) != 0; }

char HostFs::LastDrive() const { return roots_.empty() ? 0 : roots_.rbegin()->first; }

bool HostFs::SetCurrentDrive(char letter) {
  if (!IsDrive(letter)) return false;
  current_drive_ = Upper(letter);
  return true;
}

bool HostFs::Inside(const std::string& root, const std::string& canonical) const {
  if (root == "/") return true;
  return canonical == root || (canonical.size() > root.size() && canonical.compare(0, root.size(), root) == 0 &&
                               canonical[root.size()] == '/');
}

uint16_t HostFs::Resolve(const std::string& dos_path, bool wildcards, Path* out) const {
  return ResolveAs(dos_path, wildcards, false, out);
}

uint16_t HostFs::ResolveAs(const std::string& dos_path, bool wildcards, bool as_dir, Path* out) const {
  if (dos_path.size() > kMaxPath || dos_path.empty()) return doserr::kPathNotFound;
  std::string p = dos_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  char drive = current_drive_;
  size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    drive = Upper(p[0]);
    i = 2;
  }
  auto root = roots_.find(drive);
  if (root == roots_.end()) return doserr::kInvalidDrive;
  out->drive = drive;

  std::vector<std::string> parts;
  if (i < p.size() && p[i] == '\\') {
    ++i;
  } else {
    parts = cwd_.at(drive);
  }
  std::vector<std::string> tokens;
  for (size_t at = i;;) {
    size_t bs = p.find('\\', at);
    tokens.push_back(p.substr(at, bs == std::string::npos ? std::string::npos : bs - at));
    if (bs == std::string::npos) break;
    at = bs + 1;
  }
  if (tokens.size() == 1 && tokens[0].empty()) tokens.clear();  // "C:" or "C:\"

  std::string final_token;
  bool has_final = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const std::string& t = tokens[k];
    bool last = k + 1 == tokens.size();
    if (t.empty()) {
      if (!last) return doserr::kPathNotFound;  // "\\" inside a path
      continue;
    }
    if (t == ".") continue;
    if (t == "..") {
      if (!parts.empty()) parts.pop_back();  // the root's parent is the root
      continue;
    }
    if (last && !as_dir) {
      final_token = t;
      has_final = true;
      continue;
    }
    std::string n;
    if (!NormalizeName(t, false, &n)) return doserr::kPathNotFound;
    parts.push_back(n);
  }

  // Walk the directories on the host, checking at every step that the
  // canonical path (symlinks followed) is still inside the mount.
  std::string host = root->second;
  for (const auto& part : parts) {
    auto name = LookUp(host, part);
    if (!name) return doserr::kPathNotFound;
    auto canon = Canonical(Join(host, *name));
    if (!canon) return doserr::kPathNotFound;
    if (!Inside(root->second, *canon)) return doserr::kAccessDenied;
    struct stat st {};
    if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return doserr::kPathNotFound;
    host = *canon;
  }
  out->dirs = parts;
  out->host_dir = host;
  out->name.clear();
  out->host_name.clear();
  out->host_path.clear();
  out->escapes = false;
  out->unplaced = false;
  out->placed_path.clear();
  if (!has_final) return 0;

  if (!NormalizeName(final_token, wildcards, &out->name)) return doserr::kFileNotFound;
  if (out->name.find_first_of("*?") != std::string::npos) return 0;
  if (const OpenFile* f = Unplaced(host, out->name)) {
    out->host_name = f->new_temp.substr(f->new_temp.rfind('/') + 1);
    out->host_path = f->new_temp;
    out->unplaced = true;
    out->placed_path = f->new_final;
    return 0;
  }
  auto name = LookUp(host, out->name);
  if (!name) return 0;
  out->host_name = *name;
  std::string full = Join(host, *name);
  struct stat lst {};
  if (::lstat(full.c_str(), &lst) != 0) return 0;
  if (S_ISLNK(lst.st_mode)) {
    auto canon = Canonical(full);
    if (!canon || !Inside(root->second, *canon)) {
      out->escapes = true;
      return 0;
    }
    out->host_path = *canon;
  } else {
    out->host_path = full;
  }
  return 0;
}

void HostFs::ReadInstead(const std::string& host_path, const std::string& instead) {
  read_instead_[host_path] = instead;
}

uint16_t HostFs::HostPath(const std::string& dos_path, std::string* out) const {
  Path p;
  if (uint16_t err = Resolve(dos_path, false, &p)) return err;
  if (p.escapes) return doserr::kAccessDenied;
  if (p.name.empty()) *out = p.host_dir;
  else if (p.unplaced) *out = p.placed_path;
  else if (!p.host_path.empty()) *out = p.host_path;
  else *out = Join(p.host_dir, p.name);
  return 0;
}

uint16_t HostFs::AllocHandle(uint16_t* handle) const {
  for (uint16_t h = 0; h < kHandles; ++h) {
    if (handles_[h].kind == HandleKind::kFree) {
      *handle = h;
      return 0;
    }
  }
  return doserr::kTooManyOpenFiles;
}

uint16_t HostFs::CurrentDir(char letter, std::string* out) const {
  char l = letter ? Upper(letter) : current_drive_;
  auto it = cwd_.find(l);
  if (it == cwd_.end()) return doserr::kInvalidDrive;
  out->clear();
  for (const auto& p : it->second) {
    if (!out->empty()) *out += '\\';
    *out += p;
  }
  return 0;
}

namespace {
size_t DosPathLength(const std::vector<std::string>& parts) {
  size_t n = 0;
  for (const auto& p : parts) n += p.size() + 1;
  return n ? n - 1 : 0;
}
}  // namespace

uint16_t HostFs::ChangeDir(const std::string& path) {
  Path p;
  if (uint16_t e = ResolveAs(path, false, true, &p)) return e;
  if (DosPathLength(p.dirs) > kMaxCurrentDir) return doserr::kPathNotFound;
  cwd_[p.drive] = p.dirs;
  return 0;
}

uint16_t HostFs::MakeDir(const std::string& path) {
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive || e == doserr::kFileNotFound) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty() || IsDeviceName(p.name) || !p.host_name.empty()) return doserr::kAccessDenied;
  if (DosPathLength(p.dirs) + 1 + p.name.size() > kMaxCurrentDir) return doserr::kPathNotFound;
  if (::mkdir(Join(p.host_dir, p.name).c_str(), 0777) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? doserr::kPathNotFound : doserr::kAccessDenied;
  }
  return 0;
}

uint16_t HostFs::RemoveDir(const std::string& path) {
  Path p;
  uint16_t e = ResolveAs(path, false, true, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (p.dirs.empty()) return doserr::kAccessDenied;  // the root
  const auto& cwd = cwd_.at(p.drive);
  if (cwd.size() >= p.dirs.size() && std::equal(p.dirs.begin(), p.dirs.end(), cwd.begin()))
    return doserr::kCurrentDirectory;
  if (::rmdir(p.host_dir.c_str()) != 0) return doserr::kAccessDenied;  // not empty, or not ours to remove
  return 0;
}

uint16_t HostFs::Open(const std::string& path, uint8_t access, uint16_t* handle) {
  PassOnAll();
  if (access > 2) return doserr::kInvalidAccess;
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;
  uint16_t h;
  if (IsDeviceName(p.name)) {
    if (uint16_t err = AllocHandle(&h)) return err;
    handles_[h] =
        OpenHandle(p.name.rfind("CON", 0) == 0 ? HandleKind::kConsole : HandleKind::kNull, -1, access, p.drive);
    *handle = h;
    return 0;
  }
  if (p.host_name.empty()) return doserr::kFileNotFound;
  if (p.escapes) return doserr::kAccessDenied;
  struct stat st {};
  if (::stat(p.host_path.c_str(), &st) != 0) return doserr::kFileNotFound;
  if (!S_ISREG(st.st_mode)) return doserr::kAccessDenied;
  // Read-only is the host's write permission; checked here because a
  // privileged host user would be let through by the kernel.
  if (access != 0 && !(st.st_mode & S_IWUSR)) return doserr::kAccessDenied;
  if (access != 0 && Held(p.host_path, path)) return doserr::kSharingViolation;
  if (uint16_t err = AllocHandle(&h)) return err;
  int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  const auto instead = access == 0 ? read_instead_.find(p.host_path) : read_instead_.end();
  int fd = ::open(instead != read_instead_.end() ? instead->second.c_str() : p.host_path.c_str(),
                  flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoToDos(errno) == doserr::kFileExists ? doserr::kAccessDenied : ErrnoToDos(errno);
  handles_[h] = OpenHandle(HandleKind::kFile, fd, access, p.drive);
  *handle = h;
  return 0;
}

uint16_t HostFs::Create(const std::string& path, uint16_t attributes, bool must_be_new, uint16_t* handle) {
  PassOnAll();
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive || e == doserr::kFileNotFound) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;
  if (attributes & (dosattr::kVolume | dosattr::kDirectory)) return doserr::kAccessDenied;
  uint16_t h;
  if (uint16_t err = AllocHandle(&h)) return err;
  if (IsDeviceName(p.name)) {
    handles_[h] =
        OpenHandle(p.name.rfind("CON", 0) == 0 ? HandleKind::kConsole : HandleKind::kNull, -1, 2, p.drive);
    *handle = h;
    return 0;
  }
  int fd;
  std::string temp, final_path;
  if (!p.host_name.empty()) {
    if (must_be_new) return doserr::kFileExists;
    read_instead_.erase(p.host_path);
    if (p.escapes) return doserr::kAccessDenied;
    struct stat st {};
    if (::stat(p.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
      return doserr::kAccessDenied;
    if (Held(p.host_path, path)) return doserr::kSharingViolation;
    if (p.unplaced) {
      // Created again before it is in place: the new file is cut.
      fd = ::open(p.host_path.c_str(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    } else {
      final_path = p.host_path;
      // A directory the host does not let us add to refuses it too: cut in
      // place, the old file would be lost before the new one is whole.
      fd = CreateBesideFile(final_path, st.st_mode & 07777, true, &temp);
    }
  } else {
    final_path = Join(p.host_dir, p.name);
    fd = CreateBesideFile(final_path, 0666, false, &temp);
  }
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return must_be_new ? doserr::kFileExists : doserr::kAccessDenied;
    return err == ENOENT ? doserr::kPathNotFound : ErrnoToDos(err);
  }
  if (attributes & dosattr::kReadOnly) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & ~mode_t(0222));
  }
  handles_[h] = OpenHandle(HandleKind::kFile, fd, 2, p.drive);
  if (!temp.empty()) {
    OpenFile& f = handles_[h];
    f.new_dir = p.host_dir;
    f.new_name = p.name;
    f.new_temp = temp;
    f.new_final = final_path;
  }
  DropReadAheadOf(handles_[h]);  // the file may be open on another handle, now cut
  *handle = h;
  return 0;
}

uint16_t HostFs::CreateUnique(const std::string& dir, uint16_t attributes, uint16_t* handle, std::string* name) {
  PassOnAll();
  if (attributes & (dosattr::kVolume | dosattr::kDirectory)) return doserr::kAccessDenied;
  static uint32_t serial = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    // The process and a count spread the names; the exclusive create below
    // is what makes one unique.
    const uint32_t mixed = uint32_t(::getpid()) * 0x9E3779B1u + ++serial * 0x85EBCA6Bu + uint32_t(::time(nullptr));
    char part[9];
    std::snprintf(part, sizeof part, "%08X", unsigned(mixed));
    Path p;
    uint16_t e = Resolve(dir + part, false, &p);
    if (e == doserr::kInvalidDrive || e == doserr::kFileNotFound) return doserr::kPathNotFound;
    if (e) return e;
    if (!p.host_name.empty() || p.unplaced) continue;
    uint16_t h;
    if (uint16_t err = AllocHandle(&h)) return err;
    const int fd = ::open(Join(p.host_dir, p.name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          (attributes & dosattr::kReadOnly) ? 0444 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno == ENOENT ? doserr::kPathNotFound : ErrnoToDos(errno);
    }
    handles_[h] = OpenHandle(HandleKind::kFile, fd, 2, p.drive);
    *handle = h;
    *name = p.name;
    return 0;
  }
  return doserr::kAccessDenied;
}

const HostFs::OpenFile* HostFs::Unplaced(const std::string& host_dir, const std::string& dos_name) const {
  for (const OpenFile& f : handles_)
    if (f.kind == HandleKind::kFile && !f.new_temp.empty() && f.new_name == dos_name && f.new_dir == host_dir)
      return &f;
  return nullptr;
}

bool HostFs::PlaceNewFile(OpenFile& f) {
  if (f.new_temp.empty()) return true;
  const bool placed = ::rename(f.new_temp.c_str(), f.new_final.c_str()) == 0;
  if (!placed) ::unlink(f.new_temp.c_str());
  f.new_dir.clear();
  f.new_name.clear();
  f.new_temp.clear();
  f.new_final.clear();
  return placed;
}

void HostFs::DropNewFile(OpenFile& f) {
  if (f.new_temp.empty()) return;
  ::unlink(f.new_temp.c_str());
  f.new_dir.clear();
  f.new_name.clear();
  f.new_temp.clear();
  f.new_final.clear();
}

uint16_t HostFs::Delete(const std::string& path) {
  PassOnAll();
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;
  if (IsDeviceName(p.name)) return doserr::kAccessDenied;
  if (p.host_name.empty()) return doserr::kFileNotFound;
  if (p.escapes) return doserr::kAccessDenied;
  if (p.unplaced) {
    // Deleted while it is still written: the name goes, old file and new.
    for (OpenFile& f : handles_) {
      if (f.kind != HandleKind::kFile || f.new_temp != p.host_path) continue;
      struct stat old {};
      if (::lstat(f.new_final.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::unlink(f.new_final.c_str()) != 0)
        return ErrnoToDos(errno);
      DropNewFile(f);
    }
    return 0;
  }
  struct stat st {};
  if (::stat(p.host_path.c_str(), &st) != 0) return doserr::kFileNotFound;
  if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return doserr::kAccessDenied;
  if (Held(p.host_path, path)) return doserr::kSharingViolation;
  if (::unlink(Join(p.host_dir, p.host_name).c_str()) != 0) return ErrnoToDos(errno);
  read_instead_.erase(p.host_path);
  return 0;
}

void HostFs::HoldForDrive(int slot, const std::string& host_path) {
  if (slot >= 0 && slot < int(held_.size())) held_[size_t(slot)] = host_path;
}

bool HostFs::Held(const std::string& host_path, const std::string& dos_path) const {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return false;
  for (size_t slot = 0; slot < held_.size(); ++slot) {
    struct stat drive {};
    if (held_[slot].empty() || ::stat(held_[slot].c_str(), &drive) != 0) continue;
    if (drive.st_dev == st.st_dev && drive.st_ino == st.st_ino) {
      if (on_held) on_held(dos_path, int(slot));
      return true;
    }
  }
  return false;
}

uint16_t HostFs::Rename(const std::string& from, const std::string& to) {
  PassOnAll();
  auto drive_of = [this](const std::string& s) { return s.size() >= 2 && s[1] == ':' ? Upper(s[0]) : current_drive_; };
  if (drive_of(from) != drive_of(to)) return doserr::kNotSameDevice;
  Path a, b;
  uint16_t e = Resolve(from, false, &a);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (a.name.empty()) return doserr::kPathNotFound;
  if (a.host_name.empty()) return doserr::kFileNotFound;
  if (a.escapes || a.unplaced || IsDeviceName(a.name)) return doserr::kAccessDenied;
  e = Resolve(to, false, &b);
  if (e == doserr::kFileNotFound) return doserr::kPathNotFound;
  if (e) return e;
  if (b.name.empty()) return doserr::kPathNotFound;
  if (!b.host_name.empty() || IsDeviceName(b.name)) return doserr::kAccessDenied;
  if (Held(a.host_path, from)) return doserr::kSharingViolation;
  if (::rename(Join(a.host_dir, a.host_name).c_str(), Join(b.host_dir, b.name).c_str()) != 0)
    return doserr::kAccessDenied;
  read_instead_.erase(a.host_path);
  read_instead_.erase(Join(b.host_dir, b.name));
  return 0;
}

uint16_t HostFs::GetAttributes(const std::string& path, uint16_t* attributes) {
  PassOnAll();
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;
  if (p.host_name.empty()) return doserr::kFileNotFound;
  if (p.escapes) return doserr::kAccessDenied;
  struct stat st {};
  if (::stat(p.host_path.c_str(), &st) != 0) return doserr::kFileNotFound;
  if (S_ISDIR(st.st_mode)) {
    *attributes = dosattr::kDirectory;
  } else {
    *attributes = dosattr::kArchive | ((st.st_mode & S_IWUSR) ? 0 : dosattr::kReadOnly);
  }
  return 0;
}

uint16_t HostFs::SetAttributes(const std::string& path, uint16_t attributes) {
  PassOnAll();
  Path p;
  uint16_t e = Resolve(path, false, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;
  if (p.host_name.empty()) return doserr::kFileNotFound;
  if (p.escapes || (attributes & (dosattr::kVolume | dosattr::kDirectory))) return doserr::kAccessDenied;
  struct stat st {};
  if (::stat(p.host_path.c_str(), &st) != 0) return doserr::kFileNotFound;
  if (S_ISDIR(st.st_mode)) return 0;  // a directory keeps its host permissions
  mode_t mode = (attributes & dosattr::kReadOnly) ? st.st_mode & ~mode_t(0222) : st.st_mode | S_IWUSR;
  if (::chmod(p.host_path.c_str(), mode & 07777) != 0) return doserr::kAccessDenied;
  return 0;
}

HostFs::HandleKind HostFs::Kind(uint16_t handle) const {
  return handle < kHandles ? handles_[handle].kind : HandleKind::kFree;
}

uint16_t HostFs::Close(uint16_t handle) {
  if (Kind(handle) == HandleKind::kFree) return doserr::kInvalidHandle;
  OpenFile& f = handles_[handle];
  bool kept = true;
  if (f.kind == HandleKind::kFile) {
    kept = PassOn(f) && !f.write_failed;
    // A created file goes into place only whole; otherwise the name keeps
    // what it held.
    if (kept) kept = PlaceNewFile(f);
    else DropNewFile(f);
    ::close(f.fd);
  }
  // The buffers serve the next file: a fresh one a file cost more than its reads.
  if (!f.ahead.empty()) spare_ahead_ = std::move(f.ahead);
  if (!f.behind.empty()) spare_behind_ = std::move(f.behind);
  f = OpenFile{};
  return kept ? 0 : doserr::kAccessDenied;
}

uint16_t HostFs::Commit(uint16_t handle) {
  if (Kind(handle) == HandleKind::kFree) return doserr::kInvalidHandle;
  OpenFile& f = handles_[handle];
  if (f.kind != HandleKind::kFile) return 0;
  return PassOn(f) && !f.write_failed && PlaceNewFile(f) ? 0 : doserr::kAccessDenied;
}

bool HostFs::PassOn(OpenFile& f) {
  size_t done = 0;
  while (done < f.behind_len) {
    ssize_t n = ::pwrite(f.fd, f.behind.data() + done, f.behind_len - done, off_t(f.behind_at + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool all = done == f.behind_len;
  f.behind_len = 0;
  if (!all) f.write_failed = true;
  return all;
}

void HostFs::PassOnAll() {
  for (OpenFile& f : handles_)
    if (f.behind_len) PassOn(f);
}

size_t HostFs::HeldBack(char drive) const {
  size_t n = 0;
  for (const OpenFile& f : handles_)
    if (f.drive == drive) n += f.behind_len;
  return n;
}

bool HostFs::RoomToGather(const OpenFile& f) const {
  struct statvfs v {};
  if (::fstatvfs(f.fd, &v) != 0) return false;
  const uint64_t room = uint64_t(v.f_bavail) * v.f_frsize;
  return room >= HeldBack(f.drive) + 2 * kWriteBehind;
}

std::vector<uint8_t> HostFs::Buffer(std::vector<uint8_t>& spare, size_t size) {
  std::vector<uint8_t> b = std::move(spare);
  spare.clear();
  b.resize(size);
  return b;
}

void HostFs::Sync() {
  PassOnHeld();
  for (OpenFile& f : handles_)
    if (f.kind == HandleKind::kFile && !f.write_failed) PlaceNewFile(f);
}

void HostFs::PassOnHeld() {
  PassOnAll();
  DropReadAhead();
}

void HostFs::DropReadAhead() {
  for (OpenFile& f : handles_) f.ahead_len = 0;
}

void HostFs::DropReadAheadOf(const OpenFile& f) {
  for (OpenFile& g : handles_)
    if (g.kind == HandleKind::kFile && g.dev == f.dev && g.ino == f.ino) g.ahead_len = 0;
}

HostFs::OpenFile HostFs::OpenHandle(HandleKind kind, int fd, uint8_t access, char drive) {
  OpenFile f;
  f.kind = kind;
  f.fd = fd;
  f.access = access;
  f.drive = drive;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    f.dev = uint64_t(st.st_dev);
    f.ino = uint64_t(st.st_ino);
  }
  return f;
}

uint16_t HostFs::Read(uint16_t handle, void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (Kind(handle) != HandleKind::kFile) return doserr::kInvalidHandle;
  OpenFile& f = handles_[handle];
  if (f.access == 1) return doserr::kAccessDenied;
  if (f.pos < 0) return doserr::kAccessDenied;
  PassOnAll();  // this file's own writes, or another handle's on it
  // What was written here did not all reach the file: its bytes are not
  // what the program wrote, and must not be taken for them.
  if (f.write_failed) return doserr::kAccessDenied;
  auto* out = static_cast<uint8_t*>(buffer);
  const bool sequential = f.pos == f.next_read;
  while (*done < count) {
    const size_t want = count - *done;
    if (f.ahead_len && f.pos >= f.ahead_at && f.pos < f.ahead_at + int64_t(f.ahead_len)) {
      const size_t at = size_t(f.pos - f.ahead_at);
      const size_t n = std::min(want, f.ahead_len - at);
      std::memcpy(out + *done, f.ahead.data() + at, n);
      *done += n;
      f.pos += int64_t(n);
      continue;
    }
    const bool fill = sequential && want < kReadAhead;
    if (fill && f.ahead.empty()) f.ahead = Buffer(spare_ahead_, kReadAhead);
    uint8_t* into = fill ? f.ahead.data() : out + *done;
    ssize_t n = ::pread(f.fd, into, fill ? kReadAhead : want, off_t(f.pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f.next_read = f.pos;
      return *done ? 0 : doserr::kAccessDenied;
    }
    if (n == 0) break;
    if (fill) {
      f.ahead_at = f.pos;
      f.ahead_len = size_t(n);
      continue;
    }
    *done += size_t(n);
    f.pos += n;
  }
  f.next_read = f.pos;
  return 0;
}

uint16_t HostFs::Write(uint16_t handle, const void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (Kind(handle) != HandleKind::kFile) return doserr::kInvalidHandle;
  OpenFile& f = handles_[handle];
  if (f.access == 0 || f.pos < 0) return doserr::kAccessDenied;
  f.written = true;
  DropReadAheadOf(f);
  // Bytes of an earlier write are lost: nothing after them may look written.
  if (f.write_failed) return 0;
  if (count == 0) return PassOn(f) && ::ftruncate(f.fd, off_t(f.pos)) == 0 ? 0 : doserr::kAccessDenied;
  // DOS files end at 4 GiB.
  count = size_t(std::min<int64_t>(int64_t(count), int64_t(UINT32_MAX) - f.pos));
  const auto* in = static_cast<const uint8_t*>(buffer);
  const bool follows = f.behind_len && f.pos == f.behind_at + int64_t(f.behind_len);
  if (f.behind_len && (!follows || f.behind_len + count > kWriteBehind) && !PassOn(f)) return 0;
  if (count < kWriteBehind && (f.behind_len || RoomToGather(f))) {
    if (f.behind.empty()) f.behind = Buffer(spare_behind_, kWriteBehind);
    if (f.behind_len == 0) f.behind_at = f.pos;
    std::memcpy(f.behind.data() + f.behind_len, in, count);
    f.behind_len += count;
    f.pos += int64_t(count);
    *done = count;
    return 0;
  }
  while (*done < count) {
    ssize_t n = ::pwrite(f.fd, in + *done, count - *done, off_t(f.pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // disk full: DOS reports the short count, not an error
    *done += size_t(n);
    f.pos += n;
  }
  // A created file that could not take all it was given is not whole: it
  // is not to replace what its name holds.
  if (*done < count && !f.new_temp.empty()) f.write_failed = true;
  return 0;
}

uint16_t HostFs::Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  if (Kind(handle) == HandleKind::kFree) return doserr::kInvalidHandle;
  OpenFile& f = handles_[handle];
  if (origin > 2) return doserr::kInvalidFunction;
  if (f.kind != HandleKind::kFile) {
    *position = 0;
    return 0;
  }
  int64_t base = 0;
  if (origin == 0) {
    f.pos = int64_t(uint32_t(offset));
  } else {
    if (origin == 1) {
      base = f.pos;
    } else {
      struct stat st {};
      PassOn(f);
      if (::fstat(f.fd, &st) != 0) return doserr::kAccessDenied;
      base = st.st_size;
    }
    f.pos = base + offset;
  }
  *position = uint32_t(f.pos);  // a position before the start shows as DOS does, modulo 2^32
  return 0;
}

uint16_t HostFs::FileInfo(uint16_t handle, uint8_t* drive, bool* written) const {
  if (Kind(handle) != HandleKind::kFile) return doserr::kInvalidHandle;
  *drive = uint8_t(handles_[handle].drive - 'A');
  *written = handles_[handle].written;
  return 0;
}

uint16_t HostFs::FindFirst(const std::string& pattern, uint8_t attributes, Dta* dta) {
  PassOnAll();
  Path p;
  uint16_t e = Resolve(pattern, true, &p);
  if (e == doserr::kInvalidDrive) return doserr::kPathNotFound;
  if (e == doserr::kFileNotFound) return doserr::kNoMoreFiles;
  if (e) return e;
  if (p.name.empty()) return doserr::kPathNotFound;

  Search s;
  if (attributes == dosattr::kVolume) {
    // Only the label, which lives in the root.
    auto it = labels_.find(p.drive);
    if (p.dirs.empty() && it != labels_.end() && !it->second.empty()) {
      std::string l = UpperAll(it->second.substr(0, 11));
      if (l.size() > 8) l = l.substr(0, 8) + "." + l.substr(8);
      if (DosWildcardMatch(l, p.name)) s.found.push_back(Found{l, dosattr::kVolume, 0, 1 << 5 | 1, 0});
    }
  } else {
    struct stat dst {};
    ::stat(p.host_dir.c_str(), &dst);
    uint16_t dt, dd;
    DosStamp(dst.st_mtime, &dt, &dd);
    if (!p.dirs.empty() && (attributes & dosattr::kDirectory)) {
      for (const char* dots : {".", ".."})
        if (DosWildcardMatch(dots, p.name)) s.found.push_back(Found{dots, dosattr::kDirectory, dt, dd, 0});
    }
    const std::string& root = roots_.at(p.drive);
    for (auto& [dos, host] : ListDir(p.host_dir)) {
      if (!DosWildcardMatch(dos, p.name)) continue;
      std::string full = Join(p.host_dir, host);
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        auto canon = Canonical(full);
        if (!canon || !Inside(root, *canon) || ::stat(canon->c_str(), &st) != 0) continue;
      }
      uint8_t attr;
      if (S_ISDIR(st.st_mode)) {
        if (!(attributes & dosattr::kDirectory)) continue;
        attr = dosattr::kDirectory;
      } else if (S_ISREG(st.st_mode)) {
        attr = dosattr::kArchive | ((st.st_mode & S_IWUSR) ? 0 : dosattr::kReadOnly);
      } else {
        continue;  // devices, pipes and sockets are not files to DOS
      }
      uint16_t t, d;
      DosStamp(st.st_mtime, &t, &d);
      uint32_t size = attr & dosattr::kDirectory ? 0 : uint32_t(std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX));
      s.found.push_back(Found{dos, attr, t, d, size});
    }
    // Created files not yet in place show under their names as they are now.
    const size_t first = s.found.size() - std::count_if(s.found.begin(), s.found.end(), [](const Found& f) {
                                            return f.name != "." && f.name != "..";
                                          });
    for (const OpenFile& f : handles_) {
      if (f.kind != HandleKind::kFile || f.new_temp.empty() || f.new_dir != p.host_dir) continue;
      if (!DosWildcardMatch(f.new_name, p.name)) continue;
      struct stat st {};
      if (::fstat(f.fd, &st) != 0) continue;
      uint16_t t, d;
      DosStamp(st.st_mtime, &t, &d);
      Found now{f.new_name, uint8_t(dosattr::kArchive | ((st.st_mode & S_IWUSR) ? 0 : dosattr::kReadOnly)), t, d,
                uint32_t(std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX))};
      auto at = std::lower_bound(s.found.begin() + std::ptrdiff_t(first), s.found.end(), now,
                                 [](const Found& x, const Found& y) { return x.name < y.name; });
      if (at != s.found.end() && at->name == now.name) *at = now;
      else s.found.insert(at, now);
    }
  }
  if (s.found.empty()) return doserr::kNoMoreFiles;

  if (searches_.size() >= kMaxSearches) searches_.erase(searches_.begin());  // the oldest
  uint32_t id = next_search_++;
  if (next_search_ == 0) next_search_ = 1;
  searches_[id] = std::move(s);

  BeginDtaSearch(dta, uint8_t(p.drive - 'A' + 1), attributes, id);
  std::string fcb = Fcb(p.name);
  std::memcpy(dta->data() + 1, fcb.data(), 11);
  return FindNext(dta);
}

uint16_t HostFs::FindNext(Dta* dta) {
  uint32_t id = DtaSearch(*dta);
  uint16_t index = DtaNextIndex(*dta);
  auto it = searches_.find(id);
  if (it == searches_.end()) return doserr::kNoMoreFiles;
  if (index >= it->second.found.size()) {
    searches_.erase(it);
    return doserr::kNoMoreFiles;
  }
  const Found& f = it->second.found[index];
  PutFoundInDta(dta, uint16_t(index + 1), f.attr, f.time, f.date, f.size, f.name);
  return 0;
}

bool HostFs::SpaceOf(char letter, uint64_t* free_bytes, uint64_t* total_bytes) const {
  auto it = roots_.find(Upper(letter));
  if (it == roots_.end()) return false;
  struct statvfs vs {};
  if (::statvfs(it->second.c_str(), &vs) != 0) return false;
  // What the files hold back will take its room when it is passed on.
  const uint64_t free = uint64_t(vs.f_bavail) * vs.f_frsize, held = HeldBack(it->first);
  *free_bytes = free > held ? free - held : 0;
  *total_bytes = uint64_t(vs.f_blocks) * vs.f_frsize;
  return true;
}

}  // namespace machine
