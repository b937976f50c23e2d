// The format screen driven end to end by mouse and keys in the real
// program: the main screen's format button, the label and serial fields,
// the layout, mode and size groups with their availability rules, the
// format button, and Esc back to the main screen. Screenshots of each step
// are kept where TREVILON_KEEP_SHOTS names a directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fat_judges.h"
#include "support/harness.h"
#include "support/headless_run.h"

using testing_support::TempDir;
using namespace format_judges;

namespace {

void KeepShots(const std::string& dir) {
  if (const char* keep = std::getenv("TREVILON_KEEP_SHOTS")) RunCommand("cp '" + dir + "'/*.png '" + keep + "'/");
}

TEST(FormatScreen, MouseAndKeysFormatAnExtraSectorDiskAndEscReturns) {
  TempDir dir;
  testing_support::WriteSettings(dir.path, {{71, "0"}, {73, "2"}, {75, "0"}, {77, "0"}, {80, ""}, {82, "x"},
                                         {86, "0"}, {87, "1"}, {89, "0"}, {90, "1"}, {91, "1"}, {92, "1"}, {93, "0"}});
  const std::string image = dir.path + "/new.img";
  const std::string d = dir.path + "/";
  const std::string script =
      "wait 500\n"
      "click 320 326\n"  // main screen: Format
      "wait 300\n"
      "screenshot " + d + "1_format_screen.png\n"
      "click 40 137\n"  // label field
      "type mydisk?\?/3\n"
      "key Tab\n"  // serial field
      "key End\n"
      "key Backspace\n"
      "type cafe/\n"
      "click 100 296\n"  // extra-sector layout: not with check-then-format
      "wait 100\n"
      "screenshot " + d + "2_extra_refused.png\n"
      "click 100 424\n"  // full format
      "click 260 130\n"  // skew off: the extra-sector layout has no skew
      "click 100 296\n"  // now the extra-sector layout
      "click 100 392\n"  // check-then-format: unavailable now
      "click 260 144\n"  // verify off
      "wait 100\n"
      "screenshot " + d + "3_extra_full.png\n"
      "click 320 252\n"  // Format
      "wait 200000\n"
      "screenshot " + d + "4_formatted.png\n"
      "key Esc\n"  // leaves the format screen only
      "wait 300\n"
      "screenshot " + d + "5_main_again.png\n"
      "key Esc\n"
      "key Esc\n";
  auto r = testing_support::RunHeadless(dir.path, "--disk-a blank:" + image, "/C2", script, 900);
  KeepShots(dir.path);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_GT(ReadBytes(d + "5_main_again.png").size(), 0u) << "the program ended at the first Esc\n" << r.out;
  // Full format in the extra-sector layout of 1.44 MB, label and serial as typed.
  ASSERT_EQ(ReadBytes(image).size(), 19u * 512 * 2 * 80);
  ExpectFsckClean(image);
  ExpectMinfo(image, {19, 2, 80, 1, 3040, 0xF0});
  std::string listing;
  EXPECT_EQ(MdirLabel(image, &listing), "MYDISK03");
  EXPECT_NE(listing.find("Serial Number is 0000-CAFE"), std::string::npos) << listing;
  EXPECT_NE(listing.find("TREVILON CPS"), std::string::npos) << listing;
}

}  // namespace
