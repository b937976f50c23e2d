#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "platform/bios.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

constexpr uint32_t k144 = 1474560, k360 = 368640;

uint8_t PatternByte(uint32_t lba, uint32_t i) { return uint8_t(lba * 7 + (lba >> 5) + i * 3 + 1); }

std::vector<uint8_t> PatternImage(uint32_t bytes) {
  std::vector<uint8_t> img(bytes);
  for (uint32_t i = 0; i < bytes; ++i) img[i] = PatternByte(i / 512, i % 512);
  return img;
}

machine::MachineConfig Drives(uint8_t cmos_a) {
  machine::MachineConfig c;
  c.drive_type[0] = cmos_a;
  c.drive_type[1] = 0;
  return c;
}

// One transfer command as seen on the ports: the DMA window programmed just
// before it and its nine bytes.
struct Issued {
  uint16_t address = 0, count = 0;
  std::vector<uint8_t> bytes;
};

class TrackOpsTest : public ::testing::Test {
 protected:
  // A drive A: of CMOS type `cmos` (program code `code`) holding `image`.
  void Start(uint8_t cmos, uint8_t code, const std::vector<uint8_t>& image, uint8_t sectors, uint8_t cylinders,
             uint8_t rate) {
    h = std::make_unique<ProgramHarness>(Drives(cmos));
    if (!image.empty()) {
      std::string err;
      auto disk = machine::DiskFromRaw(image, &err);
      ASSERT_TRUE(disk) << err;
      h->machine->Drive(0).Insert(std::move(disk));
    }
    SaveInterruptVectors();
    InstallHooks();
    AllocateBuffers();
    SwapTrackBuffers();
    DriveType[0] = code;
    SourceDrive = TargetDrive = 0;
    SourceSectors = TargetSectors = sectors;
    SourceCylinders = TargetCylinders = cylinders;
    SourceDataRate = TargetDataRate = rate;
    DataRate = rate;
    PrepareDrive(0, 0, 500, 0);
    SelectDriveFormat(0);
  }
  void Start144(const std::vector<uint8_t>& image) { Start(4, 6, image, 18, 80, kRate500); }
  void TearDown() override {
    if (h) RestoreInterruptVectors();
  }

  std::vector<uint8_t> Buffer(uint32_t n) {
    std::vector<uint8_t> b(n);
    platform::ReadMemory(DmaBuffer, 0, b.data(), n);
    return b;
  }
  void LogPorts() {
    h->machine->bus.SetLogging(true);
    h->machine->bus.ClearLog();
  }
  // The read and write commands sent since LogPorts.
  std::vector<Issued> Transfers() {
    std::vector<Issued> out;
    Issued cur;
    int addr_bytes = 0, count_bytes = 0;
    bool armed = false;
    for (const auto& a : h->machine->bus.Writes()) {
      if (a.port == 0x0A && a.value == 0x06) {
        cur = {};
        addr_bytes = count_bytes = 0;
        armed = true;
      } else if (armed && a.port == 0x04) {
        cur.address = uint16_t(cur.address | (a.value << (8 * addr_bytes++)));
      } else if (armed && a.port == 0x05) {
        cur.count = uint16_t(cur.count | (a.value << (8 * count_bytes++)));
      } else if (armed && a.port == 0x3F5) {
        cur.bytes.push_back(a.value);
        if (cur.bytes.size() == 9) {
          cur.count = uint16_t(cur.count + 1);
          out.push_back(cur);
          armed = false;
        }
      }
    }
    return out;
  }
  std::vector<uint8_t> Expected(uint8_t cylinder, uint8_t sectors) {
    std::vector<uint8_t> e(2u * sectors * 512);
    uint32_t first = uint32_t(cylinder) * 2 * sectors;
    for (uint32_t i = 0; i < e.size(); ++i) e[i] = PatternByte(first + i / 512, i % 512);
    return e;
  }

  std::unique_ptr<ProgramHarness> h;
};

