// The file manager panel driven by keys on the virtual PC: opening on an
// empty directory, entering and leaving directories with the child selected
// again and scrolled into view, drive changes, taking a path as the copy
// source, the launcher editor assigning a program and a caption, the command
// lines' placeholders, Esc, and the screen under the panel restored exactly.
#include "filemanager/file_manager.h"

#include <gtest/gtest.h>

#include "fdc/disk_dialogs.h"
#include "support/fm_fixture.h"
#include "gui/dialog.h"
#include "gui/input.h"
#include "platform/dos.h"
#include "screens/main_screen.h"
#include "screens/screens.h"
#include "shell/dos_shell.h"

using namespace trevilon;
using fm_test::FileManagerFixture;
using fm_test::MakeFile;
namespace fs = std::filesystem;

namespace {

using namespace fm_test;

class FileManagerPanel : public FileManagerFixture {
 protected:
  void SetUp() override {
    FileManagerFixture::SetUp();
    fs::create_directories(root + "/WORK/DEEP");
    fs::create_directories(root + "/EMPTY");
    for (int k = 1; k <= 25; ++k) fs::create_directories(root + "/GAMES/D" + std::string(k < 10 ? "0" : "") + std::to_string(k));
    MakeFile(root + "/WORK/A.TXT", 10);
    MakeFile(root + "/SETUP.EXE", 10);
    MakeFile(root + "/DISK.IMG", 10);
    Settings.MaskText = "*.*";
    BuildScreens();
    FocusItem = &MainButtons;
  }

  // Runs the panel with `keys` (one every 200 ms); what `during` sees is
  // taken at the end of each key's handling.
  void Run(std::vector<Key> keys) {
    KeysFrom(300, std::move(keys));
    ASSERT_FALSE(h->Run([] { FileManager(); }).has_value());
  }
  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(640 * 480);
    h->machine->vga.RenderIndexed(px.data());
    return px;
  }
  std::string SelectedLine() const {
    return FileManagerScreen.FileListRec.Selected ? FileManagerScreen.FileListRec.Selected.Text().substr(0, 12) : "";
  }
};

TEST_F(FileManagerPanel, EscClosesAndRestoresTheScreenExactly) {
  ASSERT_FALSE(h->Run([] { HideMouse(); }).has_value());
  const auto before = Screen();
  Run({kEsc});
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(UserAbort, 1u);
  EXPECT_FALSE(QuitRequested);
  EXPECT_EQ(EscCount, 1u);
  EXPECT_EQ(FocusItem, &MainButtons);
  // The list is given back.
  EXPECT_EQ(FileManagerScreen.FileListRec.Count, 0u);
  EXPECT_TRUE(DirectoryList.Runs.empty());
}

TEST_F(FileManagerPanel, EmptyListPutsTheFocusOnTheMaskAndTabSkipsTheList) {
  FileManagerDir = "C:\\NOWHERE";
  LinkFileManagerScreen();  // falls back to the current directory
  EXPECT_EQ(FileManagerDir, "C:");
  // A root with no directories and no file the mask lets through.
  FileManagerDir = "P:";
  Settings.MaskText = "*.XYZ";
  LinkFileManagerScreen();
  DialogItem* opened = nullptr;
  DialogItem* after_tab = nullptr;
  uint16_t count = 99;
  h->machine->clock.ScheduleIn(250 * machine::kMillisecond, [&] {
    opened = FocusItem;
    count = FileManagerScreen.FileListRec.Count;
  });
  KeysFrom(300, {kTab});
  h->machine->clock.ScheduleIn(450 * machine::kMillisecond, [&] { after_tab = FocusItem; });
  KeysFrom(600, {kEsc});
  ASSERT_FALSE(h->Run([] { FileManager(); }).has_value());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(opened, &MaskEdit);
  EXPECT_EQ(after_tab, &CommandButtons);
}

TEST_F(FileManagerPanel, ParentSelectsTheChildAgain) {
  FileManagerDir = "C:\\WORK";
  LinkFileManagerScreen();
  std::string in_deep, back, at_root;
  // The list: .., DEEP, A.TXT. Down to DEEP, enter it, then ".." at once.
  KeysFrom(300, {kDown, kEnter});
  h->machine->clock.ScheduleIn(800 * machine::kMillisecond, [&] { in_deep = FileManagerDir; });
  KeysFrom(1000, {kEnter});
  h->machine->clock.ScheduleIn(1400 * machine::kMillisecond, [&] { back = SelectedLine(); });
  KeysFrom(1600, {kUp, kEnter});  // up to "..": to the root, WORK selected
  h->machine->clock.ScheduleIn(2300 * machine::kMillisecond, [&] { at_root = SelectedLine(); });
  KeysFrom(2500, {kEsc});
  ASSERT_FALSE(h->Run([] { FileManager(); }).has_value());
  EXPECT_EQ(in_deep, "C:\\WORK\\DEEP");
  EXPECT_EQ(back, "DEEP        ");
  EXPECT_EQ(FileManagerDir, "C:");
  EXPECT_EQ(at_root, "WORK        ");
}

