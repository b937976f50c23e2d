// KryoFlux stream files (trackCC.S.raw: cylinder CC, side S): read.
//
// ## The stream, byte by byte
//
//   0x00..0x07  Flux2: (byte << 8) + next byte ticks
//   0x08        Nop1: nothing (the byte itself)
//   0x09        Nop2: this byte and one more
//   0x0A        Nop3: this byte and two more
//   0x0B        Ovl16: 65536 ticks added to the next flux value
//   0x0C        Flux3: (next byte << 8) + the byte after it
//   0x0D        out-of-band block: type, size (u16, little-endian), payload
//   0x0E..0xFF  Flux1: the byte's value
//
// The stream position of a byte counts every byte of the stream but the
// out-of-band blocks.
//
// ## Out-of-band blocks
//
//   0x01  stream info: stream position (u32), transfer time in ms (u32)
//   0x02  index: stream position (u32) of the flux value in which the
//         pulse came, sample counter (u32): ticks of that value that had
//         passed, index counter (u32) in index-clock ticks
//   0x03  stream end: stream position (u32), result (u32: 0 good, 1 the
//         board's buffer overflowed, 2 no index)
//   0x04  information text, "name=value" pairs separated by ", ", with the
//         sample clock "sck=" and the index clock "ick=" in Hz
//   0x0D  end of file (size bytes of 0x0D), nothing after it counts
//
// Without an information block the clocks are the board's defaults:
// sck = 18.432 MHz x 73 / 14 / 4 (about 24.027 MHz), ick = sck / 8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flux/flux.h"

namespace flux {

constexpr double kKryoFluxSampleHz = 18432000.0 * 73.0 / 14.0 / 4.0;
constexpr double kKryoFluxIndexHz = kKryoFluxSampleHz / 8.0;

struct KryoFluxTrack {
  Flux flux;  // sampled at sck; index pulses as the stream placed them
  double sck = kKryoFluxSampleHz, ick = kKryoFluxIndexHz;
  std::string info;  // the information texts, joined by ", "
};

bool ReadKryoFluxStream(const std::vector<uint8_t>& file, KryoFluxTrack* out, std::string* error);

// A directory of stream files: (cylinder, side) to track. Names other than
// trackCC.S.raw are passed over; a set with no stream file, or one that
// does not read, is refused.
bool ReadKryoFluxSet(const std::string& directory, std::map<std::pair<int, int>, KryoFluxTrack>* out,
                     std::string* error);

}  // namespace flux
