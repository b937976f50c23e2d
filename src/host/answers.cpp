#include "host/answers.h"

#include <cctype>

#include "config/message_numbers.h"
#include "fdc/disk_dialogs.h"
#include "host/cp437.h"
#include "host/disk_slots.h"

namespace host {

namespace {

namespace prompt = trevilon::prompt;

constexpr BiosKey kEnter{13, 0x1C}, kEsc{27, 0x01}, kRight{0, 0x4D};
// A prompt that watches a drive with a disk in it may close by itself; it
// is answered only when it has not after a while.
constexpr machine::Nanos kWatchGrace = 2 * machine::kSecond;
// How long the program must wait for input outside a question before a run
// that nothing can give input to ends, and the longest gap between the
// idle passes of such a wait.
constexpr machine::Nanos kNobodyWait = machine::kSecond;
constexpr machine::Nanos kPollGap = 120 * machine::kMillisecond;

bool AsksForADisk(uint16_t number) {
  return number >= trevilon::msg::kInsertSourceFirst && number <= trevilon::msg::kInsertTargetAgain;
}

std::vector<std::string> SplitCaptions(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (!text.empty()) {
    const size_t bar = text.find('|', start);
    out.emplace_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

char Upper(char c) { return char(std::toupper(uint8_t(c))); }

}  // namespace

Questions::Questions(machine::Machine& m, DiskSlots& disks, ScriptRunner& runner, Ways ways)
    : m_(m), disks_(disks), runner_(runner), ways_(ways) {}

uint8_t Questions::Choice(bool yes, uint8_t options) {
  // Retry would only meet the same error again: an error box is cancelled.
  if (options & (prompt::kRetry | prompt::kIgnore)) return kEscape;
  const bool confirm = (options & prompt::kConfirm) || !(options & prompt::kCancel);
  if (yes || !(options & prompt::kCancel)) return confirm ? 1 : kEscape;
  return kEscape;
}

void Questions::OnShown(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view text) {
  using platform::Shown;
  switch (what) {
    case Shown::kMessage:
      number_ = a;
      text_ = std::string(text);
      moved_on_ = true;
      prompt_up_ = true;  // its buttons come next
      return;
    case Shown::kPrompt: break;
    case Shown::kAnswer:
      if (pending_ && pressed_ && by_answer_ && say)
        say("--answer " + std::string(*ways_.answer ? "yes" : "no") + ": " +
            (text.empty() ? "Cancel (Esc)" : std::string(text)));
      if (pending_ && ways_.terminal && ask) ask("");
      pending_ = pressed_ = prompt_up_ = false;
      return;
    case Shown::kInfoLine:
    case Shown::kPass:
    case Shown::kCylinder:
    case Shown::kProgress:
    case Shown::kTrack:
    case Shown::kSectorError:
    case Shown::kPassStarted:
    case Shown::kCylinderDone:
    case Shown::kDiskDone:
      moved_on_ = true;
      return;
  }
  pending_ = pressed_ = by_answer_ = false;
  prompt_up_ = true;
  options_ = uint8_t(a);
  watched_ = uint8_t(b);
  current_ = uint8_t(c);
  captions_ = SplitCaptions(text);
  if (watched_ < 2 && fed && fed(watched_)) return;  // the feeder's
  pending_ = true;
  StartGrace();
  if (ways_.terminal && ask) ask(QuestionText() + "  " + KeysText());
}

void Questions::StartGrace() {
  since_ = m_.clock.Now();
  grace_ = watched_ < 2 && m_.Drive(watched_).HasDisk() ? kWatchGrace : 0;
  for (int d = 0; d < 2; ++d) changes_seen_[d] = disks_.Changes(d);
}

void Questions::OnIdle(bool waiting_for_a_person) {
  const machine::Nanos now = m_.clock.Now();
  // A wait for nobody outside a question: the program has polled for input
  // without a break for a while (a moment's poll, as for a key to come up,
  // is not one).
  if (prompt_up_ || !waiting_for_a_person || now - last_idle_ > kPollGap) waiting_since_ = now;
  last_idle_ = now;
  if (!prompt_up_ && now - waiting_since_ >= kNobodyWait && !ways_.terminal && ways_.nobody_ends) {
    if (say)
      say("the program waits for input, and nothing can give it any more: there is no window, no terminal to "
          "type on and no script left");
    throw RunEnded{124};
  }
  if (!pending_ || pressed_) return;
  // A disk put in while the prompt waits (by the script) gets its time to
  // be found.
  if (disks_.Changes(0) != changes_seen_[0] || disks_.Changes(1) != changes_seen_[1]) StartGrace();
  if (m_.clock.Now() - since_ < grace_) return;
  if (ways_.answer) {
    const uint8_t button = Choice(*ways_.answer, options_);
    CheckRepeat(button);
    Press(button, false);
    return;
  }
  if (ways_.terminal) return;
  // A host drive may get its disk by hand.
  if (watched_ < 2 && disks_.IsLive(watched_)) return;
  Nobody();
}

bool Questions::OnKey(BiosKey key) {
  if (!pending_ || pressed_) return false;
  if (key.ascii == kEnter.ascii && key.scan == kEnter.scan) {
    Press(uint8_t(current_ + 1), true);
    return true;
  }
  if (key.ascii == kEsc.ascii && key.scan == kEsc.scan) {
    Press(kEscape, true);
    return true;
  }
  const char letter = Upper(char(key.ascii));
  if (letter < 'A' || letter > 'Z') return false;
  for (size_t i = 0; i < captions_.size(); ++i)
    if (!captions_[i].empty() && Upper(captions_[i][0]) == letter) {
      Press(uint8_t(i + 1), true);
      return true;
    }
  // Y is the first button (OK, Retry); N is Cancel.
  if (letter == 'Y') {
    Press(1, true);
    return true;
  }
  if (letter == 'N' && (options_ & prompt::kCancel)) {
    Press(kEscape, true);
    return true;
  }
  return false;
}

void Questions::Press(uint8_t button, bool person) {
  std::vector<BiosKey> keys;
  if (button == kEscape) {
    keys.push_back(kEsc);
  } else {
    // The row's arrow keys go round it: from the button Enter would press
    // to the one wanted, then Enter.
    const size_t n = captions_.empty() ? 1 : captions_.size();
    for (size_t i = (button - 1 + n - current_ % n) % n; i > 0; --i) keys.push_back(kRight);
    keys.push_back(kEnter);
  }
  if (person) runner_.Type(keys);
  else runner_.Answer(keys);
  pressed_ = true;
  by_answer_ = !person;
}

void Questions::CheckRepeat(uint8_t button) {
  Answered now{number_, text_, options_, button, {disks_.Changes(0), disks_.Changes(1)}};
  // A disk prompt answered with the same disks in the drives as the last
  // time it was: no disk is coming. Another question met again with nothing
  // shown in between: the answer leads back to it.
  bool again = last_ && *last_ == now && !moved_on_;
  if (AsksForADisk(number_)) {
    auto it = disk_prompts_.find(number_);
    again = again || (it != disk_prompts_.end() && it->second == now);
    disk_prompts_[number_] = now;
  }
  last_ = now;
  moved_on_ = false;
  if (!again) return;
  if (say)
    say("--answer " + std::string(*ways_.answer ? "yes" : "no") + ": " + QuestionText() + " is back after " +
        Caption(button) + (AsksForADisk(number_) ? " with the same disks in the drives" : " with nothing changed") +
        "; the same answer would go on for ever, so the run ends");
  throw RunEnded{number_ != 0 ? int(number_) : 124};
}

void Questions::Nobody() {
  if (say)
    say("nobody can answer " + QuestionText() + Buttons() +
        ": there is no window, no terminal to type on and no script left; answer it with --answer yes|no, "
        "leave out error boxes with /E-, or give the keys with --script FILE");
  throw RunEnded{124};
}

std::string Questions::Caption(uint8_t button) const {
  if (button == kEscape) return "Cancel (Esc)";
  if (button >= 1 && button <= captions_.size()) return captions_[button - 1];
  return "the button";
}

std::string Questions::QuestionText() const {
  std::string s = number_ != 0 ? "message " + std::to_string(number_) : std::string("the question");
  if (!text_.empty()) s += " \"" + Cp437ToUtf8(text_) + "\"";
  return s;
}

std::string Questions::Buttons() const {
  std::string s;
  for (const std::string& c : captions_) s += (s.empty() ? " (" : ", ") + Cp437ToUtf8(c);
  return s.empty() ? s : s + ")";
}

std::string Questions::KeysText() const {
  std::string s;
  for (const std::string& c : captions_) {
    if (c.empty()) continue;
    if (!s.empty()) s += ", ";
    s += "[" + Cp437ToUtf8(c.substr(0, 1)) + "]" + Cp437ToUtf8(c.substr(1));
  }
  const std::string enter = current_ < captions_.size() ? captions_[current_] : std::string("OK");
  if (!s.empty()) s += ", ";
  s += "Enter: " + Cp437ToUtf8(enter);
  if (options_ & prompt::kCancel) s += ", Esc: Cancel";
  return s;
}

}  // namespace host
