// LinuxFloppy: the floppy driver's ioctls and block I/O a PC drive gets,
// all through recorded calls.
#include <gtest/gtest.h>

#include <functional>

#include "machine/disk.h"
#include "support/drive_calls.h"
#include "realdrive/linux_floppy.h"

namespace realdrive::testing {
namespace {

using machine::LiveFormat;
using machine::LiveGeometry;
using machine::LiveOutcome;

constexpr int kFd = 4;
const std::string kPath = "/dev/fd0";
const LiveGeometry k144{80, 2, 18, machine::kRate500, false};
const LiveGeometry k720{80, 2, 9, machine::kRate250, false};
const LiveGeometry k168{80, 2, 21, machine::kRate500, false};
const floppy_struct kPrm720 = PrmOf(1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50);
const floppy_struct kPrm168 = PrmOf(3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C);
constexpr unsigned kRawFormatFlags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_NEED_SEEK | FD_RAW_NEED_DISK;

struct Rig : StartedDrive<LinuxFloppy> {
  Rig(const std::vector<Call>& start, const std::vector<Call>& then, unsigned minor = 0)
      : StartedDrive(kFd, start, then, kPath, kFd, minor, false) {}
};

std::vector<uint8_t> Pattern(uint64_t offset, size_t size) {
  std::vector<uint8_t> d(size);
  for (size_t i = 0; i < size; ++i) d[i] = uint8_t((offset + i) * 13 + (offset + i) / 512);
  return d;
}

Call SetPrm(const floppy_struct& s) { return IoctlCall(kFd, FDSETPRM).Sends(Bytes(s)); }

Call FormatTrk(unsigned unit, unsigned head, unsigned track) {
  format_descr d;
  std::memset(&d, 0, sizeof d);
  d.device = unit;
  d.head = head;
  d.track = track;
  return IoctlCall(kFd, FDFMTTRK).Sends(Bytes(d));
}

struct PrmRow {
  const char* name;
  LiveGeometry geometry;
  floppy_struct expected;
};

void PrintTo(const PrmRow& r, std::ostream* os) { *os << r.name; }

class SetPrmTest : public ::testing::TestWithParam<PrmRow> {};

TEST_P(SetPrmTest, FormatSetsTheLayoutThenFormatsWithTheDriver) {
  const PrmRow& row = GetParam();
  floppy_struct made;
  ASSERT_TRUE(FloppyStructFor(row.geometry, 0, &made));
  EXPECT_EQ(Bytes(made), Bytes(row.expected));
  // Through the drive: FDSETPRM with exactly this, then the driver's format.
  Rig rig(FloppyStart(kFd, kPath, false),
          {SetPrm(row.expected), IoctlCall(kFd, FDFMTBEG), FormatTrk(0, 1, 3), IoctlCall(kFd, FDFMTEND)});
  ASSERT_TRUE(rig.started);
  LiveFormat f = PlainFormat(row.geometry, 3, 1);
  f.gap3 = 0;  // the layout's usual gap
  EXPECT_EQ(rig.drive.FormatTrack(row.geometry, f), LiveOutcome::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SetPrmTest,
    ::testing::Values(
        PrmRow{"kb360_in_12mb_drive", {40, 2, 9, machine::kRate300, true},
               PrmOf(720, 9, 2, 40, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50)},
        PrmRow{"kb360_in_360kb_drive", {40, 2, 9, machine::kRate250, false},
               PrmOf(720, 9, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50)},
        PrmRow{"kb400_in_12mb_drive", {40, 2, 10, machine::kRate300, true},
               PrmOf(800, 10, 2, 40, FD_STRETCH, 0x23, 0x01, 0xDF, 0x2E)},
        PrmRow{"kb720", k720, kPrm720},
        PrmRow{"kb800", {80, 2, 10, machine::kRate250, false}, PrmOf(1600, 10, 2, 80, 0, 0x25, 0x02, 0xDF, 0x2E)},
        PrmRow{"mb12", {80, 2, 15, machine::kRate500, false}, PrmOf(2400, 15, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x54)},
        PrmRow{"mb128", {80, 2, 16, machine::kRate500, false}, PrmOf(2560, 16, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x36)},
        PrmRow{"mb144", k144, kPrm1440},
        PrmRow{"mb152", {80, 2, 19, machine::kRate500, false}, PrmOf(3040, 19, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x40)},
        PrmRow{"mb16", {80, 2, 20, machine::kRate500, false}, PrmOf(3200, 20, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x2C)},
        PrmRow{"mb168", k168, kPrm168},
        PrmRow{"mb172_82_cylinders", {82, 2, 21, machine::kRate500, false},
               PrmOf(3444, 21, 2, 82, 0, 0x1C, 0x00, 0xCF, 0x0C)},
        PrmRow{"mb288", {80, 2, 36, machine::kRate1000, false}, PrmOf(5760, 36, 2, 80, 0, 0x1B, 0x43, 0xAF, 0x54)},
        PrmRow{"mb296", {80, 2, 37, machine::kRate1000, false}, PrmOf(5920, 37, 2, 80, 0, 0x1B, 0x43, 0xAF, 0x40)}),
    [](const ::testing::TestParamInfo<PrmRow>& info) { return std::string(info.param.name); });

struct NoLayoutRow {
  const char* name;
  LiveGeometry geometry;
};

void PrintTo(const NoLayoutRow& r, std::ostream* os) { *os << r.name; }

class NoLayoutTest : public ::testing::TestWithParam<NoLayoutRow> {};

TEST_P(NoLayoutTest, UnsupportedAndNothingSent) {
  floppy_struct made;
  EXPECT_FALSE(FloppyStructFor(GetParam().geometry, 0, &made));
  Rig rig(FloppyStart(kFd, kPath, false), {});
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.FormatTrack(GetParam().geometry, PlainFormat(GetParam().geometry, 0, 0)),
            LiveOutcome::kUnsupported);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoLayoutTest,
                         ::testing::Values(NoLayoutRow{"sectors11_at_250", {80, 2, 11, machine::kRate250, false}},
                                           NoLayoutRow{"sectors18_at_250", {80, 2, 18, machine::kRate250, false}},
                                           NoLayoutRow{"sectors36_at_500", {80, 2, 36, machine::kRate500, false}},
                                           NoLayoutRow{"cylinders90", {90, 2, 18, machine::kRate500, false}}),
                         [](const ::testing::TestParamInfo<NoLayoutRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(LinuxFloppy, FormatUsesTheProgramsGap) {
  floppy_struct with_gap = kPrm1440;
  with_gap.fmt_gap = 0x54;
  Rig rig(FloppyStart(kFd, kPath, false),
          {SetPrm(with_gap), IoctlCall(kFd, FDFMTBEG), FormatTrk(0, 0, 79), IoctlCall(kFd, FDFMTEND)});
  ASSERT_TRUE(rig.started);
  LiveFormat f = PlainFormat(k144, 79, 0, 3);
  f.gap3 = 0x54;
  EXPECT_EQ(rig.drive.FormatTrack(k144, f), LiveOutcome::kOk);
}

TEST(LinuxFloppy, ATrackFormattedAtAnotherRateReadsBackAtIt) {
  // A 1.44 MB medium formatted as 720 KB: the verifying read goes at 250 kbit/s.
  floppy_struct with_gap = kPrm720;
  with_gap.fmt_gap = 0x50;
  const uint64_t offset = (0 * 2 + 1) * 9 * 512;
  Rig rig(FloppyStart(kFd, kPath, false),
          {SetPrm(with_gap), IoctlCall(kFd, FDFMTBEG), FormatTrk(0, 1, 0), IoctlCall(kFd, FDFMTEND),
           PreadCall(kFd, offset, 9 * 512).Returns(std::vector<uint8_t>(9 * 512, 0xF6))});
  ASSERT_TRUE(rig.started);
  LiveFormat f = PlainFormat(k720, 0, 1);
  ASSERT_EQ(rig.drive.FormatTrack(k720, f), LiveOutcome::kOk);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k720, 0, 1, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(9, LiveOutcome::kOk));
}

TEST(LinuxFloppy, RawCommandsMissingMeansBlockIoAndTheDriversFormatting) {
  Rig rig(FloppyStart(kFd, kPath, false), {});
  ASSERT_TRUE(rig.started);
  EXPECT_FALSE(rig.drive.RawCommands());
  EXPECT_EQ(rig.drive.Describe(), "/dev/fd0: PC floppy drive 1.44 MB (H1440), Linux floppy driver, block I/O");
  // An ID table the driver cannot write is refused before anything is sent.
  LiveFormat f = PlainFormat(k144, 0, 0);
  f.ids[2] = 0xF0;
  EXPECT_EQ(rig.drive.FormatTrack(k144, f), LiveOutcome::kUnsupported);
}

TEST(LinuxFloppy, RawCommandsPresentSendTheProgramsOwnIdTable) {
  LiveFormat f = PlainFormat(k144, 5, 1, 2);
  f.gap3 = 0x54;
  f.fill = 0xE5;
  f.ids[2] = 0xF0;  // a sector numbered as the program wants it
  floppy_struct with_gap = kPrm1440;
  with_gap.fmt_gap = 0x54;
  Rig rig(FloppyStart(kFd, kPath, true),
          {SetPrm(with_gap), RawCall(kFd, {0x4D, 0x04 | 1, 2, 18, 0x54, 0xE5})
                                 .Sends(f.ids)
                                 .RawArgs(kRawFormatFlags, 0, 5)
                                 .RawReply({0x05, 0, 0, 5, 1, 1, 2})},
          /*minor=*/1);
  ASSERT_TRUE(rig.started);
  EXPECT_TRUE(rig.drive.RawCommands());
  EXPECT_EQ(rig.drive.Describe(),
            "/dev/fd0: PC floppy drive 1.44 MB (H1440), Linux floppy driver, raw controller commands");
  EXPECT_EQ(rig.drive.FormatTrack(k144, f), LiveOutcome::kOk);
}

TEST(LinuxFloppy, RawFormatOfWideTracksStepsTwiceAndReportsWriteProtect) {
  // A 360 KB disk in a 1.2 MB drive: track 7 is at head position 14.
  const LiveGeometry k360{40, 2, 9, machine::kRate300, true};
  const floppy_struct prm360 = PrmOf(720, 9, 2, 40, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50);
  std::vector<Call> start = FloppyStart(kFd, kPath, true, 2, "h1200");
  start[start.size() - 2] = IoctlCall(kFd, FDGETPRM).Returns(Bytes(prm360));
  start.back() = PreadCall(kFd, 0, 512).Returns(BootSector(9, 2, 720));
  LiveFormat f = PlainFormat(k360, 7, 0);
  f.gap3 = 0x50;
  Rig rig(start, {SetPrm(prm360), RawCall(kFd, {0x4D, 0x00, 2, 9, 0x50, 0xF6})
                                      .Sends(f.ids)
                                      .RawArgs(kRawFormatFlags, 1, 14)
                                      .RawReply({0x40, 0x02, 0, 7, 0, 1, 2})});
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.DriveType(), 2);
  EXPECT_EQ(rig.drive.FormatTrack(k360, f), LiveOutcome::kWriteProtected);
}

TEST(LinuxFloppy, GeometryFromTheDriversDetection) {
  std::vector<Call> start = FloppyStart(kFd, kPath, false);
  start[start.size() - 2] = IoctlCall(kFd, FDGETPRM).Returns(Bytes(kPrm720));
  start.back() = PreadCall(kFd, 0, 512).Returns(BootSector(9, 2, 1440));
  Rig rig(start, {IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_WRITABLE)))});
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_FALSE(s.changed);
  EXPECT_FALSE(s.write_protected);
  EXPECT_EQ(s.geometry, k720);
}

