#include "copy/description_dialog.h"

#include <algorithm>
#include <vector>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "fdc/disk_dialogs.h"
#include "filemanager/directory_list.h"
#include "filemanager/file_manager.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "gui/text.h"
#include "platform/dos.h"
#include "platform/host_hints.h"
#include "platform/memory.h"
#include "screens/main_screen.h"
#include "screens/screens.h"
#include "shell/dos_shell.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

namespace dos = platform::dos;

constexpr uint8_t kTextColour = 0, kTransparent = 255, kFieldFrameColour = 1;
constexpr uint16_t kBandX = 168, kBandW = 304;
constexpr uint8_t kReadAccess = 0, kReadWriteAccess = 2;
constexpr uint8_t kSeekStart = 0, kSeekEnd = 2;
// The largest cylinder: 41 sectors on each of two heads.
constexpr size_t kCylinderMax = 2 * 41 * 512;
constexpr size_t kNameFieldMax = 12;

// Work space in the work segment, behind the message window's save and the
// drive panel's boot sector.
constexpr uint16_t kTransferOffset = 0xA400;
constexpr uint16_t kTransferBytes = 0x2000;

// Boot sector fields.
constexpr size_t kBpbRootEntries = 0x11, kBpbTotalSectors = 0x13, kBpbFatSectors = 0x16, kBpbTrackSectors = 0x18;
constexpr size_t kDirEntry = 32, kDirAttr = 11;
constexpr uint8_t kDirVolume = 0x08, kDirFree = 0x00, kDirDeleted = 0xE5;

uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Reads count bytes of the open file through the work segment.
bool ReadBytes(uint16_t handle, uint8_t* out, size_t count) {
  while (count > 0) {
    const uint16_t part = uint16_t(std::min<size_t>(count, kTransferBytes));
    const dos::Result r = dos::Read(handle, WorkSegment, kTransferOffset, part);
    if (!r.ok || r.value != part) return false;
    platform::ReadMemory(WorkSegment, kTransferOffset, out, part);
    out += part;
    count -= part;
  }
  return true;
}

// A write of no bytes cuts the file at its position.
bool Truncate(uint16_t handle) { return dos::Write(handle, WorkSegment, kTransferOffset, 0).ok; }

bool WriteBytes(uint16_t handle, const uint8_t* in, size_t count) {
  platform::WriteMemory(WorkSegment, kTransferOffset, in, count);
  const dos::Result r = dos::Write(handle, WorkSegment, kTransferOffset, uint16_t(count));
  return r.ok && r.value == count;
}

// Where the records of a packed image end: behind the length word and the
// body of every cylinder its header lists. False when they run past the file.
bool PackedRecordsEnd(uint16_t handle, const uint8_t* header, uint32_t size, uint32_t* end) {
  uint32_t pos = kImageHeaderBytes;
  for (unsigned c = 0; c < kMaxCylinders; ++c) {
    if (header[c] == kImageStatusUnused) continue;
    uint8_t length[2];
    if (pos + 2 > size || !dos::Seek(handle, kSeekStart, int32_t(pos)).ok || !ReadBytes(handle, length, 2))
      return false;
    pos += 2u + uint32_t(length[0] | length[1] << 8);
    if (pos > size) return false;
  }
  *end = pos;
  return true;
}

