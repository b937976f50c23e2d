#include "host/progress.h"

#include <cmath>

#include "host/cp437.h"

namespace host {

namespace {

using platform::Shown;

constexpr auto kRedrawGap = std::chrono::milliseconds(40);
constexpr auto kFlushGap = std::chrono::milliseconds(100);
constexpr const char* kPrefix = "trevilon: ";

const char* OperationName(uint8_t op) {
  switch (op) {
    case platform::kShownReading: return "reading";
    case platform::kShownWriting: return "writing";
    case platform::kShownVerifying: return "verifying";
    default: return "formatting";
  }
}

std::string DriveName(uint8_t drive) { return drive < 2 ? std::string(1, char('A' + drive)) + ":" : "image file"; }

const char* ChoiceName(uint8_t choice) {
  switch (choice) {
    case 0: return "retry";
    case 1: return "ignore";
    case 2: return "cancel";
    default: return "stop";
  }
}

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string MinutesSeconds(double s) {
  const long t = long(std::lround(s));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

}  // namespace

JsonLine::JsonLine(std::string_view event) {
  out_.reserve(256);
  out_ += '{';
  Str("event", event);
}

void JsonLine::Quoted(std::string_view s) {
  out_ += '"';
  for (char ch : s) {
    const auto c = uint8_t(ch);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out_ += buf;
    } else {
      out_ += ch;
    }
  }
  out_ += '"';
}

void JsonLine::Key(std::string_view key) {
  if (out_.size() > 1) out_ += ',';
  Quoted(key);
  out_ += ':';
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
  Key(key);
  Quoted(value);
  return *this;
}

JsonLine& JsonLine::Num(std::string_view key, long long value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Fixed(std::string_view key, double value, int decimals) {
  Key(key);
  out_ += host::Fixed(std::isfinite(value) ? value : 0, decimals);
  return *this;
}

JsonLine& JsonLine::Flag(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

RunReport::Mode ProgressModeFor(const std::string& asked, bool headless, bool is_tty) {
  if (!headless) return RunReport::kOff;
  if (asked == "lines") return RunReport::kLines;
  if (asked == "json") return RunReport::kJson;
  if (asked == "status") return RunReport::kStatus;
  if (asked == "off") return RunReport::kOff;
  return is_tty ? RunReport::kStatus : RunReport::kOff;
}

RunReport::RunReport(Mode mode, std::FILE* out, bool messages, unsigned columns)
    : mode_(mode), out_(out), messages_(messages), columns_(columns < 20 ? 20 : columns), run_start_(Clock::now()) {}

bool RunReport::Put(const std::string& text, bool flush) {
  if (gone_) return false;
  std::fputs(text.c_str(), out_);
  if (flush) std::fflush(out_);
  if (std::ferror(out_)) {
    gone_ = true;
    return false;
  }
  return true;
}

void RunReport::Line(const std::string& text, bool urgent) {
  if (gone_) return;
  ClearStatus();
  // A cylinder's line may wait a moment for the next ones, so that a fast
  // run does not pay a write for each; anything else is seen at once.
  const auto now = Clock::now();
  const bool flush = urgent || now - last_flush_ >= kFlushGap;
  if (flush) last_flush_ = now;
  if (!Put(text + "\n", flush)) return;
  if (mode_ == kStatus) DrawStatus(true);
}

void RunReport::Say(const std::string& line) {
  if (mode_ == kJson) Line(JsonLine("note").Str("text", line).Text());
  else Line(kPrefix + line);
}

void RunReport::FedDisk(int d, size_t n, size_t total) {
  if (d < 0 || d > 1) return;
  feed_disk_[d] = n;
  feed_total_[d] = total;
}

void RunReport::Ask(const std::string& question) {
  asking_ = question;
  if (mode_ == kStatus) {
    ClearStatus();
    DrawStatus(true);
    std::fflush(out_);
  } else if (!question.empty() && (mode_ != kOff || messages_)) {
    Say(question);
  }
}

void RunReport::Interrupt() {
  ClearStatus();
  Put("", true);
}

void RunReport::ClearStatus() {
  if (!status_shown_) return;
  status_shown_ = false;
  Put("\r\x1b[K", false);
}

double RunReport::Rate() const {
  // From the end of the first cylinder: what comes before it (the prompt,
  // the motor, a look at the disk) is no measure of the pace.
  const double s = std::chrono::duration<double>(Clock::now() - pass_.first_done).count();
  return s > 0 && pass_.done > 1 ? (pass_.done - 1) / s : 0;
}

double RunReport::SecondsLeft() const {
  const double rate = Rate();
  if (rate <= 0 || pass_.cylinders <= pass_.done) return 0;
  return (pass_.cylinders - pass_.done) / rate;
}

// The copy and the disk of a feed, for the lines that name a cylinder.
std::string RunReport::Where() const {
  std::string s;
  if (pass_.copy > 0)
    s += (pass_.operation == platform::kShownFormatting ? ", diskette " : ", copy ") + std::to_string(pass_.copy);
  if (pass_.drive < 2 && feed_total_[pass_.drive] > 0)
    s += ", disk " + std::to_string(feed_disk_[pass_.drive]) + "/" + std::to_string(feed_total_[pass_.drive]);
  return s;
}

std::string RunReport::StatusText() const {
  std::string s = std::string(kPrefix) + OperationName(now_operation_) + " " + DriveName(pass_.drive) + " cylinder " +
                  std::to_string(now_cylinder_);
  if (pass_.cylinders > 0) s += "/" + std::to_string(pass_.cylinders);
  s += " head " + std::to_string(now_head_) + Where();
  if (const double rate = Rate(); rate > 0)
    s += ", " + Fixed(rate, 1) + " cyl/s, " + MinutesSeconds(SecondsLeft()) + " left";
  if (totals_.sectors_failed > 0) s += ", " + std::to_string(totals_.sectors_failed) + " sectors failed";
  if (s.size() >= columns_) s.resize(columns_ - 1);
  return s;
}

void RunReport::DrawStatus(bool force) {
  if (mode_ != kStatus || (!busy_ && asking_.empty())) return;
  const auto now = Clock::now();
  if (!force && status_shown_ && now - last_draw_ < kRedrawGap) return;
  if (!Put("\r" + (asking_.empty() ? StatusText() : kPrefix + asking_) + "\x1b[K", true)) return;
  status_shown_ = true;
  last_draw_ = now;
}

void RunReport::BeginPass(uint8_t operation, uint8_t drive, uint16_t copy) {
  EndPass();
  pass_ = Pass{};
  pass_.on = true;
  pass_.operation = operation;
  pass_.drive = drive;
  pass_.copy = copy;
  pass_.side = operation == platform::kShownReading ? 0 : 1;
  now_operation_ = operation;
  now_cylinder_ = 0;
  now_head_ = 0;
  busy_ = true;
  if (mode_ == kJson) {
    JsonLine j("pass");
    j.Str("operation", OperationName(operation)).Str("drive", DriveName(drive)).Num("copy", copy);
    if (drive < 2 && feed_total_[drive] > 0)
      j.Num("disk", (long long)feed_disk_[drive]).Num("disks", (long long)feed_total_[drive]);
    Line(j.Text());
  }
  DrawStatus(true);
}

void RunReport::CylinderDone(uint16_t cylinder, uint8_t did) {
  now_operation_ = pass_.operation;
  if (!pass_.seen.insert(cylinder).second) return;
  if (++pass_.done == 1) pass_.first_done = Clock::now();
  const bool formatted = did & platform::kDidFormat, verified = did & platform::kDidVerify;
  if (did & platform::kDidRead) ++totals_.read;
  if (did & platform::kDidWrite) ++totals_.written;
  if (formatted) ++totals_.formatted;
  if (verified) ++totals_.verified;
  if (mode_ == kLines) {
    std::string s = std::string(kPrefix) + OperationName(pass_.operation) + " " + DriveName(pass_.drive) +
                    " cylinder " + std::to_string(cylinder);
    if (pass_.cylinders > 0) s += "/" + std::to_string(pass_.cylinders);
    s += Where();
    if (formatted) s += ", formatted";
    if (verified) s += ", verified";
    if (const double rate = Rate(); rate > 0)
      s += ", " + Fixed(rate, 1) + " cyl/s, " + MinutesSeconds(SecondsLeft()) + " left";
    Line(s, false);
  } else if (mode_ == kJson) {
    // A cylinder is done with both heads: its last is head 1.
    constexpr unsigned kLastHead = 1;
    JsonLine j("cylinder");
    j.Str("operation", OperationName(pass_.operation))
        .Str("drive", DriveName(pass_.drive))
        .Num("cylinder", cylinder)
        .Num("cylinders", pass_.cylinders)
        .Num("head", kLastHead)
        .Num("copy", pass_.copy);
    if (pass_.drive < 2 && feed_total_[pass_.drive] > 0)
      j.Num("disk", (long long)feed_disk_[pass_.drive]).Num("disks", (long long)feed_total_[pass_.drive]);
    j.Flag("formatted", formatted)
        .Flag("verified", verified)
        .Fixed("rate", Rate(), 2)
        .Fixed("seconds_left", SecondsLeft(), 2);
    Line(j.Text(), false);
  }
  DrawStatus(false);
}

void RunReport::EndPass() { pass_.on = false; }

void RunReport::OnShown(Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view shown_text) {
  if (mode_ == kOff && !messages_) return;
  // The program's texts are code page 437.
  const std::string text = shown_text.empty() ? std::string() : Cp437ToUtf8(shown_text);
  switch (what) {
    case Shown::kPass:
      copy_ = c;
      BeginPass(uint8_t(a), uint8_t(b), c);
      break;
    case Shown::kPassStarted:
      // The pass the program began, unless this is work of its own (a
      // disk read before it is rewritten in place).
      if (!pass_.on || pass_.operation != a || pass_.drive != b) BeginPass(uint8_t(a), uint8_t(b), copy_);
      pass_.cylinders = c;
      DrawStatus(false);
      break;
    case Shown::kCylinderDone:
      if (pass_.on && pass_.drive == a) CylinderDone(b, uint8_t(c));
      break;
    case Shown::kDiskDone:
      if (pass_.on && pass_.drive == a) EndPass();
      break;
    case Shown::kProgress:
      break;
    case Shown::kTrack:
      now_operation_ = uint8_t(a);
      now_cylinder_ = b;
      now_head_ = uint8_t(c);
      DrawStatus(false);
      break;
    case Shown::kCylinder:
      // Where the drive of the pass is: the status line only.
      if (pass_.on && a == pass_.side) {
        now_cylinder_ = b;
        now_head_ = uint8_t(c);
        DrawStatus(false);
      }
      break;
    case Shown::kInfoLine:
      if (mode_ == kJson && !text.empty()) Line(JsonLine("info").Num("side", a).Str("text", text).Text());
      break;
    case Shown::kMessage:
      last_message_ = a;
      if (!messages_) break;
      if (mode_ == kJson) Line(JsonLine("message").Num("number", a).Str("text", text).Text());
      else Line(std::string(kPrefix) + "message " + std::to_string(a) + ": " + std::string(text));
      break;
    case Shown::kPrompt:
      break;
    case Shown::kAnswer:
      if (mode_ == kJson && messages_) Line(JsonLine("answer").Num("button", a).Str("caption", text).Text());
      break;
    case Shown::kSectorError: {
      const uint8_t drive = uint8_t(a >> 8), cylinder = uint8_t(a);
      const uint8_t head = uint8_t(b >> 8), sector = uint8_t(b), message = uint8_t(c), choice = uint8_t(c >> 8);
      if (choice != 0) ++totals_.sectors_failed;
      now_cylinder_ = cylinder;
      now_head_ = head;
      if (mode_ == kOff) break;
      if (mode_ == kJson) {
        Line(JsonLine("sector_error")
                 .Str("operation", OperationName(now_operation_))
                 .Str("drive", DriveName(drive))
                 .Num("cylinder", cylinder)
                 .Num("head", head)
                 .Num("sector", sector)
                 .Num("message", message)
                 .Str("text", text)
                 .Str("chosen", ChoiceName(choice))
                 .Text());
      } else {
        Line(std::string(kPrefix) + OperationName(now_operation_) + " " + DriveName(drive) + " cylinder " +
             std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
             (sector ? std::to_string(sector) : std::string("?")) + ": message " + std::to_string(message) + " \"" +
             text + "\" -> " + ChoiceName(choice));
      }
      break;
    }
  }
}

void RunReport::EndedWith(int number, std::string_view text, bool say) {
  ending_message_ = number;
  ending_text_ = Cp437ToUtf8(text);
  if (!say || number == last_message_) return;
  EndPass();
  if (mode_ == kJson)
    Line(JsonLine("message").Num("number", number).Str("text", ending_text_).Flag("shown", false).Text());
  else
    Line(std::string(kPrefix) + "message " + std::to_string(number) + ": " + ending_text_);
}

void RunReport::Finish(int exit_code) {
  EndPass();
  const double seconds = std::chrono::duration<double>(Clock::now() - run_start_).count();
  const Totals& t = totals_;
  if (mode_ == kJson) {
    JsonLine j("end");
    j.Num("exit", exit_code)
        .Num("cylinders_read", t.read)
        .Num("cylinders_written", t.written)
        .Num("cylinders_verified", t.verified)
        .Num("cylinders_formatted", t.formatted)
        .Num("sectors_failed", t.sectors_failed)
        .Fixed("seconds", seconds, 3);
    if (ending_message_ == exit_code && exit_code != 0)
      j.Num("message", ending_message_).Str("text", ending_text_);
    Line(j.Text());
  } else if ((mode_ == kLines || mode_ == kStatus) && busy_) {
    busy_ = false;
    Line(std::string(kPrefix) + "exit code " + std::to_string(exit_code) + ": " + std::to_string(t.read) +
         " cylinders read, " + std::to_string(t.written) + " written, " + std::to_string(t.verified) + " verified, " +
         std::to_string(t.formatted) + " formatted, " + std::to_string(t.sectors_failed) + " sectors failed, " +
         Fixed(seconds, 1) + " s");
  }
}

}  // namespace host
