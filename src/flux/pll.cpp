#include "flux/pll.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace flux {

BitCells FluxToCells(const Flux& flux, double cell_ns, const PllOptions& o) {
  BitCells out;
  out.cell_ns = cell_ns;
  if (flux.sample_hz <= 0 || cell_ns <= 0) return out;
  const double nominal = cell_ns * flux.sample_hz / 1e9;
  const double lo = nominal * (1 - o.max_drift), hi = nominal * (1 + o.max_drift);
  // About 2.5 cells an interval in MFM.
  out.Reserve(size_t(double(flux.intervals.size()) * 2.6) + 64);
  double period = nominal;
  // Ticks from the centre of the cell the clock put the last transition in
  // to that transition; the capture starts half a cell before cell 0.
  double phase = nominal / 2;
  uint64_t now = 0;  // ticks at the last transition
  size_t next_index = 0;
  bool cut = false;
  auto index_cell = [&](uint64_t at) {
    const double s = double(int64_t(at - now)) + phase;
    const long long cell = (long long)out.size() - 1 + (long long)std::floor(0.5 + s / period);
    out.index.push_back(size_t(std::max(0ll, cell)));
  };
  for (uint32_t t : flux.intervals) {
    // Index pulses before this transition: at the cell the clock reached.
    while (next_index < flux.index.size() && flux.index[next_index] < now + t) index_cell(flux.index[next_index++]);
    now += t;
    const double x = double(t) + phase;
    double cells = std::nearbyint(x / period);
    if (cells < 1) cells = 1;
    if (double(out.size()) + cells > double(o.max_cells)) {
      cut = true;
      break;
    }
    if (cells > kMaxLockedCells) {
      out.PushZerosThenOne(size_t(cells) - 1);
      phase = 0;
      continue;
    }
    const double err = x - cells * period;
    period = std::clamp(period + o.period_gain * err / cells, lo, hi);
    phase = err * (1 - o.phase_gain);
    out.PushZerosThenOne(size_t(cells) - 1);
  }
  // Pulses after the last transition (the one that closes the last
  // revolution), unless the capture was cut short.
  while (!cut && next_index < flux.index.size()) index_cell(flux.index[next_index++]);
  return out;
}

Flux CellsToFlux(const BitCells& cells, double sample_hz, const FluxOptions& o) {
  Flux f;
  f.sample_hz = sample_hz;
  const double speed = o.speed > 0 ? o.speed : 1.0;
  // Ticks a cell in the current zone, and where that zone began.
  double cell_ticks = cells.cell_ns * sample_hz / 1e9 / speed;
  double zone_ticks = 0;
  size_t zone_cell = 0, next_zone = 0;
  auto time_of = [&](double cell) { return zone_ticks + (cell - double(zone_cell)) * cell_ticks; };
  auto enter_zones = [&](size_t cell) {
    while (o.zones && next_zone < o.zones->size() && (*o.zones)[next_zone].first <= cell) {
      const size_t at = (*o.zones)[next_zone].first;
      zone_ticks = time_of(double(at));
      zone_cell = at;
      cell_ticks = (*o.zones)[next_zone].second * sample_hz / 1e9 / speed;
      ++next_zone;
    }
  };
  std::mt19937 gen(o.seed);
  std::uniform_real_distribution<double> jit(-o.jitter, o.jitter);
  uint64_t last = 0;
  f.intervals.reserve(cells.size() / 2 + 1);
  std::vector<uint64_t> index_at;
  size_t next_index = 0;
  const std::vector<uint8_t>& bytes = cells.bytes();
  for (size_t byte = 0; byte < bytes.size(); ++byte) {
    uint8_t b = bytes[byte];
    while (b) {
      const int bit = __builtin_clz(uint32_t(b)) - 24;
      b = uint8_t(b & ~(0x80 >> bit));
      const size_t i = byte * 8 + size_t(bit);
      enter_zones(i);
      while (next_index < cells.index.size() && cells.index[next_index] <= i)
        index_at.push_back(uint64_t(std::llround(time_of(double(cells.index[next_index++])))));
      double at = double(i) + 0.5 + (o.jitter > 0 ? jit(gen) : 0.0);
      if (o.splice_cell && i >= o.splice_cell) at += o.splice_shift;
      uint64_t tick = uint64_t(std::llround(std::max(0.0, time_of(at))));
      if (tick <= last) tick = last + 1;
      f.intervals.push_back(uint32_t(tick - last));
      last = tick;
    }
  }
  enter_zones(cells.size());
  while (next_index < cells.index.size())
    index_at.push_back(uint64_t(std::llround(time_of(double(cells.index[next_index++])))));
  index_at.push_back(uint64_t(std::llround(time_of(double(cells.size())))));
  f.index = std::move(index_at);
  return f;
}

}  // namespace flux
