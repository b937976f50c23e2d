// Hints from the program to the host it runs on: moments a host that stands
// in for a person may act on, and what the program has just put on its
// screen, for a host that reports a run without one. On real hardware nobody
// listens and each call does nothing; on the virtual PC the host's disk
// feeder, its answers and its progress report take them.
//
//   platform::DiskWanted(drive);  // a prompt now waits for a disk in drive
//   platform::Shows(platform::Shown::kCylinder, side, cylinder, head);
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// The program asks the user for a (new) disk in `drive` (0 = A:, 1 = B:) and
// is about to watch that drive for it: the moment a person opens the door.
void DiskWanted(uint8_t drive);

// What Shows reports; a, b, c and the text are given for each.
enum class Shown : uint8_t {
  // A pass over a disk begins: a = operation (ShownPass), b = drive (0 A:,
  // 1 B:, 2 image file), c = the copy or diskette number of the run (1 on).
  kPass,
  // The drive bay's cylinder digits and head lamps: a = side (0 source, 1
  // target), b = cylinder, c = head.
  kCylinder,
  // A progress bar grows: a = side, b = cylinder, c = cylinders in all.
  kProgress,
  // A track is formatted or read back to verify it, which the lamps do not
  // show: a = operation (ShownPass), b = cylinder, c = head.
  kTrack,
  // An information line of a side's disk panel: a = side, text.
  kInfoLine,
  // A message box or question opens: a = message number, text.
  kMessage,
  // A button prompt waits: a = its buttons (prompt bits), b = the drive it
  // watches (0xFF none), c = the button Enter presses (0 the first), text =
  // the buttons' captions from left to right, each after a '|' but the
  // first.
  kPrompt,
  // The prompt closed: a = the result (button 1 to 3, 4 Escape), text = the
  // caption of the button.
  kAnswer,
  // A sector error was reported and dealt with: a = cylinder, b = head * 256
  // + sector (sector 0: not known), c = what was chosen * 256 + message
  // number (0 retry, 1 ignore, 2 cancel, 3 stopped: error boxes are off),
  // text = the message.
  kSectorError,
};
enum ShownPass : uint8_t { kShownReading = 0, kShownWriting = 1, kShownVerifying = 2, kShownFormatting = 3 };

void Shows(Shown what, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0, std::string_view text = {});

}  // namespace platform
