// The flux stream of a Greaseweazle-protocol board, both directions:
// what ReadFlux sends and what WriteFlux takes, ended by a 0 byte.
//
//   1..249             an interval of that many ticks
//   250..254, b        250 + (first - 250) x 255 + b - 1 ticks (250..1524)
//   0xFF, op, N x 4    an opcode with a 28-bit argument packed in four
//                      bytes, each with its low bit set (so none is 0):
//                      1|(N<<1), 1|(N>>6), 1|(N>>13), 1|(N>>20)
//     op 1 INDEX       (reads) an index pulse N ticks after the last
//                      transition; time does not move
//     op 2 SPACE       N ticks pass without a transition; they add to the
//                      next interval
//     op 3 ASTABLE     (writes) transitions every N ticks over the SPACE
//                      just given: how a host writes a stretch of no data
//   0                  the end of the stream
//
// An interval of 1525 ticks or more goes as SPACE (interval - 249) and
// the byte 249. A write ends with a dummy interval after the last one the
// host wants on the disk: the board stops as that one is loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/flux.h"

namespace flux {

namespace gw {
constexpr uint8_t kOpcode = 0xFF;
constexpr uint8_t kOpIndex = 1, kOpSpace = 2, kOpAstable = 3;
constexpr uint32_t kMaxDirect = 249, kMaxTwoByte = 1524;
constexpr uint32_t kMaxArgument = (1u << 28) - 1;
}  // namespace gw

// Appends interval `ticks` (> 0) as the stream codes it.
void AppendGwInterval(std::vector<uint8_t>* out, uint64_t ticks);
void AppendGwOpcode(std::vector<uint8_t>* out, uint8_t op, uint32_t n);

struct GwWriteOptions {
  // Intervals at least this long (0: none) are written as a SPACE filled
  // with ASTABLE transitions of `astable_ticks`, as for an unformatted
  // stretch.
  uint64_t astable_from_ticks = 0;
  uint32_t astable_ticks = 0;
  uint32_t tail_ticks = 0;  // the dummy interval (about 100 us)
};
// A WriteFlux stream of `intervals` (no index opcodes), with its end byte.
std::vector<uint8_t> EncodeGwWrite(const std::vector<uint32_t>& intervals, const GwWriteOptions& options);

// A ReadFlux stream of `flux` with its index pulses as INDEX opcodes, and
// the end byte: what a board sends.
std::vector<uint8_t> EncodeGwRead(const Flux& flux);

// Decodes a stream up to its end byte. Index opcodes become `index` times;
// ASTABLE fills its SPACE with transitions. `used` (if given) is how many
// bytes the stream took with its end byte. False, with a reason, for a
// stream that is cut short or has an unknown opcode.
bool DecodeGwStream(const uint8_t* data, size_t size, double sample_hz, Flux* out, size_t* used, std::string* error);

}  // namespace flux
