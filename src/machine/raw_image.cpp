// The raw image codec: a medium from the bytes of a raw image and back.
// Tracks are laid out as a formatter of that size would have written them.
#include <algorithm>
#include <string>

#include "machine/disk_formats.h"

namespace machine {

namespace {

struct KnownSize {
  uint8_t cylinders, heads, sectors;
  FormFactor form;
  uint8_t rate;
  uint16_t rpm;
  bool wide;
};

// 5.25-inch double density media are recorded by 360 KB drives (48 tpi,
// 250 kbit/s at 300 rpm); 5.25-inch high density at 500 kbit/s and 360 rpm;
// 3.5-inch media at 300 rpm.
constexpr KnownSize kSizes[] = {
    {40, 1, 8, FormFactor::k525, kRate250, 300, true},    // 160 KB
    {40, 1, 9, FormFactor::k525, kRate250, 300, true},    // 180 KB
    {40, 2, 8, FormFactor::k525, kRate250, 300, true},    // 320 KB
    {40, 2, 9, FormFactor::k525, kRate250, 300, true},    // 360 KB
    {40, 2, 10, FormFactor::k525, kRate250, 300, true},   // 400 KB (360 KB + 1)
    {80, 2, 9, FormFactor::k35, kRate250, 300, false},    // 720 KB
    {80, 2, 10, FormFactor::k35, kRate250, 300, false},   // 800 KB (720 KB + 1)
    {80, 2, 15, FormFactor::k525, kRate500, 360, false},  // 1.2 MB
    {80, 2, 16, FormFactor::k525, kRate500, 360, false},  // 1.28 MB (1.2 MB + 1)
    {80, 2, 18, FormFactor::k35, kRate500, 300, false},   // 1.44 MB
    {80, 2, 19, FormFactor::k35, kRate500, 300, false},   // 1.52 MB (1.44 MB + 1)
    {80, 2, 21, FormFactor::k35, kRate500, 300, false},   // 1.68 MB
    {80, 2, 36, FormFactor::k35, kRate1000, 300, false},  // 2.88 MB
    {80, 2, 37, FormFactor::k35, kRate1000, 300, false},  // 2.96 MB (2.88 MB + 1)
};

RawGeometry FromKnown(const KnownSize& k) {
  RawGeometry g;
  g.cylinders = k.cylinders;
  g.heads = k.heads;
  g.sectors = k.sectors;
  g.form = k.form;
  g.rate = k.rate;
  g.rpm = k.rpm;
  g.wide_tracks = k.wide;
  return g;
}

// Physical order of the sectors of a track: 1..n, except the 21-sector
// layout, which the program formats with a two-to-one interleave.
std::vector<uint8_t> SectorOrder(int n) {
  std::vector<uint8_t> order;
  if (n == 21) {
    int half = (n + 1) / 2;
    for (int j = 0; j < half; ++j) {
      order.push_back(uint8_t(j + 1));
      if (half + j < n) order.push_back(uint8_t(half + j + 1));
    }
    return order;
  }
  for (int i = 1; i <= n; ++i) order.push_back(uint8_t(i));
  return order;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::optional<RawGeometry> RawGeometryForSize(uint64_t bytes) {
  for (const KnownSize& k : kSizes)
    if (uint64_t(k.cylinders) * k.heads * k.sectors * 512 == bytes) return FromKnown(k);
  return std::nullopt;
}

std::optional<RawGeometry> RawGeometryOfDisk(const Disk& disk) {
  int max_c = -1, max_h = -1, max_r = 0;
  for (const Track& t : disk.Tracks())
    for (const Sector& s : t.sectors) {
      if (s.id_crc_error || s.n != 2 || s.r == 0) continue;
      max_c = std::max<int>(max_c, s.c);
      max_h = std::max<int>(max_h, s.h);
      max_r = std::max<int>(max_r, s.r);
    }
  if (max_c < 0 || max_h > 1) return std::nullopt;
  RawGeometry g;
  g.cylinders = uint8_t(max_c + 1);
  g.heads = uint8_t(max_h + 1);
  g.sectors = uint8_t(max_r);
  if (auto known = RawGeometryForSize(g.Bytes())) {
    // A known size of the same shape keeps its media description.
    if (known->cylinders == g.cylinders && known->heads == g.heads && known->sectors == g.sectors) return known;
  }
  // A disk formatted only in part (the used cylinders copied onto a blank
  // disk) keeps the whole size of its format: raw bytes are read back by
  // their size, and a short image would load as another format or not at all.
  for (const KnownSize& k : kSizes)
    if (k.form == disk.Form() && k.heads == g.heads && k.sectors == g.sectors && k.cylinders > g.cylinders)
      return FromKnown(k);
  g.form = disk.Form();
  return g;
}

bool RawHoldsExactly(const Disk& disk) {
  auto g = RawGeometryOfDisk(disk);
  if (!g) return false;
  size_t sectors_seen = 0;
  for (const Track& t : disk.Tracks()) {
    std::vector<bool> seen(size_t(g->sectors) + 1, false);
    for (const Sector& s : t.sectors) {
      if (s.id_crc_error || s.data_crc_error || s.deleted || s.no_data || s.n != 2 || s.r == 0 || s.r > g->sectors ||
          s.c >= g->cylinders || s.h >= g->heads || s.data.size() != 512 || seen[s.r])
        return false;
      seen[s.r] = true;
      ++sectors_seen;
    }
  }
  return sectors_seen == size_t(g->cylinders) * g->heads * g->sectors;
}

Track RawImageTrack(const RawGeometry& g, int cylinder, int head, const uint8_t* bytes) {
  Track t;
  t.cylinder = uint8_t(g.wide_tracks ? cylinder * 2 : cylinder);
  t.head = uint8_t(head);
  t.rate = g.rate;
  t.rpm = g.rpm;
  t.sectors.reserve(g.sectors);
  for (uint8_t r : SectorOrder(g.sectors)) {
    Sector s;
    s.c = uint8_t(cylinder);
    s.h = uint8_t(head);
    s.r = r;
    s.n = 2;
    const uint8_t* at = bytes + size_t(r - 1) * 512;
    s.data.assign(at, at + 512);
    t.sectors.push_back(std::move(s));
  }
  const uint32_t gap2 = mfm::Gap2ForRate(g.rate);
  t.LayOut(ImageLayoutGap3(g.sectors, 512, t.Cells(), gap2), gap2);
  return t;
}

std::unique_ptr<Disk> DiskFromRaw(const std::vector<uint8_t>& bytes, std::string* error) {
  auto geometry = RawGeometryForSize(bytes.size());
  if (!geometry) {
    SetError(error, "not a known diskette image size (" + std::to_string(bytes.size()) + " bytes)");
    return nullptr;
  }
  const RawGeometry& g = *geometry;
  auto disk = std::make_unique<Disk>(g.form);
  disk->Tracks().reserve(size_t(g.cylinders) * g.heads);
  const size_t track_bytes = size_t(g.sectors) * 512;
  for (int c = 0; c < g.cylinders; ++c)
    for (int h = 0; h < g.heads; ++h)
      disk->PutTrack(RawImageTrack(g, c, h, bytes.data() + (size_t(c) * g.heads + size_t(h)) * track_bytes));
  return disk;
}

std::vector<uint8_t> DiskToRaw(const Disk& disk, const RawGeometry& g) {
  std::vector<uint8_t> out(g.Bytes(), 0);
  // Each place's sector as FindSector finds it (the first with that ID on
  // a track of its head), from one pass over the disk rather than a search
  // of every track for every sector.
  const auto place = [&g](int c, int h, int r) { return (size_t(c) * g.heads + size_t(h)) * g.sectors + size_t(r - 1); };
  std::vector<const Sector*> found(size_t(g.cylinders) * g.heads * g.sectors, nullptr);
  for (const Track& t : disk.Tracks())
    for (const Sector& s : t.sectors) {
      if (s.h != t.head || s.id_crc_error || s.c >= g.cylinders || s.h >= g.heads || s.r < 1 || s.r > g.sectors) continue;
      const Sector*& slot = found[place(s.c, s.h, s.r)];
      if (!slot) slot = &s;
    }
  for (size_t at = 0; at < found.size(); ++at)
    if (const Sector* s = found[at]; s && !s->no_data)
      std::copy_n(s->data.begin(), std::min<size_t>(512, s->data.size()), out.begin() + std::ptrdiff_t(at * 512));
  return out;
}

}  // namespace machine
