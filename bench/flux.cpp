// The track codec on a whole 1.44 MB disk, host time, median of the
// rounds:
// - decode: the flux of every track (one revolution, a drive 1 % fast,
//   jitter of a tenth of a cell, about 8 million transitions) through the
//   PLL and the sector decoder; goal 300 ms.
// - scp_load/scp_save, hfe_load/hfe_save: the disk through the program's
//   image loader and saver (file read or written, flux or cells, every
//   sector decoded or encoded), against the same loader and saver on the
//   raw image; goal a ratio of 2, which a decode of every transition
//   cannot reach against a copy of bytes: the ratio is printed as it is.
// - board_read: a good 1.44 MB disk read through the simulated board,
//   paced in real time, against the physical bound of one revolution and
//   one sector a track (a read starts wherever the disk is); the simulated
//   drive steps and settles in no time, so the bound has none. Goal 1.05.
// - board_write: every track written with verify: one revolution to
//   write, one and a sector to read back; goal 1.05 of that.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "machine/disk_formats.h"
#include "realdrive/flux_board.h"
#include "realdrive/open_real_drive.h"
#include "realdrive/sim_board.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCylinders = 80, kHeads = 2, kSectors = 18;
constexpr size_t kTrackBytes = kSectors * 512;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void WriteFile(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

flux::TrackLayout Layout(const std::vector<uint8_t>& disk, int c, int h) {
  flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, 500, 300);
  const uint8_t* at = disk.data() + size_t(c * kHeads + h) * kTrackBytes;
  for (int r = 1; r <= kSectors; ++r) {
    flux::SectorLayout s;
    s.c = uint8_t(c);
    s.h = uint8_t(h);
    s.r = uint8_t(r);
    s.gap3 = 0x6C;
    s.data.assign(at + (r - 1) * 512, at + r * 512);
    t.sectors.push_back(std::move(s));
  }
  return t;
}

// Decoded sectors into the disk; false when one is missing or bad.
bool Place(const flux::DecodedTrack& d, int c, int h, std::vector<uint8_t>* disk) {
  int good = 0;
  for (const flux::FoundSector& s : d.sectors) {
    if (s.outcome != flux::SectorOutcome::kOk || s.r < 1 || s.r > kSectors) continue;
    std::copy(s.data.begin(), s.data.end(), disk->begin() + std::ptrdiff_t(size_t(c * kHeads + h) * kTrackBytes + (s.r - 1) * 512u));
    ++good;
  }
  return good == kSectors;
}

