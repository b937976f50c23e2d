// The ImageDisk codec: a medium from the bytes of an .imd file and back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "stream/byte_reader.h"
#include "machine/disk_formats.h"

namespace machine {

namespace {

using track_stream::ByteReader;

// Bytes a revolution holds at 500 kbit/s in a 5.25-inch drive (360 rpm):
// a high-density track longer than this can only be a 3.5-inch one.
constexpr uint64_t kFiveInchHdTrackBytes = 500000 / 8 * 60 / 360;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Data rate and rotation speed of an IMD mode (0-2 FM, 3-5 MFM at 500, 300,
// 250 kbit/s; 6: 1 Mbit/s MFM).
bool ImdMode(uint8_t mode, uint8_t* rate, bool* mfm) {
  static constexpr uint8_t kRates[3] = {kRate500, kRate300, kRate250};
  if (mode <= 5) {
    *rate = kRates[mode % 3];
    *mfm = mode >= 3;
    return true;
  }
  if (mode == 6) {
    *rate = kRate1000;
    *mfm = true;
    return true;
  }
  return false;
}

uint8_t ModeForRate(uint8_t rate) {
  switch (rate & 3) {
    case kRate500: return 3;
    case kRate300: return 4;
    case kRate250: return 5;
    default: return 6;
  }
}

// One sector record: its ID from the maps, then its data (type 0 none,
// odd types as they stand, even types one byte repeated). `track_bytes`
// counts the data the track has taken so far.
bool ReadImdSector(ByteReader& in, const ImageTrack& t, uint8_t size_code, uint8_t id_c, uint8_t id_h, uint8_t id_r,
                   uint32_t* track_bytes, Sector* s, std::string* error) {
  uint8_t type;
  if (!in.Byte(&type) || type > 8) {
    SetError(error, "ImageDisk sector record missing or of unknown type");
    return false;
  }
  s->c = id_c;
  s->h = id_h;
  s->r = id_r;
  s->n = size_code;
  if (type == 0) {
    s->no_data = true;
    return true;
  }
  // A compressed sector costs one byte of file but all its bytes in
  // memory: refuse a track before it holds more than a revolution can.
  const uint32_t size = 128u << size_code;
  const uint32_t max_track_bytes = MaxTrackBytes();
  *track_bytes += size;
  if (*track_bytes > max_track_bytes) {
    SetError(error, "ImageDisk track on cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head) +
                        " holds more data than one revolution can (" + std::to_string(max_track_bytes) + " bytes)");
    return false;
  }
  bool compressed = type % 2 == 0;
  if (compressed) {
    uint8_t v;
    if (!in.Byte(&v)) {
      SetError(error, "ImageDisk sector record cut short");
      return false;
    }
    s->data.assign(size, v);
  } else if (!in.Bytes(size, &s->data)) {
    SetError(error, "ImageDisk sector data cut short");
    return false;
  }
  s->deleted = type == 3 || type == 4 || type == 7 || type == 8;
  s->data_crc_error = type >= 5;
  return true;
}

// One track record: its header, its sector maps and its sectors. `seen`
// marks each side of each cylinder read so far.
bool ReadImdTrack(ByteReader& in, std::vector<bool>& seen, ImageTrack* t, std::string* error) {
  uint8_t mode, cyl, head, count, size_code;
  if (!in.Byte(&mode) || !in.Byte(&cyl) || !in.Byte(&head) || !in.Byte(&count) || !in.Byte(&size_code)) {
    SetError(error, "ImageDisk track header cut short");
    return false;
  }
  if (!ImdMode(mode, &t->rate, &t->mfm)) {
    SetError(error, "ImageDisk track with unknown mode " + std::to_string(mode));
    return false;
  }
  if ((head & 0x3F) > 1 || size_code > 6) {
    SetError(error, "ImageDisk track with a head or sector size it cannot have");
    return false;
  }
  if (cyl >= kMaxCylinders) {
    SetError(error, "ImageDisk track on cylinder " + std::to_string(cyl) + ", beyond the " +
                        std::to_string(kMaxCylinders) + " cylinders a diskette has");
    return false;
  }
  // Each side of each cylinder once: a repeated track would keep all its
  // copies in memory and say nothing a disk can hold.
  const size_t side = size_t(cyl) * kMaxHeads + (head & 1);
  if (seen[side]) {
    SetError(error, "ImageDisk track for cylinder " + std::to_string(cyl) + " head " + std::to_string(head & 1) +
                        " appears twice");
    return false;
  }
  seen[side] = true;
  t->cylinder = cyl;
  t->head = head & 1;
  std::vector<uint8_t> numbers, cyl_map, head_map;
  if (!in.Bytes(count, &numbers) || ((head & 0x80) && !in.Bytes(count, &cyl_map)) ||
      ((head & 0x40) && !in.Bytes(count, &head_map))) {
    SetError(error, "ImageDisk sector maps cut short");
    return false;
  }
  uint32_t track_bytes = 0;
  t->sectors.reserve(count);
  for (int i = 0; i < count; ++i) {
    Sector s;
    const uint8_t id_c = cyl_map.empty() ? cyl : cyl_map[size_t(i)];
    const uint8_t id_h = head_map.empty() ? uint8_t(head & 1) : head_map[size_t(i)];
    if (!ReadImdSector(in, *t, size_code, id_c, id_h, numbers[size_t(i)], &track_bytes, &s, error)) return false;
    t->sectors.push_back(std::move(s));
  }
  return true;
}

// The tracks of an .imd file, or false with `error` set.
bool ReadImdTracks(const std::vector<uint8_t>& bytes, std::vector<ImageTrack>* tracks, std::string* error) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "IMD ", 4) != 0) {
    SetError(error, "not an ImageDisk file");
    return false;
  }
  auto eoh = std::find(bytes.begin(), bytes.end(), uint8_t(0x1A));
  if (eoh == bytes.end()) {
    SetError(error, "ImageDisk header has no end mark");
    return false;
  }
  ByteReader in(bytes);
  in.Seek(size_t(eoh - bytes.begin()) + 1);
  std::vector<bool> seen(size_t(kMaxCylinders) * kMaxHeads, false);
  while (!in.AtEnd()) {
    ImageTrack t;
    if (!ReadImdTrack(in, seen, &t, error)) return false;
    tracks->push_back(std::move(t));
  }
  return true;
}

