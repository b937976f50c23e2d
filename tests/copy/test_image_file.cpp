// Image files: the packing byte for byte, round trips through real files,
// refusing truncated and corrupt images, the description trailer, numbered
// names and the target directory check.
#include "copy/image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "support/file_size_limit.h"
#include "frame/startup.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using namespace trevilon;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packed(const Bytes& in, uint8_t* status = nullptr) {
  Bytes out;
  uint8_t s = PackCylinderBytes(in.data(), in.size(), out);
  if (status) *status = s;
  return out;
}

Bytes Repeat(std::initializer_list<uint8_t> piece, size_t times) {
  Bytes v;
  for (size_t i = 0; i < times; ++i) v.insert(v.end(), piece);
  return v;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ImagePacking, ZeroCylinderPacksToFullRuns) {
  uint8_t status = 0;
  Bytes p = Packed(Bytes(18432, 0), &status);
  EXPECT_EQ(status, kImageStatusPacked);
  EXPECT_EQ(p, Cat(Repeat({0x00, 0x90, 0xFF}, 72), {0x00, 0x90, 0x48}));  // 72 x 255 + 72
}

TEST(ImagePacking, MarkerCylinderIsStoredPlain) {
  uint8_t status = 0;
  Bytes in(18432, 0x90);
  Bytes p = Packed(in, &status);
  EXPECT_EQ(status, kImageStatusPlain);
  EXPECT_EQ(p, in);
}

TEST(ImagePacking, Examples) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes out;
  };
  // 512-byte inputs: a short input alone would not shrink and stay plain.
  auto cyl = [](Bytes head) {
    head.resize(512, 0x00);
    return head;
  };
  Bytes run300(300, 0x55);
  const std::vector<Case> cases = {
      {"three, two markers, one", cyl({0x41, 0x41, 0x41, 0x90, 0x90, 0x42}),
       {0x41, 0x90, 0x03, 0x90, 0x00, 0x90, 0x00, 0x42, 0x00, 0x90, 0xFF, 0x00, 0x90, 0xFB}},
      {"a pair stays literal", cyl({0x43, 0x43, 0x44}), {0x43, 0x43, 0x44, 0x00, 0x90, 0xFF, 0x00, 0x90, 0xFE}},
      {"300 in two pieces", cyl(run300), {0x55, 0x90, 0xFF, 0x55, 0x90, 0x2D, 0x00, 0x90, 0xD4}},
      {"256 leaves one literal", cyl(Bytes(256, 0x55)), {0x55, 0x90, 0xFF, 0x55, 0x00, 0x90, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t status = 0;
    EXPECT_EQ(Packed(c.in, &status), c.out) << c.what;
    EXPECT_EQ(status, kImageStatusPacked) << c.what;
  }
}

TEST(ImagePacking, TrailingMarkerMayExceedTheCylinder) {
  // No runs anywhere, then a final 0x90: the record is one byte longer than
  // the cylinder and still packed, because the input ran out first.
  Bytes in(9216);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i % 128);
  in.back() = 0x90;
  uint8_t status = 0;
  Bytes p = Packed(in, &status);
  EXPECT_EQ(status, kImageStatusPacked);
  EXPECT_EQ(p.size(), in.size() + 1);
  Bytes back(9216);
  size_t produced = 0;
  ASSERT_TRUE(UnpackCylinderBytes(p.data(), p.size(), back.data(), back.size(), &produced));
  EXPECT_EQ(produced, in.size());
  EXPECT_EQ(back, in);
}

