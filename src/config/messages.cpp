/*
 * Fills and reads the message table through far pointers, so built-in and loaded texts are handled
 * alike.
 */
#include "config/messages.h"

#include "config/language_file.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace trevilon {

namespace {
// Order matters: the text at index i becomes message 66 + i.
constexpr const char* kBuiltInTexts[] = {
    "INI-File not found.",  // 66
    "LNG-File not found.",  // 67
    "INI-File corrupt.",    // 68
    "LNG-File corrupt.",    // 69
};
constexpr int kFirstBuiltIn = 66;
}  // namespace

// Replaces whatever these four entries pointed at; a later load overrides them key by key.
void SetBuiltInMessages() {
  uint16_t seg = platform::dos::DataSegment();
  for (int i = 0; i < 4; ++i) {
    uint16_t off = uint16_t(kBuiltInTextOffset + i * kBuiltInTextSlot);
    platform::WriteLengthText(seg, off, kBuiltInTexts[i]);
    MessageTable[size_t(kFirstBuiltIn + i)] = platform::FarPtr{off, seg};
  }
}

std::string FarText(platform::FarPtr p) { return p.IsNull() ? std::string() : platform::ReadLengthText(p.seg, p.off); }

std::string MessageText(int n) {
  if (n < 1 || n > kMessageCount) return {};
  return FarText(MessageTable[size_t(n)]);
}

// Both states are cleared together because their pointers lead into the same text store.
void ResetMessages() {
  Messages = MessageState{};
  ResetLanguageState();
}

}  // namespace trevilon