struct PhaseCase {
  uint8_t start;
  std::vector<Issued> phases;  // address, count, then R and H checked
  std::vector<uint8_t> r, head;
};

TEST_F(TrackOpsTest, CylinderIsReadInRotationalOrderIntoImageOrder) {
  const auto image = PatternImage(k144);
  Start144(image);
  const PhaseCase cases[] = {
      {1, {{0, 9216, {}}, {9216, 9216, {}}}, {1, 1}, {0, 1}},
      {7, {{3072, 6144, {}}, {9216, 9216, {}}, {0, 3072, {}}}, {7, 1, 1}, {0, 1, 0}},
      {18, {{8704, 512, {}}, {9216, 9216, {}}, {0, 8704, {}}}, {18, 1, 1}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.start));
    FdcSeek(0, 5);
    platform::FillMemory(DmaBuffer, 0, 0, 18432);
    StartSector = c.start;
    DmaMode = kDmaModeRead;
    LogPorts();
    TransferCylinder(0, 5);
    EXPECT_EQ(FdcStatus, kFdcOk);
    auto t = Transfers();
    ASSERT_EQ(t.size(), c.phases.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].address, c.phases[i].address) << i;
      EXPECT_EQ(t[i].count, c.phases[i].count) << i;
      const std::vector<uint8_t> want = {0xE6, uint8_t(c.head[i] * 4), 5, c.head[i], c.r[i], 2, 18, 0x1B, 0xFF};
      EXPECT_EQ(t[i].bytes, want) << i;
    }
    EXPECT_EQ(Buffer(18432), Expected(5, 18));
  }
}

TEST_F(TrackOpsTest, WrittenCylindersAreExactlyWhatTheImageHolds) {
  Start144(std::vector<uint8_t>(k144, 0));
  const auto pattern = PatternImage(k144);
  std::vector<uint8_t> want(k144, 0);
  const uint8_t cylinders[] = {0, 1, 40, 79};
  uint8_t start = 1;
  for (uint8_t cyl : cylinders) {
    FdcSeek(0, cyl);
    const uint32_t at = uint32_t(cyl) * 18432;
    platform::WriteMemory(DmaBuffer, 0, pattern.data() + at, 18432);
    std::copy(pattern.begin() + at, pattern.begin() + at + 18432, want.begin() + at);
    StartSector = start;
    DmaMode = kDmaModeWrite;
    TransferCylinder(0, cyl);
    ASSERT_EQ(FdcStatus, kFdcOk) << int(cyl);
    start = AdvanceSector(start, 7, 18);
  }
  const machine::Disk* disk = h->machine->Drive(0).Medium();
  ASSERT_TRUE(disk->Modified());
  EXPECT_EQ(machine::DiskToRaw(*disk, *machine::RawGeometryForSize(k144)), want);
}

TEST_F(TrackOpsTest, ForeignMediumInHighDensityDriveIsDoubleStepped) {
  const auto image = PatternImage(k360);
  Start(2, 5, image, 9, 40, kRate300);
  EXPECT_EQ(DoubleStep, 1);
  EXPECT_EQ(RwGap, 0x2A);
  LogPorts();
  FdcSeek(0, 39);
  EXPECT_EQ(FdcStatus, kFdcOk);
  std::vector<uint8_t> sent;
  for (const auto& a : h->machine->bus.Writes())
    if (a.port == 0x3F5) sent.push_back(a.value);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x0F, 0, 78, 0x08}));
  EXPECT_EQ(h->machine->Drive(0).Position(), 78);
  EXPECT_EQ(platform::Peek8(platform::bios::kDataSegment, platform::bios::kCurrentCylinder), 78);
  StartSector = 4;
  DmaMode = kDmaModeRead;
  LogPorts();
  TransferCylinder(0, 39);
  EXPECT_EQ(FdcStatus, kFdcOk);
  auto t = Transfers();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].bytes[2], 39);  // sector IDs carry the logical cylinder
  EXPECT_EQ(Buffer(9216), Expected(39, 9));
}

