// Runs the trevilon executable as a user would and checks its output and exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/trevilon_run.h"
#include "support/harness.h"
#include "support/png_pixels.h"

namespace {

using testing_support::RunResult;

// Runs that reach the main screen leave it with two Escapes; the time-out
// ends any run that would wait for more.
RunResult Trevilon(const std::string& args, const std::string& program_dir) {
  return testing_support::HeadlessRun(program_dir, program_dir, 20)
      .Start("key Esc\nkey Esc\n", testing_support::SplitArgs(args));
}

TEST(Cli, UsageTextsAndRevision) {
  testing_support::TempDir dir;
  RunResult std_usage = Trevilon("/?", dir.path);
  EXPECT_EQ(std_usage.code, 0);
  // rfind from position 0 can match at the very start or not at all, so this requires the usage
  // text to come first in the output, with nothing printed before it.
  EXPECT_EQ(std_usage.out.rfind("\nTREVILON [/I=[drive:][path]filename]\n", 0), 0u) << std_usage.out;
  // The line break at each end of the searched text ties it to one whole line, so the caption
  // cannot match as part of a longer one.
  EXPECT_NE(std_usage.out.find("\n/-                           Slow down disk access for safety purpose\n"),
            std::string::npos);
  RunResult adv = Trevilon("/hh", dir.path);
  EXPECT_EQ(adv.code, 0);
  EXPECT_NE(adv.out.find("/C1                          Don't wait for disk change when a disk is in drive\n"),
            std::string::npos);
  RunResult rev = Trevilon("/ZuNo", dir.path);
  EXPECT_EQ(rev.code, 0);
  EXPECT_EQ(rev.out, "Internal revision : 10\n");
}

TEST(Cli, UsageSwitchEndsBeforeAnyFileIsRead) {
  testing_support::TempDir dir;
  // A program directory whose language file is corrupt: /? must not care.
  std::ofstream(dir.path + "/TREVILON.LNG") << "12\r\n13\r\n";
  // /? stands between two other switches. The standard usage text must come out all the same,
  // although /ZuNo by itself would print the revision.
  RunResult r = Trevilon("/S+ /? /ZuNo", dir.path);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Standard parameters"), std::string::npos);
}

TEST(Cli, ShippedFilesAreCopiedInButNeverOverwritten) {
  testing_support::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program starts. The other files written this way rely on that too.
  std::ofstream(dir.path + "/TREVILON.INI") << "; mine\r\n";
  RunResult r = Trevilon("", dir.path);
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/TREVILON.LNG"));
  std::ifstream in(dir.path + "/TREVILON.INI");
  std::string first;
  std::getline(in, first);
  // getline removes the line feed but leaves the carriage return, so the expected text still ends
  // in \r.
  EXPECT_EQ(first, "; mine\r");
}

TEST(Cli, MissingLanguageFileMessage) {
  testing_support::TempDir dir;
  RunResult r = Trevilon("/L=C:\\NO\\SUCH.LNG", dir.path);
  EXPECT_EQ(r.code, 67);  // the number of the message
  EXPECT_EQ(r.out, "LNG-File not found.\n");
}

TEST(Cli, BadHostOptionsAreRefused) {
  testing_support::TempDir dir;
  // Each entry is a complete argument string, option and value together. The last one is well
  // formed, but its host directory does not exist.
  for (const char* bad : {"--pacing slow", "--xms lots", "--mount C", "--no-such-option", "--mount X=/no/such/dir"}) {
    RunResult r = Trevilon(bad, dir.path);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_EQ(r.out.rfind("trevilon: ", 0), 0u) << r.out;
  }
}

TEST(Cli, NotEnoughConventionalMemory) {
  testing_support::TempDir dir;
  RunResult r = Trevilon("--conventional 256", dir.path);
  EXPECT_EQ(r.code, 1);  // a text without a number
  EXPECT_EQ(r.out, "Not enough memory to run Trevilon !\n");
}

}  // namespace

