// A real drive, or an emulated one in a guest: run with
//   TREVILON_REALDRIVE_DEVICE=/dev/sda (or /dev/fd0)
//   TREVILON_REALDRIVE_SCRATCH=1   the medium may be written (it is restored)
//   TREVILON_REALDRIVE_TAGGED=1    each sector of the medium begins "LBA%05u"
//   TREVILON_REALDRIVE_EJECT=N     after "READY-FOR-EJECT" the disk is taken out and
//                                  one with N sectors a track put in
//   TREVILON_REALDRIVE_BAD_LBA=L   sector L of the medium gives a medium error
//   TREVILON_REALDRIVE_LAYOUTS=1   track (1, 0) of a PC drive's medium may be formatted in every
//                                  layout of the drive's type
// Without the first, every test here is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "machine/disk.h"
#include "realdrive/open_real_drive.h"

namespace realdrive {
namespace {

using machine::LiveGeometry;
using machine::LiveOutcome;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A switch is on unless unset, empty or "0".
bool Flag(const char* name) {
  const char* v = Env(name);
  return v != nullptr && std::strcmp(v, "0") != 0;
}

class RealDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = Env("TREVILON_REALDRIVE_DEVICE");
    if (path == nullptr) GTEST_SKIP() << "TREVILON_REALDRIVE_DEVICE not set";
    path_ = path;
    std::string error;
    drive_ = OpenRealDrive(path_, &error);
    ASSERT_NE(drive_, nullptr) << error;
    state_ = drive_->Poll();
    ASSERT_TRUE(state_.present) << drive_->Describe();
    ASSERT_NE(state_.geometry.cylinders, 0) << drive_->Describe();
  }

  uint32_t Lba(uint8_t c, uint8_t h, uint8_t r) const {
    const LiveGeometry& g = state_.geometry;
    return (uint32_t(c) * g.heads + h) * g.sectors + (r - 1);
  }

  std::string path_;
  std::unique_ptr<machine::LiveMedium> drive_;
  machine::LiveState state_;
};

TEST_F(RealDevice, DescribesItselfAndReadsEveryTrack) {
  std::printf("%s, drive type %d, geometry %dx%dx%d rate %d%s\n", drive_->Describe().c_str(), drive_->DriveType(),
              state_.geometry.cylinders, state_.geometry.heads, state_.geometry.sectors, state_.geometry.rate,
              state_.write_protected ? ", write-protected" : "");
  EXPECT_EQ(drive_->Describe().rfind(path_ + ": ", 0), 0u);
  const LiveGeometry& g = state_.geometry;
  const char* bad_lba = Env("TREVILON_REALDRIVE_BAD_LBA");
  const uint32_t bad = bad_lba ? uint32_t(std::atoi(bad_lba)) : ~0u;
  for (uint8_t c = 0; c < g.cylinders; ++c) {
    for (uint8_t h = 0; h < g.heads; ++h) {
      std::vector<uint8_t> data;
      std::vector<LiveOutcome> outcomes;
      ASSERT_TRUE(drive_->ReadTrack(g, c, h, &data, &outcomes)) << "track " << int(c) << "/" << int(h);
      std::vector<LiveOutcome> expected(g.sectors, LiveOutcome::kOk);
      if (bad >= Lba(c, h, 1) && bad < Lba(c, h, 1) + g.sectors) expected[bad - Lba(c, h, 1)] = LiveOutcome::kDataError;
      ASSERT_EQ(outcomes, expected) << "track " << int(c) << "/" << int(h);
      if (Flag("TREVILON_REALDRIVE_TAGGED")) {
        for (uint8_t r = 1; r <= g.sectors; ++r) {
          if (Lba(c, h, r) == bad) continue;
          char tag[16];
          std::snprintf(tag, sizeof tag, "LBA%05u", Lba(c, h, r));
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(&data[(r - 1) * 512]), 8), tag);
        }
      }
    }
  }
  EXPECT_GT(drive_->TakeElapsed(), 0u);
}

