// The host's runner of helper programs: found on one list, fed on standard
// input, and every way a helper can fail said in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/harness.h"
#include "host/helper_runner.h"

namespace {

namespace fs = std::filesystem;

void Script(const std::string& path, const std::string& body, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

TEST(HelperRunner, TheFirstExecutableOnTheListIsTheHelper) {
  testing_support::TempDir dir;
  for (const char* d : {"/lib", "/libexec", "/bin"}) fs::create_directories(dir.path + d);
  const std::vector<std::string> dirs = {dir.path + "/lib", dir.path + "/libexec", dir.path + "/bin"};
  EXPECT_EQ(host::FindHelperProgramIn(dirs, "tool"), "");
  Script(dir.path + "/bin/tool", "true");
  EXPECT_EQ(host::FindHelperProgramIn(dirs, "tool"), dir.path + "/bin/tool");
  // Not executable, or a directory: passed over.
  Script(dir.path + "/libexec/tool", "true", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir.path + "/lib/tool");
  EXPECT_EQ(host::FindHelperProgramIn(dirs, "tool"), dir.path + "/bin/tool");
  fs::remove(dir.path + "/lib/tool");
  Script(dir.path + "/lib/tool", "true");
  EXPECT_EQ(host::FindHelperProgramIn(dirs, "tool"), dir.path + "/lib/tool");
}

TEST(HelperRunner, EveryEndOfAHelperIsOneLine) {
  testing_support::TempDir dir;
  const std::string exe = dir.path + "/helper";
  struct Case {
    const char* what;
    std::string body;
    bool ran;
    std::string error;
    std::string out;
  } cases[] = {
      {"success", "cat", true, "", std::string(300000, 'i')},
      {"its own last line", "echo library noise >&2; echo 'it went wrong' >&2; exit 3", false, "it went wrong", ""},
      {"silent failure", "exit 1", false, "the tool failed on it", ""},
      {"a signal", "kill -9 $$", false, "the tool failed on it (signal 9)", ""},
      {"too much", "head -c 5000 /dev/zero", false, "the tool sent too much", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(exe, c.body);
    host::HelperCall call;
    call.exe = exe;
    call.input.assign(300000, 'i');
    call.max_output = c.out.empty() ? 1000 : c.out.size();
    call.role = "the tool";
    call.too_much = "sent too much";
    machine::HelperRun r = host::RunHelperProgram(call);
    EXPECT_EQ(r.ran, c.ran);
    EXPECT_FALSE(r.missing);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
  }
  host::HelperCall none;
  machine::HelperRun r = host::RunHelperProgram(none);
  EXPECT_TRUE(r.missing);
  EXPECT_FALSE(r.ran);
}

}  // namespace