// Cylinder 0 of the image (the file positioned behind the header): geometry
// from its boot sector, the label from its root directory.
bool ExamineCylinderZero(uint16_t handle, const uint8_t* header) {
  std::vector<uint8_t> cylinder;
  if (header[0] == kImageStatusUnused) return false;
  if (header[kFlagsOffset] & ImageFlagPacked) {
    uint8_t length[2];
    if (!ReadBytes(handle, length, 2)) return false;
    std::vector<uint8_t> record(size_t(length[0] | length[1] << 8));
    if (record.size() > kCylinderMax + 2 || !ReadBytes(handle, record.data(), record.size())) return false;
    if (header[0] == kImageStatusPacked) {
      cylinder.resize(kCylinderMax);
      size_t produced = 0;
      if (!UnpackCylinderBytes(record.data(), record.size(), cylinder.data(), cylinder.size(), &produced)) return false;
      cylinder.resize(produced);
    } else {
      cylinder = std::move(record);
    }
  } else {
    cylinder.resize(512);
    if (!ReadBytes(handle, cylinder.data(), 512)) return false;
    const size_t rest = size_t(2 * cylinder[kBpbTrackSectors] * 512) - 512;
    if (rest + 512 <= kCylinderMax) {
      cylinder.resize(512 + rest);
      if (!ReadBytes(handle, cylinder.data() + 512, rest)) return false;
    }
  }
  if (cylinder.size() < 512) return false;
  const uint8_t sectors = cylinder[kBpbTrackSectors];
  const uint16_t total = Word(cylinder, kBpbTotalSectors);
  if (sectors == 0 || sectors > 41 || total < 2 * sectors) return false;
  const unsigned cylinders = total / (2u * sectors);
  if (cylinders > kMaxCylinders) return false;
  ImageDescription.Sectors = sectors;
  ImageDescription.Cylinders = uint8_t(cylinders);

  ImageDescription.Label.clear();
  const size_t root = size_t(Word(cylinder, kBpbFatSectors)) * 1024 + 512;
  const size_t root_end = root + size_t(uint16_t(Word(cylinder, kBpbRootEntries) * 32) / 512) * 512;
  for (size_t at = root; at + kDirEntry <= std::min(root_end, cylinder.size()); at += kDirEntry) {
    const uint8_t first = cylinder[at];
    if (first == kDirFree || first == kDirDeleted || !(cylinder[at + kDirAttr] & kDirVolume)) continue;
    std::string label(reinterpret_cast<const char*>(&cylinder[at]), 11);
    label.erase(label.find_last_not_of(' ') + 1);
    if (!label.empty()) {
      ImageDescription.Label = label;
      break;
    }
  }
  return true;
}

std::string TimeOfDay(uint8_t hour, uint8_t minute) {
  const std::string sep(1, CountryFormat.TimeSeparator);
  if (CountryFormat.Clock24) return TwoDigits(hour) + sep + TwoDigits(minute);
  const char half = hour < 12 ? 'a' : 'p';
  unsigned h = hour > 12 ? hour - 12u : hour;
  if (h == 0) h = 12;
  return TwoDigits(h) + sep + TwoDigits(minute) + half;
}

std::string DateOfDay(uint16_t year, uint8_t month, uint8_t day) {
  const std::string sep(1, CountryFormat.DateSeparator);
  const std::string d = TwoDigits(day), m = TwoDigits(month), y = std::to_string(year);
  switch (CountryFormat.DateOrder) {
    case 0: return m + sep + d + sep + y;
    case 2: return y + sep + m + sep + d;
    default: return d + sep + m + sep + y;
  }
}

// The list line of the selected entry with the file's new size, or with a
// new name (eight and three characters, blank-padded).
void UpdateListEntry(uint32_t size, const std::string& new_name) {
  ListEntry e = FileManagerScreen.FileListRec.Selected;
  if (!e) return;
  std::string text = e.Text();
  text.resize(listline::kLength, ' ');
  const size_t name_columns = listline::kExtension + listline::kExtensionLength;
  if (!new_name.empty()) {
    text.replace(0, name_columns, FormatListLine(new_name, e.Attr(), 0, 0, 0), 0, name_columns);
  } else {
    const uint32_t stamp = e.DateTime();
    const std::string fresh = FormatListLine(SelectedFileName(), e.Attr(), size, uint16_t(stamp >> 16), uint16_t(stamp));
    text.replace(name_columns, listline::kDate - name_columns, fresh, name_columns, listline::kDate - name_columns);
  }
  e.SetText(text);
}

