// Flux image files: each track decoded into the medium's sectors, and the
// medium encoded back into a track a revolution long.
#include "machine/flux_image.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "flux/hfe_file.h"
#include "flux/kryoflux_stream.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "flux/scp_file.h"
#include "machine/disk_formats.h"

namespace machine {

namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

struct Rate {
  uint8_t code;
  uint16_t kbps;
};
constexpr Rate kRates[] = {{kRate500, 500}, {kRate250, 250}, {kRate300, 300}, {kRate1000, 1000}};

uint16_t KbpsOf(uint8_t code) { return uint16_t(RateBitsPerSecond(code) / 1000); }

// The nearest controller rate to a bit rate in kbit/s.
Rate NearestRate(double kbps) {
  Rate best = kRates[0];
  for (const Rate& r : kRates)
    if (std::fabs(std::log(kbps / r.kbps)) < std::fabs(std::log(kbps / best.kbps))) best = r;
  return best;
}

uint16_t NominalRpm(double rpm) { return rpm > 330 ? 360 : 300; }

// The rate whose MFM cells the flux fits: most intervals close to 2, 3 or
// 4 cells. Each rate's intervals land between those of its neighbours at
// the others (500 kbit/s flux is 4, 6 and 8 cells at 1 Mbit/s), so the
// right one stands out. False for flux that fits none (an erased track).
bool FluxRate(const flux::Flux& f, Rate* out) {
  if (f.sample_hz <= 0 || f.intervals.size() < 64) return false;
  const size_t n = f.intervals.size();
  const size_t step = std::max<size_t>(1, n / 8192);
  const double ns_per_tick = 1e9 / f.sample_hz;
  size_t best_hits = 0, sampled = 0;
  for (const Rate& r : kRates) {
    const double cell = flux::CellNs(flux::Encoding::kMfm, r.kbps);
    size_t hits = 0;
    sampled = 0;
    for (size_t i = 0; i < n; i += step, ++sampled) {
      const double q = f.intervals[i] * ns_per_tick / cell;
      const double whole = std::round(q);
      if (whole >= 2 && whole <= 4 && std::fabs(q - whole) < 0.25) ++hits;
    }
    if (hits > best_hits) {
      best_hits = hits;
      *out = r;
    }
  }
  return best_hits * 2 > sampled;
}

// Revolutions a minute from the index pulses, 0 without two of them.
double FluxRpm(const flux::Flux& f) {
  if (f.index.size() < 2 || f.sample_hz <= 0) return 0;
  const double ticks = double(f.index.back() - f.index.front()) / double(f.index.size() - 1);
  return ticks > 0 ? 60.0 * f.sample_hz / ticks : 0;
}

// The sectors `decoded` found, as the medium keeps them, at their cell on
// a revolution of `rev` cells whose first index pulse came at `first_index`.
std::vector<Sector> SectorsOf(flux::DecodedTrack& decoded, uint8_t rate, size_t rev, size_t first_index) {
  std::vector<Sector> out;
  out.reserve(decoded.sectors.size());
  const uint32_t to_data = (mfm::kIdField + mfm::Gap2ForRate(rate) + mfm::kSync) * mfm::kCellsPerByte;
  for (flux::FoundSector& f : decoded.sectors) {
    Sector s;
    s.c = f.c;
    s.h = f.h;
    s.r = f.r;
    s.n = f.n;
    // Before the first pulse the cell counts from the start of the read.
    size_t at = f.revolution < 0 ? f.cell + rev - first_index % rev : f.cell;
    s.id_cell = uint32_t(at % rev);
    s.data_cell = s.id_cell + to_data;
    switch (f.outcome) {
      case flux::SectorOutcome::kOk:
      case flux::SectorOutcome::kDeleted: break;
      case flux::SectorOutcome::kDataCrcError: s.data_crc_error = true; break;
      case flux::SectorOutcome::kNoDataMark: s.no_data = true; break;
      case flux::SectorOutcome::kIdCrcError:
        s.id_crc_error = true;
        s.no_data = true;  // a controller reads no further than a bad ID
        break;
    }
    s.deleted = f.deleted && !s.no_data;
    if (!s.no_data) s.data = std::move(f.data);
    out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const Sector& a, const Sector& b) { return a.id_cell < b.id_cell; });
  return out;
}

