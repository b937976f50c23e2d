#include "format/format_command.h"

#include <algorithm>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "copy/source_analysis.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "format/boot_sector.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/drive_bay.h"
#include "gui/text.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "screens/format_screen.h"
#include "screens/main_screen.h"
#include "shell/dos_shell.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint8_t kFormatButton = 1, kLeaveButton = 2;
constexpr uint8_t kExtraLayoutRadio = 2;
constexpr uint8_t kSkewOption = 5;
constexpr uint16_t kSpinUpMs = 500;
constexpr uint8_t kProgressColour = 14;
constexpr uint8_t kPanelColour = 13, kCaptionColour = 0;
constexpr uint8_t kFormatPictureSprite = 38;
constexpr uint8_t kHeads = 2;

// The saved screen: lines 20..348 go to the video memory beyond the screen
// (line 485 on), lines 349..471 to a track buffer.
constexpr uint16_t kSavedTop = 20, kSavedSplit = 349, kSavedBottom = 472, kOffScreenLine = 485;

FormatScreenState& F() { return FormatScreen; }

uint8_t SelectedId(const DialogItem& group) { return group.Radio != nullptr ? group.Radio->Id : 0; }

uint8_t SelectedMode() { return SelectedId(FormatModeGroup); }

bool ExtraLayoutSelected() { return SelectedId(FormatLayoutGroup) == kExtraLayoutRadio; }

bool KeepsFormat(uint8_t mode) { return mode == kModeClearOnly || mode == kModeRelabelOnly; }

uint8_t Drive() { return TargetDrive; }

void EnterCritical() { WindowsCriticalSection(CriticalSection::kEnter); }
void LeaveCritical() { WindowsCriticalSection(CriticalSection::kLeave); }

// The rules between layout, mode and skew: the extra-sector layout has only
// the two modes that write every track anew, and no skew.
void ApplyLayoutModeRules() {
  FormatScreenState& f = F();
  const bool extra = ExtraLayoutSelected();
  for (uint8_t m : {kModeCheckThenFormat, kModeClearOnly}) f.ModeRadios[m - 1].Enabled = !extra;
  if (extra && SelectedMode() < kModeFullFormat) FormatModeGroup.Radio = &f.ModeRadios[kModeFullFormat - 1];
  const bool skew = f.OptionChecks[kSkewOption - 1].Checked && f.OptionChecks[kSkewOption - 1].Enabled;
  f.LayoutRadios[kExtraLayoutRadio - 1].Enabled = SelectedMode() >= kModeFullFormat && !skew;
}

void DrawLayoutAndModeRadios() {
  HideMouse();
  for (RadioRec& r : F().LayoutRadios) DrawRadio(FormatLayoutGroup, r, &r == FormatLayoutGroup.Radio);
  for (RadioRec& r : F().ModeRadios) DrawRadio(FormatModeGroup, r, &r == FormatModeGroup.Radio);
  ShowMouse();
}

void ShowProgressOf(uint8_t cylinder) {
  DrawProgress(1, cylinder, TargetCylinders, kProgressColour);
  ShowCylinderHead(1, cylinder, 0);
}

// Ends a diskette: counters, serial number, displays.
void EndOfDiskette() {
  UserAbort = 0;
  ++TargetNumber;
  ++CopyCount;
  if (FormatCommandVars.SerialCountsUp) ++VolumeSerial;
  ClearProgress(1);
  DrawDrivePicture(TargetDrive, false, 1);
  ClearDiskInfo(1);
  ShowMouse();
}

void RunCommandAfterFormat() {
  if (!RunAfterFormat.Checked || FormatCommandChoice < 1 || FormatCommandChoice > CommandLines.size()) return;
  std::string line = CommandLines[FormatCommandChoice - 1];
  if (line.empty()) return;
  // The host takes the line as the user typed it, with the values quoted.
  const std::string drive = std::string(1, char('A' + FormatDrive)) + ":";
  SubstituteCommandValue(line, "%d", drive, CommandValue::kDrive);
  SubstituteCommandValue(line, "%e", std::to_string(LastError), CommandValue::kText);
  RunDosCommand(line, "/C " + line, kInitAfterProgram);
  SaveScreenUnderFormat();
  DrawFormatScreen();
  SetScreenBlank(0);
}

