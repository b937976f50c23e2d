#include "host/progress.h"

#include <cmath>

#include "host/script.h"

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

// The messages that report a failure (the rest are prompts, questions and
// words of the screens).
bool IsErrorMessage(int n) { return (n >= 28 && n <= 38) || (n >= 40 && n <= 49) || (n >= 66 && n <= 70); }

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

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = uint8_t(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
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
  if (mode_ == kJson) Line("{\"event\":\"note\",\"text\":" + JsonString(line) + "}");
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
  const double s = std::chrono::duration<double>(Clock::now() - pass_.start).count();
  return s > 0 && pass_.done > 0 ? pass_.done / s : 0;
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

std::string RunReport::FeedFields() const {
  if (pass_.drive >= 2 || feed_total_[pass_.drive] == 0) return "";
  return ",\"disk\":" + std::to_string(feed_disk_[pass_.drive]) +
         ",\"disks\":" + std::to_string(feed_total_[pass_.drive]);
}

void RunReport::EndCylinder() {
  if (!cyl_.on) return;
  cyl_.on = false;
  if (cyl_.failed) return;
  ++pass_.done;
  if (pass_.operation == platform::kShownReading) ++totals_.read;
  if (pass_.operation == platform::kShownWriting) ++totals_.written;
  if (cyl_.formatted) ++totals_.formatted;
  if (cyl_.verified) ++totals_.verified;
  if (mode_ == kLines) {
    std::string s = std::string(kPrefix) + OperationName(pass_.operation) + " " + DriveName(pass_.drive) +
                    " cylinder " + std::to_string(cyl_.number);
    if (pass_.cylinders > 0) s += "/" + std::to_string(pass_.cylinders);
    s += Where();
    if (cyl_.formatted) s += ", formatted";
    if (cyl_.verified) s += ", verified";
    if (const double rate = Rate(); rate > 0)
      s += ", " + Fixed(rate, 1) + " cyl/s, " + MinutesSeconds(SecondsLeft()) + " left";
    Line(s, false);
  } else if (mode_ == kJson) {
    // One formatting call: a line a cylinder must cost next to nothing.
    const double rate = Rate();
    const double left = rate > 0 && pass_.cylinders > pass_.done ? (pass_.cylinders - pass_.done) / rate : 0;
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "{\"event\":\"cylinder\",\"operation\":\"%s\",\"drive\":\"%s\",\"cylinder\":%u,\"cylinders\":%u,"
                  "\"head\":%u,\"copy\":%u%s,\"formatted\":%s,\"verified\":%s,\"rate\":%.2f,\"seconds_left\":%.2f}",
                  OperationName(pass_.operation), DriveName(pass_.drive).c_str(), unsigned(cyl_.number),
                  unsigned(pass_.cylinders), unsigned(cyl_.head), unsigned(pass_.copy), FeedFields().c_str(),
                  cyl_.formatted ? "true" : "false", cyl_.verified ? "true" : "false", rate, left);
    Line(buf, false);
  }
}

void RunReport::EndPass() {
  EndCylinder();
  pass_.on = false;
}

