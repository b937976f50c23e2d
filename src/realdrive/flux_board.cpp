// A drive on a flux board's cable (see flux_board.h).
#include "realdrive/flux_board.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "flux/gw_stream.h"
#include "flux/pll.h"
#include "realdrive/serial_line.h"

namespace fs = std::filesystem;

namespace realdrive {

namespace {

constexpr uint64_t kMs = 1000000ull;
constexpr int kAnswerMs = 1000;        // a tty that says nothing in this time is no board
constexpr uint64_t kWatchdogNs = 5000 * kMs;  // the board deselects after 10 s without a command
constexpr uint64_t kEmptyLookNs = 1000 * kMs;
constexpr int kReadTries = 5;   // revolutions for sectors that failed, after the first read
constexpr int kLinkTries = 3;   // overflow on a read, underflow on a write
constexpr int kVerifyTries = 2; // a write read back wrong is written once more

std::map<uint64_t, std::weak_ptr<BoardLink>>& Links() {
  static std::map<uint64_t, std::weak_ptr<BoardLink>> links;
  return links;
}
// Which units of a link are behind a virtual drive.
std::map<const BoardLink*, unsigned>& UnitsTaken() {
  static std::map<const BoardLink*, unsigned> taken;
  return taken;
}

void Put16(std::vector<uint8_t>* v, uint32_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
std::vector<uint8_t> Cmd(uint8_t cmd, std::vector<uint8_t> params = {}) {
  params.insert(params.begin(), {cmd, uint8_t(params.size() + 2)});
  return params;
}

uint16_t Kbps(uint8_t rate) {
  switch (rate & 3) {
    case machine::kRate500: return 500;
    case machine::kRate300: return 300;
    case machine::kRate250: return 250;
    default: return 1000;
  }
}
uint8_t RateCode(uint16_t kbps) {
  switch (kbps) {
    case 500: return machine::kRate500;
    case 300: return machine::kRate300;
    case 250: return machine::kRate250;
    default: return machine::kRate1000;
  }
}

uint32_t Key(uint8_t c, uint8_t h) { return uint32_t(c) << 8 | h; }

const flux::FoundSector* Find(const flux::DecodedTrack& t, uint8_t c, uint8_t h, uint8_t r) {
  const flux::FoundSector* best = nullptr;
  for (const flux::FoundSector& s : t.sectors) {
    if (s.c != c || s.h != h || s.r != r || s.n != 2) continue;
    if (!best || best->outcome != flux::SectorOutcome::kOk) best = &s;
  }
  return best;
}

bool Readable(const flux::FoundSector* s) {
  return s && (s->outcome == flux::SectorOutcome::kOk || s->outcome == flux::SectorOutcome::kDeleted);
}

machine::LiveOutcome SectorOutcome(const flux::FoundSector* s) {
  if (!s) return machine::LiveOutcome::kNotFound;
  switch (s->outcome) {
    case flux::SectorOutcome::kOk: return machine::LiveOutcome::kOk;
    case flux::SectorOutcome::kDeleted: return machine::LiveOutcome::kDeleted;
    case flux::SectorOutcome::kDataCrcError: return machine::LiveOutcome::kDataError;
    case flux::SectorOutcome::kIdCrcError: return machine::LiveOutcome::kIdError;
    case flux::SectorOutcome::kNoDataMark: return machine::LiveOutcome::kNotFound;
  }
  return machine::LiveOutcome::kFault;
}

// Each sector's better copy of two reads, in the first one's order.
void Merge(flux::DecodedTrack* into, const flux::DecodedTrack& more) {
  auto rank = [](flux::SectorOutcome o) {
    return o == flux::SectorOutcome::kOk || o == flux::SectorOutcome::kDeleted ? 3
           : o == flux::SectorOutcome::kDataCrcError                        ? 2
           : o == flux::SectorOutcome::kNoDataMark                          ? 1
                                                                            : 0;
  };
  for (const flux::FoundSector& s : more.sectors) {
    auto it = std::find_if(into->sectors.begin(), into->sectors.end(), [&](const flux::FoundSector& x) {
      return x.c == s.c && x.h == s.h && x.r == s.r && x.n == s.n;
    });
    if (it == into->sectors.end()) {
      if (s.outcome != flux::SectorOutcome::kIdCrcError) into->sectors.push_back(s);
    } else if (rank(s.outcome) > rank(it->outcome)) {
      *it = s;
    }
  }
  into->no_id = into->no_id && more.no_id;
  into->index_mark = into->index_mark || more.index_mark;
}

}  // namespace

bool ParseBoardInfo(const uint8_t* p, BoardInfo* o) {
  auto u16 = [&](int i) { return uint16_t(p[i] | p[i + 1] << 8); };
  o->fw_major = p[0];
  o->fw_minor = p[1];
  o->is_main_firmware = p[2];
  o->max_cmd = p[3];
  o->sample_freq = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  o->hw_model = p[8];
  o->hw_submodel = p[9];
  o->usb_speed = p[10];
  o->mcu_id = p[11];
  o->mcu_mhz = u16(12);
  o->mcu_sram_kb = u16(14);
  o->usb_buf_kb = u16(16);
  return o->sample_freq != 0;
}

// ---------------------------------------------------------------------------
// The link

std::shared_ptr<BoardLink> BoardLink::Open(const std::string& path, DeviceIo& io, std::string* error) {
  auto refuse = [&](const std::string& why) -> std::shared_ptr<BoardLink> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  FileInfo info;
  const int rc = io.Stat(path, &info);
  if (rc == -ENOENT) return refuse("no such device");
  if (rc != 0) return refuse(std::string("cannot look at it: ") + std::strerror(-rc));
  if (!IsSerialTty(info)) return refuse("not a serial device, so no flux board");
  const uint64_t key = uint64_t(info.major) << 32 | info.minor;
  if (auto it = Links().find(key); it != Links().end())
    if (auto link = it->second.lock()) return link;

  auto open_line = [&]() { return io.Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); };
  int fd = open_line();
  if (fd == -EACCES || fd == -EPERM)
    return refuse("permission denied: join group dialout (sudo usermod -aG dialout $USER, then log in again)");
  if (fd == -EBUSY) return refuse("busy: another program holds the board");
  if (fd < 0) return refuse(std::string("cannot open: ") + std::strerror(-fd));
  FileInfo opened;
  if (io.Fstat(fd, &opened) != 0 || !(opened == info)) {
    io.Close(fd);
    return refuse("the device changed while it was being opened");
  }
  // The board takes the rate 10000 as "reset the link": then the usual
  // rate, and the line opened again with nothing left in it.
  if (!SetRawLine(fd, 10000)) {
    io.Close(fd);
    return refuse("a character device that is no tty, so no flux board");
  }
  SetRawLine(fd, 9600);
  FlushLine(fd);
  io.Close(fd);
  fd = open_line();
  if (fd < 0) return refuse(std::string("cannot open again after the reset of its line: ") + std::strerror(-fd));
  SetRawLine(fd, 9600);
  FlushLine(fd);
  std::shared_ptr<BoardLink> link(new BoardLink(io, path, fd));
  std::string why;
  if (!link->Handshake(&why)) return refuse(why);
  link->key_ = key;
  Links()[key] = link;
  return link;
}

BoardLink::~BoardLink() {
  // A tty that did not answer as a board is sent nothing more.
  if (answered_) Command(Cmd(gwp::kDeselect), nullptr, 0, 500);
  if (fd_ >= 0) io.Close(fd_);
  Links().erase(key_);
  UnitsTaken().erase(this);
}

bool BoardLink::Handshake(std::string* error) {
  std::vector<uint8_t> info;
  const int ack = Command(Cmd(gwp::kGetInfo, {0}), &info, 32, kAnswerMs);
  if (ack < 0) {
    *error = "does not answer as a flux board (Greaseweazle protocol) within a second; nothing was written to it";
    return false;
  }
  if (ack != gwp::kOkay || !ParseBoardInfo(info.data(), &info_)) {
    *error = "answers, but not as a flux board (Greaseweazle protocol); nothing more was sent to it";
    return false;
  }
  if (!info_.is_main_firmware) {
    *error = "a flux board in its update mode; start it with its main firmware";
    return false;
  }
  answered_ = true;
  return true;
}

bool BoardLink::Send(const uint8_t* p, size_t n) {
  const uint64_t deadline = io.NowNanos() + 5000 * kMs;
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w > 0) {
      p += w;
      n -= size_t(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (io.NowNanos() > deadline) return false;
    pollfd pf{fd_, POLLOUT, 0};
    ::poll(&pf, 1, 100);
  }
  return true;
}

bool BoardLink::ReceiveExact(uint8_t* p, size_t n, int timeout_ms) {
  const uint64_t deadline = io.NowNanos() + uint64_t(timeout_ms) * kMs;
  while (n > 0) {
    const ssize_t r = ::read(fd_, p, n);
    if (r > 0) {
      p += r;
      n -= size_t(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    const uint64_t now = io.NowNanos();
    if (now >= deadline) return false;
    pollfd pf{fd_, POLLIN, 0};
    ::poll(&pf, 1, int(std::min<uint64_t>((deadline - now) / kMs + 1, 1000)));
  }
  return true;
}

bool BoardLink::ReadStream(std::vector<uint8_t>* out, int timeout_ms) {
  out->clear();
  uint8_t buf[4096];
  uint64_t deadline = io.NowNanos() + uint64_t(timeout_ms) * kMs;
  for (;;) {
    const ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      out->insert(out->end(), buf, buf + r);
      // Flux keeps coming while the board reads: the time-out counts from the last bytes.
      deadline = io.NowNanos() + uint64_t(timeout_ms) * kMs;
      if (buf[r - 1] == 0) return true;  // no byte of a stream but its end is 0
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    const uint64_t now = io.NowNanos();
    if (now >= deadline) return false;
    pollfd pf{fd_, POLLIN, 0};
    ::poll(&pf, 1, int(std::min<uint64_t>((deadline - now) / kMs + 1, 1000)));
  }
}

int BoardLink::Command(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* reply, size_t reply_size,
                       int timeout_ms) {
  last_command_ns = io.NowNanos();
  if (!Send(bytes.data(), bytes.size())) return -1;
  uint8_t ack[2];
  if (!ReceiveExact(ack, 2, timeout_ms) || ack[0] != bytes[0]) return -1;
  if (ack[1] == gwp::kOkay && reply_size) {
    reply->resize(reply_size);
    if (!ReceiveExact(reply->data(), reply_size, timeout_ms)) return -1;
  }
  return ack[1];
}

// ---------------------------------------------------------------------------
// A unit

FluxBoard::FluxBoard(DeviceIo& io, std::shared_ptr<BoardLink> link, int unit, std::string path)
    : DeviceDrive(io), link_(std::move(link)), unit_(unit), path_(std::move(path)) {
  UnitsTaken()[link_.get()] |= 1u << unit_;
}

FluxBoard::~FluxBoard() {
  if (link_->selected == unit_ && link_->motor[unit_]) link_->Command(Cmd(gwp::kMotor, {uint8_t(unit_), 0}), nullptr, 0, 500);
  link_->motor[unit_] = false;
  UnitsTaken()[link_.get()] &= ~(1u << unit_);
}

bool FluxBoard::Start(std::string* error) {
  const int ack = Timed([&] { return link_->Command(Cmd(gwp::kSetBusType, {gwp::kBusIbmPc})); });
  if (ack != gwp::kOkay) {
    *error = path_ + ": the flux board does not take the PC drive bus (answer " + std::to_string(ack) + ")";
    return false;
  }
  return true;
}

std::string FluxBoard::Describe() const {
  const BoardInfo& i = link_->Info();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.3g MHz", i.sample_freq / 1e6);
  return path_ + ": flux board (Greaseweazle protocol) firmware " + std::to_string(i.fw_major) + "." +
         std::to_string(i.fw_minor) + ", model " + std::to_string(i.hw_model) + "." + std::to_string(i.hw_submodel) +
         ", sample clock " + clock + ", drive " + std::to_string(unit_) + " on its cable";
}

uint16_t FluxBoard::Rpm() const {
  if (type_given_ || !rpm_measured_) return drive_type_ == 2 ? 360 : 300;
  return revolution_s_ < 0.183 ? 360 : 300;
}

void FluxBoard::CheckSpeed() {
  if (!type_given_ || !rpm_measured_ || speed_said_) return;
  const double rpm = 60.0 / revolution_s_;
  if (std::abs(rpm - Rpm()) / Rpm() < 0.05) return;
  speed_said_ = true;
  char line[160];
  std::snprintf(line, sizeof line, ": drive %d turns at %.0f rpm, not the %u rpm of the drive type given for it; ",
                unit_, rpm, unsigned(Rpm()));
  Say(path_ + line + "say which drive is on the cable with --drive-a or --drive-b");
}

int FluxBoard::Ready() {
  BoardLink& l = *link_;
  // The board's watchdog lets the drive go after a while without commands.
  if (l.last_command_ns && io_.NowNanos() - l.last_command_ns > kWatchdogNs) {
    l.selected = -1;
    l.motor[0] = l.motor[1] = false;
  }
  if (l.selected != unit_) {
    const int ack = l.Command(Cmd(gwp::kSelect, {uint8_t(unit_)}));
    if (ack != gwp::kOkay) return ack;
    l.selected = unit_;
  }
  if (!l.motor[unit_]) {
    const int ack = l.Command(Cmd(gwp::kMotor, {uint8_t(unit_), 1}), nullptr, 0, 5000);
    if (ack != gwp::kOkay) return ack;
    l.motor[unit_] = true;
  }
  return gwp::kOkay;
}

int FluxBoard::Position(int pos, uint8_t head) {
  BoardLink& l = *link_;
  int ack = Ready();
  if (ack != gwp::kOkay) return ack;
  if (l.cylinder[unit_] != pos) {
    l.cylinder[unit_] = -1;
    ack = l.Command(Cmd(gwp::kSeek, {uint8_t(int8_t(pos))}), nullptr, 0, 5000);
    if (ack != gwp::kOkay) return ack;
    l.cylinder[unit_] = pos;
  }
  if (l.head != head) {
    ack = l.Command(Cmd(gwp::kHead, {head}));
    if (ack != gwp::kOkay) return ack;
    l.head = head;
  }
  return gwp::kOkay;
}

int FluxBoard::ReadFlux(double revolutions, flux::Flux* out) {
  BoardLink& l = *link_;
  const double hz = l.SampleHz();
  const uint32_t ticks = uint32_t(std::min(revolutions * revolution_s_ * hz, 4e9));
  int ack = -1;
  for (int attempt = 0; attempt < kLinkTries; ++attempt) {
    std::vector<uint8_t> p;
    Put32(&p, ticks);
    Put16(&p, 0);  // no limit of index pulses: the ticks end it
    ack = l.Command(Cmd(gwp::kReadFlux, p));
    if (ack != gwp::kOkay) return ack;
    std::vector<uint8_t> stream;
    if (!l.ReadStream(&stream, 3000)) return -1;
    ack = l.Command(Cmd(gwp::kGetFluxStatus));
    revolutions_read_ += revolutions;
    if (ack == gwp::kFluxOverflow) continue;  // the USB link fell behind: read again
    if (ack != gwp::kOkay) return ack;
    std::string why;
    flux::Flux f;
    if (!flux::DecodeGwStream(stream.data(), stream.size(), hz, &f, nullptr, &why)) return -1;
    if (f.index.size() >= 2) {
      revolution_s_ = double(f.index[1] - f.index[0]) / hz;
      rpm_measured_ = true;
    }
    *out = std::move(f);
    return gwp::kOkay;
  }
  return ack;
}

flux::DecodedTrack FluxBoard::Decode(const flux::Flux& f, uint16_t rate_kbps) const {
  const flux::BitCells cells = flux::FluxToCells(f, flux::CellNs(flux::Encoding::kMfm, rate_kbps));
  flux::DecodedTrack t = flux::DecodeTrack(cells, flux::Encoding::kMfm);
  if (cells.index.empty()) return t;
  // A read starts anywhere: what passed before the first index pulse is
  // counted from the start of the read. Its place on the track is the end
  // of a revolution, so a track rewritten from this keeps its order.
  double rev = double(cells.index.size() >= 2 ? cells.index[1] - cells.index[0]
                                              : flux::RevolutionCells(flux::Encoding::kMfm, rate_kbps, Rpm()));
  if (cells.index.size() < 2 && rpm_measured_) rev *= revolution_s_ * Rpm() / 60.0;
  const size_t first = cells.index.front();
  for (flux::FoundSector& s : t.sectors)
    if (s.revolution < 0) s.cell = size_t(std::max(0.0, double(s.cell) + rev - double(first)));
  std::stable_sort(t.sectors.begin(), t.sectors.end(),
                   [](const flux::FoundSector& a, const flux::FoundSector& b) { return a.cell < b.cell; });
  return t;
}

machine::LiveOutcome FluxBoard::AckOutcome(int ack) const {
  switch (ack) {
    case gwp::kOkay: return machine::LiveOutcome::kOk;
    case gwp::kNoIndex: return machine::LiveOutcome::kNoMedium;
    case gwp::kWriteProtect: return machine::LiveOutcome::kWriteProtected;
    default: return machine::LiveOutcome::kFault;
  }
}

int FluxBoard::ReadInto(const machine::LiveGeometry& g, uint8_t cylinder, uint8_t head, Cached* c, bool retry_failed) {
  const int pos = g.wide_tracks ? cylinder * 2 : cylinder;
  int ack = Position(pos, head);
  if (ack != gwp::kOkay) return ack;
  c->rate_kbps = Kbps(g.rate);
  c->fresh = false;
  c->track = {};
  ++track_reads_;
  // From anywhere on the disk, a revolution and one sector pass every
  // sector under the head once, whole.
  const double one = 1.0 + 1.0 / std::max<int>(g.sectors, 1) + 0.01;
  flux::Flux f;
  ack = ReadFlux(one, &f);
  if (ack != gwp::kOkay) return ack;
  if (f.index.empty()) return gwp::kNoIndex;
  c->track = Decode(f, c->rate_kbps);
  for (int tries = 0; retry_failed && tries < kReadTries; ++tries) {
    bool all = true;
    for (uint8_t r = 1; r <= g.sectors; ++r) all = all && Readable(Find(c->track, cylinder, head, r));
    if (all) break;
    ack = ReadFlux(1.0 + 1.0 / std::max<int>(g.sectors, 1), &f);
    if (ack != gwp::kOkay) return ack;
    Merge(&c->track, Decode(f, c->rate_kbps));
  }
  std::stable_sort(c->track.sectors.begin(), c->track.sectors.end(),
                   [](const flux::FoundSector& a, const flux::FoundSector& b) { return a.cell < b.cell; });
  return gwp::kOkay;
}

bool FluxBoard::ReadTrack(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                          std::vector<uint8_t>* data, std::vector<machine::LiveOutcome>* outcomes) {
  return Timed([&] {
    data->assign(size_t(geometry.sectors) * 512, 0);
    outcomes->assign(geometry.sectors, machine::LiveOutcome::kFault);
    Cached& c = cache_[Key(cylinder, head)];
    if (!(c.fresh && c.rate_kbps == Kbps(geometry.rate))) {
      const int ack = ReadInto(geometry, cylinder, head, &c, true);
      if (ack != gwp::kOkay) {
        cache_.erase(Key(cylinder, head));
        outcomes->assign(geometry.sectors, AckOutcome(ack));
        if (ack == gwp::kNoIndex) Say(path_ + ": no index pulse from drive " + std::to_string(unit_) +
                                      ": no diskette in it (or the drive is not on the cable's connector for it)");
        return false;
      }
    }
    c.fresh = false;
    bool any = false;
    for (uint8_t r = 1; r <= geometry.sectors; ++r) {
      const flux::FoundSector* s = Find(c.track, cylinder, head, r);
      (*outcomes)[r - 1] = SectorOutcome(s);
      if (s && s->data.size() >= 512) std::copy_n(s->data.begin(), 512, data->begin() + (r - 1) * 512);
      any = any || (s != nullptr);
    }
    return any;
  });
}

int FluxBoard::WriteCells(const flux::BitCells& track_cells) {
  BoardLink& l = *link_;
  // A little more gap than the nominal revolution: a slow drive still gets
  // a whole track; the board stops at the index.
  flux::BitCells cells = track_cells;
  const size_t extra = cells.size() / 50 / 16;
  if (cells.size() >= 16) {
    const size_t base = cells.size() - 16;
    for (size_t k = 0; k < extra; ++k)
      for (size_t i = 0; i < 16; ++i) cells.Push(cells.At(base + i));
  }
  // Cells of the length that makes the track one revolution of this
  // drive as it turns (a drive a little fast gets the track a little
  // denser), as a controller's track fits the drive it is written in.
  flux::FluxOptions fo;
  if (rpm_measured_) fo.speed = std::clamp(60.0 / Rpm() / revolution_s_, 0.95, 1.05);
  const flux::Flux f = flux::CellsToFlux(cells, l.SampleHz(), fo);
  flux::GwWriteOptions o;
  o.tail_ticks = uint32_t(l.SampleHz() * 100e-6);
  const std::vector<uint8_t> stream = flux::EncodeGwWrite(f.intervals, o);
  int ack = -1;
  for (int attempt = 0; attempt < kLinkTries; ++attempt) {
    ack = l.Command(Cmd(gwp::kWriteFlux, {1, 1}));
    if (ack != gwp::kOkay) return ack;
    if (!l.Send(stream.data(), stream.size())) return -1;
    uint8_t done;
    if (!l.ReceiveExact(&done, 1, 5000)) return -1;
    ack = l.Command(Cmd(gwp::kGetFluxStatus));
    if (ack != gwp::kFluxUnderflow) break;  // the host fell behind the board: write again
  }
  return ack;
}

machine::LiveOutcome FluxBoard::WriteSectors(const machine::LiveGeometry& geometry, uint8_t cylinder, uint8_t head,
                                             uint8_t first, uint8_t count, const uint8_t* data, uint8_t* failed) {
  return Timed([&]() -> machine::LiveOutcome {
    *failed = first;
    const uint32_t key = Key(cylinder, head);
    auto it = cache_.find(key);
    if (it == cache_.end() || it->second.rate_kbps != Kbps(geometry.rate)) {
      Cached c;
      const int ack = ReadInto(geometry, cylinder, head, &c, true);
      if (ack != gwp::kOkay) return AckOutcome(ack);
      it = cache_.insert_or_assign(key, std::move(c)).first;
    }
    const Cached& c = it->second;
    // The track as it is, with the new data in its sectors.
    flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, c.rate_kbps, Rpm());
    std::vector<bool> placed(count, false);
    for (const flux::FoundSector& s : c.track.sectors) {
      flux::SectorLayout l;
      l.c = s.c, l.h = s.h, l.r = s.r, l.n = s.n;
      l.data = s.data;
      l.deleted = s.deleted;
      l.bad_data_crc = s.outcome == flux::SectorOutcome::kDataCrcError;
      l.no_data = s.outcome == flux::SectorOutcome::kNoDataMark;
      l.bad_id_crc = s.outcome == flux::SectorOutcome::kIdCrcError;
      if (s.c == cylinder && s.h == head && s.n == 2 && s.r >= first && s.r < first + count &&
          s.outcome != flux::SectorOutcome::kIdCrcError) {
        const size_t i = s.r - first;
        if (placed[i]) continue;
        placed[i] = true;
        l.data.assign(data + i * 512, data + i * 512 + 512);
        l.deleted = l.bad_data_crc = l.no_data = false;
      }
      t.sectors.push_back(std::move(l));
    }
    for (uint8_t i = 0; i < count; ++i)
      if (!placed[i]) {
        *failed = uint8_t(first + i);
        return machine::LiveOutcome::kNotFound;
      }
    // Gap 3 as the sectors lie now.
    std::vector<long> gaps;
    for (size_t i = 1; i < c.track.sectors.size(); ++i) {
      const flux::FoundSector& a = c.track.sectors[i - 1];
      const flux::FoundSector& b = c.track.sectors[i];
      if (a.revolution != b.revolution || b.cell <= a.cell) continue;
      gaps.push_back(long((b.cell - a.cell) / 16) - long(t.sync) * 2 - 16 - t.gap2 - long(128u << a.n));
    }
    long gap3 = 0x54;
    if (!gaps.empty()) {
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      gap3 = std::clamp(gaps[gaps.size() / 2], 1l, 255l);
    }
    flux::EncodedTrack e;
    for (;;) {
      for (flux::SectorLayout& s : t.sectors) s.gap3 = uint8_t(gap3);
      e = flux::EncodeTrack(t);
      if (e.overrun_cells == 0 || gap3 <= 1) break;
      gap3 = std::max(1l, gap3 - long(e.overrun_cells / 16 / t.sectors.size()) - 1);
    }
    const int pos = geometry.wide_tracks ? cylinder * 2 : cylinder;
    machine::LiveOutcome result = machine::LiveOutcome::kDataError;
    for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
      int ack = Position(pos, head);
      if (ack == gwp::kOkay) ack = WriteCells(e.cells);
      if (ack != gwp::kOkay) {
        cache_.erase(key);
        return AckOutcome(ack);
      }
      // Read back: what the controller will find there.
      Cached back;
      ack = ReadInto(geometry, cylinder, head, &back, true);
      if (ack != gwp::kOkay) {
        cache_.erase(key);
        return AckOutcome(ack);
      }
      result = machine::LiveOutcome::kOk;
      for (uint8_t i = 0; i < count && result == machine::LiveOutcome::kOk; ++i) {
        const flux::FoundSector* s = Find(back.track, cylinder, head, uint8_t(first + i));
        if (!Readable(s) || s->data.size() < 512 || !std::equal(s->data.begin(), s->data.begin() + 512, data + i * 512)) {
          *failed = uint8_t(first + i);
          result = machine::LiveOutcome::kDataError;
        }
      }
      back.fresh = true;
      cache_[key] = std::move(back);
      if (result == machine::LiveOutcome::kOk) break;
    }
    return result;
  });
}

machine::LiveOutcome FluxBoard::FormatTrack(const machine::LiveGeometry& geometry, const machine::LiveFormat& format) {
  return Timed([&]() -> machine::LiveOutcome {
    if (format.ids.empty() || format.ids.size() % 4 || format.size_code > 6) return machine::LiveOutcome::kUnsupported;
    const uint16_t kbps = Kbps(format.rate);
    flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, kbps, Rpm());
    for (size_t i = 0; i < format.ids.size(); i += 4) {
      flux::SectorLayout s;
      s.c = format.ids[i], s.h = format.ids[i + 1], s.r = format.ids[i + 2], s.n = format.ids[i + 3];
      s.fill = format.fill;
      s.gap3 = format.gap3;
      t.sectors.push_back(std::move(s));
    }
    const flux::EncodedTrack e = flux::EncodeTrack(t);
    const uint32_t key = Key(format.cylinder, format.head);
    cache_.erase(key);
    const int pos = geometry.wide_tracks ? format.cylinder * 2 : format.cylinder;
    machine::LiveGeometry g = geometry;
    g.rate = format.rate;
    g.sectors = uint8_t(format.ids.size() / 4);
    for (int attempt = 0; attempt < kVerifyTries; ++attempt) {
      int ack = Position(pos, format.head);
      if (ack == gwp::kOkay) ack = WriteCells(e.cells);
      if (ack != gwp::kOkay) return AckOutcome(ack);
      Cached back;
      ack = ReadInto(g, format.cylinder, format.head, &back, false);
      if (ack != gwp::kOkay) return AckOutcome(ack);
      // Every ID as given, with a good field of fill behind it.
      bool good = e.overrun_cells == 0;
      for (size_t i = 0; good && i < format.ids.size(); i += 4) {
        const uint8_t c = format.ids[i], h = format.ids[i + 1], r = format.ids[i + 2], n = format.ids[i + 3];
        good = std::any_of(back.track.sectors.begin(), back.track.sectors.end(), [&](const flux::FoundSector& s) {
          return s.c == c && s.h == h && s.r == r && s.n == n && s.outcome == flux::SectorOutcome::kOk;
        });
      }
      back.fresh = true;
      cache_[key] = std::move(back);
      if (good) return machine::LiveOutcome::kOk;
      if (e.overrun_cells) break;  // the layout does not fit the track: another try makes no room
    }
    return machine::LiveOutcome::kDataError;
  });
}

