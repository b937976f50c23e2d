#include "filemanager/file_manager.h"

#include <algorithm>

#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "filemanager/directory_list.h"
#include "state/frame_state.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "gui/text.h"
#include "platform/dos.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "screens/main_screen.h"
#include "screens/screens.h"
#include "shell/dos_shell.h"

namespace trevilon {

namespace {

namespace dos = platform::dos;

constexpr uint8_t kTextColour = 0, kPanelColour = 13, kTransparent = 255, kMaskFrameColour = 9;
constexpr uint8_t kLauncherFrameColour = 1;
constexpr uint8_t kSpriteDriveIcon = 36, kSpriteErrorIcon = 17;
constexpr uint16_t kDriveIconX = 32, kDriveIconSheetX = 608;
constexpr uint16_t kDriveIconPlainLine = 23, kDriveIconLitLine = 11, kDriveIconLinesPerType = 12;
constexpr uint16_t kDriveRadioTop = 37, kDriveRadioStep = 16, kDriveGroupExtra = 63;
constexpr uint8_t kImageFileRadioId = 3;
constexpr uint8_t kLauncherLeaveButton = 6;

// Saved screen: lines 20..348 beyond the visible screen, 349..471 in BufferB.
constexpr uint16_t kSavedTop = 20, kSavedLines = 329, kSavedAt = 485;
// This part begins where the first one ends, 20 + 329 = 349, and its 123 lines reach 471. Change
// the two together, or a strip of the main screen is left out of the save.
constexpr uint16_t kBufferedTop = 349, kBufferedLines = 123;

// An entry whose name would reach another file, or many, is refused.
constexpr const char* kUnsafeNameText = "This name cannot be used safely.";

// True, after saying so, when the selected entry's name cannot name it.
bool RefuseUnsafeName() {
  if (SelectedNameIsSafe()) return false;
  AskUser(kUnsafeNameText, prompt::kConfirm);
  return true;
}

// The message window's text band.
constexpr uint16_t kBandX = 168, kBandW = 304;

// Ids count from 1 and match the position in the array. An id outside 1..N, as a damaged setting
// might hold, gives the first radio, so the group pointer is not null when it is dereferenced
// later.
template <size_t N>
RadioRec* RadioWithId(std::array<RadioRec, N>& radios, uint8_t id) {
  return &radios[id >= 1 && id <= N ? id - 1 : 0];
}

size_t DriveIndex(const RadioRec* r) { return size_t(r - FileManagerScreen.DriveRadios.data()); }

// `Drive` counts from 1, so 1 gives A and 3 gives C.
char DriveLetterOf(const RadioRec* r) { return char('A' + DriveTable[DriveIndex(r)].Drive - 1); }

void DrawDriveIcon(const RadioRec& r, bool lit) {
  const uint8_t type = DriveTable[DriveIndex(&r)].Icon;
  const uint16_t line = uint16_t((lit ? kDriveIconLitLine : kDriveIconPlainLine) + kDriveIconLinesPerType * type);
  Sprite(kSpriteDriveIcon).SheetOffset = uint16_t(line * kPlanarLine + kDriveIconSheetX / 8);
  HideMouse();
  DrawSprite(kSpriteDriveIcon, kDriveIconX / 8, uint16_t(DriveGroup.Y + r.Y + 1));
  ShowMouse();
}

// "X:\DIR" of the drive's DOS current directory, without trailing backslash.
std::string CurrentDirectoryOf(char letter) {
  // A root directory and a failed DOS call both leave just the letter and colon, so the caller
  // cannot tell them apart.
  std::string dir{letter, ':'};
  if (auto cwd = dos::CurrentDirectory(uint8_t(letter - 'A' + 1)); cwd && !cwd->empty()) dir += "\\" + *cwd;
  return dir;
}

void DrawCaptionCentred(uint16_t x, uint16_t width, uint16_t y, const std::string& text) {
  DrawText(CenterX(x, uint16_t(text.size()), width), y, kTextColour, kTransparent, text);
}

template <typename Rec>
void DrawButtonsUp(Rec& recs) {
  for (auto& b : recs) DrawButton(b, kButtonUp);
}

void ScreenSetUp() {
  HideMouse();
  SaveMainArea();
  // The frame of the background picture, continued over the main screen's openings.
  MoveScreenRect(270 * kBytesPerLine + 1, 224 * kBytesPerLine + 1, 1, 35);
  MoveScreenRect(270 * kBytesPerLine + 78, 224 * kBytesPerLine + 78, 2, 35);
  MoveScreenRect(466 * kBytesPerLine + 2, 466 * kBytesPerLine + 30, 20, 5);
  ResetWriteMode();
  FillRect(12, 84, 624, 468, kPanelColour);
  DrawFrame(214, 91, 434, 111, kMaskFrameColour, 2);

  PlaceList(FileManagerScreen.FileListRec, kFileListX, kFileListY, kFileListW, kFileListH);
  DrawListFrame(FileManagerScreen.FileListRec);

  DrawCaptionCentred(19, 99, 140, MessageText(msg::kDriveCaption));
  const std::string mask = MessageText(msg::kMaskCaption);
  DrawText(uint16_t(208 - 8 * mask.size()), 93, kTextColour, kTransparent, mask);
  DrawCaptionCentred(522, 101, 140, MessageText(msg::kSortCaption));

  FileManagerScreenState& s = FileManagerScreen;
  for (RadioRec& r : s.SortFieldRadios) DrawRadio(SortFieldGroup, r, &r == SortFieldGroup.Radio);
  for (RadioRec& r : s.SortOrderRadios) DrawRadio(SortOrderGroup, r, &r == SortOrderGroup.Radio);
  DrawButtonsUp(s.FileButtonRecs);
  DrawButtonsUp(s.CommandButtonRecs);

  const char letter = FileManagerDir.empty() ? 0 : FileManagerDir[0];
  for (uint8_t k = 0; k < MainScreen.DriveCount; ++k) {
    RadioRec& r = FileManagerScreen.DriveRadios[k];
    r.Y = uint16_t(kDriveRadioTop + kDriveRadioStep * k);
    DrawRadio(DriveGroup, r, false);
    DrawDriveIcon(r, DriveLetterOf(&r) == letter);
  }
  if (MainScreen.DriveCount > 0) DrawRadio(DriveGroup, *DriveGroup.Radio, true);
  DriveGroup.H =
      uint16_t(kDriveRadioStep * (MainScreen.DriveCount > 0 ? MainScreen.DriveCount - 1 : 0) + kDriveGroupExtra);

  DrawEdit(FileManagerScreen.MaskEditRec, false);
  ReleaseDrivesToDos();
  DrawDriveInfo();
  ShowMouse();
  ReadDirectory();
  DrawListRows(FileManagerScreen.FileListRec);
  SetFocus(FocusItem, FocusItem);
}

// The first 12 characters of the line an entry of this name has.
std::string LinePrefix(const std::string& name) {
  // Without a dot `npos` is the larger value, so the name is cut at 8 characters. READ.ME becomes
  // READ, five blanks, ME and one blank: the padding to 12 keeps a short name from matching a
  // longer one that starts the same way.
  const size_t dot = name.find('.');
  std::string prefix = name.substr(0, std::min(dot, listline::kNameLength));
  prefix.resize(listline::kExtension, ' ');
  if (dot != std::string::npos) prefix += name.substr(dot + 1, listline::kExtensionLength);
  prefix.resize(listline::kExtension + listline::kExtensionLength, ' ');
  return prefix;
}

// Moves the selection down to the entry whose line starts with `prefix`,
// bringing it into view at the last visible row when it lies further down.
void SelectLine(const std::string& prefix) {
  ListRec& l = FileManagerScreen.FileListRec;
  ListEntry e = l.First;
  uint16_t index = 0;
  while (e && e.Text().compare(0, prefix.size(), prefix) != 0) {
    e = e.Next();
    ++index;
  }
  if (!e) return;
  l.Selected = e;
  l.SelIndex = index;
  l.SelRow = index;
  if (index > kLastVisibleRow) {
    ListEntry top = e;
    for (uint16_t k = 0; k < kLastVisibleRow; ++k) top = top.Prev();
    l.Top = top;
    l.SelRow = kLastVisibleRow;
    MoveScrollThumb(l, l.ThumbTop + (index - kLastVisibleRow) * l.Step);
  }
}

void ShowDirectory() {
  ReadDirectory();
  DrawListRows(FileManagerScreen.FileListRec);
  DrawListSelection(FileManagerScreen.FileListRec, FocusItem == &FileList);
}

void EnterParent() {
  std::string child;
  if (!IsRootDirectory(FileManagerDir)) {
    const size_t cut = FileManagerDir.rfind('\\');
    if (cut != std::string::npos) {
      child = FileManagerDir.substr(cut + 1);
      FileManagerDir.resize(cut);
    }
  }
  ReadDirectory();
  if (FileManagerScreen.FileListRec.Count > 0 && !child.empty()) SelectLine(LinePrefix(child));
  DrawListRows(FileManagerScreen.FileListRec);
  DrawListSelection(FileManagerScreen.FileListRec, true);
}

bool IsProgramName(std::string name) {
  UpperCase(name);
  return name.find(".EXE") != std::string::npos || name.find(".COM") != std::string::npos ||
         name.find(".BAT") != std::string::npos;
}

void ActivateEntry() {
  const ListEntry e = FileManagerScreen.FileListRec.Selected;
  if (!e) return;
  if (RefuseUnsafeName()) return;
  const std::string name = SelectedFileName();
  if (e.Attr() & kDirectoryAttribute) {
    if (name == "..") return EnterParent();
    const std::string path = FileManagerDir + "\\" + name;
    if (path.size() > kDirectoryMax) return Beep();  // deeper than the setting can hold
    FileManagerDir = path;
    return ShowDirectory();
  }
  const std::string path = FileManagerDir + "\\" + name;
  if (IsProgramName(name)) {
    LauncherEditor(path);
  } else {
    DescribeImageFile(path);
    // The box has put back the rows as they were; the entry may have changed.
    DrawListRows(FileManagerScreen.FileListRec);
    DrawListSelection(FileManagerScreen.FileListRec, FocusItem == &FileList);
  }
}

void ChangeDrive(RadioRec*& previous) {
  RadioRec* now = DriveGroup.Radio;
  if (previous) DrawDriveIcon(*previous, false);
  DrawDriveIcon(*now, true);
  previous = now;
  ReleaseDrivesToDos();
  FileManagerDir = CurrentDirectoryOf(DriveLetterOf(now));
  DrawDriveInfo();
  ReadDirectory();
  DrawListRows(FileManagerScreen.FileListRec);
}

void DeleteSelected() {
  if (!FileSelected() || RefuseUnsafeName()) return;
  const std::string name = SelectedFileName();
  const std::string shown = FileManagerDir.substr(0, 2) + name;
  HideMouse();
  OpenMessageWindow();
  DrawSprite(kSpriteErrorIcon, 23, 195);
  const std::string question = MessageText(msg::kDeleteQuestion);
  DrawText(CenterX(kBandX, uint16_t(question.size()), kBandW), 240, kTextColour, kTransparent, question);
  DrawText(CenterX(kBandX, uint16_t(shown.size()), kBandW), 272, kTextColour, kTransparent, shown);
  ShowMouse();
  platform::Shows(platform::Shown::kMessage, msg::kDeleteQuestion, 0, 0, question + " " + shown);
  const uint8_t answer = DiskPrompt(prompt::kConfirm | prompt::kCancel);
  HideMouse();
  CloseMessageWindow();
  ShowMouse();
  if (answer != 1) return;
  const std::string path = FileManagerDir + "\\" + name;
  // Cleared first, so that read-only files go too; DOS errors are not reported.
  dos::SetAttributes(path, 0);
  dos::Delete(path);
  ReadDirectory();
  DrawListRows(FileManagerScreen.FileListRec);
}

void TakePath(bool as_source) {
  if (FileSelected() && RefuseUnsafeName()) return;
  std::string path = FileManagerDir + "\\";
  if (FileSelected()) path += SelectedFileName();
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  EditRec& edit = as_source ? MainScreen.SourceEditRec : MainScreen.TargetEditRec;
  edit.Text = path.substr(0, edit.MaxLen);
  InitEdit(edit);
  (as_source ? FileManagerScreen.SourceTaken : FileManagerScreen.TargetTaken) = true;
}

void StoreSelections() {
  if (SortFieldGroup.Radio) Settings.SortField = SortFieldGroup.Radio->Id;
  if (SortOrderGroup.Radio) Settings.SortOrder = SortOrderGroup.Radio->Id;
  Settings.MaskText = FileManagerScreen.MaskEditRec.Text;
}

// Runs command button `id` through the command interpreter and brings the
// panel back, with the selection where it was when the directory did not change.
void RunCommandButton(uint8_t id, DialogItem* caller) {
  const std::string line = CommandButtonLine(id);
  if (line.empty()) return;
  if (CommandNamesUnsafeEntry(id)) {
    AskUser(kUnsafeNameText, prompt::kConfirm);
    return;
  }
  StoreSelections();
  ListRec& l = FileManagerScreen.FileListRec;
  const uint16_t sel_index = l.SelIndex, sel_row = l.SelRow;
  const double thumb = l.ThumbTop;
  const std::string selected_text = l.Selected ? l.Selected.Text() : std::string();
  FreeFileList();
  FocusItem = caller;
  RunDosCommand(line, "/C " + line, kInitAfterProgram);
  FocusItem = &CommandButtons;
  ScreenSetUp();
  ListEntry again = l.First;
  for (uint16_t k = 0; k < sel_index && again; ++k) again = again.Next();
  if (again && !selected_text.empty() && again.Text() == selected_text && sel_row <= sel_index) {
    l.Selected = again;
    l.SelIndex = sel_index;
    l.SelRow = sel_row;
    ListEntry top = again;
    for (uint16_t k = 0; k < sel_row; ++k) top = top.Prev();
    l.Top = top;
    MoveScrollThumb(l, thumb);
    DrawListRows(l);
  }
  SetScreenBlank(0);
}

}  // namespace

void NormaliseFileManagerDir() {
  const uint8_t current = dos::CurrentDrive();
  const std::string here = CurrentDirectoryOf(char('A' + current));
  const std::string here_root = here.substr(0, 2) + "\\";
  std::string dir = FileManagerDir;
  if (dir == ":" || dir == "\\") dir = here;
  if (dir.size() < 2 || dir[1] != ':') dir = here_root + dir;
  UpperCase(dir);
  if (dir.size() == 2) dir = CurrentDirectoryOf(dir[0]);
  while (dir.size() > 2 && dir.back() == '\\') dir.pop_back();

  const char letter = dir[0];
  const auto before = dos::CurrentDirectory(uint8_t(letter - 'A' + 1));
  if (!dos::ChangeDirectory(IsRootDirectory(dir) ? dir + "\\" : dir).ok) {
    dir = here;
  } else if (before) {
    dos::ChangeDirectory(std::string{letter, ':', '\\'} + *before);
  }
  FileManagerDir = dir.substr(0, kDirectoryMax);

  RadioRec* chosen = nullptr;
  for (uint8_t k = 0; k < MainScreen.DriveCount && !chosen; ++k)
    if (DriveLetterOf(&FileManagerScreen.DriveRadios[k]) == FileManagerDir[0])
      chosen = &FileManagerScreen.DriveRadios[k];
  if (!chosen) {
    // A drive that is not listed: the current drive instead, as DOS has it.
    FileManagerDir = here;
    for (uint8_t k = 0; k < MainScreen.DriveCount && !chosen; ++k)
      if (DriveLetterOf(&FileManagerScreen.DriveRadios[k]) == here[0]) chosen = &FileManagerScreen.DriveRadios[k];
  }
  DriveGroup.Radio = chosen ? chosen : &FileManagerScreen.DriveRadios[0];
}

void LinkFileManagerScreen() {
  FileManagerScreenState& s = FileManagerScreen;
  LinkItems(s.Items.data(), kFileManagerItemCount);
  LinkButtons(s.CommandButtonRecs.data(), kCommandButtonTotal);
  LinkButtons(s.FileButtonRecs.data(), kFileButtonCount);
  LinkRadios(s.SortFieldRadios.data(), kSortFieldCount);
  LinkRadios(s.SortOrderRadios.data(), kSortOrderCount);
  for (uint8_t k = 0; k < kCommandButtonTotal; ++k)
    RegisterCaptionTarget(kCommandCaptionKey + k, &s.CommandButtonRecs[k].Caption);
  for (uint8_t k = 0; k < kSortFieldCount; ++k) RegisterCaptionTarget(kSortFieldCaptionKey + k, &s.SortFieldRadios[k].Caption);
  for (uint8_t k = 0; k < kSortOrderCount; ++k) RegisterCaptionTarget(kSortOrderCaptionKey + k, &s.SortOrderRadios[k].Caption);
  for (uint8_t k = 0; k < kFileButtonCount; ++k) RegisterCaptionTarget(kFileButtonCaptionKey + k, &s.FileButtonRecs[k].Caption);

  FileManagerScreen.MaskEditRec.Text = Settings.MaskText.substr(0, FileManagerScreen.MaskEditRec.MaxLen);
  InitEdit(FileManagerScreen.MaskEditRec);
  MaskEdit.Edit = &FileManagerScreen.MaskEditRec;
  FileList.List = &FileManagerScreen.FileListRec;
  PlaceList(FileManagerScreen.FileListRec, kFileListX, kFileListY, kFileListW, kFileListH);
  CommandButtons.Button = &s.CommandButtonRecs[0];
  FileButtons.Button = &s.FileButtonRecs[0];
  SortFieldGroup.Radio = RadioWithId(s.SortFieldRadios, Settings.SortField);
  SortOrderGroup.Radio = RadioWithId(s.SortOrderRadios, Settings.SortOrder);
  NormaliseFileManagerDir();
}

// There is one save area, so a second save before the restore replaces the first. ResetWriteMode
// follows the moves within video memory before any fill or any transfer to or from `BufferB`;
// RestoreMainArea keeps the same order.
void SaveMainArea() {
  MoveScreenRect(kSavedTop * kBytesPerLine, kSavedAt * kBytesPerLine, kBytesPerLine, kSavedLines - 1);
  ResetWriteMode();
  SaveRect(BufferB, 0, kBufferedTop, kBytesPerLine, kBufferedLines);
  FillRect(249, 23, 399, 84, kPanelColour);
}

void RestoreMainArea() {
  MoveScreenRect(kSavedAt * kBytesPerLine, kSavedTop * kBytesPerLine, kBytesPerLine, kSavedLines - 1);
  ResetWriteMode();
  RestoreRect(BufferB, 0, kBufferedTop, kBytesPerLine, kBufferedLines);
}

bool CommandNamesUnsafeEntry(uint8_t id) {
  if (id < 1 || id > kCommandButtonTotal) return false;
  std::string line = CommandLines[id - 1u];
  UpperCase(line);
  const bool names_file = line.find("%F") != std::string::npos, names_dir = line.find("%P") != std::string::npos;
  // A directory typed into the settings may hold what a tool would expand.
  const bool dir_unsafe = FileManagerDir.find_first_of("*?[]") != std::string::npos;
  if ((names_file || names_dir) && dir_unsafe) return true;
  return names_file && FileSelected() && !SelectedNameIsSafe();
}

// Works on a copy, so the stored line keeps its placeholders. With EDIT.COM selected in C:\DOS, %d
// gives C:, %p gives C:\DOS and %f gives C:\DOS\EDIT.COM. In a root %p is C:\, and with no file
// selected %f is the same as %p.
std::string CommandButtonLine(uint8_t id) {
  if (id < 1 || id > kCommandButtonTotal) return {};
  std::string line = CommandLines[id - 1u];
  if (line.empty()) return line;
  const std::string dir = IsRootDirectory(FileManagerDir) ? FileManagerDir + "\\" : FileManagerDir;
  const std::string file = FileSelected() ? FileManagerDir + "\\" + SelectedFileName() : dir;
  // Values go to the host shell as host paths, quoted; the line itself is
  // kept as the user wrote it (the host's names are case-sensitive).
  SubstituteCommandValue(line, "%d", FileManagerDir.substr(0, 2), CommandValue::kDrive);
  SubstituteCommandValue(line, "%p", dir, CommandValue::kDosPath);
  SubstituteCommandValue(line, "%f", file, CommandValue::kDosPath);
  return line;
}

void FileManager() {
  DialogItem* const caller = FocusItem;
  FileManagerScreen.SourceTaken = FileManagerScreen.TargetTaken = false;
  FocusItem = &MaskEdit;
  ScreenSetUp();
  if (FileManagerScreen.FileListRec.Count > 0) SetFocus(&MaskEdit, &FileList);
  RadioRec* drive = DriveGroup.Radio;
  UserAbort = 0;

  while (!QuitRequested && !UserAbort) {
    DialogPoll();
    if (LastKey == keys::kEsc) {
      UserAbort = 1;
      QuitRequested = false;
      EscCount = 1;
    }
    if (ChangedItem == &DriveGroup) {
      ChangeDrive(drive);
    } else if (ChangedItem == &SortFieldGroup || ChangedItem == &SortOrderGroup) {
      StoreSelections();
      if (SortFieldGroup.Radio->Id == sortfield::kDirectoryOrder)
        ReadDirectory();
      else
        SortFileList();
      DrawListRows(FileManagerScreen.FileListRec);
    } else if (ChangedItem == &FileList) {
      ActivateEntry();
    } else if (ChangedItem == &MaskEdit) {
      StoreSelections();
      ReadDirectory();
      DrawListRows(FileManagerScreen.FileListRec);
      if (FileManagerScreen.FileListRec.Count > 0) SetFocus(&MaskEdit, &FileList);
    } else if (ChangedItem == &FileButtons) {
      switch (FileButtons.Button->Id) {
        case filebutton::kDelete: DeleteSelected(); break;
        case filebutton::kTakeSource: TakePath(true); break;
        case filebutton::kTakeTarget: TakePath(false); break;
        case filebutton::kClose: UserAbort = 1; break;
        default: break;
      }
    } else if (ChangedItem == &CommandButtons) {
      RunCommandButton(CommandButtons.Button->Id, caller);
    }
  }

  StoreSelections();
  FocusItem = caller;
  HideMouse();
  RestoreMainArea();
  DrawEdit(MainScreen.SourceEditRec, false);
  DrawEdit(MainScreen.TargetEditRec, false);
  MainScreenState& m = MainScreen;
  if (FileManagerScreen.SourceTaken) SelectRadio(SourceGroup, SourceGroup.Radio, &m.SourceRadios[kImageFileRadioId - 1]);
  if (FileManagerScreen.TargetTaken) SelectRadio(TargetGroup, TargetGroup.Radio, &m.TargetRadios[kImageFileRadioId - 1]);
  ShowMouse();
  FreeFileList();
}

void LauncherEditor(const std::string& path) {
  LauncherDialogRecs& d = DialogLayouts.Launcher;
  LinkLauncherDialog();
  d.Buttons[kLauncherLeaveButton - 1].Caption = MessageTable[msg::kButtonConfirm];
  d.CommandEdit.Text = path.substr(0, kCommandLineMax);
  d.CaptionEdit.Text.clear();
  InitEdit(d.CommandEdit);
  InitEdit(d.CaptionEdit);
  DialogItem* const caller = FocusItem;
  DialogItem& row = d.Items[2];
  FocusItem = &row;

  for (;;) {
    for (uint8_t k = 0; k < kCommandButtonTotal; ++k) d.Buttons[k].Caption = FileManagerScreen.CommandButtonRecs[k].Caption;
    HideMouse();
    OpenMessageWindow();
    const std::string title = MessageText(msg::kLauncherTitle);
    DrawText(CenterX(kBandX, uint16_t(title.size()), kBandW), 180, kTextColour, kTransparent, title);
    DrawText(184, 207, kTextColour, kTransparent, MessageText(msg::kLauncherProgramCaption));
    DrawText(184, 258, kTextColour, kTransparent, MessageText(msg::kLauncherNameCaption));
    DrawButtonsUp(d.Buttons);
    for (const EditRec* e : {&d.CommandEdit, &d.CaptionEdit}) {
      DrawFrame(uint16_t(e->X - 10), uint16_t(e->Y - 2), uint16_t(e->X + e->W + 10), uint16_t(e->Y + 18),
                kLauncherFrameColour, 2);
      DrawEdit(*e, false);
    }
    SetFocus(FocusItem, FocusItem);
    ShowMouse();

    uint8_t assigned = 0;
    bool leave = false;
    while (!assigned && !leave) {
      DialogPoll();
      if (LastKey == keys::kEsc) {
        leave = true;
      } else if (ChangedItem == &d.Items[0] || ChangedItem == &d.Items[1]) {
        SetFocus(ChangedItem, &row);
      } else if (ChangedItem == &row) {
        const uint8_t id = row.Button->Id;
        if (id == kLauncherLeaveButton) {
          leave = true;
        } else if (id >= 1 && id <= kCommandButtonTotal) {
          CommandLines[id - 1u] = d.CommandEdit.Text.substr(0, kCommandLineMax);
          ButtonRec& button = FileManagerScreen.CommandButtonRecs[id - 1u];
          const platform::FarPtr slot = LanguageSlot(kCommandCaptionKey + id - 1);
          if (!slot.IsNull()) {
            platform::WriteLengthText(slot.seg, slot.off, d.CaptionEdit.Text.substr(0, kCommandButtonNameMax));
            button.Caption = slot;
          }
          DrawButton(button, kButtonUp);
          assigned = id;
        }
      }
    }
    HideMouse();
    CloseMessageWindow();
    ShowMouse();
    if (leave) break;
    AskUser(MessageText(msg::kCommandStored), prompt::kConfirm);
  }
  FocusItem = caller;
}

}  // namespace trevilon
