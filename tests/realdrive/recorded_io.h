// RecordedIo: a DeviceIo that answers from a table of expected calls, in
// order, and fails the test on any call the table does not expect (or
// expects differently), and on calls left over at the end.
#pragma once
#include <gtest/gtest.h>
#include <linux/fd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "realdrive/device_io.h"

namespace realdrive::testing {

template <class T>
std::vector<uint8_t> Bytes(const T& value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof value);
}

inline std::string Hex(const std::vector<uint8_t>& b, size_t max = 24) {
  std::ostringstream s;
  for (size_t i = 0; i < b.size() && i < max; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x ", b[i]);
    s << t;
  }
  if (b.size() > max) s << "... (" << b.size() << " bytes)";
  return s.str();
}

struct Call {
  enum Op { kOpen, kClose, kStat, kFstat, kReadFile, kScsi, kPread, kPwrite, kIoctl, kRaw };
  Op op = kOpen;
  // What the call must be.
  std::string path;
  int flags = 0;
  int fd = -1;
  std::vector<uint8_t> cdb;
  ScsiDirection direction = ScsiDirection::kNone;
  uint32_t length = 0;
  uint64_t offset = 0;
  unsigned long request = 0;
  bool check_sent = false;
  std::vector<uint8_t> sent;  // SCSI data out, pwrite data, ioctl argument, raw command data
  std::vector<uint8_t> raw_cmd;
  bool check_raw_args = false;  // flags, rate and track of a raw command
  unsigned raw_flags_in = 0;
  int raw_rate = 0;
  int raw_track = 0;
  // The answer.
  long result = 0;
  FileInfo info;
  bool exists = true;
  std::string text;
  std::vector<uint8_t> data;  // SCSI data in, pread data, ioctl argument out
  ScsiReply reply;
  std::vector<uint8_t> raw_reply;
  unsigned raw_flags_out = 0;

  // Answer modifiers.
  Call Returns(std::vector<uint8_t> bytes) const {
    Call c = *this;
    c.data = std::move(bytes);
    if (c.op == kPread) c.result = long(c.data.size());
    return c;
  }
  Call Sends(std::vector<uint8_t> bytes) const {
    Call c = *this;
    c.sent = std::move(bytes);
    c.check_sent = true;
    return c;
  }
  // CHECK CONDITION with fixed-format sense.
  Call Sense(uint8_t key, uint8_t asc, uint8_t ascq = 0) const {
    Call c = *this;
    c.reply.status = 2;
    c.reply.driver_status = 0x08;
    c.reply.sense.assign(18, 0);
    c.reply.sense[0] = 0x70;
    c.reply.sense[2] = key;
    c.reply.sense[7] = 10;
    c.reply.sense[12] = asc;
    c.reply.sense[13] = ascq;
    return c;
  }
  Call RawArgs(unsigned flags, int rate, int track) const {
    Call c = *this;
    c.check_raw_args = true;
    c.raw_flags_in = flags;
    c.raw_rate = rate;
    c.raw_track = track;
    return c;
  }
  Call RawReply(std::vector<uint8_t> reply, unsigned flags_out = 0) const {
    Call c = *this;
    c.raw_reply = std::move(reply);
    c.raw_flags_out = flags_out;
    return c;
  }
  Call Fails(int err) const {
    Call c = *this;
    if (c.op == kScsi) {
      c.reply.error = err;
    } else {
      c.result = -err;
    }
    return c;
  }

  std::string Describe() const {
    std::ostringstream s;
    switch (op) {
      case kOpen: s << "open(" << path << ", 0" << std::oct << flags << std::dec << ")"; break;
      case kClose: s << "close(" << fd << ")"; break;
      case kStat: s << "stat(" << path << ")"; break;
      case kFstat: s << "fstat(" << fd << ")"; break;
      case kReadFile: s << "read file " << path; break;
      case kScsi: s << "SG_IO fd " << fd << " cdb " << Hex(cdb) << "len " << length; break;
      case kPread: s << "pread(" << fd << ", " << length << " at " << offset << ")"; break;
      case kPwrite: s << "pwrite(" << fd << ", " << length << " at " << offset << ")"; break;
      case kIoctl: s << "ioctl(" << fd << ", 0x" << std::hex << request << std::dec << ")"; break;
      case kRaw: s << "FDRAWCMD fd " << fd << " cmd " << Hex(raw_cmd); break;
    }
    return s.str();
  }
};

