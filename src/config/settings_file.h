// The settings file: the state of the screens between runs. Each key is read
// into the field or program variable that uses it (settings_state.h) and
// saved from there.
#pragma once
#include <cstdint>

#include "state/settings_state.h"

namespace trevilon {

// Reads `SettingsFileName`; returns 0 ok, 1 not readable, 2 corrupt. Entries
// before a bad one stay applied.
uint8_t LoadSettingsFile();
// Saves the current values into the file named by `SettingsFileEdit`, taking
// `SettingsFileName` as the template when that file does not exist; returns
// 0 ok, 1 not readable, 2 corrupt (nothing written), 3 not writable.
uint8_t SaveSettingsFile();
void ReadSettingsEntry();
// Keys the program does not know are left as they stand. A radio group with
// no selected radio and a command choice of "none" also leave their value as
// it stands, so that the file stays loadable.
void WriteSettingsEntry();
// Whether the reader takes `key` into a setting (others it passes over).
bool IsSettingsKey(int16_t key);

}  // namespace trevilon
