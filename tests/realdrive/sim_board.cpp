// The simulated flux board (see sim_board.h).
#include "realdrive/sim_board.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "flux/gw_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "realdrive/flux_board.h"

namespace realdrive::testing {

SimDisk DiskFromImage(const std::vector<uint8_t>& image, const SimImageShape& s, double sample_hz) {
  SimDisk d;
  d.rev_ticks = uint32_t(sample_hz * 60 / s.rpm);
  const size_t rev_bytes = flux::RevolutionCells(flux::Encoding::kMfm, s.rate_kbps, s.rpm) / 16;
  const long room = (long(rev_bytes) - 146 - 40) / s.sectors - 574;
  const uint8_t gap3 = uint8_t(std::clamp(room, 1l, 108l));
  for (uint8_t c = 0; c < s.cylinders; ++c)
    for (uint8_t h = 0; h < s.heads; ++h) {
      flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, s.rate_kbps, s.rpm);
      for (uint8_t r = 1; r <= s.sectors; ++r) {
        flux::SectorLayout sec;
        sec.c = c, sec.h = h, sec.r = r, sec.n = 2, sec.gap3 = gap3;
        const size_t at = ((size_t(c) * s.heads + h) * s.sectors + (r - 1)) * 512;
        if (at + 512 <= image.size()) sec.data.assign(image.begin() + long(at), image.begin() + long(at + 512));
        sec.deleted = std::find(s.deleted.begin(), s.deleted.end(), unsigned(at / 512)) != s.deleted.end();
        t.sectors.push_back(sec);
      }
      const flux::EncodedTrack e = flux::EncodeTrack(t);
      const flux::Flux f = flux::CellsToFlux(e.cells, sample_hz);
      std::vector<uint32_t> places;
      uint64_t at = 0;
      for (uint32_t v : f.intervals) {
        at += v;
        if (at < d.rev_ticks) places.push_back(uint32_t(at));
      }
      d.tracks[(s.wide ? c * 2 : c) * 2 + h] = std::move(places);
    }
  return d;
}

SimDisk BlankDisk(uint16_t rpm, double sample_hz) {
  SimDisk d;
  d.rev_ticks = uint32_t(sample_hz * 60 / rpm);
  return d;
}

SimBoard::SimBoard(const Options& options) : o_(options), rng_(options.seed) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
  path_ = ptsname(master_);
  // Held open, so the host's close and reopen of the line leaves the pty up.
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { Loop(); });
}

SimBoard::~SimBoard() {
  stop_ = true;
  thread_.join();
  close(slave_);
  close(master_);
}

uint32_t SimBoard::Random() {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  return rng_;
}

void SimBoard::Insert(int unit, SimDisk disk) {
  std::lock_guard<std::mutex> l(mu_);
  units_[unit].present = true;
  units_[unit].disk = std::move(disk);
  units_[unit].change = true;
  units_[unit].weak.clear();
}
void SimBoard::Eject(int unit) {
  std::lock_guard<std::mutex> l(mu_);
  units_[unit].present = false;
  units_[unit].change = true;
}
SimDisk SimBoard::Disk(int unit) {
  std::lock_guard<std::mutex> l(mu_);
  return units_[unit].disk;
}
bool SimBoard::HasDisk(int unit) {
  std::lock_guard<std::mutex> l(mu_);
  return units_[unit].present;
}
void SimBoard::SetWriteProtected(int unit, bool on) {
  std::lock_guard<std::mutex> l(mu_);
  units_[unit].disk.write_protected = on;
}
void SimBoard::Damage(int unit, int track, double from, double to) {
  std::lock_guard<std::mutex> l(mu_);
  SimDisk& d = units_[unit].disk;
  const uint32_t a = uint32_t(from * d.rev_ticks), b = uint32_t(to * d.rev_ticks);
  std::erase_if(d.tracks[track], [&](uint32_t p) { return p >= a && p < b; });
}
void SimBoard::Weak(int unit, int track, double from, double to, int reads) {
  std::lock_guard<std::mutex> l(mu_);
  units_[unit].weak.push_back({track, from, to, reads});
}
void SimBoard::OverflowOnce() {
  std::lock_guard<std::mutex> l(mu_);
  overflow_once_ = true;
}
void SimBoard::UnderflowOnce() {
  std::lock_guard<std::mutex> l(mu_);
  underflow_once_ = true;
}
SimBoard::Counts SimBoard::Count() {
  std::lock_guard<std::mutex> l(mu_);
  return counts_;
}

void SimBoard::Reply(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stop_) {
    const ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, 50);
  }
}

void SimBoard::Loop() {
  std::vector<uint8_t> in;
  uint8_t buf[65536];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t r = read(master_, buf, sizeof buf);
    if (r <= 0) continue;
    in.insert(in.end(), buf, buf + r);
    std::lock_guard<std::mutex> l(mu_);
    Handle(in);
  }
}

