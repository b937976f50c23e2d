// The copy command: reads a source (drive A:, B: or an image file) once into
// the image store and writes it to as many targets as the options ask for —
// further copies of the same source, a new source for each copy, a user
// command line after each copy — and keeps the counters and the working
// image names of the series. It also draws the information lines of the
// source and target panels.
//
// Use (main loop): CopyCount, SourceNumber, TargetNumber, UserAbort := 0,
// SaveMainOptions, then CopyCommand until it ends as the copy wrapper says;
// afterwards close both image files and delete the temporary file.
#pragma once
#include "state/copy_state.h"
#include <cstdint>
#include <string>

namespace trevilon {


// Panel sides of the information lines.
constexpr uint8_t kSourceSide = 0, kTargetSide = 1;

void CopyCommand();
// The three information lines of a panel; ClearDiskInfo (0) clears both
// panels, (1) only the target's.
void ShowDiskInfo(uint8_t side);
void ClearDiskInfo(uint8_t flag);
// The texts of the information lines (what ShowDiskInfo draws).
std::string DiskInfoShape(uint8_t side);
std::string DiskInfoName(uint8_t side);
std::string DiskInfoSize(uint8_t side);

// After the copy wrapper's loop: the exit code a batch caller gets, the
// failing copy's error when the last step cleared it.
uint16_t CopyExitCode();
// Whether the error in `LastError` would only come again if the copy were
// repeated (with messages off a failed copy is): a series name without
// question marks, or a source image that failed to read and would be the
// same file again. The copy wrapper then ends with it.
bool CopyFailureIsFinal();

}  // namespace trevilon
