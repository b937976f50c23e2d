// The raw image loader. An input of a known image size is loaded as it is
// (the seeds are real FAT12 images); an input of another size is refused,
// or, when its first byte's top bit is clear, stretched to the size that
// byte picks by repeating the input, so that mutations reach every layout.
// A loaded medium saves back raw to the same bytes and as ImageDisk to a
// file that loads to the same sectors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_media_check.h"

namespace {
// The raw sizes in KB, smallest first.
constexpr uint32_t kSizesKb[] = {160, 180, 320, 360, 400, 720, 800, 1200, 1280, 1440, 1520, 1680, 2880, 2960};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  if (size > 0 && !machine::RawGeometryForSize(size) && !(data[0] & 0x80)) {
    image.resize(size_t(kSizesKb[data[0] % (sizeof kSizesKb / sizeof kSizesKb[0])]) * 1024);
    for (size_t i = size; i < image.size(); ++i) image[i] = data[i % size];
  }
  auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromRaw, image);
  if (!disk) return 0;
  media_fuzz::Require(machine::RawHoldsExactly(*disk));
  auto geometry = machine::RawGeometryOfDisk(*disk);
  media_fuzz::Require(geometry && machine::DiskToRaw(*disk, *geometry) == image);
  media_fuzz::RequireSavesBack(*disk);
  // As ImageDisk the medium keeps its form and every sector.
  std::string error;
  auto back = machine::DiskFromImd(machine::DiskToImd(*disk, ""), &error);
  media_fuzz::Require(back && back->Form() == disk->Form() && machine::DiskToRaw(*back, *geometry) == image);
  return 0;
}
