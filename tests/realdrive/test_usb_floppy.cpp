// UsbFloppy: the SCSI commands a USB diskette drive gets and what its
// answers become, all through recorded calls.
#include <gtest/gtest.h>

#include "machine/disk.h"
#include "support/drive_calls.h"
#include "realdrive/usb_floppy.h"

namespace realdrive::testing {
namespace {

using machine::LiveFormat;
using machine::LiveGeometry;
using machine::LiveOutcome;

constexpr int kFd = 3;
const LiveGeometry k144{80, 2, 18, machine::kRate500, false};
const LiveGeometry k720{80, 2, 9, machine::kRate250, false};
const LiveGeometry k12{80, 2, 15, machine::kRate500, false};

// A drive started with `start`, then exactly `then` and the close.
struct Rig : StartedDrive<UsbFloppy> {
  Rig(const std::vector<Call>& start, const std::vector<Call>& then, bool read_only = false)
      : StartedDrive(kFd, start, then, "/dev/sdb", kFd, read_only) {}
};

std::vector<uint8_t> Pattern(uint32_t lba, uint32_t count) {
  std::vector<uint8_t> d(size_t(count) * 512);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((lba + i / 512) * 7 + i);
  return d;
}

std::vector<uint8_t> Read10(uint32_t lba, uint16_t count) {
  return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
          uint8_t(count >> 8), uint8_t(count), 0};
}
std::vector<uint8_t> Write10(uint32_t lba, uint16_t count) {
  std::vector<uint8_t> c = Read10(lba, count);
  c[0] = 0x2A;
  return c;
}

struct CapacityRow {
  uint32_t blocks;
  uint32_t block_length;
  LiveGeometry geometry;
};

void PrintTo(const CapacityRow& r, std::ostream* os) { *os << r.blocks << "x" << r.block_length; }

class CapacityTest : public ::testing::TestWithParam<CapacityRow> {};

TEST_P(CapacityTest, GeometryFollowsReadCapacity) {
  const CapacityRow& row = GetParam();
  EXPECT_EQ(UsbGeometryOfCapacity(row.blocks, row.block_length), row.geometry);
  // And through the drive: READ CAPACITY at the start, seen at the poll.
  std::vector<Call> start = UsbStart(kFd, 2880, false, kHighDensityList);
  start[3] = ScsiCall(kFd, kReadCapacityCdb, ScsiDirection::kFromDevice, 8)
                 .Returns(CapacityData(row.blocks, row.block_length));
  Rig rig(start, {Tur(kFd)});
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.geometry, row.geometry);
}

INSTANTIATE_TEST_SUITE_P(Media, CapacityTest,
                         ::testing::Values(CapacityRow{2880, 512, k144}, CapacityRow{1440, 512, k720},
                                           CapacityRow{2400, 512, k12},
                                           // The Japanese 1.2 MB (1024-byte sectors) and anything else: no geometry.
                                           CapacityRow{1232, 1024, {}}, CapacityRow{720, 512, {}},
                                           CapacityRow{3360, 512, {}}));

TEST(UsbFloppy, WriteProtectFromModeSense10) {
  Rig rig(UsbStart(kFd, 2880, true, kHighDensityList), {Tur(kFd)});
  ASSERT_TRUE(rig.started);
  EXPECT_TRUE(rig.drive.Poll().write_protected);
}

TEST(UsbFloppy, WriteProtectFromModeSense6WhenTenIsRefused) {
  std::vector<Call> start = UsbStart(kFd, 2880, false, kHighDensityList);
  start[4] = ScsiCall(kFd, kModeSense10Cdb, ScsiDirection::kFromDevice, 192).Sense(5, 0x20);
  start.push_back(ScsiCall(kFd, kModeSense6Cdb, ScsiDirection::kFromDevice, 192).Returns({3, 0, 0x80, 0}));
  Rig rig(start, {Tur(kFd)});
  ASSERT_TRUE(rig.started);
  EXPECT_TRUE(rig.drive.Poll().write_protected);
}

