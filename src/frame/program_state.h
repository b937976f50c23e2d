// The program's state as a whole. Every subsystem keeps its program-wide
// variables in one state struct (see each folder's headers); this puts all
// of them back to their start values in one call, as a fresh program has
// them, so a test or a second run in the same process starts clean.
#pragma once

namespace trevilon {

// Puts every subsystem's program-wide state back to its start values.
void ResetProgramState();

}  // namespace trevilon
