// Name mapping and wildcard matching of host directories as DOS drives.
#include "machine/hostfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"
#include "machine/dos.h"
#include "support/unprivileged.h"

namespace machine {
namespace {

// Base and extension are upper-cased, but nothing is shortened or replaced: a host name that does
// not fit stays hidden. With one dot the whole name may take 12 characters, so a base of ten
// passes with a one-letter extension, while without a dot the limit is 8.
TEST(HostNames, ShownUnderDosNames) {
  struct Case {
    const char* host;
    const char* dos;  // nullptr: not shown
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"README", "README"},
      {"Makefile.am", "MAKEFILE.AM"},
      {"f.$$$", "F.$$$"},
      {"abcdefghij.c", "ABCDEFGHIJ.C"},  // not 8.3, but fits 12 with one dot
      {"abcdefgh.txt", "ABCDEFGH.TXT"},
      {"abcdefghi", nullptr},             // no dot, longer than 8
      {"abcdefghijk.c", nullptr},         // 13 characters
      {"CMakeLists.txt", nullptr},
      {"a.b.c", nullptr},
      {".bashrc", nullptr},
      {"trailing.", nullptr},
      {"with space.txt", nullptr},
      {"semi;colon", nullptr},
      {"plus+.txt", nullptr},
      {"caf\xc3\xa9.txt", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = DosNameForHost(c.host);
    if (c.dos) {
      // Stops here on an empty result, since the next line dereferences it.
      ASSERT_TRUE(got.has_value()) << c.host;
      EXPECT_EQ(*got, c.dos) << c.host;
    } else {
      EXPECT_FALSE(got.has_value()) << c.host << " → " << got.value_or("");
    }
  }
}

// Base and extension are matched apart. A name without a dot has an empty extension, so README
// fits *.* and *, while README.TXT fails * because that pattern asks for an empty extension. A ?
// also matches the end of a part: A fits A?, but AB does not fit a single ?.
TEST(HostNames, WildcardsMatchAsDosDoes) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"README.TXT", "*.*", true},   {"README", "*.*", true},     {"README", "*", true},
      {"README.TXT", "*", false},    {"README.TXT", "*.TXT", true}, {"README.TXT", "R*.T*", true},
      {"README.TXT", "*.EXE", false}, {"A.TXT", "?.TXT", true},    {"AB.TXT", "?.TXT", false},
      {"A.TXT", "??.TXT", true},     {"A", "A?", true},            {"README.TXT", "README.TXT", true},
      {"README.TXT", "READ*X.TXT", true},  // DOS ignores what follows * in a part
      {".", "*.*", true},            {"..", "*.*", true},          {".", "*", true},
      {"SETUP.EXE", "S?TUP.E?E", true}, {"SETUP.EXE", "SETUP.EX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DosWildcardMatch(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// A mount counts only if its directory exists, and A is refused even with a good one. Letters are
// taken in either case, so 'e' becomes E and the last drive.
TEST(HostFsDrives, MissingMountsAndBadLettersAreNoDrives) {
  HostFs fs({{'C', "/"}, {'D', "/nonexistent-trevilon-dir"}, {'A', "/"}, {'e', "/"}}, 'C');
  EXPECT_TRUE(fs.IsDrive('C'));
  EXPECT_TRUE(fs.IsDrive('c'));
  EXPECT_TRUE(fs.IsDrive('E'));
  EXPECT_FALSE(fs.IsDrive('D'));
  EXPECT_FALSE(fs.IsDrive('A'));
  EXPECT_EQ(fs.LastDrive(), 'E');
  // Filled beforehand to show that the root directory is reported by emptying the string. Drive 0
  // means the current drive, here C.
  std::string cwd = "x";
  EXPECT_EQ(fs.CurrentDir(0, &cwd), 0);
  EXPECT_EQ(cwd, "");
  EXPECT_EQ(fs.CurrentDir('D', &cwd), doserr::kInvalidDrive);
}

// What a killed run left beside a name goes at the next create of that
// name; a running process's file, another name's, and anything that only
// looks alike stay.
TEST(HostFsCreate, ClearsOnlyWhatDeadProcessesLeftBesideTheName) {
  testing_support::TempDir dir;
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string gone = ".D.IMG." + std::to_string(dead) + "-3";
  const std::vector<std::string> kept = {
      ".D.IMG.1-2",                                  // init runs
      ".E.IMG." + std::to_string(dead) + "-1",       // another name
      ".D.IMG." + std::to_string(dead) + "-",        // no serial
      ".D.IMG." + std::to_string(dead) + "-1x",      // not a serial
      ".D.IMG.bak",
  };
  std::ofstream(dir.path + "/" + gone) << "half";
  for (const std::string& n : kept) std::ofstream(dir.path + "/" + n) << "other";
  HostFs fs({{'C', dir.path}}, 'C');
  uint16_t h = 0;
  ASSERT_EQ(fs.Create("C:\\D.IMG", 0, false, &h), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/" + gone));
  for (const std::string& n : kept) EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + n)) << n;
  fs.Close(h);
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/D.IMG"));
}

}  // namespace
}  // namespace machine

namespace machine {
namespace {

std::string ReadHandle(HostFs& fs, uint16_t h) {
  char buf[64] = {};
  size_t done = 0;
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, &done), 0);
  return std::string(buf, done);
}

