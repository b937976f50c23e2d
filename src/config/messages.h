// The message table: every text the program reports by number. Message n is
// the length-prefixed text that MessageTable[n] points at in conventional
// memory. The language file fills the table (its texts live in the text
// store, see language_file.h); four start-up texts are built in so that a
// missing or corrupt settings or language file can be reported before any
// language file has been read.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/data_segment.h"
#include "platform/regs.h"

namespace trevilon {

constexpr int kMessageCount = 75;

// The built-in texts of messages 66 to 69 sit in the program's own data
// segment (see platform/data_segment.h).
constexpr uint16_t kBuiltInTextOffset = platform::dataseg::kBuiltInTexts;
constexpr uint16_t kBuiltInTextSlot = platform::dataseg::kBuiltInTextSlot;

struct MessageState {
  // Entries 1 to 75 (entry 0 is unused, so message n is MessageTable[n]).
  // A null pointer is a message no file has set; it reads as empty.
  std::array<platform::FarPtr, kMessageCount + 1> MessageTable{};
  bool operator==(const MessageState&) const = default;
};
inline MessageState Messages;
inline auto& MessageTable = Messages.MessageTable;

// Points messages 66 to 69 at the built-in texts (before every language load).
void SetBuiltInMessages();
// Message n read through its pointer; empty for a null pointer or an n
// outside 1 to 75.
std::string MessageText(int n);
// Every entry back to null.
void ResetMessages();

// A length-prefixed text at p; empty for a null pointer.
std::string FarText(platform::FarPtr p);

}  // namespace trevilon
