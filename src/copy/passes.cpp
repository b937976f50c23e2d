#include "copy/passes.h"

#include "config/message_numbers.h"
#include "config/messages.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/source_analysis.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_format.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "gui/drive_bay.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "platform/ports.h"
#include "screens/main_screen.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

constexpr uint8_t kProgressColour = 14;
constexpr uint8_t kNoticeIcon = 16;
constexpr uint16_t kNoticeIconCol = 23, kNoticeIconY = 195, kNoticeTextY = 240;
constexpr uint16_t kTextBandX = 168, kTextBandW = 304;
constexpr uint8_t kBootReadSectors = 40;  // sector 1 is found whatever the format
constexpr uint16_t kMotorSpinUpMs = 500;
constexpr uint8_t kSt1MissingAddressMark = 0x01;

uint8_t BootSectorsPerTrack() { return platform::Peek8(DmaBuffer, bootsec::kTrackSectors); }

// The successor of sector r on a track of n sectors.
uint8_t NextSector(uint8_t r, uint8_t n) { return r >= n ? 1 : uint8_t(r + 1); }

void AdvanceProgress(uint8_t side, uint8_t cylinder) {
  DrawProgress(side, cylinder, side == 0 ? SourceCylinders : TargetCylinders, kProgressColour);
  ShowCylinderHead(side, cylinder, 0);
}

void ShowPromptText(uint8_t slot) {
  uint8_t message;
  if (slot == kSlotSource) message = CopyCount > 0 ? msg::kInsertSourceAgain : msg::kInsertSourceFirst;
  else message = CopyCount > 0 ? msg::kInsertTargetAgain : msg::kInsertTargetFirst;
  const std::string text = MessageText(message);
  HideMouse();
  OpenMessageWindow();
  DrawSprite(kNoticeIcon, kNoticeIconCol, kNoticeIconY);
  DrawText(CenterX(kTextBandX, uint16_t(text.size()), kTextBandW), kNoticeTextY, 0, 9, text);
  platform::Shows(platform::Shown::kMessage, message, 0, 0, text);
}

// Step 2.3 of the prompt: the target's rate from the format it gets, its
// boot sector, and with WarnIfTargetUsed whether it holds files.
void ExamineTarget(uint8_t drive, uint8_t& per_head) {
  TargetDataRate = TargetRateFor(TargetMedia, StdSectors, DriveType[drive & 1], DataRate);
  DataRate = TargetDataRate;
  platform::Out(fdcport::kCcr, DataRate);
  IoDelay();
  ReadBootSector(drive);
  if (FdcStatus != kFdcOk && (ResultBuffer[2] & kSt1MissingAddressMark)) per_head = 0;
  if (!WarnIfTargetUsed.Checked) return;
  if (FdcStatus != kFdcOk) ProbeDataRate(drive);
  if (FdcStatus != kFdcOk) return;
  const uint8_t sectors = BootSectorsPerTrack();
  if (sectors == 0 || uint32_t(sectors) * 1024 > kTrackBufferBytes) return;
  DmaMode = kDmaModeRead;
  ShowProgress = 0;
  StoreStepDone = 1;
  StartSector = 1;
  TrackSectors = sectors;
  TransferCylinder(drive, 0);
  if (FdcStatus == kFdcOk) Passes.TargetHasFiles = RootHasFiles() ? 1 : 0;
}

// The sequential-ID test: three IDs, head 0, head 1, head 1. Sectors that
// do not follow each other on the track mean the disk is read head by head.
void TestSectorOrder(uint8_t drive, uint8_t& per_head) {
  uint8_t r[3];
  for (uint8_t i = 0; i < 3; ++i) {
    if (!FdcReadId(drive, i == 0 ? 0 : 1)) return;
    r[i] = ResultBuffer[6];
  }
  if (r[0] == r[1] || r[2] != NextSector(r[1], BootSectorsPerTrack())) per_head = 1;
}

bool SourceIsDrive() { return SourceDrive != kImageFileDrive; }
bool TargetIsDrive() { return TargetDrive != kImageFileDrive; }

// The store step of the write pass stops at the last stored cylinder.
bool FetchPending() { return CylindersMoved < Passes.CylindersToFetch; }

void SayCylinderDone(uint8_t drive, uint8_t cylinder, uint8_t did) {
  platform::Shows(platform::Shown::kCylinderDone, drive, cylinder, did);
}

}  // namespace

