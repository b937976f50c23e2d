#include "host/settings_override.h"

#include <map>
#include <optional>
#include <vector>

#include "config/config_reader.h"
#include "config/settings_file.h"
#include "frame/program_state.h"
#include "state/settings_state.h"
#include "platform/backend.h"

namespace host {

namespace {

// Memory and nothing else: what the settings reader needs to run before the
// machine does. Its state is the program's, put back to the start afterwards.
class ScratchBackend : public platform::Backend {
 public:
  uint8_t In(uint16_t) override { return 0xFF; }
  void Out(uint16_t, uint8_t) override {}
  void IoDelay() override {}
  void DisableInterrupts() override {}
  void EnableInterrupts() override {}
  bool InterruptsEnabled() const override { return false; }
  void Idle() override {}
  void Int(uint8_t, platform::Regs&) override {}
  void CallFar(platform::FarPtr, platform::Regs&) override {}
  void CallHandler(platform::FarPtr) override {}
  platform::FarPtr CodeAddress(void (*)()) override { return {}; }
  uint8_t Read8(uint32_t linear) override { return memory_[linear & kMask]; }
  void Write8(uint32_t linear, uint8_t value) override { memory_[linear & kMask] = value; }
  void ReadBlock(uint32_t linear, void* dst, size_t n) override {
    auto* out = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) out[i] = memory_[(linear + i) & kMask];
  }
  void WriteBlock(uint32_t linear, const void* src, size_t n) override {
    const auto* in = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) memory_[(linear + i) & kMask] = in[i];
  }

 private:
  static constexpr uint32_t kMask = 0xFFFFF;
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMask + 1);
};

constexpr uint16_t kBufferSegment = 0x1000;

// Runs `body` with the settings reader on scratch memory holding `text`;
// the program's state is fresh before and after.
template <class Body>
auto WithReader(const std::string& text, Body body) {
  ScratchBackend scratch;
  trevilon::ResetProgramState();
  platform::SetBackend(&scratch);
  trevilon::ConfigReader.FileBufferSegment = kBufferSegment;
  const size_t n = std::min<size_t>(text.size(), trevilon::kConfigReadLimit);
  for (size_t i = 0; i < n; ++i) trevilon::SetFileBufferByte(uint32_t(i), uint8_t(text[i]));
  trevilon::LoadConfigBuffer(uint32_t(n));
  auto result = body();
  platform::SetBackend(nullptr);
  trevilon::ResetProgramState();
  return result;
}

std::map<int, std::string>& Replacements() {
  static std::map<int, std::string> values;
  return values;
}
std::map<int, bool>& Replaced() {
  static std::map<int, bool> done;
  return done;
}

// The save's entry routine with the --set values in place of the program's.
void ReplaceEntry() {
  int16_t key = 0;
  if (!trevilon::EntryStart(&key)) return;
  if (auto it = Replacements().find(key); it != Replacements().end()) {
    trevilon::ReplaceValue(" " + it->second);
    Replaced()[key] = true;
  } else {
    trevilon::SkipValue();
  }
  trevilon::NextToken();
}

// Trims what the reader trims around a value.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// What a save writes for `key` once the reader has read "key = value", or
// nothing when the reader would not take it.
std::optional<std::string> ReadBack(int key, const std::string& value) {
  return WithReader(std::to_string(key) + " = " + value + "\r\n", [key]() -> std::optional<std::string> {
    trevilon::RunEntryLoop(&trevilon::ReadSettingsEntry);
    if (trevilon::ConfigReader.Result != trevilon::ConfigOk) return std::nullopt;
    const std::string probe = std::to_string(key) + " =\r\n";
    for (size_t i = 0; i < probe.size(); ++i) trevilon::SetFileBufferByte(uint32_t(i), uint8_t(probe[i]));
    trevilon::LoadConfigBuffer(uint32_t(probe.size()));
    trevilon::RunEntryLoop(&trevilon::WriteSettingsEntry);
    std::string written;
    for (uint32_t i = uint32_t(probe.find('=') + 1); i < trevilon::ConfigReader.ByteCount; ++i) {
      const char c = char(trevilon::FileBufferByte(i));
      if (c == '\r' || c == '\n') break;
      written += c;
    }
    return Trimmed(written);
  });
}

}  // namespace

std::string CheckSettings(const std::vector<Options::Setting>& settings) {
  for (const Options::Setting& s : settings) {
    const std::string what = "--set " + std::to_string(s.key) + "=" + s.value + ": ";
    if (!trevilon::IsSettingsKey(int16_t(s.key)))
      return what + "the settings file has no key " + std::to_string(s.key);
    for (char c : s.value)
      if (c == ';' || c == '=' || uint8_t(c) < 0x20)
        return what + "a value cannot hold ';', '=' or control characters (the settings file would cut it there)";
    // An empty value takes the next line of the file for its own.
    const std::string value = Trimmed(s.value);
    if (value.empty()) return what + "key " + std::to_string(s.key) + " needs a value";
    // The reader would cut a longer image name to the field, and the cut
    // name is another file.
    if ((s.key == trevilon::settingskey::kSourceFile || s.key == trevilon::settingskey::kTargetFile) &&
        s.value.size() > trevilon::kImageNameMax)
      return what + "an image name holds at most " + std::to_string(trevilon::kImageNameMax) + " characters";
    const uint8_t result = WithReader(std::to_string(s.key) + " = " + s.value + "\r\n", [] {
      trevilon::RunEntryLoop(&trevilon::ReadSettingsEntry);
      return trevilon::ConfigReader.Result;
    });
    if (result != trevilon::ConfigOk)
      return what + "not a value the settings file takes for key " + std::to_string(s.key);
    // A key that keeps a text drops a value that reads as a number, so the
    // run would go on without it.
    const std::string sample = "TREVILON";
    if (ReadBack(s.key, sample) == sample) {
      const std::optional<std::string> kept = ReadBack(s.key, value);
      if (!kept || kept->empty() || value.compare(0, kept->size(), *kept) != 0)
        return what + "key " + std::to_string(s.key) + " takes a text, and the settings file reads " + value +
               " as a number, which the program would not keep (a text needs more than digits: " + value +
               ".IMG, C:\\" + value + ")";
    }
  }
  return "";
}

std::string SettingsWithOverrides(const std::string& text, const std::vector<Options::Setting>& settings) {
  Replacements().clear();
  Replaced().clear();
  for (const Options::Setting& s : settings) Replacements()[s.key] = s.value;
  std::string out = WithReader(text, [] {
    trevilon::RunEntryLoop(&ReplaceEntry);
    std::string changed(trevilon::ConfigReader.ByteCount, '\0');
    for (uint32_t i = 0; i < trevilon::ConfigReader.ByteCount; ++i)
      changed[i] = char(trevilon::FileBufferByte(i));
    return changed;
  });
  // A key the file does not hold comes at its end, on a line of its own.
  std::string added;
  for (const auto& [key, value] : Replacements())
    if (!Replaced()[key]) added += std::to_string(key) + " = " + value + "\r\n";
  if (!added.empty()) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
    out += added;
  }
  Replacements().clear();
  Replaced().clear();
  return out;
}

}  // namespace host