TEST(LinuxFloppy, ExtraSectorLayoutFromTheBootSector) {
  // The driver detects 18 sectors; the BPB says 21: the driver is told.
  std::vector<Call> start = FloppyStart(kFd, kPath, false);
  start.back() = PreadCall(kFd, 0, 512).Returns(BootSector(21, 2, 3360));
  start.push_back(SetPrm(kPrm168));
  // Track (2, 1) of the 21-sector layout then reads where that layout has it.
  const uint64_t offset = (2 * 2 + 1) * 21 * 512;
  Rig rig(start, {IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_WRITABLE))),
                  PreadCall(kFd, offset, 21 * 512).Returns(Pattern(offset, 21 * 512))});
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_EQ(s.geometry, k168);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k168, 2, 1, &data, &outcomes));
  EXPECT_EQ(data, Pattern(offset, 21 * 512));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(21, LiveOutcome::kOk));
}

struct BpbRow {
  const char* name;
  uint16_t spt, heads, total;
  uint8_t drive_type;
  LiveGeometry geometry;  // cylinders 0: no extra-sector layout
};

void PrintTo(const BpbRow& r, std::ostream* os) { *os << r.name; }

class BpbTest : public ::testing::TestWithParam<BpbRow> {};

TEST_P(BpbTest, LayoutOfTheBootSector) {
  const BpbRow& r = GetParam();
  std::vector<uint8_t> boot = BootSector(r.spt, r.heads, r.total);
  EXPECT_EQ(ExtraSectorLayoutOfBootSector(boot.data(), r.drive_type), r.geometry);
}

