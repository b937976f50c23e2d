#include "machine/disk_formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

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

// Extended-density media are written in perpendicular mode, with the long gap 2.
uint32_t Gap2For(uint8_t rate) { return rate == kRate1000 ? mfm::kGap2Perpendicular : mfm::kGap2; }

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

bool HasEnding(const std::string& s, const char* end) {
  size_t n = std::strlen(end);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != end[i]) return false;
  return true;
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

std::unique_ptr<Disk> DiskFromRaw(const std::vector<uint8_t>& bytes, std::string* error) {
  auto geometry = RawGeometryForSize(bytes.size());
  if (!geometry) {
    SetError(error, "not a known diskette image size (" + std::to_string(bytes.size()) + " bytes)");
    return nullptr;
  }
  const RawGeometry& g = *geometry;
  auto disk = std::make_unique<Disk>(g.form);
  std::vector<uint8_t> order = SectorOrder(g.sectors);
  size_t offset = 0;
  for (int c = 0; c < g.cylinders; ++c)
    for (int h = 0; h < g.heads; ++h) {
      Track t;
      t.cylinder = uint8_t(g.wide_tracks ? c * 2 : c);
      t.head = uint8_t(h);
      t.rate = g.rate;
      t.rpm = g.rpm;
      size_t track_offset = offset;
      for (uint8_t r : order) {
        Sector s;
        s.c = uint8_t(c);
        s.h = uint8_t(h);
        s.r = r;
        s.n = 2;
        size_t at = track_offset + size_t(r - 1) * 512;
        s.data.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 512));
        t.sectors.push_back(std::move(s));
      }
      offset += size_t(g.sectors) * 512;
      t.LayOut(StandardGap3(g.sectors, 512, t.Cells(), Gap2For(g.rate)), Gap2For(g.rate));
      disk->PutTrack(std::move(t));
    }
  return disk;
}

std::vector<uint8_t> DiskToRaw(const Disk& disk, const RawGeometry& g) {
  std::vector<uint8_t> out(g.Bytes(), 0);
  size_t offset = 0;
  for (int c = 0; c < g.cylinders; ++c)
    for (int h = 0; h < g.heads; ++h)
      for (int r = 1; r <= g.sectors; ++r) {
        const Sector* s = disk.FindSector(uint8_t(c), uint8_t(h), uint8_t(r));
        if (s && !s->no_data) std::copy_n(s->data.begin(), std::min<size_t>(512, s->data.size()), out.begin() + std::ptrdiff_t(offset));
        offset += 512;
      }
  return out;
}

// ---------------------------------------------------------------------------
// ImageDisk