void RunReport::OnShown(Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view shown_text) {
  if (mode_ == kOff && !messages_) return;
  // The program's texts are code page 437.
  const std::string text = shown_text.empty() ? std::string() : Cp437ToUtf8(shown_text);
  switch (what) {
    case Shown::kPass:
      EndPass();
      pass_ = Pass{};
      pass_.on = true;
      pass_.operation = uint8_t(a);
      pass_.drive = uint8_t(b);
      pass_.copy = c;
      pass_.side = a == platform::kShownReading ? 0 : 1;
      pass_.start = Clock::now();
      now_operation_ = uint8_t(a);
      now_cylinder_ = 0;
      now_head_ = 0;
      busy_ = true;
      if (mode_ == kJson)
        Line("{\"event\":\"pass\",\"operation\":\"" + std::string(OperationName(pass_.operation)) +
             "\",\"drive\":" + JsonString(DriveName(pass_.drive)) + ",\"copy\":" + std::to_string(c) + FeedFields() +
             "}");
      DrawStatus(true);
      break;
    case Shown::kProgress:
      if (pass_.on && a == pass_.side) pass_.cylinders = c;
      break;
    case Shown::kTrack:
      now_operation_ = uint8_t(a);
      now_cylinder_ = b;
      now_head_ = uint8_t(c);
      if (pass_.on && cyl_.on && cyl_.number == b && a == platform::kShownVerifying) cyl_.verified = true;
      track_pending_ = a == platform::kShownFormatting;
      DrawStatus(false);
      break;
    case Shown::kCylinder: {
      // The lamps right after a FORMAT TRACK are the format's; the next
      // ones show what follows it.
      const bool formatting = track_pending_ && now_cylinder_ == b && now_head_ == c;
      track_pending_ = false;
      now_cylinder_ = b;
      now_head_ = uint8_t(c);
      if (formatting) now_operation_ = platform::kShownFormatting;
      else if (a == 0) now_operation_ = platform::kShownReading;
      else now_operation_ = pass_.on && pass_.side == 1 ? pass_.operation : uint8_t(platform::kShownWriting);
      if (pass_.on && a == pass_.side) {
        if (!cyl_.on || cyl_.number != b) {
          EndCylinder();
          if (pass_.seen.insert(b).second) cyl_ = Cylinder{true, b, uint8_t(c), false, false, false};
        }
        if (cyl_.on && cyl_.number == b) {
          cyl_.head = uint8_t(c);
          if (formatting) cyl_.formatted = true;
        }
      }
      DrawStatus(false);
      break;
    }
    case Shown::kInfoLine:
      if (mode_ == kJson && !text.empty())
        Line("{\"event\":\"info\",\"side\":" + std::to_string(a) + ",\"text\":" + JsonString(text) + "}");
      break;
    case Shown::kMessage:
      last_message_ = a;
      // An error box during a cylinder: it is done only if a retry or an
      // ignore follows.
      if (IsErrorMessage(a)) cyl_.failed = true;
      if (!messages_) break;
      if (mode_ == kJson)
        Line("{\"event\":\"message\",\"number\":" + std::to_string(a) + ",\"text\":" + JsonString(text) + "}");
      else
        Line(std::string(kPrefix) + "message " + std::to_string(a) + ": " + std::string(text));
      break;
    case Shown::kPrompt:
      break;
    case Shown::kAnswer:
      if (mode_ == kJson && messages_)
        Line("{\"event\":\"answer\",\"button\":" + std::to_string(a) + ",\"caption\":" + JsonString(text) + "}");
      break;
    case Shown::kSectorError: {
      const uint8_t head = uint8_t(b >> 8), sector = uint8_t(b), message = uint8_t(c), choice = uint8_t(c >> 8);
      if (choice != 0) ++totals_.sectors_failed;
      cyl_.failed = choice == 2 || choice == 3;  // cancelled, or stopped without a box
      if (mode_ == kOff) break;
      const std::string drive = DriveName(pass_.drive);
      if (mode_ == kJson) {
        Line("{\"event\":\"sector_error\",\"operation\":\"" + std::string(OperationName(now_operation_)) +
             "\",\"drive\":" + JsonString(drive) + ",\"cylinder\":" + std::to_string(a) +
             ",\"head\":" + std::to_string(head) + ",\"sector\":" + std::to_string(sector) +
             ",\"message\":" + std::to_string(message) + ",\"text\":" + JsonString(text) + ",\"chosen\":\"" +
             ChoiceName(choice) + "\"}");
      } else {
        Line(std::string(kPrefix) + OperationName(now_operation_) + " " + drive + " cylinder " + std::to_string(a) +
             " head " + std::to_string(head) + " sector " + (sector ? std::to_string(sector) : std::string("?")) +
             ": message " + std::to_string(message) + " \"" + std::string(text) + "\" -> " + ChoiceName(choice));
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
    Line("{\"event\":\"message\",\"number\":" + std::to_string(number) + ",\"text\":" + JsonString(ending_text_) +
         ",\"shown\":false}");
  else
    Line(std::string(kPrefix) + "message " + std::to_string(number) + ": " + ending_text_);
}

void RunReport::Finish(int exit_code) {
  // A run that ends with an error in the middle of a pass ended on the
  // cylinder under way.
  if (IsErrorMessage(exit_code)) cyl_.failed = true;
  EndPass();
  const double seconds = std::chrono::duration<double>(Clock::now() - run_start_).count();
  const Totals& t = totals_;
  if (mode_ == kJson) {
    Line("{\"event\":\"end\",\"exit\":" + std::to_string(exit_code) + ",\"cylinders_read\":" + std::to_string(t.read) +
         ",\"cylinders_written\":" + std::to_string(t.written) + ",\"cylinders_verified\":" +
         std::to_string(t.verified) + ",\"cylinders_formatted\":" + std::to_string(t.formatted) +
         ",\"sectors_failed\":" + std::to_string(t.sectors_failed) + ",\"seconds\":" + Fixed(seconds, 3) +
         (ending_message_ == exit_code && exit_code != 0
              ? ",\"message\":" + std::to_string(ending_message_) + ",\"text\":" + JsonString(ending_text_)
              : std::string()) +
         "}");
  } else if ((mode_ == kLines || mode_ == kStatus) && busy_) {
    busy_ = false;
    Line(std::string(kPrefix) + "exit code " + std::to_string(exit_code) + ": " + std::to_string(t.read) +
         " cylinders read, " + std::to_string(t.written) + " written, " + std::to_string(t.verified) + " verified, " +
         std::to_string(t.formatted) + " formatted, " + std::to_string(t.sectors_failed) + " sectors failed, " +
         Fixed(seconds, 1) + " s");
  }
}

}  // namespace host
