// The directory listing and the drive panel on a diskette in A:, a disk
// made here by mkfs.fat and mtools: what the list shows after the file
// manager changed the disk, and the serial number of the boot sector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fm_fixture.h"
#include "machine/disk_formats.h"
#include "platform/dos.h"

namespace {

using namespace fm_test;
using namespace trevilon;

class DisketteListing : public FileManagerFixture {
 protected:
  // Makes the disk with `make` (a shell command on $IMG) and puts it in A:.
  void InsertA(const std::string& make) {
    image = dir.path + "/a.img";
    ASSERT_EQ(std::system(("MTOOLS_SKIP_CHECK=1; export MTOOLS_SKIP_CHECK; IMG=" + image + "; " + make).c_str()), 0);
    std::string err;
    auto disk = machine::LoadDiskImage(image, &err);
    ASSERT_NE(disk, nullptr) << err;
    h->machine->Drive(0).Insert(std::move(disk));
    BuildScreens();
    MaskEditRec.Text = "*.*";
  }
  std::string image;
};

// A file deleted in a subdirectory of A: (attributes cleared first, as the
// delete button does) is gone from the list read right afterwards, in the
// root as three levels down.
TEST_F(DisketteListing, ListReadAfterADeleteNoLongerHasTheFile) {
  InsertA("mkfs.fat -C $IMG 1440 >/dev/null && mmd -i $IMG ::L1 ::L1/L2 ::L1/L2/L3 && echo x > " + dir.path +
          "/x && mcopy -i $IMG " + dir.path + "/x ::GONE.SYS && mcopy -i $IMG " + dir.path +
          "/x ::L1/L2/L3/GONE.SYS && mcopy -i $IMG " + dir.path + "/x ::L1/L2/L3/KEPT.TXT && mattrib -i $IMG +r +h +s "
          "::GONE.SYS ::L1/L2/L3/GONE.SYS");
  struct Case {
    const char* dir;
    std::vector<std::string> before, after;
  };
  const Case cases[] = {{"A:", {"L1", "GONE"}, {"L1"}},
                        {"A:\\L1\\L2\\L3", {"..", "GONE", "KEPT"}, {"..", "KEPT"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    FileManagerDir = k.dir;
    ASSERT_FALSE(h->Run([] { ReadDirectory(); }).has_value());
    std::vector<std::string> names;
    for (const std::string& n : Names()) names.push_back(n.substr(0, n.find(' ')));
    ASSERT_EQ(names, k.before);
    const std::string path = std::string(k.dir) + "\\GONE.SYS";
    ASSERT_FALSE(h->Run([&] {
      EXPECT_TRUE(platform::dos::SetAttributes(path, 0).ok);
      EXPECT_TRUE(platform::dos::Delete(path).ok);
      ReadDirectory();
    }).has_value());
    names.clear();
    for (const std::string& n : Names()) names.push_back(n.substr(0, n.find(' ')));
    EXPECT_EQ(names, k.after);
  }
}

}  // namespace
