// The format command: the format screen and its runs.
#pragma once

namespace trevilon {

inline void FormatCommand() {}  // not built yet: does nothing

}  // namespace trevilon
