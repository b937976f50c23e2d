// Disk files of every kind as the copy source, chosen in the file manager
// of the real program: a raw image, an ImageDisk file and a TeleDisk
// archive (made by mkfs.fat, mcopy and dsktrans), each taken with the
// Source button and copied onto a blank disk in B:, which must then hold
// the mkfs.fat disk byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/trevilon_run.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class SourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dir.path + "/c";
    fs::create_directories(c);
    raw = dir.path + "/disk.img";
    std::ofstream(dir.path + "/NOTE.TXT") << "A note on the source disk.\n" << std::string(2000, 'n') << "\n";
    ASSERT_EQ(Shell("mkfs.fat -C -n SOURCE -i 20261231 " + raw + " 1440"), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + raw + " " + dir.path + "/NOTE.TXT ::/"), 0);
    // Every file shows in the list; no question before writing the target.
    fs::create_directories(dir.path + "/p");
    std::string ini = testing_support::ReadWholeFile(TREVILON_SOURCE_DIR "/assets/TREVILON.INI");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"45 = *.IMG,*.IMA,*.IMD", "45 = *.*"},
                                   {"\r\n28 = 1\r\n", "\r\n28 = 0\r\n"}}) {
      const size_t at = ini.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      ini.replace(at, from.size(), to);
    }
    std::ofstream(dir.path + "/p/TREVILON.INI", std::ios::binary) << ini;
  }

  // The file manager (Files), the only file's line, Source, Close; then
  // Copy, the target prompt, and Quit once the copy is done.
  testing_support::RunResult CopyFromFileManager(const std::string& target) {
    const std::string script =
        "wait 300\nclick 320 358\nwait 500\nclick 300 147\nwait 200\nclick 567 359\nwait 200\n"
        "click 567 419\nwait 300\nclick 320 252\nwait 500\nkey Enter\nwait 3000\nclick 320 292\n";
    return testing_support::HeadlessRun(dir.path).Start(
        script, {"--mount", "C=" + c, "--disk-b", "blank:" + target});
  }

  testing_support::TempDir dir;
  std::string c, raw;
};

TEST_F(SourceFiles, RawImageDiskAndArchiveCopyToTheOriginalBytes) {
  struct Case {
    const char* file;
    const char* make;  // the command that makes it from the raw disk (RAW, OUT)
  };
  const Case cases[] = {
      {"RAW.IMG", "cp RAW OUT"},
      {"IMAGED.IMD", "dsktrans -itype raw RAW -otype imd OUT"},
      {"ARCHIVE.TD0", "dsktrans -itype raw RAW -otype tele OUT"},
  };
  const std::string original = testing_support::ReadWholeFile(raw);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    fs::remove_all(c);
    fs::create_directories(c);
    std::string cmd = k.make;
    cmd.replace(cmd.find("RAW"), 3, raw);
    cmd.replace(cmd.find("OUT"), 3, c + "/" + k.file);
    ASSERT_EQ(Shell(cmd), 0);
    const std::string source_before = testing_support::ReadWholeFile(c + "/" + k.file);
    const std::string target = dir.path + "/copy-" + k.file + ".img";
    const testing_support::RunResult r = CopyFromFileManager(target);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(testing_support::ReadWholeFile(target), original);
    EXPECT_EQ(Shell("fsck.fat -n " + target), 0);
    // The source is as it was, and no converted file is left behind.
    EXPECT_EQ(testing_support::ReadWholeFile(c + "/" + k.file), source_before);
    int files = 0;
    for (const auto& e : fs::directory_iterator(c)) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1);
  }
}

}  // namespace
