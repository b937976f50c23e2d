// The duplication tower run as a user runs it: one source onto several image
// targets at a time, each written image judged by cmp-like comparison,
// fsck.fat and mdir, the production log checked against the files and
// sha256sum.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/trevilon_run.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string ShellOut(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The value of "key" (a string) in one JSON line.
std::string Field(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const size_t at = line.find(mark);
  if (at == std::string::npos) return "";
  return line.substr(at + mark.size(), line.find('"', at + mark.size()) - at - mark.size());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

class Tower : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reachable by "nobody" for the unprivileged case.
    chmod(dir.path.c_str(), 0777);
    src = dir.path + "/SRC.img";
    ASSERT_EQ(Shell("mkfs.fat -C " + src + " 1440"), 0);
    std::ofstream(dir.path + "/f.txt") << std::string(30000, 't');
    ASSERT_EQ(Shell("mcopy -i " + src + " " + dir.path + "/f.txt ::TOWER.TXT"), 0);
    ASSERT_EQ(run.Start("", {"/?"}).code, 0);  // the shipped settings come in
    Shell("chmod -R a+rwX " + dir.path);
  }
  std::vector<std::string> TowerArgs(std::vector<std::string> targets, std::vector<std::string> before = {}) {
    std::vector<std::string> a{"--program-dir=" + run.ProgramDir(), "--pacing=warp", "--tower-log=" + Log()};
    a.insert(a.end(), before.begin(), before.end());
    a.insert(a.end(), {"--tower", src});
    a.insert(a.end(), targets.begin(), targets.end());
    return a;
  }
  std::string Log() const { return dir.path + "/tower.log"; }
  std::string Out(const std::string& name) const { return dir.path + "/out/" + name; }
  // `file` is the source byte for byte and a sound disk with its file.
  void ExpectCopy(const std::string& file) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(ReadWholeFile(file) == ReadWholeFile(src)) << "differs from the source";
    EXPECT_EQ(Shell("fsck.fat -n " + file), 0);
    EXPECT_EQ(Shell("mdir -i " + file + " ::TOWER.TXT"), 0);
  }
  // Every log line that says good names a file that is a copy and has its
  // SHA-256; the disks by result.
  std::map<std::string, std::vector<std::string>> CheckLog() {
    std::map<std::string, std::vector<std::string>> by;
    for (const std::string& l : Lines(ReadWholeFile(Log()))) {
      const std::string result = Field(l, "result"), disk = Field(l, "disk");
      EXPECT_FALSE(Field(l, "time").empty()) << l;
      EXPECT_FALSE(Field(l, "drive").empty()) << l;
      by[result].push_back(disk);
      if (result == "good") {
        ExpectCopy(disk);
        EXPECT_EQ(Field(l, "sha256"), ShellOut("sha256sum " + disk).substr(0, 64)) << l;
      } else {
        EXPECT_TRUE(Field(l, "sha256").empty()) << l;
      }
    }
    return by;
  }
  testing_support::TempDir dir;
  testing_support::HeadlessRun run{dir.path};
  std::string src;
};

TEST_F(Tower, FourSeriesEachImageACopyAndOneLogLineADisk) {
  const auto r = testing_support::RunTrevilon(TowerArgs({"blank:" + dir.path + "/out/a??.img*5",
      "blank:" + dir.path + "/out/b??.img*5", "blank:" + dir.path + "/out/c??.img*5",
      "blank:" + dir.path + "/out/d??.img*5"}));
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* s : {"a", "b", "c", "d"})
    for (int n = 1; n <= 5; ++n) ExpectCopy(Out(std::string(s) + "0" + std::to_string(n) + ".img"));
  auto by = CheckLog();
  EXPECT_EQ(by["good"].size(), 20u);
  EXPECT_EQ(Lines(ReadWholeFile(Log())).size(), 20u);
  EXPECT_NE(r.out.find("20 good, 0 refused, 0 abandoned"), std::string::npos) << r.out;
}

TEST_F(Tower, CopiesStopsAtThatManyGoodCopies) {
  for (int copies : {1, 6}) {
    SCOPED_TRACE(copies);
    fs::remove_all(dir.path + "/out");
    fs::remove(Log());
    const auto r = testing_support::RunTrevilon(TowerArgs({"blank:" + dir.path + "/out/a??.img*9",
        "blank:" + dir.path + "/out/b??.img*9", "blank:" + dir.path + "/out/c??.img*9"},
        {"--copies=" + std::to_string(copies)}));
    ASSERT_EQ(r.code, 0) << r.out;
    auto by = CheckLog();
    EXPECT_EQ(by["good"].size(), size_t(copies));
    EXPECT_EQ(Lines(ReadWholeFile(Log())).size(), size_t(copies));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path + "/out")) files += e.path().extension() == ".img";
    EXPECT_EQ(files, size_t(copies)) << "a disk past the count was written";
  }
}