// Random and worst-case cylinders come back as they went in.
TEST(ImagePacking, RoundTrips) {
  std::mt19937 rng(42);
  std::vector<Bytes> inputs;
  for (size_t n : {size_t(9216), size_t(18432), size_t(36864)}) {
    inputs.push_back(Bytes(n, 0x90));
    inputs.push_back(Repeat({0x90, 0x41}, n / 2));
    inputs.push_back(Repeat({0x41, 0x41, 0x90}, n / 3));
    Bytes r(n);
    for (auto& b : r) b = uint8_t(rng());
    inputs.push_back(r);
    // Runs of every length from 1 to 300, of markers and of other bytes.
    Bytes runs;
    for (size_t len = 1; runs.size() < n; len = len % 300 + 1)
      runs.insert(runs.end(), len, uint8_t(rng() % 3 == 0 ? 0x90 : rng()));
    runs.resize(n);
    inputs.push_back(runs);
    // Sparse: mostly a few values, as a disk with files looks.
    Bytes sparse(n);
    for (auto& b : sparse) b = rng() % 8 == 0 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0x00 : 0xF6);
    inputs.push_back(sparse);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& in = inputs[i];
    uint8_t status = 0;
    Bytes p = Packed(in, &status);
    ASSERT_LE(p.size(), in.size() + 2) << i;
    if (status == kImageStatusPlain) {
      EXPECT_EQ(p, in) << i;
      continue;
    }
    Bytes back(in.size());
    size_t produced = 0;
    ASSERT_TRUE(UnpackCylinderBytes(p.data(), p.size(), back.data(), back.size(), &produced)) << i;
    EXPECT_EQ(produced, in.size()) << i;
    EXPECT_EQ(back, in) << i;
  }
}

TEST(ImagePacking, UnpackingStopsAtTheLimit) {
  uint8_t out[16];
  std::fill(std::begin(out), std::end(out), 0xEE);
  size_t produced = 0;
  Bytes run = {0x41, 0x90, 0xFF};
  EXPECT_FALSE(UnpackCylinderBytes(run.data(), run.size(), out, 8, &produced));
  EXPECT_EQ(out[8], 0xEE);  // nothing past the limit
  Bytes dangling = {0x41, 0x90};
  EXPECT_FALSE(UnpackCylinderBytes(dangling.data(), dangling.size(), out, 16, &produced));
  Bytes leading = {0x90, 0x05};
  EXPECT_FALSE(UnpackCylinderBytes(leading.data(), leading.size(), out, 16, &produced));
}

TEST(ImageNames, Numbering) {
  EXPECT_TRUE(HasWildcard("DISK??.IMG"));
  EXPECT_FALSE(HasWildcard("DISK.IMG/3"));
  struct StartCase {
    const char* name;
    uint32_t start;
  };
  for (auto [name, start] : std::vector<StartCase>{{"DISK??.IMG/7", 7},
                                                   {"B:\\IMG\\DISK???.IMG/5", 5},
                                                   {"DISK??.IMG", 1},
                                                   {"DISK??.IMG/", 1},
                                                   {"DISK??.IMG/X5", 1},
                                                   {"A/1/23", 123},
                                                   {"DISK??.IMG/0", 0},
                                                   {"DISK??.IMG/2147483647", 2147483647},
                                                   {"DISK??.IMG/2147483648", 1}})
    EXPECT_EQ(NameStartNumber(name), start) << name;
  struct ApplyCase {
    const char* name;
    uint32_t number;
    const char* result;
  };
  for (auto [name, number, result] : std::vector<ApplyCase>{{"B:\\IMG\\DISK???.IMG/5", 5, "B:\\IMG\\DISK005.IMG"},
                                                            {"B:\\IMG\\DISK???.IMG/5", 6, "B:\\IMG\\DISK006.IMG"},
                                                            {"DISK??.IMG", 123, "DISK23.IMG"},
                                                            {"DISK.IMG/3", 9, "DISK.IMG/3"},
                                                            {"D?SK?.IMG", 7, "D0SK7.IMG"},
                                                            {"D?SK?.IMG", 42, "D4SK2.IMG"},
                                                            {"A/B/DISK?.IMG/1", 3, "A/B/DISK3.IMG"}}) {
    std::string n = name;
    ApplyNumber(n, number);
    EXPECT_EQ(n, result) << name << " " << number;
  }
}

