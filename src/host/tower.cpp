#include "host/tower.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/disk_slots.h"
#include "host/feeder.h"
#include "host/progress.h"
#include "host/sha256.h"

namespace fs = std::filesystem;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_tower_signal = 0;
void OnTowerSignal(int signo) { g_tower_signal = signo; }

// The first message number that is a failure rather than a prompt.
constexpr long kFirstFailureMessage = 28;
// The program's prompts for a target disk: the drive waits for one.
constexpr long kTargetHoldsFiles = 71;
constexpr long kInsertTarget = 22, kInsertNextTarget = 24, kInsertSource = 21;

// The value of "key" in one JSON line of the progress stream: a string
// (unescaped) or the text of a number; nullopt when it is not there.
std::optional<std::string> Field(const std::string& line, const std::string& key) {
  const std::string mark = "\"" + key + "\":";
  size_t at = line.find(mark);
  if (at == std::string::npos) return std::nullopt;
  at += mark.size();
  std::string out;
  if (at < line.size() && line[at] == '"') {
    for (size_t i = at + 1; i < line.size(); ++i) {
      if (line[i] == '"') return out;
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        out += line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i];
      } else {
        out += line[i];
      }
    }
    return out;
  }
  while (at < line.size() && line[at] != ',' && line[at] != '}') out += line[at++];
  return out;
}

long Number(const std::optional<std::string>& s, long otherwise = -1) {
  if (!s || s->empty()) return otherwise;
  char* end = nullptr;
  const long v = std::strtol(s->c_str(), &end, 10);
  return end && *end == 0 ? v : otherwise;
}

// `s` as a JSON string, quotes included.
std::string Quoted(const std::string& s) {
  const std::string one = JsonLine("").Str("v", s).Text();
  const size_t at = one.find("\"v\":") + 4;
  return one.substr(at, one.size() - 1 - at);
}

std::string NowUtc() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

const char* PacingName(machine::Pacing p) {
  return p == machine::Pacing::kWarp ? "warp" : p == machine::Pacing::kReal ? "real" : "turbo";
}

const char* const kDriveTypeNames[] = {"none", "360K", "1.2M", "720K", "1.44M", "2.88M"};

// What every program of the tower is given of the tower's own options.
std::vector<std::string> CommonArgs(const Options& o) {
  std::vector<std::string> a{"--headless"};
  if (o.program_dir) a.push_back("--program-dir=" + *o.program_dir);
  for (const Mount& m : o.mounts) {
    std::string v = std::string(1, m.letter) + "=" + fs::absolute(m.dir).string();
    if (m.kind == machine::DosMount::Kind::kNetwork) v += ",net";
    if (m.kind == machine::DosMount::Kind::kCdRom) v += ",cdrom";
    a.push_back("--mount=" + v);
  }
  a.push_back("--xms=" + std::to_string(o.xms_kb));
  a.push_back("--conventional=" + std::to_string(o.conventional_kb));
  if (o.comspec) a.push_back("--comspec=" + *o.comspec);
  return a;
}

