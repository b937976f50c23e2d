// The flux board's drive against the simulated board on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <fstream>

#include "flux/pll.h"
#include "machine/fdc_rig.h"
#include "realdrive/flux_board.h"
#include "realdrive/drive_list.h"
#include "realdrive/open_real_drive.h"
#include "realdrive/sim_board.h"

namespace realdrive::testing {
namespace {

using machine::LiveGeometry;
using machine::LiveOutcome;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

const SimImageShape k144{80, 2, 18, 500, 300, false};
constexpr size_t k144Bytes = 80 * 2 * 18 * 512;

// The system's calls with a clock a test moves on (a drive left alone a while).
struct LaterIo : DeviceIo {
  DeviceIo& sys = SystemDeviceIo();
  uint64_t later = 0;
  int Open(const std::string& p, int f) override { return sys.Open(p, f); }
  void Close(int fd) override { sys.Close(fd); }
  int Stat(const std::string& p, FileInfo* i) override { return sys.Stat(p, i); }
  int Fstat(int fd, FileInfo* i) override { return sys.Fstat(fd, i); }
  bool ReadSmallFile(const std::string& p, std::string* t) override { return sys.ReadSmallFile(p, t); }
  ScsiReply Scsi(int fd, const std::vector<uint8_t>& cdb, ScsiDirection d, uint8_t* data, uint32_t n,
                 uint32_t ms) override {
    return sys.Scsi(fd, cdb, d, data, n, ms);
  }
  long Pread(int fd, void* b, size_t n, uint64_t o) override { return sys.Pread(fd, b, n, o); }
  long Pwrite(int fd, const void* b, size_t n, uint64_t o) override { return sys.Pwrite(fd, b, n, o); }
  int FloppyIoctl(int fd, unsigned long r, void* a) override { return sys.FloppyIoctl(fd, r, a); }
  int FloppyRawCommand(int fd, floppy_raw_cmd* c) override { return sys.FloppyRawCommand(fd, c); }
  void SleepMs(unsigned ms) override { sys.SleepMs(ms); }
  uint64_t NowNanos() override { return sys.NowNanos() + later; }
};

std::unique_ptr<machine::LiveMedium> OpenBoard(const std::string& path, DeviceIo& io = SystemDeviceIo()) {
  std::string error;
  RealDrive r = OpenRealDriveAs(path, io, &error);
  EXPECT_TRUE(r.medium) << error;
  EXPECT_EQ(r.kind, DriveKind::kFluxBoard);
  return std::move(r.medium);
}

FluxBoard& Board(machine::LiveMedium& m) { return dynamic_cast<FluxBoard&>(m); }

// What the simulated disk holds on a track, decoded apart from the drive.
flux::DecodedTrack OnDisk(SimBoard& sim, int unit, int track, uint16_t kbps, double hz = 72e6) {
  const SimDisk d = sim.Disk(unit);
  flux::Flux f;
  f.sample_hz = hz;
  uint32_t last = 0;
  auto it = d.tracks.find(track);
  if (it != d.tracks.end())
    for (uint32_t p : it->second) f.intervals.push_back(p - last), last = p;
  f.index = {0};
  return flux::DecodeTrack(flux::FluxToCells(f, flux::CellNs(flux::Encoding::kMfm, kbps)), flux::Encoding::kMfm);
}

TEST(FluxBoard, ReadsEveryTrackOfAHighDensityDiskOnceEach) {
  SimBoard::Options o;
  o.speed[0] = 1.025;  // a drive 2.5 % fast, with jitter
  SimBoard sim(o);
  const auto image = Pattern(k144Bytes, 1);
  sim.Insert(0, DiskFromImage(image, k144, o.sample_hz));
  auto m = OpenBoard(sim.Path());
  ASSERT_TRUE(m);
  const machine::LiveState st = m->Poll();
  ASSERT_TRUE(st.present);
  EXPECT_FALSE(st.write_protected);
  EXPECT_EQ(st.geometry, (LiveGeometry{80, 2, 18, machine::kRate500, false}));
  EXPECT_EQ(m->DriveType(), 4);
  for (uint8_t c = 0; c < 80; ++c)
    for (uint8_t h = 0; h < 2; ++h) {
      std::vector<uint8_t> data;
      std::vector<LiveOutcome> out;
      ASSERT_TRUE(m->ReadTrack(st.geometry, c, h, &data, &out));
      ASSERT_EQ(out, std::vector<LiveOutcome>(18, LiveOutcome::kOk)) << int(c) << "/" << int(h);
      ASSERT_TRUE(std::equal(data.begin(), data.end(), image.begin() + long((c * 2 + h) * 18 * 512)));
    }
  // One revolution and a sector a track (track 0 was read with the look at the disk).
  EXPECT_EQ(Board(*m).TrackReads(), 159u);
  EXPECT_LT(Board(*m).RevolutionsRead() - 2.05, 159 * 1.07);
  EXPECT_GT(m->TakeElapsed(), 0u);
}

TEST(FluxBoard, AWeakSectorReadsOnTheNextRevolutionAndADamagedStretchFailsAlone) {
  SimBoard sim;
  const auto image = Pattern(k144Bytes, 2);
  sim.Insert(0, DiskFromImage(image, k144, 72e6));
  auto m = OpenBoard(sim.Path());
  const LiveGeometry g = m->Poll().geometry;
  sim.Weak(0, 3 * 2 + 1, 0.40, 0.45);
  sim.Damage(0, 4 * 2 + 0, 0.50, 0.56);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  const unsigned before = sim.Count().read_flux;
  ASSERT_TRUE(m->ReadTrack(g, 3, 1, &data, &out));
  EXPECT_EQ(out, std::vector<LiveOutcome>(18, LiveOutcome::kOk));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + long((3 * 2 + 1) * 18 * 512)));
  EXPECT_EQ(sim.Count().read_flux - before, 2u);  // the second revolution was needed