TEST_F(TrackOpsTest, FormatParametersFollowTheSlot) {
  Start144({});
  struct Case {
    uint8_t code, sectors, cylinders, rate, gap, double_step, perpendicular;
  } cases[] = {
      {5, 9, 40, kRate300, 0x2A, 1, 0}, {5, 15, 80, kRate500, 0x1B, 0, 0}, {5, 10, 42, kRate300, 0x2A, 1, 0},
      {5, 9, 43, kRate300, 0x2A, 0, 0}, {6, 9, 40, kRate250, 0x2A, 0, 0},  {6, 14, 80, kRate500, 0x2A, 0, 0},
      {6, 18, 80, kRate500, 0x1B, 0, 0}, {7, 36, 80, kRate1000, 0x1B, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.sectors));
    DriveType[1] = c.code;
    TargetDrive = 1;
    TargetSectors = c.sectors;
    TargetCylinders = c.cylinders;
    TargetDataRate = c.rate;
    LogPorts();
    SelectDriveFormat(1);
    EXPECT_EQ(TrackSectors, c.sectors);
    EXPECT_EQ(RwGap, c.gap);
    EXPECT_EQ(DoubleStep, c.double_step);
    EXPECT_EQ(DataRate, c.rate);
    EXPECT_EQ(h->machine->fdc.DataRate(), c.rate);
    auto w = h->machine->bus.Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].value, 0x12);
    EXPECT_EQ(w[1].value, c.perpendicular);
    EXPECT_EQ(w[2].port, 0x3F7);
  }
}

TEST_F(TrackOpsTest, DiskErrorCodeTakesLowestListedBit) {
  Start144({});
  struct Case {
    uint8_t status, st1, code;
  } cases[] = {
      {0, 0x22, 0},       {0x80, 0x01, 0x80}, {0xFF, 0x22, 0x03}, {0xFF, 0x25, 0x02}, {0xFF, 0x34, 0x04},
      {0xFF, 0x30, 0x08}, {0xFF, 0x20, 0x10}, {0xFF, 0x80, 0x20}, {0xFF, 0x00, 0x20},
  };
  for (const auto& c : cases) {
    FdcStatus = c.status;
    ResultBuffer[2] = c.st1;
    EXPECT_EQ(DiskErrorCode(), c.code) << int(c.status) << " " << int(c.st1);
  }
}

TEST_F(TrackOpsTest, WriteProtectedDiskFailsAfterFourAttempts) {
  auto image = PatternImage(k144);
  Start144(image);
  h->machine->Drive(0).Medium()->SetWriteProtected(true);
  FdcSeek(0, 2);
  StartSector = 3;
  DmaMode = kDmaModeWrite;
  LogPorts();
  TransferCylinder(0, 2);
  EXPECT_EQ(FdcStatus, kFdcError);
  EXPECT_EQ(DiskErrorCode(), 0x03);
  auto t = Transfers();
  ASSERT_EQ(t.size(), 4u);  // phase 1 four times, nothing after it
  for (const auto& x : t) EXPECT_EQ(x.bytes[0], 0xC5);
  EXPECT_FALSE(h->machine->Drive(0).Medium()->Modified());
}

TEST_F(TrackOpsTest, MissingSectorEndsTheCylinderAndReadSectorReportsIt) {
  auto image = PatternImage(k144);
  Start144(image);
  machine::Track* track = h->machine->Drive(0).Medium()->FindTrack(3, 1);
  ASSERT_NE(track, nullptr);
  auto& s = track->sectors;
  s.erase(std::remove_if(s.begin(), s.end(), [](const machine::Sector& x) { return x.r == 5; }), s.end());
  FdcSeek(0, 3);
  StartSector = 10;
  DmaMode = kDmaModeRead;
  LogPorts();
  TransferCylinder(0, 3);
  EXPECT_EQ(FdcStatus, kFdcError);
  EXPECT_EQ(DiskErrorCode(), 0x04);
  auto t = Transfers();
  ASSERT_EQ(t.size(), 5u);  // phase 1 once, phase 2 four times, no phase 3
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(t[i].bytes[3], 1);

  ReadSector(0, 3, 1, 5);
  EXPECT_EQ(DiskErrorCode(), 0x04);
  ReadSector(0, 3, 1, 6);
  EXPECT_EQ(FdcStatus, kFdcOk);
  auto b = Buffer(18432);
  const auto e = Expected(3, 18);
  EXPECT_TRUE(std::equal(e.begin() + 23 * 512, e.begin() + 24 * 512, b.begin() + 23 * 512));
}