// Keeps `bytes` bytes from the start of `DmaBuffer` / puts them back.
void KeepAside(uint32_t bytes) {
  std::vector<uint8_t>& kept = FormatCommandVars.KeptSystemArea;
  kept.resize(bytes);
  platform::ReadMemory(DmaBuffer, 0, kept.data(), kept.size());
}
void PutBack() {
  const std::vector<uint8_t>& kept = FormatCommandVars.KeptSystemArea;
  platform::WriteMemory(DmaBuffer, 0, kept.data(), kept.size());
}

// Moves cylinder 0 by `DmaMode`: whole when the disk keeps its format;
// after a format head by head, each from the sector its list began with,
// which comes first after the index where the last format ended, so that
// neither head waits for its sectors.
void TransferCylinderZero(bool formatted, const uint8_t first[2]) {
  if (!formatted) {
    TransferCylinder(Drive(), 0);
    return;
  }
  for (uint8_t head = 0; head < kHeads && FdcStatus == kFdcOk; ++head) {
    StartSector = first[head];
    TransferTrack(Drive(), 0, head);
  }
}

// Writes cylinder 0 from `DmaBuffer` (formatting it first with
// `format_first`) and reads it back, keeping the first `keep` bytes;
// repeats through the error dialog. False when cancelled.
bool WriteCylinderZero(bool format_first, uint32_t keep) {
  for (;;) {
    uint8_t done = 0;  // what went without an error, for the host
    EnterCritical();
    ShowProgress = 0;
    StoreStepDone = 1;
    uint8_t first[kHeads] = {1, 1};
    if (format_first) {
      FormatTrack(Drive(), 0, 0);
      first[0] = StartSector;
      if (FdcStatus == kFdcOk) FormatTrack(Drive(), 0, 1);
      first[1] = StartSector;
      if (FdcStatus == kFdcOk) done = platform::kDidFormat;
    } else {
      ShowProgressOf(0);
      FdcStatus = kFdcOk;
    }
    if (FdcStatus == kFdcOk) {
      DmaMode = kDmaModeWrite;
      TransferCylinderZero(format_first, first);
      if (FdcStatus == kFdcOk) done |= platform::kDidWrite;
    }
    if (FdcStatus == kFdcOk) {
      KeepAside(keep);
      StartSector = AdvanceSector(StartSector, 1, TargetSectors);
      DmaMode = kDmaModeRead;
      for (uint8_t head = 0; head < kHeads; ++head)
        platform::Shows(platform::Shown::kTrack, platform::kShownVerifying, 0, head);
      TransferCylinderZero(format_first, first);
      if (FdcStatus == kFdcOk) done |= platform::kDidVerify;
      PutBack();
    }
    LeaveCritical();
    if (FdcStatus != kFdcOk) {
      HandleDiskError(Drive(), 0, kSlotTarget);
      if (UserAbort) return false;
      if (FdcStatus != kFdcOk) continue;
      // ignored
    }
    platform::Shows(platform::Shown::kCylinderDone, Drive(), 0, done);
    return true;
  }
}

// One head formatted, and read back with `VerifyFormat`.
void FormatHead(uint8_t cylinder, uint8_t head) {
  FormatTrack(Drive(), cylinder, head);
  if (FdcStatus != kFdcOk || !VerifyFormat.Checked) return;
  DmaMode = kDmaModeRead;
  platform::Shows(platform::Shown::kTrack, platform::kShownVerifying, cylinder, head);
  TransferTrack(Drive(), cylinder, head);
}

