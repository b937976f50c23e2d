// The format screen: linking it and drawing its groups (the format command
// runs the screen; its records: format_screen_state.h).
#pragma once
#include <array>
#include <cstdint>

#include "state/format_screen_state.h"

namespace trevilon {

// The part of LinkScreens for the format screen: rings, records, presets
// from the settings, missing drives disabled.
void LinkFormatScreen();
// Size availability by mode, layout and drive, then the size radios and the
// skew option redrawn.
void DrawFormatGroups();

}  // namespace trevilon
