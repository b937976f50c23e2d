// The track store: slot placement in extended memory and the temporary file,
// the choice of the temporary drive, sector access across the two, the
// re-layout assembly of target cylinders, and stopping on a store that fails.
#include "store/track_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/message_numbers.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "support/file_size_limit.h"
#include "frame/startup.h"
#include "support/harness.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using namespace trevilon;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCyl18 = 18 * 1024;

// A recognisable cylinder: every byte depends on the cylinder and its place.
std::vector<uint8_t> Pattern(unsigned cylinder, size_t n, unsigned seed = 0) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(cylinder * 7919u + seed);
  for (auto& b : v) b = uint8_t(rng());
  v[0] = uint8_t(cylinder);
  return v;
}

// The host file of a DOS name in a mounted directory, whatever its case.
fs::path FindHost(const std::string& dir, const std::string& name) {
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b));
        }))
      return e.path();
  }
  return {};
}

struct MachineSetup {
  uint32_t extended_kb = 0;
  std::vector<std::string> env;
  std::vector<char> drives = {'C'};
};

class StoreTest : public ::testing::Test {
 protected:
  void Start(const MachineSetup& s) {
    h_.reset();
    dirs_.clear();
    machine::MachineConfig c;
    c.extended_kb = s.extended_kb;
    for (char d : s.drives) {
      dirs_.emplace_back();
      c.dos.mounts.push_back({d, dirs_.back().path});
    }
    c.dos.environment.insert(c.dos.environment.end(), s.env.begin(), s.env.end());
    if (!s.drives.empty()) c.dos.current_drive = s.drives[0];
    h_ = std::make_unique<ProgramHarness>(c);
    AllocateBuffers();
    SwapTrackBuffers();
    InitExtendedStore();
    ShowErrorMessages = 0;  // reports set LastError and do not wait for a key
  }
  // n used cylinders of `sectors` sectors, all with slots.
  void Plan(uint8_t sectors, unsigned n) {
    SourceSectors = sectors;
    BytesToCopy = uint32_t(n) * sectors * 1024;
    for (unsigned c = 0; c < kStoreMapBytes; ++c) CylinderStored[c] = c < n ? 1 : 0;
  }
  void StoreAll(unsigned n, unsigned seed = 0) {
    for (unsigned c = 0; c < n; ++c) {
      auto v = Pattern(c, CylinderBytes, seed);
      platform::WriteMemory(SpareBuffer, 0, v.data(), v.size());
      StoreStepDone = 0;
      StoreCylinder();
    }
  }
  std::vector<uint8_t> Spare(uint16_t off, size_t n) {
    std::vector<uint8_t> v(n);
    platform::ReadMemory(SpareBuffer, off, v.data(), n);
    return v;
  }
  std::vector<uint8_t> FetchNext() {
    StoreStepDone = 0;
    FetchCylinder();
    return Spare(0, CylinderBytes);
  }
  std::string Dir(size_t i) const { return dirs_[i].path; }

  std::deque<TempDir> dirs_;
  std::unique_ptr<ProgramHarness> h_;
};

TEST_F(StoreTest, WithoutExtendedMemoryTheFileHoldsEveryCylinderInOrder) {
  Start({0, {}, {'C'}});
  ASSERT_EQ(XmsInUse, 0);
  Plan(18, 80);
  ASSERT_TRUE(PrepareStore());
  EXPECT_EQ(CylinderBytes, kCyl18);
  EXPECT_EQ(TrackStore.TempFileName, "c:\\trevilon.tmp");
  StoreAll(80);
  CloseTempFile();
  EXPECT_FALSE(TrackStore.StoreFailed);
  std::string file = ReadWholeFile(FindHost(Dir(0), "trevilon.tmp"));
  ASSERT_EQ(file.size(), 1474560u);
  for (unsigned c = 0; c < 80; ++c) {
    auto v = Pattern(c, kCyl18);
    ASSERT_EQ(0, std::memcmp(file.data() + size_t(c) * kCyl18, v.data(), kCyl18)) << "cylinder " << c;
  }
  DeleteTempFile();
  EXPECT_TRUE(FindHost(Dir(0), "trevilon.tmp").empty());
  EXPECT_EQ(TempFileOpen, 0);
}

