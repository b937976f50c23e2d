// Disk files other than the program's own image files as the image-file
// source (settings 2 = 2), run by the real program: each kind read by
// content whatever its name, and every damaged one refused with message 29
// (the source cannot be copied), nothing written, nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class DiskFileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dir.path + "/c";
    fs::create_directories(c);
    raw = dir.path + "/disk.img";
    std::ofstream(dir.path + "/DATA.TXT") << std::string(5000, 'd') << "\n";
    ASSERT_EQ(Shell("mkfs.fat -C -n DISKFILE -i 20261231 " + raw + " 1440"), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + raw + " " + dir.path + "/DATA.TXT ::/"), 0);
    original = testing_support::ReadWholeFile(raw);
  }

  // Copies C:\<name> onto a blank disk in B: without error boxes, or
  // with `image` into the image file C:\<image>.
  testing_support::RunResult Copy(const std::string& name, const std::string& target, const std::string& image = "") {
    fs::create_directories(dir.path + "/p");
    std::string ini = testing_support::ReadWholeFile(TREVILON_SOURCE_DIR "/assets/TREVILON.INI");
    std::vector<std::pair<std::string, std::string>> edits = {{"\r\n2 = 0\r\n", "\r\n2 = 2\r\n"},
                                                              {"3 = C:\\IMAGES\\DISK??.IMG", "3 = C:\\" + name}};
    if (!image.empty()) {
      edits.push_back({"\r\n12 = 1\r\n", "\r\n12 = 2\r\n"});
      edits.push_back({"13 = C:\\IMAGES\\COPY??.IMG", "13 = C:\\" + image});
    }
    for (const auto& [from, to] : edits) {
      const size_t at = ini.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) ini.replace(at, from.size(), to);
    }
    std::ofstream(dir.path + "/p/TREVILON.INI", std::ios::binary) << ini;
    std::vector<std::string> args = {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p",
                                     "--mount", "C=" + c};
    if (!target.empty()) {
      args.push_back("--disk-b");
      args.push_back("blank:" + target);
    }
    for (const char* a : {"/AC", "/C2", "/E-"}) args.push_back(a);
    return testing_support::RunTrevilon(args);
  }

  std::string Made(const std::string& command, const std::string& name) {
    std::string cmd = command;
    cmd.replace(cmd.find("RAW"), 3, raw);
    cmd.replace(cmd.find("OUT"), 3, c + "/" + name);
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    return testing_support::ReadWholeFile(c + "/" + name);
  }

  int FilesInC() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(c)) {
      (void)e;
      ++n;
    }
    return n;
  }

  testing_support::TempDir dir;
  std::string c, raw, original;
};

// The kind comes from the content: names that say something else.
TEST_F(DiskFileSource, EveryKindIsReadByContent) {
  const std::pair<const char*, const char*> cases[] = {
      {"RAWDISK.DAT", "cp RAW OUT"},
      {"IMAGEDSK.IMG", "dsktrans -itype raw RAW -otype imd OUT"},
      {"TELEDISK.IMG", "dsktrans -itype raw RAW -otype tele OUT"},
      {"COPYQM.BIN", "dsktrans -itype raw RAW -otype copyqm OUT"},
      {"EXTENDED.IMD", "dsktrans -itype raw RAW -otype edsk OUT"},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(c);
    fs::create_directories(c);
    const std::string before = Made(make, name);
    const std::string target = dir.path + "/" + name + ".copy";
    auto r = Copy(name, target);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(testing_support::ReadWholeFile(target), original);
    EXPECT_EQ(testing_support::ReadWholeFile(c + "/" + name), before);
    EXPECT_EQ(FilesInC(), 1);
  }
}

// An archive into the program's own image file, and that image back onto
// a disk: the image is the packed format, whatever the source was.
TEST_F(DiskFileSource, AnArchiveBecomesAPackedImageFile) {
  Made("dsktrans -itype raw RAW -otype tele OUT", "SOURCE.TD0");
  auto r = Copy("SOURCE.TD0", "", "PACKED.IMG");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string packed = testing_support::ReadWholeFile(c + "/PACKED.IMG");
  ASSERT_GT(packed.size(), 86u);
  for (int k = 0; k < 85; ++k) EXPECT_LE(uint8_t(packed[size_t(k)]), 2) << k;
  EXPECT_EQ(packed[85] & 0x02, 0x02);  // records with length words
  EXPECT_LT(packed.size(), original.size());
  const std::string target = dir.path + "/back.img";
  r = Copy("PACKED.IMG", target);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(testing_support::ReadWholeFile(target), original);
}

TEST_F(DiskFileSource, DamagedFilesAreNotCopied) {
  const std::string imd = Made("dsktrans -itype raw RAW -otype imd OUT", "GOOD.IMD");
  const std::string td0 = Made("dsktrans -itype raw RAW -otype tele OUT", "GOOD.TD0");
  fs::remove(c + "/GOOD.IMD");
  fs::remove(c + "/GOOD.TD0");
  const size_t imd_body = imd.find('\x1A') + 1;
  std::vector<std::pair<std::string, std::string>> cases;
  cases.push_back({"imd cut in a track", imd.substr(0, imd.size() / 2)});
  cases.push_back({"imd header only", imd.substr(0, imd_body)});
  {
    std::string b = imd;
    b[imd_body + 4] = 3;  // 1024-byte sectors on the first track
    cases.push_back({"imd sector size", b});
  }
  {
    std::string b = imd;
    b[imd_body + 5] = 40;  // a sector number beyond the track
    cases.push_back({"imd sector number", b});
  }
  {
    std::string b = imd;
    b[imd_body + 5 + 18] = 9;  // an unknown record type
    cases.push_back({"imd record type", b});
  }
  {
    std::string b = original;
    b[0x13] = char(0xA0);  // the boot sector says 720 KB (1440 sectors)
    b[0x14] = char(0x05);
    b[0x18] = 9;
    cases.push_back({"raw boot sector of another size", b});
  }
  cases.push_back({"archive truncated", td0.substr(0, td0.size() / 3)});
  std::mt19937 rng(3);
  {
    std::string b = td0;
    for (int k = 0; k < 30; ++k) b[12 + rng() % (b.size() - 12)] = char(rng());
    cases.push_back({"archive mutated", b});
  }
  cases.push_back({"text", std::string(100000, 't')});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(c + "/SOURCE.DSK", std::ios::binary | std::ios::trunc) << bytes;
    const std::string target = dir.path + "/never.img";
    auto r = Copy("SOURCE.DSK", target);
    EXPECT_EQ(r.code, 29) << r.out;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(testing_support::ReadWholeFile(c + "/SOURCE.DSK"), bytes);
    EXPECT_EQ(FilesInC(), 1) << "no converted file left behind";
  }
}

TEST_F(DiskFileSource, AConverterThatCrashesIsASourceThatCannotBeCopied) {
  Made("dsktrans -itype raw RAW -otype tele OUT", "CRASH.TD0");
  setenv("TREVILON_DSK_FAULT", "abort", 1);
  auto r = Copy("CRASH.TD0", dir.path + "/never.img");
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_EQ(r.code, 29) << r.out;
  EXPECT_FALSE(fs::exists(dir.path + "/never.img"));
  EXPECT_EQ(FilesInC(), 1);
}

}  // namespace
