// Disk image files for the virtual drives.
//
//   raw (.img, .ima and anything not .imd): the sectors one after another,
//       cylinder by cylinder, head 0 then head 1, sectors 1..n of 512 bytes.
//       The geometry comes from the file size: the standard sizes from 160 KB
//       to 2.88 MB, the extra-sector layouts with one more sector per track
//       (400 KB, 800 KB, 1.28 MB, 1.52 MB, 2.96 MB) and the 21-sector
//       1.68 MB layout.
//   ImageDisk (.imd): an ASCII header ending in 0x1A, then per track a mode
//       byte (data rate and FM/MFM), cylinder, head (bit 7: a cylinder map
//       follows, bit 6: a head map follows), sector count, size code, the
//       sector numbering map, the optional maps, then one record per sector:
//       0 unavailable, 1 normal, 2 compressed (one byte for all), 3/4 the
//       same with a deleted data mark, 5/6 read with a data error, 7/8
//       deleted with a data error. It keeps sector order, data rates,
//       deleted marks and bad sectors. Mode 6 (an extension) stands for
//       1 Mbit/s MFM, which the published format has no value for.
//
// Loading builds tracks as a formatter would lay them out (Track::LayOut
// with ImageLayoutGap3 for the sector count). Every input is untrusted:
// a malformed file gives an error, never a crash or a read beyond it.
// Saving writes a temporary file next to the target and renames it over
// the target, so an interrupted save leaves the old file whole.
//
// The codecs (bytes <-> medium) are raw_image.cpp and imd_image.cpp; the
// file I/O is disk_formats.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/disk.h"

namespace machine {

enum class ImageKind { kRaw, kImd };

struct RawGeometry {
  uint8_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectors = 0;  // per track, 512 bytes each
  FormFactor form = FormFactor::k35;
  uint8_t rate = kRate250;
  uint16_t rpm = 300;
  bool wide_tracks = false;  // 48 tpi 5.25-inch media: track k at position 2k

  uint32_t Bytes() const { return uint32_t(cylinders) * heads * sectors * 512; }
};

// The geometry of a raw image of `bytes` bytes, if it is one of the known sizes.
std::optional<RawGeometry> RawGeometryForSize(uint64_t bytes);
// The geometry a disk's contents have (highest cylinder, head and sector
// number among its 512-byte sectors), for saving it raw.
std::optional<RawGeometry> RawGeometryOfDisk(const Disk& disk);
// True when a raw image of that geometry keeps everything on the disk: every
// track holds exactly sectors 1..n of 512 bytes, readable, with normal data
// marks, and there is nothing outside the geometry.
bool RawHoldsExactly(const Disk& disk);

std::unique_ptr<Disk> DiskFromRaw(const std::vector<uint8_t>& bytes, std::string* error);
// Sectors the disk lacks are written as zeros.
std::vector<uint8_t> DiskToRaw(const Disk& disk, const RawGeometry& geometry);

std::unique_ptr<Disk> DiskFromImd(const std::vector<uint8_t>& bytes, std::string* error);
std::vector<uint8_t> DiskToImd(const Disk& disk, const std::string& comment);

// By file name: ".imd" (any case) is ImageDisk, everything else raw.
ImageKind ImageKindForPath(const std::string& path);

// Reads an image file. A file that cannot be written is loaded write-protected.
std::unique_ptr<Disk> LoadDiskImage(const std::string& path, std::string* error);
// Writes `disk` to `path` atomically in the format its name asks for.
bool SaveDiskImage(const Disk& disk, const std::string& path, std::string* error);

// Writes `bytes` to `path` through a temporary file in the same directory
// and a rename.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace machine