// The disk keeps its format: the boot sector, FATs and root directory are
// rewritten in place. False when the run ends.
bool KeepFormatRun(uint8_t mode) {
  SourceDrive = FormatDrive;
  if (!PromptForDisk(kSlotFormat)) return false;
  TargetFormatCode = formatcode::kAsSource;
  const uint32_t serial = VolumeSerial;
  ShowCylinderHead(1, 0, 0);
  if (!AnalyseSource()) return false;
  VolumeSerial = serial;

  const uint32_t cylinder_bytes = uint32_t(kHeads) * SourceTrackBytes;
  const uint16_t fat_sectors = platform::Peek16(DmaBuffer, bootsec::kFatSectors);
  const uint16_t root_entries = platform::Peek16(DmaBuffer, bootsec::kRootEntries);
  const uint32_t root = uint32_t(fat_sectors) * 2 * 512 + 512;
  const uint32_t root_end = root + uint32_t(root_entries) * dirent::kBytes;
  // A system area beyond cylinder 0 is not a diskette this program wrote
  // or can rewrite.
  if (root_end > cylinder_bytes || fat_sectors == 0) {
    ShowDiskError(msg::kSourceNotAcceptable);
    return false;
  }

  if (mode == kModeClearOnly) {
    if (WarnIfTargetUsed.Checked && RootHasFiles() &&
        AskUser(MessageText(msg::kTargetHoldsFiles), prompt::kConfirm | prompt::kCancel) != 1) {
      LastError = kErrorCancelled;
      return false;
    }
  }

  // The label slot: the first free entry or volume label, never a long
  // file name entry (whose attribute carries the label bit too). In
  // ClearOnly the root is about to be emptied, so it is the first entry.
  uint32_t slot = mode == kModeClearOnly ? root : root_end;
  if (mode != kModeClearOnly) {
    for (uint32_t at = root; at < root_end; at += dirent::kBytes) {
      const uint8_t first = platform::Peek8(DmaBuffer, uint16_t(at));
      const uint8_t attr = platform::Peek8(DmaBuffer, uint16_t(at + dirent::kAttribute));
      const bool long_name = (attr & 0x0F) == 0x0F;
      if (first == 0 || ((attr & kAttrVolumeLabel) && !long_name)) {
        slot = at;
        break;
      }
    }
  }
  if (slot >= root_end) {
    ShowDiskError(msg::kNotEnoughRoom);
    return false;
  }

  if (mode == kModeClearOnly) {
    const uint32_t fat_bytes = uint32_t(fat_sectors) * 512;
    platform::FillMemory(DmaBuffer, uint16_t(512 + 3), 0, fat_bytes - 3);
    platform::FillMemory(DmaBuffer, uint16_t(512 + fat_bytes + 3), 0, root_end - (512 + fat_bytes + 3));
  }
  if (WriteSerial.Checked) {
    platform::Poke8(DmaBuffer, bootsec::kSignature, kExtendedBootSignature);
    platform::Poke32(DmaBuffer, bootsec::kSerial, VolumeSerial);
  }
  WriteLabelEntry(uint16_t(slot), FormatCommandVars.DiskLabel);
  // A label removed from before other entries is marked deleted: a zero
  // entry would end the directory there and hide the files behind it.
  if (FormatCommandVars.DiskLabel.empty() && slot + dirent::kBytes < root_end &&
      platform::Peek8(DmaBuffer, uint16_t(slot + dirent::kBytes)) != 0)
    platform::Poke8(DmaBuffer, uint16_t(slot), dirent::kDeleted);

  TargetDataRate = SourceDataRate;
  TargetSectors = SourceSectors;
  TargetTrackBytes = SourceTrackBytes;
  SetFormatGap();
  VolumeLabel = FormatCommandVars.DiskLabel;
  ShowDiskInfo(1);
  TargetCylinders = 1;
  platform::Shows(platform::Shown::kPass, platform::kShownWriting, Drive(), uint16_t(CopyCount + 1));
  platform::Shows(platform::Shown::kPassStarted, platform::kShownWriting, Drive(), TargetCylinders);
  MotorOn(Drive());
  Delay(kSpinUpMs);
  SelectDriveFormat(kSlotTarget);
  return WriteCylinderZero(false, std::min<uint32_t>(uint32_t(SourceDataStart) * 512, cylinder_bytes));
}