TEST(UsbFloppy, FormatCapacitiesListOfTheDrive) {
  Rig rig(UsbStart(kFd, 2880, false, {{2880, 512}, {1440, 512}, {2400, 512}}), {});
  ASSERT_TRUE(rig.started);
  EXPECT_TRUE(rig.drive.FormatListFromDrive());
  EXPECT_EQ(rig.drive.Formattable(), (std::vector<FormatCapacity>{{2880, 512}, {1440, 512}, {2400, 512}}));
  EXPECT_EQ(rig.drive.DriveType(), 4);
}

TEST(UsbFloppy, ADriveListingOnly12MbFormatsIsA12MbDrive) {
  Rig rig(UsbStart(kFd, 2400, false, {{2400, 512}, {1232, 1024}}), {});
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.DriveType(), 2);
}

TEST(UsbFloppy, RefusedFormatCapacitiesMeansA144MbDriveWith720KbAnd144MbMedia) {
  // QEMU's usb-storage device answers 5/20h.
  Rig rig(UsbStart(kFd, 2880, false, {}), {});
  ASSERT_TRUE(rig.started);
  EXPECT_FALSE(rig.drive.FormatListFromDrive());
  EXPECT_EQ(rig.drive.Formattable(), (std::vector<FormatCapacity>{{2880, 512}, {1440, 512}}));
  EXPECT_EQ(rig.drive.DriveType(), 4);
}

TEST(UsbFloppy, AnEmptyDrivesFormatListIsAskedAgainWhenADiskIsIn) {
  std::vector<Call> start = {
      ScsiCall(kFd, kInquiryCdb, ScsiDirection::kFromDevice, 36).Returns(InquiryData("TEAC", "FD-05PUB")),
      Tur(kFd).Sense(2, 0x3A),
      // Only the maximum capacity, descriptor type 3: no medium.
      ScsiCall(kFd, kFormatCapacitiesCdb, ScsiDirection::kFromDevice, 252)
          .Returns({0, 0, 0, 8, 0, 0, 0x0B, 0x40, 0x03, 0, 2, 0})};
  std::vector<Call> then = {Tur(kFd), FormatCapacities(kFd, {{2880, 512}, {1440, 512}, {2400, 512}})};
  then = Join(then, UsbMedium(kFd, 2880, false));
  Rig rig(start, then);
  ASSERT_TRUE(rig.started);
  EXPECT_FALSE(rig.drive.FormatListFromDrive());
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(rig.drive.FormatListFromDrive());
  EXPECT_EQ(rig.drive.Formattable().size(), 3u);
}

TEST(UsbFloppy, ARefusedFormatListIsNotAskedAgainAtAChange) {
  std::vector<Call> then = {Tur(kFd).Sense(6, 0x28), Tur(kFd)};
  then = Join(then, UsbMedium(kFd, 1440, false));
  Rig rig(UsbStart(kFd, 2880, false, {}), then);
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.geometry, k720);
}

TEST(UsbFloppy, AMediumOfNoKnownLayoutIsNeitherReadNorWritten) {
  // 1232 blocks of 1024 bytes: the device's addressing is no diskette's the program knows.
  std::vector<Call> start = UsbStart(kFd, 2880, false, kHighDensityList);
  start[3] = ScsiCall(kFd, kReadCapacityCdb, ScsiDirection::kFromDevice, 8).Returns(CapacityData(1232, 1024));
  Rig rig(start, {});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(rig.drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kNotFound));
  std::vector<uint8_t> sector(512, 0x5A);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 0, 1, 1, sector.data(), &failed), LiveOutcome::kNotFound);
}

TEST(UsbFloppy, DeviceThatDoesNotAnswerInquiryIsRefused) {
  RecordedIo io({ScsiCall(kFd, kInquiryCdb, ScsiDirection::kFromDevice, 36).Fails(ENOTTY), CloseCall(kFd)});
  std::string error;
  {
    UsbFloppy drive(io, "/dev/sdb", kFd, false);
    EXPECT_FALSE(drive.Start(&error));
  }
  EXPECT_EQ(error, "/dev/sdb: the device does not answer SCSI commands (INQUIRY failed: errno 25)");
}

