// How a headless run reports itself on standard error: the status line on a
// terminal (a pseudo-terminal opened here), one line or one JSON object a
// cylinder with --progress, the sector error of an ImageDisk source with a
// bad sector, and nothing of it without a terminal or the option.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A 1.44 MB FAT12 disk with one file on it.
std::string SourceDisk(const std::string& dir) {
  const std::string img = dir + "/src.img", txt = dir + "/data.txt";
  EXPECT_EQ(Shell("mkfs.fat -C " + img + " 1440"), 0);
  std::ofstream(txt) << std::string(50000, 'd');
  EXPECT_EQ(Shell("mcopy -i " + img + " " + txt + " ::DATA.TXT"), 0);
  return img;
}

// The raw 1.44 MB image `raw` as an ImageDisk file whose sector (c, h, s)
// was read with a data error (record type 5).
std::string BadSectorImd(const std::string& raw, const std::string& imd, int bad_c, int bad_h, int bad_s) {
  const std::string bytes = testing_support::ReadWholeFile(raw);
  EXPECT_EQ(bytes.size(), 1474560u);
  std::string out = "IMD 1.18: made by the test\r\n\x1A";
  size_t at = 0;
  for (int c = 0; c < 80; ++c)
    for (int h = 0; h < 2; ++h) {
      out += char(3);  // 500 kbit/s MFM
      out += char(c);
      out += char(h);
      out += char(18);
      out += char(2);  // 512 bytes
      for (int s = 1; s <= 18; ++s) out += char(s);
      for (int s = 1; s <= 18; ++s) {
        out += char(c == bad_c && h == bad_h && s == bad_s ? 5 : 1);
        out += bytes.substr(at, 512);
        at += 512;
      }
    }
  std::ofstream(imd, std::ios::binary | std::ios::trunc) << out;
  return imd;
}

// Runs trevilon with its standard error (and output) on a pseudo-terminal;
// what the terminal received and the exit code.
RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd) {
  RunResult r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return r;
  }
  const std::string slave = ptsname(master);
  std::vector<std::string> store = {testing_support::kTrevilonExe};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the last writer has gone
    r.out.append(buf, size_t(n));
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// One flat JSON object (strings, numbers, true/false); nothing when the
// line is not exactly one. String values are unescaped; others as written.
std::optional<std::map<std::string, std::string>> ParseObject(const std::string& s) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  auto str = [&](std::string* v) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (uint8_t(s[i]) < 0x20) return false;
      if (s[i] == '\\') {
        if (++i >= s.size()) return false;
        if (s[i] == 'u') {
          if (i + 4 >= s.size()) return false;
          *v += char(std::stoi(s.substr(i + 1, 4), nullptr, 16));
          i += 4;
        } else if (s[i] == '"' || s[i] == '\\' || s[i] == '/') {
          *v += s[i];
        } else {
          return false;
        }
      } else {
        *v += s[i];
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  };
  ws();
  if (i >= s.size() || s[i++] != '{') return std::nullopt;
  for (bool first = true;; first = false) {
    ws();
    if (i < s.size() && s[i] == '}' && first) {
      ++i;
      break;
    }
    std::string key, value;
    if (!str(&key)) return std::nullopt;
    ws();
    if (i >= s.size() || s[i++] != ':') return std::nullopt;
    ws();
    if (i < s.size() && s[i] == '"') {
      if (!str(&value)) return std::nullopt;
    } else {
      const size_t start = i;
      while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '.' || s[i] == '-')) ++i;
      value = s.substr(start, i - start);
      if (value != "true" && value != "false") {
        char* end = nullptr;
        std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0') return std::nullopt;
      }
    }
    if (!out.emplace(key, value).second) return std::nullopt;
    ws();
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '}') {
      ++i;
      break;
    }
    return std::nullopt;
  }
  ws();
  if (i != s.size()) return std::nullopt;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs trevilon with standard error (and output, with `both`) into a pipe
