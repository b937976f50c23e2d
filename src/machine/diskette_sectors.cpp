#include "machine/diskette_sectors.h"

#include <algorithm>

#include "machine/bios_disk.h"
#include "machine/dos_internal.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {
constexpr uint16_t kBufferSegment = dos_internal::kDiskBufferSegment;
constexpr int kTries = 3;
}  // namespace

void DisketteSectors::SetGeometry(uint16_t sectors_per_track, uint16_t heads) {
  if (sectors_per_track) sectors_per_track_ = sectors_per_track;
  if (heads) heads_ = heads;
}

uint32_t DisketteSectors::RunLength(uint32_t lba, uint32_t count) const {
  const uint32_t to_track_end = sectors_per_track_ - lba % sectors_per_track_;
  return std::min({count, to_track_end, uint32_t(dos_internal::kDiskBufferSectors)});
}

uint8_t DisketteSectors::Transfer(uint8_t function, uint32_t lba, uint8_t count) {
  const uint32_t per_cylinder = uint32_t(sectors_per_track_) * heads_;
  uint8_t status = diskstatus::kSectorNotFound;
  if (lba / per_cylinder > 0xFF) return status;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    Regs r;
    r.set_ah(function);
    r.set_al(count);
    r.set_ch(uint8_t(lba / per_cylinder));
    r.set_cl(uint8_t(lba % sectors_per_track_ + 1));
    r.set_dh(uint8_t(lba / sectors_per_track_ % heads_));
    r.set_dl(drive_);
    r.es = kBufferSegment;
    r.bx = 0;
    m_.Int(0x13, r);
    status = r.carry ? r.ah() : diskstatus::kOk;
    if (status == diskstatus::kOk || status == diskstatus::kMediaChanged ||
        status == diskstatus::kWriteProtected || status == diskstatus::kTimeout)
      return status;  // trying again would change nothing
    Regs reset;
    reset.set_ah(diskfn::kReset);
    reset.set_dl(drive_);
    m_.Int(0x13, reset);
  }
  return status;
}

uint8_t DisketteSectors::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  while (count > 0) {
    const uint32_t n = RunLength(lba, count);
    if (uint8_t status = Transfer(diskfn::kRead, lba, uint8_t(n))) return status;
    m_.memory.ReadBlock(platform::Linear(kBufferSegment, 0), out, n * kSectorBytes);
    out += n * kSectorBytes;
    lba += n;
    count -= n;
  }
  return diskstatus::kOk;
}

uint8_t DisketteSectors::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) {
  while (count > 0) {
    const uint32_t n = RunLength(lba, count);
    m_.memory.WriteBlock(platform::Linear(kBufferSegment, 0), in, n * kSectorBytes);
    if (uint8_t status = Transfer(diskfn::kWrite, lba, uint8_t(n))) return status;
    in += n * kSectorBytes;
    lba += n;
    count -= n;
  }
  return diskstatus::kOk;
}

uint8_t DisketteSectors::ReadSector(uint32_t lba, uint8_t* out) { return ReadSectors(lba, 1, out); }

uint8_t DisketteSectors::WriteSector(uint32_t lba, const uint8_t* in) { return WriteSectors(lba, 1, in); }

bool DisketteSectors::MediaChanged() {
  Regs r;
  r.set_ah(diskfn::kChangeLine);
  r.set_dl(drive_);
  m_.Int(0x13, r);
  return r.ah() != diskstatus::kOk;
}

}  // namespace machine
