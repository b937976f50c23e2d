#include "host/script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/cp437.h"
#include "host/disk_slots.h"

namespace host {

namespace {

using Kind = ScriptCommand::Kind;

struct NamedKey {
  const char* name;
  BiosKey key;
};
const NamedKey kNamedKeys[] = {
    {"enter", {13, 0x1C}},    {"esc", {27, 0x01}}, {"tab", {9, 0x0F}},  {"shift+tab", {0, 0x0F}}, {"space", {32, 0x39}},
    {"backspace", {8, 0x0E}}, {"up", {0, 0x48}},   {"down", {0, 0x50}}, {"left", {0, 0x4B}},      {"right", {0, 0x4D}},
    {"home", {0, 0x47}},      {"end", {0, 0x4F}},  {"pgup", {0, 0x49}}, {"pgdn", {0, 0x51}},      {"ins", {0, 0x52}},
    {"del", {0, 0x53}},       {"f1", {0, 0x3B}},   {"f2", {0, 0x3C}},   {"f3", {0, 0x3D}},        {"f4", {0, 0x3E}},
    {"f5", {0, 0x3F}},        {"f6", {0, 0x40}},   {"f7", {0, 0x41}},   {"f8", {0, 0x42}},        {"f9", {0, 0x43}},
    {"f10", {0, 0x44}},
};

// Keys of the US layout by row, unshifted and shifted, with the scan code of
// the first key of each row.
struct Row {
  uint8_t first_scan;
  const char* plain;
  const char* shifted;
};
const Row kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::tolower(uint8_t(c)));
  return r;
}

