#include "machine/disk.h"

#include <algorithm>

namespace machine {

uint32_t RateBitsPerSecond(uint8_t code) {
  static constexpr uint32_t kBps[4] = {500000, 300000, 250000, 1000000};
  return kBps[code & 3];
}

uint32_t SectorSizeForCode(uint8_t n) { return 128u << std::min<uint8_t>(n, 7); }

uint32_t MaxTrackBytes() {
  Track fastest;
  fastest.rate = kRate1000;
  fastest.rpm = 300;
  return fastest.Cells() / mfm::kCellsPerByte;
}

uint32_t Track::Cells() const {
  uint32_t r = rpm ? rpm : 300;
  return uint32_t((uint64_t(RateBitsPerSecond(rate)) * 120 + r / 2) / r);
}

bool Track::ReadableAt(uint8_t rate_read, uint16_t rpm_read) const {
  // The same number of bits per revolution: bps_w / rpm_w == bps_r / rpm_r.
  return uint64_t(RateBitsPerSecond(rate)) * rpm_read == uint64_t(RateBitsPerSecond(rate_read)) * rpm;
}

bool Track::LayOut(uint32_t gap3, uint32_t gap2) {
  const uint32_t cells = Cells();
  constexpr uint32_t k = mfm::kCellsPerByte;
  uint64_t pos = uint64_t(mfm::kPreamble) * k;  // cell of the next sector's sync
  bool all_fit = true;
  // Lost sectors are dropped in place: the kept ones move down.
  size_t kept = 0;
  for (Sector& s : sectors) {
    uint64_t id = pos + uint64_t(mfm::kSync) * k;
    uint64_t id_end = id + uint64_t(mfm::kIdField) * k;
    uint64_t data = id_end + uint64_t(gap2 + mfm::kSync) * k;
    uint64_t data_end = data + uint64_t(mfm::kMark + s.data.size() + mfm::kCrc) * k;
    pos = data_end + uint64_t(gap3) * k;
    if (id_end > cells) {  // the index came first: this ID was never written
      all_fit = false;
      continue;
    }
    s.id_cell = uint32_t(id);
    s.data_cell = uint32_t(data);
    if (data_end > cells) {
      all_fit = false;
      if (s.no_data || data + uint64_t(mfm::kMark) * k > cells)
        s.no_data = true;
      else
        s.data_crc_error = true;  // the write stopped inside the field: no CRC behind it
    }
    if (&s != &sectors[kept]) sectors[kept] = std::move(s);
    ++kept;
  }
  sectors.resize(kept);
  return all_fit;
}

namespace {
// Whether [a, a+len) meets [b, b+blen) on a circle of `cells` cells.
bool Meets(uint64_t a, uint64_t len, uint64_t b, uint64_t blen, uint64_t cells) {
  if (len == 0 || blen == 0 || cells == 0) return false;
  if (len >= cells || blen >= cells) return true;
  uint64_t d = (b + cells - a % cells) % cells;  // b relative to a
  if (d < len) return true;
  uint64_t e = (a + cells - b % cells) % cells;  // a relative to b
  return e < blen;
}
}  // namespace

void Track::Overwrite(uint32_t begin, uint32_t end, const Sector* keep) {
  const uint64_t cells = Cells();
  uint64_t len = end >= begin ? uint64_t(end) - begin : uint64_t(end) + cells - begin;
  std::vector<Sector> out;
  out.reserve(sectors.size());
  for (Sector& s : sectors) {
    if (&s == keep) {
      out.push_back(std::move(s));
      continue;
    }
    if (Meets(begin, len, s.id_cell, uint64_t(mfm::kIdField) * mfm::kCellsPerByte, cells)) continue;
    if (!s.no_data && Meets(begin, len, s.data_cell, uint64_t(s.DataEndCell()) - s.data_cell, cells))
      s.data_crc_error = true;
    out.push_back(std::move(s));
  }
  sectors = std::move(out);
}

Track* Disk::FindTrack(uint8_t cylinder, uint8_t head) {
  auto it = std::lower_bound(tracks_.begin(), tracks_.end(), std::pair{cylinder, head}, [](const Track& t, auto key) {
    return t.cylinder != key.first ? t.cylinder < key.first : t.head < key.second;
  });
  return it != tracks_.end() && it->cylinder == cylinder && it->head == head ? &*it : nullptr;
}

const Track* Disk::FindTrack(uint8_t cylinder, uint8_t head) const {
  return const_cast<Disk*>(this)->FindTrack(cylinder, head);
}

Track& Disk::PutTrack(Track track) {
  auto less = [](const Track& a, const Track& b) {
    return a.cylinder != b.cylinder ? a.cylinder < b.cylinder : a.head < b.head;
  };
  auto it = std::lower_bound(tracks_.begin(), tracks_.end(), track, less);
  if (it != tracks_.end() && it->cylinder == track.cylinder && it->head == track.head) {
    *it = std::move(track);
    return *it;
  }
  return *tracks_.insert(it, std::move(track));
}

void Disk::EraseTrack(uint8_t cylinder, uint8_t head) {
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const Track& t) { return t.cylinder == cylinder && t.head == head; }),
                tracks_.end());
}

Sector* Disk::FindSector(uint8_t c, uint8_t h, uint8_t r) {
  for (Track& t : tracks_) {
    if (t.head != h) continue;
    for (Sector& s : t.sectors)
      if (s.c == c && s.h == h && s.r == r && !s.id_crc_error) return &s;
  }
  return nullptr;
}

const Sector* Disk::FindSector(uint8_t c, uint8_t h, uint8_t r) const {
  return const_cast<Disk*>(this)->FindSector(c, h, r);
}

uint32_t ImageLayoutGap3(uint32_t sectors, uint32_t sector_bytes, uint32_t cells, uint32_t gap2) {
  // By sectors per track: the 3.5-inch gaps a formatter uses, with the
  // extra-sector layouts' gaps for 10, 16 and 19 sectors. Ten sectors take
  // 0x14, the 80-cylinder (800 KB) gap, because a 10-sector image may as
  // well be the 400 KB layout, which is formatted with 0x23; 0x14 leaves
  // either track room to spare.
  uint32_t gap;
  if (sectors <= 8) gap = 0x58;
  else if (sectors == 9) gap = 0x50;
  else if (sectors == 10) gap = 0x14;
  else if (sectors == 11) gap = 0x02;
  else if (sectors <= 15) gap = 0x54;
  else if (sectors == 16) gap = 0x3C;
  else if (sectors == 17) gap = 0x23;
  else if (sectors == 18) gap = 0x6C;
  else if (sectors == 19) gap = 0x26;
  else if (sectors == 20) gap = 0x25;
  else if (sectors <= 34) gap = 0x0C;
  else gap = 0x54;
  if (sectors == 0) return gap;
  uint32_t bytes = cells / mfm::kCellsPerByte;
  uint64_t need = mfm::kPreamble + uint64_t(sectors) * mfm::SectorBytes(sector_bytes, 0, gap2);
  if (need >= bytes) return 0;
  uint64_t room = (bytes - need) / sectors;
  return uint32_t(std::min<uint64_t>(gap, room));
}

}  // namespace machine