// Reads and then writes with verify every track through the simulated
// board paced in real time.
int BoardLines(const std::vector<uint8_t>& disk) {
  realdrive::testing::SimBoard::Options o;
  o.real_time = true;
  o.speed[0] = 1.01;
  realdrive::testing::SimBoard sim(o);
  sim.Insert(0, realdrive::testing::DiskFromImage(disk, {kCylinders, kHeads, kSectors, 500, 300, false}, o.sample_hz));
  std::string err;
  auto m = realdrive::OpenRealDrive(sim.Path(), &err);
  if (!m) {
    std::fprintf(stderr, "board: %s\n", err.c_str());
    return 1;
  }
  auto& board = dynamic_cast<realdrive::FluxBoard&>(*m);
  const machine::LiveGeometry g = m->Poll().geometry;
  if (g.sectors != kSectors) {
    std::fprintf(stderr, "board: the disk was not recognised\n");
    return 1;
  }
  const double rev_s = 0.2 / o.speed[0];
  const int tracks = kCylinders * kHeads;
  const double bound = 1.0 + 1.0 / kSectors;
  std::vector<uint8_t> data;
  std::vector<machine::LiveOutcome> out;
  double revs_before = board.RevolutionsRead();
  auto t0 = Clock::now();
  for (int t = 0; t < tracks; ++t) {
    if (!m->ReadTrack(g, uint8_t(t / 2), uint8_t(t % 2), &data, &out) ||
        !std::equal(data.begin(), data.end(), disk.begin() + std::ptrdiff_t(size_t(t) * kTrackBytes))) {
      std::fprintf(stderr, "board: track %d read wrong\n", t);
      return 1;
    }
  }
  double s = Ms(Clock::now() - t0) / 1000;
  double per_track = s / rev_s / tracks;
  std::printf("case=board_read format=1.44M tracks=%d s=%.2f revs_per_track=%.3f asked_per_track=%.3f bound=%.3f "
              "ratio=%.3f goal=1.05\n",
              tracks, s, per_track, (board.RevolutionsRead() - revs_before) / tracks, bound, per_track / bound);

  const unsigned writes_before = sim.Count().write_flux;
  revs_before = board.RevolutionsRead();
  t0 = Clock::now();
  for (int t = 0; t < tracks; ++t) {
    uint8_t failed = 0;
    const uint8_t* at = disk.data() + size_t(tracks - 1 - t) * kTrackBytes;  // other data than it holds
    if (m->WriteSectors(g, uint8_t(t / 2), uint8_t(t % 2), 1, kSectors, at, &failed) != machine::LiveOutcome::kOk) {
      std::fprintf(stderr, "board: track %d not written (sector %d)\n", t, failed);
      return 1;
    }
  }
  s = Ms(Clock::now() - t0) / 1000;
  per_track = s / rev_s / tracks;
  const double wbound = 1.0 + bound;
  std::printf("case=board_write_verify format=1.44M tracks=%d s=%.2f revs_per_track=%.3f writes_per_track=%.2f "
              "read_back_per_track=%.3f read_back_goal=1.15 bound=%.3f ratio=%.3f goal=1.05\n",
              tracks, s, per_track, double(sim.Count().write_flux - writes_before) / tracks,
              (board.RevolutionsRead() - revs_before) / tracks, wbound, per_track / wbound);
  return 0;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench-flux-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> disk(size_t(kCylinders * kHeads) * kTrackBytes);
  std::mt19937 rng(11);
  for (auto& b : disk) b = uint8_t(rng());

  // The flux of every track, made once.
  std::vector<flux::Flux> fluxes;
  size_t transitions = 0;
  for (int c = 0; c < kCylinders; ++c)
    for (int h = 0; h < kHeads; ++h) {
      flux::FluxOptions o;
      o.speed = 1.01;
      o.jitter = 0.1;
      o.seed = uint32_t(c * 2 + h + 1);
      fluxes.push_back(flux::CellsToFlux(flux::EncodeTrack(Layout(disk, c, h)).cells, 72e6, o));
      transitions += fluxes.back().intervals.size();
    }
  std::vector<double> decode;
  for (int round = 0; round < 5; ++round) {
    std::vector<uint8_t> back(disk.size());
    const auto t0 = Clock::now();
    bool ok = true;
    for (int t = 0; t < kCylinders * kHeads; ++t)
      ok &= Place(flux::DecodeTrack(flux::FluxToCells(fluxes[size_t(t)], 1000), flux::Encoding::kMfm), t / 2, t % 2, &back);
    decode.push_back(Ms(Clock::now() - t0));
    if (!ok || back != disk) {
      std::fprintf(stderr, "the decoded disk differs\n");
      return 1;
    }
  }
  std::printf("case=decode format=1.44M transitions=%zu ms=%.1f goal_ms=300\n", transitions, Median(decode));

  // The raw image, the SCP and the HFE file as the program's loader reads
  // them and its saver writes them (file and medium, every track decoded
  // or encoded).
  const std::string raw = (dir / "disk.img").string(), scp = (dir / "disk.scp").string(), hfe = (dir / "disk.hfe").string();
  WriteFile(raw, disk);
  std::vector<double> raw_load, raw_save, scp_load, scp_save, hfe_load, hfe_save;
  for (int round = 0; round < 5; ++round) {
    std::string err;
    auto t0 = Clock::now();
    auto medium = machine::LoadDiskImage(raw, &err);
    auto t1 = Clock::now();
    if (!medium || !machine::SaveDiskImage(*medium, raw, &err)) {
      std::fprintf(stderr, "raw: %s\n", err.c_str());
      return 1;
    }
    auto t2 = Clock::now();
    raw_load.push_back(Ms(t1 - t0));
    raw_save.push_back(Ms(t2 - t1));
    for (const std::string* file : {&scp, &hfe}) {
      t0 = Clock::now();
      if (!machine::SaveDiskImage(*medium, *file, &err)) {
        std::fprintf(stderr, "%s: %s\n", file->c_str(), err.c_str());
        return 1;
      }
      t1 = Clock::now();
      auto back = machine::LoadDiskImage(*file, &err);
      t2 = Clock::now();
      if (!back || machine::DiskToRaw(*back, *machine::RawGeometryOfDisk(*back)) != disk) {
        std::fprintf(stderr, "the disk from %s differs %s\n", file->c_str(), err.c_str());
        return 1;
      }
      (file == &scp ? scp_save : hfe_save).push_back(Ms(t1 - t0));
      (file == &scp ? scp_load : hfe_load).push_back(Ms(t2 - t1));
    }
  }
  const double rl = Median(raw_load), rs = Median(raw_save);
  std::printf("case=scp_load ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(scp_load), rl, Median(scp_load) / rl);
  std::printf("case=scp_save ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(scp_save), rs, Median(scp_save) / rs);
  std::printf("case=hfe_load ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(hfe_load), rl, Median(hfe_load) / rl);
  std::printf("case=hfe_save ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(hfe_save), rs, Median(hfe_save) / rs);
  fs::remove_all(dir);
  return BoardLines(disk);
}
