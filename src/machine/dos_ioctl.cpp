// IOCTL (INT 21h AH=44h): device information of handles, removable and
// remote queries, and the device parameters of diskette and host drives.
#include "machine/dos.h"

#include <algorithm>

#include "machine/dos_floppy.h"
#include "machine/dos_internal.h"
#include "machine/hostfs.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

namespace {
constexpr uint8_t kCurrentMediumBpb = 0x01;  // special-functions bit of 440Dh/0860h
}  // namespace

DosMount::Kind Dos::MountKind(char letter) const {
  for (const DosMount& mt : config_.mounts)
    if (mt.letter == letter) return mt.kind;
  return DosMount::Kind::kFixed;
}

void Dos::IoCtl(Regs& r) {
  using Kind = HostFs::HandleKind;
  switch (r.al()) {
    case 0x00: {  // device information of a handle
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) return SetError(r, doserr::kInvalidHandle);
      if (k == Kind::kConsole) {
        r.dx = 0x80D3;  // device, console input and output, special, binary off
      } else if (k == Kind::kNull) {
        r.dx = 0x8084;
      } else {
        uint8_t drive = 0;
        bool written = false;
        fs_->FileInfo(r.bx, &drive, &written);
        r.dx = uint16_t((drive & 0x3F) | (written ? 0 : 0x40));
      }
      r.ax = r.dx;
      return Ok(r);
    }
    case 0x01: {  // set device information: only the raw bit of devices
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) return SetError(r, doserr::kInvalidHandle);
      if (k == Kind::kFile || r.dh() != 0) return SetError(r, doserr::kInvalidFunction);
      return Ok(r);
    }
    case 0x08:  // removable?
    case 0x09:  // remote?
    case 0x0D: {
      char l = DriveLetter(r.bl());
      bool floppy = l && FloppyType(l) != 0;
      if (!floppy && !(l && fs_->IsDrive(l))) return SetError(r, doserr::kInvalidDrive);
      const DosMount::Kind kind = floppy ? DosMount::Kind::kFixed : MountKind(l);
      if (r.al() == 0x08) {
        // Redirected drives (network, CD-ROM) are no block devices to ask.
        if (kind != DosMount::Kind::kFixed) return SetError(r, doserr::kInvalidFunction);
        r.ax = floppy ? 0 : 1;
        return Ok(r);
      }
      if (r.al() == 0x09) {
        r.dx = kind == DosMount::Kind::kFixed ? 0x0000 : 0x1000;  // bit 12: remote
        return Ok(r);
      }
      // Redirected drives have no block device behind them.
      if (kind != DosMount::Kind::kFixed) return SetError(r, doserr::kInvalidFunction);
      if ((r.ch() != 0x08 && r.ch() != 0x48) || r.cl() != 0x60) return SetError(r, doserr::kInvalidFunction);
      // Get device parameters: type, attributes, cylinders, media type, BPB.
      uint8_t b[0x20] = {};
      auto put16 = [&b](size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
      };
      if (floppy) {
        Floppy f = FloppyOf(FloppyType(l));
        // Special-functions bit 0: the BPB of the disk in the drive rather
        // than the drive's standard one.
        const uint8_t special = m_.memory.Read8(platform::Linear(r.ds, r.dx));
        if (special & kCurrentMediumBpb) {
          Fat12Geometry g;
          if (uint16_t e = floppy_->MediumGeometry(l, &g)) return SetError(r, e);
          f.sectors_per_cluster = g.sectors_per_cluster;
          f.root_entries = g.root_entries;
          f.total_sectors = g.total_sectors;
          f.media = g.media;
          f.sectors_per_fat = g.sectors_per_fat;
          f.sectors_per_track = g.sectors_per_track;
          f.cylinders = uint16_t(g.total_sectors / std::max<uint32_t>(1, uint32_t(g.sectors_per_track) * g.heads));
          f.heads = g.heads;
          f.reserved = g.reserved_sectors;
          f.fats = g.fats;
        }
        b[0x01] = f.device_type;
        put16(0x02, 0x0002);  // removable, change line
        put16(0x04, f.cylinders);
        put16(0x07, 512);
        b[0x09] = f.sectors_per_cluster;
        put16(0x0A, f.reserved);
        b[0x0C] = f.fats;
        put16(0x0D, f.root_entries);
        put16(0x0F, f.total_sectors);
        b[0x11] = f.media;
        put16(0x12, f.sectors_per_fat);
        put16(0x14, f.sectors_per_track);
        put16(0x16, f.heads);
      } else {
        uint64_t free_bytes = 0, total_bytes = 0;
        fs_->SpaceOf(l, &free_bytes, &total_bytes);
        uint32_t sectors = uint32_t(HostClusters(total_bytes)) * kHostSectorsPerCluster;
        b[0x01] = 5;          // fixed disk
        put16(0x02, 0x0001);  // not removable
        put16(0x04, uint16_t(std::min<uint32_t>(sectors / (63 * 255) + 1, 0xFFFF)));
        put16(0x07, kHostBytesPerSector);
        b[0x09] = kHostSectorsPerCluster;
        put16(0x0A, 1);
        b[0x0C] = 2;
        put16(0x0D, 512);
        b[0x11] = 0xF8;
        put16(0x12, 256);
        put16(0x14, 63);
        put16(0x16, 255);
        put16(0x18, 63);
        put16(0x1C, uint16_t(sectors));
        put16(0x1E, uint16_t(sectors >> 16));
      }
      // Byte 0 (special functions) is the caller's; the rest is filled in.
      m_.memory.WriteBlock(platform::Linear(r.ds, uint16_t(r.dx + 1)), b + 1, sizeof b - 1);
      return Ok(r);
    }
    default:
      return SetError(r, doserr::kInvalidFunction);
  }
}

}  // namespace machine
