#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;

namespace {

// CMOS drive type for a program drive-type code.
uint8_t CmosType(uint8_t program_type) {
  switch (program_type) {
    case 3: return 1;
    case 4: return 3;
    case 5: return 2;
    case 6: return 4;
    case 7: return 5;
    default: return 0;
  }
}

std::vector<uint8_t> Sequence(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<uint8_t> v;
  for (auto [from, to] : runs)
    for (int r = from; r <= to; ++r) v.push_back(uint8_t(r));
  return v;
}

TEST(TrackSkew, FirstSectorPerCylinderAndHead) {
  const struct {
    uint8_t cylinder, head, sectors, first;
  } cases[] = {
      {0, 0, 18, 15}, {1, 0, 18, 11}, {2, 0, 18, 7},  {3, 0, 18, 3},  {4, 0, 18, 17},
      {0, 1, 18, 14}, {4, 1, 18, 16}, {0, 0, 36, 32}, {1, 0, 36, 27}, {0, 1, 36, 31},
      {0, 0, 9, 6},   {2, 1, 9, 6},   {79, 0, 18, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SkewedFirstSector(c.cylinder, c.head, c.sectors, c.sectors), c.first)
        << int(c.sectors) << " sectors, cylinder " << int(c.cylinder) << " head " << int(c.head);
  // A track shorter than the step still starts on one of its sectors.
  for (uint8_t c = 0; c < 6; ++c) {
    uint8_t f = SkewedFirstSector(c, 1, 3, 3);
    EXPECT_GE(f, 1);
    EXPECT_LE(f, 3);
  }
}

TEST(TargetRate, ByMediaByte) {
  const struct {
    uint8_t media, std_sectors, type, rate;
  } cases[] = {
      {0xF0, 36, 7, kRate1000}, {0xF0, 18, 7, kRate500}, {0xF0, 18, 5, kRate500}, {0xF9, 15, 5, kRate500},
      {0xF9, 9, 5, kRate300},   {0xF9, 9, 4, kRate250},  {0xF9, 9, 6, kRate250},  {0xFB, 8, 5, kRate250},
      {0xFB, 8, 4, kRate300},   {0xFD, 9, 5, kRate300},  {0xFD, 9, 3, kRate250},  {0xFF, 8, 5, kRate300},
      {0xFF, 8, 6, kRate250},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TargetRateFor(c.media, c.std_sectors, c.type, 0x77), c.rate)
        << std::hex << int(c.media) << " " << std::dec << int(c.std_sectors) << " type " << int(c.type);
  EXPECT_EQ(TargetRateFor(0xF8, 18, 6, 0x02), 0x02);
  EXPECT_EQ(TargetRateFor(0xFE, 8, 5, 0x01), 0x01);
}

class TrackFormatTest : public ::testing::Test {
 protected:
  // A machine whose drive A: is of the given program drive type, with the
  // program's buffers and hooks in place.
  void Start(uint8_t program_type) {
    machine::MachineConfig config;
    config.drive_type[0] = CmosType(program_type);
    h.reset();  // the old harness clears the back end as it goes
    h = std::make_unique<ProgramHarness>(config);
    SaveInterruptVectors();
    InstallHooks();
    AllocateBuffers();
    SwapTrackBuffers();
    DriveType[0] = program_type;
    TrackFormat = TrackFormatState{};
  }
  machine::FloppyDrive& Drive() { return h->machine->Drive(0); }
  void InsertBlank() { Drive().Insert(std::make_unique<machine::Disk>(Drive().Form())); }

  // The target geometry of a format as the format command sets it up.
  void SetUpTarget(uint8_t code, uint8_t layout) {
    TargetFormatCode = code;
    LayoutKind = layout;
    LoadStandardFormat();
    TargetSectors = uint8_t(StdSectors + (layout == kLayoutExtraSector ? 1 : 0));
    TargetCylinders = uint8_t(StdLastCylinder + 1);
    TargetDrive = 0;
    TargetDataRate = TargetRateFor(TargetMedia, StdSectors, DriveType[0], DataRate);
    PrepareDrive(0, 0, 0, 0);
    SelectDriveFormat(1);
    SetFormatGap();
  }

  std::vector<uint8_t> ListBytes() {
    platform::FarPtr at = IdListAddress(TrackSectors);
    std::vector<uint8_t> v(TrackSectors * 4u);
    platform::ReadMemory(at.seg, at.off, v.data(), v.size());
    return v;
  }
  std::vector<uint8_t> ListSectors() {
    std::vector<uint8_t> bytes = ListBytes(), r;
    for (size_t i = 2; i < bytes.size(); i += 4) r.push_back(bytes[i]);
    return r;
  }
  // Sector numbers of a recorded track in order from the index, and
  // whether every one of them has its ID and data intact.
  std::vector<uint8_t> RecordedSectors(uint8_t position, uint8_t head, bool* intact = nullptr) {
    std::vector<uint8_t> r;
    if (intact) *intact = true;
    const machine::Track* t = Drive().Medium()->FindTrack(position, head);
    if (!t) return r;
    for (const auto& s : t->sectors) {
      r.push_back(s.r);
      bool filled = s.data.size() == 512 &&
                    std::all_of(s.data.begin(), s.data.end(), [](uint8_t b) { return b == kFormatFiller; });
      if (intact && (s.id_crc_error || s.data_crc_error || s.no_data || !filled)) *intact = false;
    }
    return r;
  }

  std::unique_ptr<ProgramHarness> h;
};

TEST_F(TrackFormatTest, SequentialListCarriesCylinderHeadAndSize) {
  Start(6);
  TargetSectors = TrackSectors = 9;
  StdSectors = 9;
  BuildFormatIdList(0, 5, 1);
  std::vector<uint8_t> expected;
  for (uint8_t r = 1; r <= 9; ++r) expected.insert(expected.end(), {5, 1, r, 2});
  EXPECT_EQ(ListBytes(), expected);
  EXPECT_EQ(StartSector, 1);
  EXPECT_EQ(IdListAddress(9), (platform::FarPtr{39000, DmaBuffer}));
}

TEST_F(TrackFormatTest, SkewedListStartsEarlierEachCylinder) {
  Start(6);
  TargetSectors = TrackSectors = 18;
  StdSectors = 18;
  SkewFormat = 1;
  BuildFormatIdList(0, 1, 0);
  EXPECT_EQ(StartSector, 11);
  std::vector<uint8_t> expected;
  for (uint8_t r : Sequence({{11, 18}, {1, 10}})) expected.insert(expected.end(), {1, 0, r, 2});
  EXPECT_EQ(ListBytes(), expected);
}

TEST_F(TrackFormatTest, TwoToOneInterleave) {
  const struct {
    uint8_t drive_type, sectors, skew, cylinder, head;
    std::vector<uint8_t> list;
    uint8_t start;
  } cases[] = {
      // The 21-sector layout of 1.44 MB media.
      {6, 21, 0, 0, 0, {1, 12, 2, 13, 3, 14, 4, 15, 5, 16, 6, 17, 7, 18, 8, 19, 9, 20, 10, 21, 11}, 1},
      // 1.44 MB media in a 1.2 MB drive.
      {5, 18, 0, 0, 0, {1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18}, 10},
      // With skew the skewed sequence is spread: 15..18, 1..14.
      {5, 18, 1, 0, 0, {15, 6, 16, 7, 17, 8, 18, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.sectors) << " sectors, type " << int(c.drive_type));
    Start(c.drive_type);
    StdSectors = 18;
    TargetSectors = TrackSectors = c.sectors;
    SkewFormat = c.skew;
    BuildFormatIdList(0, c.cylinder, c.head);
    EXPECT_EQ(ListSectors(), c.list);
    EXPECT_EQ(StartSector, c.start);
    // Every sector exactly once.
    std::vector<uint8_t> sorted = ListSectors();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Sequence({{1, c.sectors}}));
  }
}

TEST_F(TrackFormatTest, NoInterleaveForOtherMediaOrDrives) {
  const struct {
    uint8_t drive_type, std_sectors, sectors;
  } cases[] = {{6, 18, 18}, {7, 18, 19}, {5, 15, 15}, {5, 9, 9}, {7, 36, 21}};
  for (const auto& c : cases) {
    Start(c.drive_type);
    StdSectors = c.std_sectors;
    TargetSectors = TrackSectors = c.sectors;
    BuildFormatIdList(0, 0, 0);
    EXPECT_EQ(ListSectors(), Sequence({{1, c.sectors}})) << int(c.drive_type) << "/" << int(c.sectors);
  }
}

TEST_F(TrackFormatTest, LongTrackListLeavesCylinderDataAlone) {
  Start(7);
  StdSectors = 36;
  TargetSectors = TrackSectors = 39;
  std::vector<uint8_t> cylinder(39 * 2 * 512);
  std::iota(cylinder.begin(), cylinder.end(), uint8_t(7));
  platform::WriteMemory(DmaBuffer, 0, cylinder.data(), cylinder.size());
  BuildFormatIdList(0, 3, 0);
  std::vector<uint8_t> after(cylinder.size());
  platform::ReadMemory(DmaBuffer, 0, after.data(), after.size());
  EXPECT_EQ(after, cylinder);
  EXPECT_EQ(IdListAddress(39), (platform::FarPtr{kWorkIdListOffset, WorkSegment}));
  EXPECT_EQ(ListSectors(), Sequence({{1, 39}}));
  // The list is reachable by DMA: it does not cross a 64 KiB page.
  uint32_t linear = IdListAddress(39).Linear();
  EXPECT_EQ(linear >> 16, (linear + 39 * 4 - 1) >> 16);
  // Up to 38 sectors the list stays above the cylinder in the DMA buffer.
  EXPECT_LE(38u * 2 * 512, kIdListOffset);
  EXPECT_EQ(IdListAddress(38), (platform::FarPtr{kIdListOffset, DmaBuffer}));
}

// Formats head 0 and head 1 of a cylinder and checks the recorded track
// against the ID list and by reading every sector back.
struct LayoutCase {
  uint8_t drive_type, code, layout, skew, cylinder;
  bool fits;  // whether the whole track fits one revolution
};

TEST_F(TrackFormatTest, FormattedTracksReadBackInListOrder) {
  const LayoutCase cases[] = {
      {3, 3, kLayoutNormal, 0, 1, true},       {3, 3, kLayoutExtraSector, 0, 2, true},
      {4, 4, kLayoutNormal, 1, 3, true},       {4, 4, kLayoutExtraSector, 0, 1, true},
      {5, 5, kLayoutNormal, 1, 2, true},       {5, 5, kLayoutExtraSector, 0, 1, true},
      {5, 3, kLayoutNormal, 0, 5, true},       {5, 4, kLayoutExtraSector, 0, 1, true},
      {5, 3, kLayoutExtraSector, 0, 7, true},  {6, 6, kLayoutNormal, 1, 4, true},
      {6, 6, kLayoutExtraSector, 0, 1, true},  {6, 5, kLayoutNormal, 0, 1, true},
      {7, 7, kLayoutNormal, 1, 1, true},       {7, 7, kLayoutExtraSector, 0, 1, true},
      {7, 6, kLayoutExtraSector, 0, 1, true},
      // 18 sectors cannot fit a track at 360 rpm whatever the gap.
      {5, 6, kLayoutNormal, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.drive_type) << ", format " << int(c.code) << ", layout "
                                      << int(c.layout) << ", skew " << int(c.skew));
    Start(c.drive_type);
    InsertBlank();
    SkewFormat = c.skew;
    SetUpTarget(c.code, c.layout);
    FdcSeek(0, c.cylinder);
    // 40-track media sit on every other 96 tpi position.
    const bool wide = Drive().Form() == machine::FormFactor::k525 && TargetCylinders == 40;
    const uint8_t position = uint8_t(wide ? c.cylinder * 2 : c.cylinder);
    for (uint8_t head = 0; head < 2; ++head) {
      FormatTrack(0, c.cylinder, head);
      ASSERT_EQ(FdcStatus, kFdcOk);
      std::vector<uint8_t> list = ListSectors();
      bool intact = false;
      std::vector<uint8_t> recorded = RecordedSectors(position, head, &intact);
      EXPECT_EQ(intact, c.fits);
      if (c.fits) {
        EXPECT_EQ(recorded, list);
      }

      // READ ID sees the sectors in the order of the list, from wherever
      // the head happens to be.
      ASSERT_TRUE(FdcReadId(0, head));
      EXPECT_EQ(ResultBuffer[4], c.cylinder);
      auto at = std::find(list.begin(), list.end(), ResultBuffer[6]);
      ASSERT_NE(at, list.end());
      size_t i = size_t(at - list.begin());
      for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(FdcReadId(0, head));
        size_t j = size_t(std::find(list.begin(), list.end(), ResultBuffer[6]) - list.begin());
        EXPECT_EQ(j, (i + 1) % list.size());
        i = j;
      }

      DmaMode = kDmaModeRead;
      uint8_t unreadable = 0;
      for (uint8_t r = 1; r <= TargetSectors; ++r) {
        platform::FillMemory(DmaBuffer, 0, 0, 2 * 512 * TargetSectors);
        ReadSector(0, c.cylinder, head, r);
        if (FdcStatus != kFdcOk) {
          ++unreadable;
          continue;
        }
        EXPECT_EQ(platform::Peek8(DmaBuffer, uint16_t((head * TrackSectors + r - 1) * 512 + 511)), kFormatFiller);
      }
      EXPECT_EQ(unreadable, c.fits ? 0 : 1);
    }
  }
}

