// The board's flux stream decoder on arbitrary bytes: refused with a
// reason or decoded; the decoded flux coded again as a board sends it
// decodes to the same intervals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/gw_stream.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flux::Flux f;
  size_t used = 0;
  std::string error;
  if (!flux::DecodeGwStream(data, size, 72e6, &f, &used, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(used >= 1 && used <= size && data[used - 1] == 0);
  const std::vector<uint8_t> again = flux::EncodeGwRead(f);
  flux::Flux back;
  FUZZ_CHECK(flux::DecodeGwStream(again.data(), again.size(), 72e6, &back, nullptr, &error));
  FUZZ_CHECK(back.intervals == f.intervals);
  FUZZ_CHECK(back.index.size() == f.index.size());
  return 0;
}