  ASSERT_TRUE(m->ReadTrack(g, 4, 0, &data, &out));
  int bad = 0;
  for (int r = 0; r < 18; ++r) {
    if (out[size_t(r)] == LiveOutcome::kOk) {
      EXPECT_TRUE(std::equal(data.begin() + r * 512, data.begin() + r * 512 + 512,
                             image.begin() + long((4 * 2 * 18 + r) * 512)));
    } else {
      ++bad;
    }
  }
  EXPECT_GE(bad, 1);
  EXPECT_LE(bad, 2);
}

TEST(FluxBoard, WritesSectorsIntoTheWholeTrackAndVerifies) {
  SimBoard::Options o;
  o.speed[0] = 0.975;
  SimBoard sim(o);
  const auto image = Pattern(k144Bytes, 3);
  sim.Insert(0, DiskFromImage(image, k144, 72e6));
  auto m = OpenBoard(sim.Path());
  const LiveGeometry g = m->Poll().geometry;
  const auto fresh = Pattern(3 * 512, 99);
  uint8_t failed = 0;
  ASSERT_EQ(m->WriteSectors(g, 5, 1, 7, 3, fresh.data(), &failed), LiveOutcome::kOk);
  EXPECT_EQ(sim.Count().write_flux, 1u);
  const flux::DecodedTrack t = OnDisk(sim, 0, 5 * 2 + 1, 500);
  ASSERT_EQ(t.sectors.size(), 18u);
  for (const flux::FoundSector& s : t.sectors) {
    EXPECT_EQ(s.outcome, flux::SectorOutcome::kOk);
    const uint8_t* want = s.r >= 7 && s.r <= 9 ? fresh.data() + (s.r - 7) * 512
                                               : image.data() + ((5 * 2 + 1) * 18 + s.r - 1) * 512;
    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), want)) << int(s.r);
  }
  // The neighbours on the other side are untouched; a read after the write sees what is there.
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  ASSERT_TRUE(m->ReadTrack(g, 5, 1, &data, &out));
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), data.begin() + 6 * 512));
}

struct FormatCase {
  const char* name;
  uint8_t sectors, rate, gap3;
  bool fits = true;
};

