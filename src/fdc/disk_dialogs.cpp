#include "fdc/disk_dialogs.h"

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/copy_state.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "platform/bios.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "state/format_screen_state.h"

namespace trevilon {

namespace {

constexpr uint16_t kButtonY = 315, kButtonW = 80, kButtonH = 25;
constexpr uint16_t kTextBandX = 168, kTextBandW = 304;
// Kept visible even with error messages switched off.
constexpr uint8_t kMessageAlwaysShown = msg::kFileListMemory;

uint32_t BiosTicks() { return platform::Peek32(platform::bios::kDataSegment, platform::bios::kTickCount); }

// The buttons of a prompt, left to right, by their option bits.
uint8_t BuildPromptRow(uint8_t options) {
  uint8_t captions[3];
  uint8_t n = 0;
  if (options & prompt::kConfirm) captions[n++] = msg::kButtonConfirm;
  if ((options & prompt::kRetry) && n < 3) captions[n++] = msg::kButtonRetry;
  if ((options & prompt::kIgnore) && n < 3) captions[n++] = msg::kButtonIgnore;
  if ((options & prompt::kCancel) && n < 3) captions[n++] = msg::kButtonCancel;
  if (n == 0) captions[n++] = msg::kButtonConfirm;
  const int c = (40 - (10 * n + 3 * (n - 1))) / 2 + 20;
  for (uint8_t i = 0; i < n; ++i) {
    ButtonRec& b = DiskDialogs.PromptButtons[i];
    b = ButtonRec{};
    b.X = uint16_t((c + 13 * i) * 8);
    b.Y = kButtonY;
    b.W = kButtonW;
    b.H = kButtonH;
    b.Style = 0;
    b.Id = uint8_t(i + 1);
    b.Caption = MessageTable[captions[i]];
  }
  LinkButtons(DiskDialogs.PromptButtons, n);
  DialogItem& row = DiskDialogs.PromptRow;
  row = DialogItem{};
  row.Kind = ButtonRow;
  row.Button = &DiskDialogs.PromptButtons[0];
  LinkItems(&row, 1);
  return n;
}

// Whether a disk already in the drive counts as the one asked for.
bool ProbeAtOnce(uint8_t options, const DialogItem* focus_before) {
  if (platform::In(fdcport::kDir) & kDirDiskChange) return true;
  if (DiskChangeMode == 2) return true;
  if (DiskChangeMode != 1 || CopyCount != 0) return false;
  const bool watches_source = (options & prompt::kWatchTarget) == 0;
  return SourceDrive != TargetDrive || watches_source || focus_before == &FormatButtons;
}

// READ ID started and left running: it ends only when a disk turns.
void StartProbe(uint8_t drive) {
  DiskDialogs.WatchState = kWatchReadId;
  IrqArrived = 0;
  CommandBuffer[1] = fdccmd::kReadId;
  CommandBuffer[2] = drive;
  FdcSendCommand(2);
}

// The number of a message by its text (0: none has it).
uint8_t MessageNumberOf(const std::string& text) {
  for (int n = 1; n <= kMessageCount; ++n)
    if (MessageText(n) == text) return uint8_t(n);
  return 0;
}

// The icon, the title and the text of message `number`'s box.
void DrawMessageBox(uint8_t icon, uint16_t icon_col, const std::string& title, const std::string& text,
                    uint16_t text_y, uint8_t number) {
  HideMouse();
  OpenMessageWindow();
  DrawSprite(icon, icon_col, 195);
  if (!title.empty()) DrawText(232, 208, 0, 9, title);
  DrawText(CenterX(kTextBandX, uint16_t(text.size()), kTextBandW), text_y, 0, 9, text);
  ShowMouse();
  platform::Shows(platform::Shown::kMessage, number, 0, 0, text);
}

}  // namespace

uint8_t DiskPrompt(uint8_t options) {
  const uint8_t buttons = BuildPromptRow(options);
  DialogItem& row = DiskDialogs.PromptRow;
  DialogItem* const focus_before = FocusItem;
  HideMouse();
  for (ButtonRec* b = row.Button;;) {
    DrawButton(*b, kButtonUp);
    b = b->Next;
    if (b == row.Button) break;
  }
  SetFocus(&row, &row);
  ShowMouse();

  Beep();
  WaitRelease();

  const bool watch_target = (options & prompt::kWatchTarget) != 0;
  const uint8_t drive = watch_target ? TargetDrive : SourceDrive;
  uint32_t deadline = 0;
  DiskDialogs.WatchState = kWatchOff;
  if ((options & (prompt::kWatchSource | prompt::kWatchTarget)) && drive < 2) {
    // Stepping out and back clears the change line of a disk already in.
    PrepareDrive(drive, 0, 0, 1);
    DiskDialogs.WatchState = kWatchChangeLine;
    deadline = BiosTicks() + kWatchTicks;
    platform::DiskWanted(drive);
  }
  // The captions go with it, for a host that offers the buttons by name.
  std::string captions;
  for (uint8_t i = 0; i < buttons; ++i)
    captions += (i ? "|" : "") + CaptionText(DiskDialogs.PromptButtons[i].Caption);
  platform::Shows(platform::Shown::kPrompt, options, DiskDialogs.WatchState != kWatchOff ? drive : 0xFF, 0,
                  captions);

  uint8_t result = 0;
  while (result == 0) {
    DialogPoll();
    if (DiskDialogs.WatchState != kWatchOff) {
      MotorOn(drive);
      if (BiosTicks() > deadline) {
        MotorsOff();
        DiskDialogs.WatchState = kWatchOff;
      }
    }
    if (DiskDialogs.WatchState == kWatchChangeLine && ProbeAtOnce(options, focus_before)) StartProbe(drive);
    if (DiskDialogs.WatchState == kWatchReadId &&
        (platform::In(fdcport::kMsr) & msr::kResultByte) == msr::kResultByte) {
      // Any end of READ ID means a disk is turning; the bytes do not matter.
      FdcReadResult(7);
      result = 1;
    }
    if (ChangedItem == &row) result = row.Button->Id;
    if (LastKey == keys::kEsc) result = kPromptEscape;
  }
  FocusItem = focus_before;
  std::string caption;
  if (result >= 1 && result <= 3) caption = CaptionText(DiskDialogs.PromptButtons[result - 1].Caption);
  platform::Shows(platform::Shown::kAnswer, result, 0, 0, caption);
  return result;
}

uint8_t ErrorMessageNumber(uint8_t code) {
  switch (code) {
    case kDiskErrBadCommand: return msg::kBadCommand;
    case kDiskErrAddressMark: return msg::kAddressMarkNotFound;
    case kDiskErrWriteProtect: return msg::kWriteProtected;
    case kDiskErrNotFound: return msg::kSectorNotFound;
    case kDiskErrOverrun: return msg::kDmaOverrun;
    case kDiskErrDmaBoundary: return msg::kDmaBoundary;
    case kDiskErrCrc: return msg::kCrcError;
    case kDiskErrController: return msg::kControllerFailure;
    case kDiskErrSeek: return msg::kSeekFailed;
    case kDiskErrTimeout: return msg::kDriveNotReady;
    default: return code;
  }
}

void ShowDiskError(uint8_t message) {
  LastError = message;
  MotorsOff();
  if (ShowErrorMessages == 0 && message != kMessageAlwaysShown) {
    UserAbort = 1;
    return;
  }
  if (message == msg::kConvertedDataTooLarge)
    DrawMessageBox(sprite::kWarningIcon, 21, MessageText(msg::kErrorTitle), MessageText(message), 256, message);
  else
    DrawMessageBox(sprite::kErrorIcon, 23, MessageText(msg::kErrorTitle), MessageText(message), 256, message);

  // Errors that ignoring cannot get past offer retry and cancel only.
  if (message == msg::kDiskError || message == msg::kWriteProtected || message == msg::kControllerFailure ||
      message == msg::kDriveNotReady) {
    if (DiskPrompt(prompt::kRetry | prompt::kCancel) != 1) UserAbort = 1;
  } else if (message >= msg::kBadCommand && message <= msg::kDriveNotReady) {
    switch (DiskPrompt(prompt::kRetry | prompt::kIgnore | prompt::kCancel)) {
      case 2: FdcStatus = kFdcOk; break;
      case 3:
      case kPromptEscape: UserAbort = 1; break;
      default: break;
    }
  } else {
    DiskPrompt(prompt::kConfirm);
  }
  CloseMessageWindow();
}

uint8_t AskUser(const std::string& text, uint8_t options) {
  DrawMessageBox(sprite::kQuestionIcon, 23, "", text, 240, MessageNumberOf(text));
  uint8_t result = DiskPrompt(options);
  CloseMessageWindow();
  return result;
}

void HandleDiskError(uint8_t drive, uint8_t cylinder, uint8_t slot) {
  ShowMouse();
  // Where the controller stopped, when it got as far as a result.
  const uint16_t sector = FdcStatus == kFdcError ? uint16_t(ResultBuffer[5] << 8 | ResultBuffer[6]) : 0;
  const uint8_t message = ErrorMessageNumber(DiskErrorCode());
  const bool asked = ShowErrorMessages != 0;
  ShowDiskError(message);
  const uint8_t status = FdcStatus;
  // 0 retry, 1 ignore, 2 cancel, 3 stopped without a word (no error boxes).
  const uint16_t chosen = UserAbort ? (asked ? 2 : 3) : status == kFdcOk ? 1 : 0;
  platform::Shows(platform::Shown::kSectorError, uint16_t(drive << 8 | cylinder), sector,
                  uint16_t(chosen << 8 | message), MessageText(message));
  if (UserAbort == 0) PrepareDrive(drive, cylinder, 500, 0);
  SelectDriveFormat(slot);
  // The re-preparation must not hide the error from the caller's retry loop.
  FdcStatus = status;
  HideMouse();
}

bool CheckUserAbort(uint8_t slot) {
  ReadKey();
  if (LastKey != keys::kEsc) return false;
  MotorsOff();
  const uint8_t drive = slot == 0 ? SourceDrive : TargetDrive;
  ShowMouse();
  bool aborted = false;
  if (AskUser(MessageText(msg::kAbortQuestion), prompt::kConfirm | prompt::kCancel) == 1) {
    UserAbort = 1;
    LastError = kErrorCancelled;
    aborted = true;
  } else if (drive < 2) {
    PrepareDrive(drive, 0, 500, 0);
    SelectDriveFormat(slot);
  }
  HideMouse();
  return aborted;
}

}  // namespace trevilon
