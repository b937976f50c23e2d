// The image description dialog on image files made in the test from a
// mkfs.fat disk: the template's placeholders in every country format,
// saving, replacing and emptying the trailer, a corrupt trailer length,
// renaming (and the clash that reports message 31), read-only files, and
// the after-copy proposal from the template.
#include "copy/description_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "support/fm_fixture.h"
#include "screens/main_screen.h"

using namespace trevilon;
using fm_test::FileManagerFixture;
using fm_test::MakeFile;
namespace fs = std::filesystem;

namespace {

using namespace fm_test;

struct TemplateCase {
  const char* what;
  std::string text;
  uint8_t order;
  bool clock24;
  char date_sep, time_sep;
  std::string expanded;
};

TEST(DescriptionTemplate, FillsThePlaceholders) {
  const TemplateCase cases[] = {
      {"all three", "%t #%i %n", 1, true, '.', ':', "05.03.1996 14:05 #7 MYDISK"},
      {"12-hour", "%t", 1, false, '.', ':', "05.03.1996 02:05p"},
      {"month first", "%t", 0, true, '/', ':', "03/05/1996 14:05"},
      {"year first", "%t", 2, true, '-', '.', "1996-03-05 14.05"},
      {"upper case", "%T %I %N", 1, true, '.', ':', "05.03.1996 14:05 7 MYDISK"},
      {"first only", "%i %i", 1, true, '.', ':', "7 %i"},
      {"none", "plain", 1, true, '.', ':', "plain"},
  };
  for (const TemplateCase& c : cases) {
    CountryFormat = CountryFormatRec{c.order, c.clock24, c.date_sep, c.time_sep};
    EXPECT_EQ(ExpandDescriptionTemplate(c.text, 1996, 3, 5, 14, 5, 7, "MYDISK"), c.expanded) << c.what;
  }
  CountryFormat = CountryFormatRec{.Clock24 = false};
  EXPECT_EQ(ExpandDescriptionTemplate("%t", 2000, 1, 2, 0, 7, 0, ""), "02-01-2000 12:07a");
  EXPECT_EQ(ExpandDescriptionTemplate("%t", 2000, 1, 2, 12, 0, 0, ""), "02-01-2000 12:00p");
  EXPECT_EQ(ExpandDescriptionTemplate(std::string(79, 'x') + "%i", 2000, 1, 2, 0, 0, 12345, "").size(), 80u);
  CountryFormat = CountryFormatRec{};
}

class DescriptionDialogTest : public FileManagerFixture {
 protected:
  void Configure(machine::MachineConfig& c) override {
    std::tm t{};
    t.tm_year = 96;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 5;
    c.dos.start_time = t;
  }
  void SetUp() override {
    FileManagerFixture::SetUp();
    BuildScreens();
    image = root + "/DISK.IMG";
    MakeImage(image);
    base_size = fs::file_size(image);
  }

  // A 1.44 MB disk from mkfs.fat with a label, in the image file format:
  // the header, then every cylinder as a plain record behind its length.
  void MakeImage(const std::string& path) {
    const std::string raw = dir.path + "/raw.img";
    ASSERT_EQ(std::system(("mkfs.fat -C -n MYDISK " + raw + " 1440 >/dev/null").c_str()), 0);
    const std::string bytes = testing_support::ReadWholeFile(raw);
    ASSERT_EQ(bytes.size(), 1474560u);
    std::string out(86, '\0');
    for (int c = 0; c < 80; ++c) out[size_t(c)] = 1;
    out[85] = char(ImageFlagPacked);
    for (int c = 0; c < 80; ++c) {
      out += char(18432 & 0xFF);
      out += char(18432 >> 8);
      out += bytes.substr(size_t(c) * 18432, 18432);
    }
    std::ofstream(path, std::ios::binary) << out;
  }

  void Describe(uint8_t mode, std::vector<Key> keys, const std::string& name = "C:\\DISK.IMG") {
    KeysFrom(300, std::move(keys));
    ASSERT_FALSE(h->Run([&] { ImageDescriptionDialog(name, mode); }).has_value());
  }

  std::string File() const { return testing_support::ReadWholeFile(image); }
  uint8_t Flags() const { return uint8_t(File()[85]); }

