// The parent's reader of trevilon-dsk's track stream on arbitrary bytes:
// what a crashed, hostile or confused child could send. The reader refuses
// it with a one-line reason or gives a medium a diskette could be; that
// medium, sent back as a stream, reads as the same medium, and saves as
// ImageDisk and loads again unchanged.
// Run with the memory limit of the media targets (.ci/run).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_media_check.h"

namespace {

std::unique_ptr<machine::Disk> FromStream(const std::vector<uint8_t>& bytes, std::string* error) {
  return machine::DiskFromArchiveStream(bytes, nullptr, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto disk = media_fuzz::LoadOrRequireReason(FromStream, std::vector<uint8_t>(data, data + size));
  if (!disk) return 0;
  std::vector<uint8_t> again = machine::DiskToArchiveStream(*disk, "tele");
  std::string error;
  auto back = machine::DiskFromArchiveStream(again, nullptr, &error);
  media_fuzz::Require(back != nullptr);
  media_fuzz::Require(machine::DiskToArchiveStream(*back, "tele") == again);
  media_fuzz::RequireSavesBack(*disk);
  return 0;
}