INSTANTIATE_TEST_SUITE_P(
    BootSectors, BpbTest,
    ::testing::Values(BpbRow{"kb800", 10, 2, 1600, 4, {80, 2, 10, machine::kRate250, false}},
                      BpbRow{"kb400_in_12mb_drive", 10, 2, 800, 2, {40, 2, 10, machine::kRate300, true}},
                      BpbRow{"kb400_in_360kb_drive", 10, 2, 800, 1, {40, 2, 10, machine::kRate250, false}},
                      BpbRow{"mb128", 16, 2, 2560, 2, {80, 2, 16, machine::kRate500, false}},
                      BpbRow{"mb152", 19, 2, 3040, 4, {80, 2, 19, machine::kRate500, false}},
                      BpbRow{"mb16", 20, 2, 3200, 4, {80, 2, 20, machine::kRate500, false}},
                      BpbRow{"mb168", 21, 2, 3360, 4, k168},
                      BpbRow{"mb172", 21, 2, 3444, 4, {82, 2, 21, machine::kRate500, false}},
                      BpbRow{"mb296", 37, 2, 5920, 5, {80, 2, 37, machine::kRate1000, false}},
                      // Standard layouts the driver finds itself, and nonsense.
                      BpbRow{"mb144", 18, 2, 2880, 4, {}}, BpbRow{"kb720", 9, 2, 1440, 4, {}},
                      BpbRow{"sectors11", 11, 2, 1760, 4, {}}, BpbRow{"uneven_total", 21, 2, 3361, 4, {}},
                      BpbRow{"cylinders60", 21, 2, 2520, 4, {}}, BpbRow{"three_heads", 21, 3, 5040, 4, {}}),
    [](const ::testing::TestParamInfo<BpbRow>& info) { return std::string(info.param.name); });

