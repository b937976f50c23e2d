// Hints from the program to the host it runs on: moments a host that stands
// in for a person may act on, and what the program has just put on its
// screen, for a host that reports a run without one. On real hardware nobody
// listens and each call does nothing; on the virtual PC the host's disk
// feeder, its answers and its progress report take them.
//
//   platform::DiskWanted(drive);  // a prompt now waits for a disk in drive
//   platform::Shows(platform::Shown::kCylinder, side, cylinder, head);
//   platform::Shows(platform::Shown::kCylinderDone, drive, cylinder, platform::kDidWrite | platform::kDidVerify);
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
  // A track is formatted, written on its own or read back to verify it,
  // which the lamps do not tell apart: a = operation (ShownPass), b =
  // cylinder, c = head.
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
  // A sector error was reported and dealt with: a = drive * 256 +
  // cylinder, b = head * 256 + sector (sector 0: not known), c = what was
  // chosen * 256 + message number (0 retry, 1 ignore, 2 cancel, 3 stopped:
  // error boxes are off), text = the message.
  kSectorError,

  // The work itself, said where it is done rather than drawn. A host that
  // reports a run counts these and nothing of the picture.
  //
  // The cylinders of a pass are known: a = operation (ShownPass), b = drive,
  // c = cylinders in all. Comes once a pass, after kPass, as soon as the
  // disk's size is read.
  kPassStarted,
  // A cylinder is done, its last command ended with no error left
  // standing (none, or one ignored): a = drive, b = cylinder, c = what was
  // done to it (ShownWork bits; 0: it was only looked at and needed
  // nothing). A cylinder that failed or was cancelled gets none.
  kCylinderDone,
  // A pass is over: a = drive, b = how it ended (ShownEnd).
  kDiskDone,
};
enum ShownPass : uint8_t { kShownReading = 0, kShownWriting = 1, kShownVerifying = 2, kShownFormatting = 3 };
enum ShownWork : uint8_t { kDidRead = 1, kDidWrite = 2, kDidVerify = 4, kDidFormat = 8 };
enum ShownEnd : uint8_t { kEndedDone = 0, kEndedFailed = 1, kEndedCancelled = 2 };

void Shows(Shown what, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0, std::string_view text = {});

}  // namespace platform