TEST_F(FileManagerPanel, ParentScrollsTheChildIntoViewBelowRow17) {
  FileManagerDir = "C:\\GAMES\\D24";
  LinkFileManagerScreen();
  uint16_t row = 0, index = 0;
  std::string line, top;
  KeysFrom(300, {kEnter});  // ".." is the only line
  h->machine->clock.ScheduleIn(700 * machine::kMillisecond, [&] {
    row = FileManagerScreen.FileListRec.SelRow;
    index = FileManagerScreen.FileListRec.SelIndex;
    line = SelectedLine();
    top = FileManagerScreen.FileListRec.Top.Text().substr(0, 12);
  });
  KeysFrom(900, {kEsc});
  ASSERT_FALSE(h->Run([] { FileManager(); }).has_value());
  EXPECT_EQ(line, "D24         ");
  EXPECT_EQ(index, 24u);  // .., D01 .. D24
  EXPECT_EQ(row, 17u);
  EXPECT_EQ(top, "D07         ");
}

TEST_F(FileManagerPanel, DriveChangeListsTheOtherDrive) {
  FileManagerDir = "C:";
  LinkFileManagerScreen();
  // From the list: Tab to the drive group (five items on), Down to P:.
  Run(Join({Repeat(kTab, 5), {kDown}, {kEsc}}));
  EXPECT_EQ(FileManagerDir, "P:");
  bool found = false;
  ASSERT_FALSE(h->Run([&] {
    FileManagerDir = "P:";
    ReadDirectory();
    for (ListEntry e = FileManagerScreen.FileListRec.First; e; e = e.Next())
      found |= e.Text().compare(0, 12, "TREVILON INI") == 0;
    FreeFileList();
  }).has_value());
  EXPECT_TRUE(found);
}

TEST_F(FileManagerPanel, TakeAsSourceLowerCasesThePathAndSelectsTheImageFile) {
  FileManagerDir = "C:";
  Settings.MaskText = "*.IMG";
  LinkFileManagerScreen();
  // The list: EMPTY, GAMES, WORK, DISK.IMG. Down three times, then the file buttons (four items on), Down to "source".
  Run(Join({Repeat(kDown, 3), Repeat(kTab, 4), {kDown, kEnter, kEsc}}));
  EXPECT_EQ(MainScreen.SourceEditRec.Text, "c:\\disk.img");
  ASSERT_NE(SourceGroup.Radio, nullptr);
  EXPECT_EQ(SourceGroup.Radio->Id, 3u);
}

TEST_F(FileManagerPanel, LauncherEditorAssignsProgramAndCaption) {
  FileManagerDir = "C:";
  Settings.MaskText = "*.EXE";
  LinkFileManagerScreen();
  std::string path_shown;
  // List: EMPTY, GAMES, WORK, SETUP.EXE. Activate it; in the editor: Tab Tab
  // to the caption, type it, Enter to the buttons, Left five times to button 1,
  // Enter; OK the notice; Esc leaves the editor, Esc the panel.
  const auto keys = Join({Repeat(kDown, 3), {kEnter, kTab, kTab}, Typed("SETUP"), {kEnter}, Repeat(kLeft, 5),
                          {kEnter, kEnter, kEsc, kEsc}});
  h->machine->clock.ScheduleIn(1200 * machine::kMillisecond,
                               [&] { path_shown = DialogLayouts.Launcher.CommandEdit.Text; });
  Run(keys);
  EXPECT_EQ(path_shown, "C:\\SETUP.EXE");
  EXPECT_EQ(CommandLines[0], "C:\\SETUP.EXE");
  EXPECT_EQ(CaptionText(FileManagerScreen.CommandButtonRecs[0].Caption), "SETUP");
  EXPECT_EQ(CaptionText(LanguageSlot(kCommandCaptionKey)), "SETUP");
}