TEST_F(StoreTest, SmallExtendedBlockHoldsTwentyCylindersAndTheFileTheRest) {
  Start({425, {}, {'C'}});
  ASSERT_EQ(XmsInUse, 1);
  ASSERT_EQ(XmsKb, 361);
  Plan(18, 30);
  ASSERT_TRUE(PrepareStore());
  EXPECT_EQ(XmsCylinders, 20);
  ASSERT_EQ(TempFileOpen, 1);
  StoreAll(30);
  CloseTempFile();
  std::string file = ReadWholeFile(FindHost(Dir(0), "trevilon.tmp"));
  ASSERT_EQ(file.size(), 10u * kCyl18);  // slots 20 to 29
  auto c20 = Pattern(20, kCyl18);
  EXPECT_EQ(0, std::memcmp(file.data(), c20.data(), kCyl18));

  // Four sectors from the last sector of slot 19: one from extended memory,
  // three from the start of the file.
  ASSERT_TRUE(RewindStore());
  SpareOffset = 1024;
  ASSERT_TRUE(ReadImageSectors(19 * 36 + 35, 4));
  auto c19 = Pattern(19, kCyl18);
  auto got = Spare(1024, 2048);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, c19.end() - 512));
  EXPECT_TRUE(std::equal(got.begin() + 512, got.end(), c20.begin()));
  EXPECT_EQ(SpareOffset, 1024);
}

TEST_F(StoreTest, EnoughExtendedMemoryNeedsNoFile) {
  Start({16384, {}, {'C'}});
  Plan(18, 80);
  ASSERT_TRUE(PrepareStore());
  EXPECT_EQ(TempFileOpen, 0);
  EXPECT_EQ(XmsCylinders, 3200 / 18);
  EXPECT_TRUE(FindHost(Dir(0), "trevilon.tmp").empty());
}

// Extended memory only, the file only, and both: the same bytes come back,
// on a second pass as well.
TEST_F(StoreTest, EveryPlacementGivesBackTheSameBytes) {
  for (uint32_t kb : {0u, 425u, 16384u}) {
    SCOPED_TRACE(kb);
    Start({kb, {}, {'C'}});
    Plan(18, 80);
    ASSERT_TRUE(PrepareStore());
    StoreAll(80, 5);
    CloseTempFile();
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(RewindStore());
      for (unsigned c = 0; c < 80; ++c) ASSERT_EQ(FetchNext(), Pattern(c, kCyl18, 5)) << "cylinder " << c;
      CloseTempFile();
    }
    EXPECT_FALSE(TrackStore.StoreFailed);
    DeleteTempFile();
  }
}

// A conversion stores its plan behind the data, in slots the read pass did
// not need: beyond the extended part the file is made then.
TEST_F(StoreTest, SectorsBeyondTheExtendedPartMakeTheFileWhenWritten) {
  Start({425, {}, {'C'}});
  Plan(18, 10);
  ASSERT_TRUE(PrepareStore());
  ASSERT_EQ(TempFileOpen, 0);
  StoreAll(10);
  for (unsigned c = 10; c < 25; ++c) CylinderStored[c] = 1;
  SpareOffset = 0;
  EXPECT_FALSE(ReadImageSectors(22 * 36, 1));  // nothing there yet
  TrackStore.StoreFailed = 0;
  auto plan = Pattern(99, 33 * 512);
  platform::WriteMemory(SpareBuffer, 0, plan.data(), plan.size());
  ASSERT_TRUE(WriteImageSectors(22 * 36 + 20, 33));
  EXPECT_EQ(TempFileOpen, 1);
  platform::FillMemory(SpareBuffer, 0, 0, plan.size());
  ASSERT_TRUE(RewindStore());
  ASSERT_TRUE(ReadImageSectors(22 * 36 + 20, 33));
  EXPECT_EQ(Spare(0, plan.size()), plan);
  DeleteTempFile();
  EXPECT_TRUE(FindHost(Dir(0), "trevilon.tmp").empty());
}

