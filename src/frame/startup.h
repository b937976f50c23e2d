// Start-up, command line and shutdown: from the DOS command line to the main
// loop and back, ending with the exit code of the last operation.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

struct FrameState {
  std::string ProgramDir;
  std::string SettingsFileEdit = "TREVILON.INI";
  std::string LanguageFileEdit = "TREVILON.LNG";
  std::string SettingsFileName;
  std::string LanguageFileName;
  uint8_t SoundMode = 0;
  uint8_t DiskSpeed = 3;
  uint8_t DiskChangeMode = 0;
  uint8_t ShowErrorMessages = 1;
  uint8_t AutostartMode = 0;
  uint8_t StartVideoMode = 0;
  uint8_t DriveType[3] = {0, 0, 0};
  uint16_t LastError = 0;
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

constexpr int kInternalRevision = 10;

// Modes of InitProgram.
constexpr uint8_t kInitFirstStart = 0;
constexpr uint8_t kInitAfterProgram = 1;
constexpr uint8_t kInitAfterCopyProgram = 3;

void ParseCommandLine();
void PrintUsage(bool advanced);
void InitProgram(uint8_t mode);
void DetectDrives();
// Shutdown: memory, drives, vectors, exit with `LastError`.
[[noreturn]] void Shutdown();

// The main program: start-up, main loop, shutdown. Does not return.
[[noreturn]] void RunProgram();

// Puts every subsystem's program-wide state back to its start values.
void ResetProgramState();

}  // namespace trevilon