// Image files on drive C: of a fresh machine.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig c;
    c.dos.mounts.push_back({'C', dir_.path});
    h_ = std::make_unique<ProgramHarness>(c);
    AllocateBuffers();
    SwapTrackBuffers();
    ShowErrorMessages = 0;
  }
  fs::path Host(const std::string& name) const { return fs::path(dir_.path) / name; }

  // Cylinder c of a 9-sector disk: zeros, a marker run, random bytes.
  static Bytes Cylinder(unsigned c) {
    Bytes v(9216, 0);
    std::mt19937 rng(c);
    if (c % 3 == 1) std::fill(v.begin(), v.end(), 0x90);
    if (c % 3 == 2)
      for (auto& b : v) b = uint8_t(rng());
    for (size_t i = 0; i < 200; ++i) v[(i * 37 + c) % v.size()] = uint8_t(i + c);
    if (c == 0) v[0x18] = 9;  // the boot sector's sectors per track
    return v;
  }
  // An image of n cylinders written by the program, with the given status plan.
  void WriteImage(const std::string& name, unsigned n) {
    TargetSectors = 9;
    std::fill(std::begin(CylinderStatus), std::end(CylinderStatus), 0);
    for (unsigned c = 0; c < n; ++c) CylinderStatus[c] = 1;
    ImageFlags = ImageFlagPacked;
    ASSERT_TRUE(CreateTargetImage(name));
    ASSERT_TRUE(WriteImageHeader());
    for (unsigned c = 0; c < n; ++c) {
      Bytes v = Cylinder(c);
      platform::WriteMemory(SpareBuffer, 0, v.data(), v.size());
      ASSERT_TRUE(WriteImageCylinder(uint8_t(c)));
    }
    ASSERT_TRUE(WriteImageHeader());
    CloseTargetImage();
  }
  // Reads the image back as the read pass does; the number of cylinders read
  // before the first refusal.
  unsigned ReadBack(const std::string& name, unsigned n) {
    if (OpenSourceImage(name) != kImageOk) return 0;
    CylinderBytes = 9216;
    unsigned c = 0;
    for (; c < n; ++c) {
      if (!ReadImageCylinder(uint8_t(c))) break;
      Bytes got(9216);
      platform::ReadMemory(DmaBuffer, 0, got.data(), got.size());
      EXPECT_EQ(got, Cylinder(c)) << "cylinder " << c;
    }
    CloseSourceImage();
    return c;
  }

  TempDir dir_;
  std::unique_ptr<ProgramHarness> h_;
};

TEST_F(ImageFileTest, WrittenImageHasTheLayoutAndReadsBack) {
  WriteImage("C:\\DISK.IMG", 6);
  std::string f = ReadWholeFile(Host("DISK.IMG"));
  ASSERT_GE(f.size(), 86u);
  // Final statuses: packed, plain (markers), plain (random), ...
  const uint8_t want[6] = {2, 1, 1, 2, 1, 1};
  size_t at = 86;
  for (unsigned c = 0; c < 6; ++c) {
    EXPECT_EQ(uint8_t(f[c]), want[c]) << c;
    Bytes in = Cylinder(c), body;
    PackCylinderBytes(in.data(), in.size(), body);
    ASSERT_LE(at + 2 + body.size(), f.size());
    uint16_t len = uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8);
    EXPECT_EQ(len, body.size()) << c;
    EXPECT_EQ(0, std::memcmp(f.data() + at + 2, body.data(), body.size())) << c;
    at += 2 + body.size();
  }
  EXPECT_EQ(uint8_t(f[6]), 0);
  EXPECT_EQ(uint8_t(f[85]), ImageFlagPacked);
  EXPECT_EQ(at, f.size());
  EXPECT_EQ(ReadBack("C:\\DISK.IMG", 6), 6u);
}

TEST_F(ImageFileTest, SkippingARecordLandsOnTheNext) {
  WriteImage("C:\\DISK.IMG", 4);
  ASSERT_EQ(OpenSourceImage("C:\\DISK.IMG"), kImageOk);
  CylinderBytes = 9216;
  ASSERT_TRUE(ReadImageCylinder(0));
  ASSERT_TRUE(SkipImageCylinder());
  ASSERT_TRUE(SkipImageCylinder());
  ASSERT_TRUE(ReadImageCylinder(3));
  Bytes got(9216);
  platform::ReadMemory(DmaBuffer, 0, got.data(), got.size());
  EXPECT_EQ(got, Cylinder(3));
  EXPECT_FALSE(SkipImageCylinder());  // nothing left
  CloseSourceImage();
}

