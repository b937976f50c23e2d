// The configuration dialog on the started program: saving to a new name and
// loading it back, failed loads that leave everything in use as it was, and
// saves that fail without touching the file that was there.
#include "frame/config_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/language_file.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "support/file_size_limit.h"
#include "filemanager/file_manager.h"
#include "frame/main_loop.h"
#include "support/program_dir.h"
#include "frame/startup.h"
#include "gui/dialog.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "support/program_start.h"
#include "screens/format_screen.h"
#include "screens/main_screen.h"

using testing_support::ProgramHarness;
using testing_support::ReadWholeFile;
using namespace trevilon;

namespace fs = std::filesystem;

namespace {

class ConfigDialogTest : public ::testing::Test {
 protected:
  ConfigDialogTest() : h_(testing_support::WithProgramDir(dir_.path)) {
    h_.Run([] { testing_support::StartToMainScreen(); });
    shipped_ = ReadWholeFile(Host("TREVILON.INI"));
  }
  ~ConfigDialogTest() override { RestoreInterruptVectors(); }
  std::string Host(const std::string& name) const { return dir_.path + "/" + name; }
  // Keys every 100 ms from `start_ms` on.
  void Keys(uint64_t start_ms, std::vector<std::pair<uint8_t, uint8_t>> keys) {
    for (size_t i = 0; i < keys.size(); ++i)
      h_.machine->clock.ScheduleIn((start_ms + 100 * i) * machine::kMillisecond,
                                   [this, k = keys[i]] { h_.machine->keyboard.Push(k.first, k.second); });
  }
  void Enters(int n) { Keys(100, std::vector<std::pair<uint8_t, uint8_t>>(size_t(n), {13, 0x1C})); }
  // Names of the files left beside the targets.
  bool LeftoversBeside() const {
    for (const auto& e : fs::directory_iterator(dir_.path))
      if (e.path().filename().string().rfind("TRVSAVE", 0) == 0) return true;
    return false;
  }

  testing_support::TempDir dir_;
  ProgramHarness h_;
  std::string shipped_;
};

TEST_F(ConfigDialogTest, SaveToANewNameCopiesTheFileInUseWithTheCurrentValuesAndLoadsBack) {
  Settings.CopyOptions[0] = 1;
  CommandLines[0] = "mdir %d";
  SettingsFileEdit = "C:\\BACKUP.INI";
  LanguageFileEdit = "";
  Enters(3);
  h_.Run([] { ConfigSave(); });
  std::string saved = ReadWholeFile(Host("BACKUP.INI"));
  ASSERT_FALSE(saved.empty());
  EXPECT_NE(saved.find("21 =1"), std::string::npos);
  EXPECT_NE(saved.find("55 =mdir %d"), std::string::npos);
  // Comments and layout of the file in use: every comment line is there.
  std::istringstream lines(shipped_);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == ';') {
      EXPECT_NE(saved.find(line), std::string::npos) << line;
    }
  EXPECT_EQ(SettingsFileName, "P:\\TREVILON.INI");  // a save does not change the file in use
  EXPECT_FALSE(LeftoversBeside());

  SettingsState as_saved = Settings;
  Settings.CopyOptions[0] = 0;
  CommandLines[0] = "other";
  h_.Run([] { ConfigLoad(); });
  EXPECT_EQ(Settings, as_saved);
  EXPECT_EQ(SettingsFileName, "C:\\BACKUP.INI");
  EXPECT_EQ(h_.machine->vga.Mode(), 0x12);
  EXPECT_FALSE(h_.machine->vga.ScreenOff());
}

// The values of a saved settings file by key, blanks around them and
// comment lines left out.
std::map<int, std::string> SavedValues(const std::string& text) {
  std::map<int, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();  // a shorter value is padded in place
    values[std::stoi(line.substr(0, eq))] = value;
  }
  return values;
}

