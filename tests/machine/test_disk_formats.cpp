// Raw and ImageDisk images: geometry, layout, round trips, hostile input,
// atomic saving, and a controller reading what was loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "machine/disk.h"
#include "machine/disk_formats.h"

namespace machine {
namespace {

std::vector<uint8_t> RawImage(uint32_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (uint32_t i = 0; i < bytes; ++i) v[i] = uint8_t((i / 512) * 7 + i);
  return v;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/fdc_formats_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(DiskFormats, GeometryFromSize) {
  struct Case {
    uint32_t kb;
    int cyl, heads, spt;
    FormFactor form;
    uint8_t rate;
    uint16_t rpm;
  } cases[] = {
      {160, 40, 1, 8, FormFactor::k525, kRate250, 300},   {180, 40, 1, 9, FormFactor::k525, kRate250, 300},
      {320, 40, 2, 8, FormFactor::k525, kRate250, 300},   {360, 40, 2, 9, FormFactor::k525, kRate250, 300},
      {400, 40, 2, 10, FormFactor::k525, kRate250, 300},  {720, 80, 2, 9, FormFactor::k35, kRate250, 300},
      {800, 80, 2, 10, FormFactor::k35, kRate250, 300},   {1200, 80, 2, 15, FormFactor::k525, kRate500, 360},
      {1280, 80, 2, 16, FormFactor::k525, kRate500, 360}, {1440, 80, 2, 18, FormFactor::k35, kRate500, 300},
      {1520, 80, 2, 19, FormFactor::k35, kRate500, 300},  {1680, 80, 2, 21, FormFactor::k35, kRate500, 300},
      {2880, 80, 2, 36, FormFactor::k35, kRate1000, 300}, {2960, 80, 2, 37, FormFactor::k35, kRate1000, 300},
  };
  for (const Case& c : cases) {
    auto g = RawGeometryForSize(uint64_t(c.kb) * 1024);
    ASSERT_TRUE(g.has_value()) << c.kb;
    EXPECT_EQ(g->cylinders, c.cyl) << c.kb;
    EXPECT_EQ(g->heads, c.heads) << c.kb;
    EXPECT_EQ(g->sectors, c.spt) << c.kb;
    EXPECT_EQ(g->form, c.form) << c.kb;
    EXPECT_EQ(g->rate, c.rate) << c.kb;
    EXPECT_EQ(g->rpm, c.rpm) << c.kb;
    EXPECT_EQ(g->Bytes(), c.kb * 1024) << c.kb;
  }
  EXPECT_FALSE(RawGeometryForSize(0).has_value());
  EXPECT_FALSE(RawGeometryForSize(1474561).has_value());
}

TEST(DiskFormats, RawLoadLaysOutEveryTrack) {
  for (uint32_t kb : {160u, 360u, 400u, 720u, 800u, 1200u, 1280u, 1440u, 1520u, 1680u, 2880u, 2960u}) {
    auto bytes = RawImage(kb * 1024);
    std::string err;
    auto disk = DiskFromRaw(bytes, &err);
    ASSERT_NE(disk, nullptr) << kb << err;
    auto g = *RawGeometryForSize(bytes.size());
    EXPECT_EQ(disk->Tracks().size(), size_t(g.cylinders) * g.heads) << kb;
    for (const Track& t : disk->Tracks()) {
      ASSERT_EQ(t.sectors.size(), g.sectors) << kb;  // everything fits one revolution
      EXPECT_LE(t.sectors.back().DataEndCell(), t.Cells()) << kb;
      EXPECT_FALSE(t.sectors.back().data_crc_error) << kb;
    }
    // Logical sector (c, h, r) holds the file's bytes at ((c*H + h)*S + r-1)*512.
    int c = g.cylinders - 1, h = g.heads - 1, r = g.sectors;
    const Sector* s = disk->FindSector(uint8_t(c), uint8_t(h), uint8_t(r));
    ASSERT_NE(s, nullptr);
    size_t at = (size_t(c * g.heads + h) * g.sectors + size_t(r - 1)) * 512;
    EXPECT_EQ(s->data[3], bytes[at + 3]) << kb;
    // And it saves back byte for byte.
    EXPECT_EQ(DiskToRaw(*disk, g), bytes) << kb;
  }
  std::string err;
  EXPECT_EQ(DiskFromRaw(std::vector<uint8_t>(1000), &err), nullptr);
  EXPECT_FALSE(err.empty());
}

TEST(DiskFormats, ThreeSixtyIsFortyEightTpi) {
  auto disk = DiskFromRaw(RawImage(368640), nullptr);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Form(), FormFactor::k525);
  EXPECT_NE(disk->FindTrack(78, 1), nullptr);  // track 39 at 96 tpi position 78
  EXPECT_EQ(disk->FindTrack(39, 1), nullptr);
  auto hd = DiskFromRaw(RawImage(1228800), nullptr);
  EXPECT_NE(hd->FindTrack(79, 1), nullptr);
  EXPECT_EQ(hd->FindTrack(0, 0)->rpm, 360);
}

TEST(DiskFormats, TwentyOneSectorsAreInterleaved) {
  auto disk = DiskFromRaw(RawImage(1720320), nullptr);
  ASSERT_NE(disk, nullptr);
  const Track* t = disk->FindTrack(0, 0);
  std::vector<int> order;
  for (const Sector& s : t->sectors) order.push_back(s.r);
  std::vector<int> expect = {1, 12, 2, 13, 3, 14, 4, 15, 5, 16, 6, 17, 7, 18, 8, 19, 9, 20, 10, 21, 11};
  EXPECT_EQ(order, expect);
}

TEST(DiskFormats, GeometryOfAReformattedDisk) {
  auto disk = DiskFromRaw(RawImage(1474560), nullptr);
  auto g = RawGeometryOfDisk(*disk);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sectors, 18);
  // One more sector on every track: the raw save grows with it.
  for (Track& t : disk->Tracks()) {
    Sector s = t.sectors.back();
    s.r = 19;
    t.sectors.push_back(s);
    t.LayOut(0x26);
  }
  g = RawGeometryOfDisk(*disk);
  EXPECT_EQ(g->sectors, 19);
  EXPECT_EQ(g->Bytes(), 1556480u);
  Disk blank(FormFactor::k35);
  EXPECT_FALSE(RawGeometryOfDisk(blank).has_value());
}

// A disk whose first cylinders alone were formatted (a copy of the used
// cylinders onto a blank disk) is saved at the whole size of its format, and
// loads again as that format with the same bytes, the rest zeros.
TEST(DiskFormats, PartlyFormattedDiskSavesAtItsFormatsSize) {
  TempDir dir;
  for (uint32_t size : {368640u, 737280u, 1228800u, 1474560u, 2949120u}) {
    SCOPED_TRACE(size);
    const auto full = RawImage(size);
    auto disk = DiskFromRaw(full, nullptr);
    ASSERT_TRUE(disk);
    const RawGeometry g = *RawGeometryForSize(size);
    const uint8_t kept = 5;
    const uint8_t first_gone = uint8_t(g.wide_tracks ? kept * 2 : kept);
    std::erase_if(disk->Tracks(), [&](const Track& t) { return t.cylinder >= first_gone; });
    auto partial = RawGeometryOfDisk(*disk);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->Bytes(), size);
    std::string err;
    ASSERT_TRUE(SaveDiskImage(*disk, dir.File("part.img"), &err)) << err;
    const auto saved = ReadFile(dir.File("part.img"));
    ASSERT_EQ(saved.size(), size);
    const size_t kept_bytes = size_t(kept) * g.heads * g.sectors * 512;
    EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + std::ptrdiff_t(kept_bytes), full.begin()));
    EXPECT_TRUE(std::all_of(saved.begin() + std::ptrdiff_t(kept_bytes), saved.end(), [](uint8_t b) { return b == 0; }));
    auto again = LoadDiskImage(dir.File("part.img"), &err);
    ASSERT_TRUE(again) << err;
    auto back = RawGeometryOfDisk(*again);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cylinders, g.cylinders);
    EXPECT_EQ(back->sectors, g.sectors);
    EXPECT_EQ(back->form, g.form);
  }
}

