// The disk feeder with the real copy: one source read, a series of fed
// blank targets written without input, exit code 0, every target identical
// to the source and a sound FAT12 disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Sets settings key `key` of TREVILON.INI to `value`.
void SetSetting(const std::string& ini_path, int key, const std::string& value) {
  std::string ini = testing_support::ReadWholeFile(ini_path);
  const std::string prefix = "\n" + std::to_string(key) + " = ";
  size_t at = ini.find(prefix);
  ASSERT_NE(at, std::string::npos) << key;
  size_t end = ini.find('\r', at + prefix.size());
  ini.replace(at + prefix.size(), end - at - prefix.size(), value);
  std::ofstream(ini_path, std::ios::binary | std::ios::trunc) << ini;
}

// A program directory whose copies repeat as a series, with disk prompts
// that watch their drive, and FAT12 source disks made by mkfs.fat.
class FeedCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path + "/out");
    ASSERT_EQ(run.Start("", {"/?"}).code, 0);  // the shipped settings come in
    SetSetting(run.ProgramDir() + "/TREVILON.INI", 22, "1");  // repeat: a series
    SetSetting(run.ProgramDir() + "/TREVILON.INI", 24, "1");  // prompts watch their drive
  }
  // A 1.44 MB FAT12 disk holding one file of `bytes` bytes.
  std::string Source(const std::string& name, size_t bytes) {
    const std::string img = dir.path + "/" + name, txt = dir.path + "/" + name + ".txt";
    EXPECT_EQ(Shell("mkfs.fat -C " + img + " 1440"), 0);
    std::ofstream(txt) << std::string(bytes, 'r');
    EXPECT_EQ(Shell("mcopy -i " + img + " " + txt + " ::README.TXT"), 0);
    return img;
  }
  // `out` is byte for byte `source`, and a sound disk with the file.
  static void ExpectCopyOf(const std::string& out, const std::string& source) {
    SCOPED_TRACE(out);
    EXPECT_TRUE(testing_support::ReadWholeFile(out) == testing_support::ReadWholeFile(source))
        << "the copy differs from its source";
    EXPECT_EQ(Shell("fsck.fat -n " + out), 0);
    EXPECT_EQ(Shell("mdir -i " + out + " ::README.TXT"), 0);
  }
  testing_support::TempDir dir;
  testing_support::HeadlessRun run{dir.path, "", 900};
};

TEST_F(FeedCopy, OneSourceOntoEveryFedBlankDisk) {
  const std::string src = Source("src.img", 30000);
  const std::string before = testing_support::ReadWholeFile(src);
  testing_support::RunResult r =
      run.Start("", {"--disk-a", src, "--feed-b", "blank:" + dir.path + "/out/copy??.img*4", "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  for (int n = 1; n <= 4; ++n) ExpectCopyOf(dir.path + "/out/copy0" + std::to_string(n) + ".img", src);
  EXPECT_FALSE(fs::exists(dir.path + "/out/copy05.img"));
  EXPECT_NE(r.out.find("feed B: disk 4 of 4"), std::string::npos) << r.out;
  EXPECT_TRUE(testing_support::ReadWholeFile(src) == before) << "the source is only read";
}

// A new source for every copy: both drives fed, each source onto its target.
TEST_F(FeedCopy, FedSourcesOntoFedTargets) {
  SetSetting(run.ProgramDir() + "/TREVILON.INI", 21, "1");
  const std::string s1 = Source("s1.img", 1000), s2 = Source("s2.img", 70000);
  testing_support::RunResult r = run.Start(
      "", {"--feed-a", s1 + "," + s2, "--feed-b", "blank:" + dir.path + "/out/t??.img*2", "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  ExpectCopyOf(dir.path + "/out/t01.img", s1);
  ExpectCopyOf(dir.path + "/out/t02.img", s2);
}

// A command line run after each copy (option 27, command 55): the disks
// are saved before it runs, so it finds them unchanged; a fed blank disk
// written so still counts as written, and the run ends with 0.
TEST_F(FeedCopy, BlankDisksStayWrittenWithACommandAfterEachCopy) {
  const std::string src = Source("src.img", 30000);
  struct Case {
    const char* what;
    std::string feed;
    std::vector<std::string> outs;
    const char* repeat;
  } cases[] = {
      {"one blank disk", "blank:" + dir.path + "/out/f1.img", {dir.path + "/out/f1.img"}, "22=0"},
      {"a numbered series", "blank:" + dir.path + "/out/s??.img*3",
       {dir.path + "/out/s01.img", dir.path + "/out/s02.img", dir.path + "/out/s03.img"}, "22=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path + "/ran.txt");
    testing_support::RunResult r = run.RunIn(dir.path).Start(
        "", {"--set", "27=1", "--set", "111=55", "--set=55=sh -c 'echo copy >> ran.txt'", "--set", c.repeat,
             "--disk-a", src, "--feed-b", c.feed, "/AC", "/C2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("was not written"), std::string::npos) << r.out;
    for (const std::string& out : c.outs) ExpectCopyOf(out, src);
    std::string ran = testing_support::ReadWholeFile(dir.path + "/ran.txt");
    EXPECT_EQ(size_t(std::count(ran.begin(), ran.end(), '\n')), c.outs.size()) << "the command ran after each copy";
  }
}

}  // namespace
