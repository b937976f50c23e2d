// Image archives copied by the program through trevilon-dsk: every format
// libdsk writes, made here by mkfs.fat, mcopy and dsktrans, copied to a raw
// disk and back in its own format, bad sectors reported, and hostile or
// crashing readers ending the run with the image error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "machine/disk_formats.h"
#include "support/archive_fixture.h"
#include "support/harness.h"
#include "support/trevilon_run.h"

namespace {

using namespace archive_test;
using testing_support::RunTrevilon;

// A program directory whose copies do not ask before overwriting a target.
std::string QuietProgramDir(const std::string& dir) {
  std::string p = dir + "/p";
  RunTrevilon({"--headless", "--program-dir", p, "/?"});
  std::string ini = ReadFile(p + "/TREVILON.INI");
  size_t at = ini.find("\n28 = 1");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) ini[at + 6] = '0';
  WriteFile(p + "/TREVILON.INI", ini);
  return p;
}


TEST_F(Archives, EveryFormatCopiesToARawDiskByteForByte) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.type);
    std::string archive = MakeArchive(original, f.type, dir.path + "/" + f.file);
    std::string before = ReadFile(archive);
    std::string out = dir.path + "/copy-" + f.type + ".img";
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", archive,
                          "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(ReadFile(out), ReadFile(original));
    EXPECT_EQ(Shell("fsck.fat -n " + out), 0);
    // The source archive was read, not rewritten.
    EXPECT_EQ(ReadFile(archive), before);
    // Loaded and saved as a raw image here, the same bytes.
    std::string err;
    auto disk = machine::LoadDiskImage(archive, &err);
    ASSERT_NE(disk, nullptr) << err;
    EXPECT_TRUE(machine::RawHoldsExactly(*disk));
    std::string saved = dir.path + "/saved-" + f.type + ".img";
    ASSERT_TRUE(machine::SaveDiskImage(*disk, saved, &err)) << err;
    EXPECT_EQ(ReadFile(saved), ReadFile(original));
  }
}

// Every diskette size through TeleDisk, in drives of its kind: the medium
// the archive makes (rate, rotation, 48 tpi tracks) is the one that was
// archived. (libdsk calls a 2.88 MB TeleDisk disk a 500 kbit/s one.)
TEST_F(Archives, EverySizeCopiesInItsOwnDrives) {
  const std::pair<int, const char*> sizes[] = {{360, "360K"}, {720, "720K"}, {1200, "1.2M"}, {1440, "1.44M"},
                                               {2880, "2.88M"}};
  for (const auto& [kb, drive] : sizes) {
    SCOPED_TRACE(kb);
    std::string raw = dir.path + "/size" + std::to_string(kb) + ".img";
    ASSERT_EQ(Shell("/usr/sbin/mkfs.fat -C -n SIZE " + raw + " " + std::to_string(kb)), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + raw + " " + dir.path + "/ARCHIVE.TXT ::/"), 0);
    std::string td0 = MakeArchive(raw, "tele", dir.path + "/SIZE" + std::to_string(kb) + ".TD0");
    std::string out = dir.path + "/copy" + std::to_string(kb) + ".img";
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--drive-a", drive,
                          "--drive-b", drive, "--disk-a", td0, "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(ReadFile(out), ReadFile(raw));
  }
}

TEST_F(Archives, AChangedArchiveGoesBackInItsOwnFormat) {
  std::string other = MakeFat(dir.path, "other.img", "OTHER");
  std::string pd = QuietProgramDir(dir.path);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.type);
    std::string archive = MakeArchive(original, f.type, dir.path + "/" + f.file);
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", pd, "--disk-a", other, "--disk-b",
                          archive, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    // libdsk reads it as the same type and finds the copied disk in it.
    EXPECT_EQ(ArchiveAsRaw(archive, f.type, dir.path), ReadFile(other));
    machine::ArchiveInfo info;
    ASSERT_TRUE(machine::ArchiveInfoOf(archive, &info));
    EXPECT_EQ(info.type, f.type);
    // Nothing beside it: no ImageDisk fallback, no temporary file.
    for (const auto& e : fs::directory_iterator(dir.path)) {
      std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(std::string(f.file) + "."), std::string::npos) << name;
      EXPECT_NE(e.path().extension(), ".imd") << name;
    }
  }
}

