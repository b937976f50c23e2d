// The raw image loader, on media built from small inputs: the sizes that
// decide a raw image's geometry and the start of the disk (the boot sector
// and what follows it), expanded here to a whole medium, so that every
// execution costs one diskette's worth of work and no more than a few KB of
// input have to be mutated. Input:
//   byte 0, 1, 2  cylinders, heads, sectors per track: the image is
//                 cylinders x heads x sectors x 512 bytes long
//   byte 3        a signed number of bytes added to that length (sizes just
//                 beside a known one must be refused)
//   byte 4 on     the disk's first bytes; every later sector is a pattern
//                 made of them, stamped with the sector's number, so that no
//                 two sectors are alike
// A medium that loads saves back raw to the same bytes and as ImageDisk to
// a file that loads to the same sectors; a refused one says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_media_check.h"

namespace {
constexpr size_t kHeaderBytes = 4;
// Past the largest diskette: 84 cylinders, 2 heads, 40 sectors.
constexpr unsigned kMaxCylinders = 84, kMaxHeads = 2, kMaxSectors = 40;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const unsigned cylinders = data[0] % (kMaxCylinders + 1), heads = data[1] % (kMaxHeads + 1),
                 sectors = data[2] % (kMaxSectors + 1);
  const long length = long(cylinders) * heads * sectors * 512 + int8_t(data[3]);
  if (length <= 0) return 0;
  std::vector<uint8_t> image(static_cast<size_t>(length));
  const uint8_t* start = data + kHeaderBytes;
  const size_t given = size - kHeaderBytes;
  const size_t first = std::min(given, image.size());
  std::memcpy(image.data(), start, first);
  // Later sectors: one sector's pattern made of the given bytes, each copy
  // stamped with its sector number in its first two bytes.
  uint8_t pattern[512];
  for (size_t k = 0; k < sizeof pattern; ++k) pattern[k] = uint8_t((given ? start[k % given] : 0) ^ (k % 251));
  for (size_t at = first; at < image.size();) {
    const size_t from = at % sizeof pattern, n = std::min(sizeof pattern - from, image.size() - at);
    std::memcpy(image.data() + at, pattern + from, n);
    if (from == 0 && n >= 2) {
      image[at] = uint8_t(image[at] ^ (at / 512));
      image[at + 1] = uint8_t(image[at + 1] ^ (at / 512 >> 8));
    }
    at += n;
  }

  auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromRaw, image);
  if (!disk) {
    media_fuzz::Require(!machine::RawGeometryForSize(image.size()));
    return 0;
  }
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