inline Call OpenCall(const std::string& path, int flags, int result) {
  Call c;
  c.op = Call::kOpen;
  c.path = path;
  c.flags = flags;
  c.result = result;
  return c;
}
inline Call CloseCall(int fd) {
  Call c;
  c.op = Call::kClose;
  c.fd = fd;
  return c;
}
inline Call StatCall(const std::string& path, FileInfo::Kind kind, unsigned major = 0, unsigned minor = 0) {
  Call c;
  c.op = Call::kStat;
  c.path = path;
  c.info = {kind, major, minor};
  return c;
}
inline Call FstatCall(int fd, FileInfo::Kind kind, unsigned major, unsigned minor) {
  Call c;
  c.op = Call::kFstat;
  c.fd = fd;
  c.info = {kind, major, minor};
  return c;
}
inline Call FileCall(const std::string& path, const std::string& text) {
  Call c;
  c.op = Call::kReadFile;
  c.path = path;
  c.text = text;
  return c;
}
inline Call MissingFileCall(const std::string& path) {
  Call c = FileCall(path, "");
  c.exists = false;
  return c;
}
inline Call ScsiCall(int fd, std::vector<uint8_t> cdb, ScsiDirection direction, uint32_t length) {
  Call c;
  c.op = Call::kScsi;
  c.fd = fd;
  c.cdb = std::move(cdb);
  c.direction = direction;
  c.length = length;
  return c;
}
inline Call PreadCall(int fd, uint64_t offset, uint32_t length) {
  Call c;
  c.op = Call::kPread;
  c.fd = fd;
  c.offset = offset;
  c.length = length;
  return c;
}
inline Call PwriteCall(int fd, uint64_t offset, std::vector<uint8_t> bytes) {
  Call c;
  c.op = Call::kPwrite;
  c.fd = fd;
  c.offset = offset;
  c.length = uint32_t(bytes.size());
  c.result = long(bytes.size());
  c.sent = std::move(bytes);
  c.check_sent = true;
  return c;
}
inline Call IoctlCall(int fd, unsigned long request) {
  Call c;
  c.op = Call::kIoctl;
  c.fd = fd;
  c.request = request;
  return c;
}
inline Call RawCall(int fd, std::vector<uint8_t> cmd) {
  Call c;
  c.op = Call::kRaw;
  c.fd = fd;
  c.raw_cmd = std::move(cmd);
  return c;
}

class RecordedIo : public DeviceIo {
 public:
  explicit RecordedIo(std::vector<Call> calls) : calls_(std::move(calls)) {}
  ~RecordedIo() override {
    for (size_t i = next_; i < calls_.size(); ++i) ADD_FAILURE() << "expected call never made: " << calls_[i].Describe();
  }
  void Expect(std::vector<Call> more) {
    for (Call& c : more) calls_.push_back(std::move(c));
  }
  bool AllMade() const { return next_ == calls_.size(); }

  uint64_t now = 1;  // what NowNanos answers; tests move it on
  unsigned slept_ms = 0;

