// Runs the real trevilon executable while the test watches the host: a
// check called over and over while it runs may end it with SIGKILL (or
// another signal it names) at the moment it chooses (a file appears, a
// file is cut), as a crash, a power cut, kill -9 or Ctrl+C would end it;
// a run still going after `limit_ms` of host
// time is killed as well, and says so. The check runs at every change in
// `watch_dir` (inotify), so the kill follows the change it waits for at
// once, however fast the program goes on: the program runs at the lowest
// priority on the watcher's processor, so the watcher woken by a change is
// run before the program takes another step.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/trevilon_run.h"

namespace testing_support {

struct WatchedResult {
  int code = -1;           // exit code; 128 + N when ended by signal N
  bool killed = false;     // the check ended it
  bool overran = false;    // the time limit ended it
};

// `signo`: what the check's moment sends (the time limit always kills);
// `err_path`: a file for standard error instead of nothing.
inline WatchedResult RunWatched(const std::vector<std::string>& args, const std::string& watch_dir,
                                const std::function<bool()>& kill_when, unsigned limit_ms = 120000,
                                const std::string& cwd = "", int signo = SIGKILL, const std::string& err_path = "") {
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (events >= 0)
    inotify_add_watch(events, watch_dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
  const ProgramArgv argv(args);
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  sched_setaffinity(0, sizeof one, &one);
  pid_t pid = fork();
  if (pid == 0) {
    setpriority(PRIO_PROCESS, 0, 19);
    dup2(open("/dev/null", O_RDONLY), 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err_path.empty() ? null : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  WatchedResult r;
  if (pid < 0) {
    sched_setaffinity(0, sizeof all, &all);
    if (events >= 0) close(events);
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (!r.killed && !r.overran) {
      pollfd p{events, POLLIN, 0};
      if (events >= 0 && poll(&p, 1, 1) > 0) {
        char buf[4096];
        while (read(events, buf, sizeof buf) > 0) {
        }
      }
      if (kill_when()) {
        kill(pid, signo);
        r.killed = true;
      } else if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        r.overran = true;
      }
    } else if (!r.overran && std::chrono::steady_clock::now() > end) {
      // A signal the program takes must still end it within the limit.
      kill(pid, SIGKILL);
      r.overran = true;
    } else {
      poll(nullptr, 0, 1);
    }
  }
  sched_setaffinity(0, sizeof all, &all);
  if (events >= 0) close(events);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return r;
}

}  // namespace testing_support