// What medium the tracks came from, and whether they are numbered by
// 48 tpi tracks.
struct MediumShape {
  FormFactor form;
  bool wide;
};

MediumShape DecideMediumShape(const std::vector<ImageTrack>& tracks) {
  // What medium this was: a 300 kbit/s track can only be 5.25-inch double
  // density read in a high-density drive; 500 kbit/s tracks are 5.25-inch
  // when they fit a 360 rpm revolution with at most 16 sectors (1.2 MB);
  // 250 kbit/s is 5.25-inch when there are no more than 43 cylinders.
  int max_cyl = 0;
  bool any_300 = false, hd_fits_525 = true, any_hd = false, any_dd = false, any_ed = false;
  for (const ImageTrack& t : tracks) {
    max_cyl = std::max<int>(max_cyl, t.cylinder);
    if (t.rate == kRate300) any_300 = true;
    if (t.rate == kRate250 || t.rate == kRate300) any_dd = true;
    if (t.rate == kRate500) {
      any_hd = true;
      uint64_t need = mfm::kPreamble;
      for (const Sector& s : t.sectors) need += mfm::SectorBytes(uint32_t(s.no_data ? 0 : s.data.size()), 1);
      if (t.sectors.size() > 16 || need > kFiveInchHdTrackBytes) hd_fits_525 = false;
    }
    if (t.rate == kRate1000) {
      hd_fits_525 = false;
      any_ed = true;
    }
  }
  // A recording says how fast its drive turned: only 5.25-inch drives
  // turn at 360 rpm, and a high-density track at 300 rpm is 3.5-inch.
  bool any_360 = false, any_hd_300 = false;
  for (const ImageTrack& t : tracks) {
    if (t.rpm == 360) any_360 = true;
    if (t.rpm == 300 && (t.rate == kRate500 || t.rate == kRate1000)) any_hd_300 = true;
  }
  FormFactor form;
  if (any_360)
    form = FormFactor::k525;
  else if (any_hd_300)
    form = FormFactor::k35;
  else if (any_300)
    form = FormFactor::k525;
  else if (any_hd)
    form = hd_fits_525 ? FormFactor::k525 : FormFactor::k35;
  else
    form = (any_dd && max_cyl < 43) ? FormFactor::k525 : FormFactor::k35;
  // Numbered by 48 tpi tracks only when the saver would number it so: no
  // 500 kbit/s or 1 Mbit/s track (a disk of both kinds must come back as
  // it was saved).
  const bool wide = form == FormFactor::k525 && !any_hd && !any_ed && max_cyl < 43;
  return {form, wide};
}

// One track of the medium, its sectors laid out round the revolution.
Track BuildTrack(ImageTrack& it, MediumShape shape) {
  Track t;
  t.cylinder = uint8_t(shape.wide ? std::min(it.cylinder * 2, 254) : it.cylinder);
  t.head = it.head;
  t.rate = it.rate;
  // A 300 kbit/s track was written by a 360 rpm drive; everything else on
  // a 5.25-inch high-density disk too; the rest turned at 300 rpm.
  t.rpm = it.rpm ? it.rpm : (it.rate == kRate300 || (shape.form == FormFactor::k525 && it.rate == kRate500)) ? 360 : 300;
  if (!it.mfm) {
    // An FM track: this machine's controller is used in MFM only; the
    // track is kept as one nobody here can read.
    t.sectors.clear();
  } else {
    for (Sector& s : it.sectors)
      if (s.no_data) s.data.clear();
    t.sectors = std::move(it.sectors);
  }
  uint32_t cells = t.Cells();
  if (it.revolution_cells) {
    auto scale = [&](uint32_t cell) {
      return uint32_t(std::min<uint64_t>((uint64_t(cell) * cells + it.revolution_cells / 2) / it.revolution_cells,
                                         cells - 1));
    };
    for (Sector& s : t.sectors) {
      s.id_cell = scale(s.id_cell);
      s.data_cell = scale(s.data_cell);
    }
    return t;
  }
  size_t n = std::max<size_t>(t.sectors.size(), 1);
  uint32_t size = t.sectors.empty() ? 512 : uint32_t(std::max<size_t>(t.sectors.front().data.size(), 128));
  uint32_t gap3 = ImageLayoutGap3(uint32_t(n), size, cells, mfm::Gap2ForRate(t.rate));
  t.LayOut(gap3, mfm::Gap2ForRate(t.rate));
  return t;
}

}  // namespace

