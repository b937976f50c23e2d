// Every README example that starts with `trevilon` or `./build/src/trevilon`
// runs as written on a fresh machine, each its own test case named by its
// line in README.md.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Example {
  int line;
  int block;  // the examples of one block run in order: a later one may read what an earlier one wrote
  std::string command;
  int code;  // -1: the line does not say
};

void PrintTo(const Example& e, std::ostream* os) { *os << "README.md:" << e.line << ": " << e.command; }

// The command lines of the README's ```sh blocks and indented blocks.
std::vector<Example> ReadmeExamples(const std::string& text) {
  std::vector<Example> out;
  std::istringstream in(text);
  bool fenced = false, in_code = false;
  int n = 0, block = 0;
  const std::regex code_said("# .*exit code ([0-9]+)\\s*$");
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced && line.rfind("```sh", 0) == 0;
      in_code = false;
      continue;
    }
    const bool indented = line.rfind("    ", 0) == 0;
    const bool code = (fenced || indented) && line.find_first_not_of(' ') != std::string::npos;
    if (code && !in_code) ++block;
    in_code = code || (fenced && line.empty());
    if (!code) continue;
    const std::string body = line.substr(line.find_first_not_of(' '));
    if (body.rfind("trevilon ", 0) != 0 && body.rfind("./build/src/trevilon ", 0) != 0) continue;
    // A physical drive's examples need the drive: the guest tests run them.
    if (body.find(" /dev/") != std::string::npos) continue;
    std::smatch m;
    out.push_back({n, block, body, std::regex_search(body, m, code_said) ? std::stoi(m[1]) : -1});
  }
  return out;
}

std::vector<Example> TheReadmesExamples() {
  return ReadmeExamples(testing_support::ReadWholeFile(std::string(TREVILON_SOURCE_DIR) + "/README.md"));
}

int Sh(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The disks an example names for writing: one per `blank:NAME.img`, N for
// a fed series `blank:NAME??.img*N`.
unsigned DisksNamed(const std::string& command) {
  unsigned n = 0;
  const std::regex blank("blank:[^ ']*\\.img(\\*([0-9]+))?");
  for (std::sregex_iterator it(command.begin(), command.end(), blank), end; it != end; ++it)
    n += (*it)[2].matched ? unsigned(std::stoul((*it)[2].str())) : 1u;
  // A tower told to stop after N good copies writes N of them.
  std::smatch copies;
  if (std::regex_search(command, copies, std::regex("--copies ([0-9]+)")))
    n = std::min(n, unsigned(std::stoul(copies[1].str())));
  return n;
}

// Where the example saves an image file (settings key 13), as a path below `dir`.
std::string ImageTarget(const std::string& command, const std::string& dir) {
  std::smatch m;
  if (!std::regex_search(command, m, std::regex("--set '13=C:\\\\([^']*)'"))) return "";
  return dir + "/" + std::regex_replace(m[1].str(), std::regex("\\\\"), "/");
}

using Stamps = std::map<std::string, std::pair<std::filesystem::file_time_type, uintmax_t>>;

// The disk images in `dir` with when they were written and their size; the
// fixture disks (SRC*) are not the examples' own.
Stamps ImagesIn(const std::string& dir) {
  Stamps out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    const std::string name = f.path().filename().string();
    if (f.path().extension() != ".img" || name.rfind("SRC", 0) == 0) continue;
    out[f.path().string()] = {f.last_write_time(), f.file_size()};
  }
  return out;
}

class Readme : public ::testing::TestWithParam<Example> {
 protected:
  // A fresh user: its own home, no display, nothing configured.
  int RunExample(const Example& e) {
    std::string cmd = e.command;
    cmd.replace(0, cmd.find(' '), testing_support::kTrevilonExe);
    const std::string run = "cd " + dir.path + " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME=" + home +
                            " timeout 300 sh -c '" + std::regex_replace(cmd, std::regex("'"), "'\\''") +
                            "' </dev/null >" + dir.path + "/out.txt 2>&1";
    return Sh(run);
  }
  std::string Output() const { return testing_support::ReadWholeFile(dir.path + "/out.txt"); }

  testing_support::TempDir dir;
  const std::string home = dir.path + "/home";
};

TEST(ReadmeExamples, AreFound) {
  EXPECT_GE(TheReadmesExamples().size(), 10u) << "the README's examples were not found";
}

// Each example runs as written in a scratch directory that is also the home
// directory, with the fixture disks the README names, after the examples
// before it in its block; it ends with the exit code its line says, and
// every disk it writes is a sound FAT12 disk.
TEST_P(Readme, ExampleRunsAsWritten) {
  const Example& e = GetParam();
  SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": " + e.command);
  ASSERT_NE(e.code, -1) << "the example does not say its exit code (# ... exit code N)";
  fs::create_directories(home);
  ASSERT_EQ(Sh("cd " + dir.path + " && mkfs.fat -C SRC.img 1440 >/dev/null && mkfs.fat -C SRC720.img 720 >/dev/null"),
            0);
  std::ofstream(dir.path + "/hello.txt") << "hello";
  ASSERT_EQ(Sh("cd " + dir.path + " && mcopy -i SRC.img hello.txt ::HELLO.TXT"), 0);
  // The archive the README makes for its image-archive example.
  ASSERT_EQ(Sh("cd " + dir.path + " && dsktrans -otype tele SRC.img SRC.TD0 >/dev/null 2>&1"), 0);
  for (const Example& before : TheReadmesExamples()) {
    if (before.block != e.block || before.line >= e.line) continue;
    ASSERT_EQ(RunExample(before), before.code) << "the example before it, README.md:" << before.line << ": "
                                               << before.command << "\n" << Output();
  }
  const Stamps had = ImagesIn(dir.path);
  EXPECT_EQ(RunExample(e), e.code) << Output();

  // What it wrote is judged by fsck.fat.
  unsigned judged = 0;
  for (const auto& [path, stamp] : ImagesIn(dir.path)) {
    const auto old = had.find(path);
    if (old != had.end() && old->second == stamp) continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(Sh("fsck.fat -n " + path + " >/dev/null 2>&1"), 0);
    ++judged;
  }
  EXPECT_GE(judged, DisksNamed(e.command)) << "every disk it names for writing is written";
  const std::string image = ImageTarget(e.command, dir.path);
  if (e.command.find("--set 12=2") != std::string::npos && !image.empty()) {
    EXPECT_TRUE(fs::exists(image)) << "the image target of the example: " << image;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Readme, ::testing::ValuesIn(TheReadmesExamples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return "line_" + std::to_string(info.param.line);
                         });

}  // namespace
