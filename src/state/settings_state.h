// The values of the settings file, kept where the screens will take them
// from. The screens (main screen, format screen, file manager) bind their
// items to these fields when they are built: a radio group selects the radio
// whose id a *Choice/*Field/*Order/*Size/*Layout/*Mode field holds, a check
// group's checks mirror Settings.CopyOptions and Settings.FormatOptions, and the edit fields
// show the *Text fields. The settings file is read into these fields and
// saved from them, so the screens and the file always agree.
//
// The drive selections, sound, disk speed and lamp colours are program-wide
// variables of their own subsystems: SourceDrive, TargetDrive (geometry_state.h),
// FormatDrive (format_state.h), SoundMode, DiskSpeed (frame_state.h)
// and PaletteVariant (gui/graphics.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/dos_limits.h"

namespace trevilon {

constexpr int kCopyOptionCount = 11;
constexpr int kFormatOptionCount = 8;
constexpr int kCommandLineCount = 5;

// Longest texts the fields hold (those of the edit fields they feed).
constexpr size_t kImageNameMax = platform::dos::kPathChars;  // Settings.SourceFileText, Settings.TargetFileText
constexpr size_t kMaskTextMax = 150;
constexpr size_t kDirectoryMax = 79;     // FileManagerDir
constexpr size_t kCommandLineMax = 79;
constexpr size_t kLabelTextMax = 22;
constexpr size_t kSerialTextMax = 10;
constexpr size_t kDescriptionMax = 80;

// The keys of the settings file. Runs of keys hold one value each of a list
// (the copy and format options, the command lines), from the key named.
namespace settingskey {
constexpr int16_t kLayout = 1, kSourceDrive = 2, kSourceFile = 3;
constexpr int16_t kTargetFormat = 11, kTargetDrive = 12, kTargetFile = 13;
constexpr int16_t kCopyOptions = 21;  // to 31
constexpr int16_t kSortField = 41, kSortOrder = 43, kMask = 45, kFileManagerDir = 50;
constexpr int16_t kCommandLines = 55;  // to 59
constexpr int16_t kFormatDrive = 71, kFormatSize = 73, kFormatLayout = 75, kFormatMode = 77;
constexpr int16_t kLabel = 80, kSerial = 82, kFormatCommand = 84;
constexpr int16_t kFormatOptions = 86;  // to 93
constexpr int16_t kDescription = 101, kCopyCommand = 111;
constexpr int16_t kSound = 121, kDiskSpeed = 131, kPalette = 141;
}  // namespace settingskey

struct SettingsState {
  // Selected radio ids, 1-based in screen order; 0 = no radio selected yet.
  uint8_t LayoutChoice = 0;         // LayoutGroup: 1 normal, 2 extra-sector layout
  uint8_t TargetFormatChoice = 0;   // TargetFormatGroup: as source, 2.88 MB ... 360 KB
  uint8_t SortField = 0;            // SortFieldGroup
  uint8_t SortOrder = 0;            // SortOrderGroup: 1 ascending, 2 descending
  uint8_t FormatSize = 0;           // FormatSizeGroup: 2.88 MB ... 360 KB
  uint8_t FormatLayout = 0;         // FormatLayoutGroup
  uint8_t FormatMode = 0;           // FormatModeGroup: the four modes in order
  // Checked flags (0 or 1) of OptionsGroup and FormatOptionsGroup.
  std::array<uint8_t, kCopyOptionCount> CopyOptions{};
  std::array<uint8_t, kFormatOptionCount> FormatOptions{};
  std::string SourceFileText;       // SourceFileEdit
  std::string TargetFileText;       // TargetFileEdit
  std::string MaskText;             // MaskEdit
  std::string FileManagerDir;
  std::array<std::string, kCommandLineCount> CommandLines;
  std::string LabelText;            // LabelEdit
  std::string SerialText;           // SerialEdit
  std::string DefaultDescription;
  // Which command line (1 to 5) runs after a format or a copy; 0 = none.
  uint8_t FormatCommandChoice = 0;
  uint8_t CopyCommandChoice = 0;
  bool operator==(const SettingsState&) const = default;
};
inline SettingsState Settings;
inline std::string& FileManagerDir = Settings.FileManagerDir;
inline auto& CommandLines = Settings.CommandLines;
inline std::string& DefaultDescription = Settings.DefaultDescription;
inline uint8_t& FormatCommandChoice = Settings.FormatCommandChoice;
inline uint8_t& CopyCommandChoice = Settings.CopyCommandChoice;

}  // namespace trevilon
