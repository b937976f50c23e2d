// The real program and the host files around a copy: a converted archive
// under a name of its own, image names as long as the fields take, targets
// that are a drive's own disk file, directories that take no new file,
// symbolic links, and blank disks no save could make.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/trevilon_run.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;
using testing_support::RunResult;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dir.path + "/c";
    fs::create_directories(c);
    source = dir.path + "/source.img";
    MakeDisk(source, "SOURCE");
  }

  // A 1.44 MB FAT12 disk with a file of its own.
  void MakeDisk(const std::string& path, const std::string& label) {
    const std::string file = dir.path + "/" + label + ".TXT";
    std::ofstream(file) << std::string(3000, label[0]) << "\n";
    ASSERT_EQ(Shell("mkfs.fat -C -n " + label + " " + path + " 1440"), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + path + " " + file + " ::/"), 0);
    fs::remove(file);
  }

  // Headless, warp, no error boxes left waiting; C: is `c` unless the
  // arguments mount it; `args` after the common ones.
  RunResult Run(std::vector<std::string> args, const std::string& program_dir = "") const {
    std::vector<std::string> all = {"--headless", "--pacing", "warp", "--timeout", "60", "--answer", "yes",
                                    "--program-dir", program_dir.empty() ? dir.path + "/p" : program_dir,
                                    "--mount", "C=" + c};
    all.insert(all.end(), args.begin(), args.end());
    for (const char* s : {"/AC", "/C2"}) all.push_back(s);
    return testing_support::RunTrevilon(all);
  }

  testing_support::TempDir dir;
  std::string c, source;
};

// An archive source is read through an ImageDisk file of a name no file
// had: the user's own TREVILON.IMD is never written or deleted, whether the
// archive reads or not, and nothing is left beside it.
TEST_F(HostFiles, AnArchiveSourceTouchesNoFileOfTheUsers) {
  ASSERT_EQ(Shell("dsktrans -itype raw " + source + " -otype tele " + c + "/SOURCE.TD0"), 0);
  std::ofstream(c + "/BROKEN.TD0", std::ios::binary) << ReadWholeFile(c + "/SOURCE.TD0").substr(0, 2000);
  const std::string mine = "the user's own notes, not an image\n";
  std::ofstream(c + "/TREVILON.IMD") << mine;
  const std::set<std::string> there = Entries(c);
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"SOURCE.TD0", 0}, {"BROKEN.TD0", 29}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string target = dir.path + "/" + k.name + ".out";
    auto r = Run({"--set", "2=2", "--set", std::string("3=C:\\") + k.name, "--set", "12=1", "--disk-b",
                  "blank:" + target, "/E-"});
    EXPECT_EQ(r.code, k.code) << r.out;
    if (k.code == 0) {
      EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(source));
    }
    EXPECT_EQ(ReadWholeFile(c + "/TREVILON.IMD"), mine);
    EXPECT_EQ(Entries(c), there);
  }
}

// Two runs converting archives in one directory at once each copy their own.
TEST_F(HostFiles, TwoRunsConvertingInOneDirectoryKeepTheirOwnData) {
  const std::string other = dir.path + "/other.img";
  MakeDisk(other, "OTHER");
  ASSERT_EQ(Shell("dsktrans -itype raw " + source + " -otype tele " + c + "/ONE.TD0"), 0);
  ASSERT_EQ(Shell("dsktrans -itype raw " + other + " -otype tele " + c + "/TWO.TD0"), 0);
  fs::create_directories(dir.path + "/p1");
  fs::create_directories(dir.path + "/p2");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunResult one, two;
    const std::string out1 = dir.path + "/one" + std::to_string(round) + ".img";
    const std::string out2 = dir.path + "/two" + std::to_string(round) + ".img";
    std::thread a([&] {
      one = Run({"--set", "2=2", "--set", "3=C:\\ONE.TD0", "--set", "12=1", "--disk-b", "blank:" + out1},
                dir.path + "/p1");
    });
    two = Run({"--set", "2=2", "--set", "3=C:\\TWO.TD0", "--set", "12=1", "--disk-b", "blank:" + out2},
              dir.path + "/p2");
    a.join();
    EXPECT_EQ(one.code, 0) << one.out;
    EXPECT_EQ(two.code, 0) << two.out;
    EXPECT_EQ(ReadWholeFile(out1), ReadWholeFile(source));
    EXPECT_EQ(ReadWholeFile(out2), ReadWholeFile(other));
  }
  EXPECT_EQ(Entries(c), (std::set<std::string>{"ONE.TD0", "TWO.TD0"}));
}