Disk OddDisk() {
  // A 360 KB-style disk with faults ImageDisk can keep.
  auto d = DiskFromRaw(RawImage(368640), nullptr);
  Track* t = d->FindTrack(2, 0);  // track 1, head 0
  t->sectors[0].deleted = true;
  t->sectors[1].data_crc_error = true;
  t->sectors[2].deleted = true;
  t->sectors[2].data_crc_error = true;
  t->sectors[3].no_data = true;
  t->sectors[3].data.clear();
  std::fill(t->sectors[4].data.begin(), t->sectors[4].data.end(), 0xE5);
  t->sectors[5].c = 7;  // a foreign cylinder number: needs the cylinder map
  std::swap(t->sectors[6], t->sectors[7]);  // another physical order
  t->LayOut(0x50);
  return std::move(*d);
}

TEST(DiskFormats, ImdRoundTrip) {
  Disk d = OddDisk();
  auto bytes = DiskToImd(d, "test disk");
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "IMD ");
  std::string err;
  auto back = DiskFromImd(bytes, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(back->Form(), FormFactor::k525);
  EXPECT_EQ(back->Tracks().size(), d.Tracks().size());
  const Track* t = back->FindTrack(2, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rate, kRate250);
  ASSERT_EQ(t->sectors.size(), 9u);
  EXPECT_TRUE(t->sectors[0].deleted);
  EXPECT_FALSE(t->sectors[0].data_crc_error);
  EXPECT_TRUE(t->sectors[1].data_crc_error);
  EXPECT_TRUE(t->sectors[2].deleted && t->sectors[2].data_crc_error);
  EXPECT_TRUE(t->sectors[3].no_data);
  EXPECT_EQ(t->sectors[4].data, std::vector<uint8_t>(512, 0xE5));
  EXPECT_EQ(t->sectors[5].c, 7);
  EXPECT_EQ(t->sectors[6].r, 8);
  EXPECT_EQ(t->sectors[7].r, 7);
  EXPECT_EQ(t->sectors[8].data, d.FindTrack(2, 0)->sectors[8].data);
  // The compressed record is short.
  auto plain = DiskToImd(d, "");
  EXPECT_LT(plain.size(), 368640u + 80u * 2 * 10);
  // Saving again gives the same tracks.
  auto again = DiskToImd(*back, "test disk");
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 31, again.end()), std::vector<uint8_t>(bytes.begin() + 31, bytes.end()));
}