// FORMAT UNIT of one track: CDB and parameter list as UFI drives take them.
struct FormatRow {
  const char* name;
  LiveGeometry geometry;
  uint8_t cylinder, head;
  uint32_t blocks;
};

void PrintTo(const FormatRow& r, std::ostream* os) { *os << r.name; }

class FormatUnitTest : public ::testing::TestWithParam<FormatRow> {};

TEST_P(FormatUnitTest, SendsOneSingleTrackFormatUnit) {
  const FormatRow& row = GetParam();
  std::vector<uint8_t> cdb = {0x04, 0x17, row.cylinder, 0, 0, 0, 0, 0, 12, 0, 0, 0};
  std::vector<uint8_t> params = {0, uint8_t(0xB0 | row.head), 0, 8};
  for (uint8_t b : Be32(row.blocks)) params.push_back(b);
  params.insert(params.end(), {0, 0, 0x02, 0x00});
  Rig rig(UsbStart(kFd, row.blocks, false, {{2880, 512}, {1440, 512}, {2400, 512}}),
          {ScsiCall(kFd, cdb, ScsiDirection::kToDevice, 12).Sends(params)});
  ASSERT_TRUE(rig.started);
  // An interleaved ID table is the same set of IDs: the drive lays it in its own order.
  EXPECT_EQ(rig.drive.FormatTrack(row.geometry, PlainFormat(row.geometry, row.cylinder, row.head, 2)),
            LiveOutcome::kOk);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FormatUnitTest,
                         ::testing::Values(FormatRow{"f720_c0_h0", k720, 0, 0, 1440},
                                           FormatRow{"f720_c79_h1", k720, 79, 1, 1440},
                                           FormatRow{"f144_c0_h1", k144, 0, 1, 2880},
                                           FormatRow{"f144_c40_h0", k144, 40, 0, 2880},
                                           FormatRow{"f12_c5_h1", k12, 5, 1, 2400}),
                         [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

struct UnsupportedRow {
  const char* name;
  LiveGeometry geometry;
  LiveFormat format;
};

std::vector<UnsupportedRow> UnsupportedRows() {
  const LiveGeometry k168{80, 2, 21, machine::kRate500, false};
  const LiveGeometry k360{40, 2, 9, machine::kRate300, true};
  const LiveGeometry k288{80, 2, 36, machine::kRate1000, false};
  const LiveGeometry k800{80, 2, 10, machine::kRate250, false};
  std::vector<UnsupportedRow> rows = {
      {"sectors21", k168, PlainFormat(k168, 0, 0)},
      {"kb360", k360, PlainFormat(k360, 0, 0)},
      {"mb288", k288, PlainFormat(k288, 0, 0)},
      {"kb800", k800, PlainFormat(k800, 0, 0)},
  };
  LiveFormat big = PlainFormat(k144, 0, 0);
  big.size_code = 3;
  rows.push_back({"size1024", k144, big});
  LiveFormat odd = PlainFormat(k144, 0, 0);
  odd.ids[2] = 0x41;  // a sector numbered out of the range
  rows.push_back({"foreign_id", k144, odd});
  LiveFormat moved = PlainFormat(k144, 3, 0);
  moved.ids[0] = 7;  // an ID naming another cylinder
  rows.push_back({"other_cylinder_id", k144, moved});
  LiveFormat slow = PlainFormat(k144, 0, 0);
  slow.rate = machine::kRate250;
  rows.push_back({"wrong_rate", k144, slow});
  LiveFormat one_more = PlainFormat(k144, 0, 0);
  one_more.ids.insert(one_more.ids.end(), {0, 0, 19, 2});
  rows.push_back({"extra_sector_id", k144, one_more});
  return rows;
}

class UnsupportedFormatTest : public ::testing::TestWithParam<UnsupportedRow> {};

TEST_P(UnsupportedFormatTest, NothingIsSent) {
  // The recorded calls end at the start: any command sent fails the test.
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), {});
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.FormatTrack(GetParam().geometry, GetParam().format), LiveOutcome::kUnsupported);
}

