// A KryoFlux stream set written by the tests from a medium: each track
// encoded by the codec, its flux at the board's sample clock with a drive
// 2 % slow and jitter, in the board's stream form.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flux/kryoflux_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "machine/disk.h"

namespace testing_support {

// The KryoFlux stream file of `flux` (one revolution, an index at its
// start and its end), as the board's stream writes it.
inline std::vector<uint8_t> KryoFluxStream(const flux::Flux& f) {
  std::vector<uint8_t> out;
  auto le32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  uint32_t pos = 0;
  auto oob = [&](uint8_t type, const std::vector<uint8_t>& payload) {
    out.push_back(0x0D);
    out.push_back(type);
    out.push_back(uint8_t(payload.size()));
    out.push_back(uint8_t(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
  };
  auto index_at = [&](uint32_t position, uint64_t ticks) {
    std::vector<uint8_t> p;
    le32(p, position);
    le32(p, 0);
    le32(p, uint32_t(ticks / 8));
    oob(0x02, p);
  };
  std::string info = "sck=" + std::to_string(f.sample_hz) + ", ick=" + std::to_string(f.sample_hz / 8);
  oob(0x04, std::vector<uint8_t>(info.begin(), info.end()));
  uint64_t now = 0;
  index_at(0, 0);
  for (uint32_t v : f.intervals) {
    while (v >= 0x10000) {
      out.push_back(0x0B);
      ++pos;
      v -= 0x10000;
    }
    if (v >= 0x0E && v <= 0xFF) {
      out.push_back(uint8_t(v));
      ++pos;
    } else if (v < 0x800) {
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
      pos += 2;
    } else {
      out.push_back(0x0C);
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
      pos += 3;
    }
    now += v;
  }
  // The closing pulse in a last value after the final transition.
  out.push_back(0x20);
  index_at(pos, now);
  ++pos;
  std::vector<uint8_t> end;
  le32(end, pos);
  le32(end, 0);
  oob(0x03, end);
  oob(0x0D, {0x0D, 0x0D, 0x0D, 0x0D});
  return out;
}

// Every track of `disk` (sectors of 512 bytes, gap 3 of 0x50) as
// DIR/trackCC.S.raw.
inline void WriteKryoFluxSet(const machine::Disk& disk, const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const machine::Track& t : disk.Tracks()) {
    flux::TrackLayout layout = flux::StandardTrack(flux::Encoding::kMfm, uint16_t(machine::RateBitsPerSecond(t.rate) / 1000), t.rpm);
    for (const machine::Sector& s : t.sectors) {
      flux::SectorLayout l;
      l.c = s.c;
      l.h = s.h;
      l.r = s.r;
      l.data = s.data;
      l.gap3 = 0x50;
      layout.sectors.push_back(l);
    }
    flux::FluxOptions o;
    o.speed = 0.98;
    o.jitter = 0.1;
    o.seed = t.cylinder * 2u + t.head + 1;
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.%d.raw", t.cylinder, t.head);
    const std::vector<uint8_t> bytes =
        KryoFluxStream(flux::CellsToFlux(flux::EncodeTrack(layout).cells, flux::kKryoFluxSampleHz, o));
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

}  // namespace testing_support