TEST(DiskFormats, ImdMediaRecognition) {
  auto hd = DiskFromRaw(RawImage(1474560), nullptr);
  auto back = DiskFromImd(DiskToImd(*hd, ""), nullptr);
  EXPECT_EQ(back->Form(), FormFactor::k35);
  EXPECT_EQ(back->FindTrack(79, 1)->rpm, 300);
  auto hd525 = DiskFromRaw(RawImage(1228800), nullptr);
  back = DiskFromImd(DiskToImd(*hd525, ""), nullptr);
  EXPECT_EQ(back->Form(), FormFactor::k525);
  EXPECT_EQ(back->FindTrack(0, 0)->rpm, 360);
  auto ed = DiskFromRaw(RawImage(2949120), nullptr);
  back = DiskFromImd(DiskToImd(*ed, ""), nullptr);
  EXPECT_EQ(back->FindTrack(0, 0)->rate, kRate1000);
  EXPECT_EQ(back->FindTrack(0, 0)->sectors.size(), 36u);
  auto dd = DiskFromRaw(RawImage(737280), nullptr);
  back = DiskFromImd(DiskToImd(*dd, ""), nullptr);
  EXPECT_EQ(back->Form(), FormFactor::k35);
  EXPECT_NE(back->FindTrack(79, 0), nullptr);
}

TEST(DiskFormats, HandWrittenImd) {
  // One track, mode 4 (300 kbit/s MFM), cylinder 0 head 0, 2 sectors of
  // 256 bytes numbered 5 and 3, a head map: sector 5 normal, sector 3
  // compressed deleted.
  std::vector<uint8_t> f = {'I', 'M', 'D', ' ', '1', '.', '1', '8', ':', ' ', 'x', 0x1A};
  f.insert(f.end(), {4, 0, 0x40, 2, 1, 5, 3, 1, 0});
  f.push_back(1);
  for (int i = 0; i < 256; ++i) f.push_back(uint8_t(i));
  f.insert(f.end(), {4, 0x77});
  auto d = DiskFromImd(f, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Form(), FormFactor::k525);
  const Track* t = d->Tracks().data();
  EXPECT_EQ(t->rate, kRate300);
  EXPECT_EQ(t->rpm, 360);
  EXPECT_EQ(t->cylinder, 0);
  ASSERT_EQ(t->sectors.size(), 2u);
  EXPECT_EQ(t->sectors[0].r, 5);
  EXPECT_EQ(t->sectors[0].n, 1);
  EXPECT_EQ(t->sectors[0].data[200], 200);
  EXPECT_EQ(t->sectors[1].h, 0);
  EXPECT_EQ(t->sectors[1].r, 3);
  EXPECT_TRUE(t->sectors[1].deleted);
  EXPECT_EQ(t->sectors[1].data, std::vector<uint8_t>(256, 0x77));
}

