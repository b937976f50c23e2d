// The SuperCard Pro reader on arbitrary files: refused with a reason or
// read; what it reads writes back to a file that reads again with the same
// tracks, and a track goes through the PLL and the decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  flux::ScpImage img;
  std::string error;
  if (!flux::ReadScp(file, &img, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (const flux::Flux& f : img.tracks) {
    if (f.intervals.empty()) continue;
    FUZZ_CHECK(f.index.size() >= 2);
    flux::PllOptions o;
    o.max_cells = 1u << 20;
    flux::DecodeTrack(flux::FluxToCells(f, 1000, o), flux::Encoding::kMfm);
    break;
  }
  const std::vector<uint8_t> again = flux::WriteScp(img.tracks, {});
  flux::ScpImage back;
  FUZZ_CHECK(flux::ReadScp(again, &back, &error));
  for (size_t t = 0; t < flux::kScpTrackSlots; ++t) {
    // A track of empty revolutions only is no track in either file.
    FUZZ_CHECK(back.tracks[t].intervals.empty() == (img.tracks[t].intervals.empty() || img.tracks[t].index.size() < 2));
  }
  return 0;
}
