#include "host/terminal.h"

#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "host/cp437.h"
#include "host/script.h"
#include "machine/video_bios.h"

namespace host {

namespace {

constexpr uint32_t kTextBuffer = machine::Vga::kTextBuffer;
constexpr uint8_t kCrtcCursorStart = 0x0A, kCrtcCursorHi = 0x0E, kCrtcCursorLo = 0x0F;
constexpr uint8_t kCursorOff = 0x20;  // bit 5 of the cursor start register
constexpr uint8_t kDefaultFg = 7, kDefaultBg = 0, kBright = 8;
constexpr uint8_t kBlank = ' ';
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// ANSI colour order (black red green yellow blue magenta cyan white) to the
// text attribute's (black blue green cyan red magenta brown grey).
constexpr uint8_t kAnsiToVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The sixteen text colours as RGB, for picking the nearest to an RGB colour.
constexpr uint8_t kVgaRgb[16][3] = {{0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
                                    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
                                    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
                                    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

// BIOS scan codes of the keys a terminal sends a sequence for.
struct ScanKey {
  uint8_t scan;
  VTermKey key;
  VTermModifier mod;
};
constexpr ScanKey kScanKeys[] = {
    {0x48, VTERM_KEY_UP, VTERM_MOD_NONE},         {0x50, VTERM_KEY_DOWN, VTERM_MOD_NONE},
    {0x4B, VTERM_KEY_LEFT, VTERM_MOD_NONE},       {0x4D, VTERM_KEY_RIGHT, VTERM_MOD_NONE},
    {0x47, VTERM_KEY_HOME, VTERM_MOD_NONE},       {0x4F, VTERM_KEY_END, VTERM_MOD_NONE},
    {0x49, VTERM_KEY_PAGEUP, VTERM_MOD_NONE},     {0x51, VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE},
    {0x52, VTERM_KEY_INS, VTERM_MOD_NONE},        {0x53, VTERM_KEY_DEL, VTERM_MOD_NONE},
    {0x0F, VTERM_KEY_TAB, VTERM_MOD_SHIFT},       {0x85, VTermKey(VTERM_KEY_FUNCTION(11)), VTERM_MOD_NONE},
    {0x86, VTermKey(VTERM_KEY_FUNCTION(12)), VTERM_MOD_NONE},
};
constexpr uint8_t kScanF1 = 0x3B, kScanF10 = 0x44;
constexpr uint8_t kEnter = 13, kBackspace = 8, kTab = 9, kEscape = 27;

uint8_t NearestVga(uint8_t r, uint8_t g, uint8_t b) {
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    int dr = r - kVgaRgb[i][0], dg = g - kVgaRgb[i][1], db = b - kVgaRgb[i][2];
    int d = dr * dr + dg * dg + db * db;
    if (d < best_d) best = i, best_d = d;
  }
  return uint8_t(best);
}

uint8_t TextColour(const VTermScreen* screen, VTermColor c, uint8_t fallback) {
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
    uint8_t i = c.indexed.idx;
    return uint8_t(kAnsiToVga[i & 7] | (i & 8));
  }
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
  vterm_screen_convert_color_to_rgb(screen, &c);
  return NearestVga(c.rgb.red, c.rgb.green, c.rgb.blue);
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

int OnTermProp(VTermProp prop, VTermValue* val, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<TextTerminal*>(user)->SetCursorVisible(val->boolean != 0);
  return 1;
}

void OutputCallback(const char* s, size_t len, void* user) {
  static_cast<TextTerminal*>(user)->Send(std::string_view(s, len));
}

const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, OnTermProp, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

uint32_t Cp437ToUnicode(uint8_t c) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 0x80; ++i) t[i] = i;
    // Inverts the one table the code-page codec keeps.
    for (uint32_t cp = 0x80; cp < 0x2600; ++cp) {
      std::string b = Utf8ToCp437(Utf8(cp));
      if (b.size() == 1 && uint8_t(b[0]) >= 0x80 && t[uint8_t(b[0])] == 0) t[uint8_t(b[0])] = cp;
    }
    return t;
  }();
  return table[c] ? table[c] : '?';
}

uint8_t UnicodeToCp437(uint32_t cp) {
  if (cp < 0x80) return uint8_t(cp);
  static std::unordered_map<uint32_t, uint8_t> cache;
  auto it = cache.find(cp);
  if (it != cache.end()) return it->second;
  std::string b = Utf8ToCp437(Utf8(cp));
  uint8_t c = b.size() == 1 ? uint8_t(b[0]) : uint8_t('?');
  cache.emplace(cp, c);
  return c;
}

