// What the DOS files share: the result helpers of the services, memory
// control blocks, the geometry DOS shows for diskette and host drives, the
// places of its tables in the DOS data segment, and the calendar's local
// time in seconds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ctime>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace machine::dos_internal {

inline void SetError(Regs& r, uint16_t code) {
  r.carry = true;
  r.ax = code;
}

inline void Ok(Regs& r) { r.carry = false; }

inline void Finish(Regs& r, uint16_t error) {
  if (error) SetError(r, error);
  else Ok(r);
}

// Memory control block fields.
struct Mcb {
  uint8_t kind;     // 'M' (more follow) or 'Z' (last)
  uint16_t owner;   // PSP of the owner, 0 = free
  uint16_t size;    // paragraphs after the MCB
};

inline Mcb ReadMcb(const Memory& mem, uint16_t seg) {
  uint32_t a = uint32_t(seg) << 4;
  return Mcb{mem.Read8(a), mem.Read16(a + 1), mem.Read16(a + 3)};
}

inline void WriteMcb(Memory& mem, uint16_t seg, const Mcb& m, const char* name = nullptr) {
  uint32_t a = uint32_t(seg) << 4;
  mem.Write8(a, m.kind);
  mem.Write16(a + 1, m.owner);
  mem.Write16(a + 3, m.size);
  if (name) {
    char n[8] = {};
    for (int i = 0; i < 8 && name[i]; ++i) n[i] = name[i];
    mem.WriteBlock(a + 8, n, 8);
  }
}

// Error codes of a block device driver, as INT 25h gives them in AL (and
// a critical error handler in DI).
namespace drivererr {
constexpr uint8_t kWriteProtect = 0x00;
constexpr uint8_t kUnknownUnit = 0x01;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kUnknownCommand = 0x03;
constexpr uint8_t kCrc = 0x04;
constexpr uint8_t kSeek = 0x06;
constexpr uint8_t kUnknownMedia = 0x07;
constexpr uint8_t kSectorNotFound = 0x08;
constexpr uint8_t kGeneralFailure = 0x0C;
}  // namespace drivererr

// Geometry of a diskette format, for the drive parameter blocks and IOCTL.
struct Floppy {
  uint8_t device_type;  // IOCTL 0Dh/60h device type
  uint16_t cylinders;
  uint8_t sectors_per_cluster;
  uint16_t root_entries;
  uint16_t total_sectors;
  uint8_t media;
  uint16_t sectors_per_fat;
  uint16_t sectors_per_track;
  uint16_t heads = 2;
  uint16_t reserved = 1;
  uint8_t fats = 2;
};

inline Floppy FloppyOf(uint8_t cmos_type) {
  switch (cmos_type) {
    case 1: return {0, 40, 2, 112, 720, 0xFD, 2, 9};
    case 2: return {1, 80, 1, 224, 2400, 0xF9, 7, 15};
    case 3: return {2, 80, 2, 112, 1440, 0xF9, 3, 9};
    case 5: return {9, 80, 2, 240, 5760, 0xF0, 9, 36};
    default: return {7, 80, 1, 224, 2880, 0xF0, 9, 18};
  }
}

// Host drives are shown with 32 KiB clusters, at most 65535 of them.
constexpr uint16_t kHostBytesPerSector = 512;
constexpr uint8_t kHostSectorsPerCluster = 64;
constexpr uint64_t kHostClusterBytes = uint64_t(kHostBytesPerSector) * kHostSectorsPerCluster;

inline uint16_t HostClusters(uint64_t bytes) { return uint16_t(std::min<uint64_t>(bytes / kHostClusterBytes, 0xFFFF)); }

// DOS data segment layout besides the list of lists and the DPBs.
constexpr uint16_t kBlockDeviceOffset = 0x0480;
constexpr uint16_t kMediaIdOffset = 0x04A0;  // one byte per drive letter
// The diskettes' transfer buffer: a whole track of the largest format and
// its extra sector, between the DOS routines' entry addresses (0200:0000 to
// 0200:0500) and the first memory block (0900h), so inside the first 64 KiB
// DMA page.
constexpr uint16_t kDiskBufferSegment = 0x0300;
constexpr uint16_t kDiskBufferSectors = 40;
// The country information's case-map routine.
constexpr uint16_t kCaseMapOffset = 0x0380;


// Local date and time as seconds since 1970-01-01 (fields out of range carry
// over, as mktime does without time zones).
int64_t SecondsOf(const std::tm& t);

}  // namespace machine::dos_internal
