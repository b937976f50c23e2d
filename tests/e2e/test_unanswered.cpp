// A run without a window never waits for nobody: a question with no way to
// an answer ends the run at once with 124 and says what would have answered
// it; --answer ends a question that only comes back; a person at the
// terminal answers with the buttons' letters, Y, N, Enter and Esc; and a run
// with nothing to do is refused at the start. Every run is bounded by the
// watched-run harness: a run that waits for ever is killed and fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/trevilon_run.h"
#include "support/watched_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadWholeFile;

// A bound on each run, far beyond what it needs: only a run that would
// wait for ever reaches it.
constexpr unsigned kBoundMs = 60000;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

struct Outcome {
  int code = -1;
  bool overran = false;
  std::string err;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Unanswered : public ::testing::Test {
 protected:
  void SetUp() override {
    src = Disk("src.img", "SOURCE.TXT", 1);
    target = Disk("target.img", "KEEP.TXT", 1);
  }
  // A 1.44 MB FAT12 disk holding one file of `kb` KB.
  std::string Disk(const std::string& name, const std::string& file, int kb) {
    const std::string img = dir.path + "/" + name, data = dir.path + "/" + file;
    EXPECT_EQ(Shell("mkfs.fat -C " + img + " 1440"), 0);
    std::ofstream out(data, std::ios::binary);
    for (int i = 0; i < kb * 1024; ++i) out.put(char('A' + i % 26));
    out.close();
    EXPECT_EQ(Shell("mcopy -i " + img + " " + data + " ::" + file), 0);
    return img;
  }
  std::vector<std::string> Args(const std::vector<std::string>& more) const {
    std::vector<std::string> a = {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Standard input /dev/null: no terminal, as in a batch job.
  Outcome Run(const std::vector<std::string>& more) const {
    const std::string err = dir.path + "/err.txt";
    const auto r = testing_support::RunWatched(Args(more), [] { return false; }, kBoundMs, dir.path,
                                               SIGKILL, err);
    return {r.code, r.overran, ReadWholeFile(err)};
  }
  testing_support::TempDir dir;
  std::string src, target;
};

// Each question nobody can answer ends the run at once: its text, the ways
// to an answer, 124, and nothing written.
TEST_F(Unanswered, AQuestionWithNobodyToAnswerEndsTheRunWith124) {
  ASSERT_EQ(Run({"/?"}).code, 0);  // the program directory
  std::ofstream(dir.path + "/OLD.IMG") << "an image that is there";
  const std::string big = Disk("big.img", "BIG.BIN", 1000);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string question;
  } cases[] = {
      {"a target with files", {"--disk-a", src, "--disk-b", target, "/AC", "/C2"},
       "message 71 \"The target disk holds files. Go on?\" (OK, Cancel)"},
      {"an image that exists", {"--set", "12=2", "--set", "13=C:\\OLD.IMG", "--disk-a", src, "/AC", "/C2"},
       "message 74 \"The image file exists. Overwrite?\" (OK, Cancel)"},
      {"data too large for the format",
       {"--set", "11=4", "--set", "25=1", "--drive-b", "720K", "--disk-a", big, "--disk-b",
        "blank:" + dir.path + "/small.img", "/AC", "/C2"},
       "message 36 \"The files do not fit that format.\" (OK)"},
      {"a disk that is not coming", {"--disk-a", src, "/AC", "/C2"},
       "message 22 \"Insert the target disk.\" (OK, Cancel)"},
      {"with a time-out as well", {"--timeout", "600", "--disk-a", src, "--disk-b", target, "/AC", "/C2"},
       "message 71 \"The target disk holds files. Go on?\" (OK, Cancel)"},

      // The feed is left unused, and the end is still 124, not 3.
      {"a fed disk with files", {"--disk-a", src, "--feed-b", target + ",blank:" + dir.path + "/never.img", "/AC", "/C2"},
       "message 71 \"The target disk holds files. Go on?\" (OK, Cancel)"},
  };
  const std::string before = ReadWholeFile(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = Run(c.args);
    ASSERT_FALSE(r.overran) << "still waiting: " << r.err;
    EXPECT_EQ(r.code, 124) << r.err;
    const std::string said = "trevilon: nobody can answer " + c.question;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    for (const char* hint : {"--answer yes|no", "/E-", "--script"})
      EXPECT_NE(r.err.find(hint, r.err.find(said)), std::string::npos) << hint << "\n" << r.err;
    EXPECT_EQ(Count(r.err, "nobody can answer"), 1u) << r.err;
    EXPECT_EQ(ReadWholeFile(target), before);
    EXPECT_EQ(ReadWholeFile(dir.path + "/OLD.IMG"), "an image that is there");
    EXPECT_FALSE(fs::exists(dir.path + "/small.img"));
    EXPECT_FALSE(fs::exists(dir.path + "/never.img"));
  }
}

// --answer yes at a drive nobody puts a disk in: OK once, and when the same
// prompt comes back with the same disks the run ends with its number; a
// time-out does not change that, and a feed of disks still goes on.
TEST_F(Unanswered, AnAnswerThatBringsBackTheSamePromptEndsTheRun) {
  for (const char* timeout : {"", "5"}) {
    SCOPED_TRACE(timeout);
    std::vector<std::string> args = {"--answer", "yes", "--disk-a", src, "/AC", "/C2"};
    if (*timeout) args.insert(args.begin(), {"--timeout", timeout});
    const Outcome r = Run(args);
    ASSERT_FALSE(r.overran) << "OK pressed for ever: " << r.err.substr(0, 2000);
    EXPECT_EQ(r.code, 22) << r.err;
    EXPECT_EQ(Count(r.err, "trevilon: --answer yes: OK\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("trevilon: --answer yes: message 22 \"Insert the target disk.\" is back after OK with the "
                         "same disks in the drives"),
              std::string::npos)
        << r.err;
  }
  // Two fed blank disks with "repeat" on: the same prompt comes with a new
  // disk each time, and the run ends as the feed does.
  const Outcome fed = Run({"--answer", "yes", "--set", "22=1", "--disk-a", src, "--feed-b",
                           "blank:" + dir.path + "/fed?.img*2", "/AC", "/C2"});
  ASSERT_FALSE(fed.overran) << fed.err;
  EXPECT_EQ(fed.code, 0) << fed.err;
  for (const char* n : {"1", "2"}) EXPECT_EQ(ReadWholeFile(dir.path + "/fed" + n + ".img"), ReadWholeFile(src)) << n;
}

// The description dialog after an image is written is a question too:
// --answer yes saves the description (flag 0x04 in the header, the text at
// the end), no leaves the image without one, and nobody ends the run.
TEST_F(Unanswered, TheDescriptionDialogIsAnsweredOrEndsTheRun) {
  ASSERT_EQ(Run({"/?"}).code, 0);
  struct Case {
    std::vector<std::string> answer;
    int code;
    bool described;
  } cases[] = {{{"--answer", "yes"}, 0, true}, {{"--answer", "no"}, 0, false}, {{}, 124, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "D" + std::to_string(++n) + ".IMG";
    SCOPED_TRACE(name);
    std::vector<std::string> args = c.answer;
    for (const std::string& a : std::vector<std::string>{"--set", "12=2", "--set", "13=C:\\" + name, "--set", "26=1",
                                                         "--set", "101=kept by the answer", "--disk-a", src, "/AC",
                                                         "/C2"})
      args.push_back(a);
    const Outcome r = Run(args);
    ASSERT_FALSE(r.overran) << r.err;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("trevilon: message 75: Description"), std::string::npos) << r.err;
    const std::string image = ReadWholeFile(dir.path + "/" + name);
    if (c.code == 124) {
      EXPECT_NE(r.err.find("nobody can answer message 75"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_GT(image.size(), 86u) << r.err;
    EXPECT_EQ((uint8_t(image[85]) & 0x04) != 0, c.described) << r.err;
    EXPECT_EQ(image.find("kept by the answer") != std::string::npos, c.described);
  }
}

// No window, no terminal, no script and nothing the program does by itself:
// refused before anything runs, saying what would have worked.
TEST_F(Unanswered, NothingToDoWithoutAWindowIsRefusedAtTheStart) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--disk-a", src}, {"/C2", "/E-"}}) {
    SCOPED_TRACE(args.empty() ? "nothing" : args[0]);
    const Outcome r = Run(args);
    ASSERT_FALSE(r.overran) << "an invisible main screen for ever";
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    for (const char* way : {"display", "terminal", "--script", "/AC", "/AF"})
      EXPECT_NE(r.err.find(way), std::string::npos) << way << ": " << r.err;
  }
  // What ends by itself still runs: the usage text, a batch copy.
  EXPECT_EQ(Run({"/?"}).code, 0);
  const Outcome copy = Run({"--disk-a", src, "--disk-b", "blank:" + dir.path + "/c.img", "/AC", "/C2"});
  EXPECT_EQ(copy.code, 0) << copy.err;
}

// The program on a terminal of its own (a pseudo-terminal that is its
// controlling terminal, the program in its foreground): `keys` are typed
// once the output shows `shown`. Killed after the bound.
struct TerminalRun {
  int code = -1;
  bool overran = false, typed = false;
  std::string out;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd, const std::string& shown,
                          const std::string& keys) {
  TerminalRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);
  const testing_support::ProgramArgv argv(args);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  int status = 0;
  bool exited = false;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.out.append(buf, size_t(n));
    }
    if (!r.typed && r.out.find(shown) != std::string::npos) {
      r.typed = write(master, keys.data(), keys.size()) == ssize_t(keys.size());
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited) {
      // What is still in the terminal, up to the last writer's end.
      while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
      }
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.overran = true;
      break;
    }
  }
  close(master);
  r.code = testing_support::ExitCodeOf(status);
  return r;
}

