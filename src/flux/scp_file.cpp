#include "flux/scp_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace flux {

namespace {

constexpr size_t kHeaderSize = 0x10;
constexpr uint8_t kFooterRevision = 0x16;
constexpr size_t kFooterSize = 0x30;
constexpr const char* kApplication = "Trevilon";

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*out)[at + size_t(k)] = uint8_t(v >> (8 * k));
}
void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = "SCP image: " + why;
  return false;
}

// A string the footer points at: u16 length, bytes, 0.
std::string FooterString(const std::vector<uint8_t>& f, uint32_t at) {
  if (at == 0 || size_t(at) + 2 > f.size()) return {};
  const size_t len = size_t(f[at]) | size_t(f[at + 1]) << 8;
  if (at + 2 + len > f.size()) return {};
  return std::string(f.begin() + at + 2, f.begin() + std::ptrdiff_t(at + 2 + len));
}

}  // namespace

bool LooksLikeScp(const uint8_t* d, size_t size) {
  return size >= kHeaderSize + 4 && std::memcmp(d, "SCP", 3) == 0 && d[5] >= 1 && d[6] <= d[7] &&
         d[7] < kScpTrackSlots && (d[9] == 0 || d[9] == 16) && d[10] <= 2;
}

bool ReadScp(const std::vector<uint8_t>& f, ScpImage* out, std::string* error) {
  if (f.size() < kHeaderSize || std::memcmp(f.data(), "SCP", 3) != 0) return Fail(error, "no \"SCP\" signature");
  if (!LooksLikeScp(f.data(), f.size())) return Fail(error, "the header is not one of a flux image");
  ScpImage img;
  img.version = f[3];
  img.disk_type = f[4];
  const unsigned revs = f[5];
  img.flags = f[8];
  img.heads = f[10];
  img.resolution = f[11];
  const uint32_t checksum = Le32(&f[12]);
  if (checksum != 0 && !(img.flags & scpflag::kReadWrite)) {
    uint32_t sum = 0;
    for (size_t i = kHeaderSize; i < f.size(); ++i) sum += f[i];
    if (sum != checksum) return Fail(error, "the checksum does not match (a damaged file)");
  }
  const double hz = kScpBaseHz / (double(img.resolution) + 1);

  // The table runs up to the first track it points at.
  size_t table_end = f.size();
  std::vector<uint32_t> offsets;
  for (size_t slot = 0; slot < kScpTrackSlots; ++slot) {
    const size_t at = kHeaderSize + 4 * slot;
    if (at + 4 > table_end) break;
    const uint32_t off = Le32(&f[at]);
    if (off != 0 && off < table_end) {
      if (off < at + 4) return Fail(error, "a track offset points into the track table");
      table_end = off;
    }
    offsets.push_back(off);
  }
  for (size_t slot = 0; slot < offsets.size(); ++slot) {
    const uint32_t off = offsets[slot];
    if (off == 0) continue;
    if (size_t(off) + 4 + 12 * size_t(revs) > f.size()) return Fail(error, "track " + std::to_string(slot) + " lies past the end of the file");
    if (std::memcmp(&f[off], "TRK", 3) != 0 || f[off + 3] != uint8_t(slot))
      return Fail(error, "track " + std::to_string(slot) + " has no \"TRK\" header of its own number");
    Flux& fl = img.tracks[slot];
    fl.sample_hz = hz;
    uint64_t now = 0;
    fl.index.push_back(0);
    for (unsigned r = 0; r < revs; ++r) {
      const uint8_t* e = &f[off + 4 + 12 * r];
      const uint32_t duration = Le32(e), count = Le32(e + 4), data = Le32(e + 8);
      if (count == 0) break;  // empty revolutions close the list
      if (size_t(off) + data + 2 * size_t(count) > f.size())
        return Fail(error, "revolution " + std::to_string(r) + " of track " + std::to_string(slot) + " runs past the end of the file");
      const uint8_t* p = &f[size_t(off) + data];
      uint64_t carry = 0;
      fl.intervals.reserve(fl.intervals.size() + count);
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t v = uint32_t(p[2 * k]) << 8 | p[2 * k + 1];
        if (v == 0) {
          carry += 65536;
          continue;
        }
        const uint64_t t = carry + v;
        carry = 0;
        if (t > UINT32_MAX) return Fail(error, "an interval of track " + std::to_string(slot) + " is longer than a minute");
        fl.intervals.push_back(uint32_t(t));
      }
      now += duration;
      fl.index.push_back(now);
    }
    if (fl.intervals.empty()) fl = Flux{};
  }
  if ((img.flags & scpflag::kFooter) && f.size() >= kHeaderSize + kFooterSize &&
      std::memcmp(&f[f.size() - 4], "FPCS", 4) == 0) {
    const uint8_t* ft = &f[f.size() - kFooterSize];
    img.application = FooterString(f, Le32(ft + 0x10));
  }
  *out = std::move(img);
  return true;
}