void SimBoard::Handle(std::vector<uint8_t>& in) {
  namespace g = realdrive::gwp;
  for (;;) {
    if (in_write_) {
      auto end = std::find(in.begin(), in.end(), uint8_t(0));
      if (end == in.end()) return;
      write_stream_.assign(in.begin(), end + 1);
      in.erase(in.begin(), end + 1);
      in_write_ = false;
      last_status_ = WriteTrack(write_stream_);
      Reply({0});
      continue;
    }
    if (in.size() < 2 || in.size() < in[1]) return;
    const std::vector<uint8_t> c(in.begin(), in.begin() + in[1]);
    in.erase(in.begin(), in.begin() + c[1]);
    ++counts_.commands;
    const uint8_t cmd = c[0];
    auto ack = [&](uint8_t a, std::vector<uint8_t> more = {}) {
      more.insert(more.begin(), {cmd, a});
      Reply(more);
    };
    Unit* u = selected_ >= 0 ? &units_[selected_] : nullptr;
    // Time passes between commands: the disk is somewhere else.
    for (Unit& x : units_)
      if (x.disk.rev_ticks) x.angle = std::fmod(x.angle + Random() % x.disk.rev_ticks, x.disk.rev_ticks);
    switch (cmd) {
      case g::kGetInfo: {
        std::vector<uint8_t> info(32, 0);
        if (c.size() >= 3 && c[2] == 0) {
          info[0] = 1, info[1] = 6, info[2] = 1, info[3] = g::kNoClickStep;
          const uint32_t hz = uint32_t(o_.sample_hz);
          for (int i = 0; i < 4; ++i) info[size_t(4 + i)] = uint8_t(hz >> (8 * i));
          info[8] = 4, info[9] = 1, info[10] = 1;
        }
        ack(g::kOkay, info);
        break;
      }
      case g::kSetBusType:
        bus_ = c.size() >= 3 && (c[2] == 1 || c[2] == 2);
        ack(bus_ ? g::kOkay : g::kBadCommand);
        break;
      case g::kSelect:
        if (!bus_) ack(g::kNoBus);
        else if (c.size() < 3 || c[2] > 1) ack(g::kBadUnit);
        else selected_ = c[2], ack(g::kOkay);
        break;
      case g::kDeselect: selected_ = -1, ack(g::kOkay); break;
      case g::kMotor:
        if (!bus_) ack(g::kNoBus);
        else if (c.size() < 4 || c[2] > 1) ack(g::kBadUnit);
        else units_[c[2]].motor = c[3] != 0, ack(g::kOkay);
        break;
      case g::kSeek:
      case g::kNoClickStep:
        if (!u) {
          ack(g::kNoUnit);
          break;
        }
        if (cmd == g::kSeek) {
          const int cyl = c.size() == 4 ? int(int16_t(c[2] | c[3] << 8)) : int(int8_t(c[2]));
          if (cyl < -8 || cyl > 85) {
            ack(g::kBadCylinder);
            break;
          }
          u->cylinder = std::max(cyl, 0);
        }
        if (u->present) u->change = false;
        ack(g::kOkay);
        break;
      case g::kHead: head_ = c[2] & 1, ack(g::kOkay); break;
      case g::kSetParams:
        for (size_t i = 3; i < c.size() && i - 3 < params_.size(); ++i) params_[i - 3] = c[i];
        ack(g::kOkay);
        break;
      case g::kGetParams:
        ack(g::kOkay, std::vector<uint8_t>(params_.begin(), params_.begin() + std::min<size_t>(c[3], params_.size())));
        break;
      case g::kGetPin: {
        if (!u) {
          ack(g::kNoUnit);
          break;
        }
        const uint8_t pin = c[2];
        if (pin == g::kPinWriteProtect) ack(g::kOkay, {uint8_t(u->present && u->disk.write_protected ? 0 : 1)});
        else if (pin == g::kPinDiskChange && o_.change_pin) ack(g::kOkay, {uint8_t(u->change ? 0 : 1)});
        else ack(g::kBadPin);
        break;
      }
      case g::kReadFlux: {
        if (!u) {
          ack(g::kNoUnit);
          break;
        }
        const uint32_t ticks = uint32_t(c[2] | c[3] << 8 | c[4] << 16 | uint32_t(c[5]) << 24);
        const uint16_t max_index = uint16_t(c[6] | c[7] << 8);
        ++counts_.read_flux;
        ack(g::kOkay);
        Reply(ReadTrack(ticks, max_index, &last_status_));
        break;
      }
      case g::kWriteFlux:
        if (!u) {
          ack(g::kNoUnit);
          break;
        }
        if (u->present && u->disk.write_protected) {
          ++counts_.writes_refused;
          ack(g::kWriteProtect);
          break;
        }
        ack(g::kOkay);
        in_write_ = true;
        break;
      case g::kGetFluxStatus: ack(last_status_), last_status_ = g::kOkay; break;
      case g::kReset:
        selected_ = -1, bus_ = false;
        for (Unit& x : units_) x.motor = false;
        ack(g::kOkay);
        break;
      default: ++counts_.unknown, ack(g::kBadCommand); break;
    }
  }
}

