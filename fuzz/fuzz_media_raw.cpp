// The raw image loader, on media built from small inputs: the sizes that
// decide a raw image's geometry and the start of the disk (the boot sector
// and what follows it), expanded here to a medium, so that no more than a few
// KB of input have to be mutated. Input:
//   byte 0, 1, 2  cylinders, heads, sectors per track: the image is
//                 cylinders x heads x sectors x 512 bytes long
//   byte 3        a signed number of bytes added to that length (sizes just
//                 beside a known one must be refused)
//   byte 4 on     the disk's first bytes; every later sector is a pattern
//                 made of them, stamped with the sector's number, so that no
//                 two sectors are alike
// A size the loader does not know is refused, with a reason. Of a known one,
// every input loads the tracks it decides (the first ones, where its bytes
// lie, and the last, which decides the medium's shape and form) as the
// loader builds them, and that part of the medium keeps its sectors, its
// geometry and its form saved as ImageDisk and loaded again. The first input
// of each size in a run also loads the whole image: it saves back raw to the
// same bytes and as ImageDisk to a file that loads to the same sectors. A
// whole medium costs a thousand times the work of its first tracks, so a run
// spends its time on what the input decides.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_media_check.h"

namespace {

constexpr size_t kHeaderBytes = 4;
// Past the largest diskette: 84 cylinders, 2 heads, 40 sectors.
constexpr unsigned kMaxCylinders = 84, kMaxHeads = 2, kMaxSectors = 40;

// The medium's bytes: the input's first, then the stamped pattern.
class Content {
 public:
  Content(const uint8_t* given, size_t count, size_t length)
      : given_(given), first_(std::min(count, length)) {
    for (size_t k = 0; k < sizeof pattern_; ++k) pattern_[k] = uint8_t((count ? given[k % count] : 0) ^ (k % 251));
  }
  // Bytes [begin, end) of the image into `out`; `end` is a sector's end or
  // the image's.
  void Fill(uint8_t* out, size_t begin, size_t end) const {
    size_t at = begin;
    if (at < first_) {
      const size_t n = std::min(first_, end) - at;
      std::memcpy(out, given_ + at, n);
      at += n;
    }
    while (at < end) {
      const size_t from = at % sizeof pattern_, n = std::min(sizeof pattern_ - from, end - at);
      uint8_t* to = out + (at - begin);
      std::memcpy(to, pattern_ + from, n);
      if (from == 0 && n >= 2) {
        to[0] = uint8_t(to[0] ^ (at / 512));
        to[1] = uint8_t(to[1] ^ (at / 512 >> 8));
      }
      at += n;
    }
  }

 private:
  const uint8_t* given_;
  size_t first_;
  uint8_t pattern_[512];
};

bool SameSectors(const machine::Track& a, const machine::Track& b) {
  if (a.cylinder != b.cylinder || a.head != b.head || a.rate != b.rate || a.sectors.size() != b.sectors.size())
    return false;
  for (size_t i = 0; i < a.sectors.size(); ++i) {
    const machine::Sector &x = a.sectors[i], &y = b.sectors[i];
    if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.data != y.data || x.id_crc_error != y.id_crc_error ||
        x.data_crc_error != y.data_crc_error || x.deleted != y.deleted || x.no_data != y.no_data)
      return false;
  }
  return true;
}

// The whole medium, as the loader takes the image.
void CheckWholeMedium(const Content& content, size_t length) {
  std::vector<uint8_t> image(length);
  content.Fill(image.data(), 0, length);
  auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromRaw, image);
  media_fuzz::Require(disk != nullptr);
  media_fuzz::Require(machine::RawHoldsExactly(*disk));
  auto geometry = machine::RawGeometryOfDisk(*disk);
  media_fuzz::Require(geometry && machine::DiskToRaw(*disk, *geometry) == image);
  media_fuzz::RequireSavesBack(*disk);
  // As ImageDisk the medium keeps its form and every sector.
  std::string error;
  auto back = machine::DiskFromImd(machine::DiskToImd(*disk, ""), &error);
  media_fuzz::Require(back && back->Form() == disk->Form() && machine::DiskToRaw(*back, *geometry) == image);
}

