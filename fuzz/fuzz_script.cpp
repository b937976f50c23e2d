// Arbitrary bytes as an input script: parsed as `trevilon --script` parses
// it. Checks that an error names a line and quotes little of it, that a
// good parse gives commands within their ranges, and that the commands stay
// in proportion to the text (no line can make memory grow past it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::ScriptParse p = host::ParseScript(text);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (p.error_line != 0) {
    FUZZ_CHECK(p.error_line > 0 && size_t(p.error_line) <= lines);
    FUZZ_CHECK(p.commands.empty());
    FUZZ_CHECK(!p.error.empty() && p.error.size() < 160);
    return 0;
  }
  FUZZ_CHECK(size <= host::kMaxScriptBytes);
  FUZZ_CHECK(p.commands.size() <= size);
  using Kind = host::ScriptCommand::Kind;
  int last_line = 0;
  for (const host::ScriptCommand& c : p.commands) {
    FUZZ_CHECK(c.line >= last_line && c.line >= 1 && size_t(c.line) <= lines);
    last_line = c.line;
    FUZZ_CHECK(c.x >= 0 && c.x < 640 && c.y >= 0 && c.y < 480);
    FUZZ_CHECK(c.drive == 0 || c.drive == 1);
    if (c.kind == Kind::kInsert || c.kind == Kind::kScreenshot)
      FUZZ_CHECK(!c.file.empty() && c.file.size() <= host::kMaxScriptLine);
  }
  return 0;
}
