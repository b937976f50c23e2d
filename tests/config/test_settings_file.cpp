#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "config/config_reader.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "support/harness.h"
#include "line_ends.h"
#include "store/memory_manager.h"
#include "support/config_file_fixture.h"

namespace trevilon {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramHarness;
using testing_support::TempDir;

using testing_support::ReadWholeFile;

class SettingsFileTest : public testing_support::ConfigFileFixture {
 protected:
  void SetUp() override {
    StartMachine();
    Settings = SettingsState{};
    Graphics = GraphicsState{};
    LayOutBuffers();
    SettingsFileName = "C:\\TEST.INI";
  }
  void TearDown() override {
    Settings = SettingsState{};
    Graphics = GraphicsState{};
  }

  uint8_t LoadText(const std::string& text) {
    Write("TEST.INI", text);
    return LoadSettingsFile();
  }
};

TEST_F(SettingsFileTest, ReadRules) {
  struct Case {
    const char* text;
    uint8_t result;
    std::function<bool()> holds;
  };
  const Case cases[] = {
      {"1=0\r\n", ConfigOk, [] { return Settings.LayoutChoice == 1; }},
      {"1=yes\r\n", ConfigOk, [] { return Settings.LayoutChoice == 1; }},  // a text counts as 0
      {"1=2\r\n", ConfigCorrupt, [] { return Settings.LayoutChoice == 0; }},
      {"2=2\r\n12=1\r\n", ConfigOk, [] { return SourceDrive == 2 && TargetDrive == 1; }},
      {"2=3\r\n", ConfigCorrupt, [] { return SourceDrive == 0; }},
      {"11=5\r\n", ConfigOk, [] { return Settings.TargetFormatChoice == 6; }},
      {"11=6\r\n", ConfigCorrupt, [] { return Settings.TargetFormatChoice == 0; }},
      {"11=-1\r\n", ConfigCorrupt, [] { return Settings.TargetFormatChoice == 0; }},
      {"41=4\r\n43=1\r\n", ConfigOk, [] { return Settings.SortField == 5 && Settings.SortOrder == 2; }},
      {"41=5\r\n", ConfigCorrupt, [] { return Settings.SortField == 0; }},
      {"71=1\r\n", ConfigOk, [] { return FormatDrive == 1; }},
      {"73=1\r\n", ConfigOk, [] { return Settings.FormatSize == 1; }},
      {"73=0\r\n", ConfigCorrupt, [] { return Settings.FormatSize == 0; }},
      {"73=6\r\n", ConfigCorrupt, [] { return Settings.FormatSize == 0; }},
      {"75=1\r\n77=3\r\n", ConfigOk, [] { return Settings.FormatLayout == 2 && Settings.FormatMode == 4; }},
      {"77=4\r\n", ConfigCorrupt, [] { return Settings.FormatMode == 0; }},
      {"84=57\r\n111=$37\r\n", ConfigOk, [] { return FormatCommandChoice == 3 && CopyCommandChoice == 1; }},
      {"84=54\r\n", ConfigCorrupt, [] { return FormatCommandChoice == 0; }},
      {"111=60\r\n", ConfigCorrupt, [] { return CopyCommandChoice == 0; }},
      {"21=1\r\n31=1\r\n86=1\r\n93=1\r\n", ConfigOk,
       [] {
         return Settings.CopyOptions[0] && Settings.CopyOptions[10] && !Settings.CopyOptions[1] &&
                Settings.FormatOptions[0] && Settings.FormatOptions[7];
       }},
      {"21=yes\r\n", ConfigCorrupt, [] { return !Settings.CopyOptions[0]; }},
      {"22=2\r\n", ConfigCorrupt, [] { return !Settings.CopyOptions[1]; }},
      {"87=\r\n", ConfigCorrupt, [] { return !Settings.FormatOptions[1]; }},
      {"3=C:\\IMG\\A??.IMG\r\n13 = B.IMG ; target\r\n45=*.IMG,*.IMA\r\n82=1234-ABCD\r\n", ConfigOk,
       [] {
         return Settings.SourceFileText == "C:\\IMG\\A??.IMG" && Settings.TargetFileText == "B.IMG" &&
                Settings.MaskText == "*.IMG,*.IMA" && Settings.SerialText == "1234-ABCD";
       }},
      // A number is no name: the key 12 becomes the value of key 3, its "="
      // is skipped and the 1 is a key without "=".
      {"3=\r\n12=1\r\n", ConfigCorrupt, [] { return Settings.SourceFileText == "OLD" && TargetDrive == 0; }},
      {"3=123\r\n2=1\r\n", ConfigOk, [] { return Settings.SourceFileText == "OLD" && SourceDrive == 1; }},
      {"82=\r\n2=1\r\n", ConfigCorrupt, [] { return Settings.SerialText.empty() && SourceDrive == 0; }},
      {"82 =  \t; none\r\n2=1\r\n", ConfigCorrupt, [] { return Settings.SerialText.empty() && SourceDrive == 0; }},
      // A serial of digits alone, as the format screen saves it.
      {"82 = 9\r\n2=1\r\n", ConfigOk, [] { return Settings.SerialText == "9" && SourceDrive == 1; }},
      {"82=12345678\r\n", ConfigOk, [] { return Settings.SerialText == "12345678"; }},
      // An empty value holds the next key.
      {"55=\r\n56=COPY A: B:\r\n", ConfigOk, [] { return CommandLines[0].empty() && CommandLines[1] == "COPY A: B:"; }},
      {"50=\r\n; comment\r\n80=\r\n101=\r\n2=1\r\n", ConfigOk,
       [] { return FileManagerDir == "C:\\OLD" && Settings.LabelText == "OLD" && SourceDrive == 1; }},
      {"50=C:\\WORK\r\n80=DISK 1\r\n101=Copied %t\r\n", ConfigOk,
       [] {
         return FileManagerDir == "C:\\WORK" && Settings.LabelText == "DISK 1" && DefaultDescription == "Copied %t";
       }},
      // ... which at the end of the data is a key without "=".
      {"2=1\r\n50=\r\n", ConfigCorrupt, [] { return SourceDrive == 1; }},
      {"99=abc\r\n17=x\r\n2=1\r\n", ConfigOk, [] { return SourceDrive == 1; }},
      // The entries before a bad one stay applied.
      {"2=1\r\n11=9\r\n12=1\r\n", ConfigCorrupt, [] { return SourceDrive == 1 && TargetDrive == 0; }},
      {"141=1\r\n", ConfigOk, [] { return PaletteVariant == 1; }},
      {"121=3\r\n", ConfigOk, [] { return SoundMode == 3; }},
      {"131=1\r\n", ConfigOk, [] { return DiskSpeed == 4; }},
      {"131=2\r\n", ConfigOk, [] { return DiskSpeed == 2; }},
      {"131=7\r\n", ConfigOk, [] { return DiskSpeed == 3; }},
      {"2 =", ConfigOk, [] { return SourceDrive == 2; }},  // no value: the reader's number stays the key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings = SettingsState{};
    SourceDrive = TargetDrive = FormatDrive = 0;
    SoundMode = 0;
    DiskSpeed = 3;
    PaletteVariant = 0;
    Settings.SourceFileText = FileManagerDir = Settings.LabelText = "OLD";
    FileManagerDir = "C:\\OLD";
    CommandLines[0] = "OLD";
    EXPECT_EQ(LoadText(c.text), c.result);
    EXPECT_TRUE(c.holds());
  }
}

TEST_F(SettingsFileTest, SwitchesWinOverSoundAndSpeed) {
  SoundMode = 3;  // /S+
  ASSERT_EQ(LoadText("121=0\r\n"), ConfigOk);
  EXPECT_EQ(SoundMode, 3);
  SoundMode = 1;  // an earlier file's value, no switch
  ASSERT_EQ(LoadText("121=0\r\n"), ConfigOk);
  EXPECT_EQ(SoundMode, 0);
  for (uint8_t forced : {2, 4, 5}) {  // /+, /-, /0
    DiskSpeed = forced;
    ASSERT_EQ(LoadText("131=1\r\n"), ConfigOk);
    EXPECT_EQ(DiskSpeed, forced);
  }
}

TEST_F(SettingsFileTest, TextsKeepTheirFieldsLength) {
  const std::string long200(200, 'x');
  ASSERT_EQ(LoadText("3=" + long200 + "\r\n55=" + long200 + "\r\n80=" + long200 + "\r\n82=" + long200 +
                     "\r\n101=" + long200 + "\r\n"),
            ConfigOk);
  EXPECT_EQ(Settings.SourceFileText.size(), 150u);
  EXPECT_EQ(CommandLines[0].size(), 79u);
  EXPECT_EQ(Settings.LabelText.size(), 22u);
  EXPECT_EQ(Settings.SerialText.size(), 10u);
  EXPECT_EQ(DefaultDescription.size(), 80u);
}

TEST_F(SettingsFileTest, SaveWritesTheCurrentValuesInPlace) {
  const std::string original =
      "; settings\r\n1 = 1\r\n2 = 0   ; source\r\n3 = A.IMG\r\n11 = 0\r\n12 = 1\r\n21 = 0\r\n50 =\r\n55 =\r\n"
      "56 = OLD COMMAND LINE\r\n73 = 2\r\n84 = 55\r\n99 = abc\r\n121 = 0\r\n131 = 0\r\n141 = 0\r\n";
  ASSERT_EQ(LoadText(original), ConfigOk);
  TargetDrive = 2;
  Settings.CopyOptions[0] = 1;
  FileManagerDir = "C:\\WORK";
  Settings.SourceFileText = "C:\\IMAGES\\LONGER_NAME.IMG";
  CommandLines[1] = "DIR";
  FormatCommandChoice = 0;  // none chosen: the file keeps its value
  Settings.LayoutChoice = 0;  // no radio selected: likewise
  Settings.TargetFormatChoice = 6;
  SoundMode = 1;            // /S+ after the start-up reduction
  DiskSpeed = 2;            // /+
  SettingsFileEdit = "C:\\NEW.INI";
  ASSERT_EQ(SaveSettingsFile(), ConfigOk);
  EXPECT_EQ(Read("NEW.INI"),
            "; settings\r\n1 = 1\r\n2 =0    ; source\r\n3 =C:\\IMAGES\\LONGER_NAME.IMG\r\n11 =5 \r\n12 =2 \r\n"
            "21 =1 \r\n50 =C:\\WORK\\\r\n55 =\r\n56 =DIR              \r\n73 =2 \r\n84 = 55\r\n99 = abc\r\n"
            "121 =1 \r\n131 =2 \r\n141 =0 \r\n");
  EXPECT_EQ(Read("TEST.INI"), original);
  // Saving onto the file that now exists keeps its layout.
  FileManagerDir = "C:\\";
  ASSERT_EQ(SaveSettingsFile(), ConfigOk);
  EXPECT_NE(Read("NEW.INI").find("\r\n50 =C:\\     \r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, SaveFailures) {
  SettingsFileName = "C:\\MISSING.INI";
  SettingsFileEdit = "C:\\ALSO.INI";
  EXPECT_EQ(SaveSettingsFile(), ConfigNotReadable);
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "ALSO.INI"));
  // A key without "=" in the target: nothing is written.
  Write("BAD.INI", "2 = 0\r\n12\r\n");
  SettingsFileEdit = "C:\\BAD.INI";
  EXPECT_EQ(SaveSettingsFile(), ConfigCorrupt);
  EXPECT_EQ(Read("BAD.INI"), "2 = 0\r\n12\r\n");
}

// Every key the program reads.
const std::set<int> kSettingsKeys = {1,  2,  3,  11, 12, 13, 21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  41,  43,
                                     45, 50, 55, 56, 57, 58, 59, 71, 73, 75, 77, 80, 82, 84, 86,  87,  88,  89,  90,
                                     91, 92, 93, 101, 111, 121, 131, 141};

TEST_F(SettingsFileTest, ShippedFileHoldsEveryKeyWithCommentsAndTheIntendedDefaults) {
  const std::string text = ReadWholeFile(fs::path(TREVILON_SOURCE_DIR) / "assets" / "TREVILON.INI");
  std::istringstream in(text);
  std::string line, previous;
  std::multiset<int> keys;
  bool commentBefore = false;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty() || line.back() != '\r') << "lines end in CR LF";
    line.pop_back();
    size_t eq = line.find('=');
    if (!line.empty() && line[0] != ';' && eq != std::string::npos) {
      int key = std::stoi(line.substr(0, eq));
      keys.insert(key);
      // A key is explained by the comment lines above it or its group.
      EXPECT_TRUE(commentBefore) << "key " << key;
    } else {
      commentBefore = !line.empty() && line[0] == ';';
      if (line.empty()) commentBefore = false;
    }
    previous = line;
  }
  EXPECT_EQ(std::set<int>(keys.begin(), keys.end()), kSettingsKeys);
  EXPECT_EQ(keys.size(), kSettingsKeys.size()) << "each key once";

  Write("TEST.INI", text);
  ASSERT_EQ(LoadSettingsFile(), ConfigOk);
  EXPECT_EQ(SourceDrive, 0);
  EXPECT_EQ(TargetDrive, 1);
  EXPECT_EQ(Settings.LayoutChoice, 1);
  EXPECT_EQ(Settings.TargetFormatChoice, 1);
  EXPECT_EQ(Settings.CopyOptions[10], 1) << "verification on";
  EXPECT_EQ(Settings.FormatSize, 2);
  EXPECT_EQ(Settings.FormatMode, 1);
  EXPECT_EQ(Settings.SortField, 1);
  EXPECT_EQ(Settings.SortOrder, 1);
  EXPECT_EQ(FormatCommandChoice, 1);
  EXPECT_EQ(CopyCommandChoice, 1);
  EXPECT_FALSE(Settings.SerialText.empty());
  EXPECT_EQ(SoundMode, 1);
  EXPECT_EQ(DiskSpeed, 3);
  for (const auto& c : CommandLines) EXPECT_EQ(c, "");

  // Saved to a new name and read back, every value comes back.
  const SettingsState loaded = Settings;
  SettingsFileEdit = "C:\\COPY.INI";
  ASSERT_EQ(SaveSettingsFile(), ConfigOk);
  Settings = SettingsState{};
  SettingsFileName = "C:\\COPY.INI";
  ASSERT_EQ(LoadSettingsFile(), ConfigOk);
  EXPECT_TRUE(Settings == loaded);
  // Comments survive.
  EXPECT_NE(Read("COPY.INI").find("; 31 verify: read every written cylinder back\r\n31 =1"), std::string::npos);
}