TEST_F(TrackFormatTest, ThirtySevenSectorsNeedTheShortGap) {
  Start(7);
  InsertBlank();
  SetUpTarget(formatcode::k2880, kLayoutExtraSector);
  EXPECT_EQ(TrackSectors, 37);
  EXPECT_EQ(FormatGap, 0x26);
  FormatTrack(0, 0, 0);
  ASSERT_EQ(FdcStatus, kFdcOk);
  bool intact = false;
  EXPECT_EQ(RecordedSectors(0, 0, &intact), Sequence({{1, 37}}));
  EXPECT_TRUE(intact);

  // The table's long-track gap runs past the index: sector 37 is cut off.
  FormatGap = GapTableEntry(37, false);
  FormatTrack(0, 0, 1);
  ASSERT_EQ(FdcStatus, kFdcOk);
  const machine::Track* t = Drive().Medium()->FindTrack(0, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->sectors.size(), 37u);
  EXPECT_TRUE(t->sectors.back().data_crc_error || t->sectors.back().no_data);
}

TEST_F(TrackFormatTest, CommandBytesAndDma) {
  Start(6);
  InsertBlank();
  SetUpTarget(formatcode::k1440, kLayoutNormal);
  h->machine->bus.SetLogging(true);
  h->machine->bus.ClearLog();
  FormatTrack(0, 0, 1);
  ASSERT_EQ(FdcStatus, kFdcOk);
  std::vector<uint8_t> sent;
  std::vector<uint8_t> dma;
  for (const auto& a : h->machine->bus.Writes()) {
    if (a.port == 0x3F5) sent.push_back(a.value);
    if (a.port == 0x0B || a.port == 0x04 || a.port == 0x05 || a.port == 0x81) dma.push_back(a.value);
  }
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x4D, 0x04, 2, 18, 0x6C, 0xF6}));
  // Write mode, address 39000, count 18 * 4 - 1, page of the DMA buffer.
  EXPECT_EQ(dma, (std::vector<uint8_t>{0x4A, 0x58, 0x98, uint8_t(DmaBuffer >> 12), 71, 0}));
  EXPECT_EQ(DmaMode, kDmaModeWrite);
}

