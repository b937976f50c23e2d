// LinuxFloppy: the Linux floppy driver's ioctls and block I/O (see linux_floppy.h).
#include "realdrive/linux_floppy.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace realdrive {

using machine::LiveGeometry;
using machine::LiveOutcome;

namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kAlign = 4096;
constexpr uint64_t kEmptyProbeIntervalNs = 1000000000ull;  // an empty drive is looked at once a second

// A buffer O_DIRECT accepts.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(kAlign, std::max(kAlign, (size + kAlign - 1) / kAlign * kAlign)))) {
  }
  ~AlignedBuffer() { std::free(bytes); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* bytes;
};

// One row per sector count the program formats: the read/write gap, the
// usual format gap and the step rate/head unload byte of the driver.
struct FloppyLayout {
  uint8_t sectors;
  uint8_t gap;
  uint8_t fmt_gap;
  uint8_t spec1;
};
// 250/300 kbit/s (360K, 400K, 720K, 800K).
constexpr FloppyLayout kLowRate[] = {
    {9, 0x2A, 0x50, 0xDF},
    {10, 0x25, 0x2E, 0xDF},
};
// 500 kbit/s (1.2M, 1.28M, 1.44M, 1.52M, 1.6M, 1.68M).
constexpr FloppyLayout kHighRate[] = {
    {15, 0x1B, 0x54, 0xDF}, {16, 0x1B, 0x36, 0xDF}, {18, 0x1B, 0x6C, 0xCF},
    {19, 0x1B, 0x40, 0xCF}, {20, 0x1C, 0x2C, 0xCF}, {21, 0x1C, 0x0C, 0xCF},
};
// 1 Mbit/s, perpendicular (2.88M, 2.96M).
constexpr FloppyLayout kExtraHighRate[] = {
    {36, 0x1B, 0x54, 0xAF},
    {37, 0x1B, 0x40, 0xAF},
};
// At 300 kbit/s (48 tpi media in a 1.2 MB drive) the read/write gap is shorter.
constexpr uint8_t kGap300 = 0x23;

template <size_t N>
const FloppyLayout* Find(const FloppyLayout (&rows)[N], uint8_t sectors) {
  for (const FloppyLayout& r : rows) {
    if (r.sectors == sectors) return &r;
  }
  return nullptr;
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

LiveOutcome OutcomeOfErrno(int err) {
  switch (err) {
    case EIO:
    case ENODATA: return LiveOutcome::kDataError;
    case ENXIO:
    case ENOMEDIUM: return LiveOutcome::kNoMedium;
    case EROFS: return LiveOutcome::kWriteProtected;
    default: return LiveOutcome::kFault;
  }
}

uint8_t DriveTypeOfName(const std::string& name) {
  struct {
    const char* name;
    uint8_t type;
  } constexpr kNames[] = {{"d360", 1}, {"h1200", 2}, {"D720", 3}, {"H1440", 4}, {"E2880", 5}};
  for (const auto& n : kNames) {
    if (name == n.name) return n.type;
  }
  return 0;
}

const char* DriveTypeText(uint8_t type) {
  switch (type) {
    case 1: return "360 KB";
    case 2: return "1.2 MB";
    case 3: return "720 KB";
    case 4: return "1.44 MB";
    case 5: return "2.88 MB";
    default: return "unknown type";
  }
}

bool SameStruct(const floppy_struct& a, const floppy_struct& b) {
  return a.size == b.size && a.sect == b.sect && a.head == b.head && a.track == b.track && a.stretch == b.stretch &&
         a.gap == b.gap && a.rate == b.rate && a.spec1 == b.spec1 && a.fmt_gap == b.fmt_gap;
}

}  // namespace