uint8_t RunDialog(uint8_t mode, const std::string& shown_name, uint32_t size_kb) {
  DescriptionDialogRecs& d = DialogLayouts.Description;
  LinkDescriptionDialog();
  d.Buttons[0].Caption = MessageTable[msg::kButtonSave];
  d.Buttons[1].Caption = MessageTable[msg::kButtonCancel];
  d.Items[2].Button = &d.Buttons[mode == kDescribeFromFileManager ? 1 : 0];
  DialogItem* const caller = FocusItem;
  DialogItem& row = d.Items[2];
  FocusItem = &row;

  const auto centred = [](uint16_t y, const std::string& text) {
    DrawText(CenterX(kBandX, uint16_t(text.size()), kBandW), y, kTextColour, kTransparent, text);
  };
  HideMouse();
  OpenMessageWindow();
  centred(180, shown_name);
  centred(200, ImageDescription.Label);
  centred(220, MessageText(msg::kInfoCylinders) + ": " + std::to_string(ImageDescription.Cylinders) + ", " +
                   MessageText(msg::kInfoSectors) + ": " + std::to_string(ImageDescription.Sectors));
  centred(240, std::to_string(size_kb) + " " + MessageText(msg::kInfoSizeUnit));
  DrawText(232, 267, kTextColour, kTransparent, MessageText(msg::kDescriptionCaption));
  for (const EditRec* e : {&d.NumberEdit, &d.TextEdit}) {
    DrawFrame(uint16_t(e->X - 4), uint16_t(e->Y - 2), uint16_t(e->X + e->W + 12), uint16_t(e->Y + 18),
              kFieldFrameColour, 2);
    DrawEdit(*e, false);
  }
  for (ButtonRec& b : d.Buttons) DrawButton(b, kButtonUp);
  SetFocus(FocusItem, FocusItem);
  ShowMouse();
  platform::Shows(platform::Shown::kMessage, msg::kDescriptionCaption, 0, 0,
                  MessageText(msg::kDescriptionCaption) + " " + shown_name + ": " + d.TextEdit.Text);
  // Save confirms; the row starts on the button the mode gives.
  platform::Shows(platform::Shown::kPrompt, prompt::kConfirm | prompt::kCancel, 0xFF,
                  uint16_t(row.Button->Id - 1),
                  CaptionText(d.Buttons[0].Caption) + "|" + CaptionText(d.Buttons[1].Caption));

  uint8_t result = 0;
  while (result == 0) {
    DialogPoll();
    if (LastKey == keys::kEsc)
      result = kDescriptionEscape;
    else if (ChangedItem == &d.Items[0] || ChangedItem == &d.Items[1])
      SetFocus(ChangedItem, &row);
    else if (ChangedItem == &row)
      result = row.Button->Id;
  }
  platform::Shows(platform::Shown::kAnswer, result, 0, 0,
                  result <= d.Buttons.size() ? CaptionText(d.Buttons[result - 1].Caption) : std::string());
  FocusItem = caller;
  return result;
}

}  // namespace

std::string ExpandDescriptionTemplate(const std::string& text, uint16_t year, uint8_t month, uint8_t day,
                                      uint8_t hour, uint8_t minute, uint32_t number, const std::string& label) {
  std::string out = text;
  SubstitutePlaceholder(out, "%t", DateOfDay(year, month, day) + " " + TimeOfDay(hour, minute));
  SubstitutePlaceholder(out, "%i", std::to_string(number));
  SubstitutePlaceholder(out, "%n", label);
  return out.substr(0, kDescriptionLimit);
}

