// The image description dialog: shows what an image file holds (geometry,
// volume label, size), lets the user rename the file and give it a one-line
// description of up to 80 characters, kept in the trailer at the end of the
// file (the text, then one byte with its length; flag 0x04 of the header
// says the trailer is there).
//
// Use: after the copy has written an image, DescribeWrittenImage(name)
// (it asks only when the `DescribeImage` option is on, proposing
// `DefaultDescription` with %t, %i and %n filled in, and follows a rename
// in `name`); the file manager calls ImageDescriptionDialog(path,
// kDescribeFromFileManager) on the file the user picked, and the selected
// list entry then shows the new size and name.
#pragma once
#include <cstdint>
#include <string>

namespace trevilon {

// The two modes.
constexpr uint8_t kDescribeAfterCopy = 0;
constexpr uint8_t kDescribeFromFileManager = 1;

// Dialog results (button ids, and Esc).
constexpr uint8_t kDescriptionSave = 1, kDescriptionCancel = 2, kDescriptionEscape = 4;

// Where the flags byte sits in the image header.
constexpr uint16_t kFlagsOffset = 85;

struct ImageDescriptionState {
  // The file's path after the last dialog (changed by a rename).
  std::string ImagePath;
  // What the dialog found in the file, for the lines it shows.
  uint8_t Sectors = 0, Cylinders = 0;
  std::string Label;
  bool operator==(const ImageDescriptionState&) const = default;
};
inline ImageDescriptionState ImageDescription;

// The template with "%t" the date and time (country order and separators,
// 24- or 12-hour clock), "%i" the number and "%n" the label, first
// occurrence of each, at most 80 characters.
std::string ExpandDescriptionTemplate(const std::string& text, uint16_t year, uint8_t month, uint8_t day,
                                      uint8_t hour, uint8_t minute, uint32_t number, const std::string& label);

void ImageDescriptionDialog(const std::string& name, uint8_t mode);
// After-copy mode when the option is on; `name` follows a rename.
void DescribeWrittenImage(std::string& name);

}  // namespace trevilon
