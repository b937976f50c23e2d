// What the user sees of the machine, without a window: the picture with the
// mouse cursor over it, as the window shows it and as screenshots record it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/machine.h"

namespace host {

// The 640 x 480 picture of `m` (0xFFRRGGBB, `stride` pixels per line) with
// the arrow at the mouse position while the driver shows the cursor.
void ComposeScreen(const machine::Machine& m, uint32_t* out640x480, size_t stride = machine::Vga::kWidth);
// Whether ComposeScreen draws the arrow.
bool CursorShown(const machine::Machine& m);
// The arrow with its tip at (x, y), clipped to the 640 x 480 picture.
void DrawMouseArrow(uint32_t* out640x480, int x, int y, size_t stride = machine::Vga::kWidth);
// Writes the composed screen as PNG; returns an error text or "".
std::string WriteScreenshot(const machine::Machine& m, const std::string& path);
// The screen a run ended with: the last graphics picture when the program
// went back to text mode as it ended, else what the screen shows.
std::string WriteEndScreenshot(const machine::Machine& m, const std::string& path);

}  // namespace host