void StoreStep() { StoreCylinder(); }

void SayPassOver(uint8_t drive, bool ok) {
  const uint8_t how = ok                             ? platform::kEndedDone
                      : LastError == kErrorCancelled ? platform::kEndedCancelled
                                                     : platform::kEndedFailed;
  platform::Shows(platform::Shown::kDiskDone, drive, how);
}

void FetchStep() {
  if (FetchPending()) FetchCylinder();
  else StoreStepDone = 1;
}

bool RootHasFiles() {
  const uint32_t start = uint32_t(platform::Peek16(DmaBuffer, bootsec::kFatSectors)) * 1024 + kSectorBytes;
  const uint32_t end = start + uint32_t(platform::Peek16(DmaBuffer, bootsec::kRootEntries)) * dirent::kBytes;
  for (uint32_t off = start; off < end && off + dirent::kBytes <= kTrackBufferBytes; off += dirent::kBytes) {
    if (platform::Peek8(DmaBuffer, uint16_t(off)) == dirent::kFree) continue;
    if (!(platform::Peek8(DmaBuffer, uint16_t(off + dirent::kAttribute)) & kAttrVolumeLabel)) return true;
  }
  return false;
}

bool PromptForDisk(uint8_t slot) {
  const uint8_t drive = slot == kSlotSource ? SourceDrive : TargetDrive;
  ShowPromptText(slot);
  uint8_t per_head = 0;
  Passes.TargetHasFiles = 0;
  uint8_t state = kPromptWaiting;
  uint8_t options = prompt::kConfirm | prompt::kCancel;
  if (StartOnDiskChange.Checked) options |= slot == kSlotSource ? prompt::kWatchSource : prompt::kWatchTarget;
  while (state == kPromptWaiting) {
    const uint8_t answer = DiskPrompt(options);
    if (answer != 1) {
      // Escape closes the prompt as Cancel does.
      state = kPromptCancelled;
      break;
    }
    WindowsCriticalSection(CriticalSection::kEnter);
    RwGap = kGapSmall;
    TrackSectors = kBootReadSectors;
    PrepareDrive(drive, 0, 0, 0);
    if (slot == kSlotTarget) {
      ExamineTarget(drive, per_head);
    } else {
      ProbeDataRate(drive);
      SourceDataRate = DataRate;
    }
    if (FdcStatus != kFdcTimeout) state = kPromptDiskPresent;
    if (FdcStatus == kFdcOk) TestSectorOrder(drive, per_head);
    WindowsCriticalSection(CriticalSection::kLeave);
  }
  CloseMessageWindow();
  ShowMouse();
  if (slot == kSlotSource) SourcePerHead = per_head;
  else TargetPerHead = per_head;
  if (state != kPromptCancelled && Passes.TargetHasFiles &&
      AskUser(MessageText(msg::kTargetHoldsFiles), prompt::kConfirm | prompt::kCancel) != 1)
    state = kPromptCancelled;
  if (FormatTarget.Checked) TargetPerHead = 1;
  if (state == kPromptCancelled) {
    LastError = kErrorCancelled;
    return false;
  }
  return true;
}

void ReadSourceCylinder(uint8_t drive, uint8_t cylinder) {
  for (;;) {
    DmaMode = kDmaModeRead;
    if (SourcePerHead == 0) {
      TransferCylinder(drive, cylinder);
    } else {
      StartSector = 1;
      TransferTrack(drive, cylinder, 0);
      if (FdcStatus == kFdcOk) TransferTrack(drive, cylinder, 1);
    }
    WindowsCriticalSection(CriticalSection::kLeave);
    if (FdcStatus == kFdcOk) {
      SayCylinderDone(drive, cylinder, platform::kDidRead);
      return;
    }
    // The previous cylinder must reach the store before anything is retried.
    StoreCylinder();
    if (FdcStatus == kFdcTimeout) {
      HandleDiskError(drive, cylinder, kSlotSource);
    } else {
      // Sector by sector; Ignore leaves the failing sector as the controller
      // left it and goes on with the next one.
      DmaMode = kDmaModeRead;
      for (uint8_t s = 1; s <= SourceSectors; ++s) {
        if (CheckUserAbort(kSlotSource)) return;
        for (uint8_t head = 0; head < 2; ++head) {
          ReadSector(drive, cylinder, head, s);
          while (FdcStatus != kFdcOk) {
            HandleDiskError(drive, cylinder, kSlotSource);
            if (UserAbort) return;
            if (FdcStatus == kFdcOk) break;
            DmaMode = kDmaModeRead;
            ReadSector(drive, cylinder, head, s);
          }
        }
      }
    }
    // Read sector by sector, with what failed ignored.
    if (FdcStatus == kFdcOk && !UserAbort) SayCylinderDone(drive, cylinder, platform::kDidRead);
    if (FdcStatus == kFdcOk || UserAbort) return;
  }
}

