// The code page 437 codec between the program's text and the host's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/cp437.h"

namespace {

TEST(Cp437, FromUtf8) {
  EXPECT_EQ(host::Utf8ToCp437("abc"), "abc");
  EXPECT_EQ(host::Utf8ToCp437("\xC3\x84\xE2\x96\x91\xC3\x9F"), "\x8E\xB0\xE1");  // Ä ░ ß
  EXPECT_EQ(host::Utf8ToCp437("\xE2\x82\xAC"), "?");                             // € is not in 437
  EXPECT_EQ(host::Utf8ToCp437("\xC3"), "?");                                     // cut short
}

// A character 437 lacks is one '?', a byte of no character is one each;
// the text after them comes through.
TEST(Cp437, LackingAndBrokenCharactersBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* cp437;
  } const cases[] = {
      {"\x80z", "?z"},                 // a continuation byte alone
      {"\xC3z", "?z"},                 // a lead byte without its continuation
      {"\xFFz", "?z"},                 // no UTF-8 byte at all
      {"\xF0\x9F\x98\x80z", "?z"},     // four bytes, a character 437 lacks
      {"a\xE2\x94\x80\xE2\x94", "a\xC4??"},  // ─ then a cut-short one
  };
  for (const Case& c : cases) EXPECT_EQ(host::Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Cp437, EveryCharacterRoundTripsThroughUtf8) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  EXPECT_EQ(host::Utf8ToCp437(host::Cp437ToUtf8(all)), all);
  // No two characters share a code point, and none above 0x7F is ASCII.
  std::set<std::string> seen;
  for (int c = 0x80; c < 256; ++c) {
    const std::string one = host::Cp437ToUtf8(std::string(1, char(c)));
    EXPECT_GE(one.size(), 2u) << c;
    EXPECT_TRUE(seen.insert(one).second) << c;
  }
  EXPECT_EQ(host::Cp437ToUtf8("\xB0\xDB"), "\xE2\x96\x91\xE2\x96\x88");  // ░ █
}

}  // namespace
