// Image archives through trevilon-dsk (src/archive), a child process that
// runs libdsk: what libdsk does with a file from a stranger, a crash or an
// endless loop included, stays in the child. The host runs it (the runner
// handed over with SetArchiveHelper), within a time limit and a size limit;
// every byte of its track stream (stream/track_stream.h) is checked before
// a medium is built: a child that dies, hangs or sends anything malformed
// is an error like any other unreadable image.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "machine/disk_formats.h"
#include "stream/track_stream.h"

namespace machine {

static_assert(kRate500 == track_stream::kRate500 && kRate300 == track_stream::kRate300 &&
                  kRate250 == track_stream::kRate250 && kRate1000 == track_stream::kRate1000,
              "the stream carries the controller's rate codes");
static_assert(kMaxCylinders == track_stream::kMaxCylinders && kMaxHeads == track_stream::kMaxHeads);

namespace {

ArchiveHelperRunner helper_runner;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

HelperRun RunHelper(const std::vector<std::string>& args, const std::vector<uint8_t>& input) {
  if (helper_runner) return helper_runner(args, input);
  HelperRun none;
  none.missing = true;
  return none;
}

std::string ErrorOf(const HelperRun& r) { return r.missing ? kNoArchiveHelper : r.error; }

struct ArchiveStamp {
  int64_t mtime_ns = 0;
  int64_t size = -1;
  ArchiveInfo info;
};
// What each archive loaded was, so that saving it knows its type without
// reading it again (as long as the file is the one loaded).
std::map<std::string, ArchiveStamp> known_archives;

bool StampOf(const std::string& path, ArchiveStamp* s) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  s->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s->size = int64_t(st.st_size);
  return true;
}

void Remember(const std::string& path, const ArchiveInfo& info) {
  ArchiveStamp s;
  if (!StampOf(path, &s)) return;
  s.info = info;
  known_archives[path] = s;
}

// libdsk names one data rate for a whole disk and some of its drivers guess
// it (TeleDisk's gives 500 kbit/s for a 2.88 MB disk): a track whose
// sectors cannot pass under the head in one revolution at that rate was
// recorded at a higher one, the lowest that holds them.
uint8_t RateThatHolds(const ImageTrack& t) {
  auto holds = [&](uint8_t rate) {
    uint64_t need = mfm::kPreamble;
    for (const Sector& s : t.sectors)
      need += mfm::SectorBytes(uint32_t(s.no_data ? 0 : s.data.size()), 1, mfm::Gap2ForRate(rate));
    // Bytes a 300 rpm revolution holds: 200 ms of 16-cell bytes.
    return need * mfm::kCellsPerByte <= uint64_t(RateBitsPerSecond(rate)) * 2 / 5;
  };
  if (holds(t.rate)) return t.rate;
  for (uint8_t rate : {kRate250, kRate500, kRate1000})
    if (RateBitsPerSecond(rate) > RateBitsPerSecond(t.rate) && holds(rate)) return rate;
  return t.rate;
}

}  // namespace

void SetArchiveHelper(ArchiveHelperRunner run) { helper_runner = std::move(run); }

namespace {

// The stream's tracks as they are numbered in it (rates as sent).
bool ParseArchiveStream(const std::vector<uint8_t>& bytes, ArchiveInfo* info, std::vector<ImageTrack>* out,
                        std::string* error) {
  track_stream::Stream stream;
  std::string reason;
  if (!track_stream::Decode(bytes, &stream, &reason)) {
    SetError(error, "the archive reader's answer is malformed (" + reason + ")");
    return false;
  }
  if (stream.tracks.empty()) {
    SetError(error, "the archive holds no tracks");
    return false;
  }
  std::vector<ImageTrack> tracks;
  for (track_stream::StreamTrack& st : stream.tracks) {
    ImageTrack t;
    t.cylinder = st.header.cylinder;
    t.head = st.header.head;
    t.rate = st.header.Rate();
    t.mfm = !st.header.Fm();
    for (track_stream::StreamSector& ss : st.sectors) {
      Sector s;
      s.c = ss.id.c;
      s.h = ss.id.h;
      s.r = ss.id.r;
      s.n = ss.id.n;
      s.deleted = ss.id.Has(track_stream::kDeleted);
      s.data_crc_error = ss.id.Has(track_stream::kDataCrcError);
      s.no_data = ss.id.Has(track_stream::kNoData);
      s.data = std::move(ss.data);
      t.sectors.push_back(std::move(s));
    }
    tracks.push_back(std::move(t));
  }
  if (info) *info = ArchiveInfo{stream.driver, stream.writable};
  *out = std::move(tracks);
  return true;
}

// Whether two streams hold the same sectors on the same tracks: IDs, marks
// and data (the rates libdsk reports back may be its guess).
bool SameSectors(const std::vector<ImageTrack>& a, const std::vector<ImageTrack>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].cylinder != b[i].cylinder || a[i].head != b[i].head || a[i].sectors.size() != b[i].sectors.size())
      return false;
    for (size_t k = 0; k < a[i].sectors.size(); ++k) {
      const Sector &x = a[i].sectors[k], &y = b[i].sectors[k];
      if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.deleted != y.deleted ||
          x.data_crc_error != y.data_crc_error || x.no_data != y.no_data || x.data != y.data)
        return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Disk> DiskFromArchiveStream(const std::vector<uint8_t>& bytes, ArchiveInfo* info,
                                            std::string* error) {
  std::vector<ImageTrack> tracks;
  if (!ParseArchiveStream(bytes, info, &tracks, error)) return nullptr;
  for (ImageTrack& t : tracks) t.rate = RateThatHolds(t);
  return DiskFromImageTracks(std::move(tracks));
}

