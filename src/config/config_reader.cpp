#include "config/config_reader.h"

#include <cstdlib>

#include "platform/dos.h"
#include "platform/memory.h"

namespace trevilon {

namespace {

constexpr uint8_t kTab = 0x09, kCtrlZ = 0x1A;

// FileBuffer is virtual memory addressed by 16-bit offsets: an index past the
// buffer would silently wrap onto its start, so it is a fault, not a wrap.
void CheckBufferRange(uint32_t index, uint32_t count) {
  if (index > kFileBufferSize || count > kFileBufferSize - index) std::abort();
}

bool InData() { return ConfigReader.Position >= 1 && ConfigReader.Position <= ConfigReader.ByteCount; }

bool IsSeparator(uint8_t c) { return c == kTab || IsLineEnd(c) || c == kCtrlZ || c == ' ' || c == ';'; }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign, then decimal digits or "$" and hex digits, nothing else;
// the value keeps its low 16 bits.
bool ParseNumber(const std::string& s, int16_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') base = 16, ++i;
  if (i == s.size()) return false;
  uint16_t v = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(static_cast<unsigned char>(s[i]));
    if (d < 0 || unsigned(d) >= base) return false;
    v = uint16_t(v * base + unsigned(d));
  }
  if (negative) v = uint16_t(0u - v);
  *value = int16_t(v);
  return true;
}

void FailRead() {
  ConfigReader.Result = ConfigNotReadable;
  ConfigReader.ByteCount = 0;
  ConfigReader.Position = 1;
  ConfigReader.CurrentChar = 0;
  ConfigReader.TokenKind = TokenEnd;
}

// Puts the scan past the end so that every later NextToken gives TokenEnd.
void StopScan() {
  ConfigReader.Position = ConfigReader.ByteCount + 1;
  ConfigReader.CurrentChar = 0;
  ConfigReader.TokenKind = TokenEnd;
}

// A failed or short write never leaves a cut file where a good one was.
void WriteBack(const std::string& name) {
  constexpr uint16_t kReadOnly = 0x01;
  const std::string target = name.substr(0, kConfigNameMax);
  // DOS puts a file it creates over an existing one in place in one step
  // when it is closed whole; one that fails keeps the file that was there.
  auto existing = platform::dos::GetAttributes(target);
  auto created = existing.ok && (existing.value & kReadOnly) ? platform::dos::Result{} : platform::dos::Create(target);
  if (!created.ok) {
    ConfigReader.Result = ConfigNotWritable;
    return;
  }
  uint16_t handle = created.value;
  auto written = platform::dos::Write(handle, ConfigReader.FileBufferSegment, 0, uint16_t(ConfigReader.ByteCount));
  if (!written.ok || written.value != ConfigReader.ByteCount) ConfigReader.Result = ConfigNotWritable;
  if (!platform::dos::Close(handle).ok) ConfigReader.Result = ConfigNotWritable;
}

}  // namespace

uint8_t FileBufferByte(uint32_t index) {
  CheckBufferRange(index, 1);
  return platform::Peek8(ConfigReader.FileBufferSegment, uint16_t(index));
}

void SetFileBufferByte(uint32_t index, uint8_t value) {
  CheckBufferRange(index, 1);
  platform::Poke8(ConfigReader.FileBufferSegment, uint16_t(index), value);
}

void ResetConfigReaderState() {
  const uint16_t segment = ConfigReader.FileBufferSegment;
  ConfigReader = ConfigReaderState{};
  ConfigReader.FileBufferSegment = segment;
}

void NextChar() {
  ConfigReaderState& r = ConfigReader;
  if (r.Position > r.ByteCount) return;  // already past the data
  r.CurrentChar = r.Position < r.ByteCount ? FileBufferByte(r.Position) : 0;
  ++r.Position;
}