TEST(FluxBoard, FormatsEveryLayoutOfAHighDensityDriveWithItsOwnIds) {
  const FormatCase cases[] = {
      {"1.44M", 18, machine::kRate500, 0x1B}, {"1.52M", 19, machine::kRate500, 0x0E},
      {"1.6M", 20, machine::kRate500, 0x0C},  {"1.68M", 21, machine::kRate500, 0x0C},
      {"720K", 9, machine::kRate250, 0x50},   {"800K", 10, machine::kRate250, 0x0C},
      // Gap 3 too long for ten sectors at 250 kbit/s: the last one runs into the index.
      {"800K_overlong", 10, machine::kRate250, 0x2E, false},
  };
  SimBoard sim;
  sim.Insert(0, BlankDisk(300, 72e6));
  auto m = OpenBoard(sim.Path());
  const machine::LiveState st = m->Poll();
  EXPECT_TRUE(st.present);
  EXPECT_EQ(st.geometry.cylinders, 0);
  for (const FormatCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    machine::LiveFormat f;
    f.cylinder = 79;
    f.head = 1;
    f.rate = fc.rate;
    f.gap3 = fc.gap3;
    f.fill = 0xE5;
    // Skewed by 3 and in a stride: the order is the program's own.
    unsigned stride = 5;
    while (std::gcd(stride, unsigned(fc.sectors)) != 1) ++stride;
    for (uint8_t i = 0; i < fc.sectors; ++i) {
      const uint8_t r = uint8_t((i * stride + 3) % fc.sectors + 1);
      f.ids.insert(f.ids.end(), {79, 1, r, 2});
    }
    LiveGeometry g{80, 2, fc.sectors, fc.rate, false};
    if (!fc.fits) {
      EXPECT_EQ(m->FormatTrack(g, f), LiveOutcome::kDataError);
      continue;
    }
    ASSERT_EQ(m->FormatTrack(g, f), LiveOutcome::kOk);
    const flux::DecodedTrack t = OnDisk(sim, 0, 79 * 2 + 1, fc.rate == machine::kRate500 ? 500 : 250);
    ASSERT_EQ(t.sectors.size(), fc.sectors);
    for (size_t i = 0; i < t.sectors.size(); ++i) {
      EXPECT_EQ(t.sectors[i].r, f.ids[i * 4 + 2]);
      EXPECT_EQ(t.sectors[i].outcome, flux::SectorOutcome::kOk);
      EXPECT_EQ(t.sectors[i].data, std::vector<uint8_t>(512, 0xE5));
    }
    std::vector<uint8_t> data;
    std::vector<LiveOutcome> out;
    ASSERT_TRUE(m->ReadTrack(g, 79, 1, &data, &out));
    EXPECT_EQ(out, std::vector<LiveOutcome>(fc.sectors, LiveOutcome::kOk));
  }
}

TEST(FluxBoard, ADeletedDataMarkReadsAsDeletedAndTheControllerSetsItsControlMark) {
  SimImageShape shape = k144;
  shape.deleted = {(2 * 2 + 0) * 18 + 4};  // cylinder 2, head 0, sector 5
  SimBoard sim;
  const auto image = Pattern(k144Bytes, 13);
  sim.Insert(0, DiskFromImage(image, shape, 72e6));
  auto m = OpenBoard(sim.Path());
  const LiveGeometry g = m->Poll().geometry;
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  ASSERT_TRUE(m->ReadTrack(g, 2, 0, &data, &out));
  std::vector<LiveOutcome> want(18, LiveOutcome::kOk);
  want[4] = LiveOutcome::kDeleted;
  EXPECT_EQ(out, want);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 2 * 2 * 18 * 512));

  // Through the controller: READ DATA takes the sector and says its mark in
  // ST2, READ DELETED DATA takes it plainly and marks its neighbours.
  struct BoardRig : machine::Rig {
    void TestBody() override {}
  } rig;
  (void)&machine::PutIds;
  auto disk = std::make_unique<machine::Disk>(machine::FormFactor::k35);
  disk->SetLive(m.get(), g);
  rig.Ready144(std::move(disk));
  rig.Seek(0, 2);
  rig.clock.Advance(20 * machine::kMs);
  struct Case {
    uint8_t code, r;
    bool control_mark;
  } cases[] = {{0x46, 4, false}, {0x46, 5, true}, {0x4C, 5, false}, {0x4C, 6, true}};  // MFM, no skip
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " sector " + std::to_string(c.r));
    rig.DmaSetup(0x46, 0x20000, 512);
    const auto r = rig.ReadCmd(c.code, 0x00, 2, 0, c.r, c.r);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0] & 0xC0, 0x00);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2] & machine::fdc::kSt2Cm, c.control_mark ? machine::fdc::kSt2Cm : 0);
    for (int i = 0; i < 512; i += 31)
      ASSERT_EQ(rig.memory.Read8(uint32_t(0x20000 + i)), image[size_t((2 * 2 * 18 + c.r - 1) * 512 + i)]);
  }
}

