#include "host/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "machine/disk_formats.h"

extern char** environ;

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr int kPollMs = 10;
// A pass never lets more virtual time pass than this, so a stalled host does
// not make the machine leap.
constexpr machine::Nanos kLongestPass = 100 * machine::kMillisecond;
constexpr uint8_t kKeyboardTake = 0x00;  // INT 16h AH: take a key
constexpr uint8_t kTextMode = 0x03;

// Environment variables of the caller's terminal that do not describe the
// text screen.
bool DescribesOtherTerminal(const std::string& s) {
  for (const char* name : {"TERM=", "COLUMNS=", "LINES=", "TERMCAP=", "COLORTERM="})
    if (s.rfind(name, 0) == 0) return true;
  return false;
}

// The executable `program` names: itself when it has a slash, else the
// first match on PATH; empty when there is none.
std::string FindExecutable(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    size_t colon = p.find(':', at);
    std::string dir = p.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    std::string full = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string::npos) return "";
    at = colon + 1;
  }
}

struct CStrings {
  explicit CStrings(const std::vector<std::string>& v) {
    for (const auto& s : v) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

// In the child after fork: into the directory, then the program. On failure
// the errno goes up the pipe.
[[noreturn]] void ExecChild(const std::string& path, char** argv, char** envp, const std::string& dir, int err_fd) {
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    // The command still runs, where the program was started.
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  execve(path.c_str(), argv, envp);
  int e = errno;
  ssize_t w = write(err_fd, &e, sizeof e);
  (void)w;
  _exit(127);
}

// Whether the child reached its program: the pipe closes on exec, or
// carries the errno of the failure.
bool ExecSucceeded(int err_read) {
  int e = 0;
  ssize_t n;
  do n = read(err_read, &e, sizeof e);
  while (n < 0 && errno == EINTR);
  close(err_read);
  return n == 0;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

struct FileStamp {
  bool exists = false;
  uintmax_t size = 0;
  fs::file_time_type time{};
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return s;
  s.exists = true;
  s.size = fs::file_size(path, ec);
  s.time = fs::last_write_time(path, ec);
  return s;
}

}  // namespace

std::string HostShell(const std::optional<std::string>& comspec_option) {
  if (comspec_option && !comspec_option->empty()) return *comspec_option;
  const char* shell = std::getenv("SHELL");
  if (shell && *shell) return shell;
  return "/bin/sh";
}

std::vector<std::string> ShellArgv(const std::string& shell, const std::string& arguments) {
  std::string a = arguments;
  size_t start = a.find_first_not_of(' ');
  a = start == std::string::npos ? "" : a.substr(start);
  if (a.size() >= 2 && a[0] == '/' && (a[1] == 'C' || a[1] == 'c')) {
    a = a.substr(2);
    if (!a.empty() && a[0] == ' ') a.erase(0, 1);
  }
  if (a.empty() && arguments.find_first_not_of(' ') == std::string::npos) return {shell};
  return {shell, "-c", a};
}

std::string MtoolsConfig(const std::string images[2]) {
  std::string out = "# Written by trevilon for the command it runs: the disks in its drives.\n"
                    "mtools_skip_check=1\n";
  for (int d = 0; d < 2; ++d) {
    if (images[d].empty()) continue;
    out += std::string("drive ") + char('a' + d) + ": file=\"" + images[d] + "\"\n";
  }
  return out;
}

std::vector<std::string> DriveExports(const machine::Machine& m, const std::string images[2]) {
  std::vector<std::string> out;
  for (int d = 0; d < 2; ++d)
    if (!images[d].empty()) out.push_back(std::string("TREVILON_") + char('A' + d) + "=" + images[d]);
  for (const auto& mount : m.dos.Config().mounts)
    out.push_back(std::string("TREVILON_") + mount.letter + "=" + mount.host_dir);
  return out;
}

CommandRunner::CommandRunner(machine::Machine& m, DiskSlots& disks, std::string shell, bool on_text_screen)
    : m_(m), disks_(disks), shell_(std::move(shell)), on_text_screen_(on_text_screen), terminal_(m) {
  terminal_.output = [this](std::string_view bytes) {
    while (master_ >= 0 && !bytes.empty()) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.remove_prefix(size_t(n));
    }
  };
}

CommandRunner::~CommandRunner() {
  if (!temp_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(temp_dir_, ec);
  }
}

void CommandRunner::ConsoleText(std::string_view text) {
  if (on_text_screen_ && m_.vga.Mode() == kTextMode) terminal_.Write(text);
}

std::vector<std::string> CommandRunner::Environment(const std::string images[2]) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string s = *e;
    if (s.rfind("MTOOLSRC=", 0) == 0 || s.rfind("TREVILON_", 0) == 0) continue;
    if (on_text_screen_ && DescribesOtherTerminal(s)) continue;
    env.push_back(s);
  }
  if (on_text_screen_) env.push_back("TERM=xterm");
  for (auto& s : DriveExports(m_, images)) env.push_back(s);
  if (temp_dir_.empty()) {
    char tmpl[] = "/tmp/trevilon-run-XXXXXX";
    if (char* d = mkdtemp(tmpl)) temp_dir_ = d;
  }
  if (!temp_dir_.empty()) {
    // mtools has no way to quote a name in its file: it is given links of
    // plain names to the images.
    std::string links[2];
    for (int d = 0; d < 2; ++d) {
      std::string link = temp_dir_ + "/" + char('a' + d) + ".img";
      std::error_code ec;
      fs::remove(link, ec);
      if (images[d].empty()) continue;
      fs::create_symlink(images[d], link, ec);
      if (!ec) links[d] = link;
    }
    std::string rc = temp_dir_ + "/mtoolsrc";
    std::ofstream(rc, std::ios::trunc) << MtoolsConfig(links);
    env.push_back("MTOOLSRC=" + rc);
  }
  return env;
}