TEST_F(RealDevice, ASecondOpenIsRefusedAsBusy) {
  std::string error;
  EXPECT_EQ(OpenRealDrive(path_, &error), nullptr);
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
}

TEST_F(RealDevice, WritesARunAndReadsItBack) {
  if (!Flag("TREVILON_REALDRIVE_SCRATCH")) GTEST_SKIP() << "the medium is not scratch";
  const LiveGeometry& g = state_.geometry;
  std::vector<uint8_t> before, after;
  std::vector<LiveOutcome> outcomes;
  ASSERT_TRUE(drive_->ReadTrack(g, 1, 0, &before, &outcomes));
  std::vector<uint8_t> run(3 * 512);
  for (size_t i = 0; i < run.size(); ++i) run[i] = uint8_t(i * 7 + 1);
  uint8_t failed = 0;
  if (state_.write_protected) {
    EXPECT_EQ(drive_->WriteSectors(g, 1, 0, 4, 3, run.data(), &failed), LiveOutcome::kWriteProtected);
    return;
  }
  ASSERT_EQ(drive_->WriteSectors(g, 1, 0, 4, 3, run.data(), &failed), LiveOutcome::kOk);
  ASSERT_TRUE(drive_->ReadTrack(g, 1, 0, &after, &outcomes));
  EXPECT_TRUE(std::equal(run.begin(), run.end(), after.begin() + 3 * 512));
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 3 * 512, after.begin()));
  ASSERT_EQ(drive_->WriteSectors(g, 1, 0, 4, 3, before.data() + 3 * 512, &failed), LiveOutcome::kOk);
  ASSERT_TRUE(drive_->ReadTrack(g, 1, 0, &after, &outcomes));
  EXPECT_EQ(after, before);
}

TEST_F(RealDevice, FormatsATrackOfItsOwnLayout) {
  if (!Flag("TREVILON_REALDRIVE_SCRATCH")) GTEST_SKIP() << "the medium is not scratch";
  const LiveGeometry& g = state_.geometry;
  machine::LiveFormat f;
  f.cylinder = uint8_t(g.cylinders - 1);
  f.head = uint8_t(g.heads - 1);
  f.rate = g.rate;
  f.size_code = 2;
  for (uint8_t r = 1; r <= g.sectors; ++r) f.ids.insert(f.ids.end(), {f.cylinder, f.head, r, 2});
  LiveOutcome o = drive_->FormatTrack(g, f);
  EXPECT_EQ(o, state_.write_protected ? LiveOutcome::kWriteProtected : LiveOutcome::kOk)
      << machine::LiveOutcomeName(o);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(drive_->ReadTrack(g, f.cylinder, f.head, &data, &outcomes));
}

TEST_F(RealDevice, SeesAnEjectAndANewDisk) {
  const char* sectors = Env("TREVILON_REALDRIVE_EJECT");
  if (sectors == nullptr) GTEST_SKIP() << "no one ejects the disk";
  std::printf("READY-FOR-EJECT\n");
  std::fflush(stdout);
  bool out = false, in = false;
  machine::LiveState s;
  for (int i = 0; i < 300 && !in; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s = drive_->Poll();
    if (!s.present && !out) {
      EXPECT_TRUE(s.changed) << "the poll that first finds the drive empty";
      out = true;
    } else if (s.present && out) {
      EXPECT_TRUE(s.changed) << "the poll that first finds the new disk";
      in = true;
    } else {
      EXPECT_FALSE(s.changed) << "poll " << i << (s.present ? " (present)" : " (empty)");
    }
  }
  EXPECT_TRUE(out);
  ASSERT_TRUE(in);
  EXPECT_EQ(s.geometry.sectors, std::atoi(sectors));
  EXPECT_FALSE(drive_->Poll().changed);
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(drive_->ReadTrack(s.geometry, 0, 0, &data, &outcomes));
  EXPECT_EQ(outcomes, std::vector<LiveOutcome>(s.geometry.sectors, LiveOutcome::kOk));
  // The new disk takes writes unless its own tab is set, whatever the first one's was.
  if (Flag("TREVILON_REALDRIVE_SCRATCH")) {
    std::printf("new disk %s; %s\n", s.write_protected ? "write-protected" : "writable", drive_->Describe().c_str());
    uint8_t failed = 0;
    EXPECT_EQ(drive_->WriteSectors(s.geometry, 0, 0, 1, 1, data.data(), &failed),
              s.write_protected ? LiveOutcome::kWriteProtected : LiveOutcome::kOk);
  }
}

