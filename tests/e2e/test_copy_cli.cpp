// The copy in the real program, started as a batch file would start it:
// every size drive to drive, drive to packed image and back, a numbered
// series, and the exit codes of the failure rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "cli_runner.h"
#include "support/copy_fixture.h"
#include "support/watched_run.h"

namespace {

namespace fs = std::filesystem;
using copy_test::Cli;

std::string DriveOptions(const copy_test::Size& s) {
  return std::string("--drive-a ") + s.name + " --drive-b " + s.name;
}

TEST(CopyCli, BatchCopyOfEverySizeDriveToDrive) {
  for (const auto& size : copy_test::kSizes) {
    SCOPED_TRACE(size.name);
    Cli cli;
    const std::string src = cli.Path("SRC.IMG"), out = cli.Path("OUT.IMG");
    copy_test::MakeFloppy(src, size.kb);
    auto r = cli.Run(DriveOptions(size) + " --disk-a " + src + " --disk-b blank:" + out + " /AC /C2");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(copy_test::ReadBytes(out), copy_test::ReadBytes(src));
    copy_test::ExpectSoundFat(out);
  }
}

TEST(CopyCli, DriveToPackedImageAndBackIsIdentical) {
  for (const char* xms : {"16384", "0", "600"}) {
    SCOPED_TRACE(std::string("xms ") + xms);
    Cli cli;
    const std::string src = cli.Path("SRC.IMG");
    copy_test::MakeFloppy(src, 1440, 50);
    cli.Set(12, "2");
    cli.Set(13, "C:\\PACKED.TRV");
    auto r = cli.Run(std::string("--xms ") + xms + " --disk-a " + src + " /AC /C2");
    ASSERT_EQ(r.code, 0) << r.out;
    const auto packed = copy_test::ReadBytes(cli.Path("PACKED.TRV"));
    ASSERT_GT(packed.size(), 86u);
    EXPECT_LT(packed.size(), 1474560u);
    EXPECT_EQ(packed[85], 0x02);
    EXPECT_FALSE(fs::exists(cli.Path("trevilon.tmp")));
    cli.Set(2, "2");
    cli.Set(3, "C:\\PACKED.TRV");
    cli.Set(12, "1");
    const std::string back = cli.Path("BACK.IMG");
    r = cli.Run(std::string("--xms ") + xms + " --disk-b blank:" + back + " /AC /C2");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(copy_test::ReadBytes(back), copy_test::ReadBytes(src));
    copy_test::ExpectSoundFat(back);
  }
}

TEST(CopyCli, NumberedSeriesOfImagesEndsWithZeroWhenTheSourcesRunOut) {
  Cli cli;
  const std::string src = cli.Path("SRC.IMG");
  copy_test::MakeFloppy(src, 720, 30);
  cli.Set(12, "2");
  cli.Set(13, "C:\\IN??.IMG/5");
  ASSERT_EQ(cli.Run("--drive-a 720K --disk-a " + src + " /AC /C2").code, 0);
  for (int n : {6, 7}) fs::copy_file(cli.Path("IN05.IMG"), cli.Path("IN0" + std::to_string(n) + ".IMG"));
  cli.Set(2, "2");
  cli.Set(3, "C:\\IN??.IMG/5");
  cli.Set(13, "C:\\OUT???.IMG");
  cli.Set(21, "1");
  cli.Set(22, "1");
  auto r = cli.Run("/AC /C2");
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* name : {"OUT001.IMG", "OUT002.IMG", "OUT003.IMG"})
    EXPECT_EQ(copy_test::ReadBytes(cli.Path(name)), copy_test::ReadBytes(cli.Path("IN05.IMG"))) << name;
  EXPECT_FALSE(fs::exists(cli.Path("OUT004.IMG")));
}

