// trevilon-dsk: reads and writes diskette image archives (TeleDisk, CopyQM,
// CPCEMU and extended DSK, LDBS, CFI, QRST, ...) through libdsk, for the
// program, which runs it as a child process: a fault in the library, on a
// file from anyone, ends this process and nothing else.
//
//   trevilon-dsk read FILE        the archive's tracks to standard output
//   trevilon-dsk write TYPE FILE  tracks from standard input into a new FILE
//   trevilon-dsk imd FILE OUT     the archive as an ImageDisk file OUT (one
//                                 sector size a track, as ImageDisk has:
//                                 a sector of another size is unavailable)
//
// The track stream both ways is stream/track_stream.h; the program checks
// every byte of it, and this side checks what it is sent the same way.
// Exit status 0 only when the whole stream was written; errors go to
// standard error as one line.
//
// TREVILON_DSK_FAULT=abort|hang|garbage makes a read go wrong on purpose
// (abort also a conversion; miswrite makes a write change a byte),
// for the tests of the parent's handling of a helper that fails.
#include <libdsk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/track_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#define TREVILON_DSK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREVILON_DSK_SANITIZED 1
#endif
#endif

namespace {

namespace ts = track_stream;

// The file formats tried, in this order. Left out: drives, directories,
// remote servers, hard disk images and formats recognised only by their
// size (raw), which the program reads itself. CFI has no signature and
// comes last.
struct FormatRec {
  const char* name;
  bool writable;  // libdsk writes it back faithfully
};
constexpr FormatRec kFormats[] = {
    {"dsk", true},    {"edsk", true},  {"apridisk", false}, {"copyqm", true}, {"tele", true},
    {"ldbs", true},   {"sap", false},  {"qrst", true},      {"imd", true},    {"ydsk", false},
    {"jv3", false},   {"cfi", true},
};

bool Writable(const char* name) {
  for (const FormatRec& f : kFormats)
    if (std::strcmp(f.name, name) == 0) return f.writable;
  return false;
}

std::vector<uint8_t> out;

void Put(uint8_t b) { out.push_back(b); }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

uint8_t ModeOf(const DSK_GEOMETRY& g) {
  uint8_t rate = ts::kRate250;
  switch (g.dg_datarate) {
    case RATE_HD: rate = ts::kRate500; break;
    case RATE_DD: rate = ts::kRate300; break;
    case RATE_SD: rate = ts::kRate250; break;
    case RATE_ED: rate = ts::kRate1000; break;
  }
  return uint8_t(rate | ((g.dg_fm & RECMODE_MASK) == RECMODE_FM ? ts::kModeFm : 0));
}

using ReadSector = ts::StreamSector;

// One track's sectors in the order the archive keeps them.
bool ReadTrack(DSK_PDRIVER d, DSK_GEOMETRY& g, int cyl, int head, std::vector<ReadSector>* sectors) {
  dsk_psect_t count = 0;
  DSK_FORMAT* ids = nullptr;
  std::vector<DSK_FORMAT> list;
  dsk_err_t e = dsk_ptrackids(d, &g, dsk_pcyl_t(cyl), dsk_phead_t(head), &count, &ids);
  if (e == DSK_ERR_OK && ids) {
    list.assign(ids, ids + count);
  } else if (e == DSK_ERR_NOTIMPL) {
    for (dsk_psect_t s = 0; s < g.dg_sectors; ++s)
      list.push_back(DSK_FORMAT{dsk_pcyl_t(cyl), dsk_phead_t(head), dsk_psect_t(g.dg_secbase + s), g.dg_secsize});
  }
  std::free(ids);
  if (list.empty()) return false;
  for (const DSK_FORMAT& id : list) {
    ReadSector s;
    s.id.c = uint8_t(id.fmt_cylinder);
    s.id.h = uint8_t(id.fmt_head);
    s.id.r = uint8_t(id.fmt_sector);
    s.id.n = dsk_get_psh(id.fmt_secsize);
    s.id.flags = 0;
    size_t size = id.fmt_secsize;
    if (size == 0 || size > ts::kMaxSectorBytes || (size_t(128) << s.id.n) != size) return false;
    s.data.assign(size, 0);
    int deleted = 0;
    g.dg_noskip = 1;
    g.dg_secsize = size;
    e = dsk_xread(d, &g, s.data.data(), dsk_pcyl_t(cyl), dsk_phead_t(head), id.fmt_cylinder, id.fmt_head,
                  id.fmt_sector, size, &deleted);
    if (e == DSK_ERR_NOTIMPL) {
      deleted = 0;
      e = dsk_pread(d, &g, s.data.data(), dsk_pcyl_t(cyl), dsk_phead_t(head), id.fmt_sector);
    }
    if (e == DSK_ERR_OK || e == DSK_ERR_DATAERR) {
      s.id.Set(ts::kDeleted, deleted != 0);
      s.id.Set(ts::kDataCrcError, e == DSK_ERR_DATAERR);
    } else {
      s.id.Set(ts::kNoData, true);
      s.data.clear();
    }
    sectors->push_back(std::move(s));
  }
  return true;
}

DSK_PDRIVER OpenArchive(const char* path, std::string* type) {
  for (const FormatRec& f : kFormats) {
    DSK_PDRIVER d = nullptr;
    if (dsk_open(&d, path, f.name, nullptr) == DSK_ERR_OK && d) {
      *type = f.name;
      return d;
    }
  }
  return nullptr;
}

// The archive and its geometry; nullptr, with the reason said, when libdsk
// knows neither.
DSK_PDRIVER OpenWithGeometry(const char* path, std::string* type, DSK_GEOMETRY* g) {
  DSK_PDRIVER d = OpenArchive(path, type);
  if (!d) {
    Fail("not a disk image archive libdsk knows");
    return nullptr;
  }
  if (dsk_getgeom(d, g) != DSK_ERR_OK) {
    dsk_close(&d);
    Fail("libdsk finds no disk geometry in it");
    return nullptr;
  }
  return d;
}

int Read(const char* path) {
  const char* fault = std::getenv("TREVILON_DSK_FAULT");
  std::string type;
  DSK_GEOMETRY g{};
  DSK_PDRIVER d = OpenWithGeometry(path, &type, &g);
  if (!d) return 1;
  ts::Encoder stream(type, Writable(type.c_str()));
  if (fault && std::strcmp(fault, "garbage") == 0) {
    for (int i = 0; i < 4096; ++i) stream.Bytes().push_back(uint8_t(i * 7 + 3));
  }
  if (fault && std::strcmp(fault, "abort") == 0) {
    WriteAll(1, stream.Bytes().data(), stream.Bytes().size());
    std::abort();
  }
  if (fault && std::strcmp(fault, "hang") == 0) {
    for (;;) pause();
  }
  const int heads = g.dg_heads >= 2 ? 2 : 1;
  for (int cyl = 0; cyl < ts::kMaxCylinders; ++cyl)
    for (int head = 0; head < heads; ++head) {
      ts::StreamTrack track;
      DSK_GEOMETRY tg = g;
      if (!ReadTrack(d, tg, cyl, head, &track.sectors) || track.sectors.size() > ts::kMaxSectorsPerTrack) continue;
      track.header = {uint8_t(cyl), uint8_t(head), ModeOf(g)};
      stream.Add(track);
    }
  dsk_close(&d);
  const std::vector<uint8_t> bytes = stream.Finish();
  return WriteAll(1, bytes.data(), bytes.size()) ? 0 : Fail("cannot write the tracks");
}

bool ReadStdin(std::vector<uint8_t>* in) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t k = read(0, buf, sizeof buf);
    if (k < 0) return false;
    if (k == 0) return true;
    in->insert(in->end(), buf, buf + k);
    // Past the limit the decoder refuses it: no need for the rest.
    if (in->size() > ts::kMaxStreamBytes) return true;
  }
}