// A corrupt or cut image: the reader refuses the cylinder where it fails,
// having put nothing into the buffer.
TEST_F(ImageFileTest, CorruptImagesAreRefusedAtTheFailingCylinder) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    unsigned readable;  // cylinders read before the refusal
  };
  // Record offsets of the 4-cylinder image.
  WriteImage("C:\\GOOD.IMG", 4);
  const std::string good = ReadWholeFile(Host("GOOD.IMG"));
  std::vector<size_t> rec;
  for (size_t at = 86; at < good.size(); at += 2 + (uint8_t(good[at]) | uint8_t(good[at + 1]) << 8)) rec.push_back(at);
  ASSERT_EQ(rec.size(), 4u);
  auto set_len = [](std::string& f, size_t at, uint16_t len) {
    f[at] = char(len);
    f[at + 1] = char(len >> 8);
  };
  // The last record (cylinder 3, packed) replaced by another packed body.
  auto put_packed = [&](std::string& f, const Bytes& body) {
    f.resize(rec[3]);
    f += char(body.size());
    f += char(body.size() >> 8);
    f.append(body.begin(), body.end());
  };
  const std::vector<Case> cases = {
      {"intact", [](std::string&) {}, 4},
      {"no cylinder 0 in the header", [](std::string& f) { f[0] = 0; }, 0},
      {"cut inside the third record", [&](std::string& f) { f.resize(rec[2] + 100); }, 2},
      {"cut inside a length word", [&](std::string& f) { f.resize(rec[3] + 1); }, 3},
      {"length past the end of the file", [&](std::string& f) { set_len(f, rec[3], 9000); }, 3},
      {"plain record shorter than the cylinder", [&](std::string& f) { set_len(f, rec[1], 9000); }, 1},
      {"zero length", [&](std::string& f) { set_len(f, rec[2], 0); }, 2},
      {"unpacks past the cylinder", [&](std::string& f) { put_packed(f, Repeat({0x00, 0x90, 0xFF}, 40)); }, 3},
      {"unpacks short of the cylinder", [&](std::string& f) { put_packed(f, Repeat({0x00, 0x90, 0xFF}, 30)); }, 3},
      {"marker without its count", [&](std::string& f) { put_packed(f, Cat(Repeat({0x00, 0x90, 0xFF}, 36), {0x90})); }, 3},
      {"run before any byte", [&](std::string& f) { put_packed(f, Cat({0x90, 0x10}, Repeat({0x00, 0x90, 0xFF}, 36))); }, 3},
      {"packed record far longer than a cylinder", [&](std::string& f) { put_packed(f, Bytes(20000, 0x41)); }, 3},
      {"description flag with a valid trailer", [&](std::string& f) {
         f[85] = char(ImageFlagPacked | ImageFlagDescription);
         f += "HELLO";
         f += char(5);
       }, 4},
      {"trailer hiding the end of the last record", [&](std::string& f) {
         f[85] = char(ImageFlagPacked | ImageFlagDescription);
         f.back() = char(9);  // the last 10 bytes of the last record read as a trailer
       }, 3},
      {"trailer length above 80 is no trailer", [&](std::string& f) {
         f[85] = char(ImageFlagPacked | ImageFlagDescription);
         f += char(81);
       }, 4},
  };
  for (const Case& k : cases) {
    std::string f = good;
    k.damage(f);
    std::ofstream(Host("BAD.IMG"), std::ios::binary).write(f.data(), std::streamsize(f.size()));
    platform::FillMemory(DmaBuffer, 0, 0xEE, kTrackBufferBytes);
    unsigned n = ReadBack("C:\\BAD.IMG", 4);
    EXPECT_EQ(n, k.readable) << k.what;
    if (n < k.readable || n == 4) continue;
    // The refused cylinder left the buffer as the last good one had it.
    Bytes after(kTrackBufferBytes);
    platform::ReadMemory(DmaBuffer, 0, after.data(), after.size());
    Bytes before = n == 0 ? Bytes(kTrackBufferBytes, 0xEE) : Cylinder(n - 1);
    before.resize(kTrackBufferBytes, 0xEE);
    EXPECT_EQ(after, before) << k.what;
  }
}