// A disk with a 1 Mbit/s track among 250 kbit/s ones (found by the fuzz
// target): its tracks are numbered as they lie, not by 48 tpi steps, so that
// saving it and loading it again keeps every track where it was.
TEST(DiskFormats, ImdWithAnExtraDensityTrackKeepsItsCylinders) {
  std::vector<uint8_t> f = {'I', 'M', 'D', ' ', '1', '.', '1', '8', ':', ' ', 'x', 0x1A};
  f.insert(f.end(), {6, 0, 0, 1, 0, 1, 2, 0xE5});  // 1 Mbit/s, cylinder 0: one 128-byte sector
  f.insert(f.end(), {5, 1, 0, 1, 2, 1, 2, 0xF6});  // 250 kbit/s, cylinder 1: one 512-byte sector
  auto d = DiskFromImd(f, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->FindTrack(1, 0), nullptr);
  EXPECT_EQ(d->FindTrack(2, 0), nullptr);
  auto back = DiskFromImd(DiskToImd(*d, ""), nullptr);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Tracks().size(), d->Tracks().size());
  for (size_t i = 0; i < d->Tracks().size(); ++i) {
    EXPECT_EQ(back->Tracks()[i].cylinder, d->Tracks()[i].cylinder) << i;
    EXPECT_EQ(back->Tracks()[i].rate, d->Tracks()[i].rate) << i;
  }
}

TEST(DiskFormats, CorruptImdNeverCrashes) {
  Disk d = OddDisk();
  // A few tracks are enough to reach every kind of record.
  for (int pos = 80; pos >= 6; --pos) {
    d.EraseTrack(uint8_t(pos), 0);
    d.EraseTrack(uint8_t(pos), 1);
  }
  auto good = DiskToImd(d, "x");
  std::string err;
  // Every truncation of a good file is either rejected or loads.
  for (size_t n = 0; n < good.size(); n += (n < 200 ? 1 : 97)) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    auto disk = DiskFromImd(cut, &err);
    if (!disk) {
      EXPECT_FALSE(err.empty());
    }
  }
  // Random damage.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    auto bad = good;
    for (int k = 0; k < 8; ++k) bad[16 + rng() % (bad.size() - 16)] = uint8_t(rng());
    DiskFromImd(bad, &err);
  }
  // Pure noise after a header.
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> noise = {'I', 'M', 'D', ' ', 0x1A};
    for (int k = 0; k < 2000; ++k) noise.push_back(uint8_t(rng()));
    DiskFromImd(noise, &err);
  }
  EXPECT_EQ(DiskFromImd({'I', 'M', 'D', ' ', 'n', 'o', 'e', 'n', 'd'}, &err), nullptr);
  EXPECT_EQ(DiskFromImd({'X'}, &err), nullptr);
  EXPECT_NE(DiskFromImd({'I', 'M', 'D', ' ', 0x1A}, &err), nullptr);  // no tracks: an unformatted disk
}

// ImageDisk files built byte by byte: a header, then tracks.
struct ImdFile {
  std::vector<uint8_t> bytes;
  ImdFile() {
    static const char kHeader[] = "IMD 1.18: t\x1A";
    bytes.assign(kHeader, kHeader + sizeof kHeader - 1);
  }
  // A track of `count` sectors of size code `n`, numbered 1.., every one
  // compressed (record type 2: one byte stands for the whole sector).
  ImdFile& Track(uint8_t mode, uint8_t cyl, uint8_t head, int count, uint8_t n) {
    bytes.insert(bytes.end(), {mode, cyl, head, uint8_t(count), n});
    for (int r = 1; r <= count; ++r) bytes.push_back(uint8_t(r));
    for (int r = 1; r <= count; ++r) bytes.insert(bytes.end(), {2, uint8_t(r)});
    return *this;
  }
};