// One track of a recording from its cells; false when it holds no ID (an
// unformatted track is no track of the medium).
bool TrackFromCells(const flux::BitCells& cells, Rate rate, uint16_t rpm, int cylinder, int head, ImageTrack* out) {
  flux::DecodedTrack d = flux::DecodeTrack(cells, flux::Encoding::kMfm);
  if (d.no_id) return false;
  size_t rev = flux::RevolutionCells(flux::Encoding::kMfm, rate.kbps, rpm);
  if (cells.index.size() >= 2) rev = (cells.index.back() - cells.index.front()) / (cells.index.size() - 1);
  if (rev == 0) return false;
  out->rate = rate.code;
  out->mfm = true;
  out->cylinder = uint8_t(cylinder);
  out->head = uint8_t(head);
  out->rpm = rpm;
  out->revolution_cells = uint32_t(rev);
  out->sectors = SectorsOf(d, rate.code, rev, cells.index.empty() ? 0 : cells.index.front());
  return true;
}

// An FM track (no MFM ID on it): kept as a track nobody here reads.
bool FmTrack(const flux::BitCells& cells, Rate rate, uint16_t rpm, int cylinder, int head, ImageTrack* out) {
  if (flux::DecodeTrack(cells, flux::Encoding::kFm).no_id) return false;
  out->rate = rate.code;
  out->mfm = false;
  out->cylinder = uint8_t(cylinder);
  out->head = uint8_t(head);
  out->rpm = rpm;
  return true;
}

bool TrackFromFlux(const flux::Flux& f, int cylinder, int head, ImageTrack* out) {
  Rate rate = kRates[0];
  if (!FluxRate(f, &rate)) return false;
  const double measured = FluxRpm(f);
  const uint16_t rpm = measured > 0 ? NominalRpm(measured) : rate.code == kRate300 ? 360 : 300;
  if (TrackFromCells(flux::FluxToCells(f, flux::CellNs(flux::Encoding::kMfm, rate.kbps)), rate, rpm, cylinder, head,
                     out))
    return true;
  return FmTrack(flux::FluxToCells(f, flux::CellNs(flux::Encoding::kFm, rate.kbps)), rate, rpm, cylinder, head, out);
}

// A 40-track disk captured in a 96 tpi drive without double stepping has
// its tracks on the even cylinders only: number them as its own tracks,
// which the medium then places at 96 tpi again.
void NumberWideTracks(std::vector<ImageTrack>* tracks) {
  int top = 0;
  for (const ImageTrack& t : *tracks) {
    if (t.cylinder % 2 != 0 || t.rate == kRate500 || t.rate == kRate1000) return;
    top = std::max<int>(top, t.cylinder);
  }
  if (top < 43 || top > 84) return;
  for (ImageTrack& t : *tracks) t.cylinder = uint8_t(t.cylinder / 2);
}

bool CylinderInRange(int cylinder, std::string* error) {
  if (cylinder < kMaxCylinders) return true;
  SetError(error, "a track on cylinder " + std::to_string(cylinder) + ", beyond the " + std::to_string(kMaxCylinders) +
                      " cylinders a diskette has");
  return false;
}

std::unique_ptr<Disk> DiskFromScp(const std::vector<uint8_t>& bytes, std::string* error) {
  flux::ScpImage img;
  std::string why;
  if (!flux::ReadScp(bytes, &img, &why)) {
    SetError(error, "SuperCard Pro image: " + why);
    return nullptr;
  }
  std::vector<ImageTrack> tracks;
  for (size_t slot = 0; slot < img.tracks.size(); ++slot) {
    ImageTrack t;
    if (!TrackFromFlux(img.tracks[slot], int(slot / 2), int(slot % 2), &t)) continue;
    if (!CylinderInRange(t.cylinder, error)) return nullptr;
    tracks.push_back(std::move(t));
    img.tracks[slot] = {};  // the flux is no longer needed
  }
  if (img.flags & flux::scpflag::kTpi96) NumberWideTracks(&tracks);
  return DiskFromImageTracks(std::move(tracks));
}

std::unique_ptr<Disk> DiskFromHfe(const std::vector<uint8_t>& bytes, std::string* error) {
  flux::HfeImage img;
  std::string why;
  if (!flux::ReadHfe(bytes, &img, &why)) {
    SetError(error, "HFE image: " + why);
    return nullptr;
  }
  if (img.bit_rate_kbps == 0) {
    SetError(error, "HFE image with a bit rate of 0");
    return nullptr;
  }
  const Rate rate = NearestRate(img.bit_rate_kbps);
  const bool fm = img.encoding == flux::hfe::kFm || img.encoding == flux::hfe::kEmuFm;
  std::vector<ImageTrack> tracks;
  for (size_t c = 0; c < img.tracks.size(); ++c) {
    for (int s = 0; s < img.sides && s < 2; ++s) {
      const flux::BitCells& cells = img.tracks[c][size_t(s)].cells;
      if (cells.empty()) continue;
      // The cells of one revolution say how fast the drive turned.
      const double per_rev = double(flux::RevolutionCells(fm ? flux::Encoding::kFm : flux::Encoding::kMfm, rate.kbps, 300));
      const uint16_t rpm = NominalRpm(300.0 * per_rev / double(cells.size()));
      ImageTrack t;
      if (fm ? !FmTrack(cells, rate, rpm, int(c), s, &t) : !TrackFromCells(cells, rate, rpm, int(c), s, &t)) continue;
      if (!CylinderInRange(t.cylinder, error)) return nullptr;
      tracks.push_back(std::move(t));
    }
  }
  auto disk = DiskFromImageTracks(std::move(tracks));
  if (!img.write_allowed) disk->SetWriteProtected(true);
  return disk;
}

