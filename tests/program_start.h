// The program started as far as its main loop, in a program directory that
// holds the shipped files, for tests of the commands the main loop runs.
#pragma once
#include <filesystem>
#include <string>

#include "fdc/fdc_driver.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "gui/main_screen.h"
#include "machine/machine.h"
#include "platform/bios.h"

namespace testing_support {

#ifdef TREVILON_SOURCE_DIR
// C: and P: are `dir`, which receives TREVILON.INI, TREVILON.LNG and trevilon.dat.
inline machine::MachineConfig ProgramDirConfig(const std::string& dir) {
  for (const char* f : {"TREVILON.INI", "TREVILON.LNG"})
    std::filesystem::copy_file(std::string(TREVILON_SOURCE_DIR) + "/assets/" + f, dir + "/" + f);
  std::filesystem::copy_file(std::string(TREVILON_BINARY_DIR) + "/assets/trevilon.dat", dir + "/trevilon.dat");
  machine::MachineConfig c;
  c.dos.mounts = {{'C', dir}, {'P', dir}};
  c.dos.program_path = "P:\\TREVILON.EXE";
  return c;
}
#endif

// The start-up of RunProgram up to the main loop.
inline void StartToMainScreen() {
  trevilon::ParseCommandLine();
  trevilon::SaveInterruptVectors();
  trevilon::StartVideoMode = platform::bios::GetVideoMode();
  trevilon::LocateDriveAccessFlags();
  trevilon::InitProgram(trevilon::kInitFirstStart);
  trevilon::DetectDrives();
  trevilon::BuildMainScreen();
  trevilon::DrawMainCaptions();
  trevilon::SetScreenBlank(0);
}

}  // namespace testing_support
