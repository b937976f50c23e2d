// The directory listing of the file manager: one directory of any drive as a
// list of fixed-width lines (name, extension, size, date, time, attributes),
// filtered by the file masks and sorted by a chosen field; each line lives in
// its own 64-byte DOS memory block (`ListEntry`), linked to its neighbours.
// Also the name of the selected file and the drive information panel
// (volume label, total and free size, serial number).
//
// Use: set `FileManagerDir` (C: for a root, C:\DOS otherwise) and the mask
// text in `FileManagerScreen.MaskEditRec`, then ReadDirectory() and DrawListRows(FileManagerScreen.FileListRec).
// A line, columns from 1:
//   1..8 name   10..12 extension   ..21 size or DIR   24..31 date
//   34..38 time (39: a/p on a 12-hour clock)   41..44 R A H S or -
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls.h"

namespace trevilon {

// Line layout (0-based offsets into the text).
namespace listline {
constexpr size_t kLength = 44;
constexpr size_t kName = 0, kNameLength = 8;
constexpr size_t kExtension = 9, kExtensionLength = 3;
constexpr size_t kSizeEnd = 21;  // one past the last size character
constexpr size_t kDate = 23, kTime = 33, kAmPm = 38, kAttributes = 40;
// The size sort compares the last seven size columns, two blanks and the
// first date character.
constexpr size_t kSizeKey = 14, kSizeKeyLength = 10;
}  // namespace listline

// Where the listing keeps its DOS buffers.
constexpr uint16_t kDtaOffset = 0x0380;            // data segment, 43 bytes
constexpr uint16_t kAbsoluteReadBlockOffset = 0x03B0;  // data segment, 10 bytes
constexpr uint16_t kBootSectorOffset = 0xA000;     // WorkSegment, 512 bytes (past the message window's save)

// Search attributes: everything but volume labels; the label alone.
constexpr uint8_t kListedAttributes = 0x37;
constexpr uint8_t kLabelAttribute = 0x08;
constexpr uint8_t kDirectoryAttribute = 0x10;
// The 64-byte entry block in paragraphs.
constexpr uint16_t kEntryParagraphs = 4;

// Entry blocks are taken from DOS this many at a time, as one memory block
// each run of them; a single request per entry makes a large directory
// cost a walk of the whole memory chain per entry.
constexpr uint16_t kEntriesPerRun = 64;

struct DirectoryListState {
  // A block could not be had during the last read (message 35 was shown).
  bool AllocationFailed = false;
  // The DOS memory blocks holding the entries, and what is left in the last.
  std::vector<uint16_t> Runs;
  uint16_t NextEntrySegment = 0;
  uint16_t EntriesLeft = 0;
  bool operator==(const DirectoryListState&) const = default;
};
inline DirectoryListState DirectoryList;

// A number as two digits at least (7 gives 07, 12 and 123 stay).
std::string TwoDigits(unsigned n);
// The display line of one directory entry, by the country format.
std::string FormatListLine(const std::string& name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time);

void ReadDirectory();
void SortFileList();
void FreeFileList();
bool MatchesFilter(const std::string& name, uint8_t attributes);
bool WildcardMatch(const std::string& name, const std::string& mask);
std::string SelectedFileName();
// Whether the selected entry is a file (the list is not empty and the entry
// is not a directory).
bool FileSelected();
// Whether SelectedFileName names the selected entry and nothing else (true
// with no selection). A name with a path separator, a wildcard, a control
// character, or a blank or dot inside its name or extension does not.
bool SelectedNameIsSafe();
void DrawDriveInfo();
// The label as the panel shows it: the dot removed, the extension from
// column 9 (MYDISK.ABC gives MYDISK  ABC).
std::string LabelForDisplay(const std::string& found_name);

// A root is a drive letter and a colon.
inline bool IsRootDirectory(const std::string& dir) { return dir.size() <= 2; }

}  // namespace trevilon
