// The program formats every layout of a drive type onto a blank disk in the
// simulated flux board's drive; the disk is read back through the program
// into a raw image the tools judge, and the flux the board holds is decoded
// apart from the program: every track carries the program's own IDs, in the
// order (and with the skew) it lays them out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "flux/mfm_track.h"
#include "flux/pll.h"
#include "realdrive/sim_board.h"
#include "support/fat_judges.h"
#include "support/harness.h"
#include "support/headless_run.h"

namespace {

using realdrive::testing::SimBoard;
using realdrive::testing::SimDisk;
using testing_support::TempDir;
using namespace format_judges;

constexpr int kKeySourceLayout = 1;
constexpr int kKeyDrive = 71, kKeySize = 73, kKeyLayout = 75, kKeyMode = 77, kKeyLabel = 80, kKeySerial = 82;
constexpr int kKeyRepeat = 86, kKeyWarn = 89, kKeySkew = 90, kKeyVerify = 91;

std::map<int, std::string> FormatSettings(const char* size, const char* layout) {
  return {{kKeyDrive, "0"},          {kKeySize, size},  {kKeyLayout, layout}, {kKeyMode, "2"},   {kKeyLabel, "BOARDFMT"},
          {kKeySerial, "ABCD-1234"}, {kKeyRepeat, "0"}, {kKeyWarn, "0"},       {kKeySkew, "1"}, {kKeyVerify, "1"},
          {kKeySourceLayout, layout}};
}

struct LayoutCase {
  const char* drive;
  const char* size;  // settings value
  const char* layout;
  unsigned sectors, cylinders;
  uint16_t rate_kbps, rpm;
  bool wide;  // 48 tpi tracks in a 96 tpi drive
  bool skew;  // the skew option applies (normal layouts only)
};

// The sector an ID list starts with: each cylinder one step (four sectors,
// five on tracks of 36 and more) earlier than the one before, head 1 one
// sector earlier than head 0, cylinder 0 head 0 a step before the end.
unsigned FirstSector(const LayoutCase& c, unsigned cyl, unsigned head) {
  if (!c.skew) return 1;
  const int s = int(c.sectors), step = s >= 36 ? 5 : 4;
  const int f = ((s - step - int(head) - int(cyl) * step) % s + s) % s;
  return unsigned(f) + 1;
}

struct Ids {
  uint8_t c, h, r, n;
  bool operator==(const Ids&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Ids& i) {
  return o << "(" << int(i.c) << "," << int(i.h) << "," << int(i.r) << "," << int(i.n) << ")";
}

flux::DecodedTrack Decode(const SimDisk& d, int key, uint16_t rate_kbps) {
  flux::Flux f;
  f.sample_hz = 72e6;
  uint32_t last = 0;
  if (auto it = d.tracks.find(key); it != d.tracks.end())
    for (uint32_t p : it->second) f.intervals.push_back(p - last), last = p;
  return flux::DecodeTrack(flux::FluxToCells(f, flux::CellNs(flux::Encoding::kMfm, rate_kbps)), flux::Encoding::kMfm);
}

// Checks every track's IDs and outcomes and returns the disk as a raw image
// in sector order.
std::vector<uint8_t> CheckTracks(const SimDisk& d, const LayoutCase& c) {
  std::vector<uint8_t> image(size_t(c.sectors) * 512 * 2 * c.cylinders, 0);
  for (unsigned cyl = 0; cyl < c.cylinders; ++cyl)
    for (unsigned head = 0; head < 2; ++head) {
      SCOPED_TRACE(::testing::Message() << "cylinder " << cyl << " head " << head);
      const int position = c.wide ? int(cyl) * 2 : int(cyl);
      const flux::DecodedTrack t = Decode(d, position * 2 + int(head), c.rate_kbps);
      std::vector<Ids> want, got;
      for (unsigned i = 0, r = FirstSector(c, cyl, head); i < c.sectors; ++i, r = r % c.sectors + 1)
        want.push_back({uint8_t(cyl), uint8_t(head), uint8_t(r), 2});
      for (const flux::FoundSector& s : t.sectors) {
        got.push_back({s.c, s.h, s.r, s.n});
        EXPECT_EQ(s.outcome, flux::SectorOutcome::kOk) << Ids{s.c, s.h, s.r, s.n};
        EXPECT_FALSE(s.deleted);
        if (s.outcome == flux::SectorOutcome::kOk && s.c == cyl && s.h == head && s.r >= 1 && s.r <= c.sectors &&
            s.data.size() == 512)
          std::copy(s.data.begin(), s.data.end(),
                    image.begin() + long(((cyl * 2 + head) * c.sectors + s.r - 1) * 512));
      }
      EXPECT_EQ(got, want);
      if (c.wide) {
        const auto between = d.tracks.find((position + 1) * 2 + int(head));
        EXPECT_TRUE(between == d.tracks.end() || between->second.empty())
            << "a double-stepped format wrote between its tracks";
      }
    }
  return image;
}

TEST(FluxBoardFormat, EveryLayoutOfEachDriveTypeFormatsOnTheBoardAndReadsBack) {
  const LayoutCase cases[] = {
      {"1.44M", "2", "0", 18, 80, 500, 300, false, true},  {"1.44M", "2", "1", 19, 80, 500, 300, false, false},
      {"1.44M", "4", "0", 9, 80, 250, 300, false, true},   {"1.44M", "4", "1", 10, 80, 250, 300, false, false},
      {"720K", "4", "0", 9, 80, 250, 300, false, true},    {"720K", "4", "1", 10, 80, 250, 300, false, false},
      {"2.88M", "1", "0", 36, 80, 1000, 300, false, true}, {"2.88M", "2", "1", 19, 80, 500, 300, false, false},
      {"1.2M", "3", "0", 15, 80, 500, 360, false, true},   {"1.2M", "3", "1", 16, 80, 500, 360, false, false},
      {"1.2M", "5", "0", 9, 40, 300, 360, true, true},     {"1.2M", "5", "1", 10, 40, 300, 360, true, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.drive << " drive, size " << c.size << ", layout " << c.layout);
    TempDir dir;
    SimBoard::Options o;
    o.speed[0] = 1.01;
    SimBoard sim(o);
    sim.Insert(0, realdrive::testing::BlankDisk(c.rpm, o.sample_hz));
    testing_support::WriteSettings(dir.path, FormatSettings(c.size, c.layout));
    const std::string drive = std::string("--drive-a ") + c.drive + " --drive-b " + c.drive;
    auto r = testing_support::RunHeadless(dir.path, drive + " --disk-a " + sim.Path(), "/AF /C2");
    ASSERT_EQ(r.code, 0) << r.out;

    const std::vector<uint8_t> on_disk = CheckTracks(sim.Disk(0), c);

    const std::string raw = dir.path + "/back.img";
    r = testing_support::RunHeadless(dir.path, drive + " --disk-a " + sim.Path() + " --disk-b blank:" + raw, "/AC /C2");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<uint8_t> back = ReadBytes(raw);
    ASSERT_EQ(back.size(), on_disk.size()) << r.out;
    EXPECT_TRUE(back == on_disk) << "the copy differs from the flux on the board";
    ExpectFsckClean(raw);
    EXPECT_EQ(MdirLabel(raw), "BOARDFMT");
  }
}

}  // namespace
