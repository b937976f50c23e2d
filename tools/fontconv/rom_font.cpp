// The video ROM's 8 x 16 character set, converted from a console font at build time.
#include <cstdint>

namespace machine {

extern const uint8_t kRomFont8x16[4096];
const uint8_t kRomFont8x16[4096] = {
#include "font8x16.inc"
};

}  // namespace machine
