// Flux as a drive head sees it: the time between one magnetic transition
// and the next, in ticks of the sampling clock, and the index pulses in the
// same time base.
//
//   sample_hz  ticks a second (72 MHz on the common USB boards, 40 MHz for
//              SuperCard Pro files, about 24.03 MHz for KryoFlux streams)
//   intervals  the first one counts from the start of the capture
//   index      ticks from the start of the capture at which an index pulse
//              began, in order; a capture of whole revolutions starts with
//              0 and ends with the pulse that closes the last one
#pragma once
#include <cstdint>
#include <vector>

namespace flux {

struct Flux {
  double sample_hz = 0;
  std::vector<uint32_t> intervals;
  std::vector<uint64_t> index;

  uint64_t TotalTicks() const {
    uint64_t t = 0;
    for (uint32_t v : intervals) t += v;
    return t;
  }
  bool operator==(const Flux&) const = default;
};

}  // namespace flux
