#include "copy/copy_command.h"

#include <cstdio>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "copy/description_dialog.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "copy/relayout.h"
#include "copy/source_analysis.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/format_table.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/drive_bay.h"
#include "gui/text.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "screens/main_screen.h"
#include "shell/dos_shell.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint16_t kPanelLeft[2] = {24, 416};
constexpr uint16_t kPanelWidth = 200;
constexpr uint16_t kInfoNameY = 90, kInfoSizeY = 165, kInfoShapeY = 185;
constexpr uint16_t kInfoLineHeight = 16;
constexpr uint8_t kInfoColour = 0, kPanelColour = 9;
// About two seconds of BIOS ticks before the motors stop after the last access.
constexpr uint8_t kWritePhaseMotorTicks = 37;
constexpr size_t kShownFileName = 12;

bool SideIsImage(uint8_t side) { return (side == kSourceSide ? SourceDrive : TargetDrive) == kImageFileDrive; }

// The file name without drive and directory.
std::string BareName(const std::string& path) {
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void DrawInfoLine(uint8_t side, uint16_t y, const std::string& text) {
  const uint16_t x = CenterX(kPanelLeft[side], uint16_t(text.size()), kPanelWidth);
  DrawText(x, y, kInfoColour, kPanelColour, text);
  platform::Shows(platform::Shown::kInfoLine, side, 0, 0, text);
}

void ClearPanel(uint8_t side) {
  const uint16_t x1 = kPanelLeft[side], x2 = uint16_t(x1 + kPanelWidth);
  for (uint16_t y : {kInfoNameY, kInfoSizeY, kInfoShapeY})
    FillRect(x1, y, x2, uint16_t(y + kInfoLineHeight), kPanelColour);
}

// The drive for the free-space check of an image name: its letter when it
// starts with one and a colon, else the current drive (1 = A:).
uint8_t NameDrive(const std::string& name) {
  if (name.size() >= 2 && name[1] == ':') {
    const char c = char(name[0] & ~0x20);
    if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A' + 1);
  }
  return uint8_t(platform::dos::CurrentDrive() + 1);
}

bool ImageExists(const std::string& name) {
  platform::dos::Result r = platform::dos::Open(name, 0);
  if (!r.ok) return false;
  platform::dos::Close(r.value);
  return true;
}

// Step 5: the working target name, the existing-file question and the room.
bool CheckTargetImage() {
  Series.WorkingTargetName = MainScreen.TargetEditRec.Text;
  const uint8_t drive = NameDrive(Series.WorkingTargetName);
  if (HasWildcard(Series.WorkingTargetName)) ApplyNumber(Series.WorkingTargetName, TargetNumber);
  // A device would take the image and keep nothing, and the file of a disk
  // in a drive would lose that disk: refused before anything is asked or
  // written.
  if (NamesDevice(Series.WorkingTargetName) || TargetIsHeld(Series.WorkingTargetName)) {
    ShowDiskError(msg::kTargetImageNotCreated);
    return false;
  }
  if (WarnIfTargetUsed.Checked && ImageExists(Series.WorkingTargetName) &&
      AskUser(MessageText(msg::kTargetImageExists), prompt::kConfirm | prompt::kCancel) != 1)
    return false;
  if (platform::dos::DiskFree(drive) < int64_t(BytesToCopy)) {
    ShowDiskError(msg::kNotEnoughRoom);
    return false;
  }
  return true;
}

// Step 4: asks for and analyses the source, asks for a target in another
// drive, and prepares the store.
bool ReadPhaseStart() {
  RestoreMainOptions();
  ClearDiskInfo(0);
  ClearProgress(0);
  DrawDrivePicture(SourceDrive, false, kSourceSide);
  DrawDrivePicture(TargetDrive, false, kTargetSide);
  if (SourceDrive != kImageFileDrive && !PromptForDisk(kSlotSource)) return false;
  DrawDrivePicture(SourceDrive, true, kSourceSide);
  platform::Shows(platform::Shown::kPass, platform::kShownReading, SourceDrive, uint16_t(CopyCount + 1));
  ShowCylinderHead(kSourceSide, 0, 0);
  ShowProgress = 1;
  if (!AnalyseSource()) return false;
  SwapTrackBuffers();
  if (LayoutKind != SelectedLayout()) {
    ShowDiskError(msg::kLayoutDiffers);
    return false;
  }
  ShowDiskInfo(kSourceSide);
  if (SourceDrive != TargetDrive && TargetDrive != kImageFileDrive) {
    if (!PromptForDisk(kSlotTarget)) return false;
    Series.TargetPrompted = 1;
    DrawDrivePicture(TargetDrive, true, kTargetSide);
  }
  return PrepareStore();
}

// Step 7: everything between the read pass and the write pass.
bool WritePhaseStart() {
  platform::Poke8(platform::bios::kDataSegment, platform::bios::kMotorCountdown, kWritePhaseMotorTicks);
  ClearDiskInfo(1);
  ClearProgress(1);
  Progress.ProgressCount = 0;
  DrawDrivePicture(SourceDrive, false, kSourceSide);
  DrawDrivePicture(TargetDrive, false, kTargetSide);
  StartSector = 1;
  SpareOffset = 0;
  CylindersMoved = 0;
  if (!RewindStore() || (ConvertToFormat.Checked && !RestoreClusterPlan())) {
    ReportStoreFailure();
    return false;
  }
  RelayoutPos = 0;
  if (TargetDrive == kImageFileDrive) {
    if (!CreateTargetImage(Series.WorkingTargetName)) {
      ShowDiskError(msg::kTargetImageNotCreated);
      return false;
    }
    ImageFlags = uint8_t(ImageFlagPacked | (LayoutKind == kLayoutExtraSector ? ImageFlagExtraSector : 0));
    if (!WriteImageHeader()) {
      ShowDiskError(msg::kNotEnoughRoom);
      DeleteTargetImage();
      return false;
    }
  } else if (!Series.TargetPrompted && !PromptForDisk(kSlotTarget)) {
    return false;
  }
  HideMouse();
  ShowDiskInfo(kTargetSide);
  DrawDrivePicture(TargetDrive, true, kTargetSide);
  platform::Shows(platform::Shown::kPass, platform::kShownWriting, TargetDrive, uint16_t(CopyCount + 1));
  platform::Shows(platform::Shown::kPassStarted, platform::kShownWriting, TargetDrive, TargetCylinders);
  SetFormatGap();
  XmsOffset = 0;
  return true;
}

// Step 6, conversion: the file system of the stored image rebuilt for the
// target format, which must hold every cluster it uses.
bool ConvertStoredImage() {
  if (!RelayoutFileSystem()) return false;
  const int32_t clusters =
      (2 * int32_t(TargetSectors) * TargetCylinders - TargetDataStart) / (TargetClusterSectors ? TargetClusterSectors : 1);
  if (clusters < int32_t(Relayout.NextFreeCluster) - 2) {
    ShowDiskError(msg::kConvertedDataTooLarge);
    return false;
  }
  return true;
}

// Step 11: the user command line with the target drive, the image name and
// the copy's exit code filled in, run with the image store kept. The line
// goes to the host as the user wrote it (its names are case-sensitive), each
// value quoted so that no file name can add to the command.
void RunCommandAfterCopy() {
  if (!RunAfterCopy.Checked) return;
  const std::string drive = std::string(1, char('A' + TargetDrive)) + ":";
  if (!RunCommandLine(CopyCommandChoice,
                      {{"%d", drive, CommandValue::kDrive},
                       {"%f", Series.WorkingTargetName, CommandValue::kDosPath},
                       {"%e", std::to_string(LastError), CommandValue::kText}},
                      kInitAfterCopyProgram))
    return;
  ShowDiskInfo(kSourceSide);
  ClearProgress(0);
  DrawProgress(kSourceSide, uint16_t(SourceCylinders - 1), SourceCylinders, 14);
  SetScreenBlank(0);
}

}  // namespace