// ---------------------------------------------------------------------------
// The lines and the medium

bool FluxBoard::Present(bool* changed) {
  BoardLink& l = *link_;
  *changed = false;
  if (Ready() != gwp::kOkay) return false;
  if (has_change_pin_) {
    std::vector<uint8_t> level;
    int ack = l.Command(Cmd(gwp::kGetPin, {gwp::kPinDiskChange}), &level, 1);
    if (ack == gwp::kBadPin) {
      has_change_pin_ = false;
    } else if (ack == gwp::kOkay) {
      // A quiet line: the disk that was in still is (at the first look: one is in).
      if (level[0] != 0) return looked_ ? state_.present : true;
      // A step clears the line when a disk is in; it stays low while the drive is empty.
      if (l.Command(Cmd(gwp::kNoClickStep), nullptr, 0, 3000) != gwp::kOkay) return false;
      ack = l.Command(Cmd(gwp::kGetPin, {gwp::kPinDiskChange}), &level, 1);
      const bool in = ack == gwp::kOkay && level[0] != 0;
      *changed = in || state_.present;
      return in;
    } else {
      return false;
    }
  }
  // No change line: index pulses are the disk turning.
  flux::Flux f;
  const int ack = ReadFlux(1.2, &f);
  const bool in = ack == gwp::kOkay && !f.index.empty();
  *changed = in != state_.present;
  return in;
}

