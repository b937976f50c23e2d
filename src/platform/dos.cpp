#include "platform/dos.h"

#include <cstdlib>
#include <vector>

#include "platform/data_segment.h"
#include "platform/dos_call.h"
#include "platform/interrupts.h"
#include "platform/memory.h"

namespace platform::dos {

bool PutPath(uint16_t off, const std::string& path) {
  if (path.size() > kPathChars) return false;
  WriteMemory(DataSegment(), off, path.data(), path.size());
  Poke8(DataSegment(), uint16_t(off + path.size()), 0);
  return true;
}

Result PathTooLong() {
  Result res;
  res.error = kErrorPathNotFound;
  return res;
}

Result Finish(const Regs& r) {
  Result res;
  res.ok = !r.carry;
  if (res.ok) res.value = r.ax;
  else res.error = r.ax;
  return res;
}

namespace {

using dataseg::kPathA;
using dataseg::kPathB;
constexpr uint16_t kText = dataseg::kConsoleText;
constexpr uint16_t kTextSize = dataseg::kConsoleTextBytes;

Result PathCall(uint16_t ax, const std::string& path, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.cx = cx;
  r.ds = DataSegment();
  r.dx = kPathA;
  if (!PutPath(kPathA, path)) return PathTooLong();
  Int(0x21, r);
  Result res = Finish(r);
  if (res.ok && ax == 0x4300) res.value = r.cx;
  return res;
}

std::vector<std::string> SplitParams() {
  std::string line;
  uint16_t psp = PspSegment();
  uint8_t len = Peek8(psp, 0x80);
  if (len >= 126) {
    if (auto full = GetEnv("CMDLINE")) {
      // CMDLINE holds the program name first.
      size_t blank = full->find(' ');
      line = blank == std::string::npos ? "" : full->substr(blank);
    }
  }
  if (line.empty()) {
    line.resize(len);
    ReadMemory(psp, 0x81, line.data(), len);
  }
  std::vector<std::string> params;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!cur.empty()) params.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) params.push_back(cur);
  return params;
}

}  // namespace

Result AllocateMemory(uint16_t paragraphs, uint16_t* largest) {
  Regs r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  Int(0x21, r);
  if (r.carry && largest) *largest = r.bx;
  return Finish(r);
}

Result FreeMemory(uint16_t segment) {
  Regs r;
  r.ax = 0x4900;
  r.es = segment;
  Int(0x21, r);
  return Finish(r);
}

Result ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  Regs r;
  r.ax = 0x4A00;
  r.es = segment;
  r.bx = paragraphs;
  Int(0x21, r);
  if (r.carry && largest) *largest = r.bx;
  return Finish(r);
}

Result Open(const std::string& path, uint8_t access) { return PathCall(uint16_t(0x3D00 | access), path); }
Result Create(const std::string& path, uint16_t attributes) { return PathCall(0x3C00, path, attributes); }
Result Delete(const std::string& path) { return PathCall(0x4100, path); }

Result CreateTemp(const std::string& dir, std::string* path, uint16_t attributes) {
  constexpr size_t kNameRoom = 13;  // what DOS puts behind the directory
  if (dir.size() + kNameRoom > kPathChars) return PathTooLong();
  Result res = PathCall(0x5A00, dir, attributes);
  if (res.ok) {
    path->clear();
    for (uint16_t i = 0; i < dataseg::kPathBytes; ++i) {
      const char c = char(Peek8(DataSegment(), uint16_t(kPathA + i)));
      if (!c) break;
      *path += c;
    }
  }
  return res;
}
Result GetAttributes(const std::string& path) { return PathCall(0x4300, path); }
Result SetAttributes(const std::string& path, uint16_t attributes) { return PathCall(0x4301, path, attributes); }
Result ChangeDirectory(const std::string& path) { return PathCall(0x3B00, path); }
Result MakeDirectory(const std::string& path) { return PathCall(0x3900, path); }

int64_t DiskFree(uint8_t drive) {
  Regs r;
  r.ax = 0x3600;
  r.dx = drive;
  Int(0x21, r);
  if (r.ax == 0xFFFF) return -1;
  return int64_t(r.ax) * r.bx * r.cx;
}

Result Rename(const std::string& from, const std::string& to) {
  Regs r;
  r.ax = 0x5600;
  r.ds = DataSegment();
  r.dx = kPathA;
  r.es = DataSegment();
  r.di = kPathB;
  if (!PutPath(kPathA, from) || !PutPath(kPathB, to)) return PathTooLong();
  Int(0x21, r);
  return Finish(r);
}

Result Read(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
  Regs r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.ds = seg;
  r.dx = off;
  Int(0x21, r);
  return Finish(r);
}

Result Write(uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
  Regs r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.ds = seg;
  r.dx = off;
  Int(0x21, r);
  return Finish(r);
}