// CheckThenFormat and FullFormat: the disk gets the standard format of
// the chosen size. False when the run ends.
bool FormattingRun(uint8_t mode) {
  LoadStandardFormat();
  TargetSectors = StdSectors;
  TargetCylinders = uint8_t(StdLastCylinder + 1);
  FormatTarget.Checked = false;
  if (!PromptForDisk(kSlotTarget)) return false;
  MotorOn(Drive());
  Delay(kSpinUpMs);
  if (LayoutKind == kLayoutExtraSector) ++TargetSectors;
  return FormatCylinders(mode);
}

}  // namespace

std::string LabelForDisk(const std::string& field, uint32_t number) {
  std::string label = field;
  ApplyNumber(label, number);
  if (label.size() > kLabelLength) label.resize(kLabelLength);
  UpperCase(label);
  return ValidVolumeLabel(label);
}

bool FormatCylinders(uint8_t mode) {
  SelectDriveFormat(kSlotTarget);
  TargetTrackBytes = uint16_t(TargetSectors * 512);
  SetFormatGap();
  DrawDrivePicture(Drive(), true, 1);
  platform::Shows(platform::Shown::kPass, platform::kShownFormatting, Drive(), uint16_t(CopyCount + 1));
  platform::Shows(platform::Shown::kPassStarted, platform::kShownFormatting, Drive(), TargetCylinders);
  VolumeLabel = FormatCommandVars.DiskLabel;
  BuildCylinderZero(FormatCommandVars.DiskLabel, VolumeSerial, WriteSerial.Checked);
  ShowDiskInfo(1);

  const uint32_t system_area =
      (2u * TargetFatSectors + 1) * 512 + uint32_t(TargetRootEntries) * dirent::kBytes;
  if (!WriteCylinderZero(true, system_area)) return false;

  if (mode == kModeFullFormat) TargetPerHead = 0;
  if ((TargetPerHead != 0) != (SkewFormat != 0)) mode = kModeFullFormat;

  for (uint8_t c = 1; c < TargetCylinders; ++c) {
    if (CheckUserAbort(kSlotTarget)) return false;
    EnterCritical();
    FdcSeek(Drive(), c);
    // What went without an error, for the host; a cylinder that reads
    // well in a check needs nothing.
    uint8_t done = 0;
    for (;;) {
      StoreStepDone = 1;
      ShowProgress = 0;
      if (mode == kModeCheckThenFormat) {
        ShowProgressOf(c);
        DmaMode = kDmaModeRead;
        if (TargetPerHead == 0) {
          // The start moves on before the read, by the sectors that pass
          // while the head steps and settles.
          StartSector = AdvanceSector(StartSector, SkewAdvance, TargetSectors);
          TransferCylinder(Drive(), c);
        } else {
          StartSector = 1;
          TransferTrack(Drive(), c, 0);
          if (FdcStatus == kFdcOk) TransferTrack(Drive(), c, 1);
        }
        // From the first cylinder that does not read, everything is formatted.
        if (FdcStatus != kFdcOk) {
          mode = kModeFullFormat;
          FdcStatus = kFdcOk;
        }
      }
      if (mode == kModeFullFormat) {
        FormatHead(c, 0);
        if (FdcStatus == kFdcOk) FormatHead(c, 1);
        if (FdcStatus == kFdcOk)
          done = uint8_t(platform::kDidFormat | (VerifyFormat.Checked ? platform::kDidVerify : 0));
      }
      LeaveCritical();
      if (FdcStatus == kFdcOk) break;
      HandleDiskError(Drive(), c, kSlotTarget);
      if (UserAbort) return false;
      if (FdcStatus == kFdcOk) break;
      EnterCritical();
    }
    platform::Shows(platform::Shown::kCylinderDone, Drive(), c, done);
  }
  return true;
}

