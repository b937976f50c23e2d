// The dialog that loads and saves the settings and language files by name.
#pragma once

namespace trevilon {

inline void ConfigDialog() {}  // not built yet: does nothing

}  // namespace trevilon