// The medium's tracks numbered by their own (48 tpi) tracks in the file, as
// the flux tools keep 40-track disks.
bool IsWide(const Disk& disk) {
  if (disk.Form() != FormFactor::k525 || disk.Tracks().empty()) return false;
  for (const Track& t : disk.Tracks())
    if (t.cylinder % 2 != 0 || t.cylinder > 84 || t.rate == kRate500 || t.rate == kRate1000) return false;
  return true;
}

// The track as it would be recorded: every ID at the cell the medium has
// it, by the gaps in front of it.
flux::EncodedTrack EncodeModelTrack(const Track& t) {
  constexpr uint32_t k = mfm::kCellsPerByte;
  flux::TrackLayout L = flux::StandardTrack(flux::Encoding::kMfm, KbpsOf(t.rate), t.rpm ? t.rpm : 300);
  L.gap2 = uint16_t(mfm::Gap2ForRate(t.rate));
  std::vector<const Sector*> order;
  for (const Sector& s : t.sectors) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(), [](const Sector* a, const Sector* b) { return a->id_cell < b->id_cell; });
  if (!order.empty()) {
    const int64_t first = order.front()->id_cell / k;
    const int64_t before_gap1 = int64_t(L.gap4a) + 2 * L.sync + mfm::kMark;
    if (first >= before_gap1) {
      L.gap1 = uint16_t(std::min<int64_t>(first - before_gap1, 0xFFFF));
    } else {
      L.gap1 = 0;
      L.gap4a = uint16_t(std::max<int64_t>(0, first - (2 * L.sync + mfm::kMark)));
    }
  }
  // Where the encoder's next ID mark goes (in bytes), and each gap 3 taken
  // from where the next ID lies. A field the medium keeps shorter than
  // its track form (a missing data field is a whole field of gap when
  // written) pushes what follows later; the next gaps shrink until the
  // IDs are back in place.
  int64_t at = order.empty() ? 0 : int64_t(L.gap4a) + 2 * L.sync + mfm::kMark + L.gap1;
  uint8_t last_gap3 = 0x54;
  for (size_t i = 0; i < order.size(); ++i) {
    const Sector& s = *order[i];
    flux::SectorLayout out;
    out.c = s.c;
    out.h = s.h;
    out.r = s.r;
    out.n = s.n;
    out.data = s.data;
    out.fill = 0;
    out.deleted = s.deleted;
    out.bad_id_crc = s.id_crc_error;
    out.bad_data_crc = s.data_crc_error;
    out.no_data = s.no_data;
    const int64_t size = int64_t(SectorSizeForCode(s.n));
    const int64_t end = at + int64_t(mfm::kIdField) + L.gap2 + L.sync + mfm::kMark + size + mfm::kCrc;
    if (i + 1 < order.size())
      last_gap3 = uint8_t(std::clamp<int64_t>(int64_t(order[i + 1]->id_cell / k) - end - L.sync, 0, 255));
    out.gap3 = last_gap3;
    at = end + last_gap3 + L.sync;
    L.sectors.push_back(std::move(out));
  }
  return flux::EncodeTrack(L);
}

uint8_t ScpDiskType(const Disk& disk) {
  bool hd = false;
  for (const Track& t : disk.Tracks()) hd |= t.rate == kRate500 || t.rate == kRate1000;
  if (disk.Form() == FormFactor::k525) return hd ? 0x32 : 0x30;
  return hd ? 0x33 : 0x31;
}

}  // namespace

bool LooksLikeFluxFile(const uint8_t* data, size_t size) {
  return flux::LooksLikeScp(data, size) || flux::LooksLikeHfe(data, size);
}

std::unique_ptr<Disk> DiskFromFluxFile(const std::vector<uint8_t>& bytes, std::string* error) {
  if (flux::LooksLikeHfe(bytes.data(), bytes.size())) return DiskFromHfe(bytes, error);
  return DiskFromScp(bytes, error);
}

