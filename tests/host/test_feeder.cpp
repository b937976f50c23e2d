// The disk feeder: its list syntax, and a drive fed at the program's disk
// prompts, which ask for a disk through platform::DiskWanted.
#include "host/feeder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/messages.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "frame/startup.h"
#include "gui/dialog.h"
#include "gui/input.h"
#include "support/harness.h"
#include "host/disk_slots.h"
#include "machine/disk_formats.h"
#include "platform/memory.h"
#include "support/screen_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace trevilon;

TEST(FeedList, ItemsAndNumberedPatterns) {
  struct Case {
    const char* list;
    std::vector<std::string> images;
  } cases[] = {
      {"a.img", {"a.img"}},
      {"a.img,blank:b.img", {"a.img", "blank:b.img"}},
      {"blank:out/copy??.img*3", {"blank:out/copy01.img", "blank:out/copy02.img", "blank:out/copy03.img"}},
      {"s?.imd*2,blank:t???.img*1", {"s1.imd", "s2.imd", "blank:t001.img"}},
      {"blank:??*2", {"blank:01", "blank:02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    EXPECT_EQ(host::ParseFeedList(c.list, &got), "");
    EXPECT_EQ(got, c.images);
  }
}

TEST(FeedList, MalformedListsSayWhy) {
  struct Case {
    const char* list;
    const char* says;
  } cases[] = {
      {"", "empty item"},
      {"a.img,,b.img", "empty item"},
      {"a.img,", "empty item"},
      {"blank:", "empty item"},
      {"copy??.img", "ends in *N"},
      {"copy??.img*0", "ends in *N"},
      {"copy??.img*x", "ends in *N"},
      {"copy?.img*10", "more than 1 '?'"},
      {"copy.img*20", "needs a run of ?"},
      {"c?????.img*20000", "more than 10000 disks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    std::string err = host::ParseFeedList(c.list, &got);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

// A program at its disk prompts, B: fed.
class Feeder : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::OpenTestScreen();
    SaveInterruptVectors();
    InstallHooks();  // the controller's interrupt and the timer, as the program runs
    DriveType[0] = DriveType[1] = 6;
    for (int n : {17, 18}) SetMessage(n, "MSG" + std::to_string(n));
    SourceDrive = 0;
    TargetDrive = 1;
    h.machine->on_disk_wanted = [this](uint8_t d) { feeder.OnDiskWanted(d); };
    feeder.cancel = [this] { h.machine->keyboard.Push(27, 0x01); };
    feeder.notify = [this](const std::string& s) { said.push_back(s); };
  }
  void TearDown() override { RestoreInterruptVectors(); }
  void SetMessage(int n, const std::string& s) {
    platform::FarPtr p{text_off_, WorkArea3};
    platform::WriteLengthText(p.seg, p.off, s);
    text_off_ = uint16_t(text_off_ + s.size() + 1);
    MessageTable[n] = p;
  }
  // What a copy does to the target: a whole 1.44 MB disk of `fill`.
  void WriteTarget(uint8_t fill) {
    std::string err;
    auto written = machine::DiskFromRaw(std::vector<uint8_t>(1474560, fill), &err);
    ASSERT_TRUE(written) << err;
    machine::Disk* disk = h.machine->Drive(1).Medium();
    ASSERT_TRUE(disk);
    disk->Tracks() = written->Tracks();
    disk->SetModified(true);
  }
  // The prompt of the copy engine for the target, watching its drive.
  uint8_t AskForTarget() { return DiskPrompt(prompt::kConfirm | prompt::kCancel | prompt::kWatchTarget); }
  std::string Out(int n) const { return dir.path + "/t0" + std::to_string(n) + ".img"; }

  testing_support::TempDir dir;
  testing_support::ProgramHarness h;
  host::DiskSlots disks{*h.machine};
  host::DiskFeeder feeder{disks};
  std::vector<std::string> said;
  uint16_t text_off_ = 0;
};

TEST_F(Feeder, EachPromptGetsTheNextDiskAndTheOneAfterTheLastIsCancelled) {
  ASSERT_EQ(feeder.SetFeed(1, "blank:" + dir.path + "/t??.img*3", false), "");
  EXPECT_TRUE(disks.File(1).empty()) << "a fed drive starts empty";
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(AskForTarget(), 1) << "the prompt sees the fed disk arrive";
    EXPECT_EQ(disks.File(1), Out(n));
    WriteTarget(uint8_t(n));
    // Taken out and saved when the next is asked for, not before.
    EXPECT_FALSE(fs::exists(Out(n)));
    if (n > 1) {
      EXPECT_EQ(fs::file_size(Out(n - 1)), 1474560u);
    }
  }
  EXPECT_EQ(AskForTarget(), kPromptEscape);
  EXPECT_TRUE(disks.File(1).empty());
  EXPECT_EQ(feeder.Finish(kErrorCancelled), 0);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(testing_support::ReadWholeFile(Out(n)), std::string(1474560, char(n)));
  EXPECT_EQ(said.size(), 3u);
  EXPECT_NE(said[2].find("feed B: disk 3 of 3"), std::string::npos) << said[2];
}

TEST_F(Feeder, ARunThatEndsEarlyOrLeavesABlankUnwrittenIsNotASuccess) {
  struct Case {
    const char* name;
    int prompts, written;
    int program_code, exit_code;
    const char* says;
  } cases[] = {
      {"two of three used", 2, 2, 0, host::kFeedIncomplete, "1 of 3 disks not used"},
      {"a blank disk not written", 4, 2, kErrorCancelled, host::kFeedIncomplete,
       "t03.img: the blank disk fed to B: was not written"},
      {"the program's failure wins", 2, 1, 44, 44, ""},
      {"every disk, the program ended by itself", 3, 3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 1; n <= 3; ++n) fs::remove(Out(n));
    said.clear();
    host::DiskFeeder fresh(disks);
    fresh.cancel = feeder.cancel;
    fresh.notify = feeder.notify;
    h.machine->on_disk_wanted = [&fresh](uint8_t d) { fresh.OnDiskWanted(d); };
    ASSERT_EQ(fresh.SetFeed(1, "blank:" + dir.path + "/t??.img*3", false), "");
    for (int p = 1; p <= c.prompts; ++p) {
      AskForTarget();
      if (p <= c.written) WriteTarget(0xE5);
    }
    EXPECT_EQ(fresh.Finish(c.program_code), c.exit_code);
    if (*c.says) {
      ASSERT_FALSE(said.empty());
      EXPECT_NE(said.back().find(c.says), std::string::npos) << said.back();
    }
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(fs::exists(Out(n)), n <= c.written) << n;
    while (!h.machine->keyboard.Empty()) ReadKey();
  }
}

TEST_F(Feeder, OnlyAWatchingPromptForTheFedDriveIsAnswered) {
  std::string src = dir.path + "/s.img";
  std::ofstream(src, std::ios::binary) << std::string(1474560, 'S');
  ASSERT_EQ(feeder.SetFeed(1, src, false), "");
  // Watching the source drive A:, which has no feed: B: stays empty and the
  // prompt waits for the user.
  h.machine->clock.ScheduleIn(500 * machine::kMillisecond, [this] { h.machine->keyboard.Push(27, 0x01); });
  EXPECT_EQ(DiskPrompt(prompt::kConfirm | prompt::kCancel | prompt::kWatchSource), kPromptEscape);
  EXPECT_TRUE(disks.File(1).empty());
  // A prompt that watches no drive asks nothing of the host either.
  h.machine->clock.ScheduleIn(500 * machine::kMillisecond, [this] { h.machine->keyboard.Push(27, 0x01); });
  EXPECT_EQ(DiskPrompt(prompt::kConfirm | prompt::kCancel), kPromptEscape);
  EXPECT_TRUE(disks.File(1).empty());
  EXPECT_EQ(AskForTarget(), 1);
  EXPECT_EQ(disks.File(1), src);
}

TEST_F(Feeder, BadFeedsAreRefusedBeforeTheRun) {
  std::ofstream(dir.path + "/there.img") << "x";
  struct Case {
    std::string list;
    const char* says;
  } cases[] = {
      {"blank:" + dir.path + "/there.img", "already exists"},
      {dir.path + "/missing.img", "missing.img"},
      {dir.path, "not an image file"},
      {"blank:" + dir.path + "/there.img/t.img", "there.img is not a directory"},
      {"blank:" + dir.path + "/there.img/sub/t.img", "there.img is not a directory"},
      // A refused list makes no directory for its blank disks.
      {"blank:" + dir.path + "/made/t.img," + dir.path + "/missing.img", "missing.img"},
      {"blank:" + dir.path + "/a.img,blank:" + dir.path + "/a.img", "fed twice"},
      {"x??.img", "ends in *N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::string err = feeder.SetFeed(1, c.list, false);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  EXPECT_FALSE(feeder.Active());
  EXPECT_FALSE(fs::exists(dir.path + "/made"));
}

// The directories of blank disks that do not exist yet are made, however
// deep, and a missing one is never called "not a directory".
TEST_F(Feeder, MakesTheDirectoriesOfBlankDisks) {
  const std::string out = dir.path + "/out/deeper";
  EXPECT_EQ(feeder.SetFeed(1, "blank:" + out + "/copy??.img*2", false), "");
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(feeder.Active());
  EXPECT_FALSE(fs::exists(out + "/copy01.img")) << "the disks are saved only once written";
}

}  // namespace