// Cylinder 0 comes before the geometry is known: its own boot sector says
// how long it must be, whatever an earlier source of a series left.
TEST_F(ImageFileTest, CylinderZeroIsAsLongAsItsBootSectorSays) {
  struct Case {
    const char* what;
    uint8_t sectors;     // byte 0x18
    bool extra_mark;
    size_t bytes;        // what the record holds
    bool plain;
    bool accepted;
  };
  for (const Case& k : std::vector<Case>{{"whole, packed", 9, false, 9216, false, true},
                                         {"whole, plain", 9, false, 9216, true, true},
                                         {"one sector short", 9, false, 8704, false, false},
                                         {"short plain record", 9, false, 8704, true, false},
                                         {"extra sector", 9, true, 10240, false, true},
                                         {"extra sector missing", 9, true, 9216, false, false},
                                         {"no sectors", 0, false, 9216, false, false},
                                         {"more than a buffer", 40, false, 40960, false, false}}) {
    Bytes cyl(k.bytes, 0);
    cyl[0x18] = k.sectors;
    if (k.extra_mark) std::memcpy(cyl.data() + 240, "PCBACKUP", 8);
    Bytes body = cyl;
    if (!k.plain) PackCylinderBytes(cyl.data(), cyl.size(), body);
    std::string f(86, '\0');
    f[0] = char(k.plain ? 1 : 2);
    f[85] = char(ImageFlagPacked);
    f += char(body.size());
    f += char(body.size() >> 8);
    f.append(body.begin(), body.end());
    std::ofstream(Host("ZERO.IMG"), std::ios::binary).write(f.data(), std::streamsize(f.size()));
    ASSERT_EQ(OpenSourceImage("C:\\ZERO.IMG"), kImageOk);
    CylinderBytes = 18432;  // left from an earlier source of the series
    EXPECT_EQ(ReadImageCylinder(0), k.accepted) << k.what;
    EXPECT_EQ(ImageFiles.ImageCylinderLength, k.accepted ? k.bytes : 0) << k.what;
    CloseSourceImage();
  }
}

TEST_F(ImageFileTest, EndOfTheCommandClosesAndDeletes) {
  WriteImage("C:\\SRC.IMG", 2);
  ASSERT_EQ(OpenSourceImage("C:\\SRC.IMG"), kImageOk);
  ASSERT_TRUE(CreateTargetImage("C:\\DST.IMG"));
  SourceSectors = 9;
  BytesToCopy = 2 * 9216;
  ASSERT_TRUE(PrepareStore());  // no extended memory here: a temporary file
  ASSERT_EQ(TempFileOpen, 1);
  CloseCopyFiles();
  EXPECT_EQ(ImageFiles.SourceImageOpen, 0);
  EXPECT_EQ(ImageFiles.TargetImageOpen, 0);
  EXPECT_EQ(TempFileOpen, 0);
  EXPECT_TRUE(fs::exists(Host("DST.IMG")));
  for (auto& e : fs::directory_iterator(dir_.path)) {
    std::string n = e.path().filename().string();
    for (char& ch : n) ch = char(std::tolower(uint8_t(ch)));
    EXPECT_NE(n, "trevilon.tmp");
  }
}

TEST_F(ImageFileTest, ShortHeaderAndMissingFile) {
  std::ofstream(Host("SHORT.IMG"), std::ios::binary).write("\x01\x01\x01", 3);
  EXPECT_EQ(OpenSourceImage("C:\\SHORT.IMG"), kImageCorrupt);
  CloseSourceImage();
  EXPECT_EQ(OpenSourceImage("C:\\NONE.IMG"), kImageNotReadable);
}