TEST_F(TrackOpsTest, WrongDataRateFindsNoAddressMark) {
  Start144(PatternImage(k144));
  DataRate = kRate250;
  SourceDataRate = kRate250;
  SelectDriveFormat(0);
  FdcSeek(0, 0);
  StartSector = 1;
  DmaMode = kDmaModeRead;
  TransferCylinder(0, 0);
  EXPECT_EQ(FdcStatus, kFdcError);
  EXPECT_EQ(DiskErrorCode(), 0x02);
  EXPECT_FALSE(FdcReadId(0, 0));
  EXPECT_EQ(DiskErrorCode(), 0x02);
}

TEST_F(TrackOpsTest, NoDiskTimesOutAtOnce) {
  Start144({});
  const machine::Nanos t0 = h->machine->clock.Now();
  StartSector = 1;
  DmaMode = kDmaModeRead;
  LogPorts();
  ReadBootSector(0);
  EXPECT_EQ(FdcStatus, kFdcTimeout);
  EXPECT_EQ(DiskErrorCode(), 0x80);
  // One attempt of about two seconds, no retry.
  EXPECT_EQ(Transfers().size(), 1u);
  const machine::Nanos took = h->machine->clock.Now() - t0;
  EXPECT_GT(took, 1900 * machine::kMillisecond);
  EXPECT_LT(took, 2300 * machine::kMillisecond);
  // The controller still waits for the disk; preparing the drive resets it.
  PrepareDrive(0, 0, 0, 0);
  SelectDriveFormat(0);
  EXPECT_FALSE(FdcReadId(0, 0));
  EXPECT_EQ(FdcStatus, kFdcTimeout);
  StartSector = 1;
  TransferCylinder(0, 0);
  EXPECT_EQ(DiskErrorCode(), 0x80);
}

TEST_F(TrackOpsTest, BootSectorIsFoundWithWideEndOfTrack) {
  const auto image = PatternImage(k360);
  Start(2, 5, image, 9, 40, kRate300);
  platform::FillMemory(DmaBuffer, 0, 0xAA, 1024);
  TrackSectors = 40;
  RwGap = 0x1B;
  ReadBootSector(0);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(DmaMode, kDmaModeRead);
  auto b = Buffer(1024);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, b.begin()));
  EXPECT_EQ(b[512], 0xAA);
}

TEST_F(TrackOpsTest, TrackByTrackFromAStartSectorRunsTheStoreOnce) {
  Start144(PatternImage(k144));
  static int calls;
  TrackOps.StoreWork = [] { ++calls; };
  struct Case {
    uint8_t start, head;
    int store_runs;  // in the first or second piece, the step runs only on head 0
    size_t pieces;
  } cases[] = {{1, 0, 1, 1}, {4, 0, 1, 2}, {16, 0, 1, 2}, {4, 1, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.start));
    FdcSeek(0, 9);
    platform::FillMemory(DmaBuffer, 0, 0, 18432);
    calls = 0;
    StartSector = c.start;
    DmaMode = kDmaModeRead;
    LogPorts();
    TransferTrack(0, 9, c.head);
    EXPECT_EQ(FdcStatus, kFdcOk);
    EXPECT_EQ(calls > 0 ? 1 : 0, c.store_runs);
    auto t = Transfers();
    ASSERT_EQ(t.size(), c.pieces);
    EXPECT_EQ(t[0].bytes[0], 0x66);
    EXPECT_EQ(t[0].address, (c.head * 18 + c.start - 1) * 512);
    auto b = Buffer(18432);
    const auto e = Expected(9, 18);
    const size_t off = c.head * 9216u;
    EXPECT_TRUE(std::equal(e.begin() + off, e.begin() + off + 9216, b.begin() + off));
  }
  TrackOps.StoreWork = nullptr;
}

