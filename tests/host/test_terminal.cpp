// The text screen as a terminal: what libvterm makes of a program's output is
// what the text buffer shows, and BIOS keys become a terminal's bytes.
#include "host/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <utility>
#include <vector>

#include "machine/video_bios.h"

namespace {

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    t.output = [this](std::string_view b) { sent += b; };
  }
  uint8_t Attr(int row, int col) const { return m.memory.Read8(machine::Vga::kTextBuffer + uint32_t(row * 80 + col) * 2 + 1); }
  uint8_t Char(int row, int col) const { return m.memory.Read8(machine::Vga::kTextBuffer + uint32_t(row * 80 + col) * 2); }
  uint16_t Cursor() const { return m.memory.Read16(machine::bda::kCursorPositions); }
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  machine::Machine m{machine::MachineConfig{}};
  host::TextTerminal t{m};
  std::string sent;
};

TEST_F(TerminalTest, LinesScrollAndTheCursorFollows) {
  for (int i = 0; i < 30; ++i) t.Write("line " + std::to_string(i) + "\r\n");
  t.Write("prompt$ ");
  EXPECT_EQ(Trim(t.RowText(0)), "line 6");
  EXPECT_EQ(Trim(t.RowText(23)), "line 29");
  EXPECT_EQ(Trim(t.RowText(24)), "prompt$");
  EXPECT_EQ(Cursor(), uint16_t(24 << 8 | 8));
  // The hardware cursor is where the BIOS says.
  EXPECT_EQ(m.vga.CrtcReg(0x0E) << 8 | m.vga.CrtcReg(0x0F), 24 * 80 + 8);
}

TEST_F(TerminalTest, EscapeSequencesPlaceColourAndClear) {
  t.Write("junk\x1b[2J\x1b[5;10HX\x1b[31mR\x1b[1;34mB\x1b[0;7mV\x1b[0m");
  EXPECT_EQ(Trim(t.RowText(0)), "");
  EXPECT_EQ(Char(4, 9), 'X');
  EXPECT_EQ(Attr(4, 9), 0x07);
  EXPECT_EQ(Attr(4, 10), 0x04);  // red
  EXPECT_EQ(Attr(4, 11), 0x09);  // bold blue: light blue
  EXPECT_EQ(Attr(4, 12), 0x70);  // reverse
}

TEST_F(TerminalTest, UnicodeBecomesCodePage437) {
  t.Write("\xe2\x94\x80\xc3\xa4\xe2\x96\x88");  // ─ ä █
  EXPECT_EQ(Char(0, 0), 0xC4);
  EXPECT_EQ(Char(0, 1), 0x84);
  EXPECT_EQ(Char(0, 2), 0xDB);
}

TEST_F(TerminalTest, AWideCharacterTakesTwoCells) {
  t.Write("\xe6\x97\xa5x");  // a CJK character the code page lacks, then x
  EXPECT_EQ(Char(0, 0), '?');
  EXPECT_EQ(Char(0, 1), ' ');
  EXPECT_EQ(Char(0, 2), 'x');
}

TEST_F(TerminalTest, WhatIsOnTheScreenAlreadyIsTakenOver) {
  const std::string title = "Type EXIT";
  for (size_t i = 0; i < title.size(); ++i) m.memory.Write8(machine::Vga::kTextBuffer + uint32_t(i) * 2, uint8_t(title[i]));
  m.memory.Write16(machine::bda::kCursorPositions, uint16_t(1 << 8 | 0));
  t.Write("$ ");
  EXPECT_EQ(Trim(t.RowText(0)), title);
  EXPECT_EQ(Trim(t.RowText(1)), "$");
}

TEST_F(TerminalTest, HiddenCursorSetsTheCursorOffBit) {
  t.Write("\x1b[?25l");
  EXPECT_TRUE(m.vga.CrtcReg(0x0A) & 0x20);
  t.Write("\x1b[?25h");
  EXPECT_FALSE(m.vga.CrtcReg(0x0A) & 0x20);
}

struct KeyCase {
  uint8_t ascii, scan;
  const char* bytes;
};

class TerminalKeyTest : public TerminalTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TerminalKeyTest, SendsTheTerminalsBytes) {
  t.Key(GetParam().ascii, GetParam().scan);
  EXPECT_EQ(sent, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeyTest,
                         ::testing::Values(KeyCase{'a', 0x1E, "a"}, KeyCase{13, 0x1C, "\r"}, KeyCase{8, 0x0E, "\x7f"},
                                           KeyCase{27, 0x01, "\x1b"}, KeyCase{9, 0x0F, "\t"}, KeyCase{3, 0x2E, "\x03"},
                                           KeyCase{0, 0x48, "\x1b[A"}, KeyCase{0, 0x4B, "\x1b[D"},
                                           KeyCase{0, 0x3B, "\x1bOP"}, KeyCase{0, 0x53, "\x1b[3~"},
                                           KeyCase{0x84, 0, "\xc3\xa4"}));

TEST_F(TerminalTest, CursorKeysFollowTheApplicationMode) {
  t.Write("\x1b[?1h");  // what a full-screen program asks for
  t.Key(0, 0x48);
  EXPECT_EQ(sent, "\x1bOA");
}

TEST(Cp437, RoundTripsEveryCharacter) {
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x7F) continue;
    EXPECT_EQ(host::UnicodeToCp437(host::Cp437ToUnicode(uint8_t(c))), c) << c;
  }
}