TEST(CopyCli, FailureRowsEndWithTheirMessageNumber) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> settings;
    std::string args;
    int code;
    std::string answers = "";  // questions asked before the failure
  } cases[] = {
      {"source image missing", {{2, "2"}, {3, "C:\\NONE.IMG"}}, "", 28},
      {"source not a diskette", {}, "--disk-a ZERO.IMG --disk-b blank:OUT.IMG", 29},
      {"series name without question marks", {{12, "2"}, {13, "C:\\ONE.IMG"}, {22, "1"}}, "--disk-a SRC.IMG", 37},
      {"no room for the image", {{12, "2"}, {13, "Q:\\ONE.IMG"}}, "--disk-a SRC.IMG", 33, "wait 1000\nkey Enter\n"},
      {"layout differs", {{1, "1"}}, "--disk-a SRC.IMG --disk-b blank:OUT.IMG", 38},
      {"target write-protected", {}, "--disk-a SRC.IMG --disk-b TGT.IMG --protect-b", 42},
      {"no disk in the source drive", {}, "--disk-b blank:OUT.IMG", 255},
      {"target image name is a directory", {{12, "2"}, {13, "C:\\ADIR"}}, "--disk-a SRC.IMG", 31},
      {"converted data too large", {{11, "5"}, {23, "1"}, {25, "1"}}, "--disk-a BIG.IMG --disk-b blank:OUT.IMG", 36},
  };
  for (const Case& c : cases) {
    for (const char* errors : {"/E-", "/E+"}) {
      SCOPED_TRACE(std::string(c.what) + " " + errors);
      Cli cli;
      copy_test::MakeFloppy(cli.Path("SRC.IMG"), 1440, 0);
      ASSERT_EQ(copy_test::Sh("mkfs.fat -C " + cli.Path("TGT.IMG") + " 1440"), 0);
      copy_test::WriteBytes(cli.Path("ZERO.IMG"), std::vector<uint8_t>(1474560, 0));
      if (c.code == 36) copy_test::MakeFloppy(cli.Path("BIG.IMG"), 1440, 60);
      fs::create_directories(cli.Path("ADIR"));
      for (const auto& [k, v] : c.settings) cli.Set(k, v);
      std::string args = std::regex_replace(c.args, std::regex("([A-Z]+\\.IMG)"), cli.dir.path + "/$1");
      // With messages on, the box waits for its button, long after the copy
      // has got there; Escape also leaves a prompt that waits for a disk.
      std::string script = c.answers;
      if (c.code == 255) script = "wait 3000\nkey Esc\n";
      else if (std::string(errors) == "/E+") script += "wait 90000\nkey Esc\n";
      auto r = cli.Run(args + " /AC /C2 " + errors, script);
      EXPECT_EQ(r.code, c.code) << r.out;
    }
  }
}

}  // namespace