TEST_F(TrackOpsTest, ProgressAndStoreRunOnlyWhenShown) {
  Start144(PatternImage(k144));
  static std::vector<std::vector<int>> seen;
  TrackOps.DrawProgressHook = [](uint8_t side, uint16_t i, uint16_t total, uint8_t colour) {
    seen.push_back({0, side, i, total, colour});
  };
  TrackOps.ShowCylinderHeadHook = [](uint8_t side, uint8_t cyl, uint8_t head) { seen.push_back({1, side, cyl, head}); };
  TrackOps.StoreWork = [] { seen.push_back({2}); };
  struct Case {
    uint8_t show, mode;
    std::vector<std::vector<int>> want;
  } cases[] = {
      {1, kDmaModeRead, {{0, 0, 6, 80, 14}, {1, 0, 6, 0}, {1, 0, 6, 1}, {2}, {1, 0, 6, 0}}},
      {1, kDmaModeWrite, {{0, 1, 6, 77, 14}, {1, 1, 6, 0}, {1, 1, 6, 1}, {2}, {1, 1, 6, 0}}},
      {0, kDmaModeRead, {}},
  };
  TargetCylinders = 77;
  for (const auto& c : cases) {
    FdcSeek(0, 6);
    seen.clear();
    ShowProgress = c.show;
    StartSector = 7;
    DmaMode = c.mode;
    TransferCylinder(0, 6);
    EXPECT_EQ(FdcStatus, kFdcOk);
    // The store may be called many times while head 1 is read; it guards itself.
    std::vector<std::vector<int>> got;
    for (const auto& e : seen)
      if (got.empty() || e != got.back() || e[0] != 2) got.push_back(e);
    EXPECT_EQ(got, c.want);
  }
  TrackOps.DrawProgressHook = nullptr;
  TrackOps.ShowCylinderHeadHook = nullptr;
  TrackOps.StoreWork = nullptr;
}

// The speed setting is the number of sectors the start moves on per
// cylinder, the same on every format: what it costs after a step is the time
// from the settled head to the first sector asked for. A start whose ID
// passes while the head still settles waits a whole revolution.
struct SkewCase {
  const char* name;
  uint8_t cmos, code;
  uint32_t bytes;
  uint8_t sectors, cylinders, rate;
  uint32_t kbps;
  // A revolution lost per cylinder at fast, normal and slow speed.
  bool lost[3];
};

class SkewTest : public TrackOpsTest, public ::testing::WithParamInterface<SkewCase> {
 protected:
  // From cylinder 10 read from sector 5 to cylinder 11 read from 5 + skew:
  // how long after the head settled the first sector's ID began.
  int64_t IdAfterSettle(uint8_t skew) {
    const SkewCase& c = GetParam();
    FdcSeek(0, 10);
    StartSector = 5;
    DmaMode = kDmaModeRead;
    TransferCylinder(0, 10);
    EXPECT_EQ(FdcStatus, kFdcOk);
    StartSector = AdvanceSector(5, skew, c.sectors);
    platform::FillMemory(DmaBuffer, 0, 0, uint16_t(2u * c.sectors * 512));
    auto& m = *h->machine;
    const uint16_t probe_seg = uint16_t(DmaBuffer + (StartSector - 1) * 32);
    const uint8_t want = PatternByte(11u * 2 * c.sectors + StartSector - 1, 0);
    machine::Nanos data_done = 0;
    std::function<void()> probe = [&] {
      if (platform::Peek8(probe_seg, 0) == want) {
        data_done = m.clock.Now();
        return;
      }
      m.clock.ScheduleIn(20 * machine::kMicrosecond, probe);
    };
    m.clock.ScheduleIn(0, probe);
    FdcSeek(0, 11);
    TransferCylinder(0, 11);
    EXPECT_EQ(FdcStatus, kFdcOk);
    EXPECT_NE(data_done, 0u);
    EXPECT_EQ(Buffer(2u * c.sectors * 512), Expected(11, c.sectors));
    // The sector's data reach memory with its CRC; its ID began the ID
    // field, gap 2, sync, mark, 512 bytes and CRC (562 bytes) earlier.
    const machine::Nanos id_start = data_done - 562 * machine::Nanos(8000000 / c.kbps);
    return int64_t(id_start) - int64_t(m.Drive(0).ReadyAt());
  }
};