void PrintTo(const UnsupportedRow& r, std::ostream* os) { *os << r.name; }

INSTANTIATE_TEST_SUITE_P(Layouts, UnsupportedFormatTest, ::testing::ValuesIn(UnsupportedRows()),
                         [](const ::testing::TestParamInfo<UnsupportedRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(UsbFloppy, ATrackFormattedAsAnotherLayoutReadsBackByIt) {
  // A 1.44 MB medium, track (0, 1) formatted as 720 KB: the read goes by 9 sectors a track.
  std::vector<uint8_t> cdb = {0x04, 0x17, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0};
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, cdb, ScsiDirection::kToDevice, 12),
           ScsiCall(kFd, Read10(9, 9), ScsiDirection::kFromDevice, 9 * 512).Returns(Pattern(9, 9))});
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(rig.drive.FormatTrack(k720, PlainFormat(k720, 0, 1)), LiveOutcome::kOk);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k720, 0, 1, &data, &outcomes));
  EXPECT_EQ(data, Pattern(9, 9));
}

TEST(UsbFloppy, A12MbFormatOnADriveThatDoesNotListItIsUnsupported) {
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), {});
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.FormatTrack(k12, PlainFormat(k12, 0, 0)), LiveOutcome::kUnsupported);
}

TEST(UsbFloppy, FormatOnAWriteProtectedMediumAndTheLayoutAskedAgainAfterAFormat) {
  std::vector<uint8_t> cdb = {0x04, 0x17, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0};
  std::vector<Call> then = {ScsiCall(kFd, cdb, ScsiDirection::kToDevice, 12).Sense(7, 0x27), Tur(kFd)};
  then = Join(then, UsbMedium(kFd, 2880, true));
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.drive.FormatTrack(k144, PlainFormat(k144, 0, 0)), LiveOutcome::kWriteProtected);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_FALSE(s.changed);
  EXPECT_TRUE(s.write_protected);
}

TEST(UsbFloppy, MediumChangedAtPollReadsTheNewMedium) {
  // 6/28h, then ready: a 720 KB disk with its tab set.
  std::vector<Call> then = {Tur(kFd).Sense(6, 0x28), Tur(kFd), FormatCapacities(kFd, {{1440, 512}})};
  then = Join(then, UsbMedium(kFd, 1440, true));
  then.push_back(Tur(kFd));  // the next poll: one command, nothing changed
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(s.write_protected);
  EXPECT_EQ(s.geometry, k720);
  // A 1.44 MB drive with a double-density disk in is still a 1.44 MB drive.
  EXPECT_EQ(rig.drive.DriveType(), 4);
  s = rig.drive.Poll();
  EXPECT_FALSE(s.changed);
  EXPECT_EQ(s.geometry, k720);
}

