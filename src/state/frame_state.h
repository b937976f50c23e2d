// Program-wide state of the frame: where the program lives and which files
// it reads, the start-up switches, the drive types found at start-up and the
// result of the last operation (`LastError`, the exit code). Every subsystem
// reads some of it; including this header brings no start-up code along.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

// The exit code of a start-up failure whose text has no message number (a
// numbered one ends with its number, as every reported failure does).
constexpr uint8_t kExitUnnumberedFailure = 1;

// `SoundMode` values: off or on from the settings, or forced by /S- or /S+
// (start-up takes the forced value down to off or on).
constexpr uint8_t kSoundOff = 0, kSoundOn = 1, kSoundForcedOff = 2, kSoundForcedOn = 3;
constexpr uint8_t kSoundForced = kSoundForcedOff;  // forced values start here

// `DiskSpeed`: fast (/+), normal, slow (/-), and the value /0 sets until
// start-up takes it back to normal (the settings file cannot change it then).
constexpr uint8_t kDiskSpeedFast = 2, kDiskSpeedNormal = 3, kDiskSpeedSlow = 4, kDiskSpeedNormalSwitch = 5;

// `AutostartMode` values (switches /AC and /AF).
constexpr uint8_t kAutostartNone = 0, kAutostartCopy = 1, kAutostartFormat = 2;

// `LastError` after an abort the user confirmed.
constexpr uint16_t kErrorCancelled = 0xFF;

// How InitProgram rebuilds the program: at the first start, after a
// program run by the DOS shell, after a user command line following a copy
// (the image store survives).
constexpr uint8_t kInitFirstStart = 0;
constexpr uint8_t kInitAfterProgram = 1;
constexpr uint8_t kInitAfterCopyProgram = 3;

struct FrameState {
  std::string ProgramDir;
  std::string SettingsFileEdit = "TREVILON.INI";
  std::string LanguageFileEdit = "TREVILON.LNG";
  std::string SettingsFileName;
  std::string LanguageFileName;
  uint8_t SoundMode = 0;
  uint8_t DiskSpeed = kDiskSpeedNormal;
  uint8_t DiskChangeMode = 0;
  uint8_t ShowErrorMessages = 1;
  uint8_t AutostartMode = 0;
  uint8_t StartVideoMode = 0;
  // `FormatCode` of drives A: and B: (0 = none) and of the image-file
  // pseudo-drive, by `SourceDrive`/`TargetDrive` number.
  uint8_t DriveType[3] = {0, 0, 0};
  uint16_t LastError = 0;
  bool operator==(const FrameState&) const = default;
};
inline FrameState Frame;
inline std::string& ProgramDir = Frame.ProgramDir;
inline std::string& SettingsFileEdit = Frame.SettingsFileEdit;
inline std::string& LanguageFileEdit = Frame.LanguageFileEdit;
inline std::string& SettingsFileName = Frame.SettingsFileName;
inline std::string& LanguageFileName = Frame.LanguageFileName;
inline uint8_t& SoundMode = Frame.SoundMode;
inline uint8_t& DiskSpeed = Frame.DiskSpeed;
inline uint8_t& DiskChangeMode = Frame.DiskChangeMode;
inline uint8_t& ShowErrorMessages = Frame.ShowErrorMessages;
inline uint8_t& AutostartMode = Frame.AutostartMode;
inline uint8_t& StartVideoMode = Frame.StartVideoMode;
inline auto& DriveType = Frame.DriveType;
inline uint16_t& LastError = Frame.LastError;

}  // namespace trevilon
