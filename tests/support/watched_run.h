// Runs the real trevilon executable while the test watches the host: a
// check called over and over while it runs may end it with SIGKILL (or
// another signal it names) at the moment it chooses (a file appears, a
// file is cut), as a crash, a power cut, kill -9 or Ctrl+C would end it;
// a run still going after `limit_ms` of host time is killed as well, and
// says so. The program runs traced: it stops at every system call, and the
// check runs at each stop, so the signal lands right after the call that
// made the change it waits for, however loaded the machine is. A check of
// the clock alone (a signal at a random moment) runs every millisecond
// instead, with the program untraced, so that the signal may land anywhere
// in its work.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/trevilon_run.h"

namespace testing_support {

struct WatchedResult {
  int code = -1;           // exit code; 128 + N when ended by signal N
  bool killed = false;     // the check ended it
  bool overran = false;    // the time limit ended it
};

enum class Watch { kEveryCall, kEveryMillisecond };

// `signo`: what the check's moment sends (the time limit always kills);
// `err_path`: a file for standard error instead of nothing.
inline WatchedResult RunWatched(const std::vector<std::string>& args, const std::function<bool()>& kill_when,
                                unsigned limit_ms = 120000, const std::string& cwd = "", int signo = SIGKILL,
                                const std::string& err_path = "", Watch watch = Watch::kEveryCall) {
  const ProgramArgv argv(args);
  WatchedResult r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // A test run from a terminal must not hand the program its keys.
    dup2(open("/dev/null", O_RDONLY), 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err_path.empty() ? null : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (watch == Watch::kEveryCall) {
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGSTOP);
    }
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  int status = 0;
  bool traced = watch == Watch::kEveryCall;
  if (traced) {
    waitpid(pid, &status, 0);  // the stop before the exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  }

  // The time limit, kept by a thread of its own: the tracer may be waiting
  // on a program that sleeps in a call.
  std::mutex m;
  std::condition_variable cv;
  bool done = false, overran = false;
  std::thread limit([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return done; })) {
      overran = true;
      kill(pid, SIGKILL);
    }
  });

  int deliver = 0;  // a signal the program was sent, passed on when it resumes
  while (watch == Watch::kEveryMillisecond) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!r.killed && kill_when()) {
      r.killed = true;
      kill(pid, signo);
    }
    usleep(1000);
  }
  while (watch == Watch::kEveryCall) {
    if (traced) ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(deliver)));
    deliver = 0;
    if (waitpid(pid, &status, __WALL) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!traced || !WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      if (!r.killed && kill_when()) {
        r.killed = true;
        if (signo == SIGKILL) {
          kill(pid, SIGKILL);
          traced = false;
        } else {
          // The program takes this one: it goes on untraced with the signal.
          ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(intptr_t(signo)));
          traced = false;
        }
      }
    } else if (sig != SIGTRAP) {
      deliver = sig;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  limit.join();
  r.overran = overran;
  r.code = ExitCodeOf(status);
  return r;
}

}  // namespace testing_support