// DOS paths as long as the name fields take reach DOS whole: a target of
// 150 characters is written there and a source of 148 read from there,
// while the disk at the name both were cut to before (127 characters) is
// neither asked about, written nor read. A longer name given to --set is
// refused before anything runs.
TEST_F(HostFiles, ImageNamesAsLongAsTheFieldsNameTheirOwnFiles) {
  std::string dos = "C:", host = c;
  for (int i = 1; i <= 15; ++i) {
    char part[16];
    std::snprintf(part, sizeof part, "DIR%05d", i);
    dos += "\\" + std::string(part);
    host += "/" + std::string(part);
  }
  fs::create_directories(host);
  const std::string target = dos + "\\TARGET01.IMG", source_name = dos + "\\SRC123.IMG";
  ASSERT_EQ(target.size(), 150u);
  ASSERT_EQ(source_name.size(), 148u);
  // Both cut to 127 characters: C:\DIR00001\...\DIR00013\DIR0001.
  std::string cut_host = c;
  for (char ch : target.substr(2, 125)) cut_host += ch == '\\' ? '/' : ch;
  ASSERT_EQ(source_name.substr(0, 127), target.substr(0, 127));
  MakeDisk(cut_host, "OTHER");
  const std::string other = ReadWholeFile(cut_host);

  auto r = Run({"--set", "12=2", "--set", "13=" + target, "--set", "28=1", "--disk-a", source});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("message 74"), std::string::npos) << r.out;
  EXPECT_EQ(ReadWholeFile(cut_host), other);
  ASSERT_TRUE(fs::exists(host + "/TARGET01.IMG")) << r.out;
  // The program's packed image of the source, read back from its own name.
  fs::rename(host + "/TARGET01.IMG", host + "/SRC123.IMG");
  const std::string back = dir.path + "/back.img";
  r = Run({"--set", "2=2", "--set", "3=" + source_name, "--set", "12=1", "--disk-b", "blank:" + back});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadWholeFile(back), ReadWholeFile(source));
  EXPECT_EQ(Shell("fsck.fat -n " + back), 0);

  // One character more than a field holds is refused at once.
  const std::string never = dir.path + "/never.img";
  r = Run({"--set", "12=2", "--set", "13=" + dos + "\\TARGET012.IMG", "--disk-a", source, "--disk-b",
           "blank:" + never});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("at most 150"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(never));
  EXPECT_EQ(Entries(host), (std::set<std::string>{"SRC123.IMG"}));
  EXPECT_EQ(ReadWholeFile(cut_host), other);
}

// The target image is the very file of the disk in A: (DOS names ignore
// case): refused with a line of its own before anything is written, even
// after the question about an existing image is answered yes.
TEST_F(HostFiles, ATargetThatIsTheDiskInADriveIsRefused) {
  fs::copy_file(source, c + "/TXT.img");
  const std::string before = ReadWholeFile(c + "/TXT.img");
  auto r = Run({"--set", "12=2", "--set", "13=C:\\TXT.IMG", "--set", "28=1", "--disk-a", c + "/TXT.img"});
  EXPECT_EQ(r.code, 31) << r.out;
  EXPECT_NE(r.out.find("C:\\TXT.IMG is the disk file in drive A:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("message 74"), std::string::npos) << "refused before the question: " << r.out;
  EXPECT_EQ(ReadWholeFile(c + "/TXT.img"), before);
  EXPECT_EQ(Entries(c), std::set<std::string>{"TXT.img"});
}

// A directory this user may not add files to: an existing packed image
// there is refused before the copy reads anything (it could only be cut in
// place), and a blank disk there is refused at the start.
TEST_F(HostFiles, ADirectoryThatTakesNoNewFileIsRefusedAtTheStart) {
  const std::string locked = c + "/LOCKED";
  fs::create_directories(locked);
  std::ofstream(locked + "/OLD.IMG") << "an old image\n";
  fs::create_directories(dir.path + "/p");
  for (const std::string& p : {dir.path, c, dir.path + "/p"}) chmod(p.c_str(), 0777);
  chmod(source.c_str(), 0644);
  chmod((locked + "/OLD.IMG").c_str(), 0666);
  chmod(locked.c_str(), 0555);
  const std::string log = dir.path + "/log";
  const int code = testing_support::AsUnprivileged([&] {
    RunResult r = Run({"--set", "12=2", "--set", "13=C:\\LOCKED\\OLD.IMG", "--disk-a", source});
    RunResult b = Run({"--disk-a", source, "--disk-b", "blank:" + locked + "/NEW.IMG"});
    std::ofstream(log) << "exit " << r.code << "\n" << r.out << "\n----\nexit " << b.code << "\n" << b.out;
    return (r.code == 31 ? 0 : 1) | (b.code == 2 ? 0 : 2);
  });
  chmod(locked.c_str(), 0755);
  ASSERT_NE(code, testing_support::kCouldNotDropPrivileges);
  const std::string out = ReadWholeFile(log);
  EXPECT_EQ(code, 0) << "31 for the image, 2 for the blank disk: " << out;
  EXPECT_EQ(out.find("message 21"), std::string::npos) << "nothing read: " << out;
  EXPECT_NE(out.find("add a file"), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(locked + "/OLD.IMG"), "an old image\n");
  EXPECT_EQ(Entries(locked), std::set<std::string>{"OLD.IMG"});
}

// --disk-b a symbolic link: the copy lands in the file it leads to, and the
// link stays a link.
TEST_F(HostFiles, ACopyOntoASymlinkedImageWritesTheFileBehindIt) {
  fs::create_directories(dir.path + "/real");
  fs::create_directories(dir.path + "/links");
  MakeDisk(dir.path + "/real/DISK.img", "TARGET");
  fs::create_symlink("../real/DISK.img", dir.path + "/links/link.img");
  auto r = Run({"--disk-a", source, "--disk-b", dir.path + "/links/link.img"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.path + "/links/link.img"));
  EXPECT_EQ(ReadWholeFile(dir.path + "/real/DISK.img"), ReadWholeFile(source));
  EXPECT_EQ(Shell("fsck.fat -n " + dir.path + "/real/DISK.img"), 0);
  EXPECT_EQ(Entries(dir.path + "/real"), std::set<std::string>{"DISK.img"});
}

// A blank disk no save could make is refused before the run: under /dev,
// or with a name that leaves no room for the temporary file.
TEST_F(HostFiles, ABlankDiskNoSaveCouldMakeIsRefusedBeforeTheRun) {
  const std::string device = "/dev/trevilon-test-no-such-device";
  const std::string too_long = dir.path + "/" + std::string(245, 'n') + ".img";
  for (const std::string& file : {device, too_long}) {
    SCOPED_TRACE(file);
    auto r = Run({"--disk-a", source, "--disk-b", "blank:" + file});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out.find("message 21"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(file));
    fs::remove(file);
  }
}

}  // namespace
