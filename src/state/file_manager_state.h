// The file manager's screen: its dialog items, list, buttons and sort
// radios. The main screen stores the sort choice and the mask from it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "gui/controls.h"

namespace trevilon {

constexpr uint8_t kFileManagerItemCount = 7;
// The drives the main screen lists and the file manager offers.
constexpr uint8_t kMaxListedDrives = 16;
constexpr uint8_t kSortFieldCount = 5, kSortOrderCount = 2, kFileButtonCount = 4, kCommandButtonTotal = 5;

// `SortFieldGroup` ids.
namespace sortfield {
constexpr uint8_t kName = 1, kExtension = 2, kDateTime = 3, kSize = 4, kDirectoryOrder = 5;
}
// `SortOrderGroup` ids.
namespace sortorder {
constexpr uint8_t kAscending = 1, kDescending = 2;
}
// `FileButtons` ids.
namespace filebutton {
constexpr uint8_t kDelete = 1, kTakeSource = 2, kTakeTarget = 3, kClose = 4;
}

// Language keys of the panel's captions.
constexpr int kCommandCaptionKey = 200;    // 200..204
constexpr int kSortFieldCaptionKey = 212;  // 212..216
constexpr int kSortOrderCaptionKey = 220;  // 220..221
constexpr int kFileButtonCaptionKey = 230; // 230..233

// The file list: rows area and rows.
constexpr uint16_t kFileListX = 128, kFileListY = 140, kFileListW = 384, kFileListH = 288;
// The row the selection is brought to when it lies below the window.
constexpr uint16_t kLastVisibleRow = 17;

struct FileManagerScreenState {
  // Ring order: MaskEdit, FileList, CommandButtons, SortFieldGroup,
  // SortOrderGroup, FileButtons, DriveGroup.
  std::array<DialogItem, kFileManagerItemCount> Items = {{
      {.Kind = EditField, .X = 224, .Y = 93, .W = 200, .H = 16},
      {.Kind = ListBox, .X = kFileListX, .Y = kFileListY, .W = kFileListW, .H = kFileListH},
      {.Kind = ButtonRow, .X = 120, .Y = 438, .W = 400, .H = 25},
      {.Kind = RadioGroup, .X = 520, .Y = 135, .W = 103, .H = 125},
      {.Kind = RadioGroup, .X = 520, .Y = 260, .W = 103, .H = 50},
      {.Kind = ButtonRow, .X = 528, .Y = 317, .W = 80, .H = 115},
      {.Kind = RadioGroup, .X = 17, .Y = 135, .W = 101, .H = 63},
  }};
  EditRec MaskEditRec{.X = 224, .Y = 93, .W = 200, .MaxLen = 150, .Text = {}};
  ListRec FileListRec;
  std::array<ButtonRec, kCommandButtonTotal> CommandButtonRecs = {{
      {.X = 120, .Y = 438, .W = 80, .H = 25, .Id = 1},
      {.X = 200, .Y = 438, .W = 80, .H = 25, .Id = 2},
      {.X = 280, .Y = 438, .W = 80, .H = 25, .Id = 3},
      {.X = 360, .Y = 438, .W = 80, .H = 25, .Id = 4},
      {.X = 440, .Y = 438, .W = 80, .H = 25, .Id = 5},
  }};
  std::array<RadioRec, kSortFieldCount> SortFieldRadios = {{{.X = 8, .Y = 37, .W = 90, .Id = 1},
                                                            {.X = 8, .Y = 53, .W = 90, .Id = 2},
                                                            {.X = 8, .Y = 69, .W = 90, .Id = 3},
                                                            {.X = 8, .Y = 85, .W = 90, .Id = 4},
                                                            {.X = 8, .Y = 101, .W = 90, .Id = 5}}};
  std::array<RadioRec, kSortOrderCount> SortOrderRadios = {
      {{.X = 8, .Y = 10, .W = 90, .Id = 1}, {.X = 8, .Y = 26, .W = 90, .Id = 2}}};
  std::array<ButtonRec, kFileButtonCount> FileButtonRecs = {{
      {.X = 528, .Y = 317, .W = 80, .H = 25, .Id = 1},
      {.X = 528, .Y = 347, .W = 80, .H = 25, .Id = 2},
      {.X = 528, .Y = 377, .W = 80, .H = 25, .Id = 3},
      {.X = 528, .Y = 407, .W = 80, .H = 25, .Id = 4},
  }};
  // A path was taken as the copy's source or target while the panel was open.
  bool SourceTaken = false, TargetTaken = false;
  // `DriveGroup`: one radio a listed drive (the main screen builds the list).
  std::array<RadioRec, kMaxListedDrives> DriveRadios{};
  bool operator==(const FileManagerScreenState&) const = default;
};
inline FileManagerScreenState FileManagerScreen;
inline DialogItem& MaskEdit = FileManagerScreen.Items[0];
inline DialogItem& FileList = FileManagerScreen.Items[1];
inline DialogItem& CommandButtons = FileManagerScreen.Items[2];
inline DialogItem& SortFieldGroup = FileManagerScreen.Items[3];
inline DialogItem& SortOrderGroup = FileManagerScreen.Items[4];
inline DialogItem& FileButtons = FileManagerScreen.Items[5];
inline DialogItem& DriveGroup = FileManagerScreen.Items[6];

}  // namespace trevilon