std::unique_ptr<Disk> DiskFromImd(const std::vector<uint8_t>& bytes, std::string* error) {
  std::vector<ImageTrack> tracks;
  if (!ReadImdTracks(bytes, &tracks, error)) return nullptr;
  return DiskFromImageTracks(std::move(tracks));
}

std::unique_ptr<Disk> DiskFromImageTracks(std::vector<ImageTrack> tracks) {
  const MediumShape shape = DecideMediumShape(tracks);
  auto disk = std::make_unique<Disk>(shape.form);
  for (ImageTrack& it : tracks) disk->PutTrack(BuildTrack(it, shape));
  return disk;
}

std::vector<uint8_t> DiskToImd(const Disk& disk, const std::string& comment) {
  std::vector<uint8_t> out;
  char head[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(head, sizeof head, "IMD 1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  size_t bytes = std::strlen(head) + comment.size() + 1;
  for (const Track& t : disk.Tracks()) {
    bytes += 5 + 3 * t.sectors.size();
    for (const Sector& s : t.sectors) bytes += 1 + s.data.size();
  }
  // About the file's size (records are cut or padded to their track's size
  // code): one allocation for the whole file in the usual case.
  out.reserve(bytes);
  out.insert(out.end(), head, head + std::strlen(head));
  for (char ch : comment)
    if (ch != 0x1A) out.push_back(uint8_t(ch));
  out.push_back(0x1A);

  // 48 tpi media are numbered by their own tracks, as ImageDisk does.
  bool wide = disk.Form() == FormFactor::k525;
  for (const Track& t : disk.Tracks()) {
    if (t.cylinder % 2 != 0 || t.rate == kRate500 || t.rate == kRate1000) wide = false;
  }
  if (wide) {
    uint8_t top = 0;
    for (const Track& t : disk.Tracks()) top = std::max(top, t.cylinder);
    if (top > 84) wide = false;
  }
  for (const Track& t : disk.Tracks()) {
    std::vector<const Sector*> secs;
    secs.reserve(t.sectors.size());
    for (const Sector& s : t.sectors)
      if (!s.id_crc_error) secs.push_back(&s);  // a bad ID is not a sector ImageDisk can list
    if (secs.size() > 255) secs.resize(255);
    uint8_t cyl = uint8_t(wide ? t.cylinder / 2 : t.cylinder);
    uint8_t size_code = secs.empty() ? 2 : std::min<uint8_t>(secs.front()->n, 6);
    bool cyl_map = false, head_map = false;
    for (const Sector* s : secs) {
      if (s->c != cyl) cyl_map = true;
      if (s->h != t.head) head_map = true;
    }
    out.push_back(ModeForRate(t.rate));
    out.push_back(cyl);
    out.push_back(uint8_t(t.head | (cyl_map ? 0x80 : 0) | (head_map ? 0x40 : 0)));
    out.push_back(uint8_t(secs.size()));
    out.push_back(size_code);
    for (const Sector* s : secs) out.push_back(s->r);
    if (cyl_map)
      for (const Sector* s : secs) out.push_back(s->c);
    if (head_map)
      for (const Sector* s : secs) out.push_back(s->h);
    const size_t size = size_t(128) << size_code;
    for (const Sector* s : secs) {
      if (s->no_data) {
        out.push_back(0x00);
        continue;
      }
      // The record holds `size` bytes: the sector's, cut or padded with zeros.
      const uint8_t* data = s->data.data();
      const size_t have = std::min(size, s->data.size());
      const uint8_t first = have ? data[0] : 0;
      // All bytes alike when each equals the one before it; zero padding
      // only matches a sector of zeros.
      bool same = (have == size || first == 0) && (have < 2 || std::memcmp(data, data + 1, have - 1) == 0);
      uint8_t type = s->data_crc_error ? (s->deleted ? 7 : 5) : (s->deleted ? 3 : 1);
      if (same) {
        out.push_back(uint8_t(type + 1));
        out.push_back(first);
      } else {
        out.push_back(type);
        out.insert(out.end(), data, data + have);
        out.resize(out.size() + (size - have), 0);
      }
    }
  }
  return out;
}

}  // namespace machine