TEST_P(SkewTest, TheSpeedStepIsTheAdvanceAndDecidesTheWaitAfterTheStep) {
  const SkewCase& c = GetParam();
  Start(c.cmos, c.code, PatternImage(c.bytes), c.sectors, c.cylinders, c.rate);
  const int64_t revolution = int64_t(h->machine->Drive(0).Revolution());
  const int64_t sector_time = revolution / c.sectors;
  const uint8_t speeds[3] = {kDiskSpeedFast, kDiskSpeedNormal, kDiskSpeedSlow};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(int(speeds[i]));
    const int64_t late = IdAfterSettle(speeds[i]);
    EXPECT_GT(late, 0);
    if (c.lost[i]) {
      EXPECT_GT(late, revolution / 2);
    } else {
      // The first sector asked for is the one due: it comes within the
      // sectors the advance gave beyond the settle.
      EXPECT_LT(late, int64_t(speeds[i]) * sector_time);
    }
  }
  // One speed step slower is one sector later wherever nothing is lost
  // (a sector's place on the track, its gap included, is about a share of
  // the revolution).
  if (!c.lost[0]) {
    const int64_t step = IdAfterSettle(kDiskSpeedNormal) - IdAfterSettle(kDiskSpeedFast);
    EXPECT_NEAR(double(step), double(sector_time), double(sector_time) / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SkewTest,
    ::testing::Values(SkewCase{"360K", 1, formatcode::k360, k360, 9, 40, kRate250, 250, {false, false, false}},
                      SkewCase{"720K", 3, formatcode::k720, 737280, 9, 80, kRate250, 250, {false, false, false}},
                      SkewCase{"360KIn1200Drive", 2, formatcode::k1200, k360, 9, 40, kRate300, 300, {false, false, false}},
                      SkewCase{"1200K", 2, formatcode::k1200, 1228800, 15, 80, kRate500, 500, {false, false, false}},
                      SkewCase{"1440K", 4, formatcode::k1440, k144, 18, 80, kRate500, 500, {false, false, false}},
                      SkewCase{"2880K", 5, formatcode::k2880, 2949120, 36, 80, kRate1000, 1000, {true, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackOpsTest, PrepareDriveRecalibratesAndReachesTheCylinder) {
  Start144(PatternImage(k144));
  FdcSeek(0, 60);
  LogPorts();
  PrepareDrive(0, 7, 0, 1);
  EXPECT_EQ(FdcStatus, kFdcOk);
  EXPECT_EQ(h->machine->Drive(0).Position(), 7);
  EXPECT_EQ(h->machine->fdc.Pcn(0), 7);
  int recalibrates = 0;
  const auto w = h->machine->bus.Writes();
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i].port == 0x3F5 && w[i].value == 0x07 && w[i + 1].port == 0x3F5 && w[i + 1].value == 0) ++recalibrates;
  EXPECT_EQ(recalibrates, 2);
  EXPECT_TRUE(FdcReadId(0, 1));
  EXPECT_EQ(ResultBuffer[4], 7);  // C of the ID read
  EXPECT_EQ(ResultBuffer[5], 1);
}

}  // namespace