TEST(UsbFloppy, AWritableDiskAfterAWriteProtectedOneIsWrittenAgain) {
  // Opened read-only for a write-protected source; a writable target goes in.
  std::vector<Call> start = {FstatCall(kFd, FileInfo::kBlockDevice, 8, 16)};
  start = Join(start, UsbStart(kFd, 2880, true, kHighDensityList));
  std::vector<Call> then = {Tur(kFd).Sense(6, 0x28), Tur(kFd), FormatCapacities(kFd, kHighDensityList)};
  then = Join(then, UsbMedium(kFd, 2880, false));
  then = Join(then, {CloseCall(kFd), OpenCall("/dev/sdb", kUsbOpen, 5), FstatCall(5, FileInfo::kBlockDevice, 8, 16)});
  std::vector<uint8_t> run = Pattern(0, 1);
  then.push_back(ScsiCall(5, Write10(0, 1), ScsiDirection::kToDevice, 512).Sends(run));
  RecordedIo io(Join(Join(start, then), {CloseCall(5)}));
  {
    UsbFloppy drive(io, "/dev/sdb", kFd, true);
    std::string error;
    ASSERT_TRUE(drive.Start(&error));
    EXPECT_EQ(drive.Describe(), "/dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands, read-only");
    machine::LiveState s = drive.Poll();
    EXPECT_TRUE(s.changed);
    EXPECT_FALSE(s.write_protected);
    EXPECT_EQ(drive.Describe(), "/dev/sdb: USB floppy TEAC FD-05PUB, SCSI commands");
    uint8_t failed = 0;
    EXPECT_EQ(drive.WriteSectors(k144, 0, 0, 1, 1, run.data(), &failed), LiveOutcome::kOk);
  }
}

TEST(UsbFloppy, ADeviceThatChangedUnderItsNameIsNotOpenedAgain) {
  std::vector<Call> start = {FstatCall(kFd, FileInfo::kBlockDevice, 8, 16)};
  start = Join(start, UsbStart(kFd, 2880, true, kHighDensityList));
  std::vector<Call> then = {Tur(kFd).Sense(6, 0x28), Tur(kFd), FormatCapacities(kFd, kHighDensityList)};
  then = Join(then, UsbMedium(kFd, 2880, false));
  then = Join(then, {CloseCall(kFd), OpenCall("/dev/sdb", kUsbOpen, 5), FstatCall(5, FileInfo::kBlockDevice, 8, 0),
                     CloseCall(5)});
  RecordedIo io(Join(start, then));
  {
    UsbFloppy drive(io, "/dev/sdb", kFd, true);
    std::string error;
    ASSERT_TRUE(drive.Start(&error));
    drive.Poll();
    std::vector<uint8_t> run = Pattern(0, 1);
    uint8_t failed = 0;
    EXPECT_EQ(drive.WriteSectors(k144, 0, 0, 1, 1, run.data(), &failed), LiveOutcome::kWriteProtected);
  }
}

TEST(UsbFloppy, AMediumOfGigabytesPutInLaterIsNeverFormatted) {
  // A card reader is empty (size 0) when opened; then a 16 GB card goes in.
  std::vector<Call> then = {Tur(kFd).Sense(6, 0x28), Tur(kFd)};
  then.push_back(
      ScsiCall(kFd, kReadCapacityCdb, ScsiDirection::kFromDevice, 8).Returns(CapacityData(31250000)));
  then.push_back(ScsiCall(kFd, kModeSense10Cdb, ScsiDirection::kFromDevice, 192).Returns(ModeSense10Data(false)));
  std::vector<Call> start = UsbStart(kFd, 2880, false, {});
  start[1] = Tur(kFd).Sense(2, 0x3A);
  start.resize(3);
  Rig rig(start, then);
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.geometry, LiveGeometry{});
  EXPECT_EQ(rig.drive.FormatTrack(k144, PlainFormat(k144, 0, 0)), LiveOutcome::kUnsupported);
  std::vector<uint8_t> sector(512, 0);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 0, 1, 1, sector.data(), &failed), LiveOutcome::kNotFound);
}

TEST(UsbFloppy, NoMediumAtPoll) {
  // Eject: 6/3Ah, then 2/3Ah until a disk is in again.
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {Tur(kFd).Sense(6, 0x3A), Tur(kFd).Sense(2, 0x3A), Tur(kFd).Sense(2, 0x3A)});
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.geometry, LiveGeometry{});
  s = rig.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_FALSE(s.changed);
}

TEST(UsbFloppy, NoMediumWithoutAttentionStillCountsAsAChange) {
  // usb-storage may eat the unit attention: only 2/3Ah is seen.
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), {Tur(kFd).Sense(2, 0x3A)});
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_FALSE(s.present);
  EXPECT_TRUE(s.changed);
}