std::vector<uint8_t> WriteScp(const std::vector<Flux>& tracks, const ScpWriteOptions& o) {
  // Each track's revolutions as 25 ns words.
  struct Rev {
    uint32_t duration = 0;
    std::vector<uint8_t> words;
    uint32_t count = 0;
  };
  std::vector<std::vector<Rev>> revs(kScpTrackSlots);
  size_t max_revs = 0;
  int first = -1, last = -1;
  bool side[2] = {false, false};
  for (size_t slot = 0; slot < std::min(tracks.size(), kScpTrackSlots); ++slot) {
    const Flux& fl = tracks[slot];
    if (fl.intervals.empty() || fl.index.size() < 2 || fl.sample_hz <= 0) continue;
    const double scale = kScpBaseHz / fl.sample_hz;
    auto at25 = [&](uint64_t t) { return uint64_t(std::llround(double(t) * scale)); };
    std::vector<Rev>& out = revs[slot];
    uint64_t now = 0;  // source ticks at the last transition
    size_t k = 0;
    // Transitions before the first index pulse are not part of a revolution.
    while (k < fl.intervals.size() && now + fl.intervals[k] <= fl.index[0]) now += fl.intervals[k++];
    uint64_t prev25 = at25(fl.index[0]);
    for (size_t r = 0; r + 1 < fl.index.size(); ++r) {
      Rev rev;
      rev.duration = uint32_t(at25(fl.index[r + 1]) - at25(fl.index[r]));
      while (k < fl.intervals.size() && now + fl.intervals[k] <= fl.index[r + 1]) {
        now += fl.intervals[k++];
        const uint64_t t25 = at25(now);
        uint64_t v = t25 > prev25 ? t25 - prev25 : 1;
        prev25 += v;
        // 65536 x m itself cannot be written (a 0 carries); a tick less.
        if (v % 65536 == 0) --v, --prev25;
        for (; v > 65535; v -= 65536) {
          rev.words.push_back(0);
          rev.words.push_back(0);
          ++rev.count;
        }
        rev.words.push_back(uint8_t(v >> 8));
        rev.words.push_back(uint8_t(v));
        ++rev.count;
      }
      out.push_back(std::move(rev));
    }
    if (out.empty()) continue;
    max_revs = std::max(max_revs, out.size());
    if (first < 0) first = int(slot);
    last = int(slot);
    side[slot & 1] = true;
  }
  max_revs = std::min<size_t>(std::max<size_t>(max_revs, 1), 255);

  std::vector<uint8_t> f(kHeaderSize + 4 * kScpTrackSlots, 0);
  std::memcpy(f.data(), "SCP", 3);
  f[3] = 0;  // the footer holds the version
  f[4] = o.disk_type;
  f[5] = uint8_t(max_revs);
  f[6] = uint8_t(first < 0 ? 0 : first);
  f[7] = uint8_t(last < 0 ? 0 : last);
  f[8] = uint8_t(scpflag::kIndex | scpflag::kFooter | scpflag::kOtherTool | (o.tpi96 ? scpflag::kTpi96 : 0) |
                 (o.rpm360 ? scpflag::kRpm360 : 0));
  f[9] = 0;
  f[10] = uint8_t(side[0] && side[1] ? 0 : side[0] ? 1 : side[1] ? 2 : 0);
  f[11] = 0;
  for (size_t slot = 0; slot < kScpTrackSlots; ++slot) {
    const std::vector<Rev>& rv = revs[slot];
    if (rv.empty()) continue;
    const size_t at = f.size();
    PutLe32(&f, kHeaderSize + 4 * slot, uint32_t(at));
    f.insert(f.end(), {'T', 'R', 'K', uint8_t(slot)});
    uint32_t data = uint32_t(4 + 12 * max_revs);
    for (size_t r = 0; r < max_revs; ++r) {
      if (r < rv.size()) {
        AppendLe32(&f, rv[r].duration);
        AppendLe32(&f, rv[r].count);
        AppendLe32(&f, data);
        data += uint32_t(rv[r].words.size());
      } else {
        AppendLe32(&f, 0);
        AppendLe32(&f, 0);
        AppendLe32(&f, data);
      }
    }
    for (const Rev& r : rv) f.insert(f.end(), r.words.begin(), r.words.end());
  }
  // The footer's strings, then the footer itself.
  const uint32_t app_at = uint32_t(f.size());
  const size_t len = std::strlen(kApplication);
  f.push_back(uint8_t(len));
  f.push_back(uint8_t(len >> 8));
  f.insert(f.end(), kApplication, kApplication + len);
  f.push_back(0);
  for (int i = 0; i < 4; ++i) AppendLe32(&f, 0);  // manufacturer, model, serial, creator
  AppendLe32(&f, app_at);
  AppendLe32(&f, 0);  // comments
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 8; ++k) f.push_back(uint8_t(uint64_t(o.time) >> (8 * k)));
  f.push_back(0x10);  // application version 1.0
  f.push_back(0);     // no card: hardware and firmware versions 0
  f.push_back(0);
  f.push_back(kFooterRevision);
  f.insert(f.end(), {'F', 'P', 'C', 'S'});
  uint32_t sum = 0;
  for (size_t i = kHeaderSize; i < f.size(); ++i) sum += f[i];
  PutLe32(&f, 12, sum);
  return f;
}

}  // namespace flux
