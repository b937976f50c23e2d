// Input scripts: one command a line. '#' at the start of a line, or after a
// blank, starts a comment (so `key #` is the key '#'); a UTF-8 byte-order
// mark at the start is skipped; LF or CR LF end lines.
//   wait MS            let MS milliseconds of virtual time pass
//   key NAME           Enter, Esc, Tab, Shift+Tab, Space, Backspace, Up, Down,
//                      Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1..F10,
//                      or one character
//   type TEXT          each character of TEXT as a key
//   move X Y           put the mouse at X, Y
//   click X Y          press and release the left button at X, Y
//   dblclick X Y       two clicks
//   press X Y          press the left button at X, Y (a drag starts)
//   release            release it
//   insert A|B FILE    put an image (or blank:FILE) into a drive
//   eject A|B          take the disk out
//   protect A|B on|off set the write protection
//   screenshot FILE    write the screen as PNG
// Input is handed over when the program next polls for it after it has
// waited (polled twice, found nothing, idled), so that a flush of type-ahead
// or a wait for the button to come up does not swallow it. A screenshot,
// insert, eject or protect line waits the same way: until the program has
// taken every key and click before it and is waiting for more. So a script
// does not depend on timing; `wait` is only for what the program does by
// the clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A script's text is UTF-8; what it types are code-page 437 characters.
#include "machine/machine.h"

namespace host {

class DiskSlots;

// Thrown from a host hook to end the run with `code` (timeout, window
// closed); the session catches it as it catches the program's own end.
struct RunEnded {
  int code;
};

struct ScriptCommand {
  enum class Kind {
    kWait,
    kKey,
    kMove,
    kClick,
    kDoubleClick,
    kPress,
    kRelease,
    kInsert,
    kEject,
    kProtect,
    kScreenshot
  };
  Kind kind = Kind::kWait;
  int line = 0;
  uint32_t ms = 0;
  uint8_t ascii = 0, scan = 0;
  int x = 0, y = 0;
  int drive = 0;
  bool on = false;
  std::string file;
  // A key the host presses for nobody (--answer): handed over as a typed
  // one, but not input that holds off the time-out.
  bool answer = false;
};

struct ScriptParse {
  std::vector<ScriptCommand> commands;
  int error_line = 0;  // 0: no error
  std::string error;
};

// Bounds that keep a script's memory small: a longer line or script is an
// error, and a bad line is quoted only by its first characters.
constexpr size_t kMaxScriptLine = 4096;
constexpr size_t kMaxScriptBytes = size_t(256) << 10;

ScriptParse ParseScript(std::string_view text);
// Reads a script file: "" or the reason it cannot be used (a directory, too
// large, unreadable).
std::string ReadScriptFile(const std::string& path, std::string* text);

// BIOS (character, scan code) of a key name as the script and the window
// know them; nullopt when unknown.
struct BiosKey {
  uint8_t ascii, scan;
};
std::optional<BiosKey> KeyByName(std::string_view name);
// The key that types code-page 437 character `c` on a US keyboard (scan 0
// for characters no key has).
BiosKey KeyForChar(uint8_t c);

// Plays a parsed script into a machine through its input hooks.
class ScriptRunner {
 public:
  ScriptRunner(machine::Machine& m, DiskSlots& disks, std::vector<ScriptCommand> commands,
               std::optional<uint32_t> timeout_s);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Call on every idle pass of the machine.
  void OnIdle();
  bool Done() const { return next_ >= commands_.size() && typed_.empty(); }
  size_t Position() const { return next_; }
  // Throws RunEnded{124} when the script is used up and the program has
  // waited for input for the timeout's length of host time since then
  // (called on every input poll; a program that polls only now and then
  // between work is not waiting). Answers the host gives for nobody
  // (Answer) do not start the count again unless the work moves on after
  // them (NoteProgress, files read or written): a question answered again
  // and again still ends.
  void CheckTimeout();
  // The disk work has moved on (a cylinder, a track, a pass).
  void NoteProgress() { answered_ = false; }
  // Keys a person typed on the host terminal, handed over as scripted ones.
  void Type(const std::vector<BiosKey>& keys) { Queue(keys, false); }
  // Keys the host presses to answer a question for nobody.
  void Answer(const std::vector<BiosKey>& keys) { Queue(keys, true); }
  // The program has taken all input handed to it and is waiting for more.
  bool Settled() const;
  // Settled in a loop that would wait for a person: not while the floppy
  // controller works, which ends the loop without one.
  bool WaitingForAPerson() const;

  // Writes the screen to a file; returns an error text or "".
  std::function<std::string(const std::string&)> screenshot;
  // Reports a command that failed (insert of a missing file...).
  std::function<void(int line, const std::string&)> notify;
  // Host time, for the timeout (a test puts its own clock here).
  std::function<std::chrono::steady_clock::time_point()> wall_clock = [] { return std::chrono::steady_clock::now(); };

 private:
  enum class Poll { kNone, kKeyboardEmpty, kMouseRead };
  uint64_t work_at_quiet_poll_ = 0;
  // Runs what the script can do now; true when input was handed over or a
  // command finished on this poll.
  bool Step(Poll poll);
  void Finish();
  void Queue(const std::vector<BiosKey>& keys, bool answer);
  // Insert, eject, protect, screenshot: once the program is settled.
  void RunSettledCommand(const ScriptCommand& c);

  machine::Machine& m_;
  DiskSlots& disks_;
  std::vector<ScriptCommand> commands_;
  std::optional<uint32_t> timeout_s_;
  size_t next_ = 0;
  bool started_ = false;  // the current command has begun
  int phase_ = 0;         // progress of a click
  machine::Nanos deadline_ = 0;
  // Polls that found nothing (a key poll on an empty keyboard, a mouse read
  // with no key pending) since the last idle pass, and the rounds of such
  // polls each closed by an idle pass since the last input; enough rounds in
  // quick succession and the program is waiting.
  void NoteQuietPoll();
  unsigned quiet_polls_ = 0;
  unsigned quiet_rounds_ = 0;
  machine::Nanos last_quiet_poll_ = 0;
  bool waiting_ = false;
  // Host time from which the time-out counts: when the script was used up
  // with the program waiting; unset until then.
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
  machine::Nanos last_poll_ = 0;
  // The last input handed over was a host answer, and nothing moved on.
  bool answered_ = false;
  uint64_t work_at_check_ = 0;
  // Typed keys not yet among the commands (taken in when no step runs).
  std::vector<ScriptCommand> typed_;
  bool stepping_ = false;
};

}  // namespace host