TEST(UsbFloppy, BecomingReadyIsWaitedFor) {
  std::vector<Call> then = {Tur(kFd).Sense(2, 0x04, 0x01), Tur(kFd).Sense(2, 0x04, 0x01), Tur(kFd),
                            FormatCapacities(kFd, kHighDensityList)};
  then = Join(then, UsbMedium(kFd, 2880, false));
  std::vector<Call> start = UsbStart(kFd, 2880, false, kHighDensityList);
  // Started empty.
  start[1] = Tur(kFd).Sense(2, 0x3A);
  start.resize(3);
  Rig rig(start, then);
  ASSERT_TRUE(rig.started);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(s.geometry, k144);
  EXPECT_EQ(rig.io.slept_ms, 600u);
}

// A drive that answers NOT READY while its disk spins up is given time, as
// the kernel and the flux tools give it; one that stays not ready is not
// ready, and what it was asked is not tried sector by sector.
struct NotReadyRow {
  const char* name;
  uint8_t asc, ascq;
  int answers;  // NOT READY answers before the write goes through (all when `ready` is false)
  bool ready;
  unsigned slept_ms;
};

void PrintTo(const NotReadyRow& r, std::ostream* os) { *os << r.name; }

class NotReadyTest : public ::testing::TestWithParam<NotReadyRow> {};

TEST_P(NotReadyTest, IsWaitedForAWhileThenReported) {
  const NotReadyRow& row = GetParam();
  std::vector<uint8_t> run = Pattern(36, 3);
  const Call write = ScsiCall(kFd, Write10(36, 3), ScsiDirection::kToDevice, 3 * 512).Sends(run);
  std::vector<Call> then(size_t(row.answers), write.Sense(2, row.asc, row.ascq));
  if (row.ready) then.push_back(write);
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 1, 3, run.data(), &failed),
            row.ready ? LiveOutcome::kOk : LiveOutcome::kNoMedium);
  EXPECT_EQ(rig.io.slept_ms, row.slept_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NotReadyTest,
    ::testing::Values(NotReadyRow{"spinning_up_then_ready", 0x04, 0x01, 3, true, 900},
                      NotReadyRow{"not_reportable_then_ready", 0x04, 0x00, 2, true, 600},
                      NotReadyRow{"spinning_up_for_five_seconds", 0x04, 0x01, 17, false, 4800},
                      NotReadyRow{"not_reportable_for_a_second", 0x04, 0x00, 4, false, 900},
                      NotReadyRow{"no_medium_at_once", 0x3A, 0x00, 1, false, 0}),
    [](const ::testing::TestParamInfo<NotReadyRow>& info) { return std::string(info.param.name); });

TEST(UsbFloppy, AMediumChangedUnderTransfersIsNoMediumSaidOnceAMedium) {
  std::vector<uint8_t> run = Pattern(36, 3);
  const Call write = ScsiCall(kFd, Write10(36, 3), ScsiDirection::kToDevice, 3 * 512).Sends(run);
  std::vector<Call> then = {write.Sense(6, 0x28), write.Sense(2, 0x3A)};
  // The poll finds the new disk; a change under the next transfer is told again.
  then = Join(then, {Tur(kFd), FormatCapacities(kFd, kHighDensityList)});
  then = Join(then, UsbMedium(kFd, 2880, false));
  then.push_back(write.Sense(6, 0x28));
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  std::vector<std::string> said;
  rig.drive.SetMessages([&said](const std::string& line) { said.push_back(line); });
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 1, 3, run.data(), &failed), LiveOutcome::kNoMedium);
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 1, 3, run.data(), &failed), LiveOutcome::kNoMedium);
  EXPECT_EQ(said.size(), 1u);
  machine::LiveState s = rig.drive.Poll();
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 1, 3, run.data(), &failed), LiveOutcome::kNoMedium);
  EXPECT_EQ(said, std::vector<std::string>(2, "/dev/sdb: the disk was taken out or changed while it was in use"));
}

