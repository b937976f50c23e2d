#include "platform/spawn.h"

#include <vector>

#include "platform/dos.h"
#include "platform/dos_limits.h"
#include "platform/interrupts.h"
#include "platform/memory.h"

namespace platform::spawn {

namespace {

// Where the facility keeps its EXEC parameter block, command tail, program
// path and answers: a part of the program's data segment no other user has.
constexpr uint16_t kBlock = 0x0400;     // 14 bytes: environment, tail, two FCBs
constexpr uint16_t kTail = 0x0410;      // length byte, 126 characters, CR
constexpr uint16_t kProgram = 0x0490;   // ASCIIZ, 160 bytes
constexpr uint16_t kAnswer = 0x0530;    // host names, up to kAnswerSize bytes
constexpr uint16_t kAnswerSize = 0x02D0;
constexpr size_t kPathMax = dos::kPathChars;
static_assert(kProgram + kPathMax < kAnswer);
constexpr uint8_t kCr = 0x0D;
constexpr uint16_t kPspEnvironment = 0x2C;  // segment of the environment in the PSP
constexpr uint32_t kEnvironmentMax = 0x8000;  // DOS keeps an environment below 32 KiB

// The environment strings of the program, in order.
std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> out;
  uint16_t env = Peek16(dos::PspSegment(), kPspEnvironment);
  uint32_t off = 0;
  while (off < kEnvironmentMax) {
    std::string s;
    for (uint8_t c; (c = Peek8(env, uint16_t(off))) != 0 && off < kEnvironmentMax; ++off) s += char(c);
    ++off;
    if (s.empty()) break;
    out.push_back(s);
  }
  return out;
}

// A copy of the environment with CMDLINE set to the whole command line, in a
// block of its own; 0 when DOS has no room for it.
uint16_t EnvironmentWithCmdline(const std::string& program, const std::string& arguments) {
  std::string block;
  for (const auto& s : OwnEnvironment())
    if (s.compare(0, 8, "CMDLINE=") != 0) block += s + '\0';
  block += "CMDLINE=" + program + " " + arguments + '\0';
  block += '\0';
  uint16_t paragraphs = uint16_t((block.size() + 15) / 16);
  if (block.size() > 0xFFF0) return 0;
  dos::Result r = dos::AllocateMemory(paragraphs);
  if (!r.ok) return 0;
  WriteMemory(r.value, 0, block.data(), block.size());
  return r.value;
}

// The path as ASCIIZ where both services take it from.
void PutPath(const std::string& path) {
  const uint16_t ds = dos::DataSegment();
  WriteMemory(ds, kProgram, path.data(), path.size());
  Poke8(ds, uint16_t(kProgram + path.size()), 0);
}

}  // namespace

int Run(const std::string& program, const std::string& arguments) {
  if (program.empty() || program.size() > kPathMax) return kCannotRun;
  const uint16_t ds = dos::DataSegment();
  PutPath(program);

  uint16_t env = 0;
  std::string tail = arguments;
  uint8_t tail_length = uint8_t(tail.size());
  if (tail.size() > kTailMax) {
    env = EnvironmentWithCmdline(program, arguments);
    if (env == 0) return kCannotRun;
    tail.resize(kTailMax);
    tail_length = kLongTail;
  }
  Poke8(ds, kTail, tail_length);
  WriteMemory(ds, uint16_t(kTail + 1), tail.data(), tail.size());
  Poke8(ds, uint16_t(kTail + 1 + tail.size()), kCr);

  // The EXEC parameter block: environment, command tail, two FCBs (none).
  Poke16(ds, kBlock, env);
  Poke16(ds, kBlock + 2, kTail);
  Poke16(ds, kBlock + 4, ds);
  Poke32(ds, kBlock + 6, 0);
  Poke32(ds, kBlock + 10, 0);

  Regs r;
  r.ax = kExec;
  r.ds = ds;
  r.dx = kProgram;
  r.es = ds;
  r.bx = kBlock;
  Int(0x21, r);
  bool started = !r.carry;
  if (env != 0) dos::FreeMemory(env);
  if (!started) return kCannotRun;
  Regs rc;
  rc.ax = kReturnCode;
  Int(0x21, rc);
  return rc.al();
}

std::optional<std::string> HostPath(const std::string& dos_path) {
  if (dos_path.empty() || dos_path.size() > kPathMax) return std::nullopt;
  const uint16_t ds = dos::DataSegment();
  PutPath(dos_path);
  Regs r;
  r.ax = kHostPath;
  r.ds = ds;
  r.dx = kProgram;
  r.es = ds;
  r.di = kAnswer;
  r.cx = kAnswerSize;
  Int(0x21, r);
  if (r.carry || r.cx > kAnswerSize) return std::nullopt;
  std::string out(r.cx, '\0');
  ReadMemory(ds, kAnswer, out.data(), out.size());
  return out;
}

}  // namespace platform::spawn