machine::LiveGeometry FluxBoard::LookAtMedium() {
  cache_.clear();
  machine::LiveGeometry g;
  if (Position(0, 0) != gwp::kOkay) return g;
  flux::Flux f;
  // Two index pulses: the drive's speed, and a whole track to decode.
  if (ReadFlux(2.05, &f) != gwp::kOkay || f.index.empty()) return g;
  // The rates a disk in this drive is written at, the likeliest first.
  std::vector<uint16_t> rates;
  if (!type_given_) {
    rates = Rpm() == 360 ? std::vector<uint16_t>{500, 300} : std::vector<uint16_t>{500, 250, 1000, 300};
    if (rpm_measured_ && Rpm() == 360) drive_type_ = 2;
  } else {
    CheckSpeed();
    switch (drive_type_) {
      case 1: rates = {250}; break;            // 360 KB
      case 2: rates = {500, 300}; break;       // 1.2 MB: a 360 KB disk at 300 kbit/s
      case 3: rates = {250}; break;            // 720 KB
      case 5: rates = {1000, 500, 250}; break; // 2.88 MB
      default: rates = {500, 250}; break;      // 1.44 MB
    }
  }
  for (uint16_t kbps : rates) {
    flux::DecodedTrack t = Decode(f, kbps);
    uint8_t top = 0;
    for (const flux::FoundSector& s : t.sectors)
      if (s.c == 0 && s.h == 0 && s.n == 2 && s.outcome != flux::SectorOutcome::kIdCrcError) top = std::max(top, s.r);
    if (top == 0) continue;
    g.rate = RateCode(kbps);
    g.sectors = top;
    g.wide_tracks = Rpm() == 360 && kbps == 300;
    g.heads = 2;
    g.cylinders = g.wide_tracks || drive_type_ == 1 ? 40 : 80;
    // The boot sector's numbers, when they agree with the track.
    if (const flux::FoundSector* boot = Find(t, 0, 0, 1); Readable(boot) && boot->data.size() >= 512) {
      const uint8_t* b = boot->data.data();
      const unsigned bps = b[11] | b[12] << 8, spt = b[24] | b[25] << 8, heads = b[26] | b[27] << 8;
      const unsigned total = b[19] | b[20] << 8;
      if (bps == 512 && spt == top && (heads == 1 || heads == 2) && total && total % (spt * heads) == 0 &&
          total / (spt * heads) >= 40 && total / (spt * heads) <= 84) {
        g.heads = uint8_t(heads);
        g.cylinders = uint8_t(total / (spt * heads));
      }
    }
    Cached c;
    c.rate_kbps = kbps;
    c.track = std::move(t);
    c.fresh = true;
    cache_[Key(0, 0)] = std::move(c);
    break;
  }
  return g;
}

