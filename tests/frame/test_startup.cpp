#include <gtest/gtest.h>

#include <filesystem>

#include "copy/geometry.h"
#include "fdc/fdc_driver.h"
#include "harness.h"
#include "program_dir.h"
#include "platform/dos.h"

using testing_support::ConfigWithArgs;
using testing_support::ProgramHarness;
using testing_support::WithProgramDir;
using namespace trevilon;

namespace {

struct DriveCase {
  uint8_t cmos_a, cmos_b;
  uint8_t type_a, type_b;
};
class DetectDrivesTest : public ::testing::TestWithParam<DriveCase> {};

TEST_P(DetectDrivesTest, MapsCmosTypes) {
  machine::MachineConfig c;
  c.drive_type[0] = GetParam().cmos_a;
  c.drive_type[1] = GetParam().cmos_b;
  ProgramHarness h(c);
  DetectDrives();
  EXPECT_EQ(DriveType[0], GetParam().type_a);
  EXPECT_EQ(DriveType[1], GetParam().type_b);
  EXPECT_EQ(DriveType[2], 8);
}

INSTANTIATE_TEST_SUITE_P(Types, DetectDrivesTest,
                         ::testing::Values(DriveCase{4, 0, 6, 0}, DriveCase{1, 2, 3, 5}, DriveCase{3, 5, 4, 7}));

TEST(Startup, MissingLanguageFileEndsWithItsBuiltInMessage) {
  ProgramHarness h(ConfigWithArgs({"/L=C:\\NOWHERE\\NONE.LNG"}));
  auto code = h.Run([] { RunProgram(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(h.console, "LNG-File not found.\r\n");
  // The block was given back.
  uint16_t largest = h.machine->dos.LargestFreeParagraphs();
  machine::Machine fresh{machine::MachineConfig{}};
  EXPECT_EQ(largest, fresh.dos.LargestFreeParagraphs());
}

TEST(Startup, VectorsSavedBeforeAnything) {
  ProgramHarness h(ConfigWithArgs({"/L=C:\\NONE.LNG"}));
  platform::FarPtr timer = h.machine->cpu.Vector(0x08);
  platform::FarPtr diskette = h.machine->cpu.Vector(0x0E);
  h.Run([] { RunProgram(); });
  // The run ended in InitProgram at the language file, before any hook was
  // installed, and the vectors as found had been saved already.
  EXPECT_EQ(h.console, "LNG-File not found.\r\n");
  EXPECT_EQ(OldTimerVector, timer);
  EXPECT_EQ(OldDisketteVector, diskette);
}

}  // namespace

namespace {

TEST(Startup, NoVgaEndsWithItsMessage) {
  testing_support::TempDir dir;
  ProgramHarness h(WithProgramDir(dir.path));
  // A video BIOS that does not answer the display combination call.
  h.machine->cpu.SetVector(0x10, platform::FarPtr{0xFF53, 0xF000});
  auto code = h.Run([] { RunProgram(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(h.console, "Trevilon needs a VGA adapter.\r\n");
}

TEST(Startup, MissingDriveNamedBySettingsEndsWithOneAndTheVectorsAsFound) {
  testing_support::TempDir dir;
  machine::MachineConfig c = WithProgramDir(dir.path);
  c.drive_type[1] = 0;  // the shipped settings name B: as the target
  ProgramHarness h(c);
  platform::FarPtr timer = h.machine->cpu.Vector(0x08), diskette = h.machine->cpu.Vector(0x0E);
  auto code = h.Run([] { RunProgram(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(h.console, "A drive in the settings is missing.\r\n");
  EXPECT_EQ(h.machine->cpu.Vector(0x08), timer);
  EXPECT_EQ(h.machine->cpu.Vector(0x0E), diskette);
  EXPECT_EQ(h.machine->memory.Read8(0x449), 0x03);  // the start-up video mode is back
}

}  // namespace