// A child of the tower: this executable with `args`, its standard input and
// output /dev/null, its standard error `err_fd` (-1: the tower's own), in a
// process group of its own so that a signal reaches it once, from the tower.
pid_t Spawn(const std::string& self, const std::vector<std::string>& args, int err_fd) {
  std::vector<std::string> store{self};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (err_fd >= 0) dup2(err_fd, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

int CodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

struct Target {
  std::string name;                 // as given on the command line
  bool device = false;              // a drive: one program copies disk after disk
  std::vector<std::string> disks;   // an image target: its disks, one program each
  size_t next = 0;
  pid_t pid = -1;
  int err_fd = -1;
  std::string partial;  // of the line being read
  // The disk under way.
  bool in_disk = false;
  std::string disk;
  Clock::time_point disk_start;
  long error_message = 0;
  std::string error_text, last_note;
  std::string state = "waiting";
  long cylinder = -1, cylinders = 0;
  unsigned good = 0, bad = 0;
  std::vector<std::string> good_disks;
  bool stop_sent = false;
};

class Tower {
 public:
  Tower(const Options& o, std::string self) : o_(o), self_(std::move(self)) {}
  int Run();

 private:
  std::string ReadSource();
  void Start(Target& t);
  bool MayStartMore() const;
  unsigned UnderWay() const;
  void OnLine(Target& t, const std::string& line);
  void BeginDisk(Target& t, const std::string& disk);
  void EndDisk(Target& t, int code);
  void Stop(Target& t, int signo);
  void StopWaitingDrives();
  void ReadFrom(Target& t);
  void Reap();
  void Draw(bool force);
  void Emit(const std::string& line);
  void Summary();

  const Options& o_;
  const std::string self_;
  std::string temp_dir_, source_;
  std::vector<Target> targets_;
  bool json_ = false, panel_ = false, quitting_ = false;
  int forwarded_ = 0;
  int log_fd_ = -1;
  unsigned good_ = 0, bad_ = 0, abandoned_ = 0;
  int first_failure_ = 0;
  Clock::time_point start_ = Clock::now(), last_draw_{};
  unsigned panel_lines_ = 0;
};

// The source, read once into an ImageDisk file of the tower's own by the
// program itself, so that every kind of source the program takes is taken
// here, a drive included, and each target's program reads a file.
std::string Tower::ReadSource() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trevilon-tower-XXXXXX";
  if (!mkdtemp(dir_pattern.data())) return "--tower: cannot make a temporary directory: " + std::string(std::strerror(errno));
  temp_dir_ = dir_pattern;
  source_ = temp_dir_ + "/source.imd";
  // As fast as the source allows: a drive sets its own pace.
  std::vector<std::string> args = CommonArgs(o_);
  // The source's drive type holds the image too.
  for (const char* opt : {"--drive-a=", "--drive-b="})
    if (o_.drive_type_given[0]) args.push_back(opt + std::string(kDriveTypeNames[o_.drive_type[0]]));
  args.insert(args.end(), {"--progress=off", "--set=21=0", "--set=22=0", "--set=25=0", "--disk-a=" + *o_.tower,
                           "--disk-b=blank:" + source_, "/AC", "/C2", "/E-"});
  // What it says is kept, and shown only when the source cannot be had.
  const std::string said = temp_dir_ + "/source.log";
  const int said_fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = Spawn(self_, args, said_fd);
  if (said_fd >= 0) close(said_fd);
  if (pid < 0) return "--tower: cannot start the program: " + std::string(std::strerror(errno));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "--tower: lost the program reading the source";
    if (g_tower_signal && !forwarded_) kill(pid, forwarded_ = g_tower_signal);
  }
  const int code = CodeOf(status);
  if (code != 0 || !fs::exists(source_)) {
    if (std::FILE* f = std::fopen(said.c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) std::fwrite(buf, 1, n, stderr);
      std::fclose(f);
    }
    first_failure_ = code ? code : 2;
    return "--tower: the source " + *o_.tower + " could not be read (exit code " + std::to_string(code) + ")";
  }
  return "";
}

bool Tower::MayStartMore() const {
  if (g_tower_signal || quitting_) return false;
  return !o_.copies || good_ + UnderWay() < *o_.copies;
}

unsigned Tower::UnderWay() const {
  unsigned n = 0;
  for (const Target& t : targets_) n += t.in_disk;
  return n;
}

void Tower::Emit(const std::string& line) {
  if (json_) std::fprintf(stderr, "%s\n", line.c_str());
}