std::vector<uint8_t> SimBoard::ReadTrack(uint32_t ticks, uint16_t max_index, uint8_t* status) {
  Unit& u = units_[selected_];
  flux::Flux f;
  f.sample_hz = o_.sample_hz;
  if (!u.present || !u.motor) {
    *status = gwp::kNoIndex;
    return {0};
  }
  const double speed = o_.speed[selected_];
  const double rev = u.disk.rev_ticks;
  const int key = u.cylinder * 2 + head_;
  static const std::vector<uint32_t> kNone;
  auto found = u.disk.tracks.find(key);
  const std::vector<uint32_t>& places = found == u.disk.tracks.end() ? kNone : found->second;
  std::vector<Weakness*> weak;
  for (Weakness& w : u.weak)
    if (w.track == key && w.reads > 0) weak.push_back(&w), --w.reads;
  const double jitter = o_.jitter_ns * 1e-9 * o_.sample_hz;
  // Places of the turning disk from `angle` on, as time at this speed.
  const double start = u.angle;
  const double end_angle = start + (ticks ? double(ticks) * speed : 3 * rev);
  double last = 0;
  uint64_t last_tick = 0;
  unsigned indexes = 0;
  size_t i = size_t(std::lower_bound(places.begin(), places.end(), uint32_t(start)) - places.begin());
  double base = 0;  // the start of the revolution place i lies in
  if (i == places.size()) i = 0, base += rev;
  double next_index = rev;
  for (;;) {
    const double a = places.empty() ? 1e300 : base + places[i];
    if (next_index <= a) {
      if (next_index > end_angle) break;
      f.index.push_back(uint64_t((next_index - start) / speed));
      next_index += rev;
      if (max_index && ++indexes >= max_index) break;
      continue;
    }
    if (a > end_angle) break;
    const double frac = places[i] / rev;
    double t = (a - start) / speed + (double(Random() % 2001) / 1000.0 - 1.0) * jitter;
    for (Weakness* w : weak)
      if (frac >= w->from && frac < w->to) t += (double(Random() % 2001) / 1000.0 - 1.0) * 0.7 * o_.sample_hz * 1e-6;
    if (t < last + 1) t = last + 1;
    last = t;
    const uint64_t tick = uint64_t(t);
    if (tick > last_tick) {
      f.intervals.push_back(uint32_t(tick - last_tick));
      last_tick = tick;
    }
    if (++i == places.size()) i = 0, base += rev;
  }
  const double spent = ticks && !(max_index && indexes >= max_index) ? double(ticks) : (std::min(end_angle, next_index - rev) - start) / speed;
  counts_.revolutions_read += spent * speed / rev;
  u.angle = std::fmod(start + spent * speed, rev);
  if (o_.real_time) std::this_thread::sleep_for(std::chrono::nanoseconds(uint64_t(spent / o_.sample_hz * 1e9)));
  *status = gwp::kOkay;
  if (overflow_once_) {
    overflow_once_ = false;
    ++counts_.overflows;
    *status = gwp::kFluxOverflow;
    f.intervals.resize(f.intervals.size() / 3);
    f.index.clear();
  }
  return flux::EncodeGwRead(f);
}

uint8_t SimBoard::WriteTrack(const std::vector<uint8_t>& stream) {
  Unit& u = units_[selected_];
  ++counts_.write_flux;
  flux::Flux f;
  std::string why;
  if (!flux::DecodeGwStream(stream.data(), stream.size(), o_.sample_hz, &f, nullptr, &why)) return gwp::kBadCommand;
  if (!u.present || !u.motor) return gwp::kNoIndex;
  if (underflow_once_) {
    underflow_once_ = false;
    ++counts_.underflows;
    return gwp::kFluxUnderflow;
  }
  const double speed = o_.speed[selected_];
  const uint32_t rev = u.disk.rev_ticks;
  std::vector<uint32_t> written;
  double at = 0;
  // The last interval only ends the write: its transition is not recorded.
  for (size_t i = 0; i + 1 < f.intervals.size(); ++i) {
    at += f.intervals[i] * speed;
    if (at >= rev) break;
    written.push_back(uint32_t(at));
  }
  const uint32_t end = uint32_t(std::min<double>(at, rev));
  std::vector<uint32_t>& track = u.disk.tracks[u.cylinder * 2 + head_];
  for (uint32_t p : track)
    if (p >= end) written.push_back(p);
  track = std::move(written);
  std::erase_if(u.weak, [&](const Weakness& w) { return w.track == u.cylinder * 2 + head_; });
  if (o_.real_time) std::this_thread::sleep_for(std::chrono::nanoseconds(uint64_t(rev / speed / o_.sample_hz * 1e9)));
  return gwp::kOkay;
}

}  // namespace realdrive::testing