TEST(DiskFormats, ImdBoundedByWhatADiskCanHold) {
  EXPECT_EQ(MaxTrackBytes(), 25000u);  // 1 Mbit/s MFM, 300 rpm
  struct Case {
    const char* what;
    ImdFile file;
    const char* error;  // null: loads
  };
  const std::vector<Case> cases = {
      // 255 compressed 8 KB sectors: 765 bytes of file, 2 MB of medium.
      {"compression bomb", ImdFile().Track(5, 0, 0, 255, 6), "holds more data than one revolution can (25000 bytes)"},
      {"195 x 128 bytes fit", ImdFile().Track(6, 0, 0, 195, 0), nullptr},
      {"196 x 128 bytes do not", ImdFile().Track(6, 0, 0, 196, 0), "holds more data than one revolution can"},
      {"three 8 KB sectors fit", ImdFile().Track(6, 0, 1, 3, 6), nullptr},
      {"last cylinder", ImdFile().Track(3, 85, 1, 18, 2), nullptr},
      {"cylinder 86", ImdFile().Track(3, 86, 0, 18, 2), "beyond the 86 cylinders a diskette has"},
      {"cylinder 255", ImdFile().Track(3, 255, 0, 1, 2), "beyond the 86 cylinders"},
      {"two sides", ImdFile().Track(3, 4, 0, 18, 2).Track(3, 4, 1, 18, 2), nullptr},
      {"a track repeated", ImdFile().Track(3, 4, 1, 18, 2).Track(3, 4, 1, 18, 2),
       "track for cylinder 4 head 1 appears twice"},
      // The same side, once with a cylinder map (head bit 7): still one track.
      {"repeated with a map", ImdFile().Track(3, 4, 0, 1, 2).Track(3, 4, 0x80, 0, 2), "appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    auto disk = DiskFromImd(c.file.bytes, &err);
    if (!c.error) {
      EXPECT_NE(disk, nullptr) << err;
      continue;
    }
    EXPECT_EQ(disk, nullptr);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos);  // one line, for the host to print after the name
  }
}

TEST(DiskFormats, ImdWithManyRepeatsIsRefusedAsAFile) {
  // The shape of a small file that used to take gigabytes: one track of
  // compressed 8 KB sectors, over and over.
  ImdFile f;
  for (int i = 0; i < 100; ++i) f.Track(5, 0, 0, 3, 6);
  TempDir dir;
  std::string path = dir.File("bomb.imd");
  WriteFile(path, f.bytes);
  std::string err;
  EXPECT_EQ(LoadDiskImage(path, &err), nullptr);
  EXPECT_EQ(err, "ImageDisk track for cylinder 0 head 0 appears twice");
}

TEST(DiskFormats, FilesLoadAndSaveAtomically) {
  TempDir dir;
  std::string img = dir.File("DISK.IMA");
  auto bytes = RawImage(737280);
  WriteFile(img, bytes);
  std::string err;
  auto disk = LoadDiskImage(img, &err);
  ASSERT_NE(disk, nullptr) << err;
  EXPECT_FALSE(disk->WriteProtected());
  disk->FindSector(10, 1, 4)->data[0] ^= 0xFF;
  ASSERT_TRUE(SaveDiskImage(*disk, img, &err)) << err;
  auto saved = ReadFile(img);
  ASSERT_EQ(saved.size(), bytes.size());
  size_t at = (size_t(10 * 2 + 1) * 9 + 3) * 512;
  EXPECT_EQ(saved[at], uint8_t(bytes[at] ^ 0xFF));
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // ImageDisk by name.
  std::string imd = dir.File("copy.imd");
  ASSERT_TRUE(SaveDiskImage(*disk, imd, &err)) << err;
  auto again = LoadDiskImage(imd, &err);
  ASSERT_NE(again, nullptr) << err;
  EXPECT_EQ(again->FindSector(10, 1, 4)->data, disk->FindSector(10, 1, 4)->data);
  // A read-only file comes in write-protected (unless we run as root).
  chmod(img.c_str(), 0444);
  auto ro = LoadDiskImage(img, &err);
  ASSERT_NE(ro, nullptr);
  if (geteuid() != 0) {
    EXPECT_TRUE(ro->WriteProtected());
  }
  // Errors are reported, not thrown.
  EXPECT_EQ(LoadDiskImage(dir.File("missing.img"), &err), nullptr);
  EXPECT_FALSE(err.empty());
  Disk blank(FormFactor::k35);
  EXPECT_FALSE(SaveDiskImage(blank, dir.File("blank.img"), &err));
  EXPECT_FALSE(SaveDiskImage(*disk, dir.File("no/such/dir/x.img"), &err));
}

}  // namespace
}  // namespace machine