TEST_F(TrackFormatTest, ProgressShownPerHead) {
  Start(6);
  InsertBlank();
  SetUpTarget(formatcode::k1440, kLayoutNormal);
  static std::vector<std::vector<int>> calls;
  calls.clear();
  TrackOps.DrawProgressHook = [](uint8_t side, uint16_t i, uint16_t total, uint8_t colour) {
    calls.push_back({0, side, i, total, colour});
  };
  TrackOps.ShowCylinderHeadHook = [](uint8_t side, uint8_t cylinder, uint8_t head) {
    calls.push_back({1, side, cylinder, head});
  };
  FdcSeek(0, 3);
  FormatTrack(0, 3, 0);
  FormatTrack(0, 3, 1);
  TrackOps.DrawProgressHook = nullptr;
  TrackOps.ShowCylinderHeadHook = nullptr;
  EXPECT_EQ(calls, (std::vector<std::vector<int>>{{0, 1, 3, 80, 14}, {1, 1, 3, 0}, {1, 1, 3, 1}}));
}

TEST_F(TrackFormatTest, WriteProtectedDiskFailsAfterFourAttempts) {
  Start(6);
  InsertBlank();
  Drive().Medium()->SetWriteProtected(true);
  SetUpTarget(formatcode::k1440, kLayoutNormal);
  h->machine->bus.SetLogging(true);
  h->machine->bus.ClearLog();
  FormatTrack(0, 0, 0);
  EXPECT_EQ(FdcStatus, kFdcError);
  EXPECT_EQ(DiskErrorCode(), kDiskErrWriteProtect);
  int formats = 0;
  for (const auto& a : h->machine->bus.Writes())
    if (a.port == 0x3F5 && a.value == kFormatTrackCommand) ++formats;
  EXPECT_EQ(formats, 4);
}

