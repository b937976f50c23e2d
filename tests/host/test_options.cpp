#include <gtest/gtest.h>

#include "host/options.h"

namespace {

TEST(HostOptions, HostOptionsThenProgramSwitches) {
  auto r =
      host::ParseOptions({"--pacing", "real", "--xms=1024", "--mount", "d=/tmp", "--headless", "/AC", "--xms", "5"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.pacing, machine::Pacing::kReal);
  EXPECT_EQ(r.options.xms_kb, 1024u);
  ASSERT_EQ(r.options.mounts.size(), 1u);
  EXPECT_EQ(r.options.mounts[0].letter, 'D');
  EXPECT_TRUE(r.options.headless);
  // Everything from the first program switch on belongs to the program.
  EXPECT_EQ(r.options.program_args, (std::vector<std::string>{"/AC", "--xms", "5"}));
}

TEST(HostOptions, DoubleDashEndsHostOptions) {
  auto r = host::ParseOptions({"--", "--help"});
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.options.help);
  EXPECT_EQ(r.options.program_args, (std::vector<std::string>{"--help"}));
}

TEST(HostOptions, Errors) {
  struct Bad {
    std::vector<std::string> args;
    const char* message_part;
  };
  const Bad cases[] = {
      {{"--pacing", "fast"}, "warp, real or turbo"},
      {{"--xms", "lots"}, "--xms takes"},
      {{"--conventional", "700"}, "128 to 640"},
      {{"--mount", "A=/tmp"}, "diskette drives"},
      {{"--mount", "p=/tmp"}, "P: is the program directory"},
      {{"--mount", "D=/a", "--mount", "d=/b"}, "D: is given twice"},
      {{"--program-dir"}, "--program-dir needs a directory"},
      {{"--what"}, "unknown option --what"},
      // Options without a value take none, whatever it says.
      {{"--protect-a=no"}, "--protect-a takes no value"},
      {{"--headless=no"}, "--headless takes no value"},
      {{"--help=1"}, "takes no value"},
      // A missing value does not swallow the next option.
      {{"--program-dir", "--headless"}, "--program-dir needs a directory (write --program-dir=VALUE"},
      {{"--script", "--timeout", "5"}, "--script needs a file name"},
      {{"--xms", "-1"}, "--xms takes"},
      {{"--disk-a", "x.img", "--feed-a", "blank:y.img"}, "both say what is in A:"},
      {{"--feed-b", "a.img", "--feed-b", "b.img"}, "given twice"},
      {{"--progress=loud"}, "--progress takes lines, json, status or off"},
      {{"--answer", "maybe"}, "--answer takes yes or no"},
      {{"--answer"}, "--answer needs yes or no"},
      {{"--set", "22"}, "--set takes KEY=VALUE"},
      {{"--set", "x=1"}, "--set takes KEY=VALUE"},
      {{"--set", "--headless"}, "--set needs KEY=VALUE"},
  };
  for (const Bad& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::string err = host::ParseOptions(c.args).error;
    EXPECT_NE(err.find(c.message_part), std::string::npos) << err;
  }
}

TEST(HostOptions, ValuesStartingWithDashesAreGivenWithEquals) {
  auto r = host::ParseOptions({"--program-dir=--odd", "--screenshot=--shot.png", "--headless"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.program_dir, "--odd");
  EXPECT_EQ(r.options.screenshot, "--shot.png");
  EXPECT_TRUE(r.options.headless);
}

// --progress takes its value joined, or as the next argument only when that
// is one of its words: a bare --progress never eats a program switch.
TEST(HostOptions, ProgressAnswerAndSettings) {
  struct Case {
    std::vector<std::string> args;
    std::string progress;
    std::vector<std::string> program;
  } cases[] = {
      {{"--progress", "/AC"}, "lines", {"/AC"}},
      {{"--progress=json", "/AC"}, "json", {"/AC"}},
      {{"--progress", "off", "/AC"}, "off", {"/AC"}},
      {{"--progress", "json"}, "json", {}},
      {{"/AC"}, "", {"/AC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = host::ParseOptions(c.args);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.progress, c.progress);
    EXPECT_EQ(r.options.program_args, c.program);
  }
  auto r = host::ParseOptions({"--answer", "no", "--set", "22=1", "--set=13=C:\\A=B", "--answer=yes"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.answer, std::optional<bool>(true));
  ASSERT_EQ(r.options.settings.size(), 2u);
  EXPECT_EQ(r.options.settings[0].key, 22);
  EXPECT_EQ(r.options.settings[0].value, "1");
  EXPECT_EQ(r.options.settings[1].key, 13);
  EXPECT_EQ(r.options.settings[1].value, "C:\\A=B");
  EXPECT_FALSE(host::ParseOptions({}).options.answer.has_value());
}

TEST(HostOptions, ListDrivesTakesNoValue) {
  EXPECT_TRUE(host::ParseOptions({"--list-drives"}).options.list_drives);
  EXPECT_FALSE(host::ParseOptions({"--headless"}).options.list_drives);
  EXPECT_EQ(host::ParseOptions({"--list-drives=all"}).error, "--list-drives takes no value");
}

TEST(HostOptions, HelpNamesEveryOption) {
  std::string help = host::HelpText();
  for (const std::string& name : host::OptionNames()) {
    // --drive-b, --disk-b, ... are named beside their A: forms.
    std::string shown =
        name.back() == 'b' && name[name.size() - 2] == '-' ? name.substr(0, name.size() - 1) + "a" : name;
    EXPECT_NE(help.find("\n  " + shown + " "), std::string::npos) << name;
    if (shown != name) {
      EXPECT_NE(help.find(name), std::string::npos) << name;
    }
  }
}

}  // namespace
