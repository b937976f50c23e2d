// Every README example that starts with `trevilon` or `./build/src/trevilon`
// runs as written on a fresh machine: in a scratch directory that is also
// the home directory, with the fixture disks the README names, each example
// ends with the exit code its line says, and every disk they write is a
// sound FAT12 disk.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct Example {
  int line;
  std::string command;
  int code;  // -1: the line does not say
};

// The command lines of the README's ```sh blocks and indented blocks.
std::vector<Example> ReadmeExamples(const std::string& text) {
  std::vector<Example> out;
  std::istringstream in(text);
  bool fenced = false;
  int n = 0;
  const std::regex code_said("# .*exit code ([0-9]+)\\s*$");
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced && line.rfind("```sh", 0) == 0;
      continue;
    }
    const bool indented = line.rfind("    ", 0) == 0;
    if ((!fenced && !indented) || line.find_first_not_of(' ') == std::string::npos) continue;
    const std::string body = line.substr(line.find_first_not_of(' '));
    if (body.rfind("trevilon ", 0) != 0 && body.rfind("./build/src/trevilon ", 0) != 0) continue;
    // A physical drive's examples need the drive: the guest tests run them.
    if (body.find(" /dev/") != std::string::npos) continue;
    std::smatch m;
    out.push_back({n, body, std::regex_search(body, m, code_said) ? std::stoi(m[1]) : -1});
  }
  return out;
}

int Sh(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Readme, EveryExampleRunsAsWritten) {
  const std::vector<Example> examples =
      ReadmeExamples(testing_support::ReadWholeFile(std::string(TREVILON_SOURCE_DIR) + "/README.md"));
  ASSERT_GE(examples.size(), 10u) << "the README's examples were not found";
  testing_support::TempDir dir;
  const std::string home = dir.path + "/home";
  fs::create_directories(home);
  ASSERT_EQ(Sh("cd " + dir.path + " && mkfs.fat -C SRC.img 1440 >/dev/null && mkfs.fat -C SRC720.img 720 >/dev/null"),
            0);
  std::ofstream(dir.path + "/hello.txt") << "hello";
  ASSERT_EQ(Sh("cd " + dir.path + " && mcopy -i SRC.img hello.txt ::HELLO.TXT"), 0);
  // The archive the README makes for its image-archive example.
  ASSERT_EQ(Sh("cd " + dir.path + " && dsktrans -otype tele SRC.img SRC.TD0 >/dev/null 2>&1"), 0);
  const std::string exe = testing_support::kTrevilonExe;
  for (const Example& e : examples) {
    SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.command);
    ASSERT_NE(e.code, -1) << "the example does not say its exit code (# ... exit code N)";
    std::string cmd = e.command;
    cmd.replace(0, cmd.find(' '), exe);
    // A fresh user: its own home, no display, nothing configured.
    const std::string run = "cd " + dir.path + " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME=" + home +
                            " timeout 300 sh -c '" + std::regex_replace(cmd, std::regex("'"), "'\\''") +
                            "' </dev/null >" + dir.path + "/out.txt 2>&1";
    EXPECT_EQ(Sh(run), e.code) << testing_support::ReadWholeFile(dir.path + "/out.txt");
  }
  // What the examples wrote is judged by fsck.fat.
  unsigned judged = 0;
  for (const auto& f : fs::recursive_directory_iterator(dir.path)) {
    const std::string name = f.path().filename().string();
    if (f.path().extension() != ".img" || name.rfind("SRC", 0) == 0) continue;
    SCOPED_TRACE(f.path().string());
    EXPECT_EQ(Sh("fsck.fat -n " + f.path().string() + " >/dev/null 2>&1"), 0);
    ++judged;
  }
  EXPECT_GE(judged, 20u) << "the copies, the feeds' disks and the formatted disk";
  EXPECT_TRUE(fs::exists(dir.path + "/IMAGES/DISK.IMG")) << "the image target of the example";
}

}  // namespace
