// The program's physical-drive options as a user gives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/harness.h"
#include "realdrive/drive_list.h"
#include "support/trevilon_run.h"

namespace {

using testing_support::RunResult;

RunResult Trevilon(const std::string& args, const std::string& program_dir) {
  return testing_support::HeadlessRun(program_dir, program_dir, 20)
      .Start("key Esc\nkey Esc\n", testing_support::SplitArgs(args));
}

TEST(RealDriveCli, TheSameDriveTwiceIsAUsageErrorNamingBothOptions) {
  // Any block device shows it: the check comes before the device's own.
  struct stat st {};
  if (stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no block device /dev/loop0 here";
  testing_support::TempDir dir;
  const std::string link = dir.path + "/drive";
  std::filesystem::create_symlink("/dev/loop0", link);
  for (const std::string& b : {std::string("/dev/loop0"), link}) {
    RunResult r = Trevilon("--disk-a /dev/loop0 --disk-b " + b, dir.path);
    EXPECT_EQ(r.code, 2) << b;
    EXPECT_EQ(r.out, "trevilon: --disk-a /dev/loop0 and --disk-b " + b +
                         " name the same drive; give it to one of them (a copy with one drive swaps its disks in that "
                         "drive)\n");
  }
  // Two different devices go on to their own checks.
  RunResult r = Trevilon("--disk-a /dev/loop0 --disk-b /dev/null", dir.path);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "trevilon: /dev/loop0: a loop device, not a diskette drive\n");
}

TEST(RealDriveCli, ListDrivesPrintsTheListAndEnds) {
  testing_support::TempDir dir;
  RunResult r = Trevilon("--list-drives", dir.path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, realdrive::DriveListText(realdrive::ListDrives(realdrive::SystemDeviceIo())));
  EXPECT_TRUE(r.out.rfind("Diskette drives", 0) == 0 || r.out.rfind("No diskette drive found", 0) == 0) << r.out;
  // Nothing of the program ran: no program directory was filled.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/TREVILON.INI"));
}

}  // namespace
