// The virtual PC's 80 x 25 text screen as a terminal: what a host program
// writes (escape sequences and all) is interpreted by libvterm and shown in
// the text buffer at B800:0 with the hardware cursor; keys as the BIOS
// delivers them (character, scan code) become the bytes a terminal sends,
// in the cursor-key mode the program asked for, so full-screen programs work.
//
//   TextTerminal t(m);
//   t.output = [&](std::string_view b) { write(pty, b.data(), b.size()); };
//   t.Write(bytes_read_from_pty);
//   t.Key(ascii, scan);
//
// Anything else that changed the text screen meanwhile (a mode set, DOS
// writing to it) is taken over as it stands before the next write, so the
// terminal continues below the last line there.
#pragma once
#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/script.h"
#include "machine/machine.h"

struct VTerm;
struct VTermScreen;

namespace host {

class TextTerminal {
 public:
  static constexpr int kRows = 25, kCols = 80;

  explicit TextTerminal(machine::Machine& m);
  ~TextTerminal();
  TextTerminal(const TextTerminal&) = delete;
  TextTerminal& operator=(const TextTerminal&) = delete;

  // Output of the program in the terminal.
  void Write(std::string_view bytes);
  // A key from the keyboard ring.
  void Key(uint8_t ascii, uint8_t scan);
  // Bytes the terminal sends to the program (keys, answers to queries).
  std::function<void(std::string_view)> output;

  // The text of row `row` as shown (code page 437), for tests.
  std::string RowText(int row) const;

  // Called back by libvterm.
  void SetCursorVisible(bool on) { cursor_visible_ = on; }
  void Send(std::string_view bytes) {
    if (output) output(bytes);
  }

 private:
  // Makes the terminal's screen what the text buffer shows now.
  void TakeOver();
  bool ScreenChangedBehindUs() const;
  void Render();

  machine::Machine& m_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool rendered_ = false;
  std::array<uint8_t, kRows * kCols * 2> shown_{};
  uint16_t shown_cursor_ = 0;
};

// The terminal a run without a window was started from, as a keyboard: keys
// are read as they are typed, without echo; Ctrl+C still interrupts. Only a
// terminal this process may read (it is in the terminal's foreground) is
// taken; the terminal is put back as it was when the object goes.
//
//   HostKeyboard keys(0);
//   if (keys.Active()) for (BiosKey k : keys.Read()) ...
class HostKeyboard {
 public:
  explicit HostKeyboard(int fd);
  ~HostKeyboard();
  HostKeyboard(const HostKeyboard&) = delete;
  HostKeyboard& operator=(const HostKeyboard&) = delete;

  bool Active() const { return active_; }
  // The terminal as it was, for a host program that reads it line by
  // line; Take makes it a keyboard again.
  void Release();
  void Take();
  // Drops what was typed and not yet read (type-ahead before a question).
  void Discard();
  // The keys typed since the last call.
  std::vector<BiosKey> Read();

 private:
  int fd_;
  bool active_ = false, raw_ = false;
  termios saved_{};
  std::string pending_;
};

// The bytes a terminal sends, as BIOS keys: cursor and function key
// sequences, Enter, Backspace, Tab, UTF-8 characters (in code page 437). A
// sequence cut off at the end stays in `pending` for the next bytes, unless
// `complete` (nothing more came): then a lone ESC is the Esc key.
std::vector<BiosKey> DecodeTerminalKeys(std::string* pending, bool complete);

// Code page 437 character `c` as a Unicode code point, and back ('?' for
// characters the code page lacks).
uint32_t Cp437ToUnicode(uint8_t c);
uint8_t UnicodeToCp437(uint32_t cp);

}  // namespace host