  int Open(const std::string& path, int flags) override {
    Call probe = OpenCall(path, flags, 0);
    const Call* c = Take(probe, [&](const Call& e) { return e.path == path && e.flags == flags; });
    return c ? int(c->result) : -EIO;
  }
  void Close(int fd) override {
    Take(CloseCall(fd), [&](const Call& e) { return e.fd == fd; });
  }
  int Stat(const std::string& path, FileInfo* info) override {
    Call probe;
    probe.op = Call::kStat;
    probe.path = path;
    const Call* c = Take(probe, [&](const Call& e) { return e.path == path; });
    if (!c) return -EIO;
    if (c->result == 0) *info = c->info;
    return int(c->result);
  }
  int Fstat(int fd, FileInfo* info) override {
    Call probe;
    probe.op = Call::kFstat;
    probe.fd = fd;
    const Call* c = Take(probe, [&](const Call& e) { return e.fd == fd; });
    if (!c) return -EIO;
    if (c->result == 0) *info = c->info;
    return int(c->result);
  }
  bool ReadSmallFile(const std::string& path, std::string* text) override {
    const Call* c = Take(FileCall(path, ""), [&](const Call& e) { return e.path == path; });
    if (!c || !c->exists) return false;
    *text = c->text;
    return true;
  }
  ScsiReply Scsi(int fd, const std::vector<uint8_t>& cdb, ScsiDirection direction, uint8_t* data, uint32_t length,
                 uint32_t) override {
    Call probe = ScsiCall(fd, cdb, direction, length);
    if (direction == ScsiDirection::kToDevice) probe.sent.assign(data, data + length);
    const Call* c = Take(probe, [&](const Call& e) {
      return e.fd == fd && e.cdb == cdb && e.direction == direction && e.length == length &&
             (!e.check_sent || e.sent == probe.sent);
    });
    ScsiReply r;
    if (!c) {
      r.error = EIO;
      return r;
    }
    if (direction == ScsiDirection::kFromDevice && !c->data.empty()) {
      std::memcpy(data, c->data.data(), std::min<size_t>(length, c->data.size()));
    }
    return c->reply;
  }
  long Pread(int fd, void* buffer, size_t size, uint64_t offset) override {
    const Call* c = Take(PreadCall(fd, offset, uint32_t(size)),
                         [&](const Call& e) { return e.fd == fd && e.offset == offset && e.length == size; });
    if (!c) return -EIO;
    if (c->result > 0) std::memcpy(buffer, c->data.data(), std::min<size_t>(size, c->data.size()));
    return c->result;
  }
  long Pwrite(int fd, const void* buffer, size_t size, uint64_t offset) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    Call probe = PwriteCall(fd, offset, std::vector<uint8_t>(p, p + size));
    const Call* c = Take(probe, [&](const Call& e) {
      return e.fd == fd && e.offset == offset && e.length == size && e.sent == probe.sent;
    });
    return c ? c->result : -EIO;
  }
  int FloppyIoctl(int fd, unsigned long request, void* arg) override {
    const size_t size = _IOC_SIZE(request);
    Call probe = IoctlCall(fd, request);
    if ((_IOC_DIR(request) & _IOC_WRITE) && arg) {
      probe.sent.assign(static_cast<uint8_t*>(arg), static_cast<uint8_t*>(arg) + size);
    }
    const Call* c = Take(probe, [&](const Call& e) {
      return e.fd == fd && e.request == request && (!e.check_sent || e.sent == probe.sent);
    });
    if (!c) return -EIO;
    if (c->result == 0 && (_IOC_DIR(request) & _IOC_READ) && arg && !c->data.empty()) {
      std::memcpy(arg, c->data.data(), std::min(size, c->data.size()));
    }
    return int(c->result);
  }
  int FloppyRawCommand(int fd, floppy_raw_cmd* cmd) override {
    Call probe = RawCall(fd, std::vector<uint8_t>(cmd->cmd, cmd->cmd + cmd->cmd_count));
    if (cmd->data && cmd->length > 0) {
      const uint8_t* p = static_cast<const uint8_t*>(cmd->data);
      probe.sent.assign(p, p + cmd->length);
    }
    const Call* c = Take(probe, [&](const Call& e) {
      return e.fd == fd && e.raw_cmd == probe.raw_cmd && (!e.check_sent || e.sent == probe.sent) &&
             (!e.check_raw_args ||
              (e.raw_flags_in == cmd->flags && e.raw_rate == cmd->rate && e.raw_track == cmd->track));
    });
    if (!c) return -EIO;
    if (c->result == 0) {
      cmd->reply_count = uint8_t(c->raw_reply.size());
      std::memcpy(cmd->reply, c->raw_reply.data(), c->raw_reply.size());
      cmd->flags |= c->raw_flags_out;
    }
    return int(c->result);
  }
  void SleepMs(unsigned ms) override { slept_ms += ms; }
  uint64_t NowNanos() override { return now; }

 private:
  template <class Match>
  const Call* Take(const Call& actual, Match match) {
    if (next_ >= calls_.size()) {
      ADD_FAILURE() << "unexpected call: " << actual.Describe();
      return nullptr;
    }
    const Call& e = calls_[next_];
    if (e.op != actual.op || !match(e)) {
      ADD_FAILURE() << "call " << next_ << ": expected " << e.Describe() << (e.check_sent ? " sending " + Hex(e.sent) : "")
                    << "\n  got " << actual.Describe() << (actual.sent.empty() ? "" : " sending " + Hex(actual.sent));
      next_ = calls_.size();  // the rest of the table no longer lines up
      return nullptr;
    }
    return &calls_[next_++];
  }

  std::vector<Call> calls_;
  size_t next_ = 0;
};

}  // namespace realdrive::testing
