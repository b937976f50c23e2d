// Raw images, ImageDisk files and image archives as the image-file source.
//
// Raw and ImageDisk files are read here through DOS, as the program reads
// its own image files. An archive is not: its formats are many and their
// decoders large, and they live in one place, the archive converter the
// program ships beside itself (TRVDSK.EXE, run through the swap-and-run
// facility like any other program; on the virtual PC it is the host's
// trevilon-dsk, which runs libdsk in a process of its own). The converter
// writes an ImageDisk file into the temporary directory (the drive of the
// temporary file), which is then read like any other and deleted when the
// source is closed. So the program keeps one reader for foreign disks, sees
// only DOS and the platform, and a converter that fails is a source that
// cannot be copied (message 29), never a fault of the program.
#include "copy/disk_file_source.h"

#include <array>

#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/source_analysis.h"
#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/spawn.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint8_t kSeekStart = 0, kSeekCurrent = 1;
constexpr uint8_t kOpenReadOnly = 0;
constexpr uint8_t kImdSizeCode512 = 2;
constexpr uint32_t kImdHeaderLimit = 65536;  // the comment before 0x1A
// What an archive converts to at most: 86 cylinders, two sides, 40 sectors.
constexpr int32_t kConvertedRoom = 4 * 1024 * 1024;

struct RawSize {
  uint8_t cylinders, sectors;
};
// The two-sided diskette sizes, extra-sector layouts included.
constexpr RawSize kRawSizes[] = {{40, 8},  {40, 9},  {40, 10}, {80, 9},  {80, 10}, {80, 15},
                                 {80, 16}, {80, 18}, {80, 19}, {80, 21}, {80, 36}, {80, 37}};

std::string ConvertedName;  // the temporary ImageDisk file of an archive
uint8_t NextImdCylinder = 0;

uint32_t Position() {
  uint32_t pos = 0;
  platform::dos::Seek(ImageFiles.SourceImage, kSeekCurrent, 0, &pos);
  return pos;
}

// Exactly count bytes at the file position to seg:off, within the file.
bool ReadExact(uint16_t seg, uint16_t off, uint16_t count) {
  if (uint64_t(Position()) + count > ImageFiles.SourceRecordsEnd) return false;
  platform::dos::Result r = platform::dos::Read(ImageFiles.SourceImage, seg, off, count);
  return r.ok && r.value == count;
}

bool ReadByte(uint8_t* v) {
  if (!ReadExact(WorkSegment, 0, 1)) return false;
  *v = platform::Peek8(WorkSegment, 0);
  return true;
}

bool SkipBytes(uint32_t n) {
  uint32_t pos = Position();
  if (uint64_t(pos) + n > ImageFiles.SourceRecordsEnd) return false;
  return platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, int32_t(pos + n)).ok;
}

void AllCylindersListed() {
  for (uint8_t c = 0; c < kImageCylinders; ++c) CylinderStatus[c] = kImageStatusPlain;
}

// Past the ImageDisk header (its text ends with 0x1A).
uint8_t OpenImageDisk() {
  platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, 0);
  for (uint32_t i = 0; i < kImdHeaderLimit; ++i) {
    uint8_t b;
    if (!ReadByte(&b)) return kImageCorrupt;
    if (b == 0x1A) {
      ImageFiles.SourceKind = kSourceImageDisk;
      NextImdCylinder = 0;
      AllCylindersListed();
      // Read record by record, as a packed image is.
      ImageFlags = ImageFlagPacked;
      return kImageOk;
    }
  }
  return kImageCorrupt;
}

// A raw image whose boot sector (in the work segment) describes its size:
// two heads, and the file's cylinders and sectors a track (one more on the
// extra-sector layout).
uint8_t OpenRawImage(uint32_t size) {
  const uint16_t spt = platform::Peek16(WorkSegment, 0x18), heads = platform::Peek16(WorkSegment, 0x1A);
  const uint16_t total = platform::Peek16(WorkSegment, 0x13);
  for (const RawSize& r : kRawSizes) {
    if (uint32_t(r.cylinders) * 2 * r.sectors * kSectorBytes != size) continue;
    if (heads != 2 || spt == 0 || (spt != r.sectors && spt + 1 != r.sectors)) return kImageCorrupt;
    if (uint32_t(total) != uint32_t(r.cylinders) * 2 * spt) return kImageCorrupt;
    ImageFiles.SourceKind = kSourceRawImage;
    for (uint8_t c = 0; c < kImageCylinders; ++c) CylinderStatus[c] = c < r.cylinders ? kImageStatusPlain : 0;
    ImageFlags = 0;  // plain records of `CylinderBytes`, from the start
    platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, 0);
    return kImageOk;
  }
  return kImageCorrupt;
}

