#include "machine/diskette_sectors.h"

#include "machine/bios_disk.h"
#include "machine/dos_internal.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {
constexpr uint16_t kBounceOffset = dos_internal::kSectorBufferOffset;
constexpr int kTries = 3;
constexpr uint32_t kSectorBytes = 512;
}  // namespace

void DisketteSectors::SetGeometry(uint16_t sectors_per_track, uint16_t heads) {
  if (sectors_per_track) sectors_per_track_ = sectors_per_track;
  if (heads) heads_ = heads;
}

uint8_t DisketteSectors::Transfer(uint8_t function, uint32_t lba) {
  const uint32_t per_cylinder = uint32_t(sectors_per_track_) * heads_;
  uint8_t status = diskstatus::kSectorNotFound;
  if (lba / per_cylinder > 0xFF) return status;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    Regs r;
    r.set_ah(function);
    r.set_al(1);
    r.set_ch(uint8_t(lba / per_cylinder));
    r.set_cl(uint8_t(lba % sectors_per_track_ + 1));
    r.set_dh(uint8_t(lba / sectors_per_track_ % heads_));
    r.set_dl(drive_);
    r.es = layout::kDosDataSegment;
    r.bx = kBounceOffset;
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

uint8_t DisketteSectors::ReadSector(uint32_t lba, uint8_t* out) {
  uint8_t status = Transfer(diskfn::kRead, lba);
  if (status == diskstatus::kOk)
    m_.memory.ReadBlock(platform::Linear(layout::kDosDataSegment, kBounceOffset), out, kSectorBytes);
  return status;
}

uint8_t DisketteSectors::WriteSector(uint32_t lba, const uint8_t* in) {
  m_.memory.WriteBlock(platform::Linear(layout::kDosDataSegment, kBounceOffset), in, kSectorBytes);
  return Transfer(diskfn::kWrite, lba);
}

bool DisketteSectors::MediaChanged() {
  Regs r;
  r.set_ah(diskfn::kChangeLine);
  r.set_dl(drive_);
  m_.Int(0x13, r);
  return r.ah() != diskstatus::kOk;
}

}  // namespace machine