TextTerminal::TextTerminal(machine::Machine& m) : m_(m) {
  vt_ = vterm_new(kRows, kCols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, OutputCallback, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

TextTerminal::~TextTerminal() { vterm_free(vt_); }

bool TextTerminal::ScreenChangedBehindUs() const {
  if (!rendered_) return true;
  for (size_t i = 0; i < shown_.size(); ++i)
    if (m_.memory.Read8(kTextBuffer + uint32_t(i)) != shown_[i]) return true;
  uint16_t cursor = m_.memory.Read16(machine::bda::kCursorPositions);
  return cursor != shown_cursor_;
}

void TextTerminal::TakeOver() {
  vterm_screen_reset(screen_, 1);
  std::string text;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int col = 0; col < kCols; ++col)
      line += Utf8(Cp437ToUnicode(m_.memory.Read8(kTextBuffer + uint32_t(row * kCols + col) * 2)));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    text += "\x1b[" + std::to_string(row + 1) + ";1H" + line;
  }
  uint16_t cursor = m_.memory.Read16(machine::bda::kCursorPositions);
  int col = std::min(cursor & 0xFF, kCols - 1), row = std::min(cursor >> 8, kRows - 1);
  text += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  vterm_input_write(vt_, text.data(), text.size());
}

void TextTerminal::Write(std::string_view bytes) {
  if (ScreenChangedBehindUs()) TakeOver();
  vterm_input_write(vt_, bytes.data(), bytes.size());
  Render();
}

void TextTerminal::Render() {
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      uint8_t fg = TextColour(screen_, cell.fg, kDefaultFg);
      uint8_t bg = TextColour(screen_, cell.bg, kDefaultBg);
      if (cell.attrs.bold && fg < kBright) fg = uint8_t(fg | kBright);
      if (cell.attrs.reverse) std::swap(fg, bg);
      // Bit 7 of the attribute blinks: backgrounds stay dark.
      bg &= 0x07;
      // The right half of a wide character holds no character of its own.
      uint32_t cp = cell.chars[0];
      uint8_t ch = (cp == 0 || cp > kLastCodePoint) ? kBlank : UnicodeToCp437(cp);
      size_t at = size_t(row * kCols + col) * 2;
      shown_[at] = ch;
      shown_[at + 1] = uint8_t(bg << 4 | fg);
    }
  }
  m_.memory.WriteBlock(kTextBuffer, shown_.data(), shown_.size());
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  int row = std::clamp(pos.row, 0, kRows - 1), col = std::clamp(pos.col, 0, kCols - 1);
  shown_cursor_ = uint16_t(row << 8 | col);
  m_.memory.Write16(machine::bda::kCursorPositions, shown_cursor_);
  uint16_t offset = uint16_t(row * kCols + col);
  m_.vga.PortWrite(machine::Vga::kCrtcIndex, kCrtcCursorHi);
  m_.vga.PortWrite(machine::Vga::kCrtcData, uint8_t(offset >> 8));
  m_.vga.PortWrite(machine::Vga::kCrtcIndex, kCrtcCursorLo);
  m_.vga.PortWrite(machine::Vga::kCrtcData, uint8_t(offset));
  m_.vga.PortWrite(machine::Vga::kCrtcIndex, kCrtcCursorStart);
  uint8_t start = m_.vga.CrtcReg(kCrtcCursorStart);
  m_.vga.PortWrite(machine::Vga::kCrtcData, cursor_visible_ ? uint8_t(start & ~kCursorOff) : uint8_t(start | kCursorOff));
  rendered_ = true;
}

