// The ImageDisk loader on arbitrary bytes. Whatever the file, the loader
// either refuses it with a one-line reason or gives a medium a diskette could
// be (86 cylinders, two heads, a revolution's data a track), and that medium
// saves back to a file that loads and saves again unchanged.
// Run with a memory limit (.ci/run): a file whose small records stand for
// large sectors must not take more memory than a diskette holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_media_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromImd, std::vector<uint8_t>(data, data + size));
  if (!disk) return 0;
  media_fuzz::RequireSavesBack(*disk);
  return 0;
}
