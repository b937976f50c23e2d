#include "config/language_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "config/config_reader.h"
#include "config/messages.h"
#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "support/harness.h"
#include "line_ends.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "store/memory_manager.h"
#include "support/config_file_fixture.h"

namespace trevilon {
namespace {

namespace fs = std::filesystem;
using testing_support::ProgramHarness;
using testing_support::TempDir;

using testing_support::ReadWholeFile;

class LanguageFileTest : public testing_support::ConfigFileFixture {
 protected:
  void SetUp() override {
    StartMachine();
    LayOutBuffers();
    SetBuiltInMessages();
    LanguageFileName = "C:\\TEST.LNG";
  }

  uint8_t LoadText(const std::string& text) {
    Write("TEST.LNG", text);
    return LoadLanguageFile();
  }
};

// The file's entries as written (key, value after the "=" up to a comment,
// trailing blanks cut), read without the program's reader.
std::multimap<int, std::string> RawEntries(const std::string& text) {
  std::multimap<int, std::string> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find(';'));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    entries.emplace(std::stoi(line.substr(0, eq)), value);
  }
  return entries;
}

class ShippedLanguageFile : public LanguageFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedLanguageFile, HasEveryKeyOnceWithinItsMaximumAndLoadsWhole) {
  const std::string text = ReadWholeFile(fs::path(TREVILON_SOURCE_DIR) / "assets" / GetParam());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
  auto raw = RawEntries(text);
  EXPECT_EQ(raw.size(), size_t(kLanguageKeyCount));
  for (int i = 0; i < kLanguageKeyCount; ++i) {
    const LanguageKeyInfo& info = LanguageKeyAt(i);
    ASSERT_EQ(raw.count(info.Key), 1u) << "key " << info.Key;
    const std::string& value = raw.find(info.Key)->second;
    EXPECT_FALSE(value.empty()) << "key " << info.Key;
    EXPECT_LE(value.size(), info.MaxLength) << "key " << info.Key << ": " << value;
  }

  // Captions as the screens will register them, two for the shared keys.
  std::map<int, platform::FarPtr[2]> captions;
  for (int i = 0; i < kLanguageKeyCount; ++i) {
    const LanguageKeyInfo& info = LanguageKeyAt(i);
    for (int t = 0; t < info.Targets; ++t) RegisterCaptionTarget(info.Key, &captions[info.Key][t]);
  }
  ASSERT_EQ(LoadText(text), ConfigOk);
  EXPECT_EQ(ConfigReader.TextHeapFill, 2984);  // each key once
  for (int i = 0; i < kLanguageKeyCount; ++i) {
    const LanguageKeyInfo& info = LanguageKeyAt(i);
    const std::string& value = raw.find(info.Key)->second;
    if (info.Message != 0) {
      EXPECT_EQ(MessageText(info.Message), value) << "message " << int(info.Message);
    } else {
      for (int t = 0; t < info.Targets; ++t) EXPECT_EQ(FarText(captions[info.Key][t]), value) << "key " << info.Key;
    }
  }
  for (int n = 1; n <= kMessageCount; ++n)
    EXPECT_EQ(MessageTable[size_t(n)].IsNull(), n == 16 || n == 50) << "message " << n;
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguageFile, ::testing::Values("TREVILON.LNG", "DEUTSCH.LNG"));

