// What the media fuzz targets assert about a medium a codec produced: it is
// within the bounds of a diskette, and its contents survive saving back.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/disk.h"
#include "machine/disk_formats.h"

namespace media_fuzz {

inline void Require(bool ok) {
  if (!ok) __builtin_trap();
}

inline void RequireBounded(const machine::Disk& disk) {
  Require(disk.Tracks().size() <= size_t(machine::kMaxCylinders) * machine::kMaxHeads);
  for (const machine::Track& t : disk.Tracks()) {
    uint64_t bytes = 0;
    for (const machine::Sector& s : t.sectors) bytes += s.data.size();
    Require(bytes <= machine::MaxTrackBytes());
  }
}

// Loads `bytes` with a codec's loader; a refused input must say why in one
// line, a loaded one must be within a diskette's bounds.
using Loader = std::unique_ptr<machine::Disk> (*)(const std::vector<uint8_t>&, std::string*);

inline std::unique_ptr<machine::Disk> LoadOrRequireReason(Loader load, const std::vector<uint8_t>& bytes) {
  std::string error;
  auto disk = load(bytes, &error);
  if (!disk)
    Require(!error.empty() && error.find('\n') == std::string::npos);
  else
    RequireBounded(*disk);
  return disk;
}

// ImageDisk text after the header's end mark (the header holds the time).
inline std::vector<uint8_t> ImdBody(const std::vector<uint8_t>& imd) {
  size_t at = 0;
  while (at < imd.size() && imd[at] != 0x1A) ++at;
  return std::vector<uint8_t>(imd.begin() + std::ptrdiff_t(std::min(at + 1, imd.size())), imd.end());
}

// Saved as ImageDisk, the medium loads again and saves to the same file;
// when it is exactly a raw image of a known size, it round-trips raw too.
inline void RequireSavesBack(const machine::Disk& disk) {
  std::string error;
  std::vector<uint8_t> imd = machine::DiskToImd(disk, "fuzz");
  auto back = machine::DiskFromImd(imd, &error);
  Require(back != nullptr);
  RequireBounded(*back);
  Require(ImdBody(machine::DiskToImd(*back, "fuzz")) == ImdBody(imd));
  if (!machine::RawHoldsExactly(*back)) return;
  auto geometry = machine::RawGeometryOfDisk(*back);
  Require(geometry.has_value());
  std::vector<uint8_t> raw = machine::DiskToRaw(*back, *geometry);
  if (!machine::RawGeometryForSize(raw.size())) return;  // holds sectors 1..n, but of no standard size
  auto again = machine::DiskFromRaw(raw, &error);
  Require(again != nullptr);
  Require(machine::DiskToRaw(*again, *geometry) == raw);
}

}  // namespace media_fuzz
