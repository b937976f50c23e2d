// Arbitrary bytes as a key=value file: scanned with a reading entry routine,
// then rewritten in place with a writing one. Checks the reader's invariants
// and that nothing outside the file text in the buffer is touched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "config/config_reader.h"
#include "machine/machine.h"
#include "platform/memory.h"

namespace {

using namespace trevilon;

constexpr uint16_t kBufferSeg = 0x3000;
constexpr uint8_t kFill = 0xA5;

void CheckState() {
  FUZZ_CHECK(ConfigReader.ByteCount <= kConfigMaxBytes);
  FUZZ_CHECK(ConfigReader.ByteCount <= 65536);
  FUZZ_CHECK(ConfigReader.Position <= ConfigReader.ByteCount + 1);
  FUZZ_CHECK(ConfigReader.TokenString.size() <= kTokenTextMax);
  FUZZ_CHECK(ConfigReader.Result <= ConfigNotWritable);
}

void CheckToken() {
  CheckState();
  uint8_t kind = ConfigReader.TokenKind;
  if (kind == TokenEnd) {
    FUZZ_CHECK(ConfigReader.Position == ConfigReader.ByteCount + 1);
    return;
  }
  FUZZ_CHECK(kind == TokenNumber || kind == TokenText || kind == TokenEquals);
  if (kind == TokenEquals) return;
  const std::string& t = ConfigReader.TokenString;
  FUZZ_CHECK(!t.empty());
  FUZZ_CHECK(t.find_first_of("\r=;") == std::string::npos);
  FUZZ_CHECK(t.back() != ' ' && t.back() != '\t');
  if (kind == TokenText) FUZZ_CHECK(ConfigReader.TokenValue == 0);
}

void ReadEntry() {
  CheckToken();
  int16_t key = 0;
  if (EntryStart(&key)) {
    NextToken();
    CheckToken();
    if (ConfigReader.TokenKind != TokenEnd) NextToken();
  }
  CheckState();
}

// Shorter, equal and longer values, and now and then one long enough to hit
// the growth limit on big inputs.
std::string NewValue(int16_t key) {
  uint16_t k = uint16_t(key);
  if (k % 97 == 0) return std::string(300, 'L');
  return std::string(k % 13, char('a' + k % 26));
}

void WriteEntry() {
  CheckToken();
  int16_t key = 0;
  if (EntryStart(&key)) {
    uint32_t before = ConfigReader.ByteCount;
    if (uint16_t(key) % 5 != 0) ReplaceValue(NewValue(key));
    FUZZ_CHECK(ConfigReader.ByteCount >= before);
    CheckState();
    NextToken();
  }
  CheckState();
}

void RunLoop(ConfigEntryRoutine routine, size_t size) {
  // Every call consumes at least one byte or ends the loop.
  size_t budget = 4 * size + 8;
  while (ConfigReader.Result == ConfigOk && ConfigReader.TokenKind != TokenEnd) {
    FUZZ_CHECK(budget-- > 0);
    routine();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::BareMachine();
  if (size > kConfigMaxBytes) size = kConfigMaxBytes;
  ConfigReader.FileBufferSegment = kBufferSeg;
  ResetConfigReaderState();

  std::vector<uint8_t> buffer(kFileBufferSize, kFill);
  std::copy(data, data + size, buffer.begin());
  platform::WriteMemory(kBufferSeg, 0, buffer.data(), buffer.size());

  LoadConfigBuffer(uint32_t(size));
  CheckToken();
  RunLoop(&ReadEntry, size);
  CheckState();
  std::vector<uint8_t> after(kFileBufferSize);
  platform::ReadMemory(kBufferSeg, 0, after.data(), after.size());
  FUZZ_CHECK(after == buffer);  // reading changes nothing

  LoadConfigBuffer(uint32_t(size));
  RunLoop(&WriteEntry, size);
  CheckState();
  FUZZ_CHECK(ConfigReader.ByteCount >= size);
  platform::ReadMemory(kBufferSeg, 0, after.data(), after.size());
  for (uint32_t i = ConfigReader.ByteCount; i < kFileBufferSize; ++i) FUZZ_CHECK(after[i] == kFill);
  // Nothing before the first "=" is ever rewritten.
  size_t firstEquals = 0;
  while (firstEquals < size && data[firstEquals] != '=') ++firstEquals;
  for (size_t i = 0; i < firstEquals; ++i) FUZZ_CHECK(after[i] == data[i]);
  if (ConfigReader.Result == ConfigNotWritable) FUZZ_CHECK(ConfigReader.TokenKind == TokenEnd);
  return 0;
}