namespace {

TEST(CopyCli, FirstRunCopiesTheSampleDiskOntoTheBlankOne) {
  Cli cli;
  const std::string sample = cli.program_dir + "/SAMPLE.IMG", blank = cli.program_dir + "/BLANK.IMG";
  ASSERT_TRUE(fs::exists(sample));
  EXPECT_EQ(copy_test::Sh("mdir -i " + sample + " ::/README.TXT"), 0);
  auto r = cli.Run("/AC /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(copy_test::ReadBytes(blank), copy_test::ReadBytes(sample));
  copy_test::ExpectSoundFat(blank);
  // The next run finds the copy where it was left, and asks before
  // overwriting it.
  r = cli.Run("/AC /C2", "wait 4000\nkey Enter\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(copy_test::ReadBytes(blank), copy_test::ReadBytes(sample));
}

}  // namespace

namespace {

TEST(CopyCli, OneDriveCopyWaitsForTheDiskChange) {
  Cli cli;
  const std::string src = cli.Path("SRC.IMG"), out = cli.Path("OUT.IMG");
  copy_test::MakeFloppy(src, 1440, 40);
  cli.Set(12, "0");
  // /C1: the source prompt closes at once, the target prompt waits until
  // the door has been opened and another disk is in.
  auto r = cli.Run("--disk-a " + src + " /AC /C1", "wait 60000\neject A\ninsert A blank:" + out + "\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(copy_test::ReadBytes(out), copy_test::ReadBytes(src));
  copy_test::ExpectSoundFat(out);
}

}  // namespace

namespace {

TEST(CopyCli, CommandLineRunsAfterEachCopyWithTheValuesFilledIn) {
  Cli cli;
  const std::string src = cli.Path("SRC.IMG"), out = cli.Path("OUT.IMG");
  copy_test::MakeFloppy(src, 720, 10);
  cli.Set(27, "1");
  cli.Set(111, "55");
  cli.Set(55, "echo %e %d > after.txt");
  auto r = cli.Run("--drive-a 720K --drive-b 720K --disk-a " + src + " --disk-b blank:" + out + " /AC /C2");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(testing_support::ReadWholeFile(cli.Path("after.txt")), "0 B:\n");
  EXPECT_EQ(copy_test::ReadBytes(out), copy_test::ReadBytes(src));
  // A copy that fails with messages off still runs the line, with its
  // error, and the program ends with that error.
  const std::string tgt = cli.Path("TGT.IMG");
  ASSERT_EQ(copy_test::Sh("mkfs.fat -C " + tgt + " 720"), 0);
  r = cli.Run("--drive-a 720K --drive-b 720K --disk-a " + src + " --disk-b " + tgt + " --protect-b /AC /C2 /E-");
  EXPECT_EQ(r.code, 42) << r.out;
  EXPECT_EQ(testing_support::ReadWholeFile(cli.Path("after.txt")), "42 B:\n");
}

}  // namespace

namespace {

// A DOS device as the target image (any case, extension or directory) would
// take the image and keep nothing, or print it: it is refused with 31 and
// nothing of the image comes out. Names that only look like one are files.
TEST(CopyCli, ADeviceNameAsTheTargetImageIsRefusedWith31) {
  struct Case {
    const char* name;
    bool device;
  } cases[] = {
      {"C:\\CON", true},      {"NUL", true},           {"C:\\OUT\\PRN.IMG", true}, {"aux", true},
      {"COM1.IMG", true},     {"c:\\out\\com9.img", true}, {"LPT1", true},         {"Lpt9.x", true},
      {"CLOCK$", true},       {"C:\\OUT\\clock$.img", true}, {"COM10.IMG", false},  {"CONSOLE.IMG", false},
      {"C:\\OUT\\LPT.IMG", false},
  };
  Cli cli;
  const std::string src = cli.Path("SRC.IMG");
  copy_test::MakeFloppy(src, 720, 20);
  fs::create_directories(cli.Path("OUT"));
  cli.Set(12, "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli.Set(13, c.name);
    const auto before = fs::directory_iterator(cli.Path("OUT")) == fs::directory_iterator();
    auto r = cli.Run("--drive-a 720K --disk-a " + src + " /AC /C2 /E-");
    if (c.device) {
      EXPECT_EQ(r.code, 31) << r.out;
      EXPECT_LT(r.out.size(), 2000u);  // the image did not go to standard output
      EXPECT_EQ(fs::directory_iterator(cli.Path("OUT")) == fs::directory_iterator(), before);
    } else {
      EXPECT_EQ(r.code, 0) << r.out;
    }
  }
}

}  // namespace

namespace {

// A conversion rebuilds the file system the boot sector describes; one that
// describes none that can be rebuilt (no or far too many reserved sectors,
// sectors other than 512 bytes, a cluster or FAT count that is none) is
// refused with 29 before the target is written at all. The sound source
// converts to a disk fsck.fat and mtools read.
TEST(CopyCli, AConversionOfAnImpossibleBootSectorIsRefusedWith29) {
  struct Case {
    const char* what;
    uint16_t offset;
    uint16_t value;  // little-endian; one byte when below 256 at a byte field
    bool word;
    int code;
  } cases[] = {
      {"sound", 0, 0, false, 0},
      {"no reserved sector", 0x0E, 0, true, 29},
      {"2,000 reserved sectors", 0x0E, 2000, true, 29},
      {"128 bytes a sector", 0x0B, 128, true, 29},
      {"1,024 bytes a sector", 0x0B, 1024, true, 29},
      {"no sector a cluster", 0x0D, 0, false, 29},
      {"three sectors a cluster", 0x0D, 3, false, 29},
      {"no FAT", 0x10, 0, false, 29},
      {"a FAT too short for the clusters", 0x16, 1, true, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    const std::string src = cli.Path("SRC.IMG"), out = cli.Path("OUT.IMG");
    copy_test::MakeFloppy(src, 1440, 20);
    if (c.offset != 0) {
      auto bytes = copy_test::ReadBytes(src);
      bytes[c.offset] = uint8_t(c.value);
      if (c.word) bytes[c.offset + 1] = uint8_t(c.value >> 8);
      copy_test::WriteBytes(src, bytes);
    }
    cli.Set(11, "4");  // 720 KB
    cli.Set(23, "1");
    cli.Set(25, "1");
    auto r = cli.Run("--disk-a " + src + " --drive-b 720K --disk-b blank:" + out + " /AC /C2 /E-");
    EXPECT_EQ(r.code, c.code) << r.out;
    if (c.code == 0) {
      copy_test::ExpectSoundFat(out);
    } else {
      EXPECT_FALSE(fs::exists(out));  // the blank disk was never written
    }
  }
}

}  // namespace

namespace {

// With messages off a failed copy is repeated; one whose failure a repeat
// would only meet again (a series name without question marks, a source
// image that is the same unreadable file each time) ends the run with its
// code instead of copying for ever. Nothing is written to the target.
TEST(CopyCli, AFailureARepeatCannotChangeEndsTheSeriesWithItsCode) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> settings;
    int code;
  } cases[] = {
      {"new source each copy, source name without ?", {{3, "C:\\SRC.IMG"}, {21, "1"}, {22, "1"}}, 37},
      {"repeat, source image not a disk", {{3, "C:\\ZERO.IMG"}, {22, "1"}}, 29},
      {"repeat, source image missing", {{3, "C:\\NONE.IMG"}, {22, "1"}}, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    copy_test::MakeFloppy(cli.Path("SRC.IMG"), 720, 20);
    copy_test::WriteBytes(cli.Path("ZERO.IMG"), std::vector<uint8_t>(737280, 0));
    cli.Set(2, "2");
    cli.Set(12, "1");
    for (const auto& [k, v] : c.settings) cli.Set(k, v);
    const std::string out = cli.Path("OUT.IMG");
    std::vector<std::string> args = {"--headless", "--pacing", "warp", "--timeout", "30", "--program-dir",
                                     cli.program_dir, "--mount", "C=" + cli.dir.path, "--drive-b", "720K",
                                     "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"};
    const auto r = testing_support::RunWatched(args, [] { return false; }, 20000);
    EXPECT_FALSE(r.overran) << "still copying after 20 s";
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

namespace {

// --timeout 0 ends a run once the program waits for a person after the
// last scripted input, never in the middle of a copy: not at a disk prompt
// that ends itself when the disk turns (/C2), not while the copy writes an
// image a cylinder at a time and looks for Esc between (also when that Esc
// check took the script's last key). The image copies back whole.
TEST(CopyCli, TimeoutZeroNeverEndsTheRunInTheMiddleOfACopy) {
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"copy started with a click", "wait 300\nclick 320 252\n"},
      {"a key after the click, taken by the copy", "wait 300\nclick 320 252\nkey Space\n"},
      {"copy started with Enter, a key after it", "wait 300\nkey Enter\nkey Space\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    const std::string src = cli.Path("SRC.IMG");
    copy_test::MakeFloppy(src, 1440, 60);
    cli.Set(12, "2");
    cli.Set(13, "C:\\OUT.IMG");
    cli.Set(28, "0");
    const std::string script = cli.Path("zero.script");
    std::ofstream(script) << c.script;
    auto r = testing_support::RunTrevilon({"--headless", "--pacing", "warp", "--timeout", "0", "--program-dir",
                                           cli.program_dir, "--mount", "C=" + cli.dir.path, "--disk-a", src,
                                           "--script", script, "/C2"});
    EXPECT_EQ(r.code, 124) << r.out;
    ASSERT_TRUE(fs::exists(cli.Path("OUT.IMG")));
    cli.Set(2, "2");
    cli.Set(3, "C:\\OUT.IMG");
    cli.Set(12, "1");
    const std::string back = cli.Path("BACK.IMG");
    auto b = cli.Run("--disk-b blank:" + back + " /AC /C2");
    ASSERT_EQ(b.code, 0) << b.out;
    EXPECT_EQ(copy_test::ReadBytes(back), copy_test::ReadBytes(src));
    copy_test::ExpectSoundFat(back);
  }
}

}  // namespace

namespace {

// The description saved from the file manager of the real program onto a
// packed image whose flags promise a description it does not end with (its
// last record ends in a byte that reads as a trailer's length): the image
// is refused and left byte for byte as it was. A sound image gets its
// trailer by the same keys.
TEST(CopyCli, TheFileManagerRefusesToDescribeAnImageWhoseFlagsPromiseAMissingTrailer) {
  Cli cli;
  const std::string raw_path = cli.Path("RAW.IMG");
  ASSERT_EQ(copy_test::Sh("mkfs.fat -C " + raw_path + " 1440 >/dev/null"), 0);
  const auto raw = copy_test::ReadBytes(raw_path);
  std::vector<uint8_t> image(86, 0);
  for (int c = 0; c < 80; ++c) image[size_t(c)] = 1;
  for (int c = 0; c < 80; ++c) {
    image.push_back(uint8_t(18432 & 0xFF));
    image.push_back(uint8_t(18432 >> 8));
    image.insert(image.end(), raw.begin() + c * 18432, raw.begin() + (c + 1) * 18432);
  }
  image.back() = 51;
  fs::create_directories(cli.Path("IMGS"));
  cli.Set(50, "D:\\");  // a root: the image is the first line of the list
  const std::string script =
      "wait 300\nclick 320 358\nwait 500\nkey Space\nwait 500\n"
      "key Tab\nkey Tab\nkey End\ntype LOST\nkey Enter\nkey Left\nkey Enter\nwait 500\n";
  struct Case {
    const char* what;
    uint8_t flags;
    size_t grows;  // bytes the save adds
  } cases[] = {{"flags promise a trailer", 0x02 | 0x04, 0}, {"sound image", 0x02, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image[85] = c.flags;
    const std::string path = cli.Path("IMGS/DISK.IMG");
    copy_test::WriteBytes(path, image);
    cli.Run("--mount D=" + cli.Path("IMGS"), script);
    const auto after = copy_test::ReadBytes(path);
    ASSERT_EQ(after.size(), image.size() + c.grows);
    EXPECT_TRUE(std::equal(image.begin() + 86, image.end(), after.begin() + 86));
    if (c.grows) {
      EXPECT_EQ(std::string(after.end() - 5, after.end()), std::string("LOST\x04"));
    } else {
      EXPECT_EQ(after, image);
    }
  }
}

}  // namespace

namespace {

// The first sector asked for on each cylinder, from the controller trace of
// a run: for head 0, the first READ DATA and WRITE DATA of each cylinder of
// each unit.
struct Starts {
  std::map<int, int> read[2], write[2];  // by unit: cylinder -> sector
};

Starts StartSectorsOf(const std::string& trace) {
  Starts starts;
  std::istringstream in(trace);
  std::string line;
  std::regex command(R"(command (READ|WRITE) DATA: [0-9A-F]{2} ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}))");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, command)) continue;
    const int select = std::stoi(m[2], nullptr, 16), cylinder = std::stoi(m[3], nullptr, 16);
    const int head = std::stoi(m[4], nullptr, 16), sector = std::stoi(m[5], nullptr, 16);
    if (head != 0 || (select & 4) != 0 || (select & 3) > 1) continue;
    (m[1] == "READ" ? starts.read : starts.write)[select & 3].emplace(cylinder, sector);
  }
  return starts;
}

// The speed switches and settings key 131 choose how many sectors the start
// of each cylinder moves on, in the read pass from A: and the write pass to
// B: alike (there after the read-back, which starts a sector after the
// write); a switch wins over the key.
TEST(CopyCli, DiskSpeedIsTheSectorsTheStartMovesOnEachCylinder) {
  struct Case {
    const char* args;
    int advance;
  } cases[] = {
      {"", 3}, {"/0", 3}, {"/+", 2}, {"/-", 4}, {"--set 131=1", 4}, {"--set 131=2", 2}, {"/+ --set 131=1", 2},
  };
  for (const char* size : {"1.44M", "720K"}) {
    const copy_test::Size& s = copy_test::SizeNamed(size);
    // Sector n moved on by k, on a track of s.sectors.
    auto after = [&](int n, int k) { return (n - 1 + k) % s.sectors + 1; };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(size) + " '" + c.args + "'");
      Cli cli;
      const std::string src = cli.Path("SRC.IMG"), out = cli.Path("OUT.IMG"), trace = cli.Path("fdc.trace");
      copy_test::MakeFloppy(src, s.kb);
      ASSERT_EQ(copy_test::Sh("mkfs.fat -C " + out + " " + std::to_string(s.kb)), 0);
      ASSERT_EQ(setenv("TREVILON_TRACE_FDC", trace.c_str(), 1), 0);
      auto r = cli.Run(DriveOptions(s) + " --set 31=1 --disk-a " + src + " --disk-b " + out + " " + c.args +
                       " /AC /C2");
      unsetenv("TREVILON_TRACE_FDC");
      ASSERT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(copy_test::ReadBytes(out), copy_test::ReadBytes(src));
      copy_test::ExpectSoundFat(out);
      const Starts starts = StartSectorsOf(testing_support::ReadWholeFile(trace));
      int read_pairs = 0, write_pairs = 0;
      for (int cyl = 1; cyl + 1 < s.cylinders; ++cyl) {
        SCOPED_TRACE("cylinder " + std::to_string(cyl + 1));
        const auto& rd = starts.read[0];
        if (rd.count(cyl) && rd.count(cyl + 1)) {
          EXPECT_EQ(rd.at(cyl + 1), after(rd.at(cyl), c.advance)) << "read pass";
          ++read_pairs;
        }
        const auto& wr = starts.write[1];
        const auto& back = starts.read[1];
        if (wr.count(cyl) && back.count(cyl) && wr.count(cyl + 1)) {
          EXPECT_EQ(back.at(cyl), after(wr.at(cyl), 1)) << "read-back";
          EXPECT_EQ(wr.at(cyl + 1), after(back.at(cyl), c.advance)) << "write pass";
          ++write_pairs;
        }
      }
      EXPECT_GE(read_pairs, s.cylinders - 3);
      EXPECT_GE(write_pairs, s.cylinders - 3);
    }
  }
}

}  // namespace