// The tracks the input decides, built as the loader builds each track: the
// first ones, up to the track that holds the input's last byte, and the
// last, whose cylinder and head give the medium its shape and form.
void CheckFirstTracks(const Content& content, size_t given, const machine::RawGeometry& g) {
  machine::Disk part(g.form);
  const size_t track_bytes = size_t(g.sectors) * 512, tracks = size_t(g.cylinders) * g.heads;
  std::vector<uint8_t> bytes(track_bytes);
  std::set<size_t> chosen = {tracks - 1};
  for (size_t k = 0; k < tracks && (k == 0 || k * track_bytes < given); ++k) chosen.insert(k);
  for (size_t k : chosen) {
      const int c = int(k / g.heads), h = int(k % g.heads);
      const size_t at = k * track_bytes;
      content.Fill(bytes.data(), at, at + track_bytes);
      machine::Track t = machine::RawImageTrack(g, c, h, bytes.data());
      // Every sector 1..n once, holding its bytes of the image.
      std::vector<bool> seen(size_t(g.sectors) + 1, false);
      media_fuzz::Require(t.sectors.size() == size_t(g.sectors));
      for (const machine::Sector& s : t.sectors) {
        media_fuzz::Require(s.c == c && s.h == h && s.n == 2 && s.r >= 1 && s.r <= g.sectors && !seen[s.r]);
        media_fuzz::Require(!s.id_crc_error && !s.data_crc_error && !s.deleted && !s.no_data);
        seen[s.r] = true;
        media_fuzz::Require(s.data.size() == 512 &&
                            std::memcmp(s.data.data(), bytes.data() + size_t(s.r - 1) * 512, 512) == 0);
      }
      part.PutTrack(std::move(t));
    }
  media_fuzz::RequireBounded(part);
  // The part has the whole medium's shape, and it is not all of it.
  auto geometry = machine::RawGeometryOfDisk(part);
  media_fuzz::Require(geometry && geometry->cylinders == g.cylinders && geometry->heads == g.heads &&
                      geometry->sectors == g.sectors && geometry->form == g.form && geometry->rate == g.rate &&
                      geometry->rpm == g.rpm && geometry->wide_tracks == g.wide_tracks);
  media_fuzz::Require(!machine::RawHoldsExactly(part));
  // As ImageDisk it keeps its form and every track as it was, and saves
  // again to the same file (RequireSavesBack, whose raw round trip needs a
  // whole medium).
  std::string error;
  const std::vector<uint8_t> imd = machine::DiskToImd(part, "fuzz");
  auto back = machine::DiskFromImd(imd, &error);
  media_fuzz::Require(back && back->Form() == part.Form() && back->Tracks().size() == part.Tracks().size());
  media_fuzz::RequireBounded(*back);
  for (size_t i = 0; i < part.Tracks().size(); ++i)
    media_fuzz::Require(SameSectors(part.Tracks()[i], back->Tracks()[i]));
  media_fuzz::Require(media_fuzz::ImdBody(machine::DiskToImd(*back, "fuzz")) == media_fuzz::ImdBody(imd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const unsigned cylinders = data[0] % (kMaxCylinders + 1), heads = data[1] % (kMaxHeads + 1),
                 sectors = data[2] % (kMaxSectors + 1);
  const long length = long(cylinders) * heads * sectors * 512 + int8_t(data[3]);
  if (length <= 0) return 0;
  const Content content(data + kHeaderBytes, size - kHeaderBytes, size_t(length));
  auto geometry = machine::RawGeometryForSize(uint64_t(length));
  if (!geometry) {
    // Refused by its size alone: the bytes stay as they are, kept for the next.
    static std::vector<uint8_t> image;
    image.resize(size_t(length));
    auto disk = media_fuzz::LoadOrRequireReason(machine::DiskFromRaw, image);
    media_fuzz::Require(disk == nullptr);
    return 0;
  }
  media_fuzz::Require(geometry->Bytes() == uint64_t(length));
  static std::set<long> whole_checked;
  if (whole_checked.insert(length).second) CheckWholeMedium(content, size_t(length));
  CheckFirstTracks(content, size - kHeaderBytes, *geometry);
  return 0;
}
