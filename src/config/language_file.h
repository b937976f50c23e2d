// The language file: every interface text. Each of its 137 keys feeds one
// place, either an entry of the MessageTable or the caption pointer of a
// radio, check or button record of a screen, and has a maximum length.
//
// Texts are copied into the text store (`TextHeap`, WorkArea3 of the memory
// manager) in fixed slots of maximum + 1 bytes (the length byte and room for
// the longest text), one slot per entry read, so a key read twice takes two
// slots and the later one wins. The store is filled from its start by every
// load; its texts stay valid until the next load.
//
// Screens do not exist when the file is first read, so the caption pointers
// are reached through a registry: a screen registers each caption field it
// owns, and the field is pointed at the key's latest slot at once and again by
// every later load. Keys without a registered field still take their slot.
#pragma once
#include <cstdint>

#include "platform/regs.h"

namespace trevilon {

constexpr uint16_t kTextHeapSize = 4960;
constexpr int kLanguageKeyCount = 137;

struct LanguageKeyInfo {
  int16_t Key;
  uint8_t MaxLength;
  uint8_t Message;  // entry of the MessageTable; 0 for a caption key
  uint8_t Targets;  // caption fields the key may feed (0 for a message key)
};

// The key's row of the table, or nullptr when it is not a language key.
const LanguageKeyInfo* FindLanguageKey(int key);
// Row i (0 to kLanguageKeyCount - 1) of the table, in key order.
const LanguageKeyInfo& LanguageKeyAt(int i);

struct LanguageState {
  // The slot of the latest text read for each key (table order); null until
  // the key has been read.
  platform::FarPtr KeySlot[kLanguageKeyCount] = {};
  // The caption fields registered for each caption key.
  platform::FarPtr* CaptionTarget[kLanguageKeyCount][2] = {};
  bool operator==(const LanguageState&) const = default;
};
inline LanguageState Language;

void ResetLanguageState();

// A screen registers the caption field of one of its records for a caption
// key; the field is set to the key's text at once when the key has been read.
// Keys 43 to 47, 52 and 53 take two fields (the copy and the format screen),
// every other caption key one. Registering a field again changes nothing; a
// field beyond the allowed number replaces the last one. Message keys and
// unknown keys are ignored.
void RegisterCaptionTarget(int key, platform::FarPtr* target);

// The slot of the key's latest text (null when not read yet); LauncherEditor
// writes a new button name into the slot of key 200 + (button - 1).
platform::FarPtr LanguageSlot(int key);

// Reads `LanguageFileName`; returns 0 ok, 1 not readable, 2 corrupt. Entries
// that would fill the text store beyond its 4,960 bytes make the file corrupt.
uint8_t LoadLanguageFile();
// Saves the current texts into the file named by `LanguageFileEdit`, taking
// `LanguageFileName` as the template when that file does not exist; returns
// 0 ok, 1 not readable, 2 corrupt (nothing written), 3 not writable.
uint8_t SaveLanguageFile();
void ReadLanguageEntry();
void WriteLanguageEntry();

}  // namespace trevilon
