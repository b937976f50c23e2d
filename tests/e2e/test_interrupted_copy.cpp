// The real program ended with SIGKILL in the middle of writing a packed
// image: whatever moment the kill comes, the target's name holds the
// complete image it held before (which still copies back whole), or
// nothing when there was none. Nothing DOS can see is left beside it, and
// the next copy onto the name clears what the killed one left hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "cli_runner.h"
#include "support/copy_fixture.h"
#include "support/watched_run.h"

namespace {

namespace fs = std::filesystem;
using copy_test::Cli;

struct Seen {
  bool there = false;
  struct stat st {};
};

Seen Look(const std::string& path) {
  Seen s;
  s.there = ::stat(path.c_str(), &s.st) == 0;
  return s;
}

std::vector<std::string> ShownNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // DOS shows no name with a leading dot; the probe file the copy makes
    // and deletes before it starts is no part of the image.
    if (n[0] != '.' && n != "F.$$$") names.push_back(n);
  }
  return names;
}

std::vector<std::string> HiddenNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  return names;
}

TEST(InterruptedCopy, AKillWhileAnImageIsWrittenLeavesTheOldImageWholeOrNoFile) {
  struct Case {
    const char* what;
    bool old_image;
    off_t kill_at;  // bytes the new file (or the cut old one) has reached
  } cases[] = {
      {"over an image, at the create", true, 0},
      {"over an image, part written", true, 256 * 1024},
      {"new image, at the create", false, 0},
      {"new image, part written", false, 256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cli cli;
    const std::string old_src = cli.Path("OLDSRC.IMG"), new_src = cli.Path("NEWSRC.IMG");
    copy_test::MakeFloppy(old_src, 1440, 30, "OLDDISK");
    copy_test::MakeFloppy(new_src, 1440, 90, "NEWDISK");
    fs::create_directories(cli.Path("OUT"));
    cli.Set(12, "2");
    cli.Set(13, "C:\\OUT\\D.IMG");
    cli.Set(28, "0");  // no question about the image already there
    const std::string target = cli.Path("OUT/D.IMG");
    std::vector<uint8_t> old_bytes;
    if (c.old_image) {
      ASSERT_EQ(cli.Run("--disk-a " + old_src + " /AC /C2").code, 0);
      old_bytes = copy_test::ReadBytes(target);
      ASSERT_GT(old_bytes.size(), 86u);
    }
    const Seen before = Look(target);
    auto changed = [&] {
      const Seen now = Look(target);
      if (now.there != before.there) return !now.there || now.st.st_size >= c.kill_at;
      if (!now.there) return false;
      const bool touched = now.st.st_ino != before.st.st_ino || now.st.st_size != before.st.st_size ||
                           now.st.st_mtim.tv_nsec != before.st.st_mtim.tv_nsec ||
                           now.st.st_mtim.tv_sec != before.st.st_mtim.tv_sec;
      return touched && now.st.st_size >= c.kill_at;
    };
    auto kill_when = [&] {
      if (changed()) return true;
      for (const auto& e : fs::directory_iterator(cli.Path("OUT"))) {
        // The probe file the copy makes and deletes before it starts.
        if (e.path() == fs::path(target) || e.path().filename().string().find("F.$$$") != std::string::npos) continue;
        std::error_code ec;
        const auto size = fs::file_size(e.path(), ec);
        if (!ec && off_t(size) >= c.kill_at) return true;
      }
      return false;
    };
    std::vector<std::string> args = {"--headless", "--pacing",  "warp",      "--timeout", "30", "--program-dir", cli.program_dir,
                                     "--mount",    "C=" + cli.dir.path, "--disk-a", new_src, "/AC", "/C2"};
    const auto r = testing_support::RunWatched(args, kill_when, 60000);
    ASSERT_TRUE(r.killed) << "the copy ended (" << r.code << ") before the moment the test kills it";
    if (c.old_image) {
      EXPECT_EQ(copy_test::ReadBytes(target), old_bytes);
      EXPECT_EQ(ShownNames(cli.Path("OUT")), std::vector<std::string>{"D.IMG"});
      // The image left there is the complete old one: it copies back.
      cli.Set(2, "2");
      cli.Set(3, "C:\\OUT\\D.IMG");
      cli.Set(12, "1");
      const std::string back = cli.Path("BACK.IMG");
      const auto b = cli.Run("--disk-b blank:" + back + " /AC /C2");
      ASSERT_EQ(b.code, 0) << b.out;
      EXPECT_EQ(copy_test::ReadBytes(back), copy_test::ReadBytes(old_src));
      copy_test::ExpectSoundFat(back);
    } else {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(ShownNames(cli.Path("OUT")).empty());
    }
    // The killed run's hidden file can never be put in place: the next
    // copy onto the name clears it away.
    EXPECT_FALSE(HiddenNames(cli.Path("OUT")).empty()) << "the kill came before the copy's file existed";
    cli.Set(2, "0");
    cli.Set(12, "2");
    const auto again = cli.Run("--disk-a " + new_src + " /AC /C2");
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(HiddenNames(cli.Path("OUT")), std::vector<std::string>{});
  }
}

}  // namespace
