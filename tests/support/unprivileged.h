// Runs a part of a test as a user without privileges. Root may add files to
// any directory and write any file, so a test of what a directory or file
// refuses runs that part as "nobody" in a child process; a test that runs
// unprivileged already runs it in place.
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace testing_support {

constexpr uid_t kNobody = 65534;
constexpr int kCouldNotDropPrivileges = 250;

// body's result (0 to 255), kCouldNotDropPrivileges when the child could
// not give up root, -1 when it did not end by itself. The files it is to
// see must be reachable by "nobody".
inline int AsUnprivileged(const std::function<int()>& body) {
  if (geteuid() != 0) return body();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCouldNotDropPrivileges);
    const int result = body();
    std::fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
