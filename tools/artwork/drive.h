// The drive unit shared by the sprite sheet and the background: a 208 x 49
// strip whose left 48 pixels are the cylinder display bay and whose right 160
// pixels are the drive front.
#pragma once

#include "canvas.h"

namespace artwork {

enum class DriveKind { None, Inch35, Inch525, ImageFile };

inline constexpr int kUnitWidth = 208;
inline constexpr int kUnitHeight = 49;
inline constexpr int kBayWidth = 48;

void drawDriveUnit(Canvas& c, int ox, int oy, DriveKind kind, bool busy);
// One cylinder digit, 16 x 29, on the display background.
void drawDigit(Canvas& c, int ox, int oy, int digit);

}  // namespace artwork
