#include "config/language_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "config/config_reader.h"
#include "config/messages.h"
#include "state/frame_state.h"
#include "platform/memory.h"
#include "state/memory_state.h"

namespace trevilon {

namespace {

// Runs of consecutive keys that share a maximum and feed consecutive messages
// (Message > 0) or captions (Message 0).
struct KeyRun {
  int16_t First, Last;
  uint8_t MaxLength, Message, Targets;
};

constexpr KeyRun kKeyRuns[] = {
    {1, 1, 26, 1, 0},       {10, 10, 8, 3, 0},      {12, 13, 15, 0, 1},     {20, 20, 8, 4, 0},
    {22, 24, 15, 0, 1},     {31, 31, 26, 2, 0},     {40, 40, 8, 5, 0},      {42, 42, 15, 0, 1},
    {43, 47, 15, 0, 2},     {50, 50, 8, 6, 0},      {52, 53, 15, 0, 2},     {54, 54, 15, 0, 1},
    {61, 67, 14, 0, 1},     {81, 91, 17, 0, 1},     {101, 101, 26, 57, 0},  {110, 111, 24, 51, 0},
    {120, 120, 8, 55, 0},   {122, 123, 15, 0, 1},   {130, 130, 8, 56, 0},   {132, 135, 15, 0, 1},
    {140, 141, 14, 0, 1},   {143, 143, 8, 53, 0},   {145, 145, 8, 54, 0},   {150, 157, 17, 0, 1},
    {171, 172, 8, 10, 0},   {173, 173, 8, 12, 0},   {180, 180, 10, 9, 0},   {190, 190, 12, 8, 0},
    {200, 204, 8, 0, 1},    {210, 210, 12, 7, 0},   {212, 216, 8, 0, 1},    {220, 221, 8, 0, 1},
    {230, 233, 8, 0, 1},    {251, 254, 8, 17, 0},   {255, 256, 8, 58, 0},   {260, 260, 38, 60, 0},
    {261, 262, 34, 61, 0},  {270, 270, 38, 63, 0},  {271, 271, 34, 64, 0},  {272, 272, 16, 65, 0},
    {280, 280, 12, 75, 0},  {301, 301, 8, 14, 0},   {302, 302, 8, 13, 0},   {303, 303, 8, 15, 0},
    {310, 316, 38, 21, 0},  {317, 320, 38, 71, 0},  {341, 351, 38, 39, 0},  {360, 370, 38, 28, 0},
    {371, 375, 38, 66, 0},
};

constexpr std::array<LanguageKeyInfo, kLanguageKeyCount> BuildKeyTable() {
  std::array<LanguageKeyInfo, kLanguageKeyCount> table{};
  size_t n = 0;
  for (const KeyRun& run : kKeyRuns)
    for (int16_t key = run.First; key <= run.Last; ++key)
      table[n++] = {key, run.MaxLength, uint8_t(run.Message == 0 ? 0 : run.Message + (key - run.First)),
                    run.Targets};
  return table;
}

constexpr std::array<LanguageKeyInfo, kLanguageKeyCount> kKeyTable = BuildKeyTable();

constexpr bool InKeyOrder() {
  for (size_t i = 1; i < kKeyTable.size(); ++i)
    if (kKeyTable[i - 1].Key >= kKeyTable[i].Key) return false;
  return kKeyTable.back().Key == 375;
}
static_assert(InKeyOrder(), "the key runs must cover 137 keys in rising order");

int KeyIndex(int key) {
  auto it = std::lower_bound(kKeyTable.begin(), kKeyTable.end(), key,
                             [](const LanguageKeyInfo& row, int k) { return row.Key < k; });
  return it != kKeyTable.end() && it->Key == key ? int(it - kKeyTable.begin()) : -1;
}

// Points the key's message or registered caption fields at its new slot.
void PointKeyAt(int index, platform::FarPtr slot) {
  const LanguageKeyInfo& info = kKeyTable[size_t(index)];
  Language.KeySlot[index] = slot;
  if (info.Message != 0) {
    MessageTable[info.Message] = slot;
    return;
  }
  for (platform::FarPtr* target : Language.CaptionTarget[index])
    if (target) *target = slot;
}

// Where the key's current text is: its message, else its first caption field
// (falling back to its slot when no screen has registered one).
platform::FarPtr CurrentText(int index) {
  const LanguageKeyInfo& info = kKeyTable[size_t(index)];
  if (info.Message != 0) return MessageTable[info.Message];
  if (platform::FarPtr* first = Language.CaptionTarget[index][0]) return *first;
  return Language.KeySlot[index];
}

}  // namespace

const LanguageKeyInfo* FindLanguageKey(int key) {
  int i = KeyIndex(key);
  return i < 0 ? nullptr : &kKeyTable[size_t(i)];
}

const LanguageKeyInfo& LanguageKeyAt(int i) { return kKeyTable.at(size_t(i)); }

void ResetLanguageState() { Language = LanguageState{}; }

void RegisterCaptionTarget(int key, platform::FarPtr* target) {
  int i = KeyIndex(key);
  if (i < 0 || target == nullptr || kKeyTable[size_t(i)].Targets == 0) return;
  auto& targets = Language.CaptionTarget[i];
  size_t allowed = kKeyTable[size_t(i)].Targets;
  size_t place = 0;
  while (place < allowed && targets[place] != nullptr && targets[place] != target) ++place;
  if (place == allowed) place = allowed - 1;
  targets[place] = target;
  if (!Language.KeySlot[i].IsNull()) *target = Language.KeySlot[i];
}

platform::FarPtr LanguageSlot(int key) {
  int i = KeyIndex(key);
  return i < 0 ? platform::FarPtr{} : Language.KeySlot[i];
}

void ReadLanguageEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();
  bool isText = ConfigReader.TokenKind == TokenText;
  std::string text = isText ? ConfigReader.TokenString : std::string();
  int index = KeyIndex(key);
  if (index < 0) return MarkCorrupt();
  const LanguageKeyInfo& info = kKeyTable[size_t(index)];
  uint16_t slotSize = uint16_t(info.MaxLength + 1);
  // Only repeated keys can fill the store; writing past it would overwrite
  // the track buffer that follows, so such a file counts as corrupt.
  if (WorkArea3 == 0 || ConfigReader.TextHeapFill + slotSize > kTextHeapSize) return MarkCorrupt();
  if (text.size() > info.MaxLength) text.resize(info.MaxLength);
  platform::FarPtr slot{ConfigReader.TextHeapFill, WorkArea3};
  platform::FillMemory(slot.seg, slot.off, 0, slotSize);
  platform::WriteLengthText(slot.seg, slot.off, text);
  ConfigReader.TextHeapFill = uint16_t(ConfigReader.TextHeapFill + slotSize);
  PointKeyAt(index, slot);
  // A number or a missing value is no text: its token starts the next entry.
  if (isText) NextToken();
}

void WriteLanguageEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  int index = KeyIndex(key);
  if (index < 0) return MarkCorrupt();
  platform::FarPtr text = CurrentText(index);
  if (!text.IsNull()) ReplaceValue(FarText(text));
  else SkipValue();
  NextToken();
}

uint8_t LoadLanguageFile() { return LoadConfigFile(LanguageFileName, &ReadLanguageEntry); }

uint8_t SaveLanguageFile() { return SaveConfigFile(LanguageFileEdit, LanguageFileName, &WriteLanguageEntry); }

}  // namespace trevilon