void Tower::Start(Target& t) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = CommonArgs(o_);
  if (o_.pacing_given) args.push_back(std::string("--pacing=") + PacingName(o_.pacing));
  for (int d = 0; d < 2; ++d)
    if (o_.drive_type_given[d])
      args.push_back(std::string("--drive-") + char('a' + d) + "=" + kDriveTypeNames[o_.drive_type[d]]);
  if (o_.answer) args.push_back(std::string("--answer=") + (*o_.answer ? "yes" : "no"));
  args.push_back("--progress=json");
  for (const Options::Setting& s : o_.settings) args.push_back("--set=" + std::to_string(s.key) + "=" + s.value);
  args.push_back("--disk-a=" + source_);
  if (t.device) {
    // The program's own series: repeat, and prompts that wait for the disk
    // to change, so each disk is copied once as it goes in.
    args.insert(args.end(), {"--set=22=1", "--set=24=1", "--disk-b=" + t.name, "/AC", "/C1", "/E-"});
  } else {
    BeginDisk(t, t.disks[t.next++]);
    args.insert(args.end(), {"--disk-b=" + t.disk, "/AC", "/C2", "/E-"});
  }
  t.pid = Spawn(self_, args, fds[1]);
  close(fds[1]);
  t.err_fd = fds[0];
  t.stop_sent = false;
  if (t.pid < 0) {
    close(t.err_fd);
    t.err_fd = -1;
    if (t.in_disk) EndDisk(t, 2);
  }
}

void Tower::BeginDisk(Target& t, const std::string& disk) {
  t.in_disk = true;
  t.disk = disk;
  t.disk_start = Clock::now();
  t.error_message = 0;
  t.error_text.clear();
  t.last_note.clear();
  t.cylinder = -1;
  t.cylinders = 0;
  t.state = "waiting";
}

// The disk under way has ended with the program's `code` for it.
void Tower::EndDisk(Target& t, int code) {
  if (!t.in_disk) return;
  t.in_disk = false;
  const bool signalled = code == 128 + SIGINT || code == 128 + SIGTERM;
  std::string result = code == 0 && t.error_message == 0 ? "good" : signalled ? "abandoned" : "refused";
  if (result == "good" && code == 0 && t.error_message) code = int(t.error_message);
  std::string reason;
  if (result == "refused") {
    reason = !t.error_text.empty() ? "message " + std::to_string(t.error_message) + ": " + t.error_text
             : !t.last_note.empty() ? t.last_note
                                    : "exit code " + std::to_string(code);
    if (code == 0) code = int(t.error_message);
  }
  std::string file = t.disk.rfind("blank:", 0) == 0 ? t.disk.substr(6) : t.disk;
  std::string sha;
  if (result == "good" && !t.device) {
    sha = Sha256OfFile(file);
    if (sha.empty()) {
      result = "refused";
      reason = file + " was not written";
      code = 2;
    }
  }
  // A new disk that was not finished is not left behind looking like one.
  if (result == "abandoned" && t.disk.rfind("blank:", 0) == 0) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  if (result == "good") {
    ++good_;
    ++t.good;
    t.good_disks.push_back(t.device ? "disk " + std::to_string(t.good + t.bad) : file);
    t.state = "done";
  } else {
    ++t.bad;
    if (result == "abandoned") ++abandoned_; else ++bad_;
    t.state = result;
    if (!first_failure_) first_failure_ = code;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t.disk_start).count();
  const std::string name = t.device ? "disk " + std::to_string(t.good + t.bad) : file;
  JsonLine j("disk");
  j.Str("time", NowUtc()).Str("drive", t.name).Str("disk", name);
  j.Str("result", result).Num("exit", code);
  if (!reason.empty()) j.Str("reason", reason);
  if (!sha.empty()) j.Str("sha256", sha);
  j.Fixed("seconds", seconds, 1);
  const std::string line = j.Text() + "\n";
  if (log_fd_ >= 0 && write(log_fd_, line.data(), line.size()) != ssize_t(line.size()))
    std::fprintf(stderr, "trevilon: --tower-log %s: %s\n", o_.tower_log->c_str(), std::strerror(errno));
  if (json_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  } else if (!panel_) {
    std::fprintf(stderr, "trevilon: %s: %s: %s%s%s\n", t.name.c_str(), name.c_str(), result.c_str(),
                 reason.empty() ? "" : ": ", reason.c_str());
  }
}