// The archive through the converter into the temporary directory; the
// converted file becomes the open source.
uint8_t OpenArchive(const std::string& name) {
  bool upper = false;
  uint8_t drive = ChooseTempDrive(kConvertedRoom, &upper);
  if (drive == 0) return kImageCorrupt;
  DeleteConvertedSource();
  platform::dos::Close(ImageFiles.SourceImage);
  ImageFiles.SourceImageOpen = 0;
  // A name of the program's own that no file had: another run converting
  // in the same directory gets another, and no file of the user's is
  // written or deleted.
  std::string converted;
  platform::dos::Result made = platform::dos::CreateTemp(std::string(1, char('A' + drive - 1)) + ":\\", &converted);
  if (!made.ok) return kImageCorrupt;
  platform::dos::Close(made.value);
  ConvertedName = converted;
  int code = platform::spawn::Run(ProgramDir + kArchiveConverter, "\"" + name + "\" \"" + converted + "\"");
  if (code != 0) {
    DeleteConvertedSource();
    return kImageCorrupt;
  }
  platform::dos::Result r = platform::dos::Open(converted, kOpenReadOnly);
  if (!r.ok) return kImageCorrupt;
  ImageFiles.SourceImage = r.value;
  ImageFiles.SourceImageOpen = 1;
  uint32_t size = 0;
  platform::dos::Seek(ImageFiles.SourceImage, 2, 0, &size);
  ImageFiles.SourceRecordsEnd = size;
  platform::dos::Seek(ImageFiles.SourceImage, kSeekStart, 0);
  if (!ReadExact(WorkSegment, 0, 4) || platform::Peek32(WorkSegment, 0) != 0x20444D49u) return kImageCorrupt;
  return OpenImageDisk();
}

// One ImageDisk track of `head` on the expected cylinder, its sectors 1..n
// placed at head * n sectors in `DmaBuffer` (when kept). `*n` is the
// count the track must have, or 0 to take the track's own.
bool ReadImageDiskTrack(uint8_t cylinder, uint8_t head, bool keep, uint8_t* n) {
  if (!ReadExact(WorkSegment, 0, 5)) return false;
  const uint8_t mode = platform::Peek8(WorkSegment, 0), cyl = platform::Peek8(WorkSegment, 1);
  const uint8_t flags = platform::Peek8(WorkSegment, 2), count = platform::Peek8(WorkSegment, 3);
  const uint8_t size = platform::Peek8(WorkSegment, 4);
  if (mode > 6 || cyl != cylinder || (flags & 0x3F) != head || size != kImdSizeCode512 || count == 0) return false;
  if (*n == 0) *n = count;
  if (count != *n || uint32_t(count) * 2 * kSectorBytes > kTrackBufferBytes) return false;
  std::array<uint8_t, 256> numbers{};
  if (!ReadExact(WorkSegment, 0, count)) return false;
  platform::ReadMemory(WorkSegment, 0, numbers.data(), count);
  if ((flags & 0x80) && !SkipBytes(count)) return false;
  if ((flags & 0x40) && !SkipBytes(count)) return false;
  std::array<bool, 256> seen{};
  std::array<uint8_t, kSectorBytes> fill{};
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t r = numbers[i];
    if (r < 1 || r > count || seen[r]) return false;
    seen[r] = true;
    const uint16_t at = uint16_t((uint32_t(head) * count + r - 1) * kSectorBytes);
    uint8_t type;
    if (!ReadByte(&type) || type > 8) return false;
    if (type == 0) {
      // Unavailable: zeros, as a raw image would hold.
      fill.fill(0);
      if (keep) platform::WriteMemory(DmaBuffer, at, fill.data(), kSectorBytes);
    } else if (type % 2 == 1) {
      if (keep ? !ReadExact(DmaBuffer, at, kSectorBytes) : !SkipBytes(kSectorBytes)) return false;
    } else {
      uint8_t v;
      if (!ReadByte(&v)) return false;
      fill.fill(v);
      if (keep) platform::WriteMemory(DmaBuffer, at, fill.data(), kSectorBytes);
    }
  }
  return true;
}

}  // namespace

uint8_t OpenOtherDiskFile(const std::string& name, uint32_t size) {
  if (platform::Peek32(WorkSegment, 0) == 0x20444D49u) return OpenImageDisk();  // "IMD "
  for (const RawSize& r : kRawSizes)
    if (uint32_t(r.cylinders) * 2 * r.sectors * kSectorBytes == size) return OpenRawImage(size);
  return OpenArchive(name);
}

bool ReadImageDiskCylinder(uint8_t cylinder, bool keep) {
  ImageFiles.ImageCylinderLength = 0;
  if (cylinder != NextImdCylinder) return false;
  const bool known = cylinder > 0 && CylinderBytes != 0;
  uint8_t n = known ? uint8_t(CylinderBytes / (2 * kSectorBytes)) : 0;
  if (known && uint32_t(n) * 2 * kSectorBytes != CylinderBytes) return false;
  if (!ReadImageDiskTrack(cylinder, 0, keep, &n) || !ReadImageDiskTrack(cylinder, 1, keep, &n)) return false;
  ++NextImdCylinder;
  const uint16_t length = uint16_t(uint32_t(n) * 2 * kSectorBytes);
  // Cylinder 0 must be as long as its boot sector says.
  if (!known && keep && uint32_t(BootTrackSectors()) * 2 * kSectorBytes != length) return false;
  ImageFiles.ImageCylinderLength = length;
  return true;
}

bool SkipImageDiskCylinder() { return ReadImageDiskCylinder(NextImdCylinder, false); }

void DeleteConvertedSource() {
  if (ConvertedName.empty()) return;
  platform::dos::Delete(ConvertedName);
  ConvertedName.clear();
}

}  // namespace trevilon
