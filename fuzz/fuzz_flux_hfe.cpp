// The HxC reader (versions 1 and 3) on arbitrary files: refused with a
// reason or read; what it reads writes back as version 1 and reads again
// with the same cells.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flux/hfe_file.h"
#include "flux/mfm_track.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  flux::HfeImage img;
  std::string error;
  if (!flux::ReadHfe(file, &img, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(img.tracks.size() == img.cylinders);
  const bool fm = img.encoding == flux::hfe::kFm || img.encoding == flux::hfe::kEmuFm;
  if (!img.tracks.empty())
    flux::DecodeTrack(img.tracks[0][0].cells, fm ? flux::Encoding::kFm : flux::Encoding::kMfm);
  std::vector<uint8_t> again;
  FUZZ_CHECK(flux::WriteHfe(img, &again, &error));
  flux::HfeImage back;
  FUZZ_CHECK(flux::ReadHfe(again, &back, &error));
  FUZZ_CHECK(back.tracks.size() == img.tracks.size());
  for (size_t c = 0; c < img.tracks.size(); ++c)
    for (size_t s = 0; s < img.sides; ++s) {
      const flux::BitCells& a = img.tracks[c][s].cells;
      const flux::BitCells& b = back.tracks[c][s].cells;
      // The shorter side is padded with zero cells to the longer one.
      FUZZ_CHECK(b.size() >= a.size());
      for (size_t i = 0; i < a.size(); ++i) FUZZ_CHECK(a.At(i) == b.At(i));
    }
  return 0;
}