TEST_F(ImageFileTest, PlainFormatCylindersAreWhole) {
  // An image without length words: exactly CylinderBytes per record.
  std::string f(86, '\0');
  f[0] = f[1] = 1;
  for (unsigned c = 0; c < 2; ++c) {
    Bytes v = Cylinder(c);
    f.append(v.begin(), v.end());
  }
  f.resize(f.size() - 1);
  std::ofstream(Host("PLAIN.IMG"), std::ios::binary).write(f.data(), std::streamsize(f.size()));
  ASSERT_EQ(OpenSourceImage("C:\\PLAIN.IMG"), kImageOk);
  CylinderBytes = 9216;
  ASSERT_TRUE(ReadImageBlock(0, 512));
  ASSERT_TRUE(ReadImageBlock(512, 9216 - 512));
  EXPECT_FALSE(ReadImageCylinder(1));  // one byte short
  EXPECT_FALSE(ReadImageBlock(39990, 100));  // past the track buffer
  CloseSourceImage();
}

TEST_F(ImageFileTest, DescriptionTrailer) {
  struct Case {
    std::string tail;
    bool valid;
    std::string text;
  };
  for (const Case& k : std::vector<Case>{{std::string(1, '\0'), true, ""},
                                         {"A DISK" + std::string(1, char(6)), true, "A DISK"},
                                         {std::string(80, 'x') + char(80), true, std::string(80, 'x')},
                                         {std::string(81, 'x') + char(81), false, ""},
                                         {std::string(1, char(200)), false, ""}}) {
    std::string f(86, '\0');
    f += k.tail;
    std::ofstream(Host("D.IMG"), std::ios::binary).write(f.data(), std::streamsize(f.size()));
    auto r = platform::dos::Open("C:\\D.IMG", 0);
    ASSERT_TRUE(r.ok);
    std::string text = "?";
    uint32_t start = 0;
    EXPECT_EQ(ReadDescriptionTrailer(r.value, uint32_t(f.size()), text, start), k.valid) << k.tail.size();
    if (k.valid) {
      EXPECT_EQ(text, k.text);
      EXPECT_EQ(start, f.size() - k.text.size() - 1);
    }
    platform::dos::Close(r.value);
  }
  // A trailer cannot reach into the header.
  std::string tiny(86, '\0');
  tiny += char(3);
  std::ofstream(Host("D.IMG"), std::ios::binary).write(tiny.data(), std::streamsize(tiny.size()));
  auto r = platform::dos::Open("C:\\D.IMG", 0);
  std::string text;
  uint32_t start = 0;
  EXPECT_FALSE(ReadDescriptionTrailer(r.value, uint32_t(tiny.size()), text, start));
  platform::dos::Close(r.value);
}

TEST_F(ImageFileTest, FullDiskFailsTheRecordWrite) {
  TargetSectors = 9;
  ImageFlags = ImageFlagPacked;
  ASSERT_TRUE(CreateTargetImage("C:\\FULL.IMG"));
  ASSERT_TRUE(WriteImageHeader());
  Bytes v = Cylinder(2);  // random: a plain record
  platform::WriteMemory(SpareBuffer, 0, v.data(), v.size());
  testing_support::FileSizeLimit limit(86 + 9218 + 5000);
  ASSERT_TRUE(limit.Set());
  bool first = WriteImageCylinder(0);
  bool second = WriteImageCylinder(1);
  bool closed = CloseTargetImage();
  limit.Lift();
  EXPECT_TRUE(first);
  // DOS passes the records to the host in larger writes: the one the host
  // could not take fails a later write, or at the latest the close.
  EXPECT_FALSE(second && closed);
  // A close that could not finish the file leaves nothing under its name,
  // and the delete by name finds nothing to remove.
  EXPECT_EQ(closed, fs::exists(Host("FULL.IMG")));
  DeleteTargetImage();
  EXPECT_FALSE(fs::exists(Host("FULL.IMG")));
  EXPECT_FALSE(CreateTargetImage(""));
  EXPECT_FALSE(CreateTargetImage("C:\\NO\\SUCH\\DIR\\X.IMG"));
}

