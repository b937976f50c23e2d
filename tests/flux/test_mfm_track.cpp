// The track codec: every layout the program formats survives encoding,
// flux with speed error and jitter, the PLL and the decoder bit for bit;
// faults come back as the controller reports them.
#include <gtest/gtest.h>

#include <algorithm>

#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "flux/crc16.h"
#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "state/format_state.h"
#include "track_fixture.h"

namespace {

using flux::Encoding;
using flux::SectorOutcome;
using flux_test::LayoutCase;
using flux_test::MakeLayout;
using namespace trevilon;

constexpr double kBoardHz = 72e6;

// The program's layouts with the gaps its FORMAT TRACK uses.
std::vector<LayoutCase> ProgramLayouts() {
  auto gap = [](uint8_t sectors, uint8_t drive, uint8_t kind, uint8_t cyls) {
    return FormatGapFor(sectors, drive, kind, cyls);
  };
  using namespace formatcode;
  return {
      {"360K", 250, 300, 9, gap(9, k360, kLayoutNormal, 40), 22, false},
      {"360K-in-1.2M", 300, 360, 9, gap(9, k1200, kLayoutNormal, 40), 22, false},
      {"720K", 250, 300, 9, gap(9, k720, kLayoutNormal, 80), 22, false},
      {"1.2M", 500, 360, 15, gap(15, k1200, kLayoutNormal, 80), 22, false},
      {"1.44M", 500, 300, 18, gap(18, k1440, kLayoutNormal, 80), 22, false},
      {"2.88M", 1000, 300, 36, gap(36, k2880, kLayoutNormal, 80), 41, false},
      {"800K-10", 250, 300, 10, gap(10, k720, kLayoutExtraSector, 80), 22, false},
      {"400K-10", 250, 300, 10, gap(10, k360, kLayoutExtraSector, 40), 22, false},
      {"1.28M-16", 500, 360, 16, gap(16, k1200, kLayoutExtraSector, 80), 22, false},
      {"1.52M-19", 500, 300, 19, gap(19, k1440, kLayoutExtraSector, 80), 22, false},
      {"1.6M-20", 500, 300, 20, gap(20, k1440, kLayoutNormal, 80), 22, false},
      {"1.68M-21", 500, 300, 21, gap(21, k1440, kLayoutNormal, 80), 22, true},
      {"2.96M-37", 1000, 300, 37, gap(37, k2880, kLayoutExtraSector, 80), 41, false},
  };
}

flux::DecodedTrack ThroughFlux(const flux::BitCells& cells, const flux::FluxOptions& o, double hz = kBoardHz) {
  flux::Flux f = flux::CellsToFlux(cells, hz, o);
  flux::BitCells back = flux::FluxToCells(f, cells.cell_ns);
  return flux::DecodeTrack(back, Encoding::kMfm);
}

void ExpectAllGood(const flux::TrackLayout& t, const flux::DecodedTrack& d, const std::string& what) {
  ASSERT_EQ(d.sectors.size(), t.sectors.size()) << what;
  for (size_t i = 0; i < t.sectors.size(); ++i) {
    const flux::FoundSector& s = d.sectors[i];
    EXPECT_EQ(s.outcome, SectorOutcome::kOk) << what << " sector " << i;
    EXPECT_EQ(s.r, t.sectors[i].r) << what << " sector " << i;  // in recording order
    EXPECT_EQ(s.c, t.sectors[i].c);
    EXPECT_EQ(s.h, t.sectors[i].h);
    EXPECT_TRUE(s.data == t.sectors[i].data) << what << " sector " << i;
  }
}

TEST(TrackCodec, EveryProgramLayoutFitsARevolution) {
  for (const LayoutCase& lc : ProgramLayouts()) {
    flux::EncodedTrack e = flux::EncodeTrack(MakeLayout(lc, 79, 1));
    EXPECT_EQ(e.overrun_cells, 0u) << lc.name;
    EXPECT_EQ(e.cells.size(), flux::RevolutionCells(Encoding::kMfm, lc.rate_kbps, lc.rpm)) << lc.name;
  }
}

TEST(TrackCodec, EveryProgramLayoutRoundTripsThroughFluxWithSpeedErrorAndJitter) {
  const double speeds[] = {0.97, 1.0, 1.03};
  uint32_t seed = 7;
  for (const LayoutCase& lc : ProgramLayouts()) {
    for (double speed : speeds) {
      const uint8_t cyl = 41, head = 1;
      const uint8_t first = SkewedFirstSector(cyl, head, lc.sectors, lc.sectors);
      flux::TrackLayout t = MakeLayout(lc, cyl, head, first);
      flux::EncodedTrack e = flux::EncodeTrack(t);
      flux::FluxOptions o;
      o.speed = speed;
      o.jitter = 0.10;
      o.seed = seed++;
      ExpectAllGood(t, ThroughFlux(e.cells, o), lc.name + " speed " + std::to_string(speed));
    }
  }
}

TEST(TrackCodec, IdsCarryTheirPlaceFromTheIndex) {
  LayoutCase lc = ProgramLayouts()[4];
  flux::TrackLayout t = MakeLayout(lc, 0, 0);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  flux::DecodedTrack d = flux::DecodeTrack(e.cells, Encoding::kMfm);
  ASSERT_EQ(d.sectors.size(), e.id_cells.size());
  for (size_t i = 0; i < d.sectors.size(); ++i) {
    EXPECT_EQ(d.sectors[i].cell, e.id_cells[i]);
    EXPECT_EQ(d.sectors[i].revolution, 0);
  }
  EXPECT_TRUE(d.index_mark);
  // Gap 4a, sync and index mark, gap 1 and the first ID's sync: 80 + 12 +
  // 4 + 50 + 12 bytes of 16 cells.
  EXPECT_EQ(e.id_cells[0], size_t(158 * 16));
}

TEST(TrackCodec, TheIndexLandsWhereTheRevolutionTurnsThroughThePll) {
  LayoutCase lc = ProgramLayouts()[4];
  flux::EncodedTrack e = flux::EncodeTrack(MakeLayout(lc, 3, 0));
  flux::BitCells two = e.cells;
  two.Append(e.cells);
  flux::FluxOptions o;
  o.speed = 1.02;
  o.jitter = 0.08;
  flux::BitCells back = flux::FluxToCells(flux::CellsToFlux(two, kBoardHz, o), two.cell_ns);
  ASSERT_EQ(back.index.size(), 3u);
  EXPECT_EQ(back.index[0], 0u);
  EXPECT_NEAR(double(back.index[1]), double(e.cells.size()), 2.0);
  EXPECT_NEAR(double(back.index[2]), double(2 * e.cells.size()), 2.0);
  flux::DecodedTrack d = flux::DecodeTrack(back, Encoding::kMfm);
  ASSERT_EQ(d.sectors.size(), 18u);
  for (size_t i = 0; i < 18; ++i) EXPECT_NEAR(double(d.sectors[i].cell), double(e.id_cells[i]), 2.0);
}

TEST(TrackCodec, AWriteSpliceInAGapCostsNothing) {
  LayoutCase lc = ProgramLayouts()[4];
  flux::TrackLayout t = MakeLayout(lc, 10, 0);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  flux::FluxOptions o;
  o.jitter = 0.1;
  // Half a cell of phase lost in the middle of sector 5's gap 3.
  o.splice_cell = e.id_cells[6] - 30 * 16;
  o.splice_shift = 0.45;
  ExpectAllGood(t, ThroughFlux(e.cells, o), "splice");
}

TEST(TrackCodec, AStretchWithNoTransitionsFailsOnlyTheSectorsInIt) {
  LayoutCase lc = ProgramLayouts()[4];
  flux::TrackLayout t = MakeLayout(lc, 20, 1);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  // From the middle of the eighth sector's data to the sync bytes before
  // the tenth sector's ID (eight of its twelve are left to lock on).
  const size_t from = e.id_cells[7] + 400 * 16, to = e.id_cells[9] - 8 * 16;
  for (size_t i = from; i < to; ++i) e.cells.Set(i, false);
  flux::FluxOptions o;
  o.jitter = 0.1;
  o.speed = 1.03;
  flux::DecodedTrack d = ThroughFlux(e.cells, o);
  std::vector<uint8_t> bad, missing;
  for (const flux::SectorLayout& s : t.sectors) {
    auto it = std::find_if(d.sectors.begin(), d.sectors.end(), [&](const flux::FoundSector& f) { return f.r == s.r; });
    if (it == d.sectors.end()) missing.push_back(s.r);
    else if (it->outcome != SectorOutcome::kOk) bad.push_back(s.r);
    else EXPECT_TRUE(it->data == s.data) << int(s.r);
  }
  // Sector 8 loses its data, sector 9 its ID and all; every other sector
  // reads, sector 10 too.
  EXPECT_EQ(bad, (std::vector<uint8_t>{8}));
  EXPECT_EQ(missing, (std::vector<uint8_t>{9}));
}

TEST(TrackCodec, AWeakSectorBadInTheFirstRevolutionIsGoodFromTheSecond) {
  LayoutCase lc = ProgramLayouts()[4];
  flux::TrackLayout t = MakeLayout(lc, 5, 0);
  flux::EncodedTrack good = flux::EncodeTrack(t);
  flux::BitCells weak = good.cells;
  // A few cells of sector 4's data flipped.
  for (size_t i = 0; i < 40; i += 3) weak.Set(good.id_cells[3] + 200 * 16 + i, !weak.At(good.id_cells[3] + 200 * 16 + i));
  flux::DecodedTrack once = flux::DecodeTrack(weak, Encoding::kMfm);
  ASSERT_EQ(once.sectors.size(), 18u);
  EXPECT_EQ(once.sectors[3].outcome, SectorOutcome::kDataCrcError);
  flux::BitCells two = weak;
  two.Append(good.cells);
  flux::FluxOptions o;
  o.jitter = 0.1;
  flux::DecodedTrack d = ThroughFlux(two, o);
  ExpectAllGood(t, d, "two revolutions");
  EXPECT_EQ(d.sectors[3].revolution, 1);
}

struct FaultCase {
  const char* name;
  void (*apply)(flux::SectorLayout&);
  SectorOutcome outcome;
  uint8_t st1, st2;
};

TEST(TrackCodec, EachFaultComesBackAsTheControllerReportsIt) {
  const FaultCase cases[] = {
      {"bad ID CRC", [](flux::SectorLayout& s) { s.bad_id_crc = true; }, SectorOutcome::kIdCrcError, 0x20, 0x00},
      {"bad data CRC", [](flux::SectorLayout& s) { s.bad_data_crc = true; }, SectorOutcome::kDataCrcError, 0x20, 0x20},
      {"no data field", [](flux::SectorLayout& s) { s.no_data = true; }, SectorOutcome::kNoDataMark, 0x01, 0x01},
      {"deleted mark", [](flux::SectorLayout& s) { s.deleted = true; }, SectorOutcome::kDeleted, 0x00, 0x40},
  };
  for (Encoding enc : {Encoding::kMfm, Encoding::kFm}) {
    for (const FaultCase& fc : cases) {
      flux::TrackLayout t = flux::StandardTrack(enc, enc == Encoding::kMfm ? 250 : 500, 300);
      for (uint8_t r = 1; r <= 5; ++r) {
        flux::SectorLayout s;
        s.c = 2;
        s.r = r;
        s.n = enc == Encoding::kMfm ? 2 : 1;
        s.gap3 = 0x1B;
        s.data = flux_test::SectorBytes(2, 0, r, size_t(128) << s.n);
        if (r == 3) fc.apply(s);
        t.sectors.push_back(s);
      }
      flux::EncodedTrack e = flux::EncodeTrack(t);
      ASSERT_EQ(e.overrun_cells, 0u);
      flux::FluxOptions o;
      o.jitter = 0.08;
      o.speed = 0.98;
      flux::Flux f = flux::CellsToFlux(e.cells, 72e6, o);
      flux::DecodedTrack d = flux::DecodeTrack(flux::FluxToCells(f, e.cells.cell_ns), enc);
      ASSERT_EQ(d.sectors.size(), 5u) << fc.name;
      for (const flux::FoundSector& s : d.sectors) {
        if (s.r != 3) {
          EXPECT_EQ(s.outcome, SectorOutcome::kOk) << fc.name;
          EXPECT_TRUE(s.data == t.sectors[s.r - 1u].data);
          continue;
        }
        EXPECT_EQ(s.outcome, fc.outcome) << fc.name << (enc == Encoding::kFm ? " FM" : " MFM");
        const flux::StatusBits st = flux::ControllerStatus(s.outcome);
        EXPECT_EQ(st.st1, fc.st1) << fc.name;
        EXPECT_EQ(st.st2, fc.st2) << fc.name;
        if (fc.outcome == SectorOutcome::kDeleted) {
          EXPECT_TRUE(s.data == t.sectors[2].data);
        }
      }
    }
  }
}

TEST(TrackCodec, ABlankTrackHasNoIdAtAll) {
  flux::TrackLayout t = flux::StandardTrack(Encoding::kMfm, 500, 300);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  flux::DecodedTrack d = flux::DecodeTrack(e.cells, Encoding::kMfm);
  EXPECT_TRUE(d.no_id);
  EXPECT_TRUE(d.sectors.empty());
  EXPECT_TRUE(d.index_mark);
  flux::BitCells nothing;
  nothing.PushZeros(200000);
  EXPECT_TRUE(flux::DecodeTrack(nothing, Encoding::kMfm).no_id);
}

TEST(TrackCodec, ALayoutLongerThanARevolutionLosesItsLastSectorsAtTheIndex) {
  // 37 sectors with the 36-sector table gap, the case the format table
  // shortens the gap for.
  LayoutCase lc{"37-at-0x54", 1000, 300, 37, 0x54, 41, false};
  flux::TrackLayout t = MakeLayout(lc, 0, 0);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  EXPECT_GT(e.overrun_cells, 0u);
  EXPECT_EQ(e.cells.size(), flux::RevolutionCells(Encoding::kMfm, 1000, 300));
  flux::DecodedTrack d = flux::DecodeTrack(e.cells, Encoding::kMfm);
  ASSERT_FALSE(d.sectors.empty());
  EXPECT_EQ(d.sectors.front().r, 1);
  EXPECT_EQ(d.sectors.front().outcome, SectorOutcome::kOk);
  // The last sector is cut: not found whole.
  auto last = std::find_if(d.sectors.begin(), d.sectors.end(), [](const flux::FoundSector& s) { return s.r == 37; });
  EXPECT_TRUE(last == d.sectors.end() || last->outcome != SectorOutcome::kOk);
}

TEST(TrackCodec, MarksAreTheMissingClockPatternsAndTheCrcIsCcitt) {
  // The ID CRC of the 82077 data sheet's example field: A1 A1 A1 FE 00 00 01 02.
  const uint8_t id[] = {0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(flux::Crc16(flux::kCrcPreset, id, sizeof id), 0xCA6F);
  flux::TrackLayout t = flux::StandardTrack(Encoding::kMfm, 500, 300);
  flux::SectorLayout s;
  t.sectors.push_back(s);
  flux::EncodedTrack e = flux::EncodeTrack(t);
  const size_t iam = (80 + 12) * 16, idam = e.id_cells[0];
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e.cells.Get16(iam + 16 * size_t(k)), 0x5224u);
    EXPECT_EQ(e.cells.Get16(idam + 16 * size_t(k)), 0x4489u);
  }
  // FM: the ID mark 0xFE under clock 0xC7.
  flux::TrackLayout fm = flux::StandardTrack(Encoding::kFm, 250, 300);
  fm.sectors.push_back(s);
  flux::EncodedTrack ef = flux::EncodeTrack(fm);
  EXPECT_EQ(ef.cells.Get16(ef.id_cells[0]), 0xF57Eu);
  EXPECT_EQ(ef.cells.Get16((40 + 6) * 16), 0xF77Au);  // index mark 0xFC under 0xD7
}

}  // namespace