void ImageDescriptionDialog(const std::string& name, uint8_t mode) {
  const std::string old_source = MainScreen.SourceEditRec.Text;
  // The caller's snapshot (the copy restores the options from it) survives the dialog's own.
  const MainOptionsSnapshot caller_snapshot = MainScreen.Snapshot;
  SaveMainOptions();
  SourceDrive = kImageFileDrive;
  MainScreen.SourceEditRec.Text = name.substr(0, MainScreen.SourceEditRec.MaxLen);
  ImageDescription.ImagePath = name;

  const dos::Result attributes = dos::GetAttributes(name);
  if (attributes.ok) dos::SetAttributes(name, 0);
  std::string path = name;
  std::string description;

  uint8_t header[kImageHeaderBytes];
  std::fill(header, header + kMaxCylinders, 0xFF);
  header[kFlagsOffset] = 0;
  bool image = false;
  if (const dos::Result file = dos::Open(name, kReadAccess); file.ok) {
    image = ReadBytes(file.value, header, kImageHeaderBytes) &&
            std::all_of(header, header + kMaxCylinders, [](uint8_t s) { return s <= 2; });
    const bool examined = image && ExamineCylinderZero(file.value, header);
    dos::Close(file.value);
    if (image && !examined) {
      ShowDiskError(msg::kSourceNotAcceptable);
      image = false;
    }
  }

  dos::Result file{};
  if (image) file = dos::Open(name, kReadWriteAccess);
  if (image && file.ok) {
    const uint16_t handle = file.value;
    uint32_t size = 0;
    dos::Seek(handle, kSeekEnd, 0, &size);
    uint32_t position = size;
    uint32_t start = 0;
    // A file whose flags promise a description it does not end with would
    // lose the end of its records to the cut: it is refused untouched.
    bool refused = false;
    bool found = false;
    if (header[kFlagsOffset] & ImageFlagDescription) {
      found = ReadDescriptionTrailer(handle, size, description, start);
      uint32_t records_end = 0;
      if (header[kFlagsOffset] & ImageFlagPacked)
        refused = !PackedRecordsEnd(handle, header, size, &records_end) || (found && start < records_end) ||
                  (!found && size <= records_end);
      if (refused) description.clear();
    }
    if (refused) {
      dos::Close(handle);
      ShowDiskError(msg::kSourceNotAcceptable);
    } else if (found) {
      position = start;
    } else if (mode == kDescribeAfterCopy) {
      const dos::Date date = dos::GetDate();
      const dos::Time time = dos::GetTime();
      description = ExpandDescriptionTemplate(DefaultDescription, date.year, date.month, date.day, time.hour,
                                              time.minute, TargetNumber, ImageDescription.Label);
    }

    if (!refused) {
      const size_t cut = name.find_last_of("\\:");
      const std::string directory = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
      std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
      UpperCase(base);
      DescriptionDialogRecs& d = DialogLayouts.Description;
      d.NumberEdit.Text = base.substr(0, kNameFieldMax);
      d.TextEdit.Text = description;

      const std::string shown = (name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : std::string()) + base;
      const uint32_t size_kb = 2u * ImageDescription.Sectors * 512u * ImageDescription.Cylinders / 1024u;
      const uint8_t answer = RunDialog(mode, shown, size_kb);

      bool failed = false;
      if (answer == kDescriptionSave) {
        const std::string text = d.TextEdit.Text.substr(0, kDescriptionLimit);
        std::vector<uint8_t> trailer(text.begin(), text.end());
        trailer.push_back(uint8_t(text.size()));
        header[kFlagsOffset] = uint8_t(header[kFlagsOffset] | ImageFlagDescription);
        failed = !dos::Seek(handle, kSeekStart, int32_t(position)).ok || !Truncate(handle) ||
                 !WriteBytes(handle, trailer.data(), trailer.size()) ||
                 !dos::Seek(handle, kSeekStart, kFlagsOffset).ok || !WriteBytes(handle, &header[kFlagsOffset], 1);
      }
      HideMouse();
      CloseMessageWindow();
      ShowMouse();
      if (answer == kDescriptionSave && mode == kDescribeFromFileManager && !failed) {
        uint32_t new_size = 0;
        dos::Seek(handle, kSeekEnd, 0, &new_size);
        UpdateListEntry(new_size, "");
      }
      if (!dos::Close(handle).ok || failed) ShowDiskError(msg::kTargetImageNotCreated);

      std::string wanted = d.NumberEdit.Text;
      UpperCase(wanted);
      if (answer == kDescriptionSave && !wanted.empty() && wanted != base) {
        // The field names a file in the same directory, nothing else.
        const bool plain = wanted.find_first_of("\\/:") == std::string::npos;
        const std::string target = directory + wanted;
        if (!plain || !dos::Rename(name, target).ok) {
          ShowDiskError(msg::kTargetImageNotCreated);
        } else {
          path = target;
          ImageDescription.ImagePath = target;
          if (mode == kDescribeFromFileManager) UpdateListEntry(0, wanted);
        }
      }
    }
  } else if (image) {
    ShowDiskError(msg::kTargetImageNotCreated);
  }

  if (attributes.ok) dos::SetAttributes(path, attributes.value);
  RestoreMainOptions();
  MainScreen.Snapshot = caller_snapshot;
  MainScreen.SourceEditRec.Text = old_source;
}

void DescribeWrittenImage(std::string& name) {
  if (!DescribeImage.Checked) return;
  ImageDescriptionDialog(name, kDescribeAfterCopy);
  name = ImageDescription.ImagePath;
}

}  // namespace trevilon
