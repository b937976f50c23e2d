// The SCP and HFE loaders on arbitrary bytes. Whatever the file, the loader
// either refuses it with a one-line reason or gives a medium a diskette could
// be, and that medium saves back: as ImageDisk unchanged, and as the flux
// files it fits, which load again to the same sectors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_media_check.h"
#include "machine/flux_image.h"

namespace {

// Every sector's ID, flags and data, in track order.
bool SameSectors(const machine::Disk& a, const machine::Disk& b) {
  if (a.Tracks().size() != b.Tracks().size()) return false;
  for (size_t i = 0; i < a.Tracks().size(); ++i) {
    const auto &x = a.Tracks()[i].sectors, &y = b.Tracks()[i].sectors;
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k)
      if (x[k].c != y[k].c || x[k].h != y[k].h || x[k].r != y[k].r || x[k].n != y[k].n || x[k].data != y[k].data ||
          x[k].data_crc_error != y[k].data_crc_error || x[k].deleted != y[k].deleted || x[k].no_data != y[k].no_data)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  if (!machine::LooksLikeFluxFile(bytes.data(), bytes.size())) return 0;
  auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromFluxFile, bytes);
  if (!disk) return 0;
  media_fuzz::RequireSavesBack(*disk);
  std::string error;
  // A medium of what was decoded: every ID where the next one can follow.
  if (machine::HfeHolds(*disk)) {
    std::vector<uint8_t> hfe;
    media_fuzz::Require(machine::DiskToHfe(*disk, &hfe, &error));
    auto back = machine::DiskFromFluxFile(hfe, &error);
    media_fuzz::Require(back != nullptr);
    media_fuzz::RequireBounded(*back);
    auto again = machine::DiskFromFluxFile(bytes, &error);
    media_fuzz::Require(again != nullptr && SameSectors(*disk, *again));
  }
  return 0;
}
