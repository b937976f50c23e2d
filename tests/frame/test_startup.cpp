#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "config/message_numbers.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "support/program_dir.h"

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
  EXPECT_EQ(*code, msg::kLanguageNotFound);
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

// Every start-up failure tells a batch caller that it failed: the exit code
// is the number of the message printed, or 1 for a text without a number.
struct FailureCase {
  const char* name;
  std::function<void(const std::string& dir, machine::MachineConfig&)> setup;
  std::string text;
  int code;
  std::function<void(machine::Machine&)> on_machine = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, EndsWithTheNumberOfItsMessage) {
  const FailureCase& c = GetParam();
  testing_support::TempDir dir;
  machine::MachineConfig config = WithProgramDir(dir.path);
  c.setup(dir.path, config);
  ProgramHarness h(config);
  if (c.on_machine) c.on_machine(*h.machine);
  auto code = h.Run([] { RunProgram(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, c.code);
  EXPECT_EQ(h.console, c.text + "\r\n");
}

void Spoil(const std::string& path) { std::ofstream(path, std::ios::trunc) << "12\r\n13\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Table, StartupFailure,
    ::testing::Values(
        FailureCase{"LanguageMissing",
                    [](const std::string&, machine::MachineConfig& c) { c.dos.args = {"/L=C:\\NO.LNG"}; },
                    "LNG-File not found.", msg::kLanguageNotFound},
        FailureCase{"LanguageCorrupt",
                    [](const std::string& d, machine::MachineConfig&) { Spoil(d + "/TREVILON.LNG"); },
                    "LNG-File corrupt.", msg::kLanguageCorrupt},
        FailureCase{"SettingsMissing",
                    [](const std::string&, machine::MachineConfig& c) { c.dos.args = {"/I=C:\\NO.INI"}; },
                    "Settings file not found.", msg::kSettingsNotFound},
        FailureCase{"SettingsCorrupt",
                    [](const std::string& d, machine::MachineConfig&) { Spoil(d + "/TREVILON.INI"); },
                    "The settings file is corrupt.", msg::kSettingsCorrupt},
        // A video BIOS that does not answer the display combination call.
        FailureCase{"NoVga", [](const std::string&, machine::MachineConfig&) {}, "Trevilon needs a VGA adapter.",
                    msg::kNoVga,
                    [](machine::Machine& m) { m.cpu.SetVector(0x10, platform::FarPtr{0xFF53, 0xF000}); }},
        FailureCase{"DataFileMissing",
                    [](const std::string& d, machine::MachineConfig&) { std::filesystem::remove(d + "/trevilon.dat"); },
                    "Data-File not found !", kExitUnnumberedFailure},
        FailureCase{"NotEnoughMemory", [](const std::string&, machine::MachineConfig& c) { c.conventional_kb = 256; },
                    "Not enough memory to run Trevilon !", kExitUnnumberedFailure},
        FailureCase{"DriveMissing", [](const std::string&, machine::MachineConfig& c) { c.drive_type[1] = 0; },
                    "A drive in the settings is missing.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings and language files that may only be read are read: the start
// gets past both (and stops at the missing drive B:, so it ends at once).
TEST(Startup, ReadOnlySettingsAndLanguageFilesAreRead) {
  testing_support::TempDir dir;
  machine::MachineConfig c = WithProgramDir(dir.path);
  c.drive_type[1] = 0;
  for (const char* f : {"/TREVILON.INI", "/TREVILON.LNG"})
    std::filesystem::permissions(dir.path + f, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  ProgramHarness h(c);
  auto code = h.Run([] { RunProgram(); });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(h.console, "A drive in the settings is missing.\r\n");
  EXPECT_EQ(*code, 1);
}

}  // namespace