namespace {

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

struct ImdTrack {
  uint8_t rate = kRate250;
  bool mfm = true;
  uint8_t cylinder = 0, head = 0;
  std::vector<Sector> sectors;
  uint32_t data_bytes = 0;
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Byte(uint8_t* v) {
    if (pos_ >= b_.size()) return false;
    *v = b_[pos_++];
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    if (n > b_.size() - pos_) return false;
    out->assign(b_.begin() + std::ptrdiff_t(pos_), b_.begin() + std::ptrdiff_t(pos_ + n));
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ >= b_.size(); }
  size_t Pos() const { return pos_; }
  void Seek(size_t p) { pos_ = std::min(p, b_.size()); }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<Disk> DiskFromImd(const std::vector<uint8_t>& bytes, std::string* error) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "IMD ", 4) != 0) {
    SetError(error, "not an ImageDisk file");
    return nullptr;
  }
  auto eoh = std::find(bytes.begin(), bytes.end(), uint8_t(0x1A));
  if (eoh == bytes.end()) {
    SetError(error, "ImageDisk header has no end mark");
    return nullptr;
  }
  Reader in(bytes);
  in.Seek(size_t(eoh - bytes.begin()) + 1);
  std::vector<ImdTrack> tracks;
  while (!in.AtEnd()) {
    ImdTrack t;
    uint8_t mode, cyl, head, count, size_code;
    if (!in.Byte(&mode) || !in.Byte(&cyl) || !in.Byte(&head) || !in.Byte(&count) || !in.Byte(&size_code)) {
      SetError(error, "ImageDisk track header cut short");
      return nullptr;
    }
    if (!ImdMode(mode, &t.rate, &t.mfm)) {
      SetError(error, "ImageDisk track with unknown mode " + std::to_string(mode));
      return nullptr;
    }
    if ((head & 0x3F) > 1 || size_code > 6) {
      SetError(error, "ImageDisk track with a head or sector size it cannot have");
      return nullptr;
    }
    t.cylinder = cyl;
    t.head = head & 1;
    std::vector<uint8_t> numbers, cyl_map, head_map;
    if (!in.Bytes(count, &numbers) || ((head & 0x80) && !in.Bytes(count, &cyl_map)) ||
        ((head & 0x40) && !in.Bytes(count, &head_map))) {
      SetError(error, "ImageDisk sector maps cut short");
      return nullptr;
    }
    const uint32_t size = 128u << size_code;
    for (int i = 0; i < count; ++i) {
      uint8_t type;
      if (!in.Byte(&type) || type > 8) {
        SetError(error, "ImageDisk sector record missing or of unknown type");
        return nullptr;
      }
      Sector s;
      s.c = cyl_map.empty() ? cyl : cyl_map[size_t(i)];
      s.h = head_map.empty() ? uint8_t(head & 1) : head_map[size_t(i)];
      s.r = numbers[size_t(i)];
      s.n = size_code;
      if (type == 0) {
        s.no_data = true;
      } else {
        bool compressed = type % 2 == 0;
        if (compressed) {
          uint8_t v;
          if (!in.Byte(&v)) {
            SetError(error, "ImageDisk sector record cut short");
            return nullptr;
          }
          s.data.assign(size, v);
        } else if (!in.Bytes(size, &s.data)) {
          SetError(error, "ImageDisk sector data cut short");
          return nullptr;
        }
        s.deleted = type == 3 || type == 4 || type == 7 || type == 8;
        s.data_crc_error = type >= 5;
      }
      t.sectors.push_back(std::move(s));
    }
    t.data_bytes = uint32_t(count) * size;
    tracks.push_back(std::move(t));
  }

  // What medium this was: a 300 kbit/s track can only be 5.25-inch double
  // density read in a high-density drive; 500 kbit/s tracks are 5.25-inch
  // when they fit a 360 rpm revolution with at most 16 sectors (1.2 MB);
  // 250 kbit/s is 5.25-inch when there are no more than 43 cylinders.
  int max_cyl = 0;
  bool any_300 = false, hd_fits_525 = true, any_hd = false, any_dd = false;
  for (const ImdTrack& t : tracks) {
    max_cyl = std::max<int>(max_cyl, t.cylinder);
    if (t.rate == kRate300) any_300 = true;
    if (t.rate == kRate250 || t.rate == kRate300) any_dd = true;
    if (t.rate == kRate500) {
      any_hd = true;
      uint64_t need = mfm::kPreamble;
      for (const Sector& s : t.sectors) need += mfm::SectorBytes(uint32_t(s.no_data ? 0 : s.data.size()), 1);
      if (t.sectors.size() > 16 || need > 10416) hd_fits_525 = false;
    }
    if (t.rate == kRate1000) hd_fits_525 = false;
  }
  FormFactor form;
  if (any_300)
    form = FormFactor::k525;
  else if (any_hd)
    form = hd_fits_525 ? FormFactor::k525 : FormFactor::k35;
  else
    form = (any_dd && max_cyl < 43) ? FormFactor::k525 : FormFactor::k35;
  const bool wide = form == FormFactor::k525 && !any_hd && max_cyl < 43;

  auto disk = std::make_unique<Disk>(form);
  for (ImdTrack& it : tracks) {
    Track t;
    t.cylinder = uint8_t(wide ? std::min(it.cylinder * 2, 254) : it.cylinder);
    t.head = it.head;
    t.rate = it.rate;
    // A 300 kbit/s track was written by a 360 rpm drive; everything else on
    // a 5.25-inch high-density disk too; the rest turned at 300 rpm.
    t.rpm = (it.rate == kRate300 || (form == FormFactor::k525 && it.rate == kRate500)) ? 360 : 300;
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
    size_t n = std::max<size_t>(t.sectors.size(), 1);
    uint32_t size = t.sectors.empty() ? 512 : uint32_t(std::max<size_t>(t.sectors.front().data.size(), 128));
    uint32_t gap3 = StandardGap3(uint32_t(n), size, cells, Gap2For(t.rate));
    t.LayOut(gap3, Gap2For(t.rate));
    disk->PutTrack(std::move(t));
  }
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
      std::vector<uint8_t> data(size, 0);
      std::copy_n(s->data.begin(), std::min(size, s->data.size()), data.begin());
      bool same = std::all_of(data.begin(), data.end(), [&](uint8_t v) { return v == data[0]; });
      uint8_t type = s->data_crc_error ? (s->deleted ? 7 : 5) : (s->deleted ? 3 : 1);
      if (same) {
        out.push_back(uint8_t(type + 1));
        out.push_back(data[0]);
      } else {
        out.push_back(type);
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files

ImageKind ImageKindForPath(const std::string& path) {
  return HasEnding(path, ".imd") ? ImageKind::kImd : ImageKind::kRaw;
}

// The caller names the file; the messages say only what is wrong with it.
std::unique_ptr<Disk> LoadDiskImage(const std::string& path, std::string* error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    SetError(error, S_ISDIR(info.st_mode) ? "is a directory, not an image file" : "is not a regular file");
    return nullptr;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    SetError(error, std::string("cannot be opened: ") + std::strerror(errno));
    return nullptr;
  }
  // No diskette image is larger than a few megabytes; refuse anything huge.
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0 || size > 64 * 1024 * 1024) {
    SetError(error, "too large to be a diskette image");
    return nullptr;
  }
  f.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size)) {
    SetError(error, "cannot be read");
    return nullptr;
  }
  std::unique_ptr<Disk> disk =
      ImageKindForPath(path) == ImageKind::kImd ? DiskFromImd(bytes, error) : DiskFromRaw(bytes, error);
  // The owner's write bit decides, not access(): run as root, access() would
  // call every file writable.
  struct stat st {};
  if (disk && (access(path.c_str(), W_OK) != 0 || (stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))))
    disk->SetWriteProtected(true);
  return disk;
}

bool SaveDiskImage(const Disk& disk, const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (ImageKindForPath(path) == ImageKind::kImd) {
    bytes = DiskToImd(disk, "Trevilon");
  } else {
    auto g = RawGeometryOfDisk(disk);
    if (!g) {
      SetError(error, "the disk holds no sectors a raw image can keep");
      return false;
    }
    bytes = DiskToRaw(disk, *g);
  }
  return WriteFileAtomically(path, bytes, error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    SetError(error, "cannot create a temporary file next to " + path + ": " + std::strerror(errno));
    return false;
  }
  // Keep the permissions of a file being replaced.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  else fchmod(fd, 0644);
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(name.data());
    SetError(error, "cannot write " + path + ": " + std::strerror(saved));
  }
  return ok;
}

}  // namespace machine
