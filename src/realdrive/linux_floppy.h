// LinuxFloppy: a drive on the PC's own floppy controller, reached through
// the Linux floppy driver (/dev/fdN, block major 2), standing in for a
// virtual drive's medium.
//
// Ioctls (<linux/fd.h>):
//   FDGETDRVPRM    the drive's CMOS type (1 360 KB .. 5 2.88 MB)
//   FDGETDRVTYP    the drive's type name, when the CMOS type is not set
//   FDPOLLDRVSTAT  the change line (FD_DISK_CHANGED, FD_DISK_NEWCHANGE) at each poll
//   FDGETDRVSTAT   write protect (FD_DISK_WRITABLE) as the driver saw it
//   FDGETPRM       the geometry the driver autodetected
//   FDSETPRM       the geometry of every layout read, written or formatted
//                  (floppy_struct: size, sect, head, track, stretch, gap,
//                  rate with FD_PERP for 1 Mbit/s, spec1, fmt_gap)
//   FDFMTBEG, FDFMTTRK, FDFMTEND  the driver's formatting (its own IDs and order)
//   FDRAWCMD       FORMAT TRACK (4Dh) with the program's own ID table, when
//                  the kernel has raw commands (Debian's does not: EOPNOTSUPP)
//
// The descriptor is opened with O_NDELAY so an empty drive opens, and with
// O_DIRECT so reads and writes reach the medium and one bad sector fails
// alone (whole tracks, buffers aligned, a failed track retried sector by
// sector). With O_NDELAY the driver does not revalidate a changed disk: after
// the change line moved, a second, ordinary open makes it look (ENXIO when
// the drive is empty) and autodetect the new medium. The descriptor is held
// exclusively (O_EXCL), which keeps mounts and other exclusive opens away;
// the driver's own count of opens stays at one, so FDFMTTRK (which wants
// the drive opened once) still formats, and the ordinary open that makes it
// look at a new disk is allowed beside it.
//
// Once the change line has moved the driver fails every transfer until the
// drive is opened again. A transfer that fails is therefore followed by
// FDPOLLDRVSTAT: a change there means the medium is gone or another
// (kNoMedium, with one line to the message sink), not a bad sector; the
// next poll opens the drive and reports the change.
#pragma once
#include <linux/fd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/live_medium.h"
#include "realdrive/device_drive.h"
#include "realdrive/device_io.h"

namespace realdrive {

namespace fdc {
constexpr uint8_t kFormatTrack = 0x4D;  // FORMAT TRACK, MFM
constexpr uint8_t kVersion = 0x10;      // VERSION: probes for raw commands
constexpr uint8_t kSt0Abnormal = 0xC0;  // ST0 interrupt code bits
constexpr uint8_t kSt1NotWritable = 0x02;
}  // namespace fdc

// The driver's parameters for a layout: the geometry the program uses and
// the gap it formats with (0: the layout's usual one). False when the
// layout is none the program writes (360K, 400K, 720K, 800K, 1.2M, 1.28M,
// 1.44M, 1.52M, 1.6M, 1.68M, 2.88M, 2.96M; 40 to 83 cylinders).
bool FloppyStructFor(const machine::LiveGeometry& geometry, uint8_t format_gap, floppy_struct* out);

// The layout a boot sector's BPB gives, when it is an extra-sector one the
// driver does not detect by itself; cylinders 0 otherwise.
machine::LiveGeometry ExtraSectorLayoutOfBootSector(const uint8_t* sector, uint8_t drive_type);

class LinuxFloppy : public DeviceDrive {
 public:
  // `fd` is open on /dev/fdN (O_NDELAY | O_DIRECT); the object closes it.
  LinuxFloppy(DeviceIo& io, std::string path, int fd, unsigned minor, bool read_only);
  ~LinuxFloppy() override;
  LinuxFloppy(const LinuxFloppy&) = delete;
  LinuxFloppy& operator=(const LinuxFloppy&) = delete;

  // Drive type, raw command probe and the medium now.
  bool Start(std::string* error);
  bool RawCommands() const { return raw_; }

  std::string Describe() const override;
  uint8_t DriveType() const override { return drive_type_; }
  machine::LiveState Poll() override;
  bool ReadTrack(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                 std::vector<machine::LiveOutcome>* outcomes) override;
  machine::LiveOutcome WriteSectors(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                                    uint8_t first, uint8_t count, const uint8_t* data, uint8_t* failed) override;
  machine::LiveOutcome FormatTrack(const machine::LiveGeometry& geometry, const machine::LiveFormat& format) override;
  void SetMessages(std::function<void(const std::string&)> say) override { say_ = std::move(say); }

 private:
  // After a failed transfer: whether the disk changed under it.
  bool ChangedUnder();
  int Ioctl(unsigned long request, void* arg);
  bool Revalidate();
  void ReadMedium();
  // Makes the driver address the medium as `geometry`; 0 or -errno.
  int UseGeometry(const machine::LiveGeometry& geometry, uint8_t format_gap);
  bool Addressable(const machine::LiveGeometry& geometry) const;
  long Read(void* buffer, size_t size, uint64_t offset);

  std::string path_;
  int fd_;
  unsigned unit_;  // drive select bits of the controller
  bool read_only_;
  bool raw_ = false;
  uint8_t drive_type_ = 0;
  std::string type_name_;
  machine::LiveState state_;
  machine::LiveGeometry driver_geometry_;  // what the driver addresses by now
  floppy_struct last_set_ {};
  bool have_set_ = false;
  uint64_t last_empty_probe_ = 0;
  bool change_told_ = false;  // the line about a change under a transfer, once a change
  std::function<void(const std::string&)> say_;
};

}  // namespace realdrive
