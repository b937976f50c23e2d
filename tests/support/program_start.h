// The program started as far as its main loop (in a program directory such
// as frame/program_dir.h makes), for tests of the commands the main loop runs.
#pragma once
#include "fdc/fdc_driver.h"
#include "filemanager/file_manager.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "machine/machine.h"
#include "platform/bios.h"
#include "screens/main_screen.h"

namespace testing_support {

// The start-up of RunProgram up to the main loop.
inline void StartToMainScreen() {
  trevilon::ParseCommandLine();
  trevilon::SaveInterruptVectors();
  trevilon::StartVideoMode = platform::bios::GetVideoMode();
  trevilon::LocateDriveAccessFlags();
  trevilon::InitProgram(trevilon::kInitFirstStart);
  trevilon::DetectDrives();
  trevilon::BuildMainScreen();
  trevilon::LinkFileManagerScreen();
  trevilon::DrawMainCaptions();
  trevilon::SetScreenBlank(0);
}

}  // namespace testing_support