TEST(LinuxFloppy, ChangeLineAcrossAnEject) {
  std::vector<Call> then = {
      // In, nothing happened.
      IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_WRITABLE))),
      // Ejected: the line says changed, the ordinary open finds no disk.
      IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_CHANGED))),
      OpenCall(kPath, O_RDONLY, -ENXIO),
      // Still empty, asked again at once: the line alone.
      IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_CHANGED))),
      // A second on, a write-protected 720 KB disk is in.
      IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_CHANGED | FD_DISK_NEWCHANGE)))};
  then = Join(then, FloppyMedium(kFd, kPath, kPrm720, BootSector(9, 2, 1440), /*writable=*/false));
  then.push_back(IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(0))));
  Rig rig(FloppyStart(kFd, kPath, false), then);
  ASSERT_TRUE(rig.started);

  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_FALSE(s.changed);
  EXPECT_EQ(s.geometry, k144);

  s = rig.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.geometry, LiveGeometry{});

  s = rig.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_FALSE(s.changed);

  rig.io.now += 1500000000ull;
  s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(s.write_protected);
  EXPECT_EQ(s.geometry, k720);

  s = rig.drive.Poll();
  EXPECT_FALSE(s.changed);
  EXPECT_TRUE(s.write_protected);
}

// What the driver says of the drive after a failed transfer.
Call Unchanged() { return IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_WRITABLE))); }
Call Changed() { return IoctlCall(kFd, FDPOLLDRVSTAT).Returns(Bytes(DriveState(FD_DISK_CHANGED | FD_DISK_NEWCHANGE))); }