TEST_F(StoreTest, CylindersWithoutSlotsAreSkippedAndRefused) {
  Start({0, {}, {'C'}});
  Plan(9, 0);
  CylinderStored[0] = CylinderStored[1] = CylinderStored[3] = 1;
  BytesToCopy = 3 * 9 * 1024;
  ASSERT_TRUE(PrepareStore());
  EXPECT_EQ(StoreSlot(3), 2);
  EXPECT_EQ(StoreSlot(2), 2);
  StoreAll(3);  // cylinders 0, 1 and 3 fill slots 0 to 2
  SpareOffset = 0;
  ASSERT_TRUE(ReadImageSectors(3 * 18 + 1, 2));
  auto slot2 = Pattern(2, 9 * 1024);
  auto got = Spare(0, 1024);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), slot2.begin() + 512));
  // Cylinder 2 has no slot: no bytes of another cylinder stand in for it,
  // neither at its start nor for a run from cylinder 1 into it.
  EXPECT_FALSE(ReadImageSectors(2 * 18, 1));
  EXPECT_TRUE(TrackStore.StoreFailed);
  TrackStore.StoreFailed = 0;
  EXPECT_FALSE(ReadImageSectors(1 * 18 + 17, 2));
  TrackStore.StoreFailed = 0;
  // Runs beyond the track buffer or longer than 127 sectors are refused.
  SpareOffset = 39000;
  EXPECT_FALSE(ReadImageSectors(0, 2));
  SpareOffset = 0;
  EXPECT_FALSE(ReadImageSectors(0, 128));
}

TEST_F(StoreTest, WrittenSectorsReplaceStoredOnes) {
  for (uint32_t kb : {0u, 16384u}) {
    SCOPED_TRACE(kb);
    Start({kb, {}, {'C'}});
    Plan(9, 4);
    ASSERT_TRUE(PrepareStore());
    StoreAll(4);
    std::vector<uint8_t> mark(1536, 0xA5);
    platform::WriteMemory(SpareBuffer, 512, mark.data(), mark.size());
    SpareOffset = 512;
    ASSERT_TRUE(WriteImageSectors(2 * 18 - 1, 3));  // last sector of cylinder 1, two of cylinder 2
    ASSERT_TRUE(RewindStore());
    FetchNext();
    auto c1 = FetchNext(), c2 = FetchNext();
    auto e1 = Pattern(1, 9216), e2 = Pattern(2, 9216);
    std::fill(e1.end() - 512, e1.end(), 0xA5);
    std::fill(e2.begin(), e2.begin() + 1024, 0xA5);
    EXPECT_EQ(c1, e1);
    EXPECT_EQ(c2, e2);
    DeleteTempFile();
  }
}

struct DriveCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<char> drives;
  std::string file;  // "" = no drive qualifies
  size_t dir;        // mounted directory that gets the file
};