void Tower::Stop(Target& t, int signo) {
  if (t.pid > 0 && !t.stop_sent) {
    kill(t.pid, signo);
    t.stop_sent = true;
  }
}

// Drives waiting for a disk are stopped, with nothing half done, once no
// more copies are wanted: they would otherwise wait for a disk forever.
void Tower::StopWaitingDrives() {
  if (MayStartMore()) return;
  for (Target& t : targets_)
    if (t.device && !t.in_disk) Stop(t, SIGTERM);
}

void Tower::OnLine(Target& t, const std::string& line) {
  if (line.empty() || line[0] != '{') {
    if (!json_ && !panel_) std::fprintf(stderr, "%s: %s\n", t.name.c_str(), line.c_str());
    return;
  }
  // Its events go on with the target's name in front.
  if (json_) Emit("{\"target\":" + Quoted(t.name) + "," + line.substr(1));
  const std::string event = Field(line, "event").value_or("");
  const bool target_side = Field(line, "drive").value_or("") == "B:";
  if (event == "pass" || event == "cylinder") {
    const std::string op = Field(line, "operation").value_or("");
    if (!target_side) {
      t.state = "loading";
    } else {
      if (t.device && !t.in_disk && op != "reading") BeginDisk(t, "");
      t.state = op == "formatting" ? "formatting" : op == "verifying" ? "verifying" : "writing";
    }
    if (event == "cylinder" && target_side) {
      t.cylinder = Number(Field(line, "cylinder"));
      t.cylinders = Number(Field(line, "cylinders"), 0);
    }
  } else if (event == "message") {
    const long n = Number(Field(line, "number"), 0);
    if (n == kInsertTarget || n == kInsertNextTarget || n == kInsertSource) {
      if (t.device && n == kInsertNextTarget) {
        EndDisk(t, 0);
        StopWaitingDrives();
      }
      if (!t.in_disk || !t.device) t.state = t.in_disk ? t.state : "waiting";
    } else if (n >= kFirstFailureMessage) {
      if (t.device && !t.in_disk) BeginDisk(t, "");
      // The last one is what ended the disk; the question about a target
      // with files is no failure when it is answered yes.
      if (n != kTargetHoldsFiles || !t.error_message) {
        t.error_message = n;
        t.error_text = Field(line, "text").value_or("");
      }
    }
  } else if (event == "sector_error") {
    // A sector the target did not take ends the disk as not good, whether
    // the copy stopped there or went past it.
    if (target_side) {
      if (t.device && !t.in_disk) BeginDisk(t, "");
      t.error_message = Number(Field(line, "message"), kFirstFailureMessage);
      t.error_text = Field(line, "text").value_or("");
    }
  } else if (event == "answer") {
    if (t.error_message == kTargetHoldsFiles && Number(Field(line, "button"), 0) == 1) t.error_message = 0;
  } else if (event == "note") {
    t.last_note = Field(line, "text").value_or("");
  }
}

void Tower::ReadFrom(Target& t) {
  char buf[8192];
  const ssize_t n = read(t.err_fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    close(t.err_fd);
    t.err_fd = -1;
    return;
  }
  t.partial.append(buf, size_t(n));
  for (size_t nl; (nl = t.partial.find('\n')) != std::string::npos;) {
    const std::string line = t.partial.substr(0, nl);
    t.partial.erase(0, nl + 1);
    OnLine(t, line);
  }
}