machine::LiveState FluxBoard::Poll() {
  return Timed([&] {
    const bool was = state_.present;
    const uint64_t now = io_.NowNanos();
    bool changed = false;
    // Without a change line an empty drive costs a read each look: now and then.
    if (has_change_pin_ || was || !last_look_ns_ || now - last_look_ns_ >= kEmptyLookNs) {
      last_look_ns_ = now;
      const bool in = Present(&changed);
      looked_ = true;
      if (in && (changed || !was)) {
        state_.geometry = LookAtMedium();
        changed = true;
      }
      if (!in) {
        state_.geometry = {};
        cache_.clear();
      }
      state_.present = in;
      if (in) {
        std::vector<uint8_t> level;
        const int ack = link_->Command(Cmd(gwp::kGetPin, {gwp::kPinWriteProtect}), &level, 1);
        state_.write_protected = ack == gwp::kOkay && level[0] == 0;
      } else {
        state_.write_protected = false;
      }
    }
    machine::LiveState s = state_;
    s.changed = changed || s.present != was;
    return s;
  });
}

// ---------------------------------------------------------------------------
// Finding boards

bool IsSerialTty(const FileInfo& info) {
  if (info.kind != FileInfo::kCharDevice) return false;
  // 4 serial ports, 136-143 pseudo-terminal slaves, 166 USB modems (ttyACM),
  // 188 USB serial adapters (ttyUSB).
  return info.major == 4 || (info.major >= 136 && info.major <= 143) || info.major == 166 || info.major == 188;
}