// A file read in place of another: reading opens get the stand-in, opens
// for writing the real file, and once the program replaces the file it
// reads what it wrote.
TEST(HostFsReadInstead, ReadsTheStandInUntilTheFileIsReplaced) {
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/SET.INI") << "real";
  std::ofstream(dir.path + "/stand-in") << "stand-in";
  HostFs fs({{'C', dir.path}}, 'C');
  fs.ReadInstead(std::filesystem::canonical(dir.path + "/SET.INI").string(), dir.path + "/stand-in");
  uint16_t h = 0;
  ASSERT_EQ(fs.Open("C:\\SET.INI", 0, &h), 0);
  EXPECT_EQ(ReadHandle(fs, h), "stand-in");
  fs.Close(h);
  ASSERT_EQ(fs.Open("C:\\SET.INI", 2, &h), 0);
  EXPECT_EQ(ReadHandle(fs, h), "real");
  fs.Close(h);
  ASSERT_EQ(fs.Create("C:\\SET.INI", 0, false, &h), 0);
  size_t done = 0;
  ASSERT_EQ(fs.Write(h, "saved", 5, &done), 0);
  fs.Close(h);
  ASSERT_EQ(fs.Open("C:\\SET.INI", 0, &h), 0);
  EXPECT_EQ(ReadHandle(fs, h), "saved");
  fs.Close(h);
  EXPECT_EQ(testing_support::ReadWholeFile(dir.path + "/stand-in"), "stand-in");
}

}  // namespace
}  // namespace machine

namespace machine {
namespace {

// Function 5Ah: every file is new, under a name no file had (however the
// host spells it), and two file systems on one directory, as two runs
// have, never hand out the same one.
TEST(HostFsCreateUnique, MakesANewFileAndTouchesNoOther) {
  testing_support::TempDir dir;
  std::ofstream(dir.path + "/TREVILON.IMD") << "mine";
  HostFs one({{'C', dir.path}}, 'C'), two({{'C', dir.path}}, 'C');
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    for (HostFs* fs : {&one, &two}) {
      uint16_t h = 0;
      std::string name;
      ASSERT_EQ(fs->CreateUnique("C:\\", 0, &h, &name), 0);
      EXPECT_EQ(name.size(), 8u) << name;
      EXPECT_TRUE(names.insert(name).second) << name;
      // It is there under that name at once, empty, before any close.
      EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + name)) << name;
      EXPECT_EQ(std::filesystem::file_size(dir.path + "/" + name), 0u);
      fs->Close(h);
    }
  }
  EXPECT_EQ(testing_support::ReadWholeFile(dir.path + "/TREVILON.IMD"), "mine");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 41);
  uint16_t h = 0;
  std::string name;
  EXPECT_EQ(one.CreateUnique("C:\\NOSUCH\\", 0, &h, &name), doserr::kPathNotFound);
}

// A file is never cut in place: where the directory takes no new file,
// creating over an existing one fails and the old file stays whole.
TEST(HostFsCreate, ADirectoryThatTakesNoNewFileKeepsTheOldFileWhole) {
  testing_support::TempDir dir;
  const std::string locked = dir.path + "/locked";
  std::filesystem::create_directories(locked);
  std::ofstream(locked + "/OLD.IMG") << "old and whole";
  chmod(dir.path.c_str(), 0755);
  chmod((locked + "/OLD.IMG").c_str(), 0666);
  chmod(locked.c_str(), 0555);
  const int result = testing_support::AsUnprivileged([&] {
    HostFs fs({{'C', dir.path}}, 'C');
    uint16_t h = 0;
    return int(fs.Create("C:\\LOCKED\\OLD.IMG", 0, false, &h));
  });
  chmod(locked.c_str(), 0755);
  ASSERT_NE(result, testing_support::kCouldNotDropPrivileges);
  EXPECT_EQ(result, doserr::kAccessDenied);
  EXPECT_EQ(testing_support::ReadWholeFile(locked + "/OLD.IMG"), "old and whole");
}

// DOS takes paths of up to 150 characters whole and refuses longer ones;
// none is cut to another name.
TEST(HostFsPaths, TakesPathsAsLongAsTheNameFieldsAndNoLonger) {
  testing_support::TempDir dir;
  std::string dos = "C:", host = dir.path;
  for (int i = 0; i < 16; ++i) {
    dos += "\\DIR" + std::to_string(10000 + i);
    host += "/DIR" + std::to_string(10000 + i);
  }
  std::filesystem::create_directories(host);
  HostFs fs({{'C', dir.path}}, 'C');
  // 2 + 16 x 9 = 146 characters of directories.
  const std::string fits = dos + "\\A.B", longer = dos + "\\AB.C";
  ASSERT_EQ(fits.size(), 150u);
  uint16_t h = 0;
  ASSERT_EQ(fs.Create(fits, 0, false, &h), 0);
  fs.Close(h);
  EXPECT_TRUE(std::filesystem::exists(host + "/A.B"));
  EXPECT_EQ(fs.Create(longer, 0, false, &h), doserr::kPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(host + "/AB.C"));
}

}  // namespace
}  // namespace machine
