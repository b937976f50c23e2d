// From flux to bit cells and back.
//
// FluxToCells is the read channel of a controller: a phase-locked loop
// whose clock starts at the nominal cell and follows the disk. Each
// interval is counted in clock periods (rounded: a transition belongs to
// the cell window it falls in); the difference between where the
// transition fell and where the clock expected it moves the clock's phase
// by `phase_gain` of it at once and its period by `period_gain` of it per
// cell, within `max_drift` of the nominal. That follows what real drives
// do: a spindle a few per cent off speed (the period settles on it within
// a few dozen transitions), a peak shift and jitter of about a tenth of a
// cell (absorbed by the phase), and a write splice, where the phase jumps
// once. A stretch with no transitions at all (more than
// `kMaxLockedCells`) leaves the clock as it was.
//
// CellsToFlux is the write side and the test bench: cells at a given speed
// (1.0 = nominal rpm; 1.03 is a drive 3 % fast, its cells 3 % shorter) with
// each transition moved by up to `jitter` of a cell, uniformly, from a
// seeded generator, and optionally a splice (every transition from a cell
// on moved by a fraction of a cell).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "flux/bit_cells.h"
#include "flux/flux.h"

namespace flux {

struct PllOptions {
  double period_gain = 0.05;
  double phase_gain = 0.65;
  double max_drift = 0.10;
  // A capture whose cells would pass this (8 MB; a revolution is 400000
  // cells at most) is cut there: flux of mostly empty stretches cannot
  // make the cells grow without end.
  size_t max_cells = size_t(1) << 26;
};
inline constexpr uint32_t kMaxLockedCells = 16;

// Cells of nominal length `cell_ns` from `flux`; the index pulses land in
// `index` of the result at the cell the clock had reached.
BitCells FluxToCells(const Flux& flux, double cell_ns, const PllOptions& options = {});

struct FluxOptions {
  double speed = 1.0;
  double jitter = 0.0;  // fraction of a cell, each way
  uint32_t seed = 1;
  size_t splice_cell = 0;  // 0: none
  double splice_shift = 0.0;
  // From these cells on (in order), cells of this many ns (an HFE v3
  // track's bit-rate changes); nullptr: `cell_ns` throughout.
  const std::vector<std::pair<size_t, double>>* zones = nullptr;
};

// The transitions of `cells` (cell length `cells.cell_ns`) as flux sampled
// at `sample_hz`. Index pulses fall at `cells.index` and one more at the
// end of the cells (they are taken as whole revolutions).
Flux CellsToFlux(const BitCells& cells, double sample_hz, const FluxOptions& options = {});

}  // namespace flux
