// The configuration dialog (main command 6): two file-name fields, for a
// settings file and a language file, and the buttons load, save and cancel.
// Loading makes the named files the files in use; saving writes the current
// settings and texts into the named files (comments and layout of the file
// kept). An emptied field leaves its file out.
//
// A load that fails leaves everything in use as it was: a settings file
// that turns out corrupt puts back the settings as they stood before the
// load (also those changed on the screens since the last load), and a
// corrupt language file is replaced by the previous one before the error is
// shown in it. A save writes a new file beside the target and puts it in the
// target's place only when it is complete (config_reader.h), so a save that
// fails (message 70) leaves the old file as it was.
#pragma once
#include <cstdint>

namespace trevilon {

// Button ids of the dialog, and the action of Escape.
namespace configaction {
constexpr uint8_t kLoad = 1, kSave = 2, kCancel = 3, kEscape = 4;
}  // namespace configaction

void ConfigDialog();
// The two actions with the file names of SettingsFileEdit and
// LanguageFileEdit, as the buttons run them.
void ConfigLoad();
void ConfigSave();

}  // namespace trevilon
