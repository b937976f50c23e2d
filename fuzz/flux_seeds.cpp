// Seeds of the flux fuzz targets, written at build time: a short FM track
// of a few sectors as an SCP image, an HFE image, a KryoFlux stream and a
// board's read stream. Usage: flux_seeds DIR (makes DIR/flux_scp, ...).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flux/gw_stream.h"
#include "flux/hfe_file.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"

namespace {

void Write(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: flux_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Small on purpose: a track at a tenth of the usual speed's length.
  flux::TrackLayout t = flux::StandardTrack(flux::Encoding::kMfm, 250, 3000);
  for (uint8_t r = 1; r <= 2; ++r) {
    flux::SectorLayout s;
    s.r = r;
    s.n = 0;
    s.gap3 = 8;
    s.deleted = r == 2;
    t.sectors.push_back(s);
  }
  flux::BitCells cells = flux::EncodeTrack(t).cells;
  flux::FluxOptions o;
  o.jitter = 0.05;
  std::vector<flux::Flux> tracks(flux::kScpTrackSlots);
  tracks[0] = flux::CellsToFlux(cells, flux::kScpBaseHz, o);
  tracks[1] = tracks[0];
  Write(dir / "flux_scp" / "track.scp", flux::WriteScp(tracks, {}));

  flux::HfeImage h;
  h.cylinders = 1;
  h.sides = 2;
  h.bit_rate_kbps = 250;
  h.rpm = 300;
  h.tracks.resize(1);
  h.tracks[0][0].cells = cells;
  h.tracks[0][1].cells = cells;
  std::vector<uint8_t> file;
  std::string error;
  if (!flux::WriteHfe(h, &file, &error)) return 1;
  Write(dir / "flux_hfe" / "track.hfe", file);
  // A version 3 copy with an index, a skip and a weak byte.
  std::copy_n("HXCHFEV3", 8, file.begin());
  file[1024 + 5] = 0x8F;
  file[1024 + 9] = 0x2F;
  Write(dir / "flux_hfe" / "track-v3.hfe", file);

  // KryoFlux: the same track sampled at its clock, with an index block
  // and an information text.
  flux::Flux kf = flux::CellsToFlux(cells, 24027428.5714285, o);
  std::vector<uint8_t> s;
  const std::string info = "sck=24027428.5714285, ick=3003428.5714285625";
  s.insert(s.end(), {0x0D, 0x04, uint8_t(info.size() + 1), 0});
  s.insert(s.end(), info.begin(), info.end());
  s.push_back(0);
  s.insert(s.end(), {0x0D, 0x02, 12, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
  uint32_t pos = 0;
  for (uint32_t v : kf.intervals) {
    if (v >= 0x0E && v <= 0xFF) {
      s.push_back(uint8_t(v));
      pos += 1;
    } else {
      s.insert(s.end(), {0x0C, uint8_t(v >> 8), uint8_t(v)});
      pos += 3;
    }
  }
  s.insert(s.end(), {0x0D, 0x03, 8, 0, uint8_t(pos), uint8_t(pos >> 8), uint8_t(pos >> 16), uint8_t(pos >> 24), 0, 0, 0, 0});
  s.insert(s.end(), {0x0D, 0x0D, 4, 0, 0x0D, 0x0D, 0x0D, 0x0D});
  Write(dir / "flux_kryoflux" / "track00.0.raw", s);

  flux::Flux gw = flux::CellsToFlux(cells, 72e6, o);
  Write(dir / "flux_gw" / "read.bin", flux::EncodeGwRead(gw));
  return 0;
}