void Tower::Reap() {
  for (Target& t : targets_) {
    if (t.pid <= 0) continue;
    int status = 0;
    if (waitpid(t.pid, &status, WNOHANG) != t.pid) continue;
    // What it said last comes before its end.
    while (t.err_fd >= 0) ReadFrom(t);
    if (!t.partial.empty()) OnLine(t, t.partial);
    t.partial.clear();
    t.pid = -1;
    const int code = CodeOf(status);
    EndDisk(t, code);
    StopWaitingDrives();
    if (!t.device && t.next < t.disks.size() && MayStartMore()) Start(t);
    else if (t.device && !t.stop_sent && code != 0 && !first_failure_) first_failure_ = code;
  }
  // Another target may start once a copy it waited for has failed.
  for (Target& t : targets_)
    if (t.pid <= 0 && !t.device && t.next < t.disks.size() && MayStartMore()) Start(t);
}

std::string Clocked(double seconds) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u:%02u", unsigned(seconds) / 60, unsigned(seconds) % 60);
  return buf;
}

void Tower::Draw(bool force) {
  if (!panel_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  std::string out;
  if (panel_lines_) out += "\x1b[" + std::to_string(panel_lines_) + "A";
  out += "\r\x1b[J";
  for (const Target& t : targets_) {
    char line[256];
    const std::string cyl = t.cylinder >= 0 && t.in_disk ? std::to_string(t.cylinder) + "/" + std::to_string(t.cylinders) : "-";
    const std::string time = t.in_disk ? Clocked(std::chrono::duration<double>(now - t.disk_start).count()) : "-";
    std::snprintf(line, sizeof line, "%-28.28s %-10s cyl %-7s %6s  good %u  bad %u\n", t.name.c_str(),
                  t.pid > 0 || t.in_disk ? t.state.c_str() : (t.state == "waiting" ? "idle" : t.state.c_str()),
                  cyl.c_str(), time.c_str(), t.good, t.bad);
    out += line;
  }
  const double hours = std::chrono::duration<double>(now - start_).count() / 3600.0;
  char total[160];
  std::snprintf(total, sizeof total, "total: %u good, %u bad, %u under way, %.0f copies an hour%s\n", good_,
                bad_ + abandoned_, UnderWay(), hours > 0 ? good_ / hours : 0.0,
                quitting_ ? " (ending after the disks under way)" : "");
  out += total;
  panel_lines_ = unsigned(targets_.size()) + 1;
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void Tower::Summary() {
  for (const Target& t : targets_) {
    std::string good;
    for (const std::string& d : t.good_disks) good += (good.empty() ? "" : ", ") + d;
    std::fprintf(stderr, "trevilon: %s: %u good, %u not%s%s\n", t.name.c_str(), t.good, t.bad,
                 good.empty() ? "" : "; good: ", good.c_str());
  }
}

// The terminal's keys one at a time, without echo, for q; restored at the end.
class RawKeys {
 public:
  RawKeys() {
    if (isatty(0) != 1 || tcgetattr(0, &old_) != 0) return;
    termios raw = old_;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    on_ = tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawKeys() {
    if (on_) tcsetattr(0, TCSANOW, &old_);
  }
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;
  bool On() const { return on_; }

 private:
  termios old_{};
  bool on_ = false;
};

int Tower::Run() {
  json_ = o_.progress == "json";
  panel_ = !json_ && isatty(2) == 1 && (o_.progress.empty() || o_.progress == "status");
  for (const std::string& spec : o_.program_args) {
    Target t;
    t.name = spec;
    t.device = IsDevicePath(spec);
    if (!t.device) {
      if (std::string err = ParseFeedList(spec, &t.disks); !err.empty()) {
        std::fprintf(stderr, "trevilon: --tower target %s: %s\n", spec.c_str(), err.c_str());
        return 2;
      }
      for (const std::string& d : t.disks)
        if (d.rfind("blank:", 0) == 0) {
          const fs::path dir = fs::path(d.substr(6)).parent_path();
          std::error_code ec;
          if (!dir.empty()) fs::create_directories(dir, ec);
          if (ec) {
            std::fprintf(stderr, "trevilon: --tower target %s: cannot make %s: %s\n", spec.c_str(),
                         dir.string().c_str(), ec.message().c_str());
            return 2;
          }
        }
    }
    for (const Target& other : targets_)
      if (other.name == spec) {
        std::fprintf(stderr, "trevilon: --tower: the target %s is named twice\n", spec.c_str());
        return 2;
      }
    targets_.push_back(std::move(t));
  }
  if (o_.tower_log) {
    log_fd_ = open(o_.tower_log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd_ < 0) {
      std::fprintf(stderr, "trevilon: --tower-log %s: %s\n", o_.tower_log->c_str(), std::strerror(errno));
      return 2;
    }
  }
  struct sigaction sa {}, old_int {}, old_term {};
  sa.sa_handler = OnTowerSignal;
  sigemptyset(&sa.sa_mask);
  g_tower_signal = 0;
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  int code = 0;
  bool started = false;  // no drive was given a disk when the source failed
  if (std::string err = ReadSource(); !err.empty()) {
    std::fprintf(stderr, "trevilon: %s\n", err.c_str());
    code = g_tower_signal ? 128 + g_tower_signal : (first_failure_ ? first_failure_ : 2);
  } else {
    started = true;
    std::optional<RawKeys> keys;
    if (panel_) keys.emplace();
    for (Target& t : targets_)
      if (t.device || MayStartMore()) Start(t);
    for (;;) {
      if (g_tower_signal && !forwarded_) {
        // Every program ends its disk as the signal asks: the work under way
        // is abandoned and no disk it held is said to be good.
        forwarded_ = g_tower_signal;
        for (Target& t : targets_) Stop(t, forwarded_);
      }
      std::vector<pollfd> fds;
      std::vector<Target*> owners;
      for (Target& t : targets_)
        if (t.err_fd >= 0) {
          fds.push_back({t.err_fd, POLLIN, 0});
          owners.push_back(&t);
        }
      const bool reading_keys = keys && keys->On();
      if (reading_keys) fds.push_back({0, POLLIN, 0});
      bool running = false;
      for (const Target& t : targets_) running |= t.pid > 0;
      if (!running) break;
      if (poll(fds.data(), nfds_t(fds.size()), 100) > 0) {
        for (size_t i = 0; i < owners.size(); ++i)
          if (fds[i].revents) ReadFrom(*owners[i]);
        if (reading_keys && fds.back().revents) {
          char ch = 0;
          if (read(0, &ch, 1) == 1 && (ch == 'q' || ch == 'Q') && !quitting_) {
            quitting_ = true;
            // A drive that waits for a disk ends now; one at work finishes it.
            for (Target& t : targets_)
              if (t.device && !t.in_disk) Stop(t, SIGTERM);
          }
        }
      }
      Reap();
      Draw(false);
    }
    Draw(true);
    if (forwarded_) code = 128 + forwarded_;
    else if (first_failure_) code = first_failure_;
  }
  if (json_) {
    JsonLine end("tower_end");
    end.Num("exit", code).Num("good", good_).Num("refused", bad_).Num("abandoned", abandoned_);
    std::fprintf(stderr, "%s\n", end.Text().c_str());
  } else if (started) {
    Summary();
    std::fprintf(stderr, "trevilon: tower: %u good, %u refused, %u abandoned%s\n", good_, bad_, abandoned_,
                 forwarded_ ? (forwarded_ == SIGINT ? " (interrupted)" : " (terminated)") : "");
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (log_fd_ >= 0) close(log_fd_);
  std::error_code ec;
  if (!temp_dir_.empty()) fs::remove_all(temp_dir_, ec);
  return code;
}

}  // namespace

int RunTower(const Options& o, const std::string& self) {
  Tower tower(o, self);
  return tower.Run();
}

}  // namespace host