TEST_F(RealDevice, ABadSectorFailsAlone) {
  const char* bad = Env("TREVILON_REALDRIVE_BAD_LBA");
  if (bad == nullptr) GTEST_SKIP() << "no bad sector on the medium";
  const LiveGeometry& g = state_.geometry;
  const uint32_t lba = uint32_t(std::atoi(bad));
  const uint32_t track = lba / g.sectors;
  std::vector<uint8_t> data;
  std::vector<LiveOutcome> outcomes;
  EXPECT_TRUE(drive_->ReadTrack(g, uint8_t(track / g.heads), uint8_t(track % g.heads), &data, &outcomes));
  ASSERT_EQ(outcomes.size(), g.sectors);
  for (uint32_t i = 0; i < g.sectors; ++i) {
    EXPECT_EQ(outcomes[i], i == lba % g.sectors ? LiveOutcome::kDataError : LiveOutcome::kOk)
        << "sector " << i + 1 << ": " << machine::LiveOutcomeName(outcomes[i]);
  }
}

TEST_F(RealDevice, FormatsEveryLayoutOfItsDriveType) {
  if (!Flag("TREVILON_REALDRIVE_LAYOUTS")) GTEST_SKIP() << "the medium is not to be formatted in every layout";
  // A USB drive takes only the layouts it lists (kUnsupported, tested with recorded answers).
  if (drive_->Describe().find("Linux floppy driver") == std::string::npos) GTEST_SKIP() << "not a PC floppy drive";
  using machine::kRate1000;
  using machine::kRate250;
  using machine::kRate300;
  using machine::kRate500;
  std::vector<LiveGeometry> layouts;
  switch (drive_->DriveType()) {
    case 2: layouts = {{40, 2, 9, kRate300, true}, {40, 2, 10, kRate300, true}, {80, 2, 15, kRate500, false},
                       {80, 2, 16, kRate500, false}}; break;
    case 5: layouts = {{80, 2, 36, kRate1000, false}, {80, 2, 37, kRate1000, false}}; [[fallthrough]];
    case 4: for (const LiveGeometry& g : std::vector<LiveGeometry>{
                 {80, 2, 9, kRate250, false}, {80, 2, 10, kRate250, false}, {80, 2, 18, kRate500, false},
                 {80, 2, 19, kRate500, false}, {80, 2, 20, kRate500, false}, {80, 2, 21, kRate500, false}}) {
              layouts.push_back(g);
            }
            break;
    default: layouts = {{80, 2, 9, kRate250, false}, {80, 2, 10, kRate250, false}}; break;
  }
  const uint8_t medium_rate = state_.geometry.rate;
  for (const LiveGeometry& g : layouts) {
    machine::LiveFormat f;
    f.cylinder = 1;
    f.head = 0;
    f.rate = g.rate;
    for (uint8_t r = 1; r <= g.sectors; ++r) f.ids.insert(f.ids.end(), {1, 0, r, 2});
    LiveOutcome o = drive_->FormatTrack(g, f);
    EXPECT_EQ(o, LiveOutcome::kOk) << int(g.sectors) << " sectors at rate " << int(g.rate) << ": "
                                   << machine::LiveOutcomeName(o);
    std::printf("layout %dx%dx%d rate %d: format %s", g.cylinders, g.heads, g.sectors, g.rate,
                machine::LiveOutcomeName(o));
    if (g.rate == medium_rate) {
      std::vector<uint8_t> data;
      std::vector<LiveOutcome> outcomes;
      bool read = drive_->ReadTrack(g, 1, 0, &data, &outcomes);
      std::printf(", read back %s", read ? "ok" : "failed");
      EXPECT_TRUE(read);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace realdrive