// On a terminal the question waits in the status line with its keys, and
// the keys answer it: a button's first letter, Y, N, Enter, Esc.
TEST_F(Unanswered, OnATerminalTheKeysAnswerTheQuestion) {
  const std::string question =
      "message 71 \"The target disk holds files. Go on?\"  [O]K, [C]ancel, Enter: OK, Esc: Cancel";
  struct Case {
    const char* what;
    std::string keys;
    int code;
  } cases[] = {{"o", "o", 0}, {"C", "C", 255}, {"y", "y", 0}, {"n", "n", 255}, {"Enter", "\r", 0}, {"Esc", "\x1b", 255}};
  const std::string before = ReadWholeFile(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << before;
    const TerminalRun r = RunOnTerminal(
        {"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p",
         "--disk-a", src, "--disk-b", target, "/AC", "/C2"},
        dir.path, question, c.keys);
    ASSERT_TRUE(r.typed) << "the question never showed:\n" << r.out;
    ASSERT_FALSE(r.overran) << "the key did nothing:\n" << r.out;
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(ReadWholeFile(target) == ReadWholeFile(src), c.code == 0);
    EXPECT_EQ(ReadWholeFile(target) == before, c.code != 0);
    EXPECT_EQ(r.out.find("nobody can answer"), std::string::npos) << r.out;
  }
  // A terminal to type on is enough to start the main screen; Esc twice
  // leaves it.
  const TerminalRun main =
      RunOnTerminal({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p"}, dir.path, "", "\x1b\x1b");
  ASSERT_FALSE(main.overran) << main.out;
  EXPECT_EQ(main.code, 0) << main.out;
}

}  // namespace