void WriteTargetCylinder(uint8_t drive, uint8_t cylinder) {
  const uint8_t s = CylinderStatus[cylinder];
  for (;;) {
    // What each head had done without an error, for the host.
    uint8_t done[2] = {0, 0};
    DmaMode = kDmaModeWrite;
    ShowProgress = 1;
    if (TargetPerHead == 0) {
      if (s > 0) {
        TransferCylinder(drive, cylinder);
        if (FdcStatus == kFdcOk) done[0] = done[1] = platform::kDidWrite;
        if (VerifyWrites.Checked && FdcStatus == kFdcOk) {
          StartSector = AdvanceSector(StartSector, 1, TargetSectors);
          ShowProgress = 0;
          DmaMode = kDmaModeRead;
          platform::Shows(platform::Shown::kTrack, platform::kShownVerifying, cylinder, 0);
          TransferCylinder(drive, cylinder);
          if (FdcStatus == kFdcOk) done[0] = done[1] = platform::kDidWrite | platform::kDidVerify;
        }
      }
    } else {
      StartSector = 1;
      for (uint8_t head = 0; head < 2; ++head) {
        if (FormatTarget.Checked) {
          FormatTrack(drive, cylinder, head);
          if (FdcStatus == kFdcOk) done[head] |= platform::kDidFormat;
        }
        if (s > 0) {
          DmaMode = kDmaModeWrite;
          platform::Shows(platform::Shown::kTrack, platform::kShownWriting, cylinder, head);
          TransferTrack(drive, cylinder, head);
          if (FdcStatus == kFdcOk) done[head] |= platform::kDidWrite;
        }
        if (VerifyWrites.Checked && FdcStatus == kFdcOk && (FormatTarget.Checked || s > 0)) {
          ShowProgress = 0;
          DmaMode = kDmaModeRead;
          platform::Shows(platform::Shown::kTrack, platform::kShownVerifying, cylinder, head);
          TransferTrack(drive, cylinder, head);
          if (FdcStatus == kFdcOk) done[head] |= platform::kDidVerify;
          ShowProgress = 1;
          DmaMode = kDmaModeWrite;
        }
      }
    }
    WindowsCriticalSection(CriticalSection::kLeave);
    if (s == 0 && !FormatTarget.Checked) AdvanceProgress(1, cylinder);
    if (FdcStatus != kFdcOk) {
      if (s > 0 && StoreStepDone == 0) FetchStep();
      const uint8_t code = DiskErrorCode();
      if (TargetPerHead == 0 && code != kDiskErrTimeout && code != kDiskErrWriteProtect) {
        // A target that cannot take the cylinder whole is formatted head by
        // head from here on, without a word to the user.
        FormatTarget.Checked = true;
        TargetPerHead = 1;
      } else {
        HandleDiskError(drive, cylinder, kSlotTarget);
      }
    }
    // A cylinder with nothing to write and nothing to format was not touched.
    if (FdcStatus == kFdcOk && !UserAbort && (s > 0 || FormatTarget.Checked))
      SayCylinderDone(drive, cylinder, uint8_t(done[0] & done[1]));
    if (FdcStatus == kFdcOk || UserAbort) return;
  }
}

