#include "platform/host_hints.h"

#include "platform/backend.h"

namespace platform {

void DiskWanted(uint8_t drive) { CurrentBackend().DiskWanted(drive); }

}  // namespace platform