void FormatRun(uint8_t mode) {
  bool at_end = UserAbort != 0;
  if (at_end) {
    FormatCommandVars.FailedFormatError = LastError;
  } else {
    StartOnDiskChange.Checked = F().OptionChecks[1].Checked;
    WarnIfTargetUsed.Checked = F().OptionChecks[3].Checked;
    SkewFormat = F().OptionChecks[kSkewOption - 1].Checked && F().OptionChecks[kSkewOption - 1].Enabled ? 1 : 0;
    bool counts_up = false;
    VolumeSerial = FieldSerial(FormatScreen.SerialEditRec.Text, &counts_up);
    FormatCommandVars.SerialCountsUp = counts_up ? 1 : 0;
    ClearProgress(1);
    CopyCount = 0;
    UserAbort = 0;
    FormatCommandVars.FailedFormatError = 0;
    TargetNumber = NameStartNumber(FormatScreen.LabelEditRec.Text);
    TargetDrive = FormatDrive;
  }

  for (;;) {
    if (!at_end) {
      if (SerialFromClock.Checked) VolumeSerial = ClockSerial();
      mode = SelectedMode();
      FormatCommandVars.DiskLabel = LabelForDisk(FormatScreen.LabelEditRec.Text, TargetNumber);
      StartSector = 1;
      const bool went_on = KeepsFormat(mode) ? KeepFormatRun(mode) : FormattingRun(mode);
      SayPassOver(Drive(), went_on);
      if (!went_on) {
        MotorsOff();
        // The error dialog and the Escape question leave the cursor hidden.
        if (UserAbort) ShowMouse();
        return;
      }
    }
    at_end = false;
    EndOfDiskette();
    RunCommandAfterFormat();
    if (!RepeatFormat.Checked) {
      // A diskette that failed keeps its error as the outcome of the run.
      LastError = FormatCommandVars.FailedFormatError;
      Beep();
      return;
    }
    LastError = 0;
    FormatCommandVars.FailedFormatError = 0;
  }
}

void SaveScreenUnderFormat() {
  HideMouse();
  MoveScreenRect(uint16_t(kSavedTop * kBytesPerLine), uint16_t(kOffScreenLine * kBytesPerLine), kBytesPerLine,
                 uint16_t(kSavedSplit - kSavedTop - 1));
  FormatCommandVars.ScreenSaveSegment = SpareBuffer;
  SaveRect(SpareBuffer, 0, kSavedSplit, kBytesPerLine, uint16_t(kSavedBottom - kSavedSplit));
  ResetWriteMode();
  ShowMouse();
}

void RestoreScreenUnderFormat() {
  HideMouse();
  MoveScreenRect(uint16_t(kOffScreenLine * kBytesPerLine), uint16_t(kSavedTop * kBytesPerLine), kBytesPerLine,
                 uint16_t(kSavedSplit - kSavedTop - 1));
  RestoreRect(FormatCommandVars.ScreenSaveSegment, 0, kSavedSplit, kBytesPerLine,
              uint16_t(kSavedBottom - kSavedSplit));
  ResetWriteMode();
  ShowMouse();
}

void DrawFormatScreen() {
  struct Caption {
    uint8_t message;
    uint16_t x, y;
  };
  static constexpr Caption kCaptions[] = {{msg::kLabelCaption, 32, 113},        {msg::kSerialCaption, 32, 163},
                                          {msg::kFormatLayoutCaption, 24, 272}, {msg::kFormatModeCaption, 24, 384},
                                          {msg::kFormatSizeCaption, 408, 272},  {msg::kFormatDriveCaption, 408, 384}};
  FormatScreenState& f = F();
  HideMouse();
  // The panel keeps the main picture's frame strips (x 8..15 and 624..631)
  // that the message window is built from.
  FillRect(16, 20, 240, 258, kPanelColour);
  FillRect(232, 20, 410, 220, kPanelColour);
  FillRect(256, 226, 384, 470, kPanelColour);
  FillRect(16, 262, 240, 470, kPanelColour);
  FillRect(401, 262, 624, 470, kPanelColour);
  DrawSprite(kFormatPictureSprite, 7, 22);
  const std::string title = MessageText(msg::kFormatTitle);
  DrawText(CenterX(12, uint16_t(title.size()), 243 - 12), 239, kCaptionColour, kPanelColour, title);
  for (const Caption& c : kCaptions) DrawText(c.x, c.y, kCaptionColour, kPanelColour, MessageText(c.message));

  DrawEdit(FormatScreen.LabelEditRec, false);
  DrawEdit(FormatScreen.SerialEditRec, false);
  DrawLayoutAndModeRadios();
  for (CheckRec& c : f.OptionChecks) DrawCheck(FormatOptionsGroup, c);
  for (RadioRec& r : f.DriveRadios) DrawRadio(FormatDriveGroup, r, &r == FormatDriveGroup.Radio);
  for (ButtonRec& b : f.Buttons) DrawButton(b, kButtonUp);
  DrawFormatGroups();
  DrawDrivePicture(FormatDrive, false, 1);
  if (FocusItem) SetFocus(FocusItem->Next, FocusItem);
  ShowMouse();
}