// A write-protected target (a read-only file, as a user who may not write
// it) is refused with its reason; the other targets finish.
TEST_F(Tower, AReadOnlyTargetIsRefusedWhileTheOthersFinish) {
  const std::string ro = dir.path + "/ro.img";
  fs::copy_file(src, ro);
  chmod(ro.c_str(), 0444);
  fs::create_directories(dir.path + "/out");
  chmod((dir.path + "/out").c_str(), 0777);
  const auto args = TowerArgs({"blank:" + dir.path + "/out/a??.img*3", ro, "blank:" + dir.path + "/out/b??.img*3"},
                              {"--answer=yes"});
  const std::string before = ReadWholeFile(ro);
  int code = testing_support::AsUnprivileged([&] { return testing_support::RunTrevilon(args).code; });
  if (code == testing_support::kCouldNotDropPrivileges) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(code, 42);  // write-protected: the refused disk's code
  auto by = CheckLog();
  EXPECT_EQ(by["good"].size(), 6u);
  ASSERT_EQ(by["refused"].size(), 1u);
  EXPECT_EQ(by["refused"][0], ro);
  const std::string log = ReadWholeFile(Log());
  EXPECT_NE(log.find("\"reason\":\"message 42"), std::string::npos) << log;
  EXPECT_TRUE(ReadWholeFile(ro) == before);
}

// Ctrl+C in the middle: the run ends with 130, the disks under way are
// abandoned, and no disk is reported good that is not a whole copy.
TEST_F(Tower, InterruptLeavesNoDiskReportedGoodThatIsNot) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto args = TowerArgs({"blank:" + dir.path + "/out/a??.img*50", "blank:" + dir.path + "/out/b??.img*50",
                         "blank:" + dir.path + "/out/c??.img*50", "blank:" + dir.path + "/out/d??.img*50"},
                        {"--progress=json"});
  testing_support::ProgramArgv argv(args);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(open("/dev/null", O_RDWR), 0);
    dup2(fds[1], 2);
    close(fds[0]);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  close(fds[1]);
  std::string text, line;
  bool sent = false;
  char ch;
  // The signal goes once the third disk came out good, with copies under way.
  int good_seen = 0;
  while (read(fds[0], &ch, 1) == 1) {
    text += ch;
    if (ch != '\n') {
      line += ch;
      continue;
    }
    if (!sent && line.find("\"event\":\"disk\"") != std::string::npos && ++good_seen == 3) {
      kill(pid, SIGINT);
      sent = true;
    }
    line.clear();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(sent) << text;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130) << text;
  auto by = CheckLog();
  EXPECT_GE(by["good"].size(), 3u);
  EXPECT_LT(by["good"].size(), 200u) << "the run went on after the signal";
  EXPECT_TRUE(by["refused"].empty());
  // A disk not said to be good was not kept as one.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/out")) files += e.path().extension() == ".img";
  EXPECT_EQ(files, by["good"].size());
  for (const std::string& d : by["abandoned"]) EXPECT_FALSE(fs::exists(d)) << d;
  EXPECT_NE(text.find("\"event\":\"tower_end\",\"exit\":130"), std::string::npos) << text;
  // Each event of a target's program carries the target's name.
  EXPECT_NE(text.find("{\"target\":\"blank:" + dir.path + "/out/a??.img*50\",\"event\":\"cylinder\""),
            std::string::npos);
}

TEST_F(Tower, BadUseIsRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--tower", "x.img"}, "needs at least one target"},
      {{"--copies=3", "--disk-a", "x.img"}, "--copies belongs to --tower"},
      {{"--tower", "x.img", "--disk-b", "y.img", "t.img"}, "--tower names its own disks"},
      {{"--tower", "x.img", "--copies=0", "t.img"}, "--copies takes a number"},
  };
  for (const Case& c : cases) {
    const auto r = testing_support::RunTrevilon(c.args, dir.path);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

// A source that cannot be read ends the run at once with why, and says
// nothing of drives that never got a disk.
TEST_F(Tower, AnUnreadableSourceEndsWithItsReasonAlone) {
  const auto r = testing_support::RunTrevilon(
      {"--program-dir=" + run.ProgramDir(), "--tower", dir.path + "/NOPE.IMG", "blank:" + dir.path + "/t.img"},
      dir.path);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("--tower: the source " + dir.path + "/NOPE.IMG could not be read"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("good"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path + "/t.img"));
}

}  // namespace