namespace {

TEST(Cli, DiskImagesAreCheckedAtStart) {
  testing_support::TempDir dir;
  std::string odd = dir.path + "/odd.img";
  // 1000 bytes is far from the 1474560 that the next test has accepted as a disk.
  std::ofstream(odd) << std::string(1000, 'x');
  std::string bad_imd = dir.path + "/bad.imd";
  std::ofstream(bad_imd) << "IMD 1.18: garbage";
  // `names` is the part of the message that tells the user what to correct: a file, a drive or an
  // option. The same odd.img must be reported by its name when B: is there, but by the drive when
  // B: is set to none.
  struct {
    std::string args, names;
  } cases[] = {{"--disk-a " + dir.path + "/none.img", "none.img"},
               {"--disk-b " + odd, "odd.img"},
               {"--disk-a " + bad_imd, "bad.imd"},
               {"--drive-b none --disk-b " + odd, "B:"},
               {"--disk-a " + dir.path, "is a directory"},
               {"--drive-a 5.25", "--drive-a"}};
  for (const auto& c : cases) {
    RunResult r = Trevilon(c.args, dir.path);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << r.out;
    // Exactly one line break means a single-line message, with no usage text or second error after
    // it.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

TEST(Cli, GoodImagesAndBlankDisksStart) {
  testing_support::TempDir dir;
  std::string img = dir.path + "/a.img";
  // 1474560 bytes are 80 tracks x 2 sides x 18 sectors x 512 bytes, a 1.44 MB disk.
  std::ofstream(img) << std::string(1474560, '\0');
  RunResult r = Trevilon("--disk-a " + img + " --disk-b blank:" + dir.path + "/new.img", dir.path);
  EXPECT_EQ(r.code, 0) << r.out;
  // Nothing was written, so nothing the user owns changed.
  EXPECT_EQ(std::filesystem::file_size(img), 1474560u);
  // Naming a blank disk must not create its file as long as nothing is written to that disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/new.img"));
}

}  // namespace

namespace {

TEST(Cli, DataFileThatCannotBeOpened) {
  testing_support::TempDir dir;
  // A directory where the data file should be: there, but not openable.
  std::filesystem::create_directories(dir.path + "/trevilon.dat");
  RunResult r = Trevilon("", dir.path);
  EXPECT_EQ(r.code, 1);  // a text without a number
  EXPECT_EQ(r.out, "Data-File not found !\n");
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using testing_support::RunTrevilon;

// Host options and scripts the program must refuse before it runs, each
// with one line naming what is wrong and exit code 2.
TEST(Cli, MalformedHostInputIsRefusedWithTheReason) {
  testing_support::TempDir dir;
  const std::string p = dir.path + "/p";
  std::ofstream(dir.path + "/in-the-way") << "a file\n";
  fs::create_directories(dir.path + "/scripts");
  // One path component of 300 characters is over the 255 bytes common file systems allow, so the
  // lookup fails with the system's own error text rather than with "not found".
  const std::string too_long = "/" + std::string(300, 'x');
  // The arguments are kept as separate strings, so each reaches the program exactly as written. In
  // the third case --headless stands where the directory belongs and must not be taken for its
  // name.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--protect-a=no", "--program-dir", p}, "--protect-a takes no value"},
      {{"--headless=no", "--program-dir", p}, "--headless takes no value"},
      {{"--program-dir", "--headless"}, "--program-dir needs a directory"},
      {{"--headless", "--program-dir", p, "--mount", "P=" + dir.path}, "P: is the program directory"},
      {{"--headless", "--program-dir", p, "--script", dir.path + "/scripts"}, "is a directory"},
      {{"--headless", "--program-dir", dir.path + "/in-the-way"}, "a file of that name is in the way"},
      {{"--headless", "--program-dir", p, "--mount", "D=" + too_long}, "File name too long"},
      {{"--headless", "--program-dir", p, "--mount", "D=" + dir.path + "/in-the-way"}, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    testing_support::RunResult r = RunTrevilon(c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out.rfind("trevilon: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  // Nothing was made of what looked like a value.
  EXPECT_FALSE(fs::exists("--headless"));
}

TEST(Cli, AHugeScriptLineIsRefusedQuotingOnlyItsStart) {
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/s.txt") << "wait 10\njump" << std::string(100000, 'z') << "\n";
  testing_support::RunResult r =
      RunTrevilon({"--headless", "--program-dir", dir.path + "/p", "--script", dir.path + "/s.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("s.txt:2: line longer than"), std::string::npos) << r.out.substr(0, 200);
  // The bound covers the whole output, path included. Quoting the line in full would take over
  // 100000 characters.
  EXPECT_LT(r.out.size(), 300u);
}

TEST(Cli, TimeoutZeroEndsOnlyAfterTheLastKeyIsHandled) {
  testing_support::TempDir dir;
  testing_support::HeadlessRun run(dir.path, "", 0);
  const std::string box = dir.path + "/box.png", main = dir.path + "/main.png", end = dir.path + "/end.png";
  ASSERT_EQ(run.Start("screenshot " + main + "\nkey F1\nscreenshot " + box + "\nkey Enter\nkey Esc\nkey Esc\n").code,
            0);
  testing_support::RunResult r = run.Start("key F1\n", {"--screenshot", end});
  EXPECT_EQ(r.code, 124) << r.out;
  // The screen at the end is the information box the key opened.
  std::string end_png = testing_support::ReadWholeFile(end);
  EXPECT_FALSE(end_png.empty());
  EXPECT_EQ(end_png, testing_support::ReadWholeFile(box));
  EXPECT_NE(end_png, testing_support::ReadWholeFile(main));
}

}  // namespace

namespace {

// A batch copy ends with the program back in text mode; the screenshot at
// the end is the last picture the program drew, not the empty DOS screen.
TEST(Cli, TheScreenshotAtTheEndOfABatchRunIsTheProgramsLastPicture) {
  testing_support::TempDir dir;
  testing_support::HeadlessRun run(dir.path, "", 60);
  const std::string src = dir.path + "/src.img", main = dir.path + "/main.png", end = dir.path + "/end.png";
  ASSERT_EQ(std::system(("mkfs.fat -C '" + src + "' 1440 >/dev/null").c_str()), 0);
  ASSERT_EQ(run.Start("screenshot " + main + "\nkey Esc\nkey Esc\n").code, 0);
  testing_support::RunResult r =
      run.Start("", {"--disk-a", src, "--disk-b", "blank:" + dir.path + "/out.img", "--screenshot", end, "/AC", "/C2"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<uint32_t> at_end = testing_support::PngPixels(end), on_main = testing_support::PngPixels(main);
  ASSERT_EQ(at_end.size(), 640u * 480u);
  ASSERT_EQ(on_main.size(), at_end.size());
  // The main screen's title and drive panels, as the main screen shows them.
  size_t same = 0, lit = 0;
  for (size_t y = 0; y < 90; ++y)
    for (size_t x = 0; x < 640; ++x) same += at_end[y * 640 + x] == on_main[y * 640 + x];
  for (uint32_t p : at_end) lit += (p & 0xFFFFFF) != 0;
  EXPECT_EQ(same, 90u * 640u);
  EXPECT_GT(lit, at_end.size() / 2);
}

TEST(Cli, FeedsAreCheckedAtStartAndAnUnusedFeedIsNoSuccess) {
  testing_support::TempDir dir;
  testing_support::HeadlessRun run(dir.path, "", 20);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--feed-b", "blank:" + dir.path + "/c??.img"}, "ends in *N"},
      {{"--feed-b", dir.path + "/none.img"}, "none.img"},
      {{"--drive-b", "none", "--feed-b", "blank:" + dir.path + "/x.img"}, "not fitted"},
      {{"--disk-a", dir.path + "/x.img", "--feed-a", "blank:" + dir.path + "/y.img"}, "both say what is in A:"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.says);
    testing_support::RunResult r = run.Start("key Esc\nkey Esc\n", c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // The user leaves before the program asks for any disk: nothing is
  // written, and the run says the feed was not used.
  testing_support::RunResult r = run.Start("key Esc\nkey Esc\n", {"--feed-b", "blank:" + dir.path + "/c??.img*3"});
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_NE(r.out.find("the feed of B: ended with 3 of 3 disks not used"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path + "/c01.img"));
}

}  // namespace