Result Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  Regs r;
  r.ax = uint16_t(0x4200 | origin);
  r.bx = handle;
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(offset);
  Int(0x21, r);
  if (!r.carry && position) *position = uint32_t(r.dx) << 16 | r.ax;
  return Finish(r);
}

Result Close(uint16_t handle) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = handle;
  Int(0x21, r);
  return Finish(r);
}

uint8_t CurrentDrive() {
  Regs r;
  r.ax = 0x1900;
  Int(0x21, r);
  return r.al();
}

void SetCurrentDrive(uint8_t drive) {
  Regs r;
  r.ax = 0x0E00;
  r.dx = drive;
  Int(0x21, r);
}

std::optional<std::string> CurrentDirectory(uint8_t drive) {
  Regs r;
  r.ax = 0x4700;
  r.dx = drive;
  r.ds = DataSegment();
  r.si = kPathA;
  Int(0x21, r);
  if (r.carry) return std::nullopt;
  std::string s;
  for (uint16_t i = 0; i < 64; ++i) {
    char c = char(Peek8(DataSegment(), uint16_t(kPathA + i)));
    if (!c) break;
    s += c;
  }
  return s;
}

void ResetDisks() {
  Regs r;
  r.ax = 0x0D00;
  Int(0x21, r);
}

uint16_t PspSegment() {
  Regs r;
  r.ax = 0x6200;
  Int(0x21, r);
  return r.bx;
}

uint16_t DataSegment() { return uint16_t(PspSegment() + 0x10); }

namespace {
// Walks the environment; calls `each` with every string, returns the offset
// just past the terminating empty string.
template <class F>
uint16_t WalkEnvironment(uint16_t env, F each) {
  uint16_t off = 0;
  while (off < 0x8000) {
    std::string s;
    while (char c = char(Peek8(env, off++))) s += c;
    if (s.empty()) break;
    each(s);
  }
  return off;
}
}  // namespace

std::string ProgramPath() {
  uint16_t env = Peek16(PspSegment(), 0x2C);
  uint16_t off = WalkEnvironment(env, [](const std::string&) {});
  if (Peek16(env, off) < 1) return "";
  off = uint16_t(off + 2);
  std::string path;
  while (char c = char(Peek8(env, off++))) path += c;
  return path;
}

std::optional<std::string> GetEnv(const std::string& name) {
  std::optional<std::string> found;
  uint16_t env = Peek16(PspSegment(), 0x2C);
  WalkEnvironment(env, [&](const std::string& s) {
    size_t eq = s.find('=');
    if (!found && eq != std::string::npos && s.compare(0, eq, name) == 0 && eq == name.size())
      found = s.substr(eq + 1);
  });
  return found;
}

int ParamCount() { return int(SplitParams().size()); }

std::string ParamStr(int i) {
  if (i == 0) return ProgramPath();
  auto params = SplitParams();
  return i >= 1 && i <= int(params.size()) ? params[size_t(i - 1)] : std::string();
}

void Exit(uint8_t code) {
  Regs r;
  r.ax = uint16_t(0x4C00 | code);
  Int(0x21, r);
  std::abort();  // DOS does not come back from 4Ch
}

FarPtr GetVector(uint8_t n) {
  Regs r;
  r.ax = uint16_t(0x3500 | n);
  Int(0x21, r);
  return FarPtr{r.bx, r.es};
}

void SetVector(uint8_t n, FarPtr handler) {
  Regs r;
  r.ax = uint16_t(0x2500 | n);
  r.ds = handler.seg;
  r.dx = handler.off;
  Int(0x21, r);
}

Version GetVersion() {
  Regs r;
  r.ax = 0x3000;
  Int(0x21, r);
  return Version{r.al(), r.ah(), r.bh()};
}

FarPtr ListOfLists() {
  Regs r;
  r.ax = 0x5200;
  Int(0x21, r);
  return FarPtr{r.bx, r.es};
}

Date GetDate() {
  Regs r;
  r.ax = 0x2A00;
  Int(0x21, r);
  return Date{r.cx, r.dh(), r.dl(), r.al()};
}

Time GetTime() {
  Regs r;
  r.ax = 0x2C00;
  Int(0x21, r);
  return Time{r.ch(), r.cl(), r.dh(), r.dl()};
}

Result GetCountryInfo(uint16_t seg, uint16_t off) {
  Regs r;
  r.ax = 0x3800;
  r.ds = seg;
  r.dx = off;
  Int(0x21, r);
  return Finish(r);
}

void WriteStdout(const std::string& text) {
  for (size_t at = 0; at < text.size(); at += kTextSize) {
    std::string part = text.substr(at, kTextSize);
    WriteMemory(DataSegment(), kText, part.data(), part.size());
    Write(1, DataSegment(), kText, uint16_t(part.size()));
  }
}

void WriteLine(const std::string& text) { WriteStdout(text + "\r\n"); }

}  // namespace platform::dos