std::vector<uint8_t> DiskToArchiveStream(const Disk& disk, const std::string& type) {
  // 48 tpi media are numbered by their own tracks, as the archives do
  // (the same rule as the ImageDisk saver).
  bool wide = disk.Form() == FormFactor::k525;
  uint8_t top = 0;
  for (const Track& t : disk.Tracks()) {
    if (t.cylinder % 2 != 0 || t.rate == kRate500 || t.rate == kRate1000) wide = false;
    top = std::max(top, t.cylinder);
  }
  if (top > 84) wide = false;
  track_stream::Encoder out(type, true);
  for (const Track& t : disk.Tracks()) {
    track_stream::StreamTrack st;
    st.header.cylinder = uint8_t(wide ? t.cylinder / 2 : t.cylinder);
    st.header.head = t.head;
    st.header.mode = t.rate & track_stream::kRateMask;
    for (const Sector& s : t.sectors) {
      if (s.id_crc_error) continue;
      track_stream::StreamSector ss;
      ss.id = {s.c, s.h, s.r, s.n, 0};
      ss.id.Set(track_stream::kDeleted, s.deleted);
      ss.id.Set(track_stream::kDataCrcError, s.data_crc_error);
      ss.id.Set(track_stream::kNoData, s.no_data);
      if (!s.no_data) ss.data = s.data;
      st.sectors.push_back(std::move(ss));
    }
    out.Add(st);
  }
  return out.Finish();
}

std::unique_ptr<Disk> LoadArchive(const std::string& path, ArchiveInfo* info, std::string* error) {
  HelperRun r = RunHelper({"read", path}, {});
  if (!r.ran) {
    SetError(error, ErrorOf(r));
    return nullptr;
  }
  ArchiveInfo got;
  auto disk = DiskFromArchiveStream(r.out, &got, error);
  if (!disk) return nullptr;
  Remember(path, got);
  if (info) *info = got;
  return disk;
}

namespace {

// Whether the file system of `path` has `bytes` free for an unprivileged
// writer (true when that cannot be told).
bool FileSystemHolds(const std::string& path, size_t bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return true;
  return uint64_t(fs.f_bavail) * fs.f_frsize >= bytes;
}

}  // namespace

bool SaveArchive(const Disk& disk, const std::string& named, const std::string& type, std::string* error) {
  const std::string path = FileBehind(named);
  std::string name;
  int fd = CreateFileBeside(path, &name, error);
  if (fd < 0) return false;
  close(fd);
  const std::vector<uint8_t> stream = DiskToArchiveStream(disk, type);
  HelperRun r = RunHelper({"write", type, name.c_str()}, stream);
  bool ok = r.ran;
  std::string why = ErrorOf(r);
  // What libdsk wrote must read back as what was sent before it replaces
  // the old file: a writer that drops or garbles a sector keeps it.
  if (ok) {
    HelperRun back = RunHelper({"read", name.c_str()}, {});
    std::vector<ImageTrack> sent, got;
    std::string parse_error;
    ArchiveInfo info;
    if (!back.ran || !ParseArchiveStream(stream, nullptr, &sent, &parse_error) ||
        !ParseArchiveStream(back.out, &info, &got, &parse_error) || info.type != type || !SameSectors(sent, got)) {
      ok = false;
      why = "libdsk did not write the disk as it is (the file is left as it was)";
    }
  }
  // The helper wrote the file; it reaches the disk before it replaces the old one.
  if (ok) {
    fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      why = std::strerror(errno);
    } else {
      if (fsync(fd) != 0) {
        ok = false;
        why = std::strerror(errno);
      }
      close(fd);
    }
  }
  if (ok && std::rename(name.c_str(), path.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    unlink(name.c_str());
    // libdsk does not say why a write went wrong; a file system that could
    // not hold the disk's data is the likeliest reason, and the one to name.
    if (!FileSystemHolds(path, stream.size()))
      why = std::string(std::strerror(ENOSPC)) + " (the file is left as it was)";
    SetError(error, "cannot write " + path + ": " + why);
    return false;
  }
  ArchiveInfo info{type, true};
  Remember(named, info);
  return true;
}

bool ConvertArchiveToImd(const std::string& path, const std::string& imd, std::string* error) {
  HelperRun r = RunHelper({"imd", path, imd}, {});
  if (!r.ran) {
    unlink(imd.c_str());
    SetError(error, ErrorOf(r));
  }
  return r.ran;
}

// The type of the archive at `path`, from the load that read it when the
// file is unchanged since, else by asking the helper again.
bool ArchiveInfoOf(const std::string& path, ArchiveInfo* info) {
  ArchiveStamp now;
  if (!StampOf(path, &now)) return false;
  auto it = known_archives.find(path);
  if (it != known_archives.end() && it->second.mtime_ns == now.mtime_ns && it->second.size == now.size) {
    *info = it->second.info;
    return true;
  }
  std::string error;
  return LoadArchive(path, info, &error) != nullptr;
}

}  // namespace machine
