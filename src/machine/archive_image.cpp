// Image archives through trevilon-dsk (src/archive), a child process that
// runs libdsk: what libdsk does with a file from a stranger, a crash or an
// endless loop included, stays in the child. The parent execs it with the
// file, reads its track stream within a time limit and a size limit, and
// checks every byte of it before a medium is built: a child that dies, hangs
// or sends anything malformed is an error like any other unreadable image.
//
// The stream (both ways):
//   "TRVDSK1\n"
//   'D' len name[len] writable     the libdsk driver (1 to 32 of a-z 0-9)
//   'T' cyl head mode count, then per sector: c h r n flags len16 data[len]
//       cyl < 86 and head < 2, each side once; mode: rate code (0-3), 0x80 FM;
//       flags: 1 deleted, 2 data CRC error, 4 no data (then len 0, else
//       len = 128 << n, n <= 7); a track's data at most a revolution's
//   'Z' tracks16                   the number of 'T' records, then nothing
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "machine/byte_reader.h"
#include "machine/disk_formats.h"

namespace machine {

namespace {

constexpr char kMagic[] = "TRVDSK1\n";
constexpr size_t kMagicBytes = 8;
// A full stream: 86 cylinders, two sides, a revolution each, with headers.
constexpr size_t kMaxStreamBytes = 6 * 1024 * 1024;
constexpr size_t kMaxErrorBytes = 4096;

std::string helper_override;
int helper_timeout_ms = 10000;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The helper's own message is its last line; libdsk may have written
// lines of its own before it.
std::string LastLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  size_t nl = s.rfind('\n');
  std::string line = nl == std::string::npos ? s : s.substr(nl + 1);
  std::string clean;
  for (char c : line) clean += (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) ? c : '?';
  return clean.substr(0, 200);
}

struct HelperResult {
  bool ran = false;  // started and ended by itself with status 0
  std::vector<uint8_t> out;
  std::string error;  // one line saying what went wrong
};

// Runs the helper with `args`, `input` on its standard input; its standard
// output up to kMaxStreamBytes. A helper past the time limit is killed.
HelperResult RunHelper(const std::vector<std::string>& args, const std::vector<uint8_t>& input) {
  HelperResult result;
  std::string exe = ArchiveHelperPath();
  if (exe.empty()) {
    result.error = "needs trevilon-dsk to read image archives, and it is not installed beside the program";
    return result;
  }
  std::vector<std::string> argv_s = {exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pair[2], out_pipe[2], err_pipe[2];
  // A socket for the input: a helper that dies early gives EPIPE on a send
  // with MSG_NOSIGNAL, where a pipe would raise SIGPIPE in this process.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    result.error = "cannot start trevilon-dsk: " + std::string(std::strerror(errno));
    return result;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pair[0]);
    close(in_pair[1]);
    result.error = "cannot start trevilon-dsk: " + std::string(std::strerror(errno));
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(in_pair[0]);
    close(in_pair[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    result.error = "cannot start trevilon-dsk: " + std::string(std::strerror(errno));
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
    result.error = "cannot start trevilon-dsk: " + std::string(std::strerror(errno));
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
  const int64_t deadline = NowMs() + helper_timeout_ms;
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
        if (result.out.size() + size_t(k) > kMaxStreamBytes) {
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
    result.error = timed_out ? "the archive reader did not finish within " +
                                   std::to_string(helper_timeout_ms / 1000) + " s"
                             : "the archive reader sent more than a diskette holds";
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
      result.error = "the archive reader did not finish within " + std::to_string(helper_timeout_ms / 1000) + " s";
      return result;
    }
    usleep(1000);
  }
  if (WIFSIGNALED(status)) {
    result.error = "the archive reader failed on it (signal " + std::to_string(WTERMSIG(status)) + ")";
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      result.error = "cannot run trevilon-dsk";
    else
      result.error = err_text.empty() ? "the archive reader failed on it" : LastLine(err_text);
    return result;
  }
  result.ran = true;
  return result;
}

struct ArchiveStamp {
  int64_t mtime_ns = 0;
  int64_t size = -1;
  ArchiveInfo info;
};
// What each archive loaded was, so that saving it knows its type without
// reading it again (as long as the file is the one loaded).
std::map<std::string, ArchiveStamp> known_archives;

bool StampOf(const std::string& path, ArchiveStamp* s) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  s->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s->size = int64_t(st.st_size);
  return true;
}

void Remember(const std::string& path, const ArchiveInfo& info) {
  ArchiveStamp s;
  if (!StampOf(path, &s)) return;
  s.info = info;
  known_archives[path] = s;
}

// libdsk names one data rate for a whole disk and some of its drivers guess
// it (TeleDisk's gives 500 kbit/s for a 2.88 MB disk): a track whose
// sectors cannot pass under the head in one revolution at that rate was
// recorded at a higher one, the lowest that holds them.
uint8_t RateThatHolds(const ImageTrack& t) {
  auto holds = [&](uint8_t rate) {
    uint64_t need = mfm::kPreamble;
    for (const Sector& s : t.sectors)
      need += mfm::SectorBytes(uint32_t(s.no_data ? 0 : s.data.size()), 1, mfm::Gap2ForRate(rate));
    // Bytes a 300 rpm revolution holds: 200 ms of 16-cell bytes.
    return need * mfm::kCellsPerByte <= uint64_t(RateBitsPerSecond(rate)) * 2 / 5;
  };
  if (holds(t.rate)) return t.rate;
  for (uint8_t rate : {kRate250, kRate500, kRate1000})
    if (RateBitsPerSecond(rate) > RateBitsPerSecond(t.rate) && holds(rate)) return rate;
  return t.rate;
}

}  // namespace