class TempDriveTest : public StoreTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(TempDriveTest, ChoosesTheDrive) {
  const DriveCase& k = GetParam();
  Start({0, k.env, k.drives});
  Plan(18, 80);
  bool ok = PrepareStore();
  if (k.file.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(LastError, msg::kNotEnoughRoom);
    EXPECT_EQ(TempFileOpen, 0);
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(TrackStore.TempFileName, k.file);
  CloseTempFile();  // a created file takes its host name at the close
  EXPECT_FALSE(FindHost(Dir(k.dir), "trevilon.tmp").empty());
  DeleteTempFile();
  EXPECT_TRUE(FindHost(Dir(k.dir), "trevilon.tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TempDriveTest,
    ::testing::Values(DriveCase{"TempOnD", {"TEMP=D:\\WORK\\TMP"}, {'C', 'D'}, "D:\\trevilon.tmp", 1},
                      DriveCase{"TempLowerCaseLetter", {"TEMP=d:\\x"}, {'C', 'D'}, "D:\\trevilon.tmp", 1},
                      DriveCase{"TmpWhenTempUnset", {"TMP=D:\\"}, {'C', 'D'}, "D:\\trevilon.tmp", 1},
                      DriveCase{"TempWinsOverTmp", {"TMP=C:\\", "TEMP=D:\\"}, {'C', 'D'}, "D:\\trevilon.tmp", 1},
                      DriveCase{"NeitherSet", {}, {'C', 'D'}, "c:\\trevilon.tmp", 0},
                      DriveCase{"DisketteDriveIsNotUsed", {"TEMP=A:\\"}, {'D'}, "d:\\trevilon.tmp", 0},
                      DriveCase{"MissingDriveFallsBack", {"TEMP=G:\\TMP"}, {'E'}, "e:\\trevilon.tmp", 0},
                      DriveCase{"NoColonMeansNoDrive", {"TEMP=TMPDIR"}, {'F'}, "f:\\trevilon.tmp", 0},
                      DriveCase{"BeyondOIsNotSearched", {}, {'P'}, "", 0},
                      DriveCase{"NoHardDisk", {"TEMP=C:\\"}, {}, "", 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The file system fills up after the free-space check: the store fails, is
// reported once with message 33, and nothing more comes out of it.
TEST_F(StoreTest, DiskFullDuringTheReadPassStopsWithMessage33) {
  Start({0, {}, {'C'}});
  Plan(18, 80);
  ASSERT_TRUE(PrepareStore());
  testing_support::FileSizeLimit limit(5 * kCyl18 + 100);
  ASSERT_TRUE(limit.Set());
  StoreAll(5);
  bool after_five = TrackStore.StoreFailed;
  // DOS passes the file's bytes to the host in larger writes: the one the
  // host cannot take fails a later cylinder's write.
  StoreAll(40);
  limit.Lift();
  EXPECT_FALSE(after_five);
  EXPECT_TRUE(TrackStore.StoreFailed);
  ASSERT_TRUE(ReportStoreFailure());
  EXPECT_EQ(LastError, msg::kNotEnoughRoom);
  LastError = 0;
  EXPECT_TRUE(ReportStoreFailure());
  EXPECT_EQ(LastError, 0);  // shown once
  // No cylinder is handed out for writing, not even the ones stored.
  platform::FillMemory(SpareBuffer, 0, 0x11, 16);
  RewindStore();
  EXPECT_TRUE(TrackStore.StoreFailed);
  FetchNext();
  EXPECT_EQ(Spare(0, 16), std::vector<uint8_t>(16, 0x11));
  SpareOffset = 0;
  EXPECT_FALSE(ReadImageSectors(0, 1));
  // A new store starts clean.
  ASSERT_TRUE(PrepareStore());
  EXPECT_FALSE(TrackStore.StoreFailed);
  EXPECT_FALSE(ReportStoreFailure());
  DeleteTempFile();
}

TEST_F(StoreTest, ATemporaryFileCutShortFailsTheFetch) {
  Start({0, {}, {'C'}});
  Plan(18, 10);
  ASSERT_TRUE(PrepareStore());
  StoreAll(10);
  CloseTempFile();
  fs::resize_file(FindHost(Dir(0), "trevilon.tmp"), 4 * kCyl18 + 10);
  ASSERT_TRUE(RewindStore());
  for (unsigned c = 0; c < 4; ++c) ASSERT_EQ(FetchNext(), Pattern(c, kCyl18));
  EXPECT_FALSE(TrackStore.StoreFailed);
  FetchNext();
  EXPECT_TRUE(TrackStore.StoreFailed);
  EXPECT_TRUE(ReportStoreFailure());
  EXPECT_EQ(LastError, msg::kNotEnoughRoom);
  DeleteTempFile();
}

TEST_F(StoreTest, FetchingMoreThanWasStoredFails) {
  Start({16384, {}, {'C'}});
  Plan(9, 3);
  ASSERT_TRUE(PrepareStore());
  StoreAll(3);
  ASSERT_TRUE(RewindStore());
  for (int i = 0; i < 3; ++i) FetchNext();
  FetchNext();  // the look-ahead while the last cylinder is written
  EXPECT_FALSE(TrackStore.StoreFailed);
  FetchNext();  // a fourth cylinder to write: the store has none
  EXPECT_TRUE(TrackStore.StoreFailed);
}

TEST_F(StoreTest, ARefusedExtendedMemoryMoveFailsTheStore) {
  Start({16384, {}, {'C'}});
  Plan(18, 4);
  ASSERT_TRUE(PrepareStore());
  StoreAll(2);
  EXPECT_FALSE(TrackStore.StoreFailed);
  uint16_t good = XmsHandle;
  XmsHandle = uint16_t(good + 0x55);  // a handle the driver does not know
  StoreAll(1);
  XmsHandle = good;
  EXPECT_TRUE(TrackStore.StoreFailed);
}

TEST_F(StoreTest, OneStepPerCylinder) {
  Start({16384, {}, {'C'}});
  Plan(9, 4);
  ASSERT_TRUE(PrepareStore());
  StoreStepDone = 0;
  StoreCylinder();
  StoreCylinder();  // the transfer's call and the caller's: one store
  EXPECT_EQ(CylindersMoved, 1);
  EXPECT_EQ(StoreStepDone, 1);
}

// Re-layout: a 1.44 MB source (system area 33 sectors, 1 sector per
// cluster) laid down as 720 KB cylinders (9,216 bytes, system area 14).
class RelayoutFetchTest : public StoreTest {
 protected:
  void SetUp() override {
    Start({16384, {}, {'C'}});
    Plan(18, 80);
    ASSERT_TRUE(PrepareStore());
    StoreAll(80);
    SourceDataStart = 33;
    SourceClusterSectors = 1;
    TargetSectors = 9;
    TrackStore.RelayoutFetch = 1;
  }
  // The 512 bytes of image sector s as stored.
  static std::vector<uint8_t> Sector(unsigned s) {
    auto c = Pattern(s / 36, kCyl18);
    return std::vector<uint8_t>(c.begin() + (s % 36) * 512, c.begin() + (s % 36 + 1) * 512);
  }
  void SetPlan(const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) SetClusterPlanWord(uint16_t(2 * i), words[i]);
  }
  // The target image from the expected sector list (-1 = zeros).
  static std::vector<uint8_t> Expect(const std::vector<int>& sectors, size_t bytes) {
    std::vector<uint8_t> v;
    for (int s : sectors) {
      auto x = s < 0 ? std::vector<uint8_t>(512, 0) : Sector(unsigned(s));
      v.insert(v.end(), x.begin(), x.end());
    }
    v.resize(bytes, 0);
    return v;
  }
  // Fetches n target cylinders as an image target or a drive target would.
  std::vector<uint8_t> Lay(unsigned n, bool drive_target) {
    TargetDrive = drive_target ? 0 : 2;
    EXPECT_TRUE(RewindStore());
    RelayoutPos = 0;
    std::vector<uint8_t> out;
    StoreStepDone = 0;
    FetchCylinder();
    for (unsigned c = 0; c < n; ++c) {
      if (drive_target) SwapTrackBuffers();
      std::vector<uint8_t> cyl(9216);
      platform::ReadMemory(drive_target ? DmaBuffer : SpareBuffer, 0, cyl.data(), cyl.size());
      out.insert(out.end(), cyl.begin(), cyl.end());
      StoreStepDone = 0;
      FetchCylinder();
    }
    return out;
  }
};

TEST_F(RelayoutFetchTest, ClustersFollowTheSystemAreaAcrossCylinders) {
  TargetDataStart = 14;
  // A 1-sector file padded to a 2-sector cluster, a 3-sector file trimmed by
  // one, and a long file whose clusters cross into the second cylinder.
  std::vector<uint16_t> words = {plan::kSystemArea, 40, plan::kChainEndPad, 50, 51, 52, plan::kChainEndTrim};
  std::vector<int> sectors;
  for (int s = 0; s < 14; ++s) sectors.push_back(s);
  sectors.insert(sectors.end(), {33 + 38, -1, 33 + 48, 33 + 49});
  for (uint16_t k = 100; k < 110; ++k) {
    words.push_back(k);
    sectors.push_back(33 + k - 2);
  }
  words.push_back(plan::kChainEnd);
  words.push_back(plan::kEnd);
  SetPlan(words);
  auto want = Expect(sectors, 2 * 9216);
  for (bool drive : {false, true}) {
    SCOPED_TRACE(drive);
    auto got = Lay(2, drive);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(TrackStore.StoreFailed);
  }
}

TEST_F(RelayoutFetchTest, ALargerSystemAreaTakesItsRestFromBehindTheData) {
  // A 720 KB source (system area 14) converted to 1.44 MB (33): sectors 14
  // to 32 of the new system area were put at ExtraSystemStart.
  SourceDataStart = 14;
  TargetDataStart = 33;
  TargetSectors = 9;
  ExtraSystemStart = 600;
  SetPlan({plan::kSystemArea, 2, plan::kChainEnd, plan::kEnd});
  std::vector<int> sectors;
  for (int s = 0; s < 14; ++s) sectors.push_back(s);
  for (int s = 0; s < 19; ++s) sectors.push_back(600 + s);
  sectors.push_back(14);
  EXPECT_EQ(Lay(2, false), Expect(sectors, 2 * 9216));
}

TEST_F(RelayoutFetchTest, ACorruptPlanFailsInsteadOfReadingAnywhere) {
  TargetDataStart = 14;
  for (uint16_t bad : {uint16_t(0), uint16_t(1), uint16_t(0xF000), uint16_t(0x0FF7 + 2000)}) {
    SCOPED_TRACE(bad);
    TrackStore.StoreFailed = 0;
    SetPlan({plan::kSystemArea, 2, bad, plan::kChainEnd, plan::kEnd});
    Lay(1, false);
    EXPECT_TRUE(TrackStore.StoreFailed);
  }
}

TEST_F(RelayoutFetchTest, ThePlanComesBackFromTheStore) {
  // The plan saved as 33 sectors at TrackStore.PlanSector is put back in the work segment.
  std::vector<uint8_t> words(kClusterPlanBytes);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint8_t(i * 13);
  platform::WriteMemory(SpareBuffer, 0, words.data(), words.size());
  SpareOffset = 0;
  TrackStore.PlanSector = 700;
  ASSERT_TRUE(WriteImageSectors(TrackStore.PlanSector, kClusterPlanSectors));
  platform::FillMemory(WorkSegment, kClusterPlanOffset, 0, kClusterPlanBytes);
  RelayoutPos = 6;
  ASSERT_TRUE(RestoreClusterPlan());
  EXPECT_EQ(RelayoutPos, 0);
  std::vector<uint8_t> back(kClusterPlanBytes);
  platform::ReadMemory(WorkSegment, kClusterPlanOffset, back.data(), back.size());
  EXPECT_EQ(back, words);
  EXPECT_EQ(ClusterPlanWord(kClusterPlanBytes), plan::kEnd);  // past the plan
}

}  // namespace