TEST(LinuxFloppy, EioOnATrackIsRetriedSectorBySector) {
  const uint64_t offset = (10 * 2 + 0) * 18 * 512;
  std::vector<Call> then = {PreadCall(kFd, offset, 18 * 512).Fails(EIO), Unchanged()};
  for (uint32_t i = 0; i < 18; ++i) {
    Call one = PreadCall(kFd, offset + i * 512, 512);
    then.push_back(i == 4 ? one.Fails(EIO) : one.Returns(Pattern(offset + i * 512, 512)));
    if (i == 4) then.push_back(Unchanged());
  }
  Rig rig(FloppyStart(kFd, kPath, false), then);
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k144, 10, 0, &data, &outcomes));
  for (uint32_t i = 0; i < 18; ++i) {
    EXPECT_EQ(outcomes[i], i == 4 ? LiveOutcome::kDataError : LiveOutcome::kOk) << "sector " << i + 1;
    std::vector<uint8_t> got(data.begin() + i * 512, data.begin() + (i + 1) * 512);
    EXPECT_EQ(got, i == 4 ? std::vector<uint8_t>(512, 0) : Pattern(offset + i * 512, 512));
  }
}

TEST(LinuxFloppy, AnotherDataRateThanTheMediumsReadsNothing) {
  Rig rig(FloppyStart(kFd, kPath, false), {});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(rig.drive.ReadTrack(k720, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(9, LiveOutcome::kNotFound));
}

TEST(LinuxFloppy, WriteOfARunAndTheGeometryItNeeds) {
  // 19 sectors a track on a 1.44 MB medium: the driver is told first.
  const LiveGeometry k152{80, 2, 19, machine::kRate500, false};
  const uint64_t offset = ((1 * 2 + 1) * 19 + 17) * 512;
  std::vector<uint8_t> run = Pattern(offset, 2 * 512);
  Rig rig(FloppyStart(kFd, kPath, false),
          {SetPrm(PrmOf(3040, 19, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x40)), PwriteCall(kFd, offset, run)});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k152, 1, 1, 18, 2, run.data(), &failed), LiveOutcome::kOk);
}

TEST(LinuxFloppy, WriteProtectedMediumGetsNoWrite) {
  std::vector<Call> start = FloppyStart(kFd, kPath, false);
  start[5] = IoctlCall(kFd, FDGETDRVSTAT).Returns(Bytes(DriveState(0)));
  Rig rig(start, {});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> run(512, 1);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 0, 1, 1, run.data(), &failed), LiveOutcome::kWriteProtected);
  EXPECT_EQ(rig.drive.FormatTrack(k144, PlainFormat(k144, 0, 0)), LiveOutcome::kWriteProtected);
}