// What each drive type takes a disk in it for, and the layouts the program
// formats on it, read back.
struct TypeCase {
  const char* name;
  uint8_t type;
  SimImageShape disk;     // a disk of this shape in the drive
  LiveGeometry seen;      // as the drive finds it
  std::vector<FormatCase> formats;
};

TEST(FluxBoard, TheDriveTypeGivenSaysHowTheDriveTurnsStepsAndReads) {
  const TypeCase cases[] = {
      {"1.2M", 2, {80, 2, 15, 500, 360, false}, {80, 2, 15, machine::kRate500, false},
       {{"1.2M", 15, machine::kRate500, 0x54}, {"1.28M", 16, machine::kRate500, 0x1B}}},
      // A 360 KB disk in a 1.2 MB drive: 300 kbit/s, every other head position.
      {"360K_in_1.2M", 2, {40, 2, 9, 300, 360, true}, {40, 2, 9, machine::kRate300, true},
       {{"360K", 9, machine::kRate300, 0x50}, {"400K", 10, machine::kRate300, 0x0C}}},
      {"2.88M", 5, {80, 2, 36, 1000, 300, false}, {80, 2, 36, machine::kRate1000, false},
       {{"2.88M", 36, machine::kRate1000, 0x53}, {"2.96M", 37, machine::kRate1000, 0x1B},
        {"1.44M", 18, machine::kRate500, 0x6C}}},
      {"720K", 3, {80, 2, 9, 250, 300, false}, {80, 2, 9, machine::kRate250, false},
       {{"720K", 9, machine::kRate250, 0x50}, {"800K", 10, machine::kRate250, 0x0C}}},
      {"360K", 1, {40, 2, 9, 250, 300, false}, {40, 2, 9, machine::kRate250, false},
       {{"360K", 9, machine::kRate250, 0x50}}},
  };
  for (const TypeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    SimBoard sim;
    const auto image = Pattern(size_t(tc.disk.cylinders) * 2 * tc.disk.sectors * 512, tc.type);
    sim.Insert(0, DiskFromImage(image, tc.disk, 72e6));
    std::string error;
    RealDrive r = OpenRealDriveAs(sim.Path(), SystemDeviceIo(), &error, tc.type);
    ASSERT_TRUE(r.medium) << error;
    std::vector<std::string> said;
    r.medium->SetMessages([&](const std::string& l) { said.push_back(l); });
    const machine::LiveState st = r.medium->Poll();
    EXPECT_EQ(st.geometry, tc.seen);
    EXPECT_EQ(r.medium->DriveType(), tc.type);
    EXPECT_TRUE(said.empty()) << said[0];
    const uint8_t last = uint8_t(tc.seen.cylinders - 1);
    std::vector<uint8_t> data;
    std::vector<LiveOutcome> out;
    ASSERT_TRUE(r.medium->ReadTrack(st.geometry, last, 1, &data, &out));
    EXPECT_EQ(out, std::vector<LiveOutcome>(tc.seen.sectors, LiveOutcome::kOk));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + long((last * 2 + 1) * tc.seen.sectors * 512)));

    for (const FormatCase& fc : tc.formats) {
      SCOPED_TRACE(fc.name);
      machine::LiveFormat f;
      f.cylinder = last;
      f.head = 1;
      f.rate = fc.rate;
      f.gap3 = fc.gap3;
      f.fill = 0xF6;
      unsigned stride = 2;  // interleaved: the program's own order
      while (std::gcd(stride, unsigned(fc.sectors)) != 1) ++stride;
      for (uint8_t i = 0; i < fc.sectors; ++i) f.ids.insert(f.ids.end(), {last, 1, uint8_t(i * stride % fc.sectors + 1), 2});
      LiveGeometry g{tc.seen.cylinders, 2, fc.sectors, fc.rate, tc.seen.wide_tracks};
      ASSERT_EQ(r.medium->FormatTrack(g, f), LiveOutcome::kOk);
      const int pos = tc.seen.wide_tracks ? last * 2 : last;
      const uint16_t kbps = fc.rate == machine::kRate500 ? 500 : fc.rate == machine::kRate300 ? 300
                            : fc.rate == machine::kRate250 ? 250 : 1000;
      const flux::DecodedTrack t = OnDisk(sim, 0, pos * 2 + 1, kbps);
      ASSERT_EQ(t.sectors.size(), fc.sectors);
      for (size_t i = 0; i < t.sectors.size(); ++i) {
        EXPECT_EQ(t.sectors[i].c, last);
        EXPECT_EQ(t.sectors[i].r, f.ids[i * 4 + 2]);
        EXPECT_EQ(t.sectors[i].outcome, flux::SectorOutcome::kOk);
      }
      // Written over and read back through the drive.
      const auto fresh = Pattern(size_t(fc.sectors) * 512, fc.sectors);
      uint8_t failed = 0;
      ASSERT_EQ(r.medium->WriteSectors(g, last, 1, 1, fc.sectors, fresh.data(), &failed), LiveOutcome::kOk);
      ASSERT_TRUE(r.medium->ReadTrack(g, last, 1, &data, &out));
      EXPECT_EQ(out, std::vector<LiveOutcome>(fc.sectors, LiveOutcome::kOk));
      EXPECT_TRUE(data == fresh);
      // The neighbour track of a double-stepped disk is untouched.
      if (tc.seen.wide_tracks) {
        EXPECT_TRUE(sim.Disk(0).tracks[(pos - 1) * 2 + 1].empty());
      }
    }
  }
}

