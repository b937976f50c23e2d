// The recorded calls drives make again and again: the checks of a path,
// a USB drive's start, the floppy driver's start, and SCSI answers.
#pragma once
#include <fcntl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "realdrive/linux_floppy.h"
#include "realdrive/usb_floppy.h"
#include "realdrive/recorded_io.h"

namespace realdrive::testing {

constexpr int kUsbOpen = O_RDWR | O_NONBLOCK | O_EXCL;
constexpr int kFloppyOpen = O_RDWR | O_NDELAY | O_DIRECT | O_EXCL;

inline const std::string kMountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "25 22 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 8:1 / /boot rw,relatime shared:30 - vfat /dev/sda1 rw\n";

inline std::vector<uint8_t> Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The checks every accepted /dev/sdX goes through.
inline std::vector<Call> ScsiDiskChecks(const std::string& path, unsigned major, unsigned minor,
                                        const std::string& size = "2880\n") {
  std::string sys = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  return {StatCall(path, FileInfo::kBlockDevice, major, minor), MissingFileCall(sys + "/partition"),
          FileCall(sys + "/removable", "1\n"), FileCall(sys + "/size", size),
          FileCall("/proc/self/mountinfo", kMountinfo)};
}

inline const std::vector<uint8_t> kInquiryCdb = {scsi::kInquiry, 0, 0, 0, 36, 0};
inline const std::vector<uint8_t> kTurCdb = {0, 0, 0, 0, 0, 0};
inline const std::vector<uint8_t> kFormatCapacitiesCdb = {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0};
inline const std::vector<uint8_t> kReadCapacityCdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline const std::vector<uint8_t> kModeSense10Cdb = {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 192, 0};
inline const std::vector<uint8_t> kModeSense6Cdb = {0x1A, 0, 0x3F, 0, 192, 0};

inline std::vector<uint8_t> InquiryData(const char* vendor, const char* product) {
  std::vector<uint8_t> d(36, ' ');
  d[0] = 0x00;
  d[1] = 0x80;
  d[2] = 0;
  d[3] = 1;
  d[4] = 31;
  for (size_t i = 0; i < 8 && vendor[i]; ++i) d[8 + i] = uint8_t(vendor[i]);
  for (size_t i = 0; i < 16 && product[i]; ++i) d[16 + i] = uint8_t(product[i]);
  return d;
}

// READ FORMAT CAPACITIES: the current descriptor, then the formattable ones.
inline std::vector<uint8_t> FormatList(uint32_t current, const std::vector<FormatCapacity>& formattable) {
  std::vector<uint8_t> d = {0, 0, 0, uint8_t(8 * (1 + formattable.size()))};
  auto add = [&](uint32_t blocks, uint8_t type, uint32_t len) {
    for (uint8_t b : Be32(blocks)) d.push_back(b);
    d.push_back(type);
    d.push_back(uint8_t(len >> 16));
    d.push_back(uint8_t(len >> 8));
    d.push_back(uint8_t(len));
  };
  add(current, 0x02, 512);
  for (const FormatCapacity& f : formattable) add(f.blocks, 0, f.block_length);
  return d;
}

inline std::vector<uint8_t> CapacityData(uint32_t blocks, uint32_t block_length = 512) {
  std::vector<uint8_t> d = Be32(blocks - 1);
  for (uint8_t b : Be32(block_length)) d.push_back(b);
  return d;
}

inline std::vector<uint8_t> ModeSense10Data(bool wp) {
  std::vector<uint8_t> d(8, 0);
  d[1] = 6;
  d[3] = wp ? 0x80 : 0;
  return d;
}

inline Call Tur(int fd) { return ScsiCall(fd, kTurCdb, ScsiDirection::kNone, 0); }

// READ CAPACITY and MODE SENSE(10): the medium's state.
inline std::vector<Call> UsbMedium(int fd, uint32_t blocks, bool wp) {
  return {ScsiCall(fd, kReadCapacityCdb, ScsiDirection::kFromDevice, 8).Returns(CapacityData(blocks)),
          ScsiCall(fd, kModeSense10Cdb, ScsiDirection::kFromDevice, 192).Returns(ModeSense10Data(wp))};
}

inline Call FormatCapacities(int fd, const std::vector<FormatCapacity>& list) {
  return ScsiCall(fd, kFormatCapacitiesCdb, ScsiDirection::kFromDevice, 252).Returns(FormatList(2880, list));
}

// A USB drive's start with a medium of `blocks` in; `list` empty: the
// drive refuses READ FORMAT CAPACITIES as QEMU's does.
inline std::vector<Call> UsbStart(int fd, uint32_t blocks, bool wp, const std::vector<FormatCapacity>& list) {
  std::vector<Call> calls = {
      ScsiCall(fd, kInquiryCdb, ScsiDirection::kFromDevice, 36).Returns(InquiryData("TEAC", "FD-05PUB")), Tur(fd)};
  if (list.empty()) {
    calls.push_back(ScsiCall(fd, kFormatCapacitiesCdb, ScsiDirection::kFromDevice, 252).Sense(5, 0x20));
  } else {
    calls.push_back(FormatCapacities(fd, list));
  }
  for (Call& c : UsbMedium(fd, blocks, wp)) calls.push_back(c);
  return calls;
}

inline const std::vector<FormatCapacity> kHighDensityList = {{2880, 512}, {1440, 512}};

// The floppy driver's geometry of a layout as its FDGETPRM gives it.
inline floppy_struct PrmOf(unsigned size, unsigned sect, unsigned head, unsigned track, unsigned stretch,
                           unsigned char gap, unsigned char rate, unsigned char spec1, unsigned char fmt_gap) {
  floppy_struct s;
  std::memset(&s, 0, sizeof s);
  s.size = size;
  s.sect = sect;
  s.head = head;
  s.track = track;
  s.stretch = stretch;
  s.gap = gap;
  s.rate = rate;
  s.spec1 = spec1;
  s.fmt_gap = fmt_gap;
  return s;
}
inline const floppy_struct kPrm1440 = PrmOf(2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C);

inline floppy_drive_struct DriveState(unsigned long flags) {
  floppy_drive_struct s;
  std::memset(&s, 0, sizeof s);
  s.flags = flags;
  return s;
}

// A FAT boot sector with a BPB of `spt` sectors a track, `heads`, `total` sectors.
inline std::vector<uint8_t> BootSector(uint16_t spt, uint16_t heads, uint16_t total) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  b[11] = 0x00;
  b[12] = 0x02;
  b[13] = 1;
  b[19] = uint8_t(total);
  b[20] = uint8_t(total >> 8);
  b[24] = uint8_t(spt);
  b[26] = uint8_t(heads);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The medium looked at: revalidating open, write protect, geometry, boot sector.
inline std::vector<Call> FloppyMedium(int fd, const std::string& path, const floppy_struct& prm,
                                      const std::vector<uint8_t>& boot, bool writable = true) {
  return {OpenCall(path, O_RDONLY, 9),
          CloseCall(9),
          IoctlCall(fd, FDGETDRVSTAT).Returns(Bytes(DriveState(writable ? FD_DISK_WRITABLE : 0))),
          IoctlCall(fd, FDGETPRM).Returns(Bytes(prm)),
          PreadCall(fd, 0, 512).Returns(boot)};
}

// The floppy driver's start: drive type, raw command probe, the medium.
inline std::vector<Call> FloppyStart(int fd, const std::string& path, bool raw, uint8_t cmos = 4,
                                     const char* name = "H1440") {
  floppy_drive_params params;
  std::memset(&params, 0, sizeof params);
  params.cmos = static_cast<signed char>(cmos);
  floppy_drive_name n;
  std::memset(n, 0, sizeof n);
  std::strncpy(n, name, sizeof n - 1);
  Call probe = RawCall(fd, {fdc::kVersion});
  probe = raw ? probe.RawReply({0x90}) : probe.Fails(EOPNOTSUPP);
  std::vector<Call> calls = {IoctlCall(fd, FDGETDRVPRM).Returns(Bytes(params)),
                             IoctlCall(fd, FDGETDRVTYP).Returns(std::vector<uint8_t>(n, n + sizeof n)), probe};
  for (Call& c : FloppyMedium(fd, path, kPrm1440, BootSector(18, 2, 2880))) calls.push_back(c);
  return calls;
}

// A track's ID table: C H R N for sectors 1..n laid `interleave` apart.
inline machine::LiveFormat PlainFormat(const machine::LiveGeometry& g, uint8_t cylinder, uint8_t head, uint8_t interleave = 1) {
  machine::LiveFormat f;
  f.cylinder = cylinder;
  f.head = head;
  f.rate = g.rate;
  f.size_code = 2;
  f.gap3 = g.sectors == 18 ? 0x6C : 0x50;
  std::vector<int> slot(g.sectors, 0);
  for (int r = 1, p = 0; r <= g.sectors; ++r) {
    while (slot[p] != 0) p = (p + 1) % g.sectors;
    slot[p] = r;
    p = (p + interleave) % g.sectors;
  }
  for (int r : slot) {
    f.ids.insert(f.ids.end(), {cylinder, head, uint8_t(r), 2});
  }
  return f;
}

// `a` and then `b`.
inline std::vector<Call> Join(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A drive of kind `Drive` on descriptor `fd`, started with the calls
// `start`, then expecting exactly `then` and its close.
template <typename Drive>
struct StartedDrive {
  template <typename... Args>
  StartedDrive(int fd, const std::vector<Call>& start, const std::vector<Call>& then, Args&&... args)
      : io(Join(Join(start, then), {CloseCall(fd)})), drive(io, std::forward<Args>(args)...) {
    std::string error;
    started = drive.Start(&error);
  }
  RecordedIo io;
  Drive drive;
  bool started = false;
};

}  // namespace realdrive::testing
