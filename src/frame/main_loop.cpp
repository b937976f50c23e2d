#include "frame/main_loop.h"

#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "filemanager/file_manager.h"
#include "format/format_command.h"
#include "state/format_state.h"
#include "frame/config_dialog.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "gui/drive_bay.h"
#include "screens/main_screen.h"
#include "shell/dos_shell.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint8_t kImageFileRadio = 2;  // index of the third radio of a drive group

bool IsNameField(const DialogItem* item) { return item == &SourceFileEdit || item == &TargetFileEdit; }

uint8_t SelectedId(const DialogItem& group) { return group.Radio != nullptr ? group.Radio->Id : 0; }

void SetOptionCheck(CheckRec& option, bool checked) {
  option.Checked = checked;
  DrawCheck(OptionsGroup, option);
}

// Up or Down in a name field moves to the neighbouring enabled drive.
void StepDriveFromNameField(bool up) {
  DialogItem* field = FocusItem;
  DialogItem* group = field->Prev;
  SetFocus(field, group);
  RadioRec* start = group->Radio;
  RadioRec* r = start;
  do {
    r = up ? r->Prev : r->Next;
  } while (!r->Enabled && r != start);
  SelectRadio(*group, start, r);
}

// A click or focus into a name field chooses the image file on its side.
void ChooseImageFile(DialogItem& group, RadioRec* image_radio, DialogItem& field) {
  SetFocus(&group, &group);
  SelectRadio(group, group.Radio, image_radio);
  SetFocus(&field, &field);
}

void ApplyOptionChange() {
  const CheckRec& c = *OptionsGroup.Check;
  switch (c.Id) {
    case copyoption::kNewSourceEachCopy:
      // A new source for every copy needs repeated copies.
      if (c.Checked) SetOptionCheck(RepeatCopy, true);
      break;
    case copyoption::kRepeatCopy:
      if (!c.Checked) SetOptionCheck(NewSourceEachCopy, false);
      break;
    case copyoption::kUsedCylindersOnly:
      if (!c.Checked) SetOptionCheck(ConvertToFormat, false);
      DrawSourceGroups();
      break;
    case copyoption::kConvertToFormat:
      DrawSourceGroups();
      if (c.Checked) SetOptionCheck(UsedCylindersOnly, true);
      break;
    default: break;
  }
}

// The extra-sector layout has no skew, used-cylinders or conversion option.
void ApplyLayoutChange() {
  const bool enabled = SelectedId(LayoutGroup) == kLayoutNormal;
  CheckRec* const normal_only[] = {&SkewFormatCheck, &UsedCylindersOnly, &ConvertToFormat};
  for (CheckRec* c : normal_only) c->Enabled = enabled;
  for (CheckRec* c : normal_only) DrawCheck(OptionsGroup, *c);
  DrawSourceGroups();
}

void RunMainCommand(uint8_t id) {
  switch (id) {
    case mainbutton::kCopy: CopyWrapper(); break;
    case mainbutton::kQuit: QuitRequested = true; break;
    case mainbutton::kFormat: FormatCommand(); break;
    case mainbutton::kFileManager: FileManager(); break;
    case mainbutton::kDosShell: DosShell(); break;
    case mainbutton::kConfig:
      // A save writes what the screens show now.
      StoreScreenSettings();
      ConfigDialog();
      break;
    case mainbutton::kInfo: InfoBox(); break;
    default: break;
  }
}

}  // namespace

