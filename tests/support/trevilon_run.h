// Runs the real trevilon executable as a user would, for end-to-end tests:
// the arguments go to it unchanged (no shell), its standard input is
// /dev/null, its standard output and error are collected together, and its
// exit code is returned.
//
//   testing_support::RunResult r = testing_support::RunTrevilon({"--help"});
//   testing_support::HeadlessRun run(dir.path);  // headless, warp, program dir in dir/p
//   r = run.Start("key Esc\nkey Esc\n", {"/L=P:\\DEUTSCH.LNG"});
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

#ifdef TREVILON_EXE
inline const char* const kTrevilonExe = TREVILON_EXE;
#else
inline const char* const kTrevilonExe = TREVILON_BINARY_DIR "/src/trevilon";
#endif

struct RunResult {
  int code = -1;    // exit code; 128 + N when ended by signal N
  std::string out;  // standard output and error, as they came
};

// A wait status as a shell gives it: the exit code, or 128 + N when the
// program was ended by signal N.
inline int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The executable and `args` as execv takes them, for as long as it lives.
class ProgramArgv {
 public:
  explicit ProgramArgv(const std::vector<std::string>& args) : store_{kTrevilonExe} {
    store_.insert(store_.end(), args.begin(), args.end());
    for (std::string& a : store_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
  }
  ProgramArgv(const ProgramArgv&) = delete;
  ProgramArgv& operator=(const ProgramArgv&) = delete;
  char* const* Get() const { return pointers_.data(); }

 private:
  std::vector<std::string> store_;
  std::vector<char*> pointers_;
};

// `cwd`: the directory it runs in (its C: unless mounted otherwise); "" for
// the test's own.
inline RunResult RunTrevilon(const std::vector<std::string>& args, const std::string& cwd = "") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const ProgramArgv argv(args);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Nothing to type on, as in a batch job, whatever the test runs in.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  close(fds[1]);
  RunResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.code = ExitCodeOf(status);
  return r;
}

// Arguments split at blanks, for tests whose paths have none.
inline std::vector<std::string> SplitArgs(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The one way the tests start a headless run: at warp speed, with the
// program directory `dir`/p (or the one given), a script written to
// `dir`/script.txt when there is one, and a time-out that ends any run
// waiting for input its script does not give. Options every run of the
// builder takes (a mount, say) go before each run's own.
class HeadlessRun {
 public:
  explicit HeadlessRun(std::string dir, std::string program_dir = "", unsigned timeout_s = 30)
      : dir_(std::move(dir)),
        program_dir_(program_dir.empty() ? dir_ + "/p" : std::move(program_dir)),
        timeout_s_(timeout_s) {}
  const std::string& ProgramDir() const { return program_dir_; }
  // Runs in `dir` (its C: unless mounted otherwise) instead of the test's directory.
  HeadlessRun& RunIn(std::string dir) {
    cwd_ = std::move(dir);
    return *this;
  }
  HeadlessRun& Always(std::vector<std::string> args) {
    always_ = std::move(args);
    return *this;
  }
  std::string ScriptFile() const { return dir_ + "/script.txt"; }

  // With `script` as its input.
  RunResult Start(const std::string& script, const std::vector<std::string>& args = {}) const {
    std::ofstream(ScriptFile(), std::ios::trunc) << script;
    std::vector<std::string> all = Options();
    all.insert(all.end(), {"--script", ScriptFile()});
    all.insert(all.end(), args.begin(), args.end());
    return RunTrevilon(all, cwd_);
  }
  // With no script: nobody answers it.
  RunResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> all = Options();
    all.insert(all.end(), args.begin(), args.end());
    return RunTrevilon(all, cwd_);
  }

 private:
  std::vector<std::string> Options() const {
    std::vector<std::string> all = {"--headless", "--pacing", "warp", "--timeout", std::to_string(timeout_s_),
                                    "--program-dir", program_dir_};
    all.insert(all.end(), always_.begin(), always_.end());
    return all;
  }

  std::string dir_, program_dir_, cwd_;
  std::vector<std::string> always_;
  unsigned timeout_s_;
};

}  // namespace testing_support
