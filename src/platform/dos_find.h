// DOS directory search, disk space and absolute sector reads, as the file
// manager uses them: set the disk transfer area (1Ah), find first and next
// (4Eh, 4Fh), disk free space (36h), allocation information of a drive
// (1Ch), and INT 25h in its classic and its large-disk form.
//
// Use: SetDta(seg, off) once before a search, then FindFirst and FindNext
// until they fail (error 18 is the normal end); each found entry is in the
// DTA, read it with ReadFoundEntry. Drive numbers here are 0 = default,
// 1 = A: for 36h and 1Ch, and 0 = A: for INT 25h, as DOS counts them.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace platform::dos {

// Attribute bits of a directory entry and of a search mask.
namespace attr {
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10, kArchive = 0x20;
}  // namespace attr

// DOS error codes the program tells apart.
namespace error {
constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kNoMoreFiles = 18;
}

// Fields of the 43-byte disk transfer area after a successful search.
namespace dta {
constexpr uint16_t kAttr = 0x15, kTime = 0x16, kDate = 0x18, kSize = 0x1A, kName = 0x1E;
constexpr uint16_t kBytes = 43;
}  // namespace dta

struct FoundEntry {
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
  std::string name;  // as DOS gives it: NAME.EXT, upper case
};

void SetDta(uint16_t seg, uint16_t off);
Result FindFirst(const std::string& pattern, uint8_t attributes);
Result FindNext();
// The entry in the DTA at seg:off.
FoundEntry ReadFoundEntry(uint16_t seg, uint16_t off);

// Function 36h: AX sectors per cluster (0xFFFF for an invalid drive),
// BX free clusters, CX bytes per sector, DX clusters.
struct DiskSpace {
  uint16_t sectors_per_cluster = 0xFFFF, free_clusters = 0, bytes_per_sector = 0, clusters = 0;
  bool Valid() const { return sectors_per_cluster != 0xFFFF; }
};
DiskSpace GetDiskSpace(uint8_t drive);

// Function 1Ch: AL sectors per cluster (0xFF for an invalid drive),
// CX bytes per sector, DX clusters.
struct AllocationInfo {
  uint8_t sectors_per_cluster = 0xFF;
  uint16_t bytes_per_sector = 0, clusters = 0;
};
AllocationInfo GetAllocationInfo(uint8_t drive);

// INT 25h: reads `count` sectors from `sector` of drive (0 = A:) to seg:off.
// The large form passes a parameter block (32-bit start sector, count, far
// buffer) at block_seg:block_off with CX = FFFFh; the classic form passes
// the count in CX and the sector in DX. True when the carry came back clear.
bool AbsoluteRead(uint8_t drive, uint32_t sector, uint16_t count, uint16_t seg, uint16_t off, bool large,
                  uint16_t block_seg = 0, uint16_t block_off = 0);

}  // namespace platform::dos