int Write(const char* type, const char* path) {
  std::vector<uint8_t> in;
  ts::Stream stream;
  std::string why;
  if (!ReadStdin(&in)) return Fail("cannot read the tracks to write");
  if (!ts::Decode(in, &stream, &why)) return Fail("the tracks to write are malformed (" + why + ")");
  std::vector<ts::StreamTrack>& tracks = stream.tracks;
  const char* fault = std::getenv("TREVILON_DSK_FAULT");
  if (fault && std::strcmp(fault, "miswrite") == 0 && !tracks.empty() && !tracks[0].sectors.empty() &&
      !tracks[0].sectors[0].data.empty())
    tracks[0].sectors[0].data[0] ^= 0xFF;
  DSK_GEOMETRY g{};
  g.dg_sidedness = SIDES_ALT;
  g.dg_secbase = 1;
  g.dg_secsize = 512;
  g.dg_rwgap = 0x2A;
  g.dg_fmtgap = 0x52;
  g.dg_noskip = 1;
  for (const ts::StreamTrack& t : tracks) {
    if (dsk_pcyl_t(t.header.cylinder + 1) > g.dg_cylinders) g.dg_cylinders = dsk_pcyl_t(t.header.cylinder + 1);
    if (dsk_phead_t(t.header.head + 1) > g.dg_heads) g.dg_heads = dsk_phead_t(t.header.head + 1);
    if (t.sectors.size() > g.dg_sectors) g.dg_sectors = dsk_psect_t(t.sectors.size());
  }
  if (!tracks.empty()) {
    switch (tracks[0].header.Rate()) {
      case ts::kRate500: g.dg_datarate = RATE_HD; break;
      case ts::kRate300: g.dg_datarate = RATE_DD; break;
      case ts::kRate250: g.dg_datarate = RATE_SD; break;
      default: g.dg_datarate = RATE_ED; break;
    }
  }
  DSK_PDRIVER d = nullptr;
  dsk_err_t e = dsk_creat(&d, path, type, nullptr);
  if (e != DSK_ERR_OK) return Fail(std::string("libdsk cannot create it: ") + dsk_strerror(e));
  for (const ts::StreamTrack& t : tracks) {
    const dsk_pcyl_t cyl = t.header.cylinder;
    const dsk_phead_t head = t.header.head;
    std::vector<DSK_FORMAT> fmt;
    for (const ReadSector& s : t.sectors)
      fmt.push_back(DSK_FORMAT{s.id.c, s.id.h, s.id.r, size_t(128) << s.id.n});
    DSK_GEOMETRY tg = g;
    tg.dg_sectors = dsk_psect_t(fmt.size());
    if (!fmt.empty()) tg.dg_secsize = fmt[0].fmt_secsize;
    e = dsk_pformat(d, &tg, cyl, head, fmt.data(), 0xE5);
    if (e != DSK_ERR_OK) break;
    for (const ReadSector& s : t.sectors) {
      if (s.id.Has(ts::kNoData)) continue;
      const bool deleted = s.id.Has(ts::kDeleted);
      tg.dg_secsize = s.data.size();
      e = dsk_xwrite(d, &tg, s.data.data(), cyl, head, s.id.c, s.id.h, s.id.r, s.data.size(), deleted ? 1 : 0);
      if (e == DSK_ERR_NOTIMPL && !deleted) e = dsk_pwrite(d, &tg, s.data.data(), cyl, head, s.id.r);
      if (e != DSK_ERR_OK) break;
    }
    if (e != DSK_ERR_OK) break;
  }
  dsk_err_t closed = dsk_close(&d);
  if (e != DSK_ERR_OK) return Fail(std::string("libdsk cannot write it: ") + dsk_strerror(e));
  if (closed != DSK_ERR_OK) return Fail(std::string("libdsk cannot finish it: ") + dsk_strerror(closed));
  return 0;
}