TEST(FluxBoard, ADriveThatTurnsAtAnotherSpeedThanItsTypeIsSaidOnce) {
  SimBoard sim;
  sim.Insert(0, DiskFromImage(Pattern(k144Bytes, 14), k144, 72e6));  // a 300 rpm drive
  std::string error;
  RealDrive r = OpenRealDriveAs(sim.Path(), SystemDeviceIo(), &error, 2);
  ASSERT_TRUE(r.medium) << error;
  std::vector<std::string> said;
  r.medium->SetMessages([&](const std::string& l) { said.push_back(l); });
  r.medium->Poll();
  r.medium->Poll();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], sim.Path() + ": drive 0 turns at 300 rpm, not the 360 rpm of the drive type given for it; say "
                                  "which drive is on the cable with --drive-a or --drive-b");
  EXPECT_EQ(r.medium->DriveType(), 2);
}

TEST(FluxBoard, AWriteProtectedDiskIsNeverWritten) {
  SimBoard sim;
  SimDisk d = DiskFromImage(Pattern(k144Bytes, 4), k144, 72e6);
  d.write_protected = true;
  sim.Insert(0, d);
  auto m = OpenBoard(sim.Path());
  const machine::LiveState st = m->Poll();
  EXPECT_TRUE(st.write_protected);
  const auto data = Pattern(512, 5);
  uint8_t failed = 0;
  EXPECT_EQ(m->WriteSectors(st.geometry, 0, 0, 1, 1, data.data(), &failed), LiveOutcome::kWriteProtected);
  machine::LiveFormat f;
  f.ids = {0, 0, 1, 2};
  EXPECT_EQ(m->FormatTrack(st.geometry, f), LiveOutcome::kWriteProtected);
  EXPECT_EQ(sim.Count().writes_refused, 2u);
  EXPECT_EQ(sim.Disk(0).tracks, d.tracks);
}

