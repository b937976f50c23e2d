// Small text helpers shared by the screens.
#pragma once
#include <string>

namespace trevilon {

// a..z to A..Z, nothing else (code-page letters stay as they are).
inline void UpperCase(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

}  // namespace trevilon