bool FloppyStructFor(const LiveGeometry& g, uint8_t format_gap, floppy_struct* out) {
  if (g.heads < 1 || g.heads > 2 || g.cylinders < 40 || g.cylinders > 83) return false;
  const FloppyLayout* row = nullptr;
  switch (g.rate) {
    case machine::kRate250:
    case machine::kRate300: row = Find(kLowRate, g.sectors); break;
    case machine::kRate500: row = Find(kHighRate, g.sectors); break;
    case machine::kRate1000: row = Find(kExtraHighRate, g.sectors); break;
    default: break;
  }
  if (row == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  out->size = unsigned(g.cylinders) * g.heads * g.sectors;
  out->sect = g.sectors;
  out->head = g.heads;
  out->track = g.cylinders;
  out->stretch = g.wide_tracks ? FD_STRETCH : 0;
  out->gap = g.rate == machine::kRate300 ? kGap300 : row->gap;
  out->rate = uint8_t(g.rate | (g.rate == machine::kRate1000 ? FD_PERP : 0));
  out->spec1 = row->spec1;
  out->fmt_gap = format_gap != 0 ? format_gap : row->fmt_gap;
  out->name = nullptr;
  return true;
}

LiveGeometry ExtraSectorLayoutOfBootSector(const uint8_t* s, uint8_t drive_type) {
  LiveGeometry g;
  const uint16_t bytes_per_sector = Le16(s + 11);
  const uint16_t spt = Le16(s + 24);
  const uint16_t heads = Le16(s + 26);
  uint32_t total = Le16(s + 19);
  if (total == 0) total = Le32(s + 32);
  if (bytes_per_sector != kSectorBytes || (heads != 1 && heads != 2)) return g;
  // 11 sectors do not fit a track at 250 or 300 kbit/s: no such layout.
  static constexpr uint16_t kExtra[] = {10, 16, 19, 20, 21, 36, 37};
  if (std::find(std::begin(kExtra), std::end(kExtra), spt) == std::end(kExtra)) return g;
  if (total == 0 || total % (uint32_t(spt) * heads) != 0) return g;
  const uint32_t cylinders = total / (uint32_t(spt) * heads);
  if (cylinders < 40 || cylinders > 83 || (cylinders > 42 && cylinders < 80)) return g;
  g.cylinders = uint8_t(cylinders);
  g.heads = uint8_t(heads);
  g.sectors = uint8_t(spt);
  if (spt == 10) {
    // Double density: 300 kbit/s in a 1.2 MB drive, where 40-track media
    // take every other step.
    g.rate = drive_type == 2 ? machine::kRate300 : machine::kRate250;
    g.wide_tracks = drive_type == 2 && cylinders <= 42;
  } else if (spt <= 21) {
    g.rate = machine::kRate500;
  } else {
    g.rate = machine::kRate1000;
  }
  if (cylinders <= 42 && !g.wide_tracks && drive_type != 1) g.cylinders = 0;  // 40 tracks only as 48 tpi media
  return g;
}

LinuxFloppy::LinuxFloppy(DeviceIo& io, std::string path, int fd, unsigned minor, bool read_only)
    : DeviceDrive(io), path_(std::move(path)), fd_(fd), unit_((minor & 3) | ((minor & 0x80) >> 5)), read_only_(read_only) {}

LinuxFloppy::~LinuxFloppy() { io_.Close(fd_); }

int LinuxFloppy::Ioctl(unsigned long request, void* arg) {
  int rc = Timed([&] { return io_.FloppyIoctl(fd_, request, arg); });
  return rc;
}

long LinuxFloppy::Read(void* buffer, size_t size, uint64_t offset) {
  long n = Timed([&] { return io_.Pread(fd_, buffer, size, offset); });
  return n;
}

bool LinuxFloppy::Start(std::string* error) {
  floppy_drive_params params;
  std::memset(&params, 0, sizeof params);
  int rc = Ioctl(FDGETDRVPRM, &params);
  if (rc != 0) {
    if (error) *error = path_ + ": the floppy driver does not answer (FDGETDRVPRM: " + std::strerror(-rc) + ")";
    return false;
  }
  floppy_drive_name name;
  std::memset(name, 0, sizeof name);
  if (Ioctl(FDGETDRVTYP, name) == 0) type_name_.assign(name, strnlen(name, sizeof name));
  drive_type_ = (params.cmos >= 1 && params.cmos <= 5) ? uint8_t(params.cmos) : DriveTypeOfName(type_name_);
  if (drive_type_ == 0) {
    if (error) *error = path_ + ": no drive is configured at this position (CMOS type 0)";
    return false;
  }
  // Raw commands: a VERSION command either runs or the kernel lacks them.
  floppy_raw_cmd probe;
  std::memset(&probe, 0, sizeof probe);
  probe.cmd[0] = fdc::kVersion;
  probe.cmd_count = 1;
  raw_ = io_.FloppyRawCommand(fd_, &probe) == 0;
  state_.present = Revalidate();
  if (state_.present) ReadMedium();
  return true;
}

std::string LinuxFloppy::Describe() const {
  std::string s = path_ + ": PC floppy drive " + DriveTypeText(drive_type_);
  if (!type_name_.empty()) s += " (" + type_name_ + ")";
  s += raw_ ? ", Linux floppy driver, raw controller commands" : ", Linux floppy driver, block I/O";
  if (read_only_) s += ", read-only";
  return s;
}

bool LinuxFloppy::Revalidate() {
  // An ordinary open makes the driver look at a changed disk.
  int fd = Timed([&] { return io_.Open(path_, O_RDONLY); });
  if (fd < 0) return false;
  io_.Close(fd);
  return true;
}

void LinuxFloppy::ReadMedium() {
  floppy_drive_struct ds;
  std::memset(&ds, 0, sizeof ds);
  bool wp = false;
  if (Ioctl(FDGETDRVSTAT, &ds) == 0) wp = (ds.flags & FD_DISK_WRITABLE) == 0;
  state_.write_protected = wp || read_only_;
  have_set_ = false;  // the driver dropped what was set for the disk before
  floppy_struct fs;
  std::memset(&fs, 0, sizeof fs);
  LiveGeometry g;
  if (Ioctl(FDGETPRM, &fs) == 0 && fs.sect != 0 && fs.head != 0 && fs.track != 0 && fs.track < 256 &&
      fs.sect < 256) {
    g.cylinders = uint8_t(fs.track);
    g.heads = uint8_t(fs.head);
    g.sectors = uint8_t(fs.sect);
    g.rate = fs.rate & 3;
    g.wide_tracks = (fs.stretch & FD_STRETCH) != 0;
  }
  driver_geometry_ = g;
  if (g.cylinders != 0) {
    AlignedBuffer boot(kSectorBytes);
    if (Read(boot.bytes, kSectorBytes, 0) == long(kSectorBytes)) {
      LiveGeometry extra = ExtraSectorLayoutOfBootSector(boot.bytes, drive_type_);
      if (extra.cylinders != 0 && !(extra == g) && UseGeometry(extra, 0) == 0) g = extra;
    }
  }
  state_.geometry = g;
}

int LinuxFloppy::UseGeometry(const LiveGeometry& geometry, uint8_t format_gap) {
  floppy_struct fs;
  if (!FloppyStructFor(geometry, format_gap, &fs)) return -EINVAL;
  if (have_set_ && SameStruct(fs, last_set_)) return 0;
  int rc = Ioctl(FDSETPRM, &fs);
  if (rc != 0) return rc;
  last_set_ = fs;
  have_set_ = true;
  driver_geometry_ = geometry;
  return 0;
}

machine::LiveState LinuxFloppy::Poll() {
  const bool was_present = state_.present;
  floppy_drive_struct ds;
  std::memset(&ds, 0, sizeof ds);
  bool changed = false;
  if (Ioctl(FDPOLLDRVSTAT, &ds) != 0) {
    state_ = {};
  } else if (ds.flags & (FD_DISK_CHANGED | FD_DISK_NEWCHANGE)) {
    // The line stays active while the drive is empty: look again only now and then.
    uint64_t now = io_.NowNanos();
    if (was_present || last_empty_probe_ == 0 || now - last_empty_probe_ >= kEmptyProbeIntervalNs) {
      last_empty_probe_ = now;
      changed = was_present;
      state_.present = Revalidate();
      if (state_.present) {
        changed = true;
        change_told_ = false;
        ReadMedium();
      } else {
        state_.geometry = {};
        state_.write_protected = false;
      }
    }
  } else if (state_.present) {
    state_.write_protected = (ds.flags & FD_DISK_WRITABLE) == 0 || read_only_;
  }
  machine::LiveState s = state_;
  s.changed = changed || state_.present != was_present;
  return s;
}

bool LinuxFloppy::ChangedUnder() {
  floppy_drive_struct ds;
  std::memset(&ds, 0, sizeof ds);
  if (Ioctl(FDPOLLDRVSTAT, &ds) != 0 || !(ds.flags & (FD_DISK_CHANGED | FD_DISK_NEWCHANGE))) return false;
  if (!change_told_ && say_) say_(path_ + ": the disk was taken out or changed while it was in use");
  change_told_ = true;
  return true;
}

bool LinuxFloppy::Addressable(const LiveGeometry& g) const {
  // The medium reads at its own rate and track pitch only.
  const LiveGeometry& m = state_.geometry;
  return m.cylinders == 0 || (g.rate == m.rate && g.wide_tracks == m.wide_tracks);
}

bool LinuxFloppy::ReadTrack(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                            std::vector<LiveOutcome>* outcomes) {
  const uint32_t n = geometry.sectors;
  data->assign(size_t(n) * kSectorBytes, 0);
  outcomes->assign(n, LiveOutcome::kNotFound);
  if (n == 0 || cylinder >= geometry.cylinders || head >= geometry.heads) return false;
  if (!state_.present) {
    outcomes->assign(n, LiveOutcome::kNoMedium);
    return false;
  }
  if (!Addressable(geometry)) return false;
  if (!(geometry == driver_geometry_) && UseGeometry(geometry, 0) != 0) return false;
  const uint64_t offset = (uint64_t(cylinder) * geometry.heads + head) * n * kSectorBytes;
  AlignedBuffer buf(n * kSectorBytes);
  long got = Read(buf.bytes, n * kSectorBytes, offset);
  if (got == long(n * kSectorBytes)) {
    std::memcpy(data->data(), buf.bytes, n * kSectorBytes);
    outcomes->assign(n, LiveOutcome::kOk);
    return true;
  }
  if (got == -ENXIO || got == -ENOMEDIUM || ChangedUnder()) {
    outcomes->assign(n, LiveOutcome::kNoMedium);
    return false;
  }
  bool any = false, looked = false;
  for (uint32_t i = 0; i < n; ++i) {
    long one = Read(buf.bytes, kSectorBytes, offset + uint64_t(i) * kSectorBytes);
    if (one == long(kSectorBytes)) {
      std::memcpy(data->data() + size_t(i) * kSectorBytes, buf.bytes, kSectorBytes);
      (*outcomes)[i] = LiveOutcome::kOk;
      any = true;
      continue;
    }
    // The disk may have gone between the track and its sectors.
    if (!looked) {
      looked = true;
      if (ChangedUnder()) {
        outcomes->assign(n, LiveOutcome::kNoMedium);
        return false;
      }
    }
    (*outcomes)[i] = one >= 0 ? LiveOutcome::kNotFound : OutcomeOfErrno(int(-one));
  }
  return any;
}

LiveOutcome LinuxFloppy::WriteSectors(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, uint8_t first,
                                      uint8_t count, const uint8_t* data, uint8_t* failed) {
  *failed = first;
  if (count == 0) return LiveOutcome::kOk;
  if (first < 1 || cylinder >= geometry.cylinders || head >= geometry.heads ||
      uint32_t(first) + count - 1 > geometry.sectors) {
    return LiveOutcome::kNotFound;
  }
  if (!state_.present) return LiveOutcome::kNoMedium;
  if (state_.write_protected || read_only_) return LiveOutcome::kWriteProtected;
  if (!Addressable(geometry)) return LiveOutcome::kNotFound;
  if (!(geometry == driver_geometry_) && UseGeometry(geometry, 0) != 0) return LiveOutcome::kNotFound;
  const uint64_t offset = ((uint64_t(cylinder) * geometry.heads + head) * geometry.sectors + (first - 1)) * kSectorBytes;
  AlignedBuffer buf(size_t(count) * kSectorBytes);
  std::memcpy(buf.bytes, data, size_t(count) * kSectorBytes);
  long put = Timed([&] { return io_.Pwrite(fd_, buf.bytes, size_t(count) * kSectorBytes, offset); });
  if (put == long(count * kSectorBytes)) return LiveOutcome::kOk;
  if (put == -EROFS || put == -ENXIO || put == -ENOMEDIUM) return OutcomeOfErrno(int(-put));
  if (ChangedUnder()) return LiveOutcome::kNoMedium;
  for (uint32_t i = 0; i < count; ++i) {
    long one = Timed([&] {
      return io_.Pwrite(fd_, buf.bytes + size_t(i) * kSectorBytes, kSectorBytes, offset + uint64_t(i) * kSectorBytes);
    });
    if (one != long(kSectorBytes)) {
      *failed = uint8_t(first + i);
      if (ChangedUnder()) return LiveOutcome::kNoMedium;
      // A write that fails is no data CRC: the device or the track failed.
      LiveOutcome o = one >= 0 ? LiveOutcome::kNotFound : OutcomeOfErrno(int(-one));
      return o == LiveOutcome::kDataError ? LiveOutcome::kFault : o;
    }
  }
  return LiveOutcome::kOk;
}

LiveOutcome LinuxFloppy::FormatTrack(const LiveGeometry& geometry, const machine::LiveFormat& format) {
  floppy_struct fs;
  if (format.size_code != 2 || format.rate != geometry.rate || format.ids.size() != size_t(geometry.sectors) * 4 ||
      format.cylinder >= geometry.cylinders || format.head >= geometry.heads ||
      !FloppyStructFor(geometry, format.gap3, &fs)) {
    return LiveOutcome::kUnsupported;
  }
  // The driver writes its own IDs: only the plain set, in any order the program gave.
  if (!raw_ && !PlainIds(format, geometry.sectors)) return LiveOutcome::kUnsupported;
  if (!state_.present) return LiveOutcome::kNoMedium;
  if (state_.write_protected || read_only_) return LiveOutcome::kWriteProtected;
  int rc = UseGeometry(geometry, format.gap3);
  if (rc == -EINVAL) return LiveOutcome::kUnsupported;
  if (rc != 0) return OutcomeOfErrno(-rc) == LiveOutcome::kDataError ? LiveOutcome::kFault : OutcomeOfErrno(-rc);

  if (raw_) {
    floppy_raw_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    std::vector<uint8_t> ids = format.ids;
    cmd.flags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_NEED_SEEK | FD_RAW_NEED_DISK;
    cmd.rate = fs.rate & 0x43;
    cmd.track = format.cylinder * (geometry.wide_tracks ? 2 : 1);
    cmd.data = ids.data();
    cmd.length = long(ids.size());
    cmd.cmd[0] = fdc::kFormatTrack;
    cmd.cmd[1] = uint8_t((format.head & 1) << 2 | (unit_ & 3));
    cmd.cmd[2] = format.size_code;
    cmd.cmd[3] = geometry.sectors;
    cmd.cmd[4] = fs.fmt_gap;
    cmd.cmd[5] = format.fill;
    cmd.cmd_count = 6;
    rc = Timed([&] { return io_.FloppyRawCommand(fd_, &cmd); });
    if (rc != 0 || (cmd.flags & FD_RAW_HARDFAILURE) || cmd.reply_count < 3) {
      return ChangedUnder() ? LiveOutcome::kNoMedium : LiveOutcome::kFault;
    }
    if ((cmd.reply[0] & fdc::kSt0Abnormal) != 0) {
      return (cmd.reply[1] & fdc::kSt1NotWritable) ? LiveOutcome::kWriteProtected : LiveOutcome::kFault;
    }
    state_.geometry = geometry;
    return LiveOutcome::kOk;
  }

  rc = Ioctl(FDFMTBEG, nullptr);
  if (rc == -EROFS) return LiveOutcome::kWriteProtected;
  if (rc != 0) return ChangedUnder() ? LiveOutcome::kNoMedium : LiveOutcome::kFault;
  format_descr d;
  std::memset(&d, 0, sizeof d);
  d.device = unit_;
  d.head = format.head;
  d.track = format.cylinder;
  rc = Ioctl(FDFMTTRK, &d);
  Ioctl(FDFMTEND, nullptr);
  if (rc == 0) {
    // The medium now has this layout (at this rate) where it was formatted.
    state_.geometry = geometry;
    return LiveOutcome::kOk;
  }
  if (rc == -EROFS) return LiveOutcome::kWriteProtected;
  if (rc == -EINVAL) return LiveOutcome::kUnsupported;
  return ChangedUnder() ? LiveOutcome::kNoMedium : LiveOutcome::kFault;
}

}  // namespace realdrive