TEST_F(FileManagerPanel, CommandLinesFillDriveDirectoryAndFile) {
  struct Case {
    std::string dir, select, line, expected;
  };
  const std::string host_root = fs::canonical(root).string();
  const Case cases[] = {
      {"C:\\WORK", "A.TXT", "EDIT %f", "EDIT " + HostCommandValue("C:\\WORK\\A.TXT", CommandValue::kDosPath)},
      {"C:", "", "LS %p", "LS " + HostCommandValue("C:\\", CommandValue::kDosPath)},
      {"C:\\WORK", "DEEP", "X %F", "X " + HostCommandValue("C:\\WORK", CommandValue::kDosPath)},
      {"C:\\WORK", "A.TXT", "%d", HostCommandValue("C:", CommandValue::kDrive)},
      {"C:\\WORK", "A.TXT", "", ""},
  };
  for (const Case& c : cases) {
    FileManagerDir = c.dir;
    CommandLines[0] = c.line;
    std::string got;
    ASSERT_FALSE(h->Run([&] {
      ReadDirectory();
      for (ListEntry e = FileManagerScreen.FileListRec.First; e; e = e.Next()) {
        FileManagerScreen.FileListRec.Selected = e;
        if (c.select.empty() || SelectedFileName() == c.select) break;
      }
      got = CommandButtonLine(1);
      FreeFileList();
    }).has_value());
    EXPECT_EQ(got, c.expected) << c.line << " in " << c.dir;
  }
  EXPECT_NE(HostCommandValue("C:\\WORK\\A.TXT", CommandValue::kDosPath).find(host_root), std::string::npos);
}

}  // namespace

namespace {

// Network and CD-ROM mounts show their own icons in the drive list; host
// directories answer the generic IOCTL as fixed disks (device type 5).
class DriveKinds : public FileManagerFixture {
 protected:
  void Configure(machine::MachineConfig& c) override {
    fs::create_directories(dir.path + "/n");
    fs::create_directories(dir.path + "/r");
    c.dos.mounts.push_back({'N', dir.path + "/n", machine::DosMount::Kind::kNetwork});
    c.dos.mounts.push_back({'R', dir.path + "/r", machine::DosMount::Kind::kCdRom});
  }
};

TEST_F(DriveKinds, ListHasFixedNetworkAndCdRomIcons) {
  DriveType[0] = 6;  // 1.44 MB
  DriveType[1] = 3;  // 360 KB
  BuildScreens();
  std::string shown;
  for (uint8_t k = 0; k < MainScreen.DriveCount; ++k)
    shown += std::string{char('A' + DriveTable[k].Drive - 1)} + std::to_string(DriveTable[k].Icon) + " ";
  EXPECT_EQ(shown, "A2 B0 C6 N8 P6 R10 ");
}

}  // namespace

namespace {

// The setting of the start directory made into a full path, with the DOS
// current directory of C: at \WORK.
TEST_F(FileManagerPanel, StartDirectoryIsNormalised) {
  struct Case {
    std::string setting, dir;
    char drive;
  };
  const Case cases[] = {
      {":", "C:\\WORK", 'C'},          {"\\", "C:\\WORK", 'C'},      {"", "C:", 'C'},
      {"WORK\\DEEP", "C:\\WORK\\DEEP", 'C'}, {"C:", "C:\\WORK", 'C'}, {"c:\\work\\deep\\", "C:\\WORK\\DEEP", 'C'},
      {"C:\\NOPE", "C:\\WORK", 'C'},   {"Q:\\X", "C:\\WORK", 'C'},   {"P:", "P:", 'P'},
      {"P:\\", "P:", 'P'},
  };
  ASSERT_FALSE(h->Run([] { platform::dos::ChangeDirectory("C:\\WORK"); }).has_value());
  for (const Case& c : cases) {
    FileManagerDir = c.setting;
    std::optional<std::string> cwd;
    ASSERT_FALSE(h->Run([&] {
      NormaliseFileManagerDir();
      cwd = platform::dos::CurrentDirectory(3);
    }).has_value());
    EXPECT_EQ(FileManagerDir, c.dir) << "setting '" << c.setting << "'";
    ASSERT_NE(DriveGroup.Radio, nullptr);
    EXPECT_EQ(char('A' + DriveTable[size_t(DriveGroup.Radio - FileManagerScreen.DriveRadios.data())].Drive - 1),
              c.drive)
        << c.setting;
    EXPECT_EQ(cwd.value_or("?"), "WORK") << "the current directory is set back";
  }
}

}  // namespace
