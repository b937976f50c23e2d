#include "flux/mfm_track.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "flux/crc16.h"

namespace flux {

namespace {

constexpr uint16_t kMfmA1 = 0x4489, kMfmC2 = 0x5224;
constexpr uint8_t kIdam = 0xFE, kDam = 0xFB, kDeletedDam = 0xF8, kIam = 0xFC;
constexpr uint8_t kFmMarkClock = 0xC7, kFmIndexClock = 0xD7;
constexpr uint8_t kMfmGap = 0x4E, kFmGap = 0xFF;
// How far behind an ID's CRC a controller still takes a data mark: gap 2
// and sync of the perpendicular layout with room to spare.
constexpr size_t kDataMarkWindowBytes = 80;
constexpr int kMaxSizeCode = 7;

// Cells of one byte with the MFM clock rule, after a data bit `prev`.
uint16_t MfmCells(uint8_t v, bool prev) {
  uint16_t w = 0;
  for (int i = 7; i >= 0; --i) {
    const bool d = (v >> i) & 1;
    const bool c = !prev && !d;
    w = uint16_t((w << 2) | (c ? 2 : 0) | (d ? 1 : 0));
    prev = d;
  }
  return w;
}

uint16_t FmCells(uint8_t v, uint8_t clock) {
  uint16_t w = 0;
  for (int i = 7; i >= 0; --i) w = uint16_t((w << 2) | (((clock >> i) & 1) << 1) | ((v >> i) & 1));
  return w;
}

// The data bits of 16 cells (every second cell, the second of each pair).
struct DataTable {
  std::array<uint8_t, 256> nibble{};
  constexpr DataTable() {
    for (int i = 0; i < 256; ++i) {
      int v = 0;
      for (int k = 0; k < 4; ++k) v |= ((i >> (2 * k)) & 1) << k;
      nibble[size_t(i)] = uint8_t(v);
    }
  }
};
constexpr DataTable kData;
inline uint8_t DataBits(uint32_t cells16) {
  return uint8_t(kData.nibble[(cells16 >> 8) & 0xFF] << 4 | kData.nibble[cells16 & 0xFF]);
}

class TrackWriter {
 public:
  TrackWriter(Encoding e, BitCells* out) : enc_(e), out_(out) {}
  void Byte(uint8_t v) {
    if (enc_ == Encoding::kMfm) {
      out_->PushBits(MfmCells(v, prev_), 16);
    } else {
      out_->PushBits(FmCells(v, 0xFF), 16);
    }
    prev_ = v & 1;
    crc_ = Crc16Byte(crc_, v);
  }
  void Bytes(uint8_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(v);
  }
  // The address mark `mark` with its sync bytes (MFM: three missing-clock
  // bytes; FM: the mark byte's own clock). The CRC starts here.
  void Mark(uint8_t mark, bool index) {
    crc_ = kCrcPreset;
    if (enc_ == Encoding::kMfm) {
      const uint16_t sync = index ? kMfmC2 : kMfmA1;
      const uint8_t sync_byte = index ? 0xC2 : 0xA1;
      for (int i = 0; i < 3; ++i) {
        out_->PushBits(sync, 16);
        crc_ = Crc16Byte(crc_, sync_byte);
      }
      prev_ = sync_byte & 1;
      Byte(mark);
    } else {
      out_->PushBits(FmCells(mark, index ? kFmIndexClock : kFmMarkClock), 16);
      prev_ = mark & 1;
      crc_ = Crc16Byte(crc_, mark);
    }
  }
  void Crc(bool spoil) {
    const uint16_t c = uint16_t(crc_ ^ (spoil ? 0x5A5A : 0));
    Byte(uint8_t(c >> 8));
    Byte(uint8_t(c));
  }
  size_t Cells() const { return out_->size(); }