bool ReadPass() {
  HideMouse();
  ShowProgress = 1;
  StoreStepDone = 0;
  TrackOps.StoreWork = StoreStep;
  Passes.CylindersToFetch = 1;
  if (SourceIsDrive()) {
    WindowsCriticalSection(CriticalSection::kEnter);
    SelectDriveFormat(kSlotSource);
    if (SourceDrive != TargetDrive) MotorOn(SourceDrive);
    StartSector = FdcReadId(SourceDrive, 0) ? ResultBuffer[6] : 1;
    WindowsCriticalSection(CriticalSection::kLeave);
  }
  bool ok = true;
  for (uint8_t c = 1; c < SourceCylinders && ok; ++c) {
    if (CheckUserAbort(kSlotSource)) {
      ok = false;
      break;
    }
    StartSector = AdvanceSector(StartSector, SkewAdvance, SourceSectors);
    if (CylinderStatus[c] != 0) {
      if (SourceIsDrive()) {
        WindowsCriticalSection(CriticalSection::kEnter);
        FdcSeek(SourceDrive, c);
        ReadSourceCylinder(SourceDrive, c);
        if (UserAbort) ok = false;
        // The transfer stores the previous cylinder while it runs; one that
        // ended early has not.
        StoreCylinder();
      } else {
        StoreCylinder();
        AdvanceProgress(0, c);
        if (!ReadImageCylinder(c)) {
          ShowDiskError(msg::kSourceNotAcceptable);
          ok = false;
        } else {
          SayCylinderDone(kImageFileDrive, c, platform::kDidRead);
        }
      }
      if (ReportStoreFailure()) ok = false;
      if (!ok) break;
      SwapTrackBuffers();
      StoreStepDone = 0;
      ++Passes.CylindersToFetch;
    } else {
      AdvanceProgress(0, c);
      if (!SourceIsDrive() && CylinderStored[c] != 0 && !SkipImageCylinder()) {
        ShowDiskError(msg::kSourceNotAcceptable);
        ok = false;
      }
    }
  }
  if (ok) {
    StoreCylinder();
    if (ReportStoreFailure()) ok = false;
  }
  TrackOps.StoreWork = nullptr;
  DrawDrivePicture(SourceDrive, false, 0);
  ShowMouse();
  SayPassOver(SourceDrive, ok);
  return ok;
}

bool WritePass() {
  StartSector = 1;
  SkewFormat = SkewFormatCheck.Checked ? 1 : 0;
  if (TargetIsDrive()) {
    WindowsCriticalSection(CriticalSection::kEnter);
    SelectDriveFormat(kSlotTarget);
    MotorOn(TargetDrive);
    Delay(kMotorSpinUpMs);
    StartSector = FdcReadId(TargetDrive, 0) ? ResultBuffer[6] : 1;
    WindowsCriticalSection(CriticalSection::kLeave);
    StartSector = AdvanceSector(StartSector, 1, TargetSectors);
  }
  if (TrackStore.RelayoutFetch) {
    // Re-laid out, the store yields one assembled cylinder for every target
    // cylinder that is written.
    Passes.CylindersToFetch = 0;
    for (uint8_t c = 0; c < TargetCylinders; ++c)
      Passes.CylindersToFetch = uint8_t(Passes.CylindersToFetch + (CylinderStatus[c] != 0));
  }
  TrackOps.StoreWork = FetchStep;
  StoreStepDone = 0;
  FetchStep();
  bool ok = !ReportStoreFailure();
  for (uint8_t c = 0; c < TargetCylinders && ok; ++c) {
    if (CheckUserAbort(kSlotTarget)) {
      if (!TargetIsDrive()) DeleteTargetImage();
      ok = false;
      break;
    }
    const uint8_t s = CylinderStatus[c];
    if (!TargetIsDrive()) {
      AdvanceProgress(1, c);
      if (s != 0) {
        StoreStepDone = 0;
        if (!WriteImageCylinder(c)) {
          ShowDiskError(msg::kNotEnoughRoom);
          DeleteTargetImage();
          ok = false;
          break;
        }
        SayCylinderDone(kImageFileDrive, c, platform::kDidWrite);
        FetchStep();
      }
    } else {
      WindowsCriticalSection(CriticalSection::kEnter);
      if (s != 0 || FormatTarget.Checked) FdcSeek(TargetDrive, c);
      if (s != 0) {
        SwapTrackBuffers();
        StoreStepDone = 0;
      } else {
        StoreStepDone = 1;
      }
      WriteTargetCylinder(TargetDrive, c);
      if (UserAbort) ok = false;
      if (s != 0) FetchStep();
      StartSector = AdvanceSector(StartSector, SkewAdvance, TargetSectors);
    }
    if (ReportStoreFailure()) {
      if (!TargetIsDrive()) DeleteTargetImage();
      ok = false;
    }
  }
  TrackOps.StoreWork = nullptr;
  SayPassOver(TargetDrive, ok);
  return ok;
}

}  // namespace trevilon