void MainLoopPass() {
  DialogPoll();
  if (LastKey == keys::kF1) InfoBox();

  if (AutostartMode == kAutostartCopy) {
    ChangedItem = &MainButtons;
  } else if (AutostartMode == kAutostartFormat) {
    ChangedItem = &MainButtons;
    MainButtons.Button = &MainScreen.Buttons[mainbutton::kFormat - 1];
  }

  const uint8_t layout = SelectedId(LayoutGroup);
  if (layout == kLayoutNormal || layout == kLayoutExtraSector) LayoutKind = layout;
  const uint8_t format_id = SelectedId(TargetFormatGroup);
  if (format_id >= 1 && format_id <= 6) TargetFormatCode = kTargetFormatCodes[format_id - 1];

  // Leaving a name field takes the focus frame off its drive group too.
  if (IsNameField(OldFocus) && NewFocus != OldFocus) SetFocus(OldFocus->Prev, NewFocus);

  if (IsNameField(FocusItem) && (LastKey == keys::kUp || LastKey == keys::kDown))
    StepDriveFromNameField(LastKey == keys::kUp);

  if (NewFocus == &SourceFileEdit)
    ChooseImageFile(SourceGroup, &MainScreen.SourceRadios[kImageFileRadio], SourceFileEdit);
  else if (NewFocus == &TargetFileEdit)
    ChooseImageFile(TargetGroup, &MainScreen.TargetRadios[kImageFileRadio], TargetFileEdit);

  const uint8_t source = uint8_t(SelectedId(SourceGroup) - 1);
  if (SelectedId(SourceGroup) != 0 && source != SourceDrive) {
    SourceDrive = source;
    DrawDrivePicture(SourceDrive, false, 0);
  }
  if (FocusItem == &SourceGroup && SourceDrive == kImageFileDrive) {
    SetFocus(&SourceGroup, &SourceGroup);
    SetFocus(&SourceFileEdit, &SourceFileEdit);
  }

  const uint8_t target = uint8_t(SelectedId(TargetGroup) - 1);
  if (SelectedId(TargetGroup) != 0 && target != TargetDrive) {
    TargetDrive = target;
    DrawDrivePicture(TargetDrive, false, 1);
    DrawSourceGroups();
  }
  if (FocusItem == &TargetGroup && TargetDrive == kImageFileDrive) {
    SetFocus(&TargetGroup, &TargetGroup);
    SetFocus(&TargetFileEdit, &TargetFileEdit);
  }

  if (ChangedItem == &OptionsGroup && OptionsGroup.Check != nullptr) ApplyOptionChange();

  // Enter in a name field leads to the copy button without starting it.
  if (IsNameField(ChangedItem) && LastKey == keys::kEnter) {
    DialogItem* field = ChangedItem;
    SetFocus(field, field->Prev);
    SetFocus(field->Prev, &MainButtons);
    SelectButton(MainButtons, MainButtons.Button, &MainScreen.Buttons[mainbutton::kCopy - 1]);
  }

  if (ChangedItem == &LayoutGroup) ApplyLayoutChange();
  if (ChangedItem == &TargetFormatGroup) DrawSourceGroups();
  if (ChangedItem == &MainButtons && MainButtons.Button != nullptr) RunMainCommand(MainButtons.Button->Id);

  // An autostart runs its command once; then the program ends.
  if (AutostartMode != kAutostartNone) QuitRequested = true;
}

void MainLoop() {
  while (!QuitRequested) MainLoopPass();
}

void CopyWrapper() {
  SourceNumber = 0;
  TargetNumber = 0;
  CopyCount = 0;
  UserAbort = 0;
  Series.FailedCopyError = 0;
  SaveMainOptions();
  do {
    CopyCommand();
    // The command may have ended with the cursor hidden.
    if (UserAbort) ShowMouse();
    CloseCopyFiles();
    // Without error messages nobody is asked whether to try again: a failed
    // copy runs again until one succeeds or the user cancels, unless a
    // repeat could only meet the same failure again.
  } while (!(ShowErrorMessages == 1 || LastError == kErrorCancelled || LastError == 0 || CopyFailureIsFinal()));
  // A failed copy whose error was carried into the command line still ends
  // the program with that error.
  LastError = CopyExitCode();
  MotorsOff();
  HideMouse();
  ClearDiskInfo(0);
  ClearProgress(0);
  DrawDrivePicture(SourceDrive, false, 0);
  DrawDrivePicture(TargetDrive, false, 1);
  ShowMouse();
  RestoreMainOptions();
}

void InfoBox() {
  HideMouse();
  OpenMessageWindow();
  DrawSprite(sprite::kLargePicture, 21, 192);
  DrawText(336, 192, 0, 9, "Trevilon 2.0");
  // The program's own revision above; the package it came in below.
  DrawText(336, 212, 0, 9, "Package " TREVILON_PACKAGE_VERSION);
  Delay(500);
  // The animation plays forwards, then backwards.
  for (uint8_t i = 0; i < sprite::kAnimationFrames; ++i) {
    DrawSprite(uint8_t(sprite::kAnimationFirst + i), 28, 234);
    Delay(35);
  }
  for (int i = sprite::kAnimationFrames - 1; i >= 0; --i) {
    DrawSprite(uint8_t(sprite::kAnimationFirst + i), 28, 234);
    Delay(35);
  }
  ShowMouse();
  WaitKeyOrClick();
  CloseMessageWindow();
  WaitRelease();
}

}  // namespace trevilon
