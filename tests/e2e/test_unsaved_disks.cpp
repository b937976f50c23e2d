// A changed disk that cannot be saved when the run ends (its file system is
// full) ends the run with 2 and a line that says why, whether it was named
// with --disk- or fed; a full disk is a small tmpfs where the test may
// mount one, else a file size limit the run inherits.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "cli_runner.h"
#include "support/copy_fixture.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using copy_test::Cli;

// A directory with room for 64 KiB: a tmpfs while it lives, or (without the
// right to mount) a plain directory and a file size limit for the run.
class FullDirectory {
 public:
  explicit FullDirectory(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDirectory() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(UnsavedDisks, AChangedDiskThatCannotBeSavedEndsTheRunWith2) {
  struct Case {
    const char* what;
    std::string target;  // option and value, FULL standing for the full directory
  } cases[] = {
      {"a blank disk named with --disk-b", "--disk-b blank:FULL/one.img"},
      {"the last fed blank disk", "--feed-b blank:FULL/one.img"},
      {"a fed blank disk taken out for the next", "--feed-b blank:FULL/one?.img*2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    const std::string src = cli.Path("SRC.IMG");
    copy_test::MakeFloppy(src, 1440, 30);
    if (c.target.rfind("--feed", 0) == 0) {
      cli.Set(22, c.target.find('*') != std::string::npos ? "1" : "0");
      cli.Set(24, "1");  // the target prompt watches the drive, so the feeder gives the disk
    }
    FullDirectory full(cli.Path("FULL"));
    std::string target = c.target;
    target.replace(target.find("FULL"), 4, cli.Path("FULL"));
    copy_test::CliOutcome r;
    if (full.Mounted()) {
      r = cli.Run("--disk-a " + src + " " + target + " /AC /C2");
    } else {
      testing_support::FileSizeLimit limit(64 * 1024);
      ASSERT_TRUE(limit.Set());
      r = cli.Run("--disk-a " + src + " " + target + " /AC /C2");
    }
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("cannot save the disk in B:"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(cli.Path("FULL/one.img")));
    EXPECT_FALSE(fs::exists(cli.Path("FULL/one1.img")));
  }
}

}  // namespace
