// Hints from the program to the host it runs on: moments a host that stands
// in for a person may act on. On real hardware nobody listens and each call
// does nothing; on the virtual PC the host's disk feeder answers them.
//
//   platform::DiskWanted(drive);  // a prompt now waits for a disk in drive
#pragma once
#include <cstdint>

namespace platform {

// The program asks the user for a (new) disk in `drive` (0 = A:, 1 = B:) and
// is about to watch that drive for it: the moment a person opens the door.
void DiskWanted(uint8_t drive);

}  // namespace platform
