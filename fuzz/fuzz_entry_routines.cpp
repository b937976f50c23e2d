// Arbitrary bytes as a language file and as a settings file: read with each
// file's entry routine, then rewritten in place with its write routine.
// Checks that the texts stay inside the text store and within their maxima,
// that every setting stays within what the screens accept, and that nothing
// beyond the file text and the text store is touched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/messages.h"
#include "config/settings_file.h"
#include "state/geometry_state.h"
#include "state/format_state.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "machine/machine.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

namespace {

using namespace trevilon;

constexpr uint16_t kBufferSeg = 0x3000;
constexpr uint16_t kHeapSeg = 0x4000;
constexpr uint16_t kGuardOff = kTextHeapSize;  // bytes right after the store
constexpr uint16_t kGuardBytes = 256;
constexpr uint8_t kFill = 0xA5;

platform::FarPtr g_captions[kLanguageKeyCount][2];

void CheckReader() {
  FUZZ_CHECK(ConfigReader.ByteCount <= kConfigMaxBytes);
  FUZZ_CHECK(ConfigReader.Position <= ConfigReader.ByteCount + 1);
  FUZZ_CHECK(ConfigReader.Result <= ConfigNotWritable);
  FUZZ_CHECK(ConfigReader.TextHeapFill <= kTextHeapSize);
}

// Every call consumes a token, or holds one that the next call consumes.
void RunLoop(ConfigEntryRoutine routine, size_t size) {
  size_t budget = 8 * size + 16;
  while (ConfigReader.Result == ConfigOk && ConfigReader.TokenKind != TokenEnd) {
    FUZZ_CHECK(budget-- > 0);
    routine();
    CheckReader();
  }
}

// A text pointer is null, a slot of the store with room for the maximum, or
// (messages 66 to 69) a built-in text.
void CheckText(platform::FarPtr p, uint8_t max, bool builtInAllowed) {
  if (p.IsNull()) return;
  if (builtInAllowed && p.seg == platform::dos::DataSegment()) {
    FUZZ_CHECK(p.off >= kBuiltInTextOffset && p.off < kBuiltInTextOffset + 4 * kBuiltInTextSlot);
    return;
  }
  FUZZ_CHECK(p.seg == kHeapSeg);
  FUZZ_CHECK(uint32_t(p.off) + max + 1 <= ConfigReader.TextHeapFill);
  FUZZ_CHECK(platform::Peek8(p) <= max);
}

void CheckLanguage() {
  for (int i = 0; i < kLanguageKeyCount; ++i) {
    const LanguageKeyInfo& info = LanguageKeyAt(i);
    if (info.Message != 0) {
      CheckText(MessageTable[info.Message], info.MaxLength, info.Message >= 66 && info.Message <= 69);
    } else {
      for (int t = 0; t < info.Targets; ++t) {
        CheckText(g_captions[i][t], info.MaxLength, false);
        FUZZ_CHECK(g_captions[i][t] == LanguageSlot(info.Key));
      }
    }
  }
  FUZZ_CHECK(MessageTable[16].IsNull() && MessageTable[50].IsNull());
  for (uint16_t i = 0; i < kGuardBytes; ++i) FUZZ_CHECK(platform::Peek8(kHeapSeg, uint16_t(kGuardOff + i)) == kFill);
}

void CheckSettings() {
  FUZZ_CHECK(Settings.LayoutChoice <= 2 && Settings.TargetFormatChoice <= 6 && Settings.SortField <= 5 &&
             Settings.SortOrder <= 2);
  FUZZ_CHECK(Settings.FormatSize <= 5 && Settings.FormatLayout <= 2 && Settings.FormatMode <= 4);
  FUZZ_CHECK(SourceDrive <= 2 && TargetDrive <= 2 && FormatDrive <= 1);
  FUZZ_CHECK(CopyCommandChoice <= 5 && FormatCommandChoice <= 5);
  FUZZ_CHECK(DiskSpeed >= 2 && DiskSpeed <= 4);
  for (uint8_t o : Settings.CopyOptions) FUZZ_CHECK(o <= 1);
  for (uint8_t o : Settings.FormatOptions) FUZZ_CHECK(o <= 1);
  FUZZ_CHECK(Settings.SourceFileText.size() <= kImageNameMax && Settings.TargetFileText.size() <= kImageNameMax);
  FUZZ_CHECK(Settings.MaskText.size() <= kMaskTextMax && FileManagerDir.size() <= kDirectoryMax);
  FUZZ_CHECK(Settings.LabelText.size() <= kLabelTextMax && Settings.SerialText.size() <= kSerialTextMax);
  FUZZ_CHECK(DefaultDescription.size() <= kDescriptionMax);
  for (const auto& c : CommandLines) FUZZ_CHECK(c.size() <= kCommandLineMax);
}

// Writing never shrinks the text and touches nothing beyond it.
void CheckWritten(size_t size) {
  FUZZ_CHECK(ConfigReader.ByteCount >= size);
  std::vector<uint8_t> after(kFileBufferSize);
  platform::ReadMemory(kBufferSeg, 0, after.data(), after.size());
  for (uint32_t i = ConfigReader.ByteCount; i < kFileBufferSize; ++i) FUZZ_CHECK(after[i] == kFill);
  if (ConfigReader.Result == ConfigNotWritable) FUZZ_CHECK(ConfigReader.TokenKind == TokenEnd);
}

void PutFile(const std::vector<uint8_t>& buffer, size_t size) {
  platform::WriteMemory(kBufferSeg, 0, buffer.data(), buffer.size());
  LoadConfigBuffer(uint32_t(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::BareMachine();
  if (size > kConfigMaxBytes) size = kConfigMaxBytes;
  ConfigReader.FileBufferSegment = kBufferSeg;
  WorkArea3 = kHeapSeg;
  ResetConfigReaderState();
  std::vector<uint8_t> buffer(kFileBufferSize, kFill);
  std::copy(data, data + size, buffer.begin());
  std::vector<uint8_t> after(kFileBufferSize);

  // Language file. The first half of the caption keys is registered before
  // the load, the rest after it, as screens built later do.
  ResetMessages();
  SetBuiltInMessages();
  for (auto& pair : g_captions) pair[0] = pair[1] = platform::FarPtr{};
  platform::FillMemory(kHeapSeg, 0, kFill, kTextHeapSize + kGuardBytes);
  auto registerCaptions = [](int from, int to) {
    for (int i = from; i < to; ++i)
      for (int t = 0; t < LanguageKeyAt(i).Targets; ++t) RegisterCaptionTarget(LanguageKeyAt(i).Key, &g_captions[i][t]);
  };
  registerCaptions(0, kLanguageKeyCount / 2);
  PutFile(buffer, size);
  RunLoop(&ReadLanguageEntry, size);
  registerCaptions(kLanguageKeyCount / 2, kLanguageKeyCount);
  CheckLanguage();
  platform::ReadMemory(kBufferSeg, 0, after.data(), after.size());
  FUZZ_CHECK(after == buffer);  // reading changes nothing
  const uint16_t fill = ConfigReader.TextHeapFill;
  PutFile(buffer, size);
  RunLoop(&WriteLanguageEntry, size);
  CheckWritten(size);
  ConfigReader.TextHeapFill = fill;
  CheckLanguage();  // saving moves no text

  // Settings file, once at normal speed without switches and once forced.
  for (int round = 0; round < 2; ++round) {
    Settings = SettingsState{};
    SourceDrive = TargetDrive = FormatDrive = 0;
    SoundMode = round == 0 ? 0 : 3;
    DiskSpeed = round == 0 ? 3 : 2;
    PaletteVariant = 0;
    PutFile(buffer, size);
    RunLoop(&ReadSettingsEntry, size);
    CheckSettings();
    if (round == 1) FUZZ_CHECK(SoundMode == 3 && DiskSpeed == 2);
    platform::ReadMemory(kBufferSeg, 0, after.data(), after.size());
    FUZZ_CHECK(after == buffer);
    PutFile(buffer, size);
    RunLoop(&WriteSettingsEntry, size);
    CheckWritten(size);
  }
  return 0;
}