TEST(FluxBoard, AnEmptyDriveAndADiskChangeAreSeenWithAndWithoutTheChangePin) {
  for (bool pin : {true, false}) {
    SCOPED_TRACE(pin ? "change pin" : "index check");
    SimBoard::Options o;
    o.change_pin = pin;
    SimBoard sim(o);
    LaterIo io;
    auto m = OpenBoard(sim.Path(), io);
    machine::LiveState st = m->Poll();
    EXPECT_FALSE(st.present);
    // An empty drive without the change line is looked at once a second.
    auto wait = [&] { io.later += 1100000000ull; };
    std::vector<uint8_t> data;
    std::vector<LiveOutcome> out;
    EXPECT_FALSE(m->ReadTrack(LiveGeometry{80, 2, 18, 0, false}, 0, 0, &data, &out));
    EXPECT_EQ(out, std::vector<LiveOutcome>(18, LiveOutcome::kNoMedium));

    const auto first = Pattern(k144Bytes, 6), second = Pattern(k144Bytes, 7);
    sim.Insert(0, DiskFromImage(first, k144, 72e6));
    wait();
    st = m->Poll();
    EXPECT_TRUE(st.present);
    EXPECT_TRUE(st.changed);
    EXPECT_FALSE(m->Poll().changed);
    ASSERT_TRUE(m->ReadTrack(st.geometry, 0, 0, &data, &out));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), first.begin()));
    sim.Eject(0);
    st = m->Poll();
    EXPECT_FALSE(st.present);
    EXPECT_TRUE(st.changed);
    sim.Insert(0, DiskFromImage(second, k144, 72e6));
    wait();
    st = m->Poll();
    EXPECT_TRUE(st.present);
    EXPECT_TRUE(st.changed);
    ASSERT_TRUE(m->ReadTrack(st.geometry, 0, 0, &data, &out));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), second.begin()));
  }
}

TEST(FluxBoard, AnOverflowIsReadAgainAndAnUnderflowWrittenAgain) {
  SimBoard sim;
  const auto image = Pattern(k144Bytes, 8);
  sim.Insert(0, DiskFromImage(image, k144, 72e6));
  auto m = OpenBoard(sim.Path());
  const LiveGeometry g = m->Poll().geometry;
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  sim.OverflowOnce();
  ASSERT_TRUE(m->ReadTrack(g, 10, 0, &data, &out));
  EXPECT_EQ(out, std::vector<LiveOutcome>(18, LiveOutcome::kOk));
  EXPECT_EQ(sim.Count().overflows, 1u);
  sim.UnderflowOnce();
  const auto fresh = Pattern(512, 9);
  uint8_t failed = 0;
  ASSERT_EQ(m->WriteSectors(g, 10, 0, 4, 1, fresh.data(), &failed), LiveOutcome::kOk);
  EXPECT_EQ(sim.Count().underflows, 1u);
  EXPECT_EQ(sim.Count().write_flux, 2u);
  const flux::DecodedTrack t = OnDisk(sim, 0, 20, 500);
  ASSERT_EQ(t.sectors.size(), 18u);
  for (const flux::FoundSector& s : t.sectors) {
    EXPECT_EQ(s.outcome, flux::SectorOutcome::kOk);
    if (s.r == 4) EXPECT_EQ(s.data, fresh);
    else EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), image.begin() + long((20 * 18 + s.r - 1) * 512)));
  }
}

TEST(FluxBoard, TheSampleClockIsTheBoardsOwn) {
  SimBoard::Options o;
  o.sample_hz = 40e6;
  SimBoard sim(o);
  const auto image = Pattern(k144Bytes, 10);
  sim.Insert(0, DiskFromImage(image, k144, o.sample_hz));
  auto m = OpenBoard(sim.Path());
  EXPECT_NE(m->Describe().find("sample clock 40 MHz"), std::string::npos) << m->Describe();
  const LiveGeometry g = m->Poll().geometry;
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  ASSERT_TRUE(m->ReadTrack(g, 40, 1, &data, &out));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + long((40 * 2 + 1) * 18 * 512)));
}

TEST(FluxBoard, BothDrivesOfTheCableShareOneBoard) {
  SimBoard sim;
  const auto a = Pattern(k144Bytes, 11), b = Pattern(k144Bytes, 12);
  sim.Insert(0, DiskFromImage(a, k144, 72e6));
  sim.Insert(1, DiskFromImage(b, k144, 72e6));
  auto m0 = OpenBoard(sim.Path());
  auto m1 = OpenBoard(sim.Path());
  ASSERT_TRUE(m0 && m1);
  EXPECT_NE(m0->Describe().find("drive 0"), std::string::npos);
  EXPECT_NE(m1->Describe().find("drive 1"), std::string::npos);
  std::string error;
  EXPECT_FALSE(OpenRealDriveAs(sim.Path(), SystemDeviceIo(), &error).medium);
  EXPECT_NE(error.find("both drives"), std::string::npos) << error;
  const LiveGeometry g0 = m0->Poll().geometry, g1 = m1->Poll().geometry;
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> out;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m0->ReadTrack(g0, 7, 0, &data, &out));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), a.begin() + 7 * 2 * 18 * 512));
    ASSERT_TRUE(m1->ReadTrack(g1, 7, 0, &data, &out));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 7 * 2 * 18 * 512));
  }
}

