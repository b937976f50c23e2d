#include "realdrive/device_drive.h"

#include <vector>

namespace realdrive {

bool PlainIds(const machine::LiveFormat& format, uint8_t sectors) {
  if (format.ids.size() != size_t(sectors) * 4) return false;
  std::vector<bool> seen(size_t(sectors) + 1, false);
  for (size_t i = 0; i < format.ids.size(); i += 4) {
    const uint8_t c = format.ids[i], h = format.ids[i + 1], r = format.ids[i + 2], n = format.ids[i + 3];
    if (c != format.cylinder || h != format.head || n != 2 || r < 1 || r > sectors || seen[r]) return false;
    seen[r] = true;
  }
  return true;
}

}  // namespace realdrive