std::string DiskInfoShape(uint8_t side) {
  const bool source = side == kSourceSide;
  return MessageText(msg::kInfoCylinders) + ": " + std::to_string(source ? SourceCylinders : TargetCylinders) + ", " +
         MessageText(msg::kInfoSectors) + ": " + std::to_string(source ? SourceSectors : TargetSectors);
}

std::string DiskInfoName(uint8_t side) {
  std::string line = VolumeLabel;
  if (SideIsImage(side)) {
    std::string name = BareName(side == kSourceSide ? Series.WorkingSourceName : Series.WorkingTargetName);
    if (name.size() > kShownFileName) name.resize(kShownFileName);
    line += " (" + name + ")";
  }
  UpperCase(line);
  return line;
}

std::string DiskInfoSize(uint8_t side) {
  const bool source = side == kSourceSide;
  const uint32_t track = source ? SourceTrackBytes : TargetTrackBytes;
  const uint32_t cylinders = source ? SourceCylinders : TargetCylinders;
  std::string line = std::to_string(2 * track * cylinders / 1024) + " " + MessageText(msg::kInfoSizeUnit);
  if (SourceHasSerial) {
    char serial[10];
    std::snprintf(serial, sizeof serial, "%04X-%04X", unsigned(VolumeSerial >> 16), unsigned(VolumeSerial & 0xFFFF));
    line += ", ";
    line += serial;
  }
  return line;
}