TEST_F(ConfigDialogTest, TheSaveButtonWritesWhatEveryScreenShows) {
  // Each kind of item changed on its screen, as a click or typing leaves it.
  MainScreenState& m = MainScreen;
  FormatScreenState& f = FormatScreen;
  LayoutGroup.Radio = &m.LayoutRadios[1];
  TargetFormatGroup.Radio = &m.TargetFormatRadios[4];
  UsedCylindersOnly.Checked = true;
  StartOnDiskChange.Checked = false;
  MainScreen.SourceEditRec.Text = "C:\\SRC\\ONE??.IMG";
  MainScreen.TargetEditRec.Text = "C:\\OUT\\TWO??.IMG";
  FormatDriveGroup.Radio = &f.DriveRadios[1];
  FormatSizeGroup.Radio = &f.SizeRadios[3];
  FormatLayoutGroup.Radio = &f.LayoutRadios[1];
  FormatModeGroup.Radio = &f.ModeRadios[2];
  RepeatFormat.Checked = true;
  SerialFromClock.Checked = true;
  FormatScreen.LabelEditRec.Text = "BACKUP";
  FormatScreen.SerialEditRec.Text = "0BAD-F00D";
  SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[2];
  SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[1];
  FileManagerScreen.MaskEditRec.Text = "*.IMA";
  // The launcher editor's assignment and a command choice.
  CommandLines[2] = "mdir %d";
  FormatCommandChoice = 3;
  CopyCommandChoice = 2;

  SettingsFileEdit = "C:\\SAVED.INI";
  LanguageFileEdit = "";
  // The configuration button on the main screen: Enter opens the dialog,
  // Left to save, Enter, Enter on the confirmation (one to spare: the
  // passes stop once the file is there).
  FocusItem = &MainButtons;
  MainButtons.Button = &m.Buttons[mainbutton::kConfig - 1];
  Keys(100, {{13, 0x1C}, {0, 0x4B}, {13, 0x1C}, {13, 0x1C}, {13, 0x1C}});
  const std::string saved_file = Host("SAVED.INI");
  h_.Run([&] {
    for (int pass = 0; pass < 1000 && !fs::exists(saved_file); ++pass) MainLoopPass();
  });

  std::map<int, std::string> saved = SavedValues(ReadWholeFile(Host("SAVED.INI")));
  const std::map<int, std::string> expected = {
      {1, "1"},  {11, "4"}, {23, "1"}, {24, "0"},  {3, "C:\\SRC\\ONE??.IMG"}, {13, "C:\\OUT\\TWO??.IMG"},
      {71, "1"}, {73, "4"}, {75, "1"}, {77, "2"},  {86, "1"},                  {93, "1"},
      {80, "BACKUP"}, {82, "0BAD-F00D"}, {41, "2"}, {43, "1"}, {45, "*.IMA"}, {57, "mdir %d"},
      {84, "57"}, {111, "56"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(saved[key], value) << "key " << key;
}

TEST_F(ConfigDialogTest, ACorruptSettingsFilePutsBackTheSettingsInUse) {
  ShowErrorMessages = 0;
  Settings.CopyOptions[2] = 1;  // changed on the screen, not saved
  CommandLines[4] = "typed";
  SettingsState in_use = Settings;
  uint8_t target = TargetDrive;
  std::ofstream(Host("BAD.INI")) << "21=1\r\n55=new\r\n12=0\r\n22=7\r\n";
  SettingsFileEdit = "C:\\BAD.INI";
  LanguageFileEdit = "";
  h_.Run([] { ConfigLoad(); });
  EXPECT_EQ(LastError, 68);
  EXPECT_EQ(Settings, in_use);
  EXPECT_EQ(TargetDrive, target);
  EXPECT_EQ(SettingsFileName, "P:\\TREVILON.INI");

  SettingsFileEdit = "C:\\NONE.INI";
  h_.Run([] { ConfigLoad(); });
  EXPECT_EQ(LastError, 66);
  EXPECT_EQ(Settings, in_use);
}

TEST_F(ConfigDialogTest, ACorruptLanguageFileLeavesTheTextsInUse) {
  ShowErrorMessages = 0;
  std::string saved_text = MessageText(72), button = FarText(LanguageSlot(200));
  std::ofstream(Host("BAD.LNG")) << "200=Broken\r\n72=Half read\r\n201\r\n";
  LanguageFileEdit = "C:\\BAD.LNG";
  SettingsFileEdit = "";
  h_.Run([] { ConfigLoad(); });
  EXPECT_EQ(LastError, 69);
  EXPECT_EQ(MessageText(72), saved_text);
  EXPECT_EQ(FarText(LanguageSlot(200)), button);
  EXPECT_EQ(LanguageFileName, "P:\\TREVILON.LNG");
}

TEST_F(ConfigDialogTest, ASaveOntoAReadOnlyFileLeavesItAsItWas) {
  ShowErrorMessages = 0;
  Settings.CopyOptions[0] = 1;
  fs::copy_file(Host("TREVILON.INI"), Host("RO.INI"));
  h_.Run([] { platform::dos::SetAttributes("C:\\RO.INI", 0x01); });
  SettingsFileEdit = "C:\\RO.INI";
  LanguageFileEdit = "";
  h_.Run([] { ConfigSave(); });
  EXPECT_EQ(LastError, 70);
  EXPECT_EQ(ReadWholeFile(Host("RO.INI")), shipped_);
  EXPECT_FALSE(LeftoversBeside());
  // The file in use read-only as well: it is still read, and the target
  // still refuses the save.
  h_.Run([] { platform::dos::SetAttributes("P:\\TREVILON.INI", 0x01); });
  h_.Run([] { ConfigSave(); });
  EXPECT_EQ(LastError, 70);
  EXPECT_EQ(ReadWholeFile(Host("RO.INI")), shipped_);
}

TEST_F(ConfigDialogTest, ASaveThatRunsOutOfRoomLeavesTheOldFileWhole) {
  ShowErrorMessages = 0;
  CommandLines[1] = std::string(79, 'x');
  SettingsFileEdit = "P:\\TREVILON.INI";
  LanguageFileEdit = "";
  // A disk with room for only part of the file.
  testing_support::FileSizeLimit limit(200);
  h_.Run([] { ConfigSave(); });
  limit.Lift();
  EXPECT_EQ(LastError, 70);
  EXPECT_EQ(ReadWholeFile(Host("TREVILON.INI")), shipped_);
  EXPECT_FALSE(LeftoversBeside());
  // With room, the same save goes through and replaces the file.
  Enters(3);
  h_.Run([] { ConfigSave(); });
  EXPECT_NE(ReadWholeFile(Host("TREVILON.INI")).find(std::string(79, 'x')), std::string::npos);
  EXPECT_FALSE(LeftoversBeside());
}

TEST_F(ConfigDialogTest, EscapeInAFieldCancelsAndKeepsWhatWasTyped) {
  std::string before = SettingsFileEdit;
  // Tab from the button row to the settings field, type, Escape.
  Keys(100, {{9, 0x0F}, {'X', 0x2D}, {27, 0x01}});
  h_.Run([] { ConfigDialog(); });
  EXPECT_EQ(SettingsFileEdit, before + "X");
  EXPECT_EQ(SettingsFileName, "P:\\TREVILON.INI");
  // The next opening shows it; Enter on the highlighted cancel button ends it.
  Keys(100, {{13, 0x1C}});
  h_.Run([] { ConfigDialog(); });
  EXPECT_EQ(SettingsFileEdit, before + "X");
}

TEST_F(ConfigDialogTest, WithBothFieldsEmptiedNothingHappens) {
  SettingsFileEdit.clear();
  LanguageFileEdit.clear();
  LastError = 0;
  auto files = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path)) names.push_back(e.path().filename().string());
    return names;
  };
  auto before = files();
  h_.Run([] { ConfigSave(); });
  h_.Run([] { ConfigLoad(); });
  EXPECT_EQ(LastError, 0);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(SettingsFileName, "P:\\TREVILON.INI");
}

TEST_F(ConfigDialogTest, TheSaveButtonSavesBothFiles) {
  SettingsFileEdit = "C:\\NEW.INI";
  LanguageFileEdit = "C:\\NEW.LNG";
  // Left from cancel to save, Enter; Enter on the confirmation.
  Keys(100, {{0, 0x4B}, {13, 0x1C}, {13, 0x1C}, {13, 0x1C}});
  h_.Run([] { ConfigDialog(); });
  EXPECT_TRUE(fs::exists(Host("NEW.INI")));
  EXPECT_EQ(ReadWholeFile(Host("NEW.LNG")).size(), ReadWholeFile(Host("TREVILON.LNG")).size());
}

}  // namespace
