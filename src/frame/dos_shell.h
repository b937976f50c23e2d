// Handing the machine to the DOS command interpreter and back.
#pragma once

namespace trevilon {

inline void DosShell() {}  // not built yet: does nothing

}  // namespace trevilon