TEST_F(LanguageFileTest, TableMatchesTheKeyPlan) {
  struct Row {
    int key, max, message, targets;
  };
  const Row rows[] = {{1, 26, 1, 0},    {13, 15, 0, 1},  {43, 15, 0, 2},   {47, 15, 0, 2},  {52, 15, 0, 2},
                      {54, 15, 0, 1},   {61, 14, 0, 1},  {111, 24, 52, 0}, {143, 8, 53, 0}, {173, 8, 12, 0},
                      {180, 10, 9, 0},  {272, 16, 65, 0}, {280, 12, 75, 0}, {301, 8, 14, 0}, {302, 8, 13, 0},
                      {316, 38, 27, 0}, {320, 38, 74, 0}, {351, 38, 49, 0}, {370, 38, 38, 0}, {375, 38, 70, 0}};
  for (const Row& r : rows) {
    const LanguageKeyInfo* info = FindLanguageKey(r.key);
    ASSERT_NE(info, nullptr) << r.key;
    EXPECT_EQ(info->MaxLength, r.max) << r.key;
    EXPECT_EQ(info->Message, r.message) << r.key;
    EXPECT_EQ(info->Targets, r.targets) << r.key;
  }
  for (int key : {0, 2, 11, 17, 48, 55, 68, 92, 142, 205, 376, 500}) EXPECT_EQ(FindLanguageKey(key), nullptr) << key;
}

