#include "host/helper_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/paths.h"
#include "stream/track_stream.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr size_t kMaxErrorBytes = 4096;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The helper's own message is its last line; a library it runs may have
// written lines of its own before it.
std::string LastLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  size_t nl = s.rfind('\n');
  std::string line = nl == std::string::npos ? s : s.substr(nl + 1);
  std::string clean;
  for (char c : line) clean += (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) ? c : '?';
  return clean.substr(0, 200);
}

}  // namespace

machine::HelperRun RunHelperProgram(const HelperCall& call) {
  machine::HelperRun result;
  if (call.exe.empty()) {
    result.missing = true;
    return result;
  }
  const std::string name = fs::path(call.exe).filename().string();
  const std::vector<uint8_t>& input = call.input;
  std::vector<std::string> argv_s = {call.exe};
  argv_s.insert(argv_s.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pair[2], out_pipe[2], err_pipe[2];
  // A socket for the input: a helper that dies early gives EPIPE on a send
  // with MSG_NOSIGNAL, where a pipe would raise SIGPIPE in this process.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    result.error = "cannot start " + name + ": " + std::string(std::strerror(errno));
    return result;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pair[0]);
    close(in_pair[1]);
    result.error = "cannot start " + name + ": " + std::string(std::strerror(errno));
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(in_pair[0]);
    close(in_pair[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    result.error = "cannot start " + name + ": " + std::string(std::strerror(errno));
    return result;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    dup2(in_pair[1], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The helper bounds its own memory (a sanitizer build cannot be).
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_pair[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(in_pair[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.error = "cannot start " + name + ": " + std::string(std::strerror(errno));
    return result;
  }
  int in_fd = in_pair[0], out_fd = out_pipe[0], err_fd = err_pipe[0];
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  if (input.empty()) {
    shutdown(in_fd, SHUT_WR);
  }
  std::string err_text;
  bool too_much = false, timed_out = false;
  const int64_t deadline = NowMs() + call.timeout_ms;
  uint8_t buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (out_fd >= 0) fds[i_out = n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[i_err = n++] = {err_fd, POLLIN, 0};
    if (sent < input.size()) fds[i_in = n++] = {in_fd, POLLOUT, 0};
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    int r = poll(fds, nfds_t(n), int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (i_in >= 0 && fds[i_in].revents) {
      ssize_t k = send(in_fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (k > 0) sent += size_t(k);
      else if (k < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
      if (sent >= input.size()) shutdown(in_fd, SHUT_WR);
    }
    if (i_out >= 0 && fds[i_out].revents) {
      ssize_t k = read(out_fd, buf, sizeof buf);
      if (k > 0) {
        if (result.out.size() + size_t(k) > call.max_output) {
          too_much = true;
          break;
        }
        result.out.insert(result.out.end(), buf, buf + k);
      } else if (k == 0 || errno != EINTR) {
        close(out_fd);
        out_fd = -1;
      }
    }
    if (i_err >= 0 && fds[i_err].revents) {
      ssize_t k = read(err_fd, buf, sizeof buf);
      if (k > 0) {
        if (err_text.size() < kMaxErrorBytes) err_text.append(reinterpret_cast<char*>(buf), size_t(k));
      } else if (k == 0 || errno != EINTR) {
        close(err_fd);
        err_fd = -1;
      }
    }
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  close(in_fd);
  int status = 0;
  if (timed_out || too_much) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = timed_out ? call.role + " did not finish within " +
                                   std::to_string(call.timeout_ms / 1000) + " s"
                             : call.role + " " + call.too_much;
    return result;
  }
  // The output is closed; a helper that closed it and goes on is stopped
  // at the same deadline.
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (NowMs() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.error = call.role + " did not finish within " + std::to_string(call.timeout_ms / 1000) + " s";
      return result;
    }
    usleep(1000);
  }
  if (WIFSIGNALED(status)) {
    result.error = call.role + " failed on it (signal " + std::to_string(WTERMSIG(status)) + ")";
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      result.error = "cannot run " + name;
    else
      result.error = err_text.empty() ? call.role + " failed on it" : LastLine(err_text);
    return result;
  }
  result.ran = true;
  return result;
}

std::string FindHelperProgramIn(const std::vector<std::string>& dirs, const std::string& name) {
  for (const std::string& dir : dirs) {
    const fs::path p = fs::path(dir) / name;
    if (fs::is_regular_file(p) && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

std::string FindHelperProgram(const std::string& name) { return FindHelperProgramIn(HelperProgramDirs(), name); }

machine::ArchiveHelperRunner ArchiveHelperRunner(const std::string& exe, int timeout_ms) {
  return [exe, timeout_ms](const std::vector<std::string>& args, const std::vector<uint8_t>& input) {
    HelperCall call;
    call.exe = exe;
    call.args = args;
    call.input = input;
    call.timeout_ms = timeout_ms;
    call.max_output = track_stream::kMaxStreamBytes;
    call.role = "the archive reader";
    call.too_much = "sent more than a diskette holds";
    return RunHelperProgram(call);
  };
}

void InstallArchiveHelper() { machine::SetArchiveHelper(ArchiveHelperRunner(FindHelperProgram(kArchiveHelperName))); }

}  // namespace host
