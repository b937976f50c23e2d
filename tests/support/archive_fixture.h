// Image archives made here for the archive helper's tests: FAT12 disks by
// mkfs.fat and mcopy, archives of them by dsktrans, and a fixture that has
// the machine read archives through trevilon-dsk.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/helper_runner.h"
#include "machine/disk_formats.h"
#include "support/harness.h"

namespace archive_test {

namespace fs = std::filesystem;

inline const std::string kHelper = TREVILON_BINARY_DIR "/src/trevilon-dsk";

inline int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string ReadFile(const std::string& p) { return testing_support::ReadWholeFile(p); }

inline void WriteFile(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A 1.44 MB FAT12 disk with a file on it, the same bytes every time.
inline std::string MakeFat(const std::string& dir, const std::string& name, const std::string& label) {
  std::string img = dir + "/" + name;
  std::string text = dir + "/" + label + ".TXT";
  std::ofstream(text) << "The text of " << label << ", over several sectors.\n" << std::string(3000, 'x') << "\n";
  EXPECT_EQ(Shell("/usr/sbin/mkfs.fat -C -n " + label + " -i 20261231 " + img + " 1440"), 0);
  EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + text + " ::/"), 0);
  return img;
}

// The archive of `raw` in libdsk's type `type`.
inline std::string MakeArchive(const std::string& raw, const std::string& type, const std::string& out) {
  EXPECT_EQ(Shell("dsktrans -itype raw " + raw + " -otype " + type + " " + out), 0) << type;
  return out;
}

// The sectors of the archive as dsktrans reads them back, as a raw image.
inline std::string ArchiveAsRaw(const std::string& archive, const std::string& type, const std::string& dir) {
  std::string out = dir + "/back-" + type + ".img";
  fs::remove(out);
  EXPECT_EQ(Shell("dsktrans -itype " + type + " " + archive + " -otype raw " + out), 0) << type;
  return ReadFile(out);
}

// Sets the FDC status bytes of one sector in an extended DSK file (its
// sector information list keeps ST1 and ST2 of the read that made it).
inline void MarkEdskSector(const std::string& path, int cyl, int head, int sector, uint8_t st1, uint8_t st2) {
  std::string b = ReadFile(path);
  ASSERT_EQ(b.compare(0, 8, "EXTENDED"), 0);
  const int sides = uint8_t(b[0x31]);
  size_t at = 256;
  bool done = false;
  while (at + 0x18 < b.size()) {
    ASSERT_EQ(b.compare(at, 10, "Track-Info"), 0);
    int t = uint8_t(b[at + 0x10]), h = uint8_t(b[at + 0x11]), n = uint8_t(b[at + 0x15]);
    if (t == cyl && h == head)
      for (int k = 0; k < n; ++k) {
        size_t info = at + 0x18 + size_t(8 * k);
        if (uint8_t(b[info + 2]) == sector) {
          b[info + 4] = char(st1);
          b[info + 5] = char(st2);
          done = true;
        }
      }
    at += size_t(uint8_t(b[0x34 + t * sides + h])) * 256;
  }
  ASSERT_TRUE(done);
  WriteFile(path, b);
}

struct FormatCase {
  const char* type;
  const char* file;
};
// Every type dsktrans writes a 1.44 MB FAT12 disk in.
inline const FormatCase kFormats[] = {{"tele", "DISK.TD0"}, {"copyqm", "DISK.CQM"}, {"ldbs", "DISK.LDB"},
                               {"qrst", "DISK.QRS"}, {"cfi", "DISK.CFI"},    {"dsk", "DISK.DSK"},
                               {"edsk", "DISK.EDS"}};

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::SetArchiveHelper(host::ArchiveHelperRunner(kHelper));
    original = MakeFat(dir.path, "fat.img", "ARCHIVE");
  }
  void TearDown() override {
    machine::SetArchiveHelper(nullptr);
    unsetenv("TREVILON_DSK_FAULT");
  }
  testing_support::TempDir dir;
  std::string original;
};

}  // namespace archive_test