// of one page whose reader takes `keep` bytes and goes away; the exit code
// and what was taken. The report is longer than the pipe holds, so the run
// writes into the closed pipe whatever the timing.
RunResult RunIntoClosingPipe(const std::vector<std::string>& args, const std::string& cwd, size_t keep, bool both) {
  RunResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const testing_support::ProgramArgv argv(args);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(both ? fds[1] : null, 1);
    dup2(fds[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv.Get()[0], argv.Get());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  while (r.out.size() < keep) {
    const ssize_t n = read(fds[0], buf, std::min(sizeof buf, keep - r.out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.code = testing_support::ExitCodeOf(status);
  return r;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { src = SourceDisk(dir.path); }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> a = {"--headless", "--pacing", "warp", "--timeout", "60", "--program-dir",
                                  dir.path + "/p"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  testing_support::TempDir dir;
  std::string src;
};

// The terminal's status line shows the cylinder the program shows: cylinder
// 0 of the read pass when the target is asked for, cylinder 37 head 1 when
// the bad sector there is reported; messages and the error stand on lines
// of their own, never after a status line's text.
TEST_F(Progress, StatusLineOnATerminalShowsTheCylinder) {
  const std::string imd = BadSectorImd(src, dir.path + "/bad.imd", 37, 1, 7);
  RunResult r = RunOnTerminal(Args({"--answer", "no", "--disk-a", imd, "--disk-b", "blank:" + dir.path + "/o.img",
                                    "/AC", "/C2"}),
                              dir.path);
  EXPECT_EQ(r.code, 46) << r.out;
  // Each status drawing starts with CR and ends with "erase to the end".
  auto status_after = [&](const std::string& line) {
    const size_t at = r.out.find(line);
    if (at == std::string::npos) return std::string("(no line '" + line + "')");
    const size_t from = r.out.find("\rtrevilon: ", at + line.size());
    const size_t to = r.out.find("\x1b[K", from);
    return from == std::string::npos || to == std::string::npos ? std::string("(no status)")
                                                                : r.out.substr(from + 1, to - from - 1);
  };
  EXPECT_EQ(status_after("message 22: Insert the target disk."), "trevilon: reading A: cylinder 0/80 head 0, copy 1")
      << r.out;
  const std::string error =
      "reading A: cylinder 37 head 1 sector 7: message 46 \"CRC error: the data is damaged.\" -> cancel";
  EXPECT_EQ(status_after(error).rfind("trevilon: reading A: cylinder 37/80 head 1, copy 1", 0), 0u) << r.out;
  // What is not a status line starts a line, after the status was erased.
  for (const std::string& line : {std::string("trevilon: message 21"), std::string("trevilon: ") + error,
                                  std::string("trevilon: exit code 46")}) {
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
    const bool line_start = at == 0 || r.out[at - 1] == '\n' || r.out.compare(at - 4, 4, "\r\x1b[K") == 0;
    EXPECT_TRUE(line_start) << line;
  }
  // The status line keeps to the terminal's line: no newline within it.
  size_t from = 0;
  while ((from = r.out.find("\rtrevilon: ", from)) != std::string::npos) {
    const size_t end = r.out.find("\x1b[K", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(r.out.substr(from, end - from).find('\n'), std::string::npos);
    from = end;
  }
}

// --progress=json: every line one object; the passes of a fed series (one
// read, a write for each disk) each cover cylinders 0 to 79 once, and the
// last line gives the exit code and the totals.
TEST_F(Progress, JsonCoversEveryCylinderOfEveryPassOnce) {
  RunResult r = testing_support::RunTrevilon(
      Args({"--progress=json", "--set", "22=1", "--set", "24=1", "--disk-a", src, "--feed-b",
            "blank:" + dir.path + "/new/c??.img*2", "/AC", "/C2"}),
      dir.path);
  EXPECT_EQ(r.code, 0) << r.out;
  struct Pass {
    std::string operation, drive, disk;
    std::vector<int> cylinders;
  };
  std::vector<Pass> passes;
  std::map<std::string, std::string> end;
  unsigned verified = 0;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  for (size_t n = 0; n < lines.size(); ++n) {
    auto o = ParseObject(lines[n]);
    ASSERT_TRUE(o.has_value()) << "line " << n + 1 << " is not one JSON object: " << lines[n];
    ASSERT_TRUE(o->count("event")) << lines[n];
    const std::string event = o->at("event");
    if (event == "pass") {
      passes.push_back({o->at("operation"), o->at("drive"), o->count("disk") ? o->at("disk") : "", {}});
    } else if (event == "cylinder") {
      ASSERT_FALSE(passes.empty()) << lines[n];
      EXPECT_EQ(o->at("operation"), passes.back().operation);
      EXPECT_EQ(o->at("cylinders"), "80");
      passes.back().cylinders.push_back(std::stoi(o->at("cylinder")));
      verified += o->at("verified") == "true";
    } else if (event == "end") {
      EXPECT_EQ(n + 1, lines.size()) << "the end line is the last";
      end = *o;
    }
  }
  ASSERT_EQ(passes.size(), 3u) << r.out;
  const char* operations[] = {"reading", "writing", "writing"};
  const char* drives[] = {"A:", "B:", "B:"};
  const char* disks[] = {"", "1", "2"};
  for (size_t p = 0; p < passes.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(passes[p].operation, operations[p]);
    EXPECT_EQ(passes[p].drive, drives[p]);
    EXPECT_EQ(passes[p].disk, disks[p]);
    std::vector<int> all(80);
    for (int c = 0; c < 80; ++c) all[size_t(c)] = c;
    EXPECT_EQ(passes[p].cylinders, all);
  }
  ASSERT_FALSE(end.empty()) << r.out;
  EXPECT_EQ(end["exit"], "0");
  EXPECT_EQ(end["cylinders_read"], "80");
  EXPECT_EQ(end["cylinders_written"], "160");
  EXPECT_EQ(end["cylinders_verified"], std::to_string(verified));
  EXPECT_EQ(verified, 160u) << "the shipped settings verify every cylinder";
  EXPECT_EQ(end["sectors_failed"], "0");
  EXPECT_TRUE(end.count("seconds"));
  for (int n = 1; n <= 2; ++n) {
    const std::string out = dir.path + "/new/c0" + std::to_string(n) + ".img";
    EXPECT_TRUE(testing_support::ReadWholeFile(out) == testing_support::ReadWholeFile(src)) << out;
  }
}

// Each cylinder gets its line once the program says it is done, with what
// was done to it, and only the cylinders it worked on: with "used cylinders
// only" the copy reads and writes the four cylinders the file and the
// system area take; a blank target is formatted whole, written where there
// is data. A format run formats every cylinder and writes the system area
// on cylinder 0. The totals are the lines'.
TEST_F(Progress, EachCylinderIsReportedWithWhatWasDoneToIt) {
  const std::string formatted = dir.path + "/formatted.img";
  ASSERT_EQ(Shell("mkfs.fat -C " + formatted + " 1440"), 0);
  std::vector<int> used = {0, 1, 2, 3}, all(80);
  for (int c = 0; c < 80; ++c) all[size_t(c)] = c;
  struct Pass {
    const char* operation;
    std::vector<int> cylinders;
    bool formatted, verified;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<Pass> passes;
    std::map<std::string, std::string> totals;
    std::string image;  // what must be a sound FAT12 disk afterwards
  } cases[] = {
      {"used cylinders onto a formatted disk",
       {"--set", "23=1", "--disk-a", src, "--disk-b", formatted, "/AC", "/C2"},
       {{"reading", used, false, false}, {"writing", used, false, true}},
       {{"cylinders_read", "4"}, {"cylinders_written", "4"}, {"cylinders_verified", "4"}, {"cylinders_formatted", "0"}},
       formatted},
      {"used cylinders onto a blank disk",
       {"--set", "23=1", "--disk-a", src, "--disk-b", "blank:" + dir.path + "/b.img", "/AC", "/C2"},
       {{"reading", used, false, false}, {"writing", all, true, true}},
       {{"cylinders_read", "4"}, {"cylinders_written", "4"}, {"cylinders_verified", "80"}, {"cylinders_formatted", "80"}},
       dir.path + "/b.img"},
      {"a full format",
       {"--answer", "yes", "--set", "71=1", "--set", "77=2", "--disk-b", "blank:" + dir.path + "/f.img", "/AF", "/C2"},
       {{"formatting", all, true, true}},
       {{"cylinders_read", "0"}, {"cylinders_written", "1"}, {"cylinders_verified", "80"}, {"cylinders_formatted", "80"}},
       dir.path + "/f.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--progress=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = testing_support::RunTrevilon(Args(args), dir.path);
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> operations;
    std::vector<std::vector<int>> cylinders;
    std::optional<std::map<std::string, std::string>> end;
    for (const std::string& line : Lines(r.out)) {
      auto o = ParseObject(line);
      ASSERT_TRUE(o.has_value()) << line;
      if (o->at("event") == "pass") {
        operations.push_back(o->at("operation"));
        cylinders.emplace_back();
      } else if (o->at("event") == "cylinder") {
        ASSERT_FALSE(operations.empty()) << line;
        const Pass& p = c.passes[std::min(operations.size(), c.passes.size()) - 1];
        EXPECT_EQ(o->at("operation"), p.operation) << line;
        EXPECT_EQ(o->at("cylinders"), "80") << line;
        EXPECT_EQ(o->at("formatted"), p.formatted ? "true" : "false") << line;
        EXPECT_EQ(o->at("verified"), p.verified ? "true" : "false") << line;
        cylinders.back().push_back(std::stoi(o->at("cylinder")));
      } else if (o->at("event") == "end") {
        end = o;
      }
    }
    ASSERT_EQ(operations.size(), c.passes.size()) << r.out;
    for (size_t p = 0; p < c.passes.size(); ++p) {
      EXPECT_EQ(operations[p], c.passes[p].operation);
      EXPECT_EQ(cylinders[p], c.passes[p].cylinders) << "pass " << p << "\n" << r.out;
    }
    ASSERT_TRUE(end.has_value()) << r.out;
    for (const auto& [key, value] : c.totals) EXPECT_EQ((*end)[key], value) << key;
    EXPECT_EQ(Shell("fsck.fat -n " + c.image), 0) << c.image;
  }
  const std::string copied = dir.path + "/copied.txt";
  ASSERT_EQ(Shell("mcopy -i " + formatted + " ::DATA.TXT " + copied), 0);
  EXPECT_EQ(testing_support::ReadWholeFile(copied), std::string(50000, 'd'));
}

// A cylinder's line comes when it is done, not when the next is begun: the
// read pass's cylinder 0, read while the source is looked at, is reported
// before the target is asked for.
TEST_F(Progress, CylinderLineComesWhenItIsDone) {
  RunResult r = testing_support::RunTrevilon(
      Args({"--progress=json", "--disk-a", src, "--disk-b", "blank:" + dir.path + "/o.img", "/AC", "/C2"}), dir.path);
  EXPECT_EQ(r.code, 0) << r.out;
  const size_t cylinder = r.out.find("{\"event\":\"cylinder\",\"operation\":\"reading\",\"drive\":\"A:\",\"cylinder\":0,");
  const size_t asked = r.out.find("{\"event\":\"message\",\"number\":22,");
  ASSERT_NE(cylinder, std::string::npos) << r.out;
  ASSERT_NE(asked, std::string::npos) << r.out;
  EXPECT_LT(cylinder, asked) << r.out;
  EXPECT_NE(r.out.find("\"cylinder\":0,\"cylinders\":80,"), std::string::npos) << r.out;
}

// An ImageDisk source with a bad sector: the sector's error line in the
// plain lines and in JSON, with what the controller said and what was
// chosen (Cancel, by --answer no; Ignore, with the error boxes answered by
// the script), and the failed sector counted at the end.
TEST_F(Progress, BadSectorOfAnImageDiskShowsItsErrorLine) {
  const std::string imd = BadSectorImd(src, dir.path + "/bad.imd", 12, 0, 3);
  RunResult lines = testing_support::RunTrevilon(
      Args({"--progress", "--answer", "no", "--disk-a", imd, "--disk-b", "blank:" + dir.path + "/o1.img", "/AC",
            "/C2"}),
      dir.path);
  EXPECT_EQ(lines.code, 46) << lines.out;
  EXPECT_NE(lines.out.find("\ntrevilon: message 46: CRC error: the data is damaged.\ntrevilon: --answer no: Cancel (Esc)\n"
                           "trevilon: reading A: cylinder 12 head 0 sector 3: message 46 \"CRC error: the data is "
                           "damaged.\" -> cancel\n"),
            std::string::npos)
      << lines.out;
  EXPECT_NE(lines.out.find("trevilon: reading A: cylinder 11/80, copy 1"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("1 sectors failed"), std::string::npos) << lines.out;

  // The error box has no confirm button: --answer yes takes its Cancel, as
  // a Retry would only meet the same sector again.
  RunResult waits = testing_support::RunTrevilon(
      Args({"--timeout", "2", "--answer", "yes", "--disk-a", imd, "--disk-b", "blank:" + dir.path + "/o0.img", "/AC",
            "/C2"}),
      dir.path);
  EXPECT_EQ(waits.code, 46) << waits.out;
  EXPECT_NE(waits.out.find("trevilon: message 46: CRC error: the data is damaged.\ntrevilon: --answer yes: Cancel (Esc)\n"),
            std::string::npos)
      << waits.out;

  // Ignore: the box's second button, reached with the arrow key, after the
  // two disk prompts were confirmed.
  testing_support::HeadlessRun run(dir.path, dir.path + "/p", 60);
  RunResult json = run.RunIn(dir.path).Start(
      "key Enter\nkey Enter\nkey Right\nkey Enter\n", {"--progress=json", "--disk-a", imd, "--disk-b", "blank:" + dir.path + "/o2.img",
                                 "/AC", "/C2"});
  std::optional<std::map<std::string, std::string>> error, end;
  for (const std::string& line : Lines(json.out)) {
    auto o = ParseObject(line);
    ASSERT_TRUE(o.has_value()) << line;
    if (o->at("event") == "sector_error") error = o;
    if (o->at("event") == "end") end = o;
  }
  ASSERT_TRUE(error.has_value()) << json.out;
  EXPECT_EQ((*error)["cylinder"], "12");
  EXPECT_EQ((*error)["head"], "0");
  EXPECT_EQ((*error)["sector"], "3");
  EXPECT_EQ((*error)["message"], "46");
  EXPECT_EQ((*error)["text"], "CRC error: the data is damaged.");
  EXPECT_EQ((*error)["chosen"], "ignore");
  ASSERT_TRUE(end.has_value()) << json.out;
  EXPECT_EQ((*end)["exit"], std::to_string(json.code));
  EXPECT_EQ((*end)["sectors_failed"], "1");
  EXPECT_EQ((*end)["cylinders_written"], "80") << "the copy went on past the ignored sector";
}

// With the error boxes off (/E-) the run still says why it ended: the
// message of its exit code once on standard error, and in the JSON end line.
TEST_F(Progress, EndingMessageIsSaidWithErrorBoxesOff) {
  const std::string zeros = dir.path + "/zeros.img", target = dir.path + "/target.img";
  std::ofstream(zeros, std::ios::binary) << std::string(1474560, '\0');
  ASSERT_EQ(Shell("mkfs.fat -C " + target + " 1440"), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {"a source that is no diskette", {"--disk-a", zeros, "--disk-b", "blank:" + dir.path + "/never.img"}, 29,
       "The source cannot be copied."},
      {"a write-protected target", {"--disk-a", src, "--disk-b", target, "--protect-b"}, 42,
       "The disk is write-protected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/AC", "/C2", "/E-"});
    RunResult plain = testing_support::RunTrevilon(Args(args), dir.path);
    EXPECT_EQ(plain.code, c.code) << plain.out;
    const std::string said = "trevilon: message " + std::to_string(c.code) + ": " + c.text + "\n";
    const size_t at = plain.out.find(said);
    EXPECT_NE(at, std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find(said, at + 1), std::string::npos) << "said once: " << plain.out;

    args.insert(args.begin(), "--progress=json");
    RunResult json = testing_support::RunTrevilon(Args(args), dir.path);
    EXPECT_EQ(json.code, c.code) << json.out;
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_FALSE(lines.empty());
    auto end = ParseObject(lines.back());
    ASSERT_TRUE(end.has_value()) << lines.back();
    EXPECT_EQ((*end)["event"], "end");
    EXPECT_EQ((*end)["exit"], std::to_string(c.code));
    EXPECT_EQ((*end)["message"], std::to_string(c.code)) << lines.back();
    EXPECT_EQ((*end)["text"], c.text) << lines.back();
  }
}

// Onto a write-protected disk nothing is written or formatted, and the
// totals say so: a cylinder whose command failed and was not retried is not
// counted, though its lamps were shown. The read pass before it counts whole.
TEST_F(Progress, WriteProtectedTargetCountsNothingWritten) {
  const std::string target = dir.path + "/target.img";
  ASSERT_EQ(Shell("mkfs.fat -C -n TARGET " + target + " 1440"), 0);
  const std::string before = testing_support::ReadWholeFile(target);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* read;
  } cases[] = {
      {"a copy, error boxes off", {"--disk-a", src, "/AC", "/C2", "/E-"}, "80"},
      {"a copy, the error box cancelled", {"--answer", "no", "--disk-a", src, "/AC", "/C2"}, "80"},
      {"a format, error boxes off", {"--answer", "yes", "--set", "71=1", "/AF", "/C2", "/E-"}, "0"},
      {"a full format, error boxes off", {"--answer", "yes", "--set", "71=1", "--set", "77=2", "/AF", "/C2", "/E-"},
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--progress=json", "--protect-b", "--disk-b", target};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = testing_support::RunTrevilon(Args(args), dir.path);
    EXPECT_EQ(r.code, 42) << r.out;
    std::optional<std::map<std::string, std::string>> end;
    for (const std::string& line : Lines(r.out)) {
      auto o = ParseObject(line);
      ASSERT_TRUE(o.has_value()) << line;
      if (o->at("event") == "cylinder") {
        EXPECT_EQ(o->at("drive"), "A:") << "nothing of B: was done: " << line;
      }
      if (o->at("event") == "end") end = o;
    }
    ASSERT_TRUE(end.has_value()) << r.out;
    EXPECT_EQ((*end)["cylinders_read"], c.read) << r.out;
    EXPECT_EQ((*end)["cylinders_written"], "0") << r.out;
    EXPECT_EQ((*end)["cylinders_formatted"], "0") << r.out;
    EXPECT_EQ((*end)["cylinders_verified"], "0") << r.out;
    EXPECT_TRUE(testing_support::ReadWholeFile(target) == before) << "the protected disk is unchanged";
    args[0] = "--progress=lines";
    RunResult plain = testing_support::RunTrevilon(Args(args), dir.path);
    EXPECT_EQ(plain.code, 42) << plain.out;
    EXPECT_EQ(plain.out.find("B: cylinder 0/80"), std::string::npos) << "no line claims a cylinder: " << plain.out;
    EXPECT_NE(plain.out.find(" 0 written, 0 verified, 0 formatted"), std::string::npos) << plain.out;
  }
}

// A report whose reader goes away (into `head -c 100`, or a pipe closed
// from the start) stops writing; the copy goes on, the new disk is saved
// and the run ends with the program's code.
TEST_F(Progress, ClosedReportPipeLeavesTheWorkAndTheSave) {
  struct Case {
    const char* what;
    const char* mode;
    size_t keep;
    bool both;
  } cases[] = {
      {"json into head -c 100", "--progress=json", 100, false},
      {"lines into a pipe closed at once", "--progress=lines", 0, false},
      {"output and report into one closed pipe", "--progress=json", 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.path + "/out" + std::to_string(++n) + ".img";
    RunResult r = RunIntoClosingPipe(Args({c.mode, "--disk-a", src, "--disk-b", "blank:" + out, "/AC", "/C2"}),
                                     dir.path, c.keep, c.both);
    EXPECT_EQ(r.code, 0) << "not ended by SIGPIPE: " << r.out;
    EXPECT_EQ(r.out.size(), c.keep);
    if (c.keep > 0) {
      EXPECT_EQ(r.out.rfind("{\"event\":\"message\",\"number\":21,", 0), 0u) << r.out;
    }
    EXPECT_TRUE(testing_support::ReadWholeFile(out) == testing_support::ReadWholeFile(src)) << "the copy was saved";
    EXPECT_EQ(Shell("fsck.fat -n " + out), 0);
  }
}

// Without a terminal and without --progress a run says on standard error
// only what it said before, and the messages it showed: no cylinder, no
// status line, no terminal control.
TEST_F(Progress, WithoutTerminalOrOptionNothingOfTheWork) {
  RunResult r = testing_support::RunTrevilon(
      Args({"--disk-a", src, "--disk-b", "blank:" + dir.path + "/o.img", "/AC", "/C2"}), dir.path);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "trevilon: message 21: Insert the source disk.\n"
            "trevilon: message 22: Insert the target disk.\n");
}

}  // namespace