void TextTerminal::Key(uint8_t ascii, uint8_t scan) {
  if (ascii == 0 || ascii == 0xE0) {
    for (const auto& k : kScanKeys)
      if (k.scan == scan) return vterm_keyboard_key(vt_, k.key, k.mod);
    if (scan >= kScanF1 && scan <= kScanF10)
      vterm_keyboard_key(vt_, VTermKey(VTERM_KEY_FUNCTION(scan - kScanF1 + 1)), VTERM_MOD_NONE);
    return;
  }
  switch (ascii) {
    case kEnter: return vterm_keyboard_key(vt_, VTERM_KEY_ENTER, VTERM_MOD_NONE);
    case kBackspace: return vterm_keyboard_key(vt_, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE);
    case kTab: return vterm_keyboard_key(vt_, VTERM_KEY_TAB, VTERM_MOD_NONE);
    case kEscape: return vterm_keyboard_key(vt_, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    default: break;
  }
  if (ascii < 0x20) {
    // Control characters (Ctrl+C, Ctrl+D, ...) go as they are.
    char c = char(ascii);
    Send(std::string_view(&c, 1));
    return;
  }
  vterm_keyboard_unichar(vt_, Cp437ToUnicode(ascii), VTERM_MOD_NONE);
}

std::string TextTerminal::RowText(int row) const {
  std::string s;
  for (int col = 0; col < kCols; ++col) s += char(m_.memory.Read8(kTextBuffer + uint32_t(row * kCols + col) * 2));
  return s;
}

namespace {

constexpr char kEsc = '\x1b';
constexpr BiosKey kEnterKey{13, 0x1C}, kEscKey{27, 0x01}, kTabKey{9, 0x0F}, kBackTabKey{0, 0x0F},
    kBackspaceKey{8, 0x0E};

// The key of a CSI sequence's final byte, or of its number before '~'.
std::optional<BiosKey> CsiKey(char final, int number) {
  switch (final) {
    case 'A': return BiosKey{0, 0x48};
    case 'B': return BiosKey{0, 0x50};
    case 'C': return BiosKey{0, 0x4D};
    case 'D': return BiosKey{0, 0x4B};
    case 'H': return BiosKey{0, 0x47};
    case 'F': return BiosKey{0, 0x4F};
    case 'Z': return kBackTabKey;
    case 'P': case 'Q': case 'R': case 'S': return BiosKey{0, uint8_t(kScanF1 + (final - 'P'))};
    case '~': break;
    default: return std::nullopt;
  }
  switch (number) {
    case 1: case 7: return BiosKey{0, 0x47};
    case 2: return BiosKey{0, 0x52};
    case 3: return BiosKey{0, 0x53};
    case 4: case 8: return BiosKey{0, 0x4F};
    case 5: return BiosKey{0, 0x49};
    case 6: return BiosKey{0, 0x51};
    default: break;
  }
  // F1-F5 are 11-15, F6-F10 17-21.
  if (number >= 11 && number <= 15) return BiosKey{0, uint8_t(kScanF1 + number - 11)};
  if (number >= 17 && number <= 21) return BiosKey{0, uint8_t(kScanF1 + 5 + number - 17)};
  return std::nullopt;
}

size_t Utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::vector<BiosKey> DecodeTerminalKeys(std::string* pending, bool complete) {
  std::vector<BiosKey> keys;
  const std::string& in = *pending;
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = uint8_t(in[i]);
    if (b == uint8_t(kEsc)) {
      if (i + 1 >= in.size()) {
        if (!complete) break;
        keys.push_back(kEscKey);
        ++i;
        continue;
      }
      const char kind = in[i + 1];
      if (kind == '[' || kind == 'O') {
        // Parameters, then one final byte.
        size_t j = i + 2;
        while (j < in.size() && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) ++j;
        if (j >= in.size()) {
          if (!complete) break;
          i = j;  // cut off for good: dropped
          continue;
        }
        // A modifier after ';' ("1;5A") leaves the key its first number.
        int first = 0;
        for (size_t k = i + 2; k < j && in[k] != ';' && first < 1000; ++k) first = first * 10 + (in[k] - '0');
        if (auto k = CsiKey(in[j], first)) keys.push_back(*k);
        i = j + 1;
        continue;
      }
      // ESC before a character is Alt with it: Esc, then the character.
      keys.push_back(kEscKey);
      ++i;
      continue;
    }
    if (b == '\r' || b == '\n') {
      keys.push_back(kEnterKey);
      // CR LF is one Enter.
      i += (b == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (b == 0x7F || b == 0x08) {
      keys.push_back(kBackspaceKey);
      ++i;
      continue;
    }
    if (b == '\t') {
      keys.push_back(kTabKey);
      ++i;
      continue;
    }
    if (b < 0x20) {  // other control characters mean nothing to the program's keyboard
      ++i;
      continue;
    }
    const size_t len = Utf8Length(b);
    if (i + len > in.size()) {
      if (!complete) break;
      i = in.size();
      continue;
    }
    for (char c : Utf8ToCp437(std::string_view(in).substr(i, len))) keys.push_back(KeyForChar(uint8_t(c)));
    i += len;
  }
  pending->erase(0, i);
  return keys;
}

HostKeyboard::HostKeyboard(int fd) : fd_(fd) {
  if (isatty(fd) != 1 || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved_) != 0) return;
  active_ = true;
  Take();
}

HostKeyboard::~HostKeyboard() { Release(); }

void HostKeyboard::Take() {
  if (!active_ || raw_) return;
  termios t = saved_;
  t.c_lflag &= tcflag_t(~(ICANON | ECHO));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  raw_ = tcsetattr(fd_, TCSANOW, &t) == 0;
}

void HostKeyboard::Release() {
  if (!raw_) return;
  tcsetattr(fd_, TCSANOW, &saved_);
  raw_ = false;
}

void HostKeyboard::Discard() {
  if (!raw_) return;
  tcflush(fd_, TCIFLUSH);
  pending_.clear();
}

std::vector<BiosKey> HostKeyboard::Read() {
  if (!raw_) return {};
  // A process sent to the background may no longer read its terminal.
  if (tcgetpgrp(fd_) != getpgrp()) return {};
  char buf[256];
  bool more = false;
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending_.append(buf, size_t(n));
    more = true;
  }
  return DecodeTerminalKeys(&pending_, !more);
}

}  // namespace host
