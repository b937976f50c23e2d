// Who answers the program's questions in a run without a window once the
// script is used up: --answer, the person at the host terminal, or nobody.
//
// A question is a button prompt (platform::Shown::kPrompt) and the message
// shown before it. --answer yes presses its confirm button, --answer no
// Cancel; an error box's Retry is never pressed (both take Cancel there),
// so an answer cannot mean "try again" for ever. An answer given again to
// the same question with nothing changed since (for a disk prompt: the
// same disks in the drives; for any other: nothing shown in between) ends
// the run with the question's message number: it would go on the same way
// for ever. With a terminal the question and its keys wait in the status
// line; without one, and with no other way to an answer, the run ends at
// once with 124 and a line saying what would have answered it, as it does
// when the program waits for input outside a question with nothing left to
// give it any.
//
//   Questions q(m, disks, runner, {.answer = true});
//   machine.on_shown = [&](auto w, auto a, auto b, auto c, auto t) { q.OnShown(w, a, b, c, t); };
//   // on every idle pass while the script is used up and the program waits:
//   q.OnIdle();
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/script.h"
#include "machine/machine.h"
#include "platform/host_hints.h"

namespace host {

class DiskSlots;

class Questions {
 public:
  struct Ways {
    std::optional<bool> answer;  // --answer yes (true) or no
    bool terminal = false;       // a person can type on the host terminal
    // A wait for input outside a question ends the run when nothing can
    // give input.
    bool nobody_ends = true;
  };
  Questions(machine::Machine& m, DiskSlots& disks, ScriptRunner& runner, Ways ways);

  // A feeder serves prompts that watch drive d.
  std::function<bool(uint8_t)> fed;
  // A line of the host's for the run's report.
  std::function<void(const std::string&)> say;
  // The question and its keys for the terminal's status line; "" once it
  // is answered.
  std::function<void(const std::string&)> ask;

  void OnShown(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view text);
  // On every idle pass while the program waits and the script is used up
  // (`waiting_for_a_person`: in a loop that waits for input, not one that
  // looks for Esc between work): answers, or ends the run (RunEnded) when
  // nobody can.
  void OnIdle(bool waiting_for_a_person);
  // A key typed on the terminal while a question waits: true when it
  // answered it (a button's first letter, Y, N); other keys are the
  // caller's to hand to the program as they are.
  bool OnKey(BiosKey key);
  bool Asking() const { return pending_; }

  // The button --answer presses for a prompt with these option bits: 1 to
  // 3 from the left, or kEscape (Cancel).
  static constexpr uint8_t kEscape = 4;
  static uint8_t Choice(bool yes, uint8_t options);

 private:
  // What an answer was given to, to know the same question again.
  struct Answered {
    uint16_t number = 0;
    std::string text;
    uint8_t options = 0;
    uint8_t button = 0;
    uint64_t disks[2] = {};
    bool operator==(const Answered&) const = default;
  };
  void Press(uint8_t button, bool person);
  // The time a watched drive with a disk in gets to close the prompt.
  void StartGrace();
  // Ends the run when this answer repeats one that changed nothing.
  void CheckRepeat(uint8_t button);
  [[noreturn]] void Nobody();
  std::string Caption(uint8_t button) const;
  std::string QuestionText() const;
  std::string KeysText() const;
  std::string Buttons() const;

  machine::Machine& m_;
  DiskSlots& disks_;
  ScriptRunner& runner_;
  Ways ways_;
  // The message shown last (the question's text).
  uint16_t number_ = 0;
  std::string text_;
  // The prompt waiting.
  bool prompt_up_ = false, pending_ = false, pressed_ = false, by_answer_ = false;
  uint8_t options_ = 0, watched_ = 0xFF, current_ = 0;
  std::vector<std::string> captions_;
  machine::Nanos since_ = 0, grace_ = 0;
  uint64_t changes_seen_[2] = {};
  machine::Nanos waiting_since_ = 0, last_idle_ = 0;
  // Something was shown since the last answer: the program moved on.
  bool moved_on_ = false;
  std::optional<Answered> last_;
  std::map<uint16_t, Answered> disk_prompts_;
};

}  // namespace host