std::string FindBoardTty(DeviceIo& io, const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root + "/sys/class/tty", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("ttyACM", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  auto read = [&](const fs::path& p) {
    std::string t;
    if (!io.ReadSmallFile(p.string(), &t)) return std::string();
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
  };
  for (const std::string& n : names) {
    std::error_code lec;
    fs::path dir = fs::canonical(root + "/sys/class/tty/" + n + "/device", lec);
    if (lec) continue;
    // The interface, then the USB device that holds the identity.
    for (int up = 0; up < 3 && !dir.empty(); ++up, dir = dir.parent_path()) {
      const std::string vendor = read(dir / "idVendor"), product = read(dir / "idProduct");
      if (vendor.empty()) continue;
      unsigned v = 0, p = 0;
      std::sscanf(vendor.c_str(), "%x", &v);
      std::sscanf(product.c_str(), "%x", &p);
      const bool named = read(dir / "product").find("Greaseweazle") != std::string::npos;
      if (v == gwp::kVendor && (p == gwp::kProduct || (p == gwp::kOldProduct && named))) return "/dev/" + n;
      break;
    }
  }
  return "";
}

int NextFreeUnit(const BoardLink* link) {
  const unsigned taken = UnitsTaken().count(link) ? UnitsTaken()[link] : 0;
  for (int u = 0; u < 2; ++u)
    if (!(taken & (1u << u))) return u;
  return -1;
}

}  // namespace realdrive
