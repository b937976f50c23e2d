// The program directory: shipped files copied in whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/harness.h"
#include "host/paths.h"

namespace {

namespace fs = std::filesystem;

class ProgramDir : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(assets);
    std::ofstream(assets + "/TREVILON.INI") << std::string(200, 'i');
    std::ofstream(assets + "/TREVILON.LNG") << std::string(20000, 'l');
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing_support::TempDir dir;
  std::string assets = dir.path + "/assets", target = dir.path + "/prog";
};

TEST_F(ProgramDir, ShippedFilesAreCopiedWholeAndOwnFilesKept) {
  fs::create_directories(target);
  std::ofstream(target + "/TREVILON.INI") << "mine";
  ASSERT_EQ(host::PrepareProgramDir(target, {dir.path + "/none", assets}), "");
  EXPECT_EQ(testing_support::ReadWholeFile(target + "/TREVILON.INI"), "mine");
  EXPECT_EQ(testing_support::ReadWholeFile(target + "/TREVILON.LNG"), std::string(20000, 'l'));
  EXPECT_EQ(Files(), (std::vector<std::string>{"TREVILON.INI", "TREVILON.LNG"}));
}

// A file system that takes only a few KB (the file-size limit stands in for
// a full disk): the file that does not fit is not left behind half written,
// and the message gives the system's reason.
TEST_F(ProgramDir, ACopyThatDoesNotFitLeavesNothingBehind) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &small);
    std::string err = host::PrepareProgramDir(target, {assets});
    ssize_t n = write(fds[1], err.data(), err.size());
    _exit(n == ssize_t(err.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(err.find("TREVILON.LNG"), std::string::npos) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  // The settings file fitted and is whole; of the language file nothing is there.
  EXPECT_EQ(Files(), std::vector<std::string>{"TREVILON.INI"});
  EXPECT_EQ(fs::file_size(target + "/TREVILON.INI"), 200u);
}

// An unpacked package finds its files beside its own executable and nowhere
// else; a build tree finds the built files and then the source tree's.
TEST(ShippedAssets, APackageUsesItsShareFolderAlone) {
  testing_support::TempDir root;
  fs::create_directories(root.path + "/usr/bin");
  fs::create_directories(root.path + "/usr/share/trevilon");
  EXPECT_EQ(host::ShippedAssetDirsFor(root.path + "/usr/bin", "/src/assets"),
            std::vector<std::string>{root.path + "/usr/share/trevilon"});
}

TEST(ShippedAssets, ABuildTreeUsesItsAssetsThenTheSources) {
  testing_support::TempDir root;
  fs::create_directories(root.path + "/build/src");
  EXPECT_EQ(host::ShippedAssetDirsFor(root.path + "/build/src", "/src/assets"),
            (std::vector<std::string>{root.path + "/build/src/assets", root.path + "/build/assets", "/src/assets"}));
  EXPECT_EQ(host::ShippedAssetDirsFor("", "/src/assets"), std::vector<std::string>{"/src/assets"});
}

TEST(ShippedAssets, HelperProgramsComeFromThePackageThenBesideTheProgram) {
  EXPECT_EQ(host::HelperProgramDirsFor("/opt/x/usr/bin"),
            (std::vector<std::string>{"/opt/x/usr/lib/trevilon", "/opt/x/usr/libexec/trevilon", "/opt/x/usr/bin"}));
}

// What an interrupted save of the settings leaves: a start takes the
// complete file, never the shipped defaults in its place, removes the rest
// and says what it did.
TEST_F(ProgramDir, AStartAfterAnInterruptedSaveUsesTheCompleteFileAndSaysSo) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string ini;                                         // TREVILON.INI after the start
    std::vector<std::string> said;                           // in the notes, one each
  } cases[] = {
      {"killed between the two renames", {{"TRVSAVE.$$$", "new"}, {"TRVSAVE.BAK", "old"}}, "new",
       {"TREVILON.INI was missing", "TRVSAVE.$$$", "left TRVSAVE.BAK"}},
      {"killed after the first rename, the new file gone", {{"TRVSAVE.BAK", "old"}}, "old",
       {"TREVILON.INI was missing", "TRVSAVE.BAK"}},
      {"killed before the renames", {{"TREVILON.INI", "old"}, {"TRVSAVE.$$$", "ne"}}, "old", {"left TRVSAVE.$$$"}},
      {"killed while the save is written beside the file",
       {{"TREVILON.INI", "old"}, {".TREVILON.INI.4711-1", "ne"}}, "old", {"left .TREVILON.INI.4711-1"}},
      {"nothing interrupted", {{"TREVILON.INI", "old"}, {".TREVILON.INI.keep", "mine"}}, "old", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::create_directories(target);
    for (const auto& [name, content] : c.files) std::ofstream(target + "/" + name) << content;
    std::vector<std::string> notes;
    ASSERT_EQ(host::PrepareProgramDir(target, {assets}, &notes), "");
    EXPECT_EQ(testing_support::ReadWholeFile(target + "/TREVILON.INI"), c.ini);
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    for (const auto& s : c.said) EXPECT_NE(all.find(s), std::string::npos) << s << " in:\n" << all;
    if (c.said.empty()) {
      EXPECT_EQ(all, "");
    }
    for (const auto& name : Files())
      EXPECT_TRUE(name == "TREVILON.INI" || name == "TREVILON.LNG" || name == ".TREVILON.INI.keep") << name;
  }
}

}  // namespace
