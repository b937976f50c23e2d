// The DOS shell and the user command lines: placeholder replacement, values
// turned into quoted host words, and the run itself with the host side
// standing in (a recording runner), through the real program start.
#include "frame/dos_shell.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "harness.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

struct SubstituteCase {
  const char* text;
  const char* placeholder;
  const char* value;
  const char* expected;
};

class SubstituteTest : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(SubstituteTest, ReplacesTheFirstOccurrenceOrItsUpperCaseForm) {
  const auto& c = GetParam();
  std::string text = c.text;
  SubstitutePlaceholder(text, c.placeholder, c.value);
  EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubstituteTest,
    ::testing::Values(SubstituteCase{"COPY %d*.* C:\\ %D", "%d", "A:", "COPY A:*.* C:\\ %D"},
                      SubstituteCase{"COPY %D*.*", "%d", "A:", "COPY A:*.*"},
                      SubstituteCase{"%d %d", "%d", "B:", "B: %d"},
                      SubstituteCase{"echo %e", "%f", "x", "echo %e"},
                      SubstituteCase{"%e", "%e", "255", "255"}));

TEST(Substitute, KeepsAtMost255Characters) {
  std::string text = "%f" + std::string(250, 'x');
  SubstitutePlaceholder(text, "%f", std::string(20, 'y'));
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 20), std::string(20, 'y'));
}

// What /bin/sh makes of `words`: one line per argument.
std::vector<std::string> ShellArguments(const std::string& words) {
  std::string cmd = "printf '<%s>\\n' " + words;
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::string all;
  while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  pclose(p);
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find(">\n", at);
    if (nl == std::string::npos) break;
    out.push_back(all.substr(at + 1, nl - at - 1));
    at = nl + 2;
  }
  return out;
}

TEST(ShellQuote, EveryValueArrivesAsOneArgumentAndRunsNothing) {
  testing_support::TempDir dir;
  std::string marker = dir.path + "/ran";
  for (std::string v : {std::string("plain"), std::string("two words"), std::string("it's \"quoted\""),
                        std::string("$HOME $(touch ") + marker + ")", std::string("a;touch ") + marker,
                        std::string("`touch ") + marker + "`", std::string("50% %d %W\\n"), std::string(""),
                        std::string("-n"), std::string("*"), std::string("tab\there\nnewline")}) {
    auto args = ShellArguments(ShellQuote(v));
    ASSERT_EQ(args.size(), 1u) << v;
    EXPECT_EQ(args[0], v);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ShellQuote, AValueHoldsNoPlaceholderOfItsOwn) {
  std::string line = "cp %f %e";
  SubstituteCommandValue(line, "%f", "x%e%W.img", CommandValue::kText);
  SubstituteCommandValue(line, "%e", "0", CommandValue::kText);
  EXPECT_EQ(line.find("%e"), std::string::npos);
  EXPECT_EQ(line.find("%W"), std::string::npos);
  auto args = ShellArguments(line.substr(3));
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "x%e%W.img");
  EXPECT_EQ(args[1], "0");
}

}  // namespace