void ShowDiskInfo(uint8_t side) {
  HideMouse();
  ClearPanel(side);
  DrawInfoLine(side, kInfoShapeY, DiskInfoShape(side));
  DrawInfoLine(side, kInfoNameY, DiskInfoName(side));
  DrawInfoLine(side, kInfoSizeY, DiskInfoSize(side));
  ShowMouse();
}

void ClearDiskInfo(uint8_t flag) {
  HideMouse();
  if (flag == 0) ClearPanel(kSourceSide);
  ClearPanel(kTargetSide);
  ShowMouse();
}

uint16_t CopyExitCode() { return LastError != 0 ? LastError : Series.FailedCopyError; }

bool CopyFailureIsFinal() {
  if (LastError == 0 || LastError == kErrorCancelled) return false;
  if (LastError == msg::kSeriesNeedsNumberedName) return true;
  const bool same_image =
      SourceDrive == kImageFileDrive && !(NewSourceEachCopy.Checked && HasWildcard(MainScreen.SourceEditRec.Text));
  return same_image && !Series.SourceInStore;
}

void CopyCommand() {
  const bool source_image = SourceDrive == kImageFileDrive, target_image = TargetDrive == kImageFileDrive;
  if (!UserAbort) {
    if (source_image && NewSourceEachCopy.Checked && !HasWildcard(MainScreen.SourceEditRec.Text)) {
      ShowDiskError(msg::kSeriesNeedsNumberedName);
      return;
    }
    if (target_image) {
      if (RepeatCopy.Checked && !HasWildcard(MainScreen.TargetEditRec.Text)) {
        ShowDiskError(msg::kSeriesNeedsNumberedName);
        return;
      }
      if (!CheckTargetDirectory(MainScreen.TargetEditRec.Text)) return;
      TargetNumber = NameStartNumber(MainScreen.TargetEditRec.Text);
    }
  }
  for (;;) {
    if (!UserAbort) {
      Series.TargetPrompted = 0;
      SpareOffset = 0;
      RestoreMainOptions();
      const bool read_source = NewSourceEachCopy.Checked || CopyCount == 0 || !Series.SourceInStore;
      if (read_source) Series.SourceInStore = 0;
      if (read_source && !ReadPhaseStart()) {
        SayPassOver(SourceDrive, LastError == 0);
        return;
      }
      if (target_image && !CheckTargetImage()) return;
      if (read_source) {
        if (!ReadPass()) return;
        if (ConvertToFormat.Checked && !ConvertStoredImage()) return;
        Series.SourceInStore = 1;
        if (TempFileOpen) CloseTempFile();
        if (source_image) CloseSourceImage();
      }
      if (!WritePhaseStart()) return;
      const bool written = WritePass();
      ShowMouse();
      if (!written) return;
      if (TempFileOpen) {
        CloseTempFile();
        if (!(RepeatCopy.Checked && !NewSourceEachCopy.Checked)) DeleteTempFile();
      }
      if (target_image) {
        // The header is rewritten with the final statuses, and the close
        // puts down what DOS still holds of the file; either failing leaves
        // no usable image.
        if (!WriteImageHeader()) {
          ShowDiskError(msg::kNotEnoughRoom);
          DeleteTargetImage();
          return;
        }
        if (!CloseTargetImage()) {
          ShowDiskError(msg::kNotEnoughRoom);
          DeleteTargetImage();
          return;
        }
        const std::string written_name = Series.WorkingTargetName;
        DescribeWrittenImage(Series.WorkingTargetName);
        if (Series.WorkingTargetName != written_name) {
          ClearDiskInfo(1);
          ShowDiskInfo(kTargetSide);
        }
      }
    } else if (LastError != 0 && LastError != kErrorCancelled) {
      // A copy that failed with its message switched off: it still runs the
      // command line and counts, and its error is kept for the exit code.
      Series.FailedCopyError = LastError;
    }
    RunCommandAfterCopy();
    LastError = 0;
    ++CopyCount;
    ++SourceNumber;
    ++TargetNumber;
    UserAbort = 0;
    if (!NewSourceEachCopy.Checked && target_image) return;
    if (!RepeatCopy.Checked) {
      Beep();
      return;
    }
  }
}

}  // namespace trevilon
