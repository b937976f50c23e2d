// Message numbers: the entries of the message table by role. Every message
// that reports a failure is also the program's exit code after it, so these
// numbers are part of the program's interface to batch callers.
#pragma once
#include <cstdint>

namespace trevilon::msg {

// Titles and captions of the main screen.
constexpr uint8_t kSourceTitle = 1;
constexpr uint8_t kTargetTitle = 2;
constexpr uint8_t kLayoutCaption = 3;
constexpr uint8_t kSourceCaption = 4;
constexpr uint8_t kTargetFormatCaption = 5;
constexpr uint8_t kTargetCaption = 6;

// Words of the file manager.
constexpr uint8_t kSortCaption = 7;
constexpr uint8_t kDriveCaption = 8;
constexpr uint8_t kMaskCaption = 9;
constexpr uint8_t kSummaryWord1 = 10;
constexpr uint8_t kSummaryWord2 = 11;
constexpr uint8_t kFileListWord = 12;

// Words of the disk information lines.
constexpr uint8_t kInfoSectors = 13;
constexpr uint8_t kInfoCylinders = 14;
constexpr uint8_t kInfoSizeUnit = 15;

// Message box button words.
constexpr uint8_t kButtonConfirm = 17;
constexpr uint8_t kButtonCancel = 18;
constexpr uint8_t kButtonRetry = 19;
constexpr uint8_t kButtonIgnore = 20;

// Prompts and questions.
constexpr uint8_t kInsertSourceFirst = 21;
constexpr uint8_t kInsertTargetFirst = 22;
constexpr uint8_t kInsertSourceAgain = 23;
constexpr uint8_t kInsertTargetAgain = 24;
constexpr uint8_t kAbortQuestion = 25;
constexpr uint8_t kDeleteQuestion = 26;
constexpr uint8_t kCreateDirectoryQuestion = 27;

// Errors of the copy and format commands and of start-up.
constexpr uint8_t kSourceImageNotOpened = 28;
constexpr uint8_t kSourceNotAcceptable = 29;
constexpr uint8_t kDiskError = 30;
constexpr uint8_t kTargetImageNotCreated = 31;
constexpr uint8_t kDriveMissing = 32;
constexpr uint8_t kNotEnoughRoom = 33;
constexpr uint8_t kNoVga = 34;
constexpr uint8_t kFileListMemory = 35;
constexpr uint8_t kConvertedDataTooLarge = 36;
constexpr uint8_t kSeriesNeedsNumberedName = 37;
constexpr uint8_t kLayoutDiffers = 38;

// The error box and the disk errors.
constexpr uint8_t kErrorTitle = 39;
constexpr uint8_t kBadCommand = 40;
constexpr uint8_t kAddressMarkNotFound = 41;
constexpr uint8_t kWriteProtected = 42;
constexpr uint8_t kSectorNotFound = 43;
constexpr uint8_t kDmaOverrun = 44;
constexpr uint8_t kDmaBoundary = 45;
constexpr uint8_t kCrcError = 46;
constexpr uint8_t kControllerFailure = 47;
constexpr uint8_t kSeekFailed = 48;
constexpr uint8_t kDriveNotReady = 49;

// Captions of the format screen.
constexpr uint8_t kLabelCaption = 51;
constexpr uint8_t kSerialCaption = 52;
constexpr uint8_t kFormatSizeCaption = 53;
constexpr uint8_t kFormatDriveCaption = 54;
constexpr uint8_t kFormatLayoutCaption = 55;
constexpr uint8_t kFormatModeCaption = 56;
constexpr uint8_t kFormatTitle = 57;

// The configuration dialog and the launcher editor.
constexpr uint8_t kButtonLoad = 58;
constexpr uint8_t kButtonSave = 59;
constexpr uint8_t kConfigTitle = 60;
constexpr uint8_t kSettingsFileCaption = 61;
constexpr uint8_t kLanguageFileCaption = 62;
constexpr uint8_t kLauncherTitle = 63;
constexpr uint8_t kLauncherProgramCaption = 64;
constexpr uint8_t kLauncherNameCaption = 65;

// Settings and language files.
constexpr uint8_t kSettingsNotFound = 66;
constexpr uint8_t kLanguageNotFound = 67;
constexpr uint8_t kSettingsCorrupt = 68;
constexpr uint8_t kLanguageCorrupt = 69;
constexpr uint8_t kFileNotWritten = 70;

// Questions and confirmations.
constexpr uint8_t kTargetHoldsFiles = 71;
constexpr uint8_t kFilesSaved = 72;
constexpr uint8_t kCommandStored = 73;
constexpr uint8_t kTargetImageExists = 74;
constexpr uint8_t kDescriptionCaption = 75;

}  // namespace trevilon::msg