TEST(FluxBoard, ATtyThatDoesNotAnswerAsABoardIsRefused) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  std::string error;
  RealDrive r = OpenRealDriveAs(path, SystemDeviceIo(), &error);
  EXPECT_FALSE(r.medium);
  EXPECT_EQ(error, path + ": does not answer as a flux board (Greaseweazle protocol) within a second; nothing was "
                          "written to it");
  // What reached the tty: the information command alone.
  char buf[64];
  const ssize_t n = read(master, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), std::string("\x00\x03\x00", 3));
  close(master);
}

TEST(FluxBoard, TheFirstBoardIsFoundByItsUsbIdentity) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/fluxsysXXXXXX";
  const std::string root = mkdtemp(tmpl);
  auto device = [&](const std::string& tty, const std::string& usb, const char* vid, const char* pid,
                    const char* product) {
    const fs::path dev = root + "/sys/devices/pci0/usb1/" + usb;
    fs::create_directories(dev / (usb + ":1.0"));
    std::ofstream(dev / "idVendor") << vid << "\n";
    std::ofstream(dev / "idProduct") << pid << "\n";
    std::ofstream(dev / "product") << product << "\n";
    fs::create_directories(root + "/sys/class/tty/" + tty);
    fs::create_symlink(dev / (usb + ":1.0"), root + "/sys/class/tty/" + tty + "/device");
  };
  EXPECT_EQ(FindBoardTty(SystemDeviceIo(), root), "");
  device("ttyACM0", "1-1", "2341", "0043", "Arduino Uno");        // a modem of another kind
  device("ttyACM1", "1-2", "1209", "0001", "pid.codes Test PID");  // the shared test identity, not a board
  EXPECT_EQ(FindBoardTty(SystemDeviceIo(), root), "");
  device("ttyACM3", "1-4", "1209", "0001", "Greaseweazle");
  EXPECT_EQ(FindBoardTty(SystemDeviceIo(), root), "/dev/ttyACM3");
  device("ttyACM2", "1-3", "1209", "4d69", "Greaseweazle");
  EXPECT_EQ(FindBoardTty(SystemDeviceIo(), root), "/dev/ttyACM2");
  fs::remove_all(root);
}

TEST(FluxBoard, TheDriveListShowsABoardWithItsStableNameAndHowItsDrivesAreReached) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/fluxlistXXXXXX";
  const std::string root = mkdtemp(tmpl);
  const fs::path dev = root + "/sys/devices/pci0/usb1/1-3";
  fs::create_directories(dev / "1-3:1.0");
  std::ofstream(dev / "idVendor") << "1209\n";
  std::ofstream(dev / "idProduct") << "4d69\n";
  std::ofstream(dev / "product") << "Greaseweazle\n";
  fs::create_directories(root + "/sys/class/tty/ttyACM0");
  fs::create_symlink(dev / "1-3:1.0", root + "/sys/class/tty/ttyACM0/device");
  fs::create_directories(root + "/dev/serial/by-id");
  std::ofstream(root + "/dev/ttyACM0") << "";
  fs::create_symlink("../../ttyACM0", root + "/dev/serial/by-id/usb-Keir_Fraser_Greaseweazle_GW1234-if00");
  const std::vector<ListedDrive> list = ListDrives(SystemDeviceIo(), root);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(DriveListText(list),
            "Diskette drives (give the path or a stable name to --disk-a or --disk-b):\n"
            "\n/dev/ttyACM0: flux board (Greaseweazle protocol)\n"
            "    stable name: /dev/serial/by-id/usb-Keir_Fraser_Greaseweazle_GW1234-if00\n"
            "    port:        drive 0 behind --disk-a /dev/ttyACM0, drive 1 when --disk-b names it too; --drive-a says "
            "which drive is on the cable\n"
            "    disk:        not looked at until a run uses the board\n"
            "    access:      read and write\n");
  fs::remove_all(root);
}

}  // namespace
}  // namespace realdrive::testing
