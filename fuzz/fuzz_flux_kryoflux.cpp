// The KryoFlux stream reader on arbitrary files: refused with a reason or
// read into flux whose index pulses are in order, which the PLL and the
// decoder take.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/kryoflux_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flux::KryoFluxTrack t;
  std::string error;
  if (!flux::ReadKryoFluxStream(std::vector<uint8_t>(data, data + size), &t, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(!t.flux.intervals.empty());
  FUZZ_CHECK(t.sck > 0 && t.ick > 0);
  FUZZ_CHECK(std::is_sorted(t.flux.index.begin(), t.flux.index.end()));
  flux::PllOptions o;
  o.max_cells = 1u << 20;
  flux::BitCells cells = flux::FluxToCells(t.flux, 2000, o);
  FUZZ_CHECK(cells.size() <= o.max_cells);
  flux::DecodeTrack(cells, flux::Encoding::kMfm);
  return 0;
}
