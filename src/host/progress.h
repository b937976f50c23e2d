// What a headless run tells the person or the script watching it, on
// standard error: each message box and question the program shows, the
// host's own notices, and where the disk work is. The work is what the
// program says it did (platform::Shows): a pass and its cylinders, each
// cylinder once it is done and what was done to it, the sector errors it
// reports and what was chosen. Only the status line follows the picture
// too: the cylinder digits and head lamps say where the drive is.
//
//   kStatus: one status line kept up to date on a terminal; every other
//            line is written above it.
//   kLines:  one plain line a cylinder once it is done.
//   kJson:   one JSON object a line for every event, the same fields, and an
//            end line with the exit code and the totals.
//
//   RunReport report(RunReport::kStatus, stderr, true);
//   machine.on_shown = [&](auto w, auto a, auto b, auto c, auto t) { report.OnShown(w, a, b, c, t); };
//   report.Say("feed B: disk 1 of 4: out/copy01.img");
//   report.Finish(exit_code);
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "platform/host_hints.h"

namespace host {

class RunReport {
 public:
  enum Mode { kOff, kStatus, kLines, kJson };
  // `messages`: print the program's message boxes and questions (a run
  // without a window). `columns`: the terminal's width for kStatus.
  RunReport(Mode mode, std::FILE* out, bool messages, unsigned columns = 80);
  Mode GetMode() const { return mode_; }

  void OnShown(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view text);
  // A line of the host's own ("trevilon: " goes in front of it).
  void Say(const std::string& line);
  // The disk of a feed now in drive d: number n of total.
  void FedDisk(int d, size_t n, size_t total);
  // Something else is about to write to the terminal: the status line goes
  // and comes back with the next change.
  void Interrupt();
  // The program ended with message `number` (its exit code) reported:
  // `text` (code page 437) goes into the end record, and is said now when
  // `say` and the program's last box was another.
  void EndedWith(int number, std::string_view text, bool say);
  // A question waits for the person at the terminal ("" once it is
  // answered): the status line shows it with its keys meanwhile; the other
  // modes print it as a line.
  void Ask(const std::string& question);
  // The run has ended with `exit_code`.
  void Finish(int exit_code);
  // The work under way stops here (the run is cut short): its last line
  // comes before anything said about the stop. A cylinder under way was
  // not said to be done and is not counted.
  void StopWork() { EndPass(); }

  struct Totals {
    unsigned read = 0, written = 0, verified = 0, formatted = 0, sectors_failed = 0;
  };

 private:
  using Clock = std::chrono::steady_clock;
  // The pass under way: its operation, drive, copy number and side.
  struct Pass {
    bool on = false;
    uint8_t operation = 0;
    uint8_t drive = 0;
    uint16_t copy = 0;
    uint8_t side = 0;
    uint16_t cylinders = 0;  // 0 until the program says
    unsigned done = 0;
    Clock::time_point first_done;
    std::set<uint16_t> seen;  // a second look at a cylinder is not new work
  };
  void BeginPass(uint8_t operation, uint8_t drive, uint16_t copy);
  void CylinderDone(uint16_t cylinder, uint8_t did);
  void EndPass();
  std::string StatusText() const;
  std::string Where() const;
  double Rate() const;
  double SecondsLeft() const;
  void Line(const std::string& text, bool urgent = true);
  void DrawStatus(bool force);
  void ClearStatus();
  // Writes `text` (and flushes when asked); false once the stream failed.
  bool Put(const std::string& text, bool flush);

  Mode mode_;
  std::FILE* out_;
  bool messages_;
  unsigned columns_;
  Pass pass_;
  uint16_t copy_ = 0;          // of the last pass the program began
  uint8_t now_operation_ = 0;  // what the drive does this moment
  uint16_t now_cylinder_ = 0;
  uint8_t now_head_ = 0;
  bool busy_ = false;  // a pass has begun: there is a status to show
  size_t feed_disk_[2] = {0, 0}, feed_total_[2] = {0, 0};
  Totals totals_;
  int ending_message_ = 0;
  int last_message_ = 0;  // the last box the program opened
  std::string ending_text_;
  Clock::time_point run_start_;
  bool status_shown_ = false;
  bool gone_ = false;  // a write failed (the reader went away): say no more
  std::string asking_;
  Clock::time_point last_draw_, last_flush_;
};

// The --progress mode for a run: kStatus when standard error is a terminal
// (`is_tty`) and nothing was asked, kOff without one; "plain" and "json" as
// asked. A run with a window reports nothing.
RunReport::Mode ProgressModeFor(const std::string& asked, bool headless, bool is_tty);

// One JSON object on one line, its members in the order they are added;
// the object is closed by Text().
//
//   JsonLine("cylinder").Str("drive", "A:").Num("cylinder", 3).Flag("verified", true).Text()
//     == R"({"event":"cylinder","drive":"A:","cylinder":3,"verified":true})"
class JsonLine {
 public:
  explicit JsonLine(std::string_view event);
  // `value` is UTF-8; quotes, backslashes and control characters are escaped.
  JsonLine& Str(std::string_view key, std::string_view value);
  JsonLine& Num(std::string_view key, long long value);
  // With `decimals` places.
  JsonLine& Fixed(std::string_view key, double value, int decimals);
  JsonLine& Flag(std::string_view key, bool value);
  std::string Text() const { return out_ + "}"; }

 private:
  void Key(std::string_view key);
  void Quoted(std::string_view s);
  std::string out_;
};

}  // namespace host