// An image written to a diskette in A: that is changed before the file is
// finished: DOS cannot put the file down, the copy is told so, and nothing
// is deleted on the disk now in the drive, although it holds a file of the
// same name.
TEST_F(ImageFileTest, ATargetOnADisketteChangedBeforeTheEndIsNotFinishedAndNothingIsDeletedOnTheNewDisk) {
  auto disk = [&](const std::string& name, bool with_out) {
    const std::string img = Host(name).string();
    const std::string cmd = "rm -f " + img + " && mkfs.fat -C " + img + " 1440 >/dev/null && echo keep > " + Host("keep.txt").string() +
                            (with_out ? " && mcopy -i " + img + " " + Host("keep.txt").string() + " ::OUT.IMG" : "");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string err;
    auto d = machine::LoadDiskImage(img, &err);
    EXPECT_TRUE(d) << err;
    return d;
  };
  auto& drive = h_->machine->Drive(0);
  for (bool finish : {true, false}) {
    SCOPED_TRACE(finish ? "finished" : "deleted");
    drive.Insert(disk("first.img", false));
    TargetSectors = 9;
    ImageFlags = ImageFlagPacked;
    ASSERT_TRUE(CreateTargetImage("A:\\OUT.IMG"));
    ASSERT_TRUE(WriteImageHeader());
    Bytes v = Cylinder(2);
    platform::WriteMemory(SpareBuffer, 0, v.data(), v.size());
    ASSERT_TRUE(WriteImageCylinder(0));
    drive.Eject();
    drive.Insert(disk("second.img", true));
    if (finish) {
      EXPECT_FALSE(CloseTargetImage());
    } else {
      DeleteTargetImage();
    }
    std::string err;
    ASSERT_TRUE(machine::SaveDiskImage(*drive.Medium(), Host("after.img").string(), &err)) << err;
    const std::string check = "fsck.fat -n " + Host("after.img").string() + " >/dev/null && mtype -i " +
                              Host("after.img").string() + " ::OUT.IMG > " + Host("out.txt").string();
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Host("out.txt")), "keep\n");
    drive.Eject();
  }
}

class TargetDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig c;
    c.dos.mounts.push_back({'C', dir_.path});
    h_ = std::make_unique<ProgramHarness>(c);
    testing_support::OpenTestScreen();
    SaveInterruptVectors();
    InstallHooks();
    uint16_t off = 0;
    for (int n : {17, 18, 27}) {
      std::string text = "MSG" + std::to_string(n);
      platform::WriteLengthText(WorkArea3, off, text);
      MessageTable[n] = platform::FarPtr{off, WorkArea3};
      off = uint16_t(off + text.size() + 1);
    }
  }
  void TearDown() override { RestoreInterruptVectors(); }
  void Answer(std::vector<std::pair<uint8_t, uint8_t>> keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      auto k = keys[i];
      h_->machine->clock.ScheduleIn((100 + 100 * i) * machine::kMillisecond,
                                    [this, k] { h_->machine->keyboard.Push(k.first, k.second); });
    }
  }
  TempDir dir_;
  std::unique_ptr<ProgramHarness> h_;
};

constexpr std::pair<uint8_t, uint8_t> kEnter{13, 0x1C}, kRight{0, 0x4D};

TEST_F(TargetDirectoryTest, ExistingDirectoryAsksNothingAndLeavesNoProbe) {
  fs::create_directory(fs::path(dir_.path) / "IMG");
  EXPECT_TRUE(CheckTargetDirectory("C:\\IMG\\DISK??.IMG"));
  EXPECT_EQ(ImageFiles.ProbeResult, 0);
  EXPECT_TRUE(CheckTargetDirectory("DISK.IMG"));  // the current directory
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_.path), {}), 1);
}

TEST_F(TargetDirectoryTest, MissingDirectoryIsCreatedOnConfirm) {
  Answer({kEnter});
  EXPECT_TRUE(CheckTargetDirectory("C:\\A\\B\\DISK.IMG"));
  EXPECT_EQ(ImageFiles.ProbeResult, 3);
  EXPECT_TRUE(fs::is_directory(fs::path(dir_.path) / "A" / "B"));
}

TEST_F(TargetDirectoryTest, DecliningCreatesNothing) {
  Answer({kRight, kEnter});
  EXPECT_FALSE(CheckTargetDirectory("C:\\A\\B\\DISK.IMG"));
  EXPECT_FALSE(fs::exists(fs::path(dir_.path) / "A"));
}

}  // namespace