int ToImd(const char* path, const char* target) {
  // The same reading as "read", written as an ImageDisk file, as the
  // program's image-file source reads those.
  std::string type;
  DSK_GEOMETRY g{};
  DSK_PDRIVER d = OpenWithGeometry(path, &type, &g);
  if (!d) return 1;
  const char* fault = std::getenv("TREVILON_DSK_FAULT");
  if (fault && std::strcmp(fault, "abort") == 0) std::abort();
  const char head[] = "IMD 1.18: trevilon-dsk\r\n\x1A";
  out.insert(out.end(), head, head + sizeof head - 1);
  static constexpr uint8_t kModes[4] = {3, 4, 5, 6};
  const int heads = g.dg_heads >= 2 ? 2 : 1;
  for (int cyl = 0; cyl < ts::kMaxCylinders; ++cyl)
    for (int h = 0; h < heads; ++h) {
      std::vector<ReadSector> sectors;
      DSK_GEOMETRY tg = g;
      if (!ReadTrack(d, tg, cyl, h, &sectors) || sectors.size() > ts::kMaxSectorsPerTrack) continue;
      const ts::TrackHeader mode{uint8_t(cyl), uint8_t(h), ModeOf(g)};
      uint8_t n = sectors[0].id.n;
      bool cmap = false, hmap = false;
      for (const ReadSector& s : sectors) {
        if (s.id.c != cyl) cmap = true;
        if (s.id.h != h) hmap = true;
      }
      Put(mode.Fm() ? uint8_t(2 - mode.Rate() % 3) : kModes[mode.Rate()]);
      Put(uint8_t(cyl));
      Put(uint8_t(h | (cmap ? 0x80 : 0) | (hmap ? 0x40 : 0)));
      Put(uint8_t(sectors.size()));
      Put(n);
      for (const ReadSector& s : sectors) Put(s.id.r);
      if (cmap)
        for (const ReadSector& s : sectors) Put(s.id.c);
      if (hmap)
        for (const ReadSector& s : sectors) Put(s.id.h);
      for (const ReadSector& s : sectors) {
        if (s.id.Has(ts::kNoData) || s.id.n != n) {
          Put(0);
          continue;
        }
        Put(uint8_t(1 + (s.id.Has(ts::kDeleted) ? 2 : 0) + (s.id.Has(ts::kDataCrcError) ? 4 : 0)));
        out.insert(out.end(), s.data.begin(), s.data.end());
      }
    }
  dsk_close(&d);
  FILE* f = std::fopen(target, "wb");
  if (!f) return Fail(std::string("cannot create ") + target);
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::remove(target);
    return Fail(std::string("cannot write ") + target);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file that makes libdsk allocate without end ends this process, not
  // the machine's memory. (AddressSanitizer reserves far more address
  // space than this, so a sanitizer build goes without.)
#if !defined(TREVILON_DSK_SANITIZED)
  rlimit mem{512u * 1024 * 1024, 512u * 1024 * 1024};
  setrlimit(RLIMIT_AS, &mem);
#endif
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "imd") == 0) return ToImd(argv[2], argv[3]);
  std::fprintf(stderr, "usage: trevilon-dsk read FILE | write TYPE FILE | imd FILE OUT\n");
  return 2;
}
