// The boot program of formatted diskettes, run by a real PC BIOS: QEMU's
// SeaBIOS boots the diskette image as drive A:, once with a bootable hard
// disk behind it and once without, and the test reads the text screen
// through QEMU's monitor. Skipped when qemu-system-i386 is not installed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "support/fat_judges.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "format/boot_sector.h"
#include "support/harness.h"
#include "platform/memory.h"
#include "support/qemu_boot.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;
using namespace std::chrono_literals;
using namespace qemu_boot;

namespace {

struct Layout {
  uint8_t code, layout;
};
const Layout kLayouts[] = {
    {formatcode::k360, kLayoutNormal},      {formatcode::k720, kLayoutNormal},
    {formatcode::k1200, kLayoutNormal},     {formatcode::k1440, kLayoutNormal},
    {formatcode::k2880, kLayoutNormal},     {formatcode::k360, kLayoutExtraSector},
    {formatcode::k720, kLayoutExtraSector}, {formatcode::k1200, kLayoutExtraSector},
    {formatcode::k1440, kLayoutExtraSector},
};

// The raw image of a freshly formatted disk of this layout.
std::vector<uint8_t> FormattedDisk(const Layout& l) {
  ProgramHarness h;
  AllocateBuffers();
  SwapTrackBuffers();
  TargetFormatCode = l.code;
  LayoutKind = l.layout;
  LoadStandardFormat();
  TargetSectors = uint8_t(StdSectors + (l.layout == kLayoutExtraSector ? 1 : 0));
  TargetCylinders = uint8_t(StdLastCylinder + 1);
  BuildCylinderZero("BOOT TEST", 0x12345678, true);
  std::vector<uint8_t> disk(2u * TargetSectors * 512 * TargetCylinders, kDataAreaFiller);
  platform::ReadMemory(DmaBuffer, 0, disk.data(), 2u * TargetSectors * 512);
  return disk;
}

TEST(BootProgram, EveryLayoutBootsTheHardDiskOrSaysItFailed) {
  if (!QemuInstalled()) GTEST_SKIP() << kQemu << " is not installed";
  TempDir dir;
  const std::string hd = dir.path + "/hd.img";
  format_judges::WriteBytes(hd, MarkerHardDisk());

  std::vector<std::unique_ptr<Qemu>> qemus;
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    const std::string image = dir.path + "/a" + std::to_string(i) + ".img";
    format_judges::WriteBytes(image, FormattedDisk(kLayouts[i]));
    for (bool with_hd : {true, false}) {
      qemus.push_back(std::make_unique<Qemu>(image, with_hd ? hd : ""));
      names.push_back("format " + std::to_string(kLayouts[i].code) + " layout " +
                      std::to_string(kLayouts[i].layout) + (with_hd ? " with" : " without") + " hard disk");
    }
  }
  std::vector<std::vector<std::string>> screens(qemus.size());
  auto with_hd = [](size_t i) { return i % 2 == 0; };

  // First stop: the hard disk's record runs, or the second message shows.
  WaitAll(
      qemus, screens,
      [&](size_t i, const std::vector<std::string>& s) {
        for (const auto& row : s)
          if (row.rfind("HD-MBR-RUNNING", 0) == 0) return true;
        return CountRows(s, kLine2) > 0 && !with_hd(i);
      },
      30s);
  for (size_t i = 0; i < qemus.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto& s = screens[i];
    EXPECT_EQ(CountRows(s, kLine1), 1u) << Show(s);
    if (with_hd(i)) {
      EXPECT_EQ(CountRows(s, kMbrLine), 1u) << Show(s);
      EXPECT_EQ(CountRows(s, kLine2), 0u) << Show(s);
    } else {
      EXPECT_EQ(CountRows(s, kLine2), 1u) << Show(s);
      // The first message comes right before the second.
      for (size_t r = 0; r < s.size(); ++r) {
        if (Trimmed(s[r]) == kLine2) {
          ASSERT_GE(r, 2u);
          EXPECT_EQ(Trimmed(s[r - 2]), kLine1) << Show(s);
        }
      }
    }
  }

  // Without a hard disk a key makes the BIOS boot again: the diskette's
  // program runs a second time and fails the same way.
  std::vector<std::unique_ptr<Qemu>> waiting;
  std::vector<std::string> waiting_names;
  for (size_t i = 0; i < qemus.size(); ++i)
    if (!with_hd(i)) {
      qemus[i]->Key("ret");
      waiting.push_back(std::move(qemus[i]));
      waiting_names.push_back(names[i]);
    }
  std::vector<std::vector<std::string>> again(waiting.size());
  WaitAll(
      waiting, again, [](size_t, const std::vector<std::string>& s) { return CountRows(s, kLine2) >= 2; }, 30s);
  for (size_t i = 0; i < waiting.size(); ++i) {
    SCOPED_TRACE(waiting_names[i]);
    EXPECT_EQ(CountRows(again[i], kLine1), 2u) << Show(again[i]);
    EXPECT_EQ(CountRows(again[i], kLine2), 2u) << Show(again[i]);
  }
}

// The boot program as first drawn up, for the record of why it was mended:
// without a hard disk the failed read leaves the diskette's own sector in
// place, mark and all, and the program starts itself over and over.
TEST(BootProgram, DrawnUpVersionLoopsWithoutHardDisk) {
  if (!QemuInstalled()) GTEST_SKIP() << kQemu << " is not installed";
  TempDir dir;
  std::vector<uint8_t> disk = FormattedDisk({formatcode::k1440, kLayoutNormal});
  // Undo the carry test and the shortened key loop: the code from 0x76 on
  // as drawn up.
  const uint8_t drawn_up_tail[] = {0x26, 0x81, 0x3E, 0xFE, 0x01, 0x55, 0xAA, 0x74, 0x1A, 0xBE, 0xF3, 0x02, 0xE8,
                                   0x19, 0x00, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0x06, 0xB4, 0x00, 0xCD, 0x16, 0xEB,
                                   0xF4, 0xB4, 0x00, 0xCD, 0x16, 0x33, 0xD2, 0xCD, 0x19};
  std::memcpy(&disk[0x76], drawn_up_tail, sizeof drawn_up_tail);
  const std::string image = dir.path + "/old.img";
  format_judges::WriteBytes(image, disk);
  std::vector<std::unique_ptr<Qemu>> qemus;
  qemus.push_back(std::make_unique<Qemu>(image, ""));
  std::vector<std::vector<std::string>> screens(1);
  WaitAll(
      qemus, screens, [](size_t, const std::vector<std::string>& s) { return CountRows(s, kLine1) >= 3; }, 30s);
  EXPECT_GE(CountRows(screens[0], kLine1), 3u) << Show(screens[0]);
  EXPECT_EQ(CountRows(screens[0], kLine2), 0u) << Show(screens[0]);
}

}  // namespace
