// The file manager and program launcher panel.
#pragma once

namespace trevilon {

inline void FileManager() {}  // not built yet: does nothing

}  // namespace trevilon
