#include "platform/host_hints.h"

#include "platform/backend.h"

namespace platform {

void DiskWanted(uint8_t drive) { CurrentBackend().DiskWanted(drive); }

void Shows(Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view text) {
  CurrentBackend().Shows(what, a, b, c, text);
}

}  // namespace platform
