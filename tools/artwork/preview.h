#pragma once

#include <string>

#include "canvas.h"

namespace artwork {

// Writes background, sheet and composed screens, upscaled 2x, into dir.
void writePreviews(const std::string& dir, const Canvas& background, const Canvas& sheet);

}  // namespace artwork