void NextToken() {
  ConfigReaderState& r = ConfigReader;
  while (InData() && IsSeparator(r.CurrentChar)) {
    if (r.CurrentChar == ';') {
      while (!IsLineEnd(r.CurrentChar) && r.Position < r.ByteCount) NextChar();
    }
    NextChar();
  }
  if (!InData()) {
    r.TokenKind = TokenEnd;
    return;
  }
  if (r.CurrentChar == '=') {
    r.TokenKind = TokenEquals;
    NextChar();
    return;
  }
  std::string text(1, char(r.CurrentChar));
  for (;;) {
    NextChar();
    if (!InData()) break;
    uint8_t c = r.CurrentChar;
    if (IsLineEnd(c) || c == '=' || c == ';') break;
    if (text.size() < kTokenTextMax) text += char(c);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  r.TokenString = text;
  int16_t number = 0;
  if (ParseNumber(text, &number)) {
    r.TokenKind = TokenNumber;
    r.TokenValue = number;
  } else {
    r.TokenKind = TokenText;
    r.TokenValue = 0;
  }
}

void MarkCorrupt() {
  ConfigReader.Result = ConfigCorrupt;
  ConfigReader.TokenKind = TokenEnd;
}

void LoadConfigBuffer(uint32_t byteCount) {
  ConfigReaderState& r = ConfigReader;
  r.ByteCount = byteCount > kConfigMaxBytes ? kConfigMaxBytes : byteCount;
  r.Position = 0;
  r.Result = ConfigOk;
  r.TextHeapFill = 0;
  r.Truncated = false;
  NextChar();
  NextToken();
}

void OpenConfigFile(const std::string& name) {
  ConfigReaderState& r = ConfigReader;
  r.Position = 0;
  r.Result = ConfigOk;
  r.TextHeapFill = 0;
  r.Truncated = false;
  if (ConfigReader.FileBufferSegment == 0) return FailRead();
  auto opened = platform::dos::Open(name.substr(0, kConfigNameMax), platform::dos::kOpenRead);
  if (!opened.ok) return FailRead();
  uint16_t handle = opened.value;
  // One byte more than is used tells whether the file goes on beyond it.
  auto got = platform::dos::Read(handle, ConfigReader.FileBufferSegment, 0, uint16_t(kConfigReadLimit + 1));
  bool closed = platform::dos::Close(handle).ok;
  if (!got.ok || !closed) return FailRead();
  bool cut = got.value > kConfigReadLimit;
  LoadConfigBuffer(cut ? kConfigReadLimit : got.value);
  r.Truncated = cut;
}

void ReplaceValue(const std::string& text) {
  ConfigReaderState& r = ConfigReader;
  uint32_t start = r.Position == 0 ? 0 : r.Position - 1;
  if (start > r.ByteCount) start = r.ByteCount;
  uint32_t end = start;
  while (end < r.ByteCount) {
    uint8_t c = FileBufferByte(end);
    if (IsLineEnd(c) || c == ';') break;
    ++end;
  }
  uint32_t len = uint32_t(text.size());
  if (len > end - start) {
    uint32_t grow = len - (end - start);
    if (grow > kConfigMaxBytes - r.ByteCount) {
      r.Result = ConfigNotWritable;
      return StopScan();
    }
    uint32_t tail = r.ByteCount - end;
    if (tail > 0) {
      CheckBufferRange(end, tail);
      CheckBufferRange(start + len, tail);
      platform::MoveMemory(ConfigReader.FileBufferSegment, uint16_t(start + len), ConfigReader.FileBufferSegment,
                           uint16_t(end), tail);
    }
    r.ByteCount += grow;
  }
  if (len > 0) {
    CheckBufferRange(start, len);
    platform::WriteMemory(ConfigReader.FileBufferSegment, uint16_t(start), text.data(), len);
  }
  start += len;
  if (start < end) {
    CheckBufferRange(start, end - start);
    platform::FillMemory(ConfigReader.FileBufferSegment, uint16_t(start), ' ', end - start);
    start = end;
  }
  r.Position = start;
  NextChar();
}

bool EntryStart(int16_t* key) {
  ConfigReaderState& r = ConfigReader;
  if (r.TokenKind != TokenNumber && r.TokenKind != TokenHeld) {
    NextToken();
    return false;
  }
  *key = r.TokenValue;
  NextToken();
  if (r.TokenKind != TokenEquals) {
    MarkCorrupt();
    return false;
  }
  return true;
}

void SkipValue() {
  ConfigReaderState& r = ConfigReader;
  while (InData() && !IsLineEnd(r.CurrentChar) && r.CurrentChar != ';') NextChar();
}

bool ValueOnEntryLine() {
  const ConfigReaderState& r = ConfigReader;
  for (uint32_t i = r.Position == 0 ? 0 : r.Position - 1; i < r.ByteCount; ++i) {
    const uint8_t c = FileBufferByte(i);
    if (c == ' ' || c == kTab) continue;
    return !IsLineEnd(c) && c != ';' && c != kCtrlZ;
  }
  return false;
}

void RunEntryLoop(ConfigEntryRoutine routine) {
  while (ConfigReader.Result == ConfigOk && ConfigReader.TokenKind != TokenEnd) routine();
}

uint8_t LoadConfigFile(const std::string& name, ConfigEntryRoutine entryRoutine) {
  OpenConfigFile(name);
  RunEntryLoop(entryRoutine);
  return ConfigReader.Result;
}

uint8_t SaveConfigFile(const std::string& targetName, const std::string& templateName,
                       ConfigEntryRoutine writeRoutine) {
  OpenConfigFile(targetName);
  if (ConfigReader.Result == ConfigNotReadable) OpenConfigFile(templateName);
  // Writing back only the part that was read would cut the file.
  if (ConfigReader.Result == ConfigOk && ConfigReader.Truncated) ConfigReader.Result = ConfigNotWritable;
  RunEntryLoop(writeRoutine);
  if (ConfigReader.Result == ConfigOk) WriteBack(targetName);
  return ConfigReader.Result;
}

}  // namespace trevilon