int CommandRunner::Run(const machine::SwapRunRequest& request) {
  std::string path = FindExecutable(shell_);
  if (path.empty()) return machine::SwapRun::kCannotRun;
  std::vector<std::string> argv = ShellArgv(shell_, request.arguments);

  // The drives go to the command as files: what the program changed is
  // written first; the images mtools can read are named to it.
  disks_.SaveAll();
  std::string images[2];
  FileStamp before[2];
  bool protect[2] = {};
  for (int d = 0; d < 2; ++d) {
    const std::string& file = disks_.File(d);
    const machine::Disk* disk = m_.Drive(d).Medium();
    before[d] = StampOf(file);
    protect[d] = m_.Drive(d).WriteProtected();
    if (disks_.IsLive(d))
      images[d] = file;  // mtools reads the host's drive itself
    else if (disk && before[d].exists && machine::ImageKindForFile(file) == machine::ImageKind::kRaw &&
             machine::RawHoldsExactly(*disk))
      images[d] = fs::absolute(file).lexically_normal().string();
  }
  std::vector<std::string> env = Environment(images);
  std::string dir = m_.dos.HostCurrentDirectory();

  int code = on_text_screen_ ? RunOnTextScreen(argv, env, dir) : RunInCallerTerminal(argv, env, dir);

  for (int d = 0; d < 2; ++d) {
    if (disks_.IsLive(d)) {
      disks_.RefreshLive(d);  // the command may have written to the real disk
      continue;
    }
    std::string file = disks_.File(d);
    if (file.empty() || StampOf(file) == before[d] || !StampOf(file).exists) continue;
    if (std::string err = disks_.Insert(d, file, protect[d]); !err.empty() && disks_.notify)
      disks_.notify("after the command, " + err);
  }
  return code;
}

int CommandRunner::RunInCallerTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                       const std::string& dir) {
  std::string path = FindExecutable(argv[0]);
  CStrings cargv(argv), cenv(env);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return machine::SwapRun::kCannotRun;
  std::fflush(stdout);
  // As system() does: the shell takes Ctrl+C, not the program waiting for it.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  pid_t pid = fork();
  if (pid == 0) {
    close(err_pipe[0]);
    ExecChild(path, cargv.ptrs.data(), cenv.ptrs.data(), dir, err_pipe[1]);
  }
  close(err_pipe[1]);
  int code = machine::SwapRun::kCannotRun;
  if (pid > 0) {
    bool started = ExecSucceeded(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (started) code = ExitCode(status);
  } else {
    close(err_pipe[0]);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return code;
}

void CommandRunner::Pump() {
  auto now = std::chrono::steady_clock::now();
  machine::Nanos passed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_pump_).count();
  last_pump_ = now;
  m_.RunFor(std::clamp<machine::Nanos>(passed, 0, kLongestPass));
  if (m_.keyboard.Empty() && m_.keyboard.on_found_empty) m_.keyboard.on_found_empty();
  while (!m_.keyboard.Empty()) {
    platform::Regs r;
    r.set_ah(kKeyboardTake);
    m_.keyboard.Service(r);
    terminal_.Key(r.al(), r.ah());
  }
  m_.RunIdleHook();
}

int CommandRunner::RunOnTextScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& dir) {
  std::string path = FindExecutable(argv[0]);
  CStrings cargv(argv), cenv(env);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return machine::SwapRun::kCannotRun;
  winsize ws{};
  ws.ws_row = TextTerminal::kRows;
  ws.ws_col = TextTerminal::kCols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    close(err_pipe[0]);
    ExecChild(path, cargv.ptrs.data(), cenv.ptrs.data(), dir, err_pipe[1]);
  }
  close(err_pipe[1]);
  if (pid < 0) {
    close(err_pipe[0]);
    return machine::SwapRun::kCannotRun;
  }
  // Whatever ends the wait (the shell, a script's time-out, the window
  // closed) leaves no shell behind.
  struct Child {
    pid_t pid;
    int& master;
    bool reaped = false;
    int status = 0;
    ~Child() {
      if (master >= 0) close(master);
      master = -1;
      if (!reaped) {
        kill(pid, SIGHUP);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
  } child{pid, master_};
  master_ = master;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!ExecSucceeded(err_pipe[0])) return machine::SwapRun::kCannotRun;

  last_pump_ = std::chrono::steady_clock::now();
  char buf[4096];
  auto drain = [&] {
    for (;;) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        terminal_.Write(std::string_view(buf, size_t(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;  // false: the terminal's other side is gone
    }
  };
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, kPollMs);
    bool open = drain();
    if (waitpid(pid, &child.status, WNOHANG) == pid) {
      child.reaped = true;
      drain();
      break;
    }
    if (!open) {
      while (waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
      }
      child.reaped = true;
      break;
    }
    Pump();
  }
  return ExitCode(child.status);
}

}  // namespace host
