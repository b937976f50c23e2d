// Ctrl+C (SIGINT) and SIGTERM end a run at once with 128 + the signal. A
// disk changed since it was last saved keeps its file as it was, since the
// work under way may be half done, and standard error says which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/trevilon_run.h"

namespace fs = std::filesystem;

namespace {

struct Stopped {
  int code = -1;
  bool reached = false;  // the run got to the moment the signal waited for
  std::string err;
};

// Starts the program, waits until `mark` exists (the script took its
// screenshot there), sends `signo` and collects the end.
Stopped RunAndSignal(const std::vector<std::string>& args, const std::string& mark, int signo,
                     const std::string& err_path) {
  std::vector<std::string> store = {testing_support::kTrevilonExe};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  Stopped s;
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return s;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < end && !fs::exists(mark) && waitpid(pid, &status, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.reached = fs::exists(mark);
  kill(pid, s.reached ? signo : SIGKILL);
  waitpid(pid, &status, 0);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  s.err = testing_support::ReadWholeFile(err_path);
  return s;
}

TEST(StopSignal, EndsTheRunAndKeepsAChangedDiskFileAsItWas) {
  struct Case {
    const char* what;
    int signo;
    bool copy_first;  // B: has been written when the signal comes
  } cases[] = {
      {"Ctrl+C after a copy onto B:", SIGINT, true},
      {"SIGTERM after a copy onto B:", SIGTERM, true},
      {"Ctrl+C at the main screen, nothing changed", SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string src = dir.path + "/src.img", dst = dir.path + "/dst.img", mark = dir.path + "/mark.png";
    ASSERT_EQ(std::system(("mkfs.fat -C -n SOURCE " + src + " 1440 >/dev/null && mkfs.fat -C -n TARGET " + dst +
                           " 1440 >/dev/null")
                              .c_str()),
              0);
    const std::string before = testing_support::ReadWholeFile(dst);
    // The copy button, OK at both disk prompts; the key after them is taken
    // only once the copy is over and the program waits again.
    std::string script = "wait 300\n";
    if (c.copy_first) script += "click 320 252\nkey Enter\nkey Enter\n";
    script += "key Tab\nscreenshot " + mark + "\nwait 60000\n";
    std::ofstream(dir.path + "/script.txt") << script;
    const Stopped s = RunAndSignal({"--headless", "--pacing", "turbo", "--timeout", "90", "--program-dir",
                                    dir.path + "/p", "--script", dir.path + "/script.txt", "--disk-a", src, "--disk-b",
                                    dst},
                                   mark, c.signo, dir.path + "/err.txt");
    ASSERT_TRUE(s.reached) << s.err;
    EXPECT_EQ(s.code, 128 + c.signo) << s.err;
    EXPECT_EQ(testing_support::ReadWholeFile(dst), before) << "the target file is as it was";
    const std::string said = std::string(c.signo == SIGINT ? "interrupted" : "terminated") +
                             ": the changes to B: were not saved to " + dst;
    if (c.copy_first)
      EXPECT_NE(s.err.find(said), std::string::npos) << s.err;
    else
      EXPECT_EQ(s.err.find("were not saved"), std::string::npos) << s.err;
  }
}

}  // namespace