 private:
  Encoding enc_;
  BitCells* out_;
  bool prev_ = false;
  uint16_t crc_ = kCrcPreset;
};

// Read side: byte `k` after cell `pos`.
inline uint8_t ByteAt(const BitCells& c, size_t pos, size_t k) { return DataBits(c.Get16(pos + 16 * k)); }

int Rank(SectorOutcome o) {
  switch (o) {
    case SectorOutcome::kOk:
    case SectorOutcome::kDeleted: return 0;
    case SectorOutcome::kDataCrcError: return 1;
    case SectorOutcome::kNoDataMark: return 2;
    case SectorOutcome::kIdCrcError: return 3;
  }
  return 3;
}

struct MarkAt {
  size_t sync;  // first cell of the mark's sync
  size_t body;  // first cell after the mark byte
  uint8_t mark;
};

}  // namespace

TrackLayout StandardTrack(Encoding encoding, uint16_t rate_kbps, uint16_t rpm) {
  TrackLayout t;
  t.encoding = encoding;
  t.rate_kbps = rate_kbps;
  t.rpm = rpm;
  if (encoding == Encoding::kFm) {
    t.gap4a = 40;
    t.sync = 6;
    t.gap1 = 26;
    t.gap2 = 11;
  }
  return t;
}

double CellRate(Encoding encoding, uint16_t rate_kbps) {
  return (encoding == Encoding::kMfm ? 2000.0 : 1000.0) * rate_kbps;
}
double CellNs(Encoding encoding, uint16_t rate_kbps) { return 1e9 / CellRate(encoding, rate_kbps); }
size_t RevolutionCells(Encoding encoding, uint16_t rate_kbps, uint16_t rpm) {
  if (rpm == 0) return 0;
  return size_t(std::llround(CellRate(encoding, rate_kbps) * 60.0 / rpm));
}

EncodedTrack EncodeTrack(const TrackLayout& t) {
  EncodedTrack out;
  const size_t rev = RevolutionCells(t.encoding, t.rate_kbps, t.rpm);
  out.cells.Reserve(rev + 16);
  out.cells.cell_ns = CellNs(t.encoding, t.rate_kbps);
  const uint8_t gap = t.encoding == Encoding::kMfm ? kMfmGap : kFmGap;
  TrackWriter w(t.encoding, &out.cells);
  w.Bytes(gap, t.gap4a);
  if (t.index_mark) {
    w.Bytes(0x00, t.sync);
    w.Mark(kIam, true);
    w.Bytes(gap, t.gap1);
  }
  for (const SectorLayout& s : t.sectors) {
    w.Bytes(0x00, t.sync);
    out.id_cells.push_back(w.Cells());
    w.Mark(kIdam, false);
    w.Byte(s.c);
    w.Byte(s.h);
    w.Byte(s.r);
    w.Byte(s.n);
    w.Crc(s.bad_id_crc);
    w.Bytes(gap, t.gap2);
    const size_t size = size_t(128) << std::min<int>(s.n, kMaxSizeCode);
    if (s.no_data) {
      w.Bytes(gap, t.sync + 4 + size + 2);
    } else {
      w.Bytes(0x00, t.sync);
      w.Mark(s.deleted ? kDeletedDam : kDam, false);
      for (size_t i = 0; i < size; ++i) w.Byte(i < s.data.size() ? s.data[i] : s.fill);
      w.Crc(s.bad_data_crc);
    }
    w.Bytes(gap, s.gap3);
  }
  while (out.cells.size() < rev) w.Byte(gap);
  if (out.cells.size() > rev) {
    // Gap 4b's last byte is cut at the index in any case; only what the
    // layout itself needed counts as overrun.
    const size_t needed = out.cells.size();
    out.overrun_cells = needed > rev + 16 ? needed - rev : 0;
    out.cells.Truncate(rev);
  }
  out.cells.index = {0};
  return out;
}

DecodedTrack DecodeTrack(const BitCells& cells, Encoding encoding) {
  DecodedTrack out;
  std::vector<MarkAt> marks;
  const size_t n = cells.size();
  const std::vector<uint8_t>& bytes = cells.bytes();
  // One pass over the cells with a shift register; a mark is recognised by
  // its sync pattern, which no run of ordinary bytes contains.
  uint64_t reg = 0;
  for (size_t i = 0; i < n; ++i) {
    reg = (reg << 1) | ((bytes[i >> 3] >> (7 - (i & 7))) & 1);
    if (encoding == Encoding::kMfm) {
      const uint64_t low48 = reg & 0xFFFFFFFFFFFFull;
      if (low48 == 0x448944894489ull) {
        const size_t body = i + 1;
        if (body + 16 > n) break;
        marks.push_back({body - 48, body + 16, ByteAt(cells, body, 0)});
        i += 16;
        reg = 0;
      } else if (low48 == 0x522452245224ull) {
        out.index_mark = true;
      }
    } else {
      const uint32_t low32 = uint32_t(reg);
      if ((low32 >> 16) != 0xAAAA) continue;  // a mark follows a 0x00 sync byte
      const uint16_t w = uint16_t(low32);
      uint8_t mark = 0;
      if (w == FmCells(kIdam, kFmMarkClock)) mark = kIdam;
      else if (w == FmCells(kDam, kFmMarkClock)) mark = kDam;
      else if (w == FmCells(kDeletedDam, kFmMarkClock)) mark = kDeletedDam;
      else if (w == FmCells(kIam, kFmIndexClock)) out.index_mark = true;
      if (mark) marks.push_back({i + 1 - 16, i + 1, mark});
    }
  }

  // Revolution and angular place of a cell.
  auto place = [&](size_t cell, FoundSector* s) {
    auto it = std::upper_bound(cells.index.begin(), cells.index.end(), cell);
    if (it == cells.index.begin()) {
      s->revolution = -1;
      s->cell = cell;
    } else {
      s->revolution = int(it - cells.index.begin()) - 1;
      s->cell = cell - *(it - 1);
    }
  };
  const size_t window = kDataMarkWindowBytes * 16;
  const uint8_t sync_byte = 0xA1;
  std::vector<FoundSector> found;
  for (size_t m = 0; m < marks.size(); ++m) {
    const MarkAt& id = marks[m];
    if (id.mark != kIdam) continue;
    out.no_id = false;
    if (id.body + 6 * 16 > n) continue;
    uint8_t f[6];
    for (size_t k = 0; k < 6; ++k) f[k] = ByteAt(cells, id.body, k);
    uint16_t crc = kCrcPreset;
    if (encoding == Encoding::kMfm)
      for (int k = 0; k < 3; ++k) crc = Crc16Byte(crc, sync_byte);
    crc = Crc16Byte(crc, kIdam);
    crc = Crc16(crc, f, 6);
    FoundSector s;
    s.c = f[0];
    s.h = f[1];
    s.r = f[2];
    s.n = f[3];
    place(id.sync, &s);
    if (crc != 0) {
      s.outcome = SectorOutcome::kIdCrcError;
      found.push_back(std::move(s));
      continue;
    }
    const size_t id_end = id.body + 6 * 16;
    s.outcome = SectorOutcome::kNoDataMark;
    for (size_t d = m + 1; d < marks.size(); ++d) {
      const MarkAt& dam = marks[d];
      if (dam.sync > id_end + window || dam.mark == kIdam) break;
      if (dam.mark != kDam && dam.mark != kDeletedDam) continue;
      const size_t size = size_t(128) << std::min<int>(s.n, kMaxSizeCode);
      s.deleted = dam.mark == kDeletedDam;
      s.data.resize(size);
      uint16_t dcrc = kCrcPreset;
      if (encoding == Encoding::kMfm)
        for (int k = 0; k < 3; ++k) dcrc = Crc16Byte(dcrc, sync_byte);
      dcrc = Crc16Byte(dcrc, dam.mark);
      if (dam.body + (size + 2) * 16 > n) {
        s.outcome = SectorOutcome::kDataCrcError;
        for (size_t k = 0; k < size && dam.body + (k + 1) * 16 <= n; ++k) s.data[k] = ByteAt(cells, dam.body, k);
        break;
      }
      for (size_t k = 0; k < size; ++k) s.data[k] = ByteAt(cells, dam.body, k);
      const uint8_t tail[2] = {ByteAt(cells, dam.body, size), ByteAt(cells, dam.body, size + 1)};
      dcrc = Crc16(dcrc, s.data.data(), size);
      dcrc = Crc16(dcrc, tail, 2);
      if (dcrc != 0) s.outcome = SectorOutcome::kDataCrcError;
      else s.outcome = s.deleted ? SectorOutcome::kDeleted : SectorOutcome::kOk;
      break;
    }
    found.push_back(std::move(s));
  }

  // Each sector's best copy across revolutions; an ID with a bad CRC is
  // kept only where no good ID lies at about the same place.
  size_t rev_len = 0;
  if (cells.index.size() >= 2) rev_len = cells.index[1] - cells.index[0];
  auto angle_near = [&](size_t a, size_t b) {
    const size_t tolerance = 64 * 16;
    size_t d = a > b ? a - b : b - a;
    if (rev_len) d = std::min(d % rev_len, rev_len - d % rev_len);
    return d <= tolerance;
  };
  std::vector<FoundSector>& best = out.sectors;
  for (FoundSector& s : found) {
    if (s.outcome == SectorOutcome::kIdCrcError) continue;
    auto it = std::find_if(best.begin(), best.end(), [&](const FoundSector& b) {
      return b.c == s.c && b.h == s.h && b.r == s.r && b.n == s.n;
    });
    if (it == best.end()) best.push_back(std::move(s));
    else if (Rank(s.outcome) < Rank(it->outcome)) *it = std::move(s);
  }
  for (FoundSector& s : found) {
    if (s.outcome != SectorOutcome::kIdCrcError) continue;
    bool covered = std::any_of(best.begin(), best.end(), [&](const FoundSector& b) {
      return angle_near(b.cell, s.cell);
    });
    if (!covered) best.push_back(std::move(s));
  }
  std::stable_sort(best.begin(), best.end(), [](const FoundSector& a, const FoundSector& b) { return a.cell < b.cell; });
  return out;
}

StatusBits ControllerStatus(SectorOutcome outcome) {
  switch (outcome) {
    case SectorOutcome::kOk: return {0, 0};
    case SectorOutcome::kDeleted: return {0, 0x40};
    case SectorOutcome::kDataCrcError: return {0x20, 0x20};
    case SectorOutcome::kNoDataMark: return {0x01, 0x01};
    case SectorOutcome::kIdCrcError: return {0x20, 0};
  }
  return {};
}

}  // namespace flux