TEST_F(TrackFormatTest, NoDiskTimesOutAtOnce) {
  Start(6);
  SetUpTarget(formatcode::k1440, kLayoutNormal);
  h->machine->bus.SetLogging(true);
  h->machine->bus.ClearLog();
  FormatTrack(0, 0, 0);
  EXPECT_EQ(FdcStatus, kFdcTimeout);
  int formats = 0;
  for (const auto& a : h->machine->bus.Writes())
    if (a.port == 0x3F5 && a.value == kFormatTrackCommand) ++formats;
  EXPECT_EQ(formats, 1);
}

// The rates written to the CCR while probing.
std::vector<uint8_t> ProbeRates(ProgramHarness& h) {
  TrackSectors = 40;
  RwGap = kGapSmall;
  h.machine->bus.SetLogging(true);
  h.machine->bus.ClearLog();
  ProbeDataRate(0);
  std::vector<uint8_t> rates;
  for (const auto& a : h.machine->bus.Writes())
    if (a.port == 0x3F7) rates.push_back(a.value);
  return rates;
}

TEST_F(TrackFormatTest, ProbeTriesRatesFromTheDriveFastestDown) {
  const struct {
    uint8_t type;
    std::vector<uint8_t> rates;
  } cases[] = {
      {7, {3, 0, 1, 2}}, {6, {3, 0, 1, 2}}, {5, {0, 1, 2}}, {4, {1, 2}}, {3, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    Start(c.type);
    InsertBlank();  // nothing readable at any rate
    PrepareDrive(0, 0, 0, 0);
    EXPECT_EQ(ProbeRates(*h), c.rates);
    EXPECT_EQ(FdcStatus, kFdcError);
    EXPECT_EQ(DataRate, kRate250);
  }
}

TEST_F(TrackFormatTest, ProbeStopsAtTheRateThatReads) {
  const struct {
    uint8_t type, code;
    std::vector<uint8_t> rates;
  } cases[] = {
      {6, formatcode::k1440, {3, 0}},
      {6, formatcode::k720, {3, 0, 1, 2}},
      {5, formatcode::k360, {0, 1}},
      {5, formatcode::k1200, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", format " << int(c.code));
    Start(c.type);
    InsertBlank();
    SetUpTarget(c.code, kLayoutNormal);
    FormatTrack(0, 0, 0);
    ASSERT_EQ(FdcStatus, kFdcOk);
    PrepareDrive(0, 0, 0, 0);
    EXPECT_EQ(ProbeRates(*h), c.rates);
    EXPECT_EQ(FdcStatus, kFdcOk);
    EXPECT_EQ(DataRate, c.rates.back());
    EXPECT_EQ(platform::Peek8(DmaBuffer, 0), kFormatFiller);
  }
}

TEST_F(TrackFormatTest, ProbeStopsAtTimeOutWithoutDisk) {
  Start(6);
  PrepareDrive(0, 0, 0, 0);
  EXPECT_EQ(ProbeRates(*h), (std::vector<uint8_t>{3}));
  EXPECT_EQ(FdcStatus, kFdcTimeout);
}

// A FAT12 system area for an empty 1.44 MB disk.
std::vector<uint8_t> SystemArea() {
  const StandardFormat& f = *FindStandardFormat(formatcode::k1440);
  std::vector<uint8_t> a(f.FirstDataSector() * 512u, 0);
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::copy(std::begin(jump), std::end(jump), a.begin());
  std::memcpy(&a[3], "TESTDISK", 8);
  auto word = [&](size_t at, uint16_t v) {
    a[at] = uint8_t(v);
    a[at + 1] = uint8_t(v >> 8);
  };
  word(11, 512);
  a[13] = f.bpb.ClusterSectors;
  word(14, 1);
  a[16] = 2;
  word(17, f.bpb.RootEntries);
  word(19, f.TotalSectors());
  a[21] = f.bpb.Media;
  word(22, f.bpb.FatSectors);
  word(24, f.sectors);
  word(26, 2);
  word(510, 0xAA55);
  for (int fat = 0; fat < 2; ++fat) {
    size_t at = 512u * (1 + fat * f.bpb.FatSectors);
    a[at] = f.bpb.Media;
    a[at + 1] = a[at + 2] = 0xFF;
  }
  return a;
}

TEST_F(TrackFormatTest, WholeDiskFormatsAndCarriesAFileSystem) {
  Start(6);
  InsertBlank();
  SkewFormat = 1;
  SetUpTarget(formatcode::k1440, kLayoutNormal);
  for (uint8_t c = 0; c < TargetCylinders; ++c) {
    FdcSeek(0, c);
    for (uint8_t head = 0; head < 2; ++head) {
      FormatTrack(0, c, head);
      ASSERT_EQ(FdcStatus, kFdcOk) << int(c) << "/" << int(head);
    }
  }
  // Cylinder 0 written through the controller on the fresh format.
  FdcSeek(0, 0);
  std::vector<uint8_t> system = SystemArea();
  std::vector<uint8_t> cylinder(2 * 18 * 512, kFormatFiller);
  std::copy(system.begin(), system.end(), cylinder.begin());
  platform::WriteMemory(DmaBuffer, 0, cylinder.data(), cylinder.size());
  DmaMode = kDmaModeWrite;
  StartSector = 1;
  TransferCylinder(0, 0);
  ASSERT_EQ(FdcStatus, kFdcOk);

  machine::RawGeometry g{80, 2, 18, machine::FormFactor::k35, machine::kRate500, 300};
  std::vector<uint8_t> raw = machine::DiskToRaw(*Drive().Medium(), g);
  ASSERT_EQ(raw.size(), 1474560u);
  EXPECT_TRUE(std::equal(system.begin(), system.end(), raw.begin()));
  // Every sector came from the format: nothing was left as zeros.
  EXPECT_TRUE(std::all_of(raw.begin() + long(system.size()), raw.end(), [](uint8_t b) { return b == kFormatFiller; }));
  // Cylinder 1 head 0 was laid out from the skewed list.
  EXPECT_EQ(RecordedSectors(1, 0), Sequence({{11, 18}, {1, 10}}));

  TempDir dir;
  std::string image = dir.path + "/disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  }
  std::string command = "MTOOLS_SKIP_CHECK=1 mdir -i " + image + " :: 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) listing += buf;
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 457 664 bytes free"), std::string::npos) << listing;
}

}  // namespace
