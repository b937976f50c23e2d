#include <gtest/gtest.h>

#include "host/options.h"

namespace {

TEST(HostOptions, HostOptionsThenProgramSwitches) {
  auto r = host::ParseOptions({"--pacing", "real", "--xms=1024", "--mount", "d=/tmp", "--headless", "/AC", "--xms", "5"});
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
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--pacing", "fast"}, {"--xms", "-1"}, {"--conventional", "700"}, {"--mount", "A=/tmp"}, {"--program-dir"}, {"--what"}})
    EXPECT_NE(host::ParseOptions(bad).error, "") << bad[0];
}

}  // namespace
