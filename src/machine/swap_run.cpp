#include "machine/swap_run.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "machine/disk_formats.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "platform/dos_limits.h"

namespace machine {

namespace {

// The code address of the hook, beside the DOS and XMS entries.
constexpr platform::FarPtr kEntry{0x0400, layout::kDosCodeSegment};
constexpr size_t kPathMax = platform::dos::kPathChars + 1;  // with its NUL
constexpr uint8_t kCr = 0x0D;
constexpr uint32_t kPspEnvironment = 0x2C;  // segment of the environment in the PSP
constexpr uint32_t kEnvironmentMax = 0x8000;

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// The value of `name` in the environment block at segment `env`.
std::optional<std::string> FindVariable(const Memory& mem, uint16_t env, const std::string& name) {
  uint32_t at = uint32_t(env) << 4, end = at + kEnvironmentMax;
  std::optional<std::string> found;
  while (at < end) {
    std::string s;
    for (uint8_t c; at < end && (c = mem.Read8(at)) != 0; ++at) s += char(c);
    ++at;
    if (s.empty()) break;
    if (s.size() > name.size() && s[name.size()] == '=' && s.compare(0, name.size(), name) == 0)
      found = s.substr(name.size() + 1);
  }
  return found;
}

void Fail(platform::Regs& r, uint16_t code) {
  r.carry = true;
  r.ax = code;
}

// The archive converter the program runs by name (any directory): here the
// host's trevilon-dsk does its work.
constexpr char kConverterName[] = "TRVDSK.EXE";

bool IsConverter(const std::string& program) {
  size_t cut = program.find_last_of("\\:");
  std::string base = cut == std::string::npos ? program : program.substr(cut + 1);
  return Upper(base) == kConverterName;
}

// Blank-separated words, "..." keeping blanks in one.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::string w;
    if (s[i] == '"') {
      size_t end = s.find('"', i + 1);
      if (end == std::string::npos) end = s.size();
      w = s.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = s.find(' ', i);
      if (end == std::string::npos) end = s.size();
      w = s.substr(i, end - i);
      i = end;
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace

void SwapRun::Install() {
  dos_handler_ = m_.cpu.Vector(0x21);
  m_.cpu.DefineRoutine(kEntry, [this](platform::Regs& r) { Service(r); });
  m_.cpu.SetVector(0x21, kEntry);
}

std::string SwapRun::ReadAsciiz(uint16_t seg, uint16_t off) const {
  std::string s;
  for (size_t i = 0; i < kPathMax; ++i) {
    uint8_t c = m_.memory.Read8((uint32_t(seg) << 4) + uint16_t(off + i));
    if (c == 0) break;
    s += char(c);
  }
  return s;
}

std::optional<std::string> SwapRun::Environment(const std::string& name) const {
  return FindVariable(m_.memory, m_.memory.Read16((uint32_t(layout::kPspSegment) << 4) + kPspEnvironment), name);
}

std::optional<std::string> SwapRun::HostPath(const std::string& dos_path) const {
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    char d = char(std::tolower(uint8_t(dos_path[0])));
    if (d == 'a' || d == 'b') {
      std::string rest = dos_path.substr(2);
      std::replace(rest.begin(), rest.end(), '\\', '/');
      return std::string(1, d) + ":" + rest;
    }
  }
  std::string out;
  if (m_.dos.HostPath(dos_path, &out) != 0) return std::nullopt;
  return out;
}

void SwapRun::Exec(platform::Regs& r) {
  std::string program = ReadAsciiz(r.ds, r.dx);
  uint32_t block = (uint32_t(r.es) << 4) + r.bx;
  // The parameter block: environment segment, then the tail's offset and segment.
  uint16_t env = m_.memory.Read16(block);
  uint16_t tail_off = m_.memory.Read16(block + 2), tail_seg = m_.memory.Read16(block + 4);
  uint32_t tail = (uint32_t(tail_seg) << 4) + tail_off;
  uint8_t length = m_.memory.Read8(tail);
  SwapRunRequest req;
  req.program = program;
  for (uint8_t i = 0; i < std::min<uint8_t>(length, 126); ++i) {
    char c = char(m_.memory.Read8(tail + 1 + i));
    if (uint8_t(c) == kCr) break;
    req.arguments += c;
  }
  if (length == kLongTail && env != 0) {
    // The whole line is in CMDLINE of the child's environment, program first.
    if (auto line = FindVariable(m_.memory, env, "CMDLINE")) {
      size_t blank = line->find(' ');
      req.arguments = blank == std::string::npos ? "" : line->substr(blank + 1);
    }
  }
  if (IsConverter(program)) {
    ++runs_;
    return_code_ = RunConverter(req.arguments);
    r.carry = false;
    return;
  }
  auto comspec = Environment("COMSPEC");
  if (!comspec || Upper(*comspec) != Upper(program) || !run) return Fail(r, doserr::kFileNotFound);
  ++runs_;
  // What runs sees the files as the program left them, and the program
  // sees what it wrote.
  m_.dos.SyncHostFiles();
  int code = run(req);
  m_.dos.SyncHostFiles();
  if (code == kCannotRun) return Fail(r, doserr::kFileNotFound);
  return_code_ = uint8_t(code);
  r.carry = false;
}

// TRVDSK.EXE ARCHIVE IMAGE.IMD: the archive (any file libdsk reads) as an
// ImageDisk file. Both are DOS paths on drives that stand for host
// directories. Exit code 0 when the file was written, 1 when the archive
// could not be read, 2 for a bad command line.
uint8_t SwapRun::RunConverter(const std::string& arguments) {
  std::vector<std::string> words = Words(arguments);
  if (words.size() != 2) return 2;
  std::string src, dst;
  if (m_.dos.HostPath(words[0], &src) != 0 || m_.dos.HostPath(words[1], &dst) != 0) return 2;
  m_.dos.SyncHostFiles();
  std::string error;
  bool ok = ConvertArchiveToImd(src, dst, &error);
  m_.dos.SyncHostFiles();
  return ok ? 0 : 1;
}

void SwapRun::Service(platform::Regs& r) {
  if (r.ax == kExec) return Exec(r);
  if (r.ax == kHostPath) {
    auto host = HostPath(ReadAsciiz(r.ds, r.dx));
    if (!host) return Fail(r, doserr::kPathNotFound);
    if (host->size() > r.cx) return Fail(r, doserr::kInvalidAccess);
    m_.memory.WriteBlock((uint32_t(r.es) << 4) + r.di, host->data(), host->size());
    r.cx = uint16_t(host->size());
    r.carry = false;
    return;
  }
  if (r.ah() == kGetReturnCode) {
    r.ax = return_code_;  // AH 0: ended normally
    r.carry = false;
    return;
  }
  m_.cpu.CallAsInterrupt(dos_handler_, r);
}

}  // namespace machine