// A settings file saved by an editor on another system: the shipped file
// with LF or CR line ends gives the same settings as with CR LF, and a save
// writes the file back with the line ends it had.
TEST_F(SettingsFileTest, EveryLineEndStyleReadsAndSavesAlike) {
  const std::string shipped = ReadWholeFile(fs::path(TREVILON_SOURCE_DIR) / "assets" / "TREVILON.INI");
  ASSERT_EQ(LoadText(shipped), ConfigOk);
  const SettingsState expected = Settings;
  const auto expected_frame = std::tuple(SourceDrive, TargetDrive, FormatDrive, SoundMode, DiskSpeed, PaletteVariant);
  for (const std::string& eol : testing_support::kLineEndStyles) {
    SCOPED_TRACE(testing::PrintToString(eol));
    Settings = SettingsState{};
    const std::string text = testing_support::WithLineEnds(shipped, eol);
    ASSERT_EQ(LoadText(text), ConfigOk);
    EXPECT_EQ(Settings, expected);
    EXPECT_EQ(std::tuple(SourceDrive, TargetDrive, FormatDrive, SoundMode, DiskSpeed, PaletteVariant),
              expected_frame);

    CommandLines[0] = "COPY A:*.* C:";
    SettingsFileEdit = SettingsFileName;
    ASSERT_EQ(SaveSettingsFile(), ConfigOk);
    const std::string saved = Read("TEST.INI");
    EXPECT_EQ(testing_support::LineEndsOf(saved), testing_support::LineEndsOf(text));
    Settings = SettingsState{};
    ASSERT_EQ(LoadSettingsFile(), ConfigOk);
    EXPECT_EQ(CommandLines[0], "COPY A:*.* C:");
  }
}

}  // namespace
}  // namespace trevilon
