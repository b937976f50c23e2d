// The format command: the format screen, where the user picks drive, size,
// layout, mode, label, serial number and options, and the runs that format
// one diskette after another.
//
// Modes: `CheckThenFormat` reads the disk and formats from the first
// cylinder it cannot read (cylinder 0 always); `FullFormat` formats every
// cylinder; `ClearOnly` keeps the format and empties the FATs and the root
// directory; `RelabelOnly` keeps everything but the label (and, with the
// option, the serial number). The two that format write the program's boot
// sector, FATs and root directory (boot_sector.h) on cylinder 0.
//
// Use: `FormatCommand` from the main loop (it draws the screen over the
// main screen and puts the main screen back when left); `FormatRun` formats
// one diskette, or a series with `RepeatFormat`. Both leave the outcome in
// `LastError` (0, 255 for a cancel, otherwise the message number).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trevilon {

struct FormatCommandState {
  // The serial field held a slash: the serial number counts up per disk.
  uint8_t SerialCountsUp = 0;
  // The label of the diskette being formatted, as it goes on the disk.
  std::string DiskLabel;
  // The error of the last diskette of the run that failed, for the exit
  // code once the run has gone on to the end of that diskette.
  uint16_t FailedFormatError = 0;
  // Where the lower part of the main screen is kept while the format
  // screen is up (a track buffer the format does not use).
  uint16_t ScreenSaveSegment = 0;
  // What a read-back may overwrite and must get back.
  std::vector<uint8_t> KeptSystemArea;
};
inline FormatCommandState FormatCommandVars;

// Main command 3 (and the format autostart).
void FormatCommand();
// One diskette, or a series with `RepeatFormat`; `mode` is the selected
// `FormatModeGroup` item.
void FormatRun(uint8_t mode);

// The label the disk of number `number` gets from the label field: the
// question marks numbered, cut to 11 characters, upper-cased and made valid
// for the directory.
std::string LabelForDisk(const std::string& field, uint32_t number);

// The cylinders of a disk that gets formatted, after its prompt: cylinder
// 0 with the new system area, then the others by `mode`. The drive is
// prepared on cylinder 0 and the target geometry set. False when the run
// ends (cancelled, or an error the user did not get past).
bool FormatCylinders(uint8_t mode);

// The format screen drawn over the main screen / the main screen back.
void DrawFormatScreen();
void SaveScreenUnderFormat();
void RestoreScreenUnderFormat();

}  // namespace trevilon
