// Writes the seed corpora of the media fuzz targets, so that no binary image
// is kept in the source tree:
//   media_seeds OUT_DIR [RAW_IMAGE...]
// Each raw image (the build makes FAT12 images with mkfs.fat and fills them
// with mtools) gives OUT_DIR/media_raw/NAME.seed (its geometry and its first
// 16 KiB: boot sector, FATs and root, as fuzz_media_raw takes them), is
// converted to
// OUT_DIR/media_imd/NAME.imd by the project's own codecs, and cut to its
// first 64 KiB (boot sector, FATs, root and the first files) in
// OUT_DIR/media_fat12; OUT_DIR/media_imd also gets media with what ImageDisk
// files can hold besides plain sectors: deleted marks, data errors,
// unreadable sectors, foreign IDs, mixed rates, an FM track, and a file of
// repeated tracks that must be refused.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/disk.h"
#include "machine/disk_formats.h"
#include "machine/flux_image.h"

namespace fs = std::filesystem;
using namespace machine;

namespace {

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (WriteFileAtomically(path.string(), bytes, &error)) return true;
  std::fprintf(stderr, "media_seeds: %s\n", error.c_str());
  return false;
}

// A track of `count` sectors of `size` bytes, each filled with a pattern.
Track MakeTrack(uint8_t cylinder, uint8_t head, uint8_t rate, uint16_t rpm, int count, uint8_t n) {
  Track t;
  t.cylinder = cylinder;
  t.head = head;
  t.rate = rate;
  t.rpm = rpm;
  for (int r = 1; r <= count; ++r) {
    Sector s;
    s.c = cylinder;
    s.h = head;
    s.r = uint8_t(r);
    s.n = n;
    s.data.resize(SectorSizeForCode(n));
    for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = uint8_t(i * 7 + size_t(r));
    t.sectors.push_back(std::move(s));
  }
  t.LayOut(ImageLayoutGap3(uint32_t(count), SectorSizeForCode(n), t.Cells(), mfm::Gap2ForRate(rate)),
           mfm::Gap2ForRate(rate));
  return t;
}

// Sectors as ImageDisk keeps them besides plain data.
std::vector<uint8_t> OddMedium() {
  Disk d(FormFactor::k525);
  Track t = MakeTrack(0, 0, kRate250, 300, 9, 2);
  t.sectors[0].deleted = true;
  t.sectors[1].data_crc_error = true;
  t.sectors[2].deleted = t.sectors[2].data_crc_error = true;
  t.sectors[3].no_data = true;
  t.sectors[3].data.clear();
  t.sectors[4].data.assign(512, 0xE5);  // compressed
  t.sectors[5].c = 7;                   // cylinder map
  t.sectors[6].h = 1;                   // head map
  d.PutTrack(std::move(t));
  d.PutTrack(MakeTrack(2, 1, kRate300, 360, 5, 3));  // 1 KB sectors, a 360 KB disk in a 1.2 MB drive
  return DiskToImd(d, "odd sectors");
}

// The fastest and the longest tracks: 1 Mbit/s with 36 sectors, 128-byte
// sectors, and 8 KB sectors.
std::vector<uint8_t> WideRangeMedium() {
  Disk d(FormFactor::k35);
  d.PutTrack(MakeTrack(0, 0, kRate1000, 300, 36, 2));
  d.PutTrack(MakeTrack(0, 1, kRate500, 300, 60, 0));
  d.PutTrack(MakeTrack(85, 1, kRate1000, 300, 3, 6));
  return DiskToImd(d, "rates and sizes");
}

// An FM track (mode 2, 250 kbit/s) and a track of unreadable sectors, written
// byte by byte: the codec never writes FM.
std::vector<uint8_t> FmMedium() {
  std::vector<uint8_t> f;
  const std::string header = "IMD 1.18: FM\x1A";
  f.assign(header.begin(), header.end());
  f.insert(f.end(), {2, 0, 0, 2, 0, 1, 2});  // mode 2, cylinder 0, head 0, 2 sectors of 128
  f.insert(f.end(), {2, 0xE5, 1});
  for (int i = 0; i < 128; ++i) f.push_back(uint8_t(i));
  f.insert(f.end(), {5, 1, 0, 2, 2, 1, 2, 0, 0});  // mode 5, cylinder 1: both unreadable
  return f;
}

// The shape of a small file that once took gigabytes: one side given over
// and over, each time as compressed 8 KB sectors (the loader refuses it).
std::vector<uint8_t> RepeatedTracks() {
  std::vector<uint8_t> f;
  const std::string header = "IMD 1.18: repeats\x1A";
  f.assign(header.begin(), header.end());
  for (int copy = 0; copy < 4; ++copy) {
    f.insert(f.end(), {5, 0, 0, 255, 6});
    for (int r = 1; r <= 255; ++r) f.push_back(uint8_t(r));
    for (int r = 1; r <= 255; ++r) f.insert(f.end(), {2, 0xF6});
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: media_seeds OUT_DIR [RAW_IMAGE...]\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "media_raw", ec);
  fs::create_directories(out / "media_imd", ec);
  fs::create_directories(out / "media_fat12", ec);
  fs::create_directories(out / "media_archive", ec);
  fs::create_directories(out / "media_flux", ec);
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    std::string error;
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto disk = DiskFromRaw(raw, &error);
    if (!disk) {
      std::fprintf(stderr, "media_seeds: %s: %s\n", argv[i], error.c_str());
      ok = false;
      continue;
    }
    const std::string name = fs::path(argv[i]).stem().string();
    const auto g = RawGeometryForSize(raw.size());
    std::vector<uint8_t> seed = {g->cylinders, g->heads, g->sectors, 0};
    seed.insert(seed.end(), raw.begin(), raw.begin() + std::ptrdiff_t(std::min<size_t>(raw.size(), 16384)));
    ok = Write(out / "media_raw" / (name + ".seed"), seed) && ok;
    ok = Write(out / "media_imd" / (name + ".imd"), DiskToImd(*disk, name)) && ok;
    ok = Write(out / "media_archive" / (name + ".trvdsk"), DiskToArchiveStream(*disk, "tele")) && ok;
    {
      // Cylinder 0 only: a whole disk's flux is megabytes.
      Disk first(disk->Form());
      for (const Track& t : disk->Tracks())
        if (t.cylinder == 0) first.PutTrack(t);
      ok = Write(out / "media_flux" / (name + ".scp"), DiskToScp(first)) && ok;
      std::vector<uint8_t> hfe;
      if (DiskToHfe(first, &hfe, &error)) ok = Write(out / "media_flux" / (name + ".hfe"), hfe) && ok;
    }
    ok = Write(out / "media_fat12" / (name + ".img"),
               std::vector<uint8_t>(raw.begin(), raw.begin() + std::ptrdiff_t(std::min<size_t>(raw.size(), 65536)))) &&
         ok;
  }
  ok = Write(out / "media_imd" / "odd.imd", OddMedium()) && ok;
  {
    std::string error;
    if (auto odd = DiskFromImd(OddMedium(), &error))
      ok = Write(out / "media_archive" / "odd.trvdsk", DiskToArchiveStream(*odd, "edsk")) && ok;
  }
  ok = Write(out / "media_imd" / "rates.imd", WideRangeMedium()) && ok;
  ok = Write(out / "media_imd" / "fm.imd", FmMedium()) && ok;
  ok = Write(out / "media_imd" / "repeats.imd", RepeatedTracks()) && ok;
  return ok ? 0 : 1;
}
