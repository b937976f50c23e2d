// The disk feeder with the real copy: one source read, a series of fed
// blank targets written without input, exit code 0, every target identical
// to the source and a sound FAT12 disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/trevilon_run.h"
#include "harness.h"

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

TEST(FeedCopy, OneSourceOntoEveryFedBlankDisk) {
  testing_support::TempDir dir;
  const std::string src = dir.path + "/src.img", txt = dir.path + "/readme.txt";
  ASSERT_EQ(Shell("mkfs.fat -C " + src + " 1440"), 0);
  std::ofstream(txt) << std::string(30000, 'r');
  ASSERT_EQ(Shell("mcopy -i " + src + " " + txt + " ::README.TXT"), 0);
  fs::create_directories(dir.path + "/out");
  testing_support::Scripted run(dir.path, "", 900);
  ASSERT_EQ(run.Start("", {"/?"}).code, 0);                 // the shipped settings come in
  SetSetting(run.ProgramDir() + "/TREVILON.INI", 22, "1");  // repeat: a series
  SetSetting(run.ProgramDir() + "/TREVILON.INI", 24, "1");  // prompts watch their drive

  testing_support::RunResult r =
      run.Start("", {"--disk-a", src, "--feed-b", "blank:" + dir.path + "/out/copy??.img*4", "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string source = testing_support::ReadWholeFile(src);
  for (int n = 1; n <= 4; ++n) {
    const std::string out = dir.path + "/out/copy0" + std::to_string(n) + ".img";
    SCOPED_TRACE(out);
    EXPECT_TRUE(testing_support::ReadWholeFile(out) == source) << "the copy differs from its source";
    EXPECT_EQ(Shell("fsck.fat -n " + out), 0);
    EXPECT_EQ(Shell("mdir -i " + out + " ::README.TXT"), 0);
  }
  EXPECT_FALSE(fs::exists(dir.path + "/out/copy05.img"));
  EXPECT_NE(r.out.find("feed B: disk 4 of 4"), std::string::npos) << r.out;
  // The source is read only.
  EXPECT_TRUE(testing_support::ReadWholeFile(src) == source);
}

}  // namespace