TEST(LinuxFloppy, FailedWriteNamesTheSector) {
  const uint64_t offset = 0;
  std::vector<uint8_t> run = Pattern(offset, 3 * 512);
  Rig rig(FloppyStart(kFd, kPath, false),
          {PwriteCall(kFd, offset, run).Fails(EIO), Unchanged(),
           PwriteCall(kFd, offset, std::vector<uint8_t>(run.begin(), run.begin() + 512)),
           PwriteCall(kFd, offset + 512, std::vector<uint8_t>(run.begin() + 512, run.begin() + 1024)).Fails(EIO),
           Unchanged()});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 0, 1, 3, run.data(), &failed), LiveOutcome::kFault);
  EXPECT_EQ(failed, 2);
}

// The driver refuses transfers once the disk changed: that is no bad
// sector but no medium, said once, and nothing is tried sector by sector.
struct RefusedAfterChangeRow {
  const char* name;
  std::vector<Call> calls;
  std::function<LiveOutcome(LinuxFloppy&)> transfer;
};

void PrintTo(const RefusedAfterChangeRow& r, std::ostream* os) { *os << r.name; }

// Track (3, 0) read: every sector's outcome must be the same; that one.
LiveOutcome ReadTrack3(LinuxFloppy& d) {
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(d.ReadTrack(k144, 3, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, outcomes[0]));
  return outcomes[0];
}

std::vector<RefusedAfterChangeRow> RefusedAfterChangeRows() {
  const uint64_t track3 = 3 * 2 * 18 * 512;
  static const std::vector<uint8_t> run = Pattern(track3, 2 * 512);
  return {
      {"track_read", {PreadCall(kFd, track3, 18 * 512).Fails(EIO), Changed()}, ReadTrack3},
      {"between_track_and_sectors",
       {PreadCall(kFd, track3, 18 * 512).Fails(EIO), Unchanged(), PreadCall(kFd, track3, 512).Fails(EIO), Changed()},
       ReadTrack3},
      {"write", {PwriteCall(kFd, track3, run).Fails(EIO), Changed()},
       [](LinuxFloppy& d) {
         uint8_t failed = 0;
         return d.WriteSectors(k144, 3, 0, 1, 2, run.data(), &failed);
       }},
      {"format",
       {SetPrm(kPrm1440), IoctlCall(kFd, FDFMTBEG), FormatTrk(0, 0, 3).Fails(EIO), IoctlCall(kFd, FDFMTEND),
        Changed()},
       [](LinuxFloppy& d) { return d.FormatTrack(k144, PlainFormat(k144, 3, 0)); }},
  };
}

class RefusedAfterChangeTest : public ::testing::TestWithParam<RefusedAfterChangeRow> {};

TEST_P(RefusedAfterChangeTest, IsNoMediumAndSaidOnce) {
  Rig rig(FloppyStart(kFd, kPath, false), GetParam().calls);
  ASSERT_TRUE(rig.started);
  std::vector<std::string> said;
  rig.drive.SetMessages([&said](const std::string& line) { said.push_back(line); });
  EXPECT_EQ(GetParam().transfer(rig.drive), LiveOutcome::kNoMedium);
  EXPECT_EQ(said, std::vector<std::string>{"/dev/fd0: the disk was taken out or changed while it was in use"});
}

INSTANTIATE_TEST_SUITE_P(Transfers, RefusedAfterChangeTest, ::testing::ValuesIn(RefusedAfterChangeRows()),
                         [](const ::testing::TestParamInfo<RefusedAfterChangeRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(LinuxFloppy, NoDriveAtThePositionIsRefused) {
  floppy_drive_params params;
  std::memset(&params, 0, sizeof params);
  floppy_drive_name n;
  std::memset(n, 0, sizeof n);
  RecordedIo io({IoctlCall(kFd, FDGETDRVPRM).Returns(Bytes(params)),
                 IoctlCall(kFd, FDGETDRVTYP).Returns(std::vector<uint8_t>(n, n + sizeof n)), CloseCall(kFd)});
  std::string error;
  {
    LinuxFloppy drive(io, "/dev/fd1", kFd, 1, false);
    EXPECT_FALSE(drive.Start(&error));
  }
  EXPECT_EQ(error, "/dev/fd1: no drive is configured at this position (CMOS type 0)");
}

}  // namespace
}  // namespace realdrive::testing
