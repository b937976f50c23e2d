// The longest path a DOS call takes, in characters without the closing NUL.
// It is the longest image name the settings and the name fields hold, so
// that a name the program is given reaches DOS whole or not at all: the
// wrappers refuse a longer one (path not found) rather than cut it, and the
// virtual DOS reads no more. The machine shares the number.
#pragma once
#include <cstddef>

namespace platform::dos {

constexpr size_t kPathChars = 150;

}  // namespace platform::dos