TEST_F(Archives, ACopyReportsTheBadSectorAndCopiesItWhenIgnored) {
  std::string edsk = MakeArchive(original, "edsk", dir.path + "/BAD.EDS");
  MarkEdskSector(edsk, 2, 0, 3, 0x20, 0x20);
  std::string pd = QuietProgramDir(dir.path);
  // Without error boxes the copy ends at the sector with the CRC error.
  std::string out1 = dir.path + "/stopped.img";
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", pd, "--disk-a", edsk, "--disk-b",
                        "blank:" + out1, "/AC", "/C2", "/E-"});
  EXPECT_EQ(r.code, 46) << r.out;
  // With them: both disk prompts, then the CRC error box, answered Ignore.
  testing_support::HeadlessRun run(dir.path, pd);
  std::string out2 = dir.path + "/ignored.img";
  r = run.Start("key Enter\nkey Enter\nscreenshot " + dir.path + "/box.png\nkey Right\nkey Enter\n",
                {"--disk-a", edsk, "--disk-b", "blank:" + out2, "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFile(out2), ReadFile(original));
}

TEST_F(Archives, HostileArchivesEndWithTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/GOOD.TD0");
  std::string good = ReadFile(td0);
  std::vector<std::pair<std::string, std::string>> cases;
  cases.push_back({"truncated", good.substr(0, good.size() / 2)});
  cases.push_back({"header only", good.substr(0, 12)});
  std::mt19937 rng(22);
  for (int i = 0; i < 6; ++i) {
    std::string bad = good;
    for (int k = 0; k < 40; ++k) bad[rng() % bad.size()] = char(rng());
    cases.push_back({"mutated " + std::to_string(i), bad});
  }
  std::string copy_dqm = ReadFile(MakeArchive(original, "copyqm", dir.path + "/GOOD.CQM"));
  cases.push_back({"copyqm truncated", copy_dqm.substr(0, copy_dqm.size() - 100)});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string path = dir.path + "/HOSTILE.TD0";
    WriteFile(path, bytes);
    std::string target = dir.path + "/target.img";
    WriteFile(target, ReadFile(original));
    std::string target_before = ReadFile(target);
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", path,
                          "--disk-b", target, "/AC", "/C2", "/E-"});
    // Either libdsk refuses it (the image error) or it reads as some disk
    // the copy judges; a mutated archive may still hold a disk.
    if (r.code == 2) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      EXPECT_EQ(r.out.rfind("trevilon: " + path + ": ", 0), 0u) << r.out;
    } else {
      EXPECT_NE(r.code, 0) << r.out;
    }
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(ReadFile(target), target_before);
  }
}

TEST_F(Archives, TruncatedArchiveIsTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/CUT.TD0");
  std::string good = ReadFile(td0);
  WriteFile(td0, good.substr(0, good.size() / 2));
  std::string out = dir.path + "/never.img";
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", td0,
                        "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Archives, AHelperThatCrashesIsTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/CRASH.TD0");
  std::string out = dir.path + "/never.img";
  setenv("TREVILON_DSK_FAULT", "abort", 1);
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", td0,
                        "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(r.out, "trevilon: " + td0 + ": the archive reader failed on it (signal 6)\n");
  EXPECT_FALSE(fs::exists(out));
}

// An archive inserted while the program runs (the script's insert, as drag
// and drop does) whose reader crashes: one line says so, and the program
// goes on with the disks it had, copying A: onto B: afterwards.
TEST_F(Archives, TheProgramGoesOnAfterAnInsertThatFails) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/LATE.TD0");
  std::string out = dir.path + "/after.img";
  testing_support::HeadlessRun run(dir.path);
  setenv("TREVILON_DSK_FAULT", "abort", 1);
  auto r = run.Start("wait 300\ninsert A " + td0 + "\nwait 300\nclick 320 252\nwait 300\nkey Enter\nwait 300\n"
                     "key Enter\nwait 3000\nclick 320 292\n",
                     {"--disk-a", original, "--disk-b", "blank:" + out});
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(td0 + ": the archive reader failed on it (signal 6)"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(out), ReadFile(original));
}

}  // namespace