  std::string image;
  uintmax_t base_size = 0;
};

// From the button row (Cancel highlighted): into the description, type, back
// to the buttons and Save.
std::vector<Key> SaveWith(const std::string& text, int backspaces = 0) {
  return Join({{kTab, kTab, kEnd}, std::vector<Key>(size_t(backspaces), kBackspace), Typed(text), {kEnter, kLeft, kEnter}});
}

TEST_F(DescriptionDialogTest, SavesReplacesAndEmptiesTheTrailer) {
  Describe(kDescribeFromFileManager, SaveWith("HELLO"));
  std::string f = File();
  ASSERT_EQ(f.size(), base_size + 6);
  EXPECT_EQ(f.substr(f.size() - 6), std::string("HELLO\x05", 6));
  EXPECT_TRUE(Flags() & ImageFlagDescription);
  EXPECT_EQ(ImageDescription.Label, "MYDISK");
  EXPECT_EQ(ImageDescription.Cylinders, 80u);
  EXPECT_EQ(ImageDescription.Sectors, 18u);

  // Opened again, the description is there; saving replaces it in place.
  Describe(kDescribeFromFileManager, SaveWith("!"));
  f = File();
  ASSERT_EQ(f.size(), base_size + 7);
  EXPECT_EQ(f.substr(f.size() - 7), std::string("HELLO!\x06", 7));

  // Emptied: the single byte 0.
  Describe(kDescribeFromFileManager, SaveWith("", 6));
  f = File();
  ASSERT_EQ(f.size(), base_size + 1);
  EXPECT_EQ(f.back(), '\0');
  EXPECT_TRUE(Flags() & ImageFlagDescription);
  // The records are untouched.
  EXPECT_EQ(f.substr(0, 85), std::string(80, '\1') + std::string(5, '\0'));
}

TEST_F(DescriptionDialogTest, CancelAndEscapeWriteNothing) {
  const std::string before = File();
  Describe(kDescribeFromFileManager, Join({{kTab, kTab}, Typed("NO"), {kEnter, kEnter}}));  // Cancel is highlighted
  EXPECT_EQ(File(), before);
  Describe(kDescribeFromFileManager, Join({{kTab, kTab}, Typed("NO"), {kEsc}}));
  EXPECT_EQ(File(), before);
}

TEST_F(DescriptionDialogTest, TrailerLengthAbove80IsNoDescription) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::app);
    f << std::string(10, 'y') << char(0x99);
  }
  std::string f = File();
  f[85] = char(f[85] | ImageFlagDescription);
  std::ofstream(image, std::ios::binary) << f;
  Describe(kDescribeFromFileManager, SaveWith("X"));
  const std::string after = File();
  // Nothing was cut: the new trailer follows the old bytes.
  ASSERT_EQ(after.size(), f.size() + 2);
  EXPECT_EQ(after.substr(0, f.size()), f);
  EXPECT_EQ(after.substr(after.size() - 2), std::string("X\x01", 2));
}

// Flags that promise a description the file does not end with: its last
// bytes are record data, whatever they look like (a 0 or a 51 at the end of
// the last record would read as a trailer's length). Saving is refused with
// 29 before the dialog opens, and the file is left as it was.
TEST_F(DescriptionDialogTest, FlagsWithoutATrailerAreRefusedWith29AndNothingChanges) {
  for (int last : {0, 51, 80}) {
    SCOPED_TRACE(last);
    std::string f = File();
    f[85] = char(f[85] | ImageFlagDescription);
    f.back() = char(last);
    std::ofstream(image, std::ios::binary) << f;
    ShowErrorMessages = 0;
    LastError = 0;
    Describe(kDescribeFromFileManager, SaveWith("LOST"));
    EXPECT_EQ(LastError, 29);
    EXPECT_EQ(File(), f);
    ShowErrorMessages = 1;
  }
}

TEST_F(DescriptionDialogTest, RenamesAndReportsAClashWithMessage31) {
  MakeFile(root + "/TAKEN.IMG", 1);
  // Name field: End, wipe DISK.IMG, type the clashing name, Enter, Save; then OK on the error.
  Describe(kDescribeFromFileManager,
           Join({{kTab, kEnd}, std::vector<Key>(8, kBackspace), Typed("TAKEN.IMG"), {kEnter, kLeft, kEnter, kEnter}}));
  EXPECT_EQ(LastError, 31u);
  EXPECT_TRUE(fs::exists(image));
  EXPECT_EQ(fs::file_size(root + "/TAKEN.IMG"), 1u);

  LastError = 0;
  Describe(kDescribeFromFileManager,
           Join({{kTab, kEnd}, std::vector<Key>(8, kBackspace), Typed("new.img"), {kEnter, kLeft, kEnter}}));
  EXPECT_EQ(LastError, 0u);
  EXPECT_FALSE(fs::exists(image));
  EXPECT_TRUE(fs::exists(root + "/NEW.IMG"));
  EXPECT_EQ(ImageDescription.ImagePath, "C:\\NEW.IMG");
}

TEST_F(DescriptionDialogTest, ReadOnlyImageIsDescribedAndStaysReadOnly) {
  fs::permissions(image, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Describe(kDescribeFromFileManager, SaveWith("RO"));
  EXPECT_EQ(fs::file_size(image), base_size + 3);
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(DescriptionDialogTest, AfterCopyProposesTheTemplate) {
  DefaultDescription = "Copied %t #%i %n";
  TargetNumber = 7;
  DescribeImage.Checked = true;
  std::string name = "C:\\DISK.IMG";
  KeysFrom(300, {kEnter});  // Save is highlighted after a copy
  ASSERT_FALSE(h->Run([&] { DescribeWrittenImage(name); }).has_value());
  const std::string f = File();
  const std::string text = "Copied 05.03.1996 14:05 #7 MYDISK";
  ASSERT_EQ(f.size(), base_size + text.size() + 1);
  EXPECT_EQ(f.substr(f.size() - text.size() - 1), text + char(text.size()));
  EXPECT_EQ(name, "C:\\DISK.IMG");
  // The main options and the source field are as they were.
  EXPECT_EQ(SourceDrive, 0u);
}

TEST_F(DescriptionDialogTest, AFileThatIsNoImageClosesSilently) {
  MakeFile(root + "/TEXT.TXT", 200);
  const std::string before = testing_support::ReadWholeFile(root + "/TEXT.TXT");
  ASSERT_FALSE(h->Run([] { ImageDescriptionDialog("C:\\TEXT.TXT", kDescribeFromFileManager); }).has_value());
  EXPECT_EQ(testing_support::ReadWholeFile(root + "/TEXT.TXT"), before);
  EXPECT_EQ(LastError, 0u);
}

}  // namespace
