// Loading the settings file (the state of the screens).
#pragma once
#include <cstdint>

namespace trevilon {

// Reads `SettingsFileName`; returns 0 ok, 1 not readable, 2 corrupt.
uint8_t LoadSettingsFile();
void ReadSettingsEntry();

}  // namespace trevilon