bool ParseInt(std::string_view s, long min, long max, long* out) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// A piece of a bad line for an error message: at most a short prefix, with
// bytes that would not show written as escapes.
std::string Quote(std::string_view s) {
  constexpr size_t kShown = 32;  // characters of the quote, escapes counted
  std::string out = "'";
  size_t i = 0;
  for (; i < s.size() && out.size() <= kShown; ++i) {
    uint8_t c = uint8_t(s[i]);
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  out += i < s.size() ? "'..." : "'";
  return out;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(uint8_t(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(uint8_t(s[j]))) ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

// Removes a trailing comment: '#' after a blank.
std::string_view StripComment(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == '#' && std::isspace(uint8_t(s[i - 1]))) return s.substr(0, i);
  return s;
}

}  // namespace

BiosKey KeyForChar(uint8_t c) {
  if (c == ' ') return {32, 0x39};
  if (c == '\r' || c == '\n') return {13, 0x1C};
  if (c == '\t') return {9, 0x0F};
  for (const Row& r : kRows) {
    for (const char* set : {r.plain, r.shifted})
      if (const char* p = std::strchr(set, char(c)); p && c != 0) return {c, uint8_t(r.first_scan + (p - set))};
  }
  return {c, 0};
}

std::optional<BiosKey> KeyByName(std::string_view name) {
  std::string cp = Utf8ToCp437(name);
  if (cp.size() == 1 && name.size() <= 4 && cp != "?") return KeyForChar(uint8_t(cp[0]));
  if (name == "?") return KeyForChar('?');
  std::string n = Lower(name);
  for (const NamedKey& k : kNamedKeys)
    if (n == k.name) return k.key;
  return std::nullopt;
}

ScriptParse ParseScript(std::string_view text) {
  ScriptParse res;
  int line_no = 0;
  size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // an editor's byte-order mark
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    auto fail = [&](std::string msg) {
      res.commands.clear();
      res.error_line = line_no;
      res.error = std::move(msg);
      return res;
    };
    if (eol > kMaxScriptBytes) return fail("the script goes on past " + std::to_string(kMaxScriptBytes) + " bytes");
    if (line.size() > kMaxScriptLine)
      return fail("line longer than " + std::to_string(kMaxScriptLine) + " characters: " + Quote(line));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = 0;
    while (start < line.size() && std::isspace(uint8_t(line[start]))) ++start;
    line.remove_prefix(start);
    if (line.empty() || line[0] == '#') {
      if (eol == text.size()) break;
      continue;
    }
    size_t sp = 0;
    while (sp < line.size() && !std::isspace(uint8_t(line[sp]))) ++sp;
    std::string verb = Lower(line.substr(0, sp));
    // The arguments, blanks around them and a trailing comment taken off; a
    // '#' first of all is an argument (`key #`).
    std::string_view rest = line.substr(sp);
    while (!rest.empty() && std::isspace(uint8_t(rest.front()))) rest.remove_prefix(1);
    rest = StripComment(rest);
    while (!rest.empty() && std::isspace(uint8_t(rest.back()))) rest.remove_suffix(1);
    ScriptCommand c;
    c.line = line_no;
    if (verb == "type") {
      if (rest.empty()) return fail("type needs text");
      for (char ch : Utf8ToCp437(rest)) {
        BiosKey k = KeyForChar(uint8_t(ch));
        c.kind = Kind::kKey;
        c.ascii = k.ascii;
        c.scan = k.scan;
        res.commands.push_back(c);
      }
      if (eol == text.size()) break;
      continue;
    }
    if (verb == "key") {
      std::string_view name = rest;
      if (name.empty()) return fail("key needs a key name");
      auto k = KeyByName(name);
      if (!k) return fail("unknown key " + Quote(name));
      c.kind = Kind::kKey;
      c.ascii = k->ascii;
      c.scan = k->scan;
      res.commands.push_back(c);
      if (eol == text.size()) break;
      continue;
    }
    std::vector<std::string_view> args = Words(rest);
    auto want = [&](size_t n, const char* usage) -> bool {
      if (args.size() == n) return true;
      res.error = std::string("usage: ") + usage;
      return false;
    };
    auto drive = [&](std::string_view s, int* d) {
      std::string u = Lower(s);
      if (u == "a" || u == "a:") return *d = 0, true;
      if (u == "b" || u == "b:") return *d = 1, true;
      return false;
    };
    long a = 0, b = 0;
    if (verb == "wait") {
      if (!want(1, "wait MS")) return fail(res.error);
      if (!ParseInt(args[0], 0, 86400000, &a)) return fail("wait takes milliseconds, not " + Quote(args[0]));
      c.kind = Kind::kWait;
      c.ms = uint32_t(a);
    } else if (verb == "move" || verb == "click" || verb == "dblclick" || verb == "press") {
      if (!want(2, (verb + " X Y").c_str())) return fail(res.error);
      if (!ParseInt(args[0], 0, 639, &a) || !ParseInt(args[1], 0, 479, &b))
        return fail(verb + ": X is 0 to 639 and Y 0 to 479");
      c.kind = verb == "move"    ? Kind::kMove
               : verb == "click" ? Kind::kClick
               : verb == "press" ? Kind::kPress
                                 : Kind::kDoubleClick;
      c.x = int(a);
      c.y = int(b);
    } else if (verb == "release") {
      if (!want(0, "release")) return fail(res.error);
      c.kind = Kind::kRelease;
    } else if (verb == "insert") {
      if (args.size() < 2) return fail("usage: insert A|B FILE");
      if (!drive(args[0], &c.drive)) return fail("insert: the drive is A or B");
      // The file name runs from the second word to the end, blanks and all.
      c.kind = Kind::kInsert;
      c.file = std::string(rest.substr(size_t(args[1].data() - rest.data())));
    } else if (verb == "eject") {
      if (!want(1, "eject A|B")) return fail(res.error);
      if (!drive(args[0], &c.drive)) return fail("eject: the drive is A or B");
      c.kind = Kind::kEject;
    } else if (verb == "protect") {
      if (!want(2, "protect A|B on|off")) return fail(res.error);
      if (!drive(args[0], &c.drive)) return fail("protect: the drive is A or B");
      std::string v = Lower(args[1]);
      if (v != "on" && v != "off") return fail("protect: on or off, not " + Quote(args[1]));
      c.kind = Kind::kProtect;
      c.on = v == "on";
    } else if (verb == "screenshot") {
      if (args.empty()) return fail("usage: screenshot FILE");
      c.kind = Kind::kScreenshot;
      c.file = std::string(rest.substr(size_t(args[0].data() - rest.data())));
    } else {
      return fail("unknown command " + Quote(verb));
    }
    res.commands.push_back(c);
    if (eol == text.size()) break;
  }
  return res;
}