TEST(UsbFloppy, WholeTrackInOneRead) {
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, Read10(54, 18), ScsiDirection::kFromDevice, 18 * 512).Returns(Pattern(54, 18))});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k144, 1, 1, &data, &outcomes));
  EXPECT_EQ(data, Pattern(54, 18));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kOk));
}

TEST(UsbFloppy, MediumErrorOnSector5FailsOnlyThatSector) {
  // Track (1, 0) of a 1.44 MB disk: LBA 36..53; sector 5 is LBA 40.
  std::vector<Call> then = {ScsiCall(kFd, Read10(36, 18), ScsiDirection::kFromDevice, 18 * 512)
                                .Returns(Pattern(36, 18))
                                .Sense(3, 0x11)};
  for (uint32_t i = 0; i < 18; ++i) {
    Call one = ScsiCall(kFd, Read10(36 + i, 1), ScsiDirection::kFromDevice, 512);
    // What a failed read leaves in the buffer is no sector's data.
    then.push_back(i == 4 ? one.Returns(Pattern(99, 1)).Sense(3, 0x11) : one.Returns(Pattern(36 + i, 1)));
  }
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k144, 1, 0, &data, &outcomes));
  ASSERT_EQ(outcomes.size(), 18u);
  for (uint32_t i = 0; i < 18; ++i) {
    EXPECT_EQ(outcomes[i], i == 4 ? LiveOutcome::kDataError : LiveOutcome::kOk) << "sector " << i + 1;
    std::vector<uint8_t> got(data.begin() + i * 512, data.begin() + (i + 1) * 512);
    EXPECT_EQ(got, i == 4 ? std::vector<uint8_t>(512, 0) : Pattern(36 + i, 1)) << "sector " << i + 1;
  }
}

TEST(UsbFloppy, AShortTrackReadIsNoSuccess) {
  // GOOD, but the last sector never came: read sector by sector.
  Call track = ScsiCall(kFd, Read10(0, 18), ScsiDirection::kFromDevice, 18 * 512).Returns(Pattern(0, 17));
  track.reply.resid = 512;
  std::vector<Call> then = {track};
  for (uint32_t i = 0; i < 18; ++i) {
    Call one = ScsiCall(kFd, Read10(i, 1), ScsiDirection::kFromDevice, 512).Returns(Pattern(i, 1));
    if (i == 17) {
      one = ScsiCall(kFd, Read10(i, 1), ScsiDirection::kFromDevice, 512).Sense(3, 0x12);
    }
    then.push_back(one);
  }
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), then);
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(rig.drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  std::vector<LiveOutcome> expected(18, LiveOutcome::kOk);
  expected[17] = LiveOutcome::kNotFound;
  EXPECT_EQ(outcomes, expected);
}

TEST(UsbFloppy, NoMediumDuringATrackReadFailsTheTrackWithoutRetries) {
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, Read10(0, 18), ScsiDirection::kFromDevice, 18 * 512).Sense(2, 0x3A)});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_FALSE(rig.drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kNoMedium));
}

TEST(UsbFloppy, ATrackTheMediumDoesNotHaveIsNotAsked) {
  Rig rig(UsbStart(kFd, 1440, false, kHighDensityList), {});
  ASSERT_TRUE(rig.started);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  // 1.44 MB geometry on a 720 KB medium: another data rate, nothing found.
  EXPECT_FALSE(rig.drive.ReadTrack(k144, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(18, LiveOutcome::kNotFound));
  // Cylinder 80 of an 80-cylinder medium.
  EXPECT_FALSE(rig.drive.ReadTrack(k720, 80, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(9, LiveOutcome::kNotFound));
}

TEST(UsbFloppy, OneWritePerRun) {
  // Sectors 3-6 of track (0, 1): LBA 20..23.
  std::vector<uint8_t> run = Pattern(20, 4);
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, Write10(20, 4), ScsiDirection::kToDevice, 4 * 512).Sends(run)});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0xFF;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 1, 3, 4, run.data(), &failed), LiveOutcome::kOk);
}