void FormatCommand() {
  FormatScreenState& f = F();
  SaveMainOptions();
  LinkRadios(f.LayoutRadios.data(), 2);
  LinkRadios(f.ModeRadios.data(), 4);
  ApplyLayoutModeRules();
  FormatButtons.Button = &f.Buttons[kFormatButton - 1];
  FocusItem = &FormatButtons;
  SaveScreenUnderFormat();
  DrawFormatScreen();

  for (bool leave = false; !leave;) {
    UserAbort = 0;
    DialogPoll();
    if (AutostartMode == 2) {
      ChangedItem = &FormatButtons;
      FormatButtons.Button = &f.Buttons[kFormatButton - 1];
    }
    if (LastKey == keys::kEsc) {
      // Esc leaves this screen only; the main loop goes on.
      QuitRequested = false;
      break;
    }
    LayoutKind = ExtraLayoutSelected() ? kLayoutExtraSector : kLayoutNormal;
    const uint8_t size = SelectedId(FormatSizeGroup);
    if (size >= 1 && size <= 5) TargetFormatCode = kFormatSizeCodes[size - 1];

    if (ChangedItem == &FormatDriveGroup && SelectedId(FormatDriveGroup) != 0) {
      FormatDrive = uint8_t(SelectedId(FormatDriveGroup) - 1);
      DrawDrivePicture(FormatDrive, false, 1);
      DrawFormatGroups();
    }
    if ((ChangedItem == &LabelEdit || ChangedItem == &SerialEdit) && LastKey == keys::kEnter) {
      SetFocus(ChangedItem, &FormatButtons);
      SelectButton(FormatButtons, FormatButtons.Button, &f.Buttons[kFormatButton - 1]);
    }
    if (ChangedItem == &FormatLayoutGroup || ChangedItem == &FormatModeGroup ||
        (ChangedItem == &FormatOptionsGroup && FormatOptionsGroup.Check == &f.OptionChecks[kSkewOption - 1])) {
      ApplyLayoutModeRules();
      DrawLayoutAndModeRadios();
      DrawFormatGroups();
      // The size rules may have taken the skew option away.
      ApplyLayoutModeRules();
      DrawLayoutAndModeRadios();
    }
    if (ChangedItem == &FormatButtons && FormatButtons.Button != nullptr) {
      if (FormatButtons.Button->Id == kLeaveButton) break;
      // Without error messages a failed diskette is finished by a second
      // call, which counts it and runs the command after it.
      do {
        FormatRun(SelectedMode());
      } while (ShowErrorMessages == 0 && UserAbort != 0 && LastError != 0 && LastError != kErrorCancelled);
      MotorsOff();
      HideMouse();
      ClearProgress(1);
      DrawDrivePicture(FormatDrive, false, 1);
      ClearDiskInfo(1);
      ShowMouse();
    }
    leave = AutostartMode != 0;
  }

  RestoreScreenUnderFormat();
  RestoreMainOptions();
  FocusItem = &MainButtons;
}

}  // namespace trevilon
