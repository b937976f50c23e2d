// Arbitrary bytes as an image file: header, records (read or skipped),
// unpacking and the description trailer, read as the copy's read pass reads
// a source image. Checks that nothing outside the track buffer and the record
// scratch area changes, that a cylinder read is exactly a cylinder, and that
// whatever unpacks packs and unpacks back to itself.
//
// Input: byte 0 chooses the sectors per track (and whether records are
// skipped), the rest is the file.
//
// Built with -DTREVILON_FUZZ_SEEDS it is instead the seed writer: real
// images (FAT12 disks made by mkfs.fat and mcopy, packed by the program) and
// damaged copies of them, into the directory given as its argument.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "fdc/fdc_driver.h"
#include "frame/startup.h"
#include "fuzz_support.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace {

using namespace trevilon;
namespace fs = std::filesystem;

constexpr uint8_t kGuard = 0xA5;

struct World {
  std::string dir;
  World() {
    char tmpl[] = "/tmp/trevilon-fuzz-XXXXXX";
    dir = mkdtemp(tmpl);
    machine::MachineConfig c;
    c.dos.mounts.push_back({'C', dir});
    fuzz_support::ProgramMachine(c);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

std::vector<uint8_t> Peek(uint16_t seg, uint16_t off, size_t n) {
  std::vector<uint8_t> v(n);
  platform::ReadMemory(seg, off, v.data(), n);
  return v;
}

void CheckPackRoundTrip(const uint8_t* data, size_t n) {
  std::vector<uint8_t> packed;
  uint8_t status = PackCylinderBytes(data, n, packed);
  FUZZ_CHECK(packed.size() <= n + 2);
  if (status == kImageStatusPlain) {
    FUZZ_CHECK(packed.size() == n && std::equal(packed.begin(), packed.end(), data));
    return;
  }
  std::vector<uint8_t> back(n);
  size_t produced = 0;
  FUZZ_CHECK(UnpackCylinderBytes(packed.data(), packed.size(), back.data(), n, &produced));
  FUZZ_CHECK(produced == n && std::equal(back.begin(), back.end(), data));
}

[[maybe_unused]] void RunImage(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  uint8_t sectors = uint8_t(8 + data[0] % 34);  // 8 to 41
  bool skip_odd = data[0] & 0x80;
  {
    std::ofstream f(fs::path(w.dir) / "SRC.IMG", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  TrackStore = TrackStoreState{};
  ImageFiles = ImageFileState{};
  // Behind the 40,000 bytes of the DMA buffer lie other work areas.
  platform::FillMemory(DmaBuffer, kTrackBufferBytes, kGuard, 0x10000 - kTrackBufferBytes);
  auto guard = Peek(DmaBuffer, kTrackBufferBytes, 0x10000 - kTrackBufferBytes);

  if (OpenSourceImage("C:\\SRC.IMG") == kImageOk) {
    FUZZ_CHECK(ImageFiles.SourceRecordsEnd <= size - 1);
    if (!(ImageFlags & ImageFlagPacked)) {
      FUZZ_CHECK(!ReadImageBlock(kTrackBufferBytes - 10, 11));
    }
    // Cylinder 0 comes before the geometry, as the analysis reads it.
    bool ok;
    if (ImageFlags & ImageFlagPacked) {
      ok = ReadImageCylinder(0);
      if (ok) FUZZ_CHECK(ImageFiles.ImageCylinderLength > 0 && ImageFiles.ImageCylinderLength <= kTrackBufferBytes);
      CylinderBytes = uint16_t(sectors * 1024);
    } else {
      CylinderBytes = uint16_t(sectors * 1024);
      ok = CylinderBytes <= kTrackBufferBytes && ReadImageBlock(0, 512) && ReadImageBlock(512, uint16_t(CylinderBytes - 512));
    }
    for (uint8_t c = 1; ok && c < kImageCylinders; ++c) {
      if (CylinderStatus[c] == 0) continue;
      if (skip_odd && (c & 1)) {
        ok = SkipImageCylinder();
        continue;
      }
      ok = ReadImageCylinder(c);
      if (ok) {
        FUZZ_CHECK(ImageFiles.ImageCylinderLength == CylinderBytes);
        auto cyl = Peek(DmaBuffer, 0, CylinderBytes);
        CheckPackRoundTrip(cyl.data(), cyl.size());
      } else {
        FUZZ_CHECK(ImageFiles.ImageCylinderLength == 0);
      }
    }
    std::string text;
    uint32_t start = 0;
    if (ReadDescriptionTrailer(ImageFiles.SourceImage, uint32_t(size - 1), text, start)) {
      FUZZ_CHECK(text.size() <= kDescriptionLimit);
      FUZZ_CHECK(start + text.size() + 1 == size - 1 && start >= kImageHeaderBytes);
    }
  }
  CloseSourceImage();
  FUZZ_CHECK(Peek(DmaBuffer, kTrackBufferBytes, 0x10000 - kTrackBufferBytes) == guard);

  // The input itself as a packed record and as a cylinder.
  size_t n = std::min<size_t>(size - 1, kTrackBufferBytes);
  std::vector<uint8_t> out(sectors * 1024u + 1, kGuard);
  size_t produced = 0;
  if (UnpackCylinderBytes(data + 1, n, out.data(), out.size() - 1, &produced)) {
    FUZZ_CHECK(produced <= out.size() - 1);
    CheckPackRoundTrip(out.data(), produced);
  }
  FUZZ_CHECK(out.back() == kGuard);
  CheckPackRoundTrip(data + 1, n);
}

}  // namespace

#ifndef TREVILON_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RunImage(data, size);
  return 0;
}

#else

namespace {

void Put(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A raw FAT12 disk of `kb` made by mkfs.fat with a few files on it.
std::vector<uint8_t> MakeDisk(const std::string& dir, unsigned kb) {
  std::string img = dir + "/disk.raw", txt = dir + "/readme.txt";
  {
    std::ofstream t(txt);
    for (int i = 0; i < 300; ++i) t << "line " << i << " of a small text file\n";
  }
  std::string cmd = "rm -f " + img + " && mkfs.fat -C " + img + " " + std::to_string(kb) +
                    " >/dev/null && mcopy -i " + img + " " + txt + " ::README.TXT && mmd -i " + img +
                    " ::SUB && mcopy -i " + img + " " + txt + " ::SUB/COPY.TXT";
  if (std::system(cmd.c_str()) != 0) return {};
  return Slurp(img);
}

// The disk as the program writes an image of it.
std::vector<uint8_t> PackDisk(const std::vector<uint8_t>& raw, uint8_t sectors) {
  World& w = TheWorld();
  size_t cyl = size_t(sectors) * 1024;
  unsigned cylinders = unsigned(raw.size() / cyl);
  TrackStore = TrackStoreState{};
  ImageFiles = ImageFileState{};
  TargetSectors = sectors;
  for (unsigned c = 0; c < cylinders && c < kImageCylinders; ++c) CylinderStatus[c] = 1;
  ImageFlags = ImageFlagPacked;
  CreateTargetImage("C:\\SEED.IMG");
  WriteImageHeader();
  for (unsigned c = 0; c < cylinders && c < kImageCylinders; ++c) {
    platform::WriteMemory(SpareBuffer, 0, raw.data() + c * cyl, cyl);
    WriteImageCylinder(uint8_t(c));
  }
  WriteImageHeader();
  CloseTargetImage();
  return Slurp(fs::path(w.dir) / "SEED.IMG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path out = argv[1];
  fs::create_directories(out);
  World& w = TheWorld();
  auto seed = [&](const std::string& name, uint8_t selector, std::vector<uint8_t> file) {
    file.insert(file.begin(), selector);
    Put(out / name, file);
  };
  struct Disk {
    unsigned kb;
    uint8_t sectors;
  };
  for (Disk d : {Disk{360, 9}, Disk{720, 9}, Disk{1440, 18}}) {
    std::vector<uint8_t> raw = MakeDisk(w.dir, d.kb);
    if (raw.empty()) return 1;
    std::vector<uint8_t> img = PackDisk(raw, d.sectors);
    uint8_t sel = uint8_t(d.sectors - 8);
    std::string base = std::to_string(d.kb) + "k";
    seed(base + ".img", sel, img);
    seed(base + "-skip.img", uint8_t(sel | 0x80), img);
    std::vector<uint8_t> described = img;
    described[85] |= ImageFlagDescription;
    std::string text = "A described disk";
    described.insert(described.end(), text.begin(), text.end());
    described.push_back(uint8_t(text.size()));
    seed(base + "-described.img", sel, described);
    std::vector<uint8_t> cut(img.begin(), img.begin() + img.size() / 2);
    seed(base + "-cut.img", sel, cut);
  }
  // A plain-format image of two 9-sector cylinders.
  std::vector<uint8_t> plain(86, 0);
  plain[0] = plain[1] = 1;
  std::vector<uint8_t> raw = MakeDisk(w.dir, 360);
  plain.insert(plain.end(), raw.begin(), raw.begin() + 2 * 9216);
  seed("plain.img", 1, plain);
  std::error_code ec;
  fs::remove_all(w.dir, ec);
  return 0;
}

#endif
