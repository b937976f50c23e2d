// A batch run that meets a question: the question is printed as it appears,
// --answer presses the confirm button or Cancel, and without it --timeout
// ends the run; --set changes settings keys for the one run only.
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
using testing_support::ReadWholeFile;
using testing_support::RunResult;
using testing_support::RunTrevilon;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class BatchAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    src = Disk("src.img", "SOURCE.TXT");
    target = Disk("target.img", "KEEP.TXT");
  }
  // A 1.44 MB FAT12 disk holding one file.
  std::string Disk(const std::string& name, const std::string& file) {
    const std::string img = dir.path + "/" + name, txt = dir.path + "/" + file;
    EXPECT_EQ(Shell("mkfs.fat -C " + img + " 1440"), 0);
    std::ofstream(txt) << "the file " << file;
    EXPECT_EQ(Shell("mcopy -i " + img + " " + txt + " ::" + file), 0);
    return img;
  }
  RunResult Run(std::vector<std::string> more) const {
    std::vector<std::string> a = {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p"};
    a.insert(a.end(), more.begin(), more.end());
    return RunTrevilon(a, dir.path);
  }
  testing_support::TempDir dir;
  std::string src, target;
};

// "The target disk holds files" (message 71, "warn if used" is on in the
// shipped settings): printed, then answered or timed out.
TEST_F(BatchAnswers, TargetWithFilesIsAskedAbout) {
  const std::string before = ReadWholeFile(target);
  struct Case {
    std::vector<std::string> args;
    int code;
    bool copied;
  } cases[] = {
      {{"--timeout", "2"}, 124, false},
      {{"--answer", "no"}, 255, false},
      {{"--answer=yes"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << before;
    std::vector<std::string> args = c.args;
    for (const char* a : {"--disk-a", src.c_str(), "--disk-b", target.c_str(), "/AC", "/C2"}) args.push_back(a);
    RunResult r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.out;
    const size_t asked = r.out.find("trevilon: message 71: ");
    ASSERT_NE(asked, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(asked, 58, "trevilon: message 71: The target disk holds files. Go on?\n"), 0) << r.out;
    if (c.code != 124) {
      EXPECT_NE(r.out.find(std::string("trevilon: --answer ") + (c.copied ? "yes: OK" : "no: Cancel (Esc)")), std::string::npos)
          << r.out;
    }
    EXPECT_EQ(ReadWholeFile(target) == ReadWholeFile(src), c.copied);
    EXPECT_EQ(ReadWholeFile(target) == before, !c.copied);
    if (c.copied) {
      EXPECT_EQ(Shell("fsck.fat -n " + target), 0);
    }
  }
}

// An image target in a directory that is not there: "Create the target
// directory?" (message 27) answered yes makes it and the image is written;
// the target is set for this run only, and the settings file stays as it was.
TEST_F(BatchAnswers, SetAndAnswerCreateTheTargetDirectory) {
  ASSERT_EQ(Run({"/?"}).code, 0);  // the shipped settings come in
  const std::string ini = ReadWholeFile(dir.path + "/p/TREVILON.INI");
  RunResult r = Run({"--answer", "yes", "--set", "12=2", "--set=13=C:\\NEW\\SUB\\DISK.IMG", "--disk-a", src, "/AC",
                     "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("trevilon: message 27: "), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir.path + "/NEW/SUB/DISK.IMG")) << r.out;
  EXPECT_TRUE(ReadWholeFile(dir.path + "/p/TREVILON.INI") == ini) << "--set is not saved";
  // Without --set the same run copies to drive B:, as the file says.
  RunResult plain = Run({"--disk-a", src, "--disk-b", "blank:" + dir.path + "/b.img", "/AC", "/C2"});
  EXPECT_EQ(plain.code, 0) << plain.out;
  EXPECT_TRUE(ReadWholeFile(dir.path + "/b.img") == ReadWholeFile(src));
}

// A blank disk's directory that does not exist yet is made; one that a file
// stands in the way of is refused before anything runs, and not as missing.
TEST_F(BatchAnswers, BlankDiskDirectoryIsMade) {
  const std::string out = dir.path + "/made/deeper/o.img";
  RunResult r = Run({"--disk-a", src, "--disk-b", "blank:" + out, "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(ReadWholeFile(out) == ReadWholeFile(src));
  RunResult blocked = Run({"--disk-a", src, "--disk-b", "blank:" + src + "/o.img", "/AC", "/C2"});
  EXPECT_EQ(blocked.code, 2) << blocked.out;
  EXPECT_NE(blocked.out.find("cannot make the directory"), std::string::npos) << blocked.out;
  EXPECT_EQ(std::count(blocked.out.begin(), blocked.out.end(), '\n'), 1) << blocked.out;
}

// Keys and values the settings reader would not take are refused before
// anything runs: exit 2, one line naming the key, no program directory made.
TEST_F(BatchAnswers, BadSettingsAreRefusedBeforeTheRun) {
  for (const char* bad : {"999=1", "22=2", "22=yes", "2=7", "13=A;B", "x=1", "22"}) {
    SCOPED_TRACE(bad);
    RunResult r = Run({"--set", bad, "--disk-b", "blank:" + dir.path + "/never.img", "/AC", "/C2"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("--set"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(dir.path + "/p")) << "nothing ran";
    EXPECT_FALSE(fs::exists(dir.path + "/never.img"));
  }
}

}  // namespace