std::string ReadScriptFile(const std::string& path, std::string* text) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "it is a directory";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::strerror(errno);
  // One byte past the bound is enough to know it is too large.
  text->assign(kMaxScriptBytes + 1, '\0');
  in.read(text->data(), std::streamsize(text->size()));
  if (in.bad()) return "cannot read it";
  text->resize(size_t(in.gcount()));
  if (text->size() > kMaxScriptBytes) return "larger than " + std::to_string(kMaxScriptBytes) + " bytes";
  return "";
}

ScriptRunner::ScriptRunner(machine::Machine& m, DiskSlots& disks, std::vector<ScriptCommand> commands,
                           std::optional<uint32_t> timeout_s)
    : m_(m), disks_(disks), commands_(std::move(commands)), timeout_s_(timeout_s) {
  // A poll that took input or finished a command is not one that found none;
  // a mouse read while a key waits is the program on its way to the key.
  m_.keyboard.on_found_empty = [this] {
    if (!Step(Poll::kKeyboardEmpty)) NoteQuietPoll();
    CheckTimeout();
  };
  m_.mouse.on_read = [this] {
    if (!Step(Poll::kMouseRead) && m_.keyboard.Empty()) NoteQuietPoll();
    CheckTimeout();
  };
}

ScriptRunner::~ScriptRunner() {
  m_.keyboard.on_found_empty = nullptr;
  m_.mouse.on_read = nullptr;
}

namespace {
// A program waiting for input goes round a loop: it polls, finds nothing and
// idles. One round is also what a flush of type-ahead or a wait for the
// button to come up makes before a beep or before disk work (both idle with
// no poll after them); two rounds in a row are the loop itself.
constexpr unsigned kQuietRoundsToWait = 2;
// A program waiting for input polls at least every timer tick (55 ms).
constexpr machine::Nanos kWaitingPollGap = 120 * machine::kMillisecond;
}  // namespace

void ScriptRunner::NoteQuietPoll() {
  const machine::Nanos now = m_.clock.Now();
  // Polls far apart, or with files read or written in between (a copy
  // writing an image a cylinder at a time), are a program at work that looks
  // for Esc now and then.
  if (now - last_quiet_poll_ > kWaitingPollGap || m_.WorkDone() != work_at_quiet_poll_) quiet_rounds_ = 0;
  work_at_quiet_poll_ = m_.WorkDone();
  last_quiet_poll_ = now;
  ++quiet_polls_;
}

void ScriptRunner::OnIdle() {
  // The machine also calls in between service calls; only its idle passes
  // close a round.
  if (m_.InIdlePass() && quiet_polls_ > 0) {
    ++quiet_rounds_;
    quiet_polls_ = 0;
  }
  if (quiet_rounds_ >= kQuietRoundsToWait) waiting_ = true;
  Step(Poll::kNone);
}

bool ScriptRunner::Settled() const {
  return waiting_ && m_.keyboard.Empty() && m_.clock.Now() - last_quiet_poll_ <= kWaitingPollGap;
}

bool ScriptRunner::WaitingForAPerson() const {
  // In the loop now, not only once since the last input: a copy's Esc check
  // after a stretch of work is one poll. A loop that polls input while the
  // controller works (a disk prompt that watches for a disk to turn) ends
  // by itself: nobody is waited for.
  return Settled() && quiet_rounds_ >= kQuietRoundsToWait && !m_.fdc.Busy();
}

void ScriptRunner::CheckTimeout() {
  if (!timeout_s_ || !Done()) return;
  const machine::Nanos now = m_.clock.Now();
  // Files read or written: the work moves on.
  if (m_.WorkDone() != work_at_check_) answered_ = false;
  work_at_check_ = m_.WorkDone();
  // Polls far apart are a program at work that looks for Esc now and then
  // (a copy, once a cylinder), not one waiting for input.
  const bool waiting = WaitingForAPerson() && now - last_poll_ <= kWaitingPollGap;
  last_poll_ = now;
  if (!waiting) {
    // Input being handled or work going on starts the count again; what
    // the host answered for nobody does not, until the work moves on.
    if (!answered_) idle_since_.reset();
    return;
  }
  const auto host_now = wall_clock();
  if (!idle_since_) idle_since_ = host_now;
  if (host_now - *idle_since_ >= std::chrono::seconds(*timeout_s_)) throw RunEnded{124};
}