TEST_F(LanguageFileTest, EntryRules) {
  struct Case {
    const char* text;
    uint8_t result;
    uint16_t fill;  // text store used
    int message;    // a message to look at (0: none)
    const char* messageText;
  };
  const Case cases[] = {
      // A number is no text: message 1 gets an empty text, 500 is the next key
      // and has no "=".
      {"1 = 500\r\n", ConfigCorrupt, 27, 1, ""},
      // The number value starts the next entry, whose "=" follows.
      {"1 = 10\r\n= Layout\r\n", ConfigOk, 27 + 9, 3, "Layout"},
      // Not a language key (a settings file would ignore it).
      {"17 = x\r\n", ConfigCorrupt, 0, 0, ""},
      {"1 = Source\r\n376 = x\r\n", ConfigCorrupt, 27, 1, "Source"},
      // Twice: two slots, the later text wins.
      {"310 = First\r\n310 = Second\r\n", ConfigOk, 2 * 39, 21, "Second"},
      // Cut to the maximum of 8.
      {"251 = Confirmed!\r\n", ConfigOk, 9, 17, "Confirme"},
      // A missing value at the end stores an empty text.
      {"371 =", ConfigOk, 39, 66, ""},
      {"; only comments\r\n\r\n", ConfigOk, 0, 66, "INI-File not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetMessages();
    SetBuiltInMessages();
    EXPECT_EQ(LoadText(c.text), c.result);
    EXPECT_EQ(ConfigReader.TextHeapFill, c.fill);
    if (c.message != 0) {
      EXPECT_FALSE(MessageTable[size_t(c.message)].IsNull());
      EXPECT_EQ(MessageText(c.message), c.messageText);
    }
  }
  ResetMessages();
  EXPECT_EQ(LoadText("17 = x\r\n"), ConfigCorrupt);
  for (int n = 1; n <= kMessageCount; ++n) EXPECT_TRUE(MessageTable[size_t(n)].IsNull());
}

TEST_F(LanguageFileTest, SlotsLieInTheTextStoreWithRoomForTheMaximum) {
  ASSERT_EQ(LoadText("61 = ABCDEFGHIJKLMNOPQR\r\n1 = Source\r\n"), ConfigOk);
  platform::FarPtr copy = LanguageSlot(61);
  EXPECT_EQ(copy, (platform::FarPtr{0, WorkArea3}));
  EXPECT_EQ(FarText(copy), "ABCDEFGHIJKLMN");  // 18 characters cut to 14
  EXPECT_EQ(MessageTable[1], (platform::FarPtr{15, WorkArea3}));
  EXPECT_EQ(MessageText(1), "Source");
  EXPECT_TRUE(LanguageSlot(62).IsNull());
}

TEST_F(LanguageFileTest, SharedKeysFeedBothCaptions) {
  platform::FarPtr targetFormat2, formatSize1, formatDrive1, targetDrive1, quit;
  RegisterCaptionTarget(43, &targetFormat2);
  RegisterCaptionTarget(43, &formatSize1);
  RegisterCaptionTarget(43, &formatSize1);  // again: no third place taken
  RegisterCaptionTarget(52, &targetDrive1);
  ASSERT_EQ(LoadText("43 = 2.88 MB\r\n52 = Drive A:\r\n62 = Quit\r\n"), ConfigOk);
  EXPECT_EQ(FarText(targetFormat2), "2.88 MB");
  EXPECT_EQ(targetFormat2, formatSize1);
  EXPECT_EQ(FarText(targetDrive1), "Drive A:");
  // A screen built after the load gets the text at once.
  RegisterCaptionTarget(52, &formatDrive1);
  RegisterCaptionTarget(62, &quit);
  EXPECT_EQ(FarText(formatDrive1), "Drive A:");
  EXPECT_EQ(FarText(quit), "Quit");
  // Message keys have no caption fields.
  platform::FarPtr none;
  RegisterCaptionTarget(1, &none);
  RegisterCaptionTarget(17, &none);
  EXPECT_TRUE(none.IsNull());
  // The next load points the fields at its own slots.
  ASSERT_EQ(LoadText("43 = 2,88 MB\r\n"), ConfigOk);
  EXPECT_EQ(FarText(targetFormat2), "2,88 MB");
  EXPECT_EQ(FarText(formatSize1), "2,88 MB");
  EXPECT_EQ(formatSize1, (platform::FarPtr{0, WorkArea3}));
}

TEST_F(LanguageFileTest, EntriesBeyondTheTextStoreMakeTheFileCorrupt) {
  // Key 310 takes 39 bytes: 127 slots fit into 4,960 bytes, the 128th not.
  std::string text;
  for (int i = 0; i < 128; ++i) text += "310 = Entry " + std::to_string(i) + "\r\n";
  const uint16_t after = uint16_t(WorkArea3 + kTextHeapSize / 16);  // the track buffer that follows
  platform::FillMemory(after, 0, 0x5A, 64);
  EXPECT_EQ(LoadText(text), ConfigCorrupt);
  EXPECT_EQ(ConfigReader.TextHeapFill, 127 * 39);
  EXPECT_EQ(MessageText(21), "Entry 126");
  for (uint16_t i = 0; i < 64; ++i) EXPECT_EQ(platform::Peek8(after, i), 0x5A) << i;
  text.resize(text.size() - std::string("310 = Entry 127\r\n").size());
  EXPECT_EQ(LoadText(text), ConfigOk);
}

TEST_F(LanguageFileTest, SaveWritesTheCurrentTextsInPlace) {
  platform::FarPtr button1, format2, size1;
  RegisterCaptionTarget(200, &button1);
  RegisterCaptionTarget(43, &format2);
  RegisterCaptionTarget(43, &size1);
  const std::string original =
      "; commands\r\n200 = Cmd 1    ; first\r\n201 = Cmd 2\r\n43 = 2.88 MB\r\n310 = Insert.\r\n";
  ASSERT_EQ(LoadText(original), ConfigOk);
  // The launcher renames command button 1 in its slot.
  platform::WriteLengthText(LanguageSlot(200).seg, LanguageSlot(200).off, "Backup");
  // Only the first field of a shared key is written.
  platform::FarPtr other = LanguageSlot(201);
  size1 = other;
  LanguageFileEdit = "C:\\NEW.LNG";
  ASSERT_EQ(SaveLanguageFile(), ConfigOk);
  EXPECT_EQ(Read("NEW.LNG"),
            "; commands\r\n200 =Backup    ; first\r\n201 =Cmd 2 \r\n43 =2.88 MB \r\n310 =Insert. \r\n");
  EXPECT_EQ(Read("TEST.LNG"), original);
  // The saved file reads back to the same texts.
  LanguageFileName = "C:\\NEW.LNG";
  ASSERT_EQ(LoadLanguageFile(), ConfigOk);
  EXPECT_EQ(FarText(button1), "Backup");
  EXPECT_EQ(MessageText(21), "Insert.");
}

TEST_F(LanguageFileTest, SaveKeepsValuesWithoutTextAndRefusesUnknownKeys) {
  ASSERT_EQ(LoadText("62 = Quit\r\n"), ConfigOk);
  // Onto an existing file: keys not read yet keep their value, also a
  // number, which is not taken for the next key.
  Write("OLD.LNG", "61 = Copy\r\n1 = 12\r\n62 = Leave\r\n");
  LanguageFileEdit = "C:\\OLD.LNG";
  ASSERT_EQ(SaveLanguageFile(), ConfigOk);
  EXPECT_EQ(Read("OLD.LNG"), "61 = Copy\r\n1 = 12\r\n62 =Quit  \r\n");
  // A target with a key that is not a language key: nothing is written.
  Write("BAD.LNG", "62 = Leave\r\n17 = x\r\n");
  LanguageFileEdit = "C:\\BAD.LNG";
  EXPECT_EQ(SaveLanguageFile(), ConfigCorrupt);
  EXPECT_EQ(Read("BAD.LNG"), "62 = Leave\r\n17 = x\r\n");
  // No target and no file in use to copy from.
  LanguageFileName = "C:\\MISSING.LNG";
  LanguageFileEdit = "C:\\ALSO.LNG";
  EXPECT_EQ(SaveLanguageFile(), ConfigNotReadable);
  EXPECT_FALSE(fs::exists(fs::path(dir.path) / "ALSO.LNG"));
}

TEST_F(LanguageFileTest, BuiltInTextsLiveInTheProgramsDataSegment) {
  ResetMessages();
  SetBuiltInMessages();
  const char* expected[] = {"INI-File not found.", "LNG-File not found.", "INI-File corrupt.", "LNG-File corrupt."};
  for (int n = 66; n <= 69; ++n) {
    EXPECT_EQ(MessageTable[size_t(n)].seg, platform::dos::DataSegment());
    EXPECT_EQ(MessageText(n), expected[n - 66]);
  }
  EXPECT_EQ(MessageText(70), "");
  EXPECT_EQ(MessageText(0), "");
  EXPECT_EQ(MessageText(76), "");
  // The file's keys 371 to 374 replace them.
  ASSERT_EQ(LoadText("372 = No language file.\r\n"), ConfigOk);
  EXPECT_EQ(MessageTable[67].seg, WorkArea3);
  EXPECT_EQ(MessageText(67), "No language file.");
  EXPECT_EQ(MessageText(66), "INI-File not found.");
}

TEST_F(LanguageFileTest, MissingFileIsNotReadable) {
  LanguageFileName = "C:\\NONE.LNG";
  EXPECT_EQ(LoadLanguageFile(), ConfigNotReadable);
}

// A language file saved by an editor on another system: the shipped file
// with LF or CR line ends gives every message as with CR LF (no caption runs
// into the next key), and a save keeps the line ends it had.
TEST_F(LanguageFileTest, EveryLineEndStyleReadsAndSavesAlike) {
  const std::string shipped = ReadWholeFile(fs::path(TREVILON_SOURCE_DIR) / "assets" / "TREVILON.LNG");
  ASSERT_EQ(LoadText(shipped), ConfigOk);
  std::vector<std::string> expected;
  for (int n = 1; n <= kMessageCount; ++n) expected.push_back(MessageText(n));
  for (const std::string& eol : testing_support::kLineEndStyles) {
    SCOPED_TRACE(testing::PrintToString(eol));
    const std::string text = testing_support::WithLineEnds(shipped, eol);
    ASSERT_EQ(LoadText(text), ConfigOk);
    for (int n = 1; n <= kMessageCount; ++n) EXPECT_EQ(MessageText(n), expected[size_t(n - 1)]) << "message " << n;

    LanguageFileEdit = LanguageFileName;
    ASSERT_EQ(SaveLanguageFile(), ConfigOk);
    const std::string saved = Read("TEST.LNG");
    EXPECT_EQ(testing_support::LineEndsOf(saved), testing_support::LineEndsOf(text));
    ASSERT_EQ(LoadLanguageFile(), ConfigOk);
    for (int n = 1; n <= kMessageCount; ++n) EXPECT_EQ(MessageText(n), expected[size_t(n - 1)]) << "message " << n;
  }
}

}  // namespace
}  // namespace trevilon
