// UsbFloppy: SCSI commands of a USB diskette drive (see usb_floppy.h).
#include "realdrive/usb_floppy.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "realdrive/device_checks.h"

namespace realdrive {

using machine::LiveGeometry;
using machine::LiveOutcome;

namespace {

// NOT READY, becoming ready (04h/01h): a drive spinning a disk up, for up
// to about five seconds; "cause not reportable" (04h/00h) only briefly.
constexpr unsigned kBecomingReadyTries = 17;
constexpr unsigned kNotReadyTries = 4;
constexpr unsigned kBecomingReadyWaitMs = 300;
// A command the transport lost (USB error, no connection) is sent again a
// few times: a drive being unplugged shows as that until the kernel lets
// the disk go.
constexpr unsigned kTransportTries = 5;
constexpr unsigned kTransportWaitMs = 200;
constexpr unsigned kAttentionTries = 3;  // a change may queue more than one unit attention
constexpr uint32_t kFormatTimeoutMs = 30000;
constexpr uint32_t kModeSenseLength = 192;
constexpr uint32_t kFormatListLength = 252;
constexpr uint16_t kDidTimeOut = 0x03;  // host status: the command timed out (not sent again)

void SayOnStderr(const std::string& line) {
  std::fprintf(stderr, "trevilon: %s\n", line.c_str());
  std::fflush(stderr);
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

std::vector<uint8_t> ReadWrite10(uint8_t op, uint32_t lba, uint16_t count) {
  return {op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(count >> 8),
          uint8_t(count), 0};
}

std::string Trimmed(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s) {
    if (c < 0x20 || c > 0x7E) c = ' ';
  }
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

struct UsbLayout {
  uint32_t blocks;
  uint8_t sectors;
  uint8_t rate;
};
// The diskettes a USB drive reads and formats: 80 cylinders, 2 heads.
constexpr UsbLayout kUsbLayouts[] = {
    {2880, 18, machine::kRate500},  // 1.44 MB
    {1440, 9, machine::kRate250},   // 720 KB
    {2400, 15, machine::kRate500},  // 1.2 MB
};

}  // namespace

Sense ParseSense(const std::vector<uint8_t>& b) {
  Sense s;
  if (b.size() < 3) return s;
  uint8_t code = b[0] & 0x7F;
  if (code == 0x72 || code == 0x73) {
    s.key = b[1] & 0x0F;
    s.asc = b[2];
    s.ascq = b.size() > 3 ? b[3] : 0;
    // Information descriptor (type 00h) after the 8-byte header.
    for (size_t i = 8; i + 1 < b.size();) {
      size_t len = size_t(b[i + 1]) + 2;
      if (b[i] == 0x00 && len >= 12 && i + 12 <= b.size() && (b[i + 2] & 0x80)) {
        s.info_valid = true;
        s.info = Be32(&b[i + 8]);
      }
      i += len;
    }
  } else if (code == 0x70 || code == 0x71) {
    s.key = b[2] & 0x0F;
    s.asc = b.size() > 12 ? b[12] : 0;
    s.ascq = b.size() > 13 ? b[13] : 0;
    if ((b[0] & 0x80) && b.size() >= 7) {
      s.info_valid = true;
      s.info = Be32(&b[3]);
    }
  }
  return s;
}

LiveOutcome OutcomeOfSense(const Sense& s) {
  switch (s.key) {
    case scsi::kMediumError:
      switch (s.asc) {
        case scsi::kAscUnrecoveredRead: return LiveOutcome::kDataError;
        case scsi::kAscIdCrc: return LiveOutcome::kIdError;
        case scsi::kAscNoAddressMark:
        case scsi::kAscRecordNotFound:
        case scsi::kAscNoSync: return LiveOutcome::kNotFound;
        default: return LiveOutcome::kFault;
      }
    case scsi::kDataProtect:
      return s.asc == scsi::kAscWriteProtected ? LiveOutcome::kWriteProtected : LiveOutcome::kFault;
    case scsi::kNotReady:
      return s.asc == scsi::kAscNoMedium ? LiveOutcome::kNoMedium : LiveOutcome::kFault;
    default: return LiveOutcome::kFault;
  }
}

LiveGeometry UsbGeometryOfCapacity(uint32_t blocks, uint32_t block_length) {
  LiveGeometry g;
  if (block_length != scsi::kBlockSize) return g;
  for (const UsbLayout& l : kUsbLayouts) {
    if (l.blocks == blocks) {
      g.cylinders = 80;
      g.heads = 2;
      g.sectors = l.sectors;
      g.rate = l.rate;
    }
  }
  return g;
}

UsbFloppy::UsbFloppy(DeviceIo& io, std::string path, int fd, bool read_only)
    : DeviceDrive(io), path_(std::move(path)), fd_(fd), read_only_(read_only), say_(SayOnStderr) {
  if (read_only_ && io_.Fstat(fd_, &device_) != 0) device_ = {};
}

UsbFloppy::~UsbFloppy() {
  if (fd_ >= 0) io_.Close(fd_);
}

UsbFloppy::Result UsbFloppy::Command(const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data,
                                     uint32_t length, uint32_t timeout_ms) {
  Result r;
  if (unplugged_) {
    r.error = ENODEV;
    return r;
  }
  ScsiReply reply;
  for (unsigned becoming = 0, not_ready = 0, lost = 0;;) {
    reply = Timed([&] { return io_.Scsi(fd_, cdb, direction, data, length, timeout_ms); });
    if (Vanished(reply)) {
      LetGo();
      r.error = ENODEV;
      return r;
    }
    unsigned ms = 0;
    if (TransportLost(reply)) {
      if (++lost < kTransportTries) ms = kTransportWaitMs;
    } else if (reply.error == 0 && reply.status == scsi::kStatusCheckCondition) {
      const Sense sense = ParseSense(reply.sense);
      if (sense.key == scsi::kNotReady && sense.asc == scsi::kAscBecomingReady) {
        const bool spinning_up = sense.ascq == scsi::kAscqBecomingReady;
        if (spinning_up ? ++becoming < kBecomingReadyTries : ++not_ready < kNotReadyTries) ms = kBecomingReadyWaitMs;
      }
    }
    if (ms == 0) break;
    // The device's own waiting is time the command took.
    Timed([&] { io_.SleepMs(ms); });
  }
  r.error = reply.error;
  if (reply.error != 0) return r;
  r.ok = reply.status == scsi::kStatusGood && reply.host_status == 0 && (reply.driver_status & 0x0F) == 0;
  r.resid = reply.resid;
  if (!r.ok) r.sense = ParseSense(reply.sense);
  if (r.sense.key == scsi::kUnitAttention) change_pending_ = true;
  return r;
}

bool UsbFloppy::TransportLost(const ScsiReply& reply) {
  return reply.error == EIO || (reply.error == 0 && reply.host_status != 0 && reply.host_status != kDidTimeOut);
}

bool UsbFloppy::Vanished(const ScsiReply& reply) {
  if (fd_ < 0) return false;
  if (reply.error == ENODEV || reply.error == ENXIO) return true;
  // A command cut off by the unplug: the name is gone, or another device's,
  // or the kernel is deleting the SCSI device behind it.
  if (!TransportLost(reply)) return false;
  FileInfo held, named;
  if (io_.Fstat(fd_, &held) != 0) return false;
  if (io_.Stat(path_, &named) != 0 || !(named == held)) return true;
  std::string state;
  if (!io_.ReadSmallFile(
          "/sys/dev/block/" + std::to_string(held.major) + ":" + std::to_string(held.minor) + "/device/state", &state)) {
    return true;
  }
  state = Trimmed(reinterpret_cast<const uint8_t*>(state.data()), state.size());
  return state == "cancel" || state == "deleted";
}

void UsbFloppy::LetGo() {
  // Held open, the deleted disk would keep its name: the drive plugged in
  // again would come back under another.
  io_.Close(fd_);
  fd_ = -1;
  unplugged_ = true;
  change_pending_ = state_.present;
  state_ = {};
  refusal_.clear();
  if (started_ && say_) say_(path_ + ": the drive was unplugged");
}

LiveOutcome UsbFloppy::OutcomeOf(const Result& r) {
  if (unplugged_) return LiveOutcome::kNoMedium;  // said when it went
  if (r.error == ENOMEDIUM || r.sense.key == scsi::kUnitAttention ||
      (r.sense.key == scsi::kNotReady && r.sense.asc == scsi::kAscNoMedium)) {
    // Not the medium the program was working on (a unit attention: changed, or taken out).
    TellOnce("the disk was taken out or changed while it was in use");
    return LiveOutcome::kNoMedium;
  }
  if (r.error != 0) return LiveOutcome::kFault;
  // Still not ready after the waits of Command: the drive cannot be used now.
  if (r.sense.key == scsi::kNotReady) {
    TellOnce("the drive did not become ready");
    return LiveOutcome::kNoMedium;
  }
  return OutcomeOfSense(r.sense);
}

void UsbFloppy::TellOnce(const std::string& what) {
  if (told_ || !say_) return;
  told_ = true;
  say_(path_ + ": " + what);
}

bool UsbFloppy::Start(std::string* error) {
  uint8_t inq[36] = {};
  Result r = Command({scsi::kInquiry, 0, 0, 0, sizeof inq, 0}, ScsiDirection::kFromDevice, inq, sizeof inq);
  if (!r.ok) {
    if (error) {
      *error = path_ + ": the device does not answer SCSI commands (INQUIRY failed" +
               (r.error ? std::string(": errno ") + std::to_string(r.error) : std::string()) + ")";
    }
    return false;
  }
  vendor_ = Trimmed(inq + 8, 8);
  product_ = Trimmed(inq + 16, 16);
  bool changed = false;
  state_.present = Ready(&changed);
  ReadFormatCapacities();
  if (state_.present) ReadMedium();
  change_pending_ = false;
  if (unplugged_) {
    if (error) *error = path_ + ": the drive went away while it was being started";
    return false;
  }
  started_ = true;
  return true;
}

std::string UsbFloppy::Name() const {
  std::string name = vendor_;
  if (!product_.empty()) name += (name.empty() ? "" : " ") + product_;
  std::string s = "USB floppy " + (name.empty() ? std::string("(unnamed)") : name) + ", SCSI commands";
  if (read_only_) s += ", read-only";
  return s;
}

std::string UsbFloppy::Describe() const { return path_ + ": " + Name(); }

bool UsbFloppy::Ready(bool* changed) {
  unsigned attentions = 0;
  for (;;) {
    Result r = Command({scsi::kTestUnitReady, 0, 0, 0, 0, 0}, ScsiDirection::kNone, nullptr, 0);
    if (r.ok) return true;
    if (r.error != 0) return false;
    if (r.sense.key == scsi::kUnitAttention) {
      *changed = true;
      if (++attentions >= kAttentionTries) return false;
      continue;
    }
    return false;
  }
}

void UsbFloppy::ReadMedium() {
  refresh_pending_ = false;
  uint8_t cap[8] = {};
  Result r = Command({scsi::kReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ScsiDirection::kFromDevice, cap, sizeof cap);
  if (unplugged_) return;
  state_.geometry = r.ok ? UsbGeometryOfCapacity(Be32(cap) + 1, Be32(cap + 4)) : LiveGeometry{};
  // A card reader or the like passes the checks while empty; what it holds
  // later may be a card of gigabytes, which is never formatted here.
  large_medium_ = r.ok && (uint64_t(Be32(cap)) + 1) * (Be32(cap + 4) / 512) > kMaxMediumSectors;
  uint8_t mode[kModeSenseLength] = {};
  r = Command({scsi::kModeSense10, 0, 0x3F, 0, 0, 0, 0, 0, uint8_t(kModeSenseLength), 0}, ScsiDirection::kFromDevice,
              mode, kModeSenseLength);
  bool wp = false;
  if (r.ok) {
    wp = (mode[3] & 0x80) != 0;
  } else {
    r = Command({scsi::kModeSense6, 0, 0x3F, 0, uint8_t(kModeSenseLength), 0}, ScsiDirection::kFromDevice, mode,
                kModeSenseLength);
    if (r.ok) wp = (mode[2] & 0x80) != 0;
  }
  if (unplugged_) return;
  // A descriptor opened only for reading cannot write, whatever the tab
  // says: when a writable disk is in, open the drive for writing again.
  if (read_only_ && !wp) ReopenForWriting();
  state_.write_protected = wp || read_only_;
}

void UsbFloppy::ReopenForWriting() {
  // The exclusive claim is the descriptor's: let it go, then take it again.
  io_.Close(fd_);
  int fd = io_.Open(path_, O_RDWR | O_NONBLOCK | O_EXCL);
  bool writable = fd >= 0;
  if (!writable) fd = io_.Open(path_, O_RDONLY | O_NONBLOCK | O_EXCL);
  FileInfo now;
  if (fd >= 0 && device_.kind == FileInfo::kBlockDevice && (io_.Fstat(fd, &now) != 0 || !(now == device_))) {
    io_.Close(fd);
    fd = -1;  // another device under the name: use none
  }
  fd_ = fd;
  read_only_ = fd < 0 || !writable;
}

void UsbFloppy::ReadFormatCapacities() {
  uint8_t b[kFormatListLength] = {};
  Result r = Command({scsi::kReadFormatCapacities, 0, 0, 0, 0, 0, 0, 0, uint8_t(kFormatListLength), 0},
                     ScsiDirection::kFromDevice, b, kFormatListLength);
  std::vector<FormatCapacity> list;
  list_refused_ = !r.ok && r.error == 0 && r.sense.key == scsi::kIllegalRequest;
  if (r.ok) {
    // Header, then the current/maximum descriptor, then the formattable ones.
    uint32_t len = std::min<uint32_t>(b[3], kFormatListLength - 4);
    for (uint32_t i = 8; i + 8 <= len; i += 8) {
      const uint8_t* d = b + 4 + i;
      list.push_back({Be32(d), Be24(d + 5)});
    }
  }
  if (list.empty()) {
    // The drive does not say (QEMU refuses the command; an empty drive may
    // list nothing): a 1.44 MB drive.
    list_from_drive_ = false;
    formattable_ = {{2880, 512}, {1440, 512}};
    drive_type_ = 4;
    return;
  }
  list_from_drive_ = true;
  formattable_ = list;
  bool high = false, dd = false, m12 = false;
  for (const FormatCapacity& f : list) {
    high |= f.blocks == 2880 && f.block_length == 512;
    dd |= f.blocks == 1440 && f.block_length == 512;
    m12 |= (f.blocks == 2400 && f.block_length == 512) || (f.blocks == 1232 && f.block_length == 1024);
  }
  drive_type_ = (m12 && !high && !dd) ? 2 : 4;
}

machine::LiveState UsbFloppy::Poll() {
  if (unplugged_) return PollUnplugged();
  bool changed = change_pending_;
  change_pending_ = false;
  bool was_present = state_.present;
  bool present = Ready(&changed);
  change_pending_ = false;
  changed = changed || present != was_present;
  state_.present = present;
  if (!present) {
    state_.geometry = {};
    state_.write_protected = false;
  } else if (changed || refresh_pending_) {
    if (!list_refused_ && changed) ReadFormatCapacities();  // the list follows the medium's density
    ReadMedium();
    told_ = false;
  }
  machine::LiveState s = state_;
  s.changed = changed;
  if (unplugged_) {
    s = {};
    s.changed = was_present || changed;
    change_pending_ = false;
  }
  return s;
}

machine::LiveState UsbFloppy::PollUnplugged() {
  machine::LiveState s;
  s.changed = change_pending_;
  change_pending_ = false;
  if (!TakeUpAgain()) return s;
  s = state_;
  s.changed = true;
  return s;
}

bool UsbFloppy::TakeUpAgain() {
  // Cheap while nothing is there: one stat, nothing opened.
  FileInfo named;
  if (io_.Stat(path_, &named) != 0 || named.kind != FileInfo::kBlockDevice) {
    refusal_.clear();
    return false;
  }
  // The node may stay a moment after its disk is gone: a name whose disk
  // sysfs no longer knows is not looked at yet.
  std::string text;
  if (!io_.ReadSmallFile("/sys/dev/block/" + std::to_string(named.major) + ":" + std::to_string(named.minor) + "/dev",
                         &text)) {
    return false;
  }
  // Another device may have the name now: the checks of the start.
  CheckedDevice dev;
  std::string error;
  if (!OpenCheckedDevice(path_, io_, DriveKind::kUsbFloppy, &dev, &error)) {
    Refuse(error);
    return false;
  }
  fd_ = dev.fd;
  read_only_ = dev.read_only;
  device_ = dev.info;
  unplugged_ = false;
  started_ = false;
  state_ = {};
  change_pending_ = refresh_pending_ = large_medium_ = list_refused_ = told_ = false;
  if (!Start(&error)) {
    const bool gone_again = unplugged_;
    if (fd_ >= 0) io_.Close(fd_);
    fd_ = -1;
    unplugged_ = true;
    state_ = {};
    if (!gone_again) Refuse(error);
    return false;
  }
  refusal_.clear();
  if (say_) say_(path_ + ": plugged in again: " + Name());
  return true;
}

void UsbFloppy::Refuse(const std::string& error) {
  // Said once for what stands at the path, not at every poll.
  if (error == refusal_) return;
  refusal_ = error;
  std::string why = error.rfind(path_ + ": ", 0) == 0 ? error.substr(path_.size() + 2) : error;
  if (say_) say_(path_ + ": a device plugged in there is not taken: " + why);
}


bool UsbFloppy::ReadBlocks(uint32_t lba, uint32_t count, uint8_t* data, Result* result) {
  *result = Command(ReadWrite10(scsi::kRead10, lba, uint16_t(count)), ScsiDirection::kFromDevice, data,
                    count * scsi::kBlockSize);
  // GOOD with bytes missing is no whole read: the short part is retried.
  if (result->ok && result->resid != 0) result->ok = false;
  return result->ok;
}

bool UsbFloppy::ReadTrack(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                          std::vector<LiveOutcome>* outcomes) {
  const uint32_t n = geometry.sectors;
  data->assign(size_t(n) * scsi::kBlockSize, 0);
  outcomes->assign(n, unplugged_ ? LiveOutcome::kNoMedium : LiveOutcome::kNotFound);
  if (unplugged_) return false;
  // A USB drive reads only its own layout: no track beyond it, no sector
  // beyond its count, nothing at another data rate. Without a layout the
  // device's addressing is unknown and nothing is asked.
  const LiveGeometry& dev = state_.geometry;
  if (dev.cylinders == 0 || cylinder >= dev.cylinders || head >= dev.heads || geometry.rate != dev.rate ||
      geometry.wide_tracks != dev.wide_tracks || n == 0) {
    return false;
  }
  const uint32_t readable = std::min<uint32_t>(n, dev.sectors);
  const uint32_t lba = (uint32_t(cylinder) * dev.heads + head) * dev.sectors;
  Result r;
  if (ReadBlocks(lba, readable, data->data(), &r)) {
    std::fill(outcomes->begin(), outcomes->begin() + readable, LiveOutcome::kOk);
    return true;
  }
  LiveOutcome whole = OutcomeOf(r);
  if (whole == LiveOutcome::kNoMedium) {
    outcomes->assign(n, LiveOutcome::kNoMedium);
    return false;
  }
  bool any = false;
  for (uint32_t i = 0; i < readable; ++i) {
    uint8_t* p = data->data() + size_t(i) * scsi::kBlockSize;
    if (ReadBlocks(lba + i, 1, p, &r)) {
      (*outcomes)[i] = LiveOutcome::kOk;
      any = true;
    } else {
      std::fill(p, p + scsi::kBlockSize, 0);
      (*outcomes)[i] = OutcomeOf(r);
      if ((*outcomes)[i] == LiveOutcome::kNoMedium) {
        outcomes->assign(n, LiveOutcome::kNoMedium);
        return false;
      }
    }
  }
  return any;
}

LiveOutcome UsbFloppy::WriteSectors(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, uint8_t first,
                                    uint8_t count, const uint8_t* data, uint8_t* failed) {
  *failed = first;
  if (unplugged_) return LiveOutcome::kNoMedium;
  if (count == 0) return LiveOutcome::kOk;
  const LiveGeometry& dev = state_.geometry;
  if (dev.cylinders == 0 || cylinder >= dev.cylinders || head >= dev.heads || geometry.rate != dev.rate ||
      geometry.wide_tracks != dev.wide_tracks || first < 1) {
    return LiveOutcome::kNotFound;
  }
  if (uint32_t(first) + count - 1 > dev.sectors) {
    *failed = first <= dev.sectors ? uint8_t(dev.sectors + 1) : first;
    return LiveOutcome::kNotFound;
  }
  if (read_only_) return LiveOutcome::kWriteProtected;
  const uint32_t lba = (uint32_t(cylinder) * dev.heads + head) * dev.sectors + (first - 1);
  auto write = [&](uint32_t at, uint32_t n, const uint8_t* p) {
    return Command(ReadWrite10(scsi::kWrite10, at, uint16_t(n)), ScsiDirection::kToDevice, const_cast<uint8_t*>(p),
                   n * scsi::kBlockSize);
  };
  Result r = write(lba, count, data);
  if (r.ok && r.resid == 0) return LiveOutcome::kOk;
  LiveOutcome o = OutcomeOf(r);
  if (o == LiveOutcome::kWriteProtected || o == LiveOutcome::kNoMedium || r.error != 0) return o;
  if (r.sense.info_valid && r.sense.info >= lba && r.sense.info < lba + count) {
    *failed = uint8_t(first + (r.sense.info - lba));
    return o;
  }
  // The device did not say where: write sector by sector up to the one that fails.
  for (uint32_t i = 0; i < count; ++i) {
    Result one = write(lba + i, 1, data + size_t(i) * scsi::kBlockSize);
    if (!one.ok || one.resid != 0) {
      *failed = uint8_t(first + i);
      return OutcomeOf(one);
    }
  }
  return LiveOutcome::kOk;
}

LiveOutcome UsbFloppy::FormatTrack(const LiveGeometry& geometry, const machine::LiveFormat& format) {
  if (unplugged_) return LiveOutcome::kNoMedium;
  // Only a layout the drive lists, with the IDs it would write itself.
  const UsbLayout* layout = nullptr;
  for (const UsbLayout& l : kUsbLayouts) {
    if (geometry.cylinders == 80 && geometry.heads == 2 && geometry.sectors == l.sectors && geometry.rate == l.rate &&
        !geometry.wide_tracks) {
      layout = &l;
    }
  }
  if (layout == nullptr || large_medium_ || format.rate != layout->rate || format.size_code != 2 || format.cylinder >= 80 ||
      format.head > 1 || format.ids.size() != size_t(layout->sectors) * 4) {
    return LiveOutcome::kUnsupported;
  }
  if (!PlainIds(format, layout->sectors)) return LiveOutcome::kUnsupported;
  if (std::find(formattable_.begin(), formattable_.end(), FormatCapacity{layout->blocks, scsi::kBlockSize}) ==
      formattable_.end()) {
    return LiveOutcome::kUnsupported;
  }
  if (read_only_) return LiveOutcome::kWriteProtected;
  const uint32_t blocks = layout->blocks;
  uint8_t params[12] = {0,
                        uint8_t(scsi::kFormatFov | scsi::kFormatDcrt | scsi::kFormatSingleTrack | (format.head & 1)),
                        0,
                        8,
                        uint8_t(blocks >> 24),
                        uint8_t(blocks >> 16),
                        uint8_t(blocks >> 8),
                        uint8_t(blocks),
                        0,
                        0,
                        uint8_t(scsi::kBlockSize >> 8),
                        uint8_t(scsi::kBlockSize & 0xFF)};
  Result r = Command({scsi::kFormatUnit, scsi::kFormatDataCmpList, format.cylinder, 0, 0, 0, 0, 0, sizeof params, 0,
                      0, 0},
                     ScsiDirection::kToDevice, params, sizeof params, kFormatTimeoutMs);
  refresh_pending_ = true;
  if (!r.ok) return OutcomeOf(r);
  // The drive addresses the medium by the format it laid down last, so a
  // verifying read right after goes by it; the next poll asks the drive.
  state_.geometry = geometry;
  return LiveOutcome::kOk;
}

}  // namespace realdrive