std::unique_ptr<Disk> DiskFromKryoFluxSet(const std::string& directory, std::string* error) {
  std::map<std::pair<int, int>, flux::KryoFluxTrack> set;
  std::string why;
  if (!flux::ReadKryoFluxSet(directory, &set, &why)) {
    SetError(error, "KryoFlux stream set: " + why);
    return nullptr;
  }
  std::vector<ImageTrack> tracks;
  for (auto& [where, track] : set) {
    if (where.second < 0 || where.second > 1) continue;
    if (!CylinderInRange(where.first, error)) return nullptr;
    ImageTrack t;
    if (TrackFromFlux(track.flux, where.first, where.second, &t)) tracks.push_back(std::move(t));
    track.flux = {};
  }
  NumberWideTracks(&tracks);
  return DiskFromImageTracks(std::move(tracks));
}

bool ScpHolds(const Disk& disk) {
  const bool wide = IsWide(disk);
  for (const Track& t : disk.Tracks())
    if (size_t(wide ? t.cylinder / 2 : t.cylinder) * 2 + t.head >= flux::kScpTrackSlots) return false;
  return true;
}

std::vector<uint8_t> DiskToScp(const Disk& disk) {
  const bool wide = IsWide(disk);
  std::vector<flux::Flux> slots(flux::kScpTrackSlots);
  bool rpm360 = false;
  for (const Track& t : disk.Tracks()) {
    const size_t slot = size_t(wide ? t.cylinder / 2 : t.cylinder) * 2 + t.head;
    if (slot >= slots.size()) continue;
    slots[slot] = flux::CellsToFlux(EncodeModelTrack(t).cells, flux::kScpBaseHz);
    rpm360 |= t.rpm == 360;
  }
  flux::ScpWriteOptions o;
  o.disk_type = ScpDiskType(disk);
  o.tpi96 = !wide;
  o.rpm360 = rpm360;
  o.time = int64_t(std::time(nullptr));
  return flux::WriteScp(slots, o);
}

bool HfeHolds(const Disk& disk) {
  const std::vector<Track>& tracks = disk.Tracks();
  for (const Track& t : tracks) {
    if (t.rate != tracks.front().rate || t.rpm != tracks.front().rpm) return false;
    // Both sides' cells of a cylinder in a 16-bit length.
    if (2 * ((t.Cells() + 7) / 8) > 0xFFFF) return false;
  }
  return true;
}

bool DiskToHfe(const Disk& disk, std::vector<uint8_t>* bytes, std::string* error) {
  if (!HfeHolds(disk)) {
    SetError(error, "an HFE file keeps one bit rate and speed for every track, each cylinder in 64 KB");
    return false;
  }
  const bool wide = IsWide(disk);
  flux::HfeImage img;
  const Track* first = disk.Tracks().empty() ? nullptr : &disk.Tracks().front();
  const uint8_t rate = first ? first->rate : kRate500;
  const uint16_t rpm = first ? first->rpm : 300;
  int cylinders = 0, sides = 1;
  for (const Track& t : disk.Tracks()) {
    cylinders = std::max(cylinders, (wide ? t.cylinder / 2 : t.cylinder) + 1);
    if (t.head == 1) sides = 2;
  }
  img.cylinders = uint8_t(cylinders);
  img.sides = uint8_t(sides);
  img.encoding = flux::hfe::kMfm;
  img.bit_rate_kbps = KbpsOf(rate);
  img.rpm = rpm;
  img.interface_mode = rate == kRate1000 ? flux::hfe::kIbmPcEd : rate == kRate500 ? flux::hfe::kIbmPcHd : flux::hfe::kIbmPcDd;
  img.double_step = wide;
  const size_t rev = flux::RevolutionCells(flux::Encoding::kMfm, KbpsOf(rate), rpm);
  for (int c = 0; c < cylinders; ++c) {
    std::array<flux::HfeSide, 2> pair;
    for (int s = 0; s < sides; ++s) {
      const Track* t = disk.FindTrack(uint8_t(wide ? 2 * c : c), uint8_t(s));
      flux::BitCells& cells = pair[size_t(s)].cells;
      if (t) {
        cells = EncodeModelTrack(*t).cells;
      } else {
        // Never formatted: a revolution without a transition.
        cells.PushZeros(rev);
        cells.cell_ns = flux::CellNs(flux::Encoding::kMfm, KbpsOf(rate));
        cells.index = {0};
      }
    }
    img.tracks.push_back(std::move(pair));
  }
  return flux::WriteHfe(img, bytes, error);
}

}  // namespace machine