// The host terminal's bytes as the keys a run without a window hands to
// the program: each key of a person's keyboard comes out as the BIOS has it.
struct TypedCase {
  const char* what;
  std::string bytes;
  std::vector<std::pair<uint8_t, uint8_t>> keys;  // (character, scan code)
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.what; }

class TypedKeys : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedKeys, DecodeAsTheBiosKeys) {
  std::string pending = GetParam().bytes;
  std::vector<std::pair<uint8_t, uint8_t>> got;
  for (const host::BiosKey& k : host::DecodeTerminalKeys(&pending, true)) got.emplace_back(k.ascii, k.scan);
  EXPECT_EQ(got, GetParam().keys);
  EXPECT_TRUE(pending.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedKeys,
    ::testing::Values(TypedCase{"letters", "oC", {{'o', 0x18}, {'C', 0x2E}}},
                      TypedCase{"Enter as LF, CR and CR LF", "\n\r\r\n", {{13, 0x1C}, {13, 0x1C}, {13, 0x1C}}},
                      TypedCase{"a lone Esc", "\x1b", {{27, 0x01}}},
                      TypedCase{"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {{0, 0x48}, {0, 0x50}, {0, 0x4D}, {0, 0x4B}}},
                      TypedCase{"cursor keys in application mode", "\x1bOA\x1bOD", {{0, 0x48}, {0, 0x4B}}},
                      TypedCase{"a modified cursor key keeps its key", "\x1b[1;5C", {{0, 0x4D}}},
                      TypedCase{"editing keys", "\x1b[2~\x1b[3~\x1b[H\x1b[F\x1b[5~\x1b[6~",
                                {{0, 0x52}, {0, 0x53}, {0, 0x47}, {0, 0x4F}, {0, 0x49}, {0, 0x51}}},
                      TypedCase{"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[21~", {{0, 0x3B}, {0, 0x3E}, {0, 0x3F}, {0, 0x44}}},
                      TypedCase{"Tab, Shift+Tab, Backspace", "\t\x1b[Z\x7f", {{9, 0x0F}, {0, 0x0F}, {8, 0x0E}}},
                      TypedCase{"Alt and a letter: Esc, then the letter", "\x1bn", {{27, 0x01}, {'n', 0x31}}},
                      TypedCase{"UTF-8 in code page 437", "\xc3\xbc", {{0x81, 0}}},
                      TypedCase{"other control characters mean nothing", "\x01\x04", {}},
                      TypedCase{"an unknown sequence is dropped whole", "\x1b[99~y", {{'y', 0x15}}}),
    [](const auto& info) {
      std::string n;
      for (char c : std::string(info.param.what)) n += std::isalnum(uint8_t(c)) ? c : '_';
      return n;
    });

// A sequence split between two reads waits for its end; a lone Esc at the
// end of a read is Esc only once nothing more came.
TEST(TypedKeys, ASequenceCutByTheReadWaitsForItsEnd) {
  std::string pending = "x\x1b[";
  auto first = host::DecodeTerminalKeys(&pending, false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].ascii, 'x');
  EXPECT_EQ(pending, "\x1b[");
  pending += "B";
  auto second = host::DecodeTerminalKeys(&pending, false);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].scan, 0x50);
  pending = "\x1b";
  EXPECT_TRUE(host::DecodeTerminalKeys(&pending, false).empty());
  EXPECT_EQ(pending, "\x1b");
  auto esc = host::DecodeTerminalKeys(&pending, true);
  ASSERT_EQ(esc.size(), 1u);
  EXPECT_EQ(esc[0].ascii, 27);
  pending = "\xc3";
  EXPECT_TRUE(host::DecodeTerminalKeys(&pending, false).empty());
  pending += "\xa4";
  auto umlaut = host::DecodeTerminalKeys(&pending, false);
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_EQ(umlaut[0].ascii, 0x84);
}

// Standard input that is not a terminal is no keyboard.
TEST(HostKeyboard, APipeIsNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  host::HostKeyboard k(fds[0]);
  EXPECT_FALSE(k.Active());
  EXPECT_TRUE(k.Read().empty());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