void SetArchiveHelper(const std::string& path) { helper_override = path; }
void SetArchiveHelperTimeoutMs(int ms) { helper_timeout_ms = ms; }

std::string ArchiveHelperPath() {
  namespace fs = std::filesystem;
  if (!helper_override.empty()) return helper_override;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  for (fs::path p : {self.parent_path() / "trevilon-dsk", self.parent_path() / ".." / "lib" / "trevilon" / "trevilon-dsk"})
    if (access(p.c_str(), X_OK) == 0) return p.lexically_normal().string();
  return "";
}

namespace {

// The stream's tracks as they are numbered in it (rates as sent).
bool ParseArchiveStream(const std::vector<uint8_t>& bytes, ArchiveInfo* info, std::vector<ImageTrack>* out,
                        std::string* error) {
  auto bad = [&](const std::string& what) {
    SetError(error, "the archive reader's answer is malformed (" + what + ")");
    return false;
  };
  if (bytes.size() < kMagicBytes || std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0) return bad("no signature");
  ByteReader in(bytes);
  std::vector<uint8_t> skip;
  in.Bytes(kMagicBytes, &skip);
  uint8_t tag, len, writable;
  std::vector<uint8_t> name;
  if (!in.Byte(&tag) || tag != 'D' || !in.Byte(&len) || len == 0 || len > 32 || !in.Bytes(len, &name) ||
      !in.Byte(&writable) || writable > 1)
    return bad("no format record");
  ArchiveInfo got;
  for (uint8_t c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return bad("format name");
    got.type += char(c);
  }
  got.writable = writable == 1;
  std::vector<ImageTrack> tracks;
  std::vector<bool> seen(size_t(kMaxCylinders) * kMaxHeads, false);
  const uint32_t max_track_bytes = MaxTrackBytes();
  for (;;) {
    if (!in.Byte(&tag)) return bad("cut short");
    if (tag == 'Z') break;
    if (tag != 'T') return bad("unknown record");
    uint8_t cyl, head, mode, count;
    if (!in.Byte(&cyl) || !in.Byte(&head) || !in.Byte(&mode) || !in.Byte(&count)) return bad("track cut short");
    if (cyl >= kMaxCylinders || head >= kMaxHeads || (mode & 0x7C) != 0) return bad("track header");
    size_t side = size_t(cyl) * kMaxHeads + head;
    if (seen[side]) return bad("track twice");
    seen[side] = true;
    ImageTrack t;
    t.cylinder = cyl;
    t.head = head;
    t.rate = mode & 3;
    t.mfm = (mode & 0x80) == 0;
    uint32_t track_bytes = 0;
    for (int i = 0; i < count; ++i) {
      Sector s;
      uint8_t flags;
      uint16_t size;
      if (!in.Byte(&s.c) || !in.Byte(&s.h) || !in.Byte(&s.r) || !in.Byte(&s.n) || !in.Byte(&flags) ||
          !in.Word(&size))
        return bad("sector cut short");
      if (s.n > 7 || flags > 7) return bad("sector header");
      s.deleted = flags & 1;
      s.data_crc_error = flags & 2;
      s.no_data = flags & 4;
      if (s.no_data ? size != 0 : size != (128u << s.n)) return bad("sector length");
      track_bytes += size;
      if (track_bytes > max_track_bytes) return bad("more data on a track than a revolution holds");
      if (!in.Bytes(size, &s.data)) return bad("sector data cut short");
      t.sectors.push_back(std::move(s));
    }
    tracks.push_back(std::move(t));
  }
  uint16_t total;
  if (!in.Word(&total) || total != tracks.size()) return bad("track count");
  if (!in.AtEnd()) return bad("bytes after the end");
  if (tracks.empty()) {
    SetError(error, "the archive holds no tracks");
    return false;
  }
  if (info) *info = got;
  *out = std::move(tracks);
  return true;
}

// Whether two streams hold the same sectors on the same tracks: IDs, marks
// and data (the rates libdsk reports back may be its guess).
bool SameSectors(const std::vector<ImageTrack>& a, const std::vector<ImageTrack>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].cylinder != b[i].cylinder || a[i].head != b[i].head || a[i].sectors.size() != b[i].sectors.size())
      return false;
    for (size_t k = 0; k < a[i].sectors.size(); ++k) {
      const Sector &x = a[i].sectors[k], &y = b[i].sectors[k];
      if (x.c != y.c || x.h != y.h || x.r != y.r || x.n != y.n || x.deleted != y.deleted ||
          x.data_crc_error != y.data_crc_error || x.no_data != y.no_data || x.data != y.data)
        return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Disk> DiskFromArchiveStream(const std::vector<uint8_t>& bytes, ArchiveInfo* info,
                                            std::string* error) {
  std::vector<ImageTrack> tracks;
  if (!ParseArchiveStream(bytes, info, &tracks, error)) return nullptr;
  for (ImageTrack& t : tracks) t.rate = RateThatHolds(t);
  return DiskFromImageTracks(std::move(tracks));
}

std::vector<uint8_t> DiskToArchiveStream(const Disk& disk, const std::string& type) {
  std::vector<uint8_t> out(kMagic, kMagic + kMagicBytes);
  out.push_back('D');
  out.push_back(uint8_t(type.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(1);
  // 48 tpi media are numbered by their own tracks, as the archives do
  // (the same rule as the ImageDisk saver).
  bool wide = disk.Form() == FormFactor::k525;
  uint8_t top = 0;
  for (const Track& t : disk.Tracks()) {
    if (t.cylinder % 2 != 0 || t.rate == kRate500 || t.rate == kRate1000) wide = false;
    top = std::max(top, t.cylinder);
  }
  if (top > 84) wide = false;
  uint16_t tracks = 0;
  for (const Track& t : disk.Tracks()) {
    std::vector<const Sector*> secs;
    for (const Sector& s : t.sectors)
      if (!s.id_crc_error) secs.push_back(&s);
    if (secs.size() > 255) secs.resize(255);
    out.push_back('T');
    out.push_back(uint8_t(wide ? t.cylinder / 2 : t.cylinder));
    out.push_back(t.head);
    out.push_back(t.rate & 3);
    out.push_back(uint8_t(secs.size()));
    for (const Sector* s : secs) {
      uint8_t n = std::min<uint8_t>(s->n, 7);
      out.push_back(s->c);
      out.push_back(s->h);
      out.push_back(s->r);
      out.push_back(n);
      out.push_back(uint8_t((s->deleted ? 1 : 0) | (s->data_crc_error ? 2 : 0) | (s->no_data ? 4 : 0)));
      if (s->no_data) {
        Put16(out, 0);
        continue;
      }
      std::vector<uint8_t> data(size_t(128) << n, 0);
      std::copy_n(s->data.begin(), std::min(data.size(), s->data.size()), data.begin());
      Put16(out, uint16_t(data.size()));
      out.insert(out.end(), data.begin(), data.end());
    }
    ++tracks;
  }
  out.push_back('Z');
  Put16(out, tracks);
  return out;
}

std::unique_ptr<Disk> LoadArchive(const std::string& path, ArchiveInfo* info, std::string* error) {
  HelperResult r = RunHelper({"read", path}, {});
  if (!r.ran) {
    SetError(error, r.error);
    return nullptr;
  }
  ArchiveInfo got;
  auto disk = DiskFromArchiveStream(r.out, &got, error);
  if (!disk) return nullptr;
  Remember(path, got);
  if (info) *info = got;
  return disk;
}

namespace {

// Whether the file system of `path` has `bytes` free for an unprivileged
// writer (true when that cannot be told).
bool FileSystemHolds(const std::string& path, size_t bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return true;
  return uint64_t(fs.f_bavail) * fs.f_frsize >= bytes;
}

}  // namespace

bool SaveArchive(const Disk& disk, const std::string& named, const std::string& type, std::string* error) {
  const std::string path = FileBehind(named);
  std::string name;
  int fd = CreateFileBeside(path, &name, error);
  if (fd < 0) return false;
  close(fd);
  const std::vector<uint8_t> stream = DiskToArchiveStream(disk, type);
  HelperResult r = RunHelper({"write", type, name.c_str()}, stream);
  bool ok = r.ran;
  std::string why = r.error;
  // What libdsk wrote must read back as what was sent before it replaces
  // the old file: a writer that drops or garbles a sector keeps it.
  if (ok) {
    HelperResult back = RunHelper({"read", name.c_str()}, {});
    std::vector<ImageTrack> sent, got;
    std::string parse_error;
    ArchiveInfo info;
    if (!back.ran || !ParseArchiveStream(stream, nullptr, &sent, &parse_error) ||
        !ParseArchiveStream(back.out, &info, &got, &parse_error) || info.type != type || !SameSectors(sent, got)) {
      ok = false;
      why = "libdsk did not write the disk as it is (the file is left as it was)";
    }
  }
  // The helper wrote the file; it reaches the disk before it replaces the old one.
  if (ok) {
    fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      why = std::strerror(errno);
    } else {
      if (fsync(fd) != 0) {
        ok = false;
        why = std::strerror(errno);
      }
      close(fd);
    }
  }
  if (ok && std::rename(name.c_str(), path.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    unlink(name.c_str());
    // libdsk does not say why a write went wrong; a file system that could
    // not hold the disk's data is the likeliest reason, and the one to name.
    if (!FileSystemHolds(path, stream.size()))
      why = std::string(std::strerror(ENOSPC)) + " (the file is left as it was)";
    SetError(error, "cannot write " + path + ": " + why);
    return false;
  }
  ArchiveInfo info{type, true};
  Remember(named, info);
  return true;
}

bool ConvertArchiveToImd(const std::string& path, const std::string& imd, std::string* error) {
  HelperResult r = RunHelper({"imd", path, imd}, {});
  if (!r.ran) {
    unlink(imd.c_str());
    SetError(error, r.error);
  }
  return r.ran;
}

// The type of the archive at `path`, from the load that read it when the
// file is unchanged since, else by asking the helper again.
bool ArchiveInfoOf(const std::string& path, ArchiveInfo* info) {
  ArchiveStamp now;
  if (!StampOf(path, &now)) return false;
  auto it = known_archives.find(path);
  if (it != known_archives.end() && it->second.mtime_ns == now.mtime_ns && it->second.size == now.size) {
    *info = it->second.info;
    return true;
  }
  std::string error;
  return LoadArchive(path, info, &error) != nullptr;
}

}  // namespace machine
