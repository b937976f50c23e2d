// The file manager and program launcher: a full-screen panel over the main
// screen that lists any drive and directory, takes image files as the copy's
// source or target, deletes files, describes images, and runs the five user
// command lines with the drive, directory and file filled in. Activating a
// program file opens the launcher editor, which puts that program and a
// caption on one of the command buttons.
//
// Use: LinkFileManagerScreen() with the other screens (it links the rings,
// registers the captions and normalises `FileManagerDir`); FileManager()
// runs the panel until it is closed and returns to the main screen.
// SaveMainArea/RestoreMainArea keep the screen under any full-screen panel.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "state/file_manager_state.h"

namespace trevilon {

// Rings, records, captions and presets from the settings; normalises
// `FileManagerDir` and selects its drive in `DriveGroup`.
void LinkFileManagerScreen();
// The steps that make a setting into a full directory path without a
// trailing backslash (C: for a root), and the drive radio selected for it.
void NormaliseFileManagerDir();

// Main command 4.
void FileManager();
// Assigns the program at `path` and a caption to one of the command buttons.
void LauncherEditor(const std::string& path);
// What activating any other file opens: the copy's image description
// dialog, which the start-up sets (the copy sits above the file manager,
// whose listing its dialog updates).
inline void (*DescribeImageFile)(const std::string& path) = nullptr;

// The screen under a full-screen panel: lines 20..348 to video memory beyond
// the visible screen, lines 349..471 to `BufferB`.
void SaveMainArea();
void RestoreMainArea();

// The line the command button Id (1..5) runs, with %d, %p and %f filled in
// (empty when its command line is empty). Exposed for tests.
std::string CommandButtonLine(uint8_t id);
// Whether command line `id` would hand a tool a name it could take for
// another file or a pattern: the selected entry's for "%f", or a directory
// holding wildcard characters for "%f" and "%p". Such a line is not run.
bool CommandNamesUnsafeEntry(uint8_t id);

}  // namespace trevilon
