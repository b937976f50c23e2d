// Loading the language file (the texts of the interface).
#pragma once
#include <cstdint>

namespace trevilon {

// Reads `LanguageFileName`; returns 0 ok, 1 not readable, 2 corrupt.
uint8_t LoadLanguageFile();
void ReadLanguageEntry();

}  // namespace trevilon
