// What the physical drives share besides the live medium's interface: the
// device calls whose host time is the medium's own (the virtual clock waits
// for it), and the check of a format that a drive can lay down only with IDs
// of its own making.
#pragma once
#include <cstdint>
#include <type_traits>

#include "machine/live_medium.h"
#include "realdrive/device_io.h"

namespace realdrive {

class DeviceDrive : public machine::LiveMedium {
 protected:
  explicit DeviceDrive(DeviceIo& io) : io_(io) {}

  // Runs `call`, a call on the device, and counts the time it took.
  template <class Call>
  auto Timed(Call&& call) {
    const uint64_t t0 = io_.NowNanos();
    if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
      call();
      AddElapsed(io_.NowNanos() - t0);
    } else {
      auto result = call();
      AddElapsed(io_.NowNanos() - t0);
      return result;
    }
  }

  DeviceIo& io_;
};

// Whether the format's IDs name sectors 1 to `sectors` of its own track,
// 512 bytes each, each once, in any order: the set a drive that writes its
// own IDs makes.
bool PlainIds(const machine::LiveFormat& format, uint8_t sectors);

}  // namespace realdrive