TEST(UsbFloppy, WriteProtectedAtWrite) {
  std::vector<uint8_t> run = Pattern(0, 2);
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, Write10(0, 2), ScsiDirection::kToDevice, 2 * 512).Sense(7, 0x27)});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 0, 0, 1, 2, run.data(), &failed), LiveOutcome::kWriteProtected);
  EXPECT_EQ(failed, 1);
}

TEST(UsbFloppy, FailedWriteNamesTheSectorFromTheSenseInformation) {
  std::vector<uint8_t> run = Pattern(36, 18);
  Call write = ScsiCall(kFd, Write10(36, 18), ScsiDirection::kToDevice, 18 * 512).Sense(3, 0x0C);
  write.reply.sense[0] = 0xF0;  // information field valid: LBA 43 = sector 8
  write.reply.sense[6] = 43;
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList), {write});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 1, 18, run.data(), &failed), LiveOutcome::kFault);
  EXPECT_EQ(failed, 8);
}

TEST(UsbFloppy, FailedWriteWithoutInformationIsFoundSectorBySector) {
  std::vector<uint8_t> run = Pattern(40, 3);
  std::vector<uint8_t> first(run.begin(), run.begin() + 512), second(run.begin() + 512, run.begin() + 1024);
  Rig rig(UsbStart(kFd, 2880, false, kHighDensityList),
          {ScsiCall(kFd, Write10(40, 3), ScsiDirection::kToDevice, 3 * 512).Sense(3, 0x03),
           ScsiCall(kFd, Write10(40, 1), ScsiDirection::kToDevice, 512).Sends(first),
           ScsiCall(kFd, Write10(41, 1), ScsiDirection::kToDevice, 512).Sends(second).Sense(3, 0x03)});
  ASSERT_TRUE(rig.started);
  uint8_t failed = 0;
  EXPECT_EQ(rig.drive.WriteSectors(k144, 1, 0, 5, 3, run.data(), &failed), LiveOutcome::kFault);
  EXPECT_EQ(failed, 6);
}

struct SenseRow {
  uint8_t key, asc;
  LiveOutcome outcome;
};

void PrintTo(const SenseRow& r, std::ostream* os) { *os << int(r.key) << "/" << std::hex << int(r.asc) << "h"; }

class SenseTest : public ::testing::TestWithParam<SenseRow> {};

TEST_P(SenseTest, MapsToTheSectorsOutcome) {
  const SenseRow& row = GetParam();
  Call c = Tur(kFd).Sense(row.key, row.asc, 0);
  Sense s = ParseSense(c.reply.sense);
  EXPECT_EQ(s.key, row.key);
  EXPECT_EQ(s.asc, row.asc);
  EXPECT_EQ(OutcomeOfSense(s), row.outcome);
  // The same in descriptor format.
  Sense d = ParseSense({0x72, row.key, row.asc, 0, 0, 0, 0, 0});
  EXPECT_EQ(OutcomeOfSense(d), row.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Senses, SenseTest,
    ::testing::Values(SenseRow{3, 0x11, LiveOutcome::kDataError}, SenseRow{3, 0x10, LiveOutcome::kIdError},
                      SenseRow{3, 0x12, LiveOutcome::kNotFound}, SenseRow{3, 0x14, LiveOutcome::kNotFound},
                      SenseRow{3, 0x16, LiveOutcome::kNotFound}, SenseRow{7, 0x27, LiveOutcome::kWriteProtected},
                      SenseRow{2, 0x3A, LiveOutcome::kNoMedium}, SenseRow{0xB, 0x00, LiveOutcome::kFault},
                      SenseRow{4, 0x40, LiveOutcome::kFault}, SenseRow{3, 0x31, LiveOutcome::kFault},
                      SenseRow{2, 0x04, LiveOutcome::kFault}));

}  // namespace
}  // namespace realdrive::testing
