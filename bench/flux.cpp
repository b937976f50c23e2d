// The track codec on a whole 1.44 MB disk, host time, median of the
// rounds:
// - decode: the flux of every track (one revolution, a drive 1 % fast,
//   jitter of a tenth of a cell, about 8 million transitions) through the
//   PLL and the sector decoder; goal 300 ms.
// - scp_load/scp_save, hfe_load/hfe_save: the disk from its file to its
//   sectors and back (file read or written, flux or cells, every sector
//   decoded or encoded), against the program reading and writing the same
//   disk as a raw image (file and medium); goal a ratio of 2.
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

#include "flux/hfe_file.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"
#include "machine/disk_formats.h"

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

std::vector<uint8_t> ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

  // The raw image as the program reads and writes it.
  const std::string raw = (dir / "disk.img").string(), scp = (dir / "disk.scp").string(), hfe = (dir / "disk.hfe").string();
  WriteFile(raw, disk);
  std::vector<double> raw_load, raw_save, scp_load, scp_save, hfe_load, hfe_save;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    std::string err;
    auto medium = machine::DiskFromRaw(ReadFile(raw), &err);
    auto t1 = Clock::now();
    if (!medium) {
      std::fprintf(stderr, "raw load: %s\n", err.c_str());
      return 1;
    }
    auto geometry = machine::RawGeometryOfDisk(*medium);
    WriteFile(raw, machine::DiskToRaw(*medium, *geometry));
    auto t2 = Clock::now();
    raw_load.push_back(Ms(t1 - t0));
    raw_save.push_back(Ms(t2 - t1));

    // SCP: encode, one revolution a track, write; read, decode.
    t0 = Clock::now();
    std::vector<flux::Flux> tracks(flux::kScpTrackSlots);
    for (int t = 0; t < kCylinders * kHeads; ++t)
      tracks[size_t(t)] = flux::CellsToFlux(flux::EncodeTrack(Layout(disk, t / 2, t % 2)).cells, flux::kScpBaseHz);
    WriteFile(scp, flux::WriteScp(tracks, {}));
    t1 = Clock::now();
    flux::ScpImage img;
    if (!flux::ReadScp(ReadFile(scp), &img, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    std::vector<uint8_t> back(disk.size());
    bool ok = true;
    for (int t = 0; t < kCylinders * kHeads; ++t)
      ok &= Place(flux::DecodeTrack(flux::FluxToCells(img.tracks[size_t(t)], 1000), flux::Encoding::kMfm), t / 2, t % 2, &back);
    t2 = Clock::now();
    if (!ok || back != disk) {
      std::fprintf(stderr, "the SCP disk differs\n");
      return 1;
    }
    scp_save.push_back(Ms(t1 - t0));
    scp_load.push_back(Ms(t2 - t1));

    // HFE: cells only.
    t0 = Clock::now();
    flux::HfeImage h;
    h.cylinders = kCylinders;
    h.sides = 2;
    h.bit_rate_kbps = 500;
    h.rpm = 300;
    h.interface_mode = flux::hfe::kIbmPcHd;
    for (int c = 0; c < kCylinders; ++c) {
      std::array<flux::HfeSide, 2> sides;
      for (int s = 0; s < 2; ++s) sides[size_t(s)].cells = flux::EncodeTrack(Layout(disk, c, s)).cells;
      h.tracks.push_back(std::move(sides));
    }
    std::vector<uint8_t> file;
    if (!flux::WriteHfe(h, &file, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    WriteFile(hfe, file);
    t1 = Clock::now();
    flux::HfeImage hin;
    if (!flux::ReadHfe(ReadFile(hfe), &hin, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    std::fill(back.begin(), back.end(), 0);
    for (int c = 0; c < kCylinders; ++c)
      for (int s = 0; s < 2; ++s) ok &= Place(flux::DecodeTrack(hin.tracks[size_t(c)][size_t(s)].cells, flux::Encoding::kMfm), c, s, &back);
    t2 = Clock::now();
    if (!ok || back != disk) {
      std::fprintf(stderr, "the HFE disk differs\n");
      return 1;
    }
    hfe_save.push_back(Ms(t1 - t0));
    hfe_load.push_back(Ms(t2 - t1));
  }
  const double rl = Median(raw_load), rs = Median(raw_save);
  std::printf("case=scp_load ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(scp_load), rl, Median(scp_load) / rl);
  std::printf("case=scp_save ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(scp_save), rs, Median(scp_save) / rs);
  std::printf("case=hfe_load ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(hfe_load), rl, Median(hfe_load) / rl);
  std::printf("case=hfe_save ms=%.1f raw_ms=%.2f ratio=%.1f goal=2\n", Median(hfe_save), rs, Median(hfe_save) / rs);
  fs::remove_all(dir);
  return 0;
}
