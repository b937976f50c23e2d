// The directory listing and the drive panel on a diskette in A:, a disk
// made here by mkfs.fat and mtools: what the list shows after the file
// manager changed the disk, and the serial number of the boot sector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fm_fixture.h"
#include "machine/disk_formats.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "platform/dos.h"
#include "platform/dos_find.h"
#include "store/memory_manager.h"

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
    FileManagerScreen.MaskEditRec.Text = "*.*";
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

// The drive panel of A: shows the serial number of the boot sector
// (mkfs.fat writes the extended signature), as eight hexadecimal digits in
// two groups: drawn by hand on a cleared panel it gives the same pixels.
TEST_F(DisketteListing, DrivePanelShowsTheSerialNumberOfTheBootSector) {
  InsertA("mkfs.fat -C -i 1A2B3C4D -n SERIAL $IMG 1440 >/dev/null");
  FileManagerDir = "A:";
  const auto serial_area = [this] {
    std::vector<uint8_t> px(640 * 480), area;
    h->machine->vga.RenderIndexed(px.data());
    for (int y = 93; y < 109; ++y)
      for (int x = 32; x < 104; ++x) area.push_back(px[size_t(y) * 640 + size_t(x)]);
    return area;
  };
  std::vector<uint8_t> drawn, expected;
  ASSERT_FALSE(h->Run([&] {
    HideMouse();
    DrawDriveInfo();
    drawn = serial_area();
    FillRect(32, 93, 104, 109, 13);
    DrawText(32, 93, 0, 255, "1A2B-3C4D");
    expected = serial_area();
  }).has_value());
  EXPECT_TRUE(drawn == expected) << "no serial number at (32, 93)";
  // What the panel asks DOS for: sector 0 of A: by the classic INT 25h.
  bool read = false;
  ASSERT_FALSE(h->Run([&] {
    read = platform::dos::AbsoluteRead(0, 0, 1, WorkSegment, kBootSectorOffset, false, platform::dos::DataSegment(),
                                       kAbsoluteReadBlockOffset);
  }).has_value());
  EXPECT_TRUE(read) << "INT 25h reports a failure (carry set) for sector 0 of A:";
}

}  // namespace