void ScriptRunner::Queue(const std::vector<BiosKey>& keys, bool answer) {
  for (const BiosKey& k : keys) {
    ScriptCommand c;
    c.kind = Kind::kKey;
    c.answer = answer;
    c.ascii = k.ascii;
    c.scan = k.scan;
    typed_.push_back(c);
  }
}

void ScriptRunner::Finish() {
  ++next_;
  started_ = false;
  phase_ = 0;
}

bool ScriptRunner::Step(Poll poll) {
  // A screenshot or an insert must not re-enter through the machine's hooks.
  if (stepping_) return false;
  struct Guard {
    bool& b;
    ~Guard() { b = false; }
  } guard{stepping_ = true};
  commands_.insert(commands_.end(), typed_.begin(), typed_.end());
  typed_.clear();
  bool progress = false;
  // Input went to the program: the next must wait for it to wait again.
  auto handed_over = [&] {
    answered_ = commands_[next_].answer;
    quiet_polls_ = quiet_rounds_ = 0;
    waiting_ = false;
    poll = Poll::kNone;
    progress = true;
  };
  while (!Done()) {
    const ScriptCommand& c = commands_[next_];
    bool begin = !started_;
    started_ = true;
    switch (c.kind) {
      case Kind::kWait:
        if (begin) {
          deadline_ = m_.clock.Now() + machine::Nanos(c.ms) * machine::kMillisecond;
          // An idle machine jumps to its next event: make the end of the wait one.
          m_.clock.ScheduleAt(deadline_, [] {});
        }
        if (m_.clock.Now() < deadline_) return progress;
        break;
      case Kind::kKey:
        if (poll != Poll::kKeyboardEmpty || !waiting_) return progress;
        m_.keyboard.Push(c.ascii, c.scan);
        handed_over();
        break;
      case Kind::kMove:
        m_.mouse.HostMove(c.x, c.y);
        break;
      case Kind::kClick:
      case Kind::kDoubleClick:
      case Kind::kPress:
        // 0: press once the program waits; 1: pressed, waiting for it to be
        // read; 2: released, waiting for that to be read.
        if (begin) m_.mouse.HostMove(c.x, c.y);
        if (poll != Poll::kMouseRead) return progress;
        if (phase_ == 0) {
          if (!waiting_) return progress;
          // A window may have moved the pointer since (it hears where the
          // host's pointer is as it opens): the press is at the script's place.
          m_.mouse.HostMove(c.x, c.y);
          m_.mouse.HostButtons(1);
          phase_ = 1;
          handed_over();
          return true;
        }
        handed_over();
        if (phase_ == 1) {
          if (c.kind == Kind::kPress) break;
          m_.mouse.HostMove(c.x, c.y);
          m_.mouse.HostButtons(0);
          phase_ = 2;
          return true;
        }
        if (c.kind == Kind::kDoubleClick && phase_ == 2) {
          // The second click follows at once, as a double click must.
          m_.mouse.HostButtons(1);
          phase_ = 3;
          return true;
        }
        if (phase_ == 3) {
          m_.mouse.HostButtons(0);
          phase_ = 4;
          return true;
        }
        break;
      case Kind::kRelease:
        if (begin) {
          m_.mouse.HostButtons(0);
          return progress;
        }
        if (poll != Poll::kMouseRead) return progress;
        handed_over();
        break;
      case Kind::kInsert:
      case Kind::kEject:
      case Kind::kProtect:
      case Kind::kScreenshot:
        if (!Settled()) return progress;
              RunSettledCommand(c);
        // A disk change is input too: the program may act on it.
        if (c.kind == Kind::kInsert || c.kind == Kind::kEject) handed_over();
              break;
    }
    Finish();
  }
  return progress;
}

void ScriptRunner::RunSettledCommand(const ScriptCommand& c) {
  switch (c.kind) {
    case Kind::kInsert:
      if (std::string err = disks_.Insert(c.drive, c.file); !err.empty() && notify) notify(c.line, err);
      break;
    case Kind::kEject:
      disks_.Eject(c.drive);
      break;
    case Kind::kProtect:
      disks_.SetProtected(c.drive, c.on);
      break;
    case Kind::kScreenshot:
      if (screenshot)
        if (std::string err = screenshot(c.file); !err.empty() && notify) notify(c.line, err);
      break;
    default:
      break;
  }
}

}  // namespace host
