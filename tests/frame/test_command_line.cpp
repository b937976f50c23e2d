#include <gtest/gtest.h>

#include "support/harness.h"

using testing_support::ConfigWithArgs;
using testing_support::ProgramHarness;

namespace {

const char kStandardUsage[] =
    "\n\rTREVILON [/I=[drive:][path]filename]\r\n"
    "          [/L=[drive:][path]filename]\r\n"
    "          [/S+|-] [/AC|F] [/+|0|-] [/?|H] [/??|HH]\r\n"
    "\n\rStandard parameters\r\n"
    "\n\r/I=[drive:][path]filename    Use the specified .INI file\r\n"
    "/L=[drive:][path]filename    Use the specified .LNG file\r\n"
    "/S+                          Force sound on\r\n"
    "/S-                          Force sound off\r\n"
    "/AC                          Autostart copy\r\n"
    "/AF                          Autostart format\r\n"
    "/+                           Fastest possible disk access\r\n"
    "/0                           Normal disk speed\r\n"
    "/-                           Slow down disk access for safety purpose\r\n"
    "/?|H                         Display standard parameters\r\n"
    "/??|HH                       Display advanced parameters\r\n"
    "\r\n";

const char kAdvancedUsage[] =
    "\n\rTREVILON [/C0|1|2] [/E+|-]\r\n"
    "\n\rAdvanced parameters\r\n"
    "\n\r/C0                          Always wait for disk change (default)\r\n"
    "/C1                          Don't wait for disk change when a disk is in drive\r\n"
    "/C2                          Never request disk change\r\n"
    "/E+                          Display message when error occurs (default)\r\n"
    "/E-                          Display no message when error occurs\r\n"
    "\r\n";

struct UsageCase {
  std::vector<std::string> args;
  std::string expected;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, PrintsTextAndEndsWithZero) {
  ProgramHarness h(ConfigWithArgs(GetParam().args));
  auto code = h.Run([] { trevilon::ParseCommandLine(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(h.console, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UsageTest,
    ::testing::Values(UsageCase{{"/?"}, kStandardUsage}, UsageCase{{"/h"}, kStandardUsage},
                      UsageCase{{"/?x"}, kStandardUsage}, UsageCase{{"/??"}, kAdvancedUsage},
                      UsageCase{{"/?h"}, kAdvancedUsage}, UsageCase{{"/H?"}, kAdvancedUsage},
                      UsageCase{{"/hh"}, kAdvancedUsage},
                      // the first usage switch wins, later ones are never read
                      UsageCase{{"/S+", "/??", "/?"}, kAdvancedUsage},
                      UsageCase{{"/ZuNo"}, "Internal revision : 10\r\n"}));

TEST(CommandLine, ZuNoOnlyInItsOwnCaseOtherwiseIgnored) {
  ProgramHarness h(ConfigWithArgs({"/zuno", "/ZUNO"}));
  auto code = h.Run([] { trevilon::ParseCommandLine(); });
  EXPECT_FALSE(code.has_value());
  EXPECT_EQ(h.console, "");
}

struct SwitchCase {
  std::vector<std::string> args;
  uint8_t sound, speed, change, errors, autostart;
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, SetsTheModes) {
  const auto& c = GetParam();
  ProgramHarness h(ConfigWithArgs(c.args));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  EXPECT_EQ(trevilon::SoundMode, c.sound);
  EXPECT_EQ(trevilon::DiskSpeed, c.speed);
  EXPECT_EQ(trevilon::DiskChangeMode, c.change);
  EXPECT_EQ(trevilon::ShowErrorMessages, c.errors);
  EXPECT_EQ(trevilon::AutostartMode, c.autostart);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwitchTest,
    ::testing::Values(SwitchCase{{}, 0, 3, 0, 1, 0},
                      SwitchCase{{"/s+"}, 3, 3, 0, 1, 0},
                      SwitchCase{{"/S-"}, 2, 3, 0, 1, 0},
                      SwitchCase{{"/Sx", "/S"}, 0, 3, 0, 1, 0},
                      SwitchCase{{"/+", "/-"}, 0, 3, 0, 1, 0},
                      SwitchCase{{"/-", "/-"}, 0, 5, 0, 1, 0},
                      SwitchCase{{"/+"}, 0, 2, 0, 1, 0},
                      SwitchCase{{"/0"}, 0, 5, 0, 1, 0},
                      SwitchCase{{"/ac"}, 0, 3, 0, 1, 1},
                      SwitchCase{{"/AF"}, 0, 3, 0, 1, 2},
                      SwitchCase{{"/A"}, 0, 3, 0, 1, 2},
                      SwitchCase{{"/Ax"}, 0, 3, 0, 1, 2},
                      SwitchCase{{"/C1"}, 0, 3, 1, 1, 0},
                      SwitchCase{{"/c2"}, 0, 3, 2, 1, 0},
                      SwitchCase{{"/C7"}, 0, 3, 7, 1, 0},
                      SwitchCase{{"/E-"}, 0, 3, 0, 0, 0},
                      SwitchCase{{"/E+", "/e"}, 0, 3, 0, 1, 0},
                      SwitchCase{{"noslash", "/", "/Q"}, 0, 3, 0, 1, 0}));

TEST(CommandLine, ProgramDirFromPathAndFileNames) {
  ProgramHarness h(ConfigWithArgs({"/I=c:\\conf\\my.ini", "/Lxd:other.lng"}, "p:\\tools\\trevilon.exe"));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  EXPECT_EQ(trevilon::ProgramDir, "P:\\TOOLS\\");
  EXPECT_EQ(trevilon::SettingsFileName, "c:\\conf\\my.ini");
  // the third character is skipped unchecked
  EXPECT_EQ(trevilon::LanguageFileName, "d:other.lng");
}

TEST(CommandLine, DefaultFileNamesAreInTheProgramDir) {
  ProgramHarness h(ConfigWithArgs({}, "P:\\TREVILON.EXE"));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  EXPECT_EQ(trevilon::ProgramDir, "P:\\");
  EXPECT_EQ(trevilon::SettingsFileName, "P:\\TREVILON.INI");
  EXPECT_EQ(trevilon::LanguageFileName, "P:\\TREVILON.LNG");
}

TEST(CommandLine, EmptyIniSwitchGivesEmptyName) {
  ProgramHarness h(ConfigWithArgs({"/I="}));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  EXPECT_EQ(trevilon::SettingsFileName, "");
}

TEST(CommandLine, PathWithoutBackslashTakesCurrentDirectoryOfRoot) {
  ProgramHarness h(ConfigWithArgs({}, "TREVILON.EXE"));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  // The current drive is C: at its root: no second backslash.
  EXPECT_EQ(trevilon::ProgramDir, "C:\\");
}

TEST(CommandLine, ParametersAreCutTo79Characters) {
  std::string name(100, 'x');
  ProgramHarness h(ConfigWithArgs({"/I=" + name}));
  ASSERT_FALSE(h.Run([] { trevilon::ParseCommandLine(); }).has_value());
  EXPECT_EQ(trevilon::SettingsFileName, std::string(76, 'x'));
}

}  // namespace
