#include "filemanager/directory_list.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "fdc/disk_dialogs.h"
#include "filemanager/file_manager.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/text.h"
#include "platform/dos_find.h"
#include "platform/memory.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

namespace dos = platform::dos;

constexpr uint8_t kTextColour = 0, kPanelColour = 13, kTransparent = 255;
// Boot sector: extended signature and the serial number behind it.
constexpr uint16_t kBootSignatureOffset = 38, kBootSerialOffset = 39;
constexpr uint8_t kExtendedBootSignature = 0x29;
// Past this many sectors a drive needs the large form of INT 25h.
constexpr uint32_t kClassicReadSectors = 65535;
// Columns 13..21 hold the size; column 12 is the extension's.
constexpr size_t kSizeDigitsMax = 9;

void PutAt(std::string& line, size_t at, const std::string& text) {
  for (size_t k = 0; k < text.size() && at + k < line.size(); ++k) line[at + k] = text[k];
}

std::string DateText(uint16_t date) {
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = (1980u + (date >> 9)) % 100;
  const std::string sep(1, CountryFormat.DateSeparator);
  const std::string d = TwoDigits(day), m = TwoDigits(month), y = TwoDigits(year);
  switch (CountryFormat.DateOrder) {
    case 0: return m + sep + d + sep + y;
    case 2: return y + sep + m + sep + d;
    default: return d + sep + m + sep + y;
  }
}

// One entry as the sort sees it, read from its block in one piece.
struct SortEntry {
  ListEntry at;
  std::string text;
  uint8_t attr;
  uint32_t date_time;
  bool IsDirectory() const { return (attr & kDirectoryAttribute) != 0; }
  bool IsParent() const { return text.compare(0, 2, "..") == 0; }
};

SortEntry ReadSortEntry(ListEntry e) {
  uint8_t block[ListEntry::kBlockBytes];
  platform::ReadMemory(e.Address().seg, e.Address().off, block, sizeof block);
  SortEntry s{e, std::string(reinterpret_cast<const char*>(block + 1), std::min<uint8_t>(block[0], ListEntry::kMaxText)),
              block[ListEntry::kAttrOffset], 0};
  s.text.resize(listline::kLength, ' ');
  for (int k = 3; k >= 0; --k) s.date_time = s.date_time << 8 | block[ListEntry::kDateTimeOffset + k];
  return s;
}

// <0, 0, >0 as the key of a compares to the key of b.
int CompareKeys(const SortEntry& a, const SortEntry& b, uint8_t field) {
  switch (field) {
    case sortfield::kName: return a.text.compare(listline::kName, listline::kNameLength, b.text, listline::kName, listline::kNameLength);
    case sortfield::kExtension:
      return a.text.compare(listline::kExtension, listline::kExtensionLength, b.text, listline::kExtension,
                            listline::kExtensionLength);
    case sortfield::kDateTime: {
      const int16_t da = int16_t(a.date_time >> 16), db = int16_t(b.date_time >> 16);
      if (da != db) return da < db ? -1 : 1;
      const uint16_t ta = uint16_t(a.date_time), tb = uint16_t(b.date_time);
      return ta == tb ? 0 : (ta < tb ? -1 : 1);
    }
    case sortfield::kSize:
      return a.text.compare(listline::kSizeKey, listline::kSizeKeyLength, b.text, listline::kSizeKey,
                            listline::kSizeKeyLength);
    default: return 0;
  }
}

// Whether the neighbouring pair (a, b) is exchanged: directories before
// files whatever the key, otherwise by the key in the chosen order.
bool Exchanges(const SortEntry& a, const SortEntry& b, uint8_t field, bool descending) {
  if (a.IsParent()) return false;
  if (!a.IsDirectory() && b.IsDirectory()) return true;
  if (a.IsDirectory() && !b.IsDirectory()) return false;
  const int c = CompareKeys(a, b, field);
  return descending ? c < 0 : c > 0;
}

// The exchange sort over neighbours, pass by pass, for a list whose parent
// entry is not first (it then stops entries from passing it one way only).
void NeighbourSort(std::vector<SortEntry>& v, uint8_t field, bool descending) {
  for (size_t pairs = v.empty() ? 0 : v.size() - 1; pairs > 0; --pairs) {
    bool exchanged = false;
    for (size_t k = 0; k < pairs; ++k)
      if (Exchanges(v[k], v[k + 1], field, descending)) {
        std::swap(v[k], v[k + 1]);
        exchanged = true;
      }
    if (!exchanged) break;
  }
}

void WriteLinks(ListEntry e, ListEntry prev, ListEntry next) {
  uint8_t links[8];
  const platform::FarPtr p = prev.Address(), n = next.Address();
  const uint16_t words[4] = {p.off, p.seg, n.off, n.seg};
  for (int k = 0; k < 4; ++k) {
    links[2 * k] = uint8_t(words[k]);
    links[2 * k + 1] = uint8_t(words[k] >> 8);
  }
  platform::WriteMemory(e.Address().seg, uint16_t(e.Address().off + ListEntry::kPrevOffset), links, sizeof links);
}

uint8_t SelectedSortField() { return SortFieldGroup.Radio ? SortFieldGroup.Radio->Id : sortfield::kName; }
bool DescendingOrder() { return SortOrderGroup.Radio && SortOrderGroup.Radio->Id == sortorder::kDescending; }

void DrawCentred(uint16_t x, uint16_t width, uint16_t y, const std::string& text) {
  DrawText(CenterX(x, uint16_t(text.size()), width), y, kTextColour, kTransparent, text);
}

// Takes FileList into the ring between MaskEdit and the command buttons, or
// out of it when the list is empty.
void RingFileList(bool listed) {
  if (listed) {
    MaskEdit.Next = &FileList;
    FileList.Prev = &MaskEdit;
    FileList.Next = &CommandButtons;
    CommandButtons.Prev = &FileList;
    return;
  }
  MaskEdit.Next = &CommandButtons;
  CommandButtons.Prev = &MaskEdit;
  if (FocusItem == &FileList) SetFocus(&FileList, &MaskEdit);
}

}  // namespace

std::string TwoDigits(unsigned n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

std::string FormatListLine(const std::string& name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time) {
  std::string line(listline::kLength - 4, ' ');
  line += "----";
  const size_t dot = name.find('.');
  const bool directory = (attributes & kDirectoryAttribute) != 0;
  PutAt(line, listline::kName, name.substr(0, std::min(dot, listline::kNameLength)));
  if (dot != std::string::npos) {
    if (directory && name == "..")
      PutAt(line, listline::kName, "..");
    else
      PutAt(line, listline::kExtension, name.substr(dot + 1, listline::kExtensionLength));
  }
  std::string size_text = directory ? "DIR" : std::to_string(size);
  // Ten digits would run into the extension: such a size is shown in KB.
  if (size_text.size() > kSizeDigitsMax) size_text = std::to_string(size / 1024) + "K";
  PutAt(line, listline::kSizeEnd - size_text.size(), size_text);
  PutAt(line, listline::kDate, DateText(date));
  unsigned hour = time >> 11;
  const unsigned minute = (time >> 5) & 0x3F;
  if (!CountryFormat.Clock24) {
    line[listline::kAmPm] = hour < 12 ? 'a' : 'p';
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  PutAt(line, listline::kTime, TwoDigits(hour) + CountryFormat.TimeSeparator + TwoDigits(minute));
  static constexpr struct {
    uint8_t bit;
    char letter;
  } kLetters[] = {{dos::attr::kReadOnly, 'R'}, {dos::attr::kArchive, 'A'}, {dos::attr::kHidden, 'H'},
                  {dos::attr::kSystem, 'S'}};
  for (size_t k = 0; k < 4; ++k)
    if (attributes & kLetters[k].bit) line[listline::kAttributes + k] = kLetters[k].letter;
  return line;
}

bool WildcardMatch(const std::string& name, const std::string& mask) {
  if (mask.empty()) return true;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  // Positions from 0; "past the end" is i >= size.
  struct Matcher {
    const std::string& name;
    const std::string& mask;
    decltype(upper) up;
    bool From(size_t i, size_t j) const {
      for (;;) {
        if (i >= name.size() && j >= mask.size()) return true;
        if (j >= mask.size()) return false;
        if (mask[j] == '*') {
          if (j + 1 == mask.size()) return true;
          for (size_t k = i; k < name.size(); ++k)
            if (From(k, j + 1)) return true;
          return false;
        }
        if (mask[j] != '?' && (i >= name.size() || up(name[i]) != up(mask[j]))) return false;
        ++i;
        ++j;
      }
    }
  };
  return Matcher{name, mask, upper}.From(0, 0);
}

bool MatchesFilter(const std::string& name, uint8_t attributes) {
  if (name == ".") return false;
  if (attributes & kDirectoryAttribute) return true;
  const std::string& masks = FileManagerScreen.MaskEditRec.Text;
  if (masks.empty()) return false;
  const std::string dotted = name.find('.') == std::string::npos ? name + "." : name;
  size_t start = 0;
  for (;;) {
    const size_t comma = masks.find(',', start);
    std::string mask = masks.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Blanks around a mask (a settings file may hold "*.IMG, *.IMA") are not part of it.
    const size_t first = mask.find_first_not_of(' ');
    mask = first == std::string::npos ? std::string() : mask.substr(first, mask.find_last_not_of(' ') - first + 1);
    if (WildcardMatch(dotted, mask)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

void FreeFileList() {
  ListRec& l = FileManagerScreen.FileListRec;
  for (uint16_t seg : DirectoryList.Runs) dos::FreeMemory(seg);
  DirectoryList.Runs.clear();
  DirectoryList.EntriesLeft = 0;
  l.First = l.Selected = l.Top = ListEntry{};
  l.Count = l.SelIndex = l.SelRow = 0;
}

namespace {

// The next 64-byte entry block; a null entry when DOS has no memory left.
ListEntry NewEntryBlock() {
  DirectoryListState& d = DirectoryList;
  if (d.EntriesLeft == 0) {
    uint16_t largest = 0;
    dos::Result run = dos::AllocateMemory(kEntriesPerRun * kEntryParagraphs, &largest);
    uint16_t entries = kEntriesPerRun;
    if (!run.ok && largest >= kEntryParagraphs) {
      entries = uint16_t(largest / kEntryParagraphs);
      run = dos::AllocateMemory(uint16_t(entries * kEntryParagraphs));
    }
    if (!run.ok) return ListEntry{};
    d.Runs.push_back(run.value);
    d.NextEntrySegment = run.value;
    d.EntriesLeft = entries;
  }
  const ListEntry e(d.NextEntrySegment, 0);
  d.NextEntrySegment = uint16_t(d.NextEntrySegment + kEntryParagraphs);
  --d.EntriesLeft;
  return e;
}

// Gives back the unused end of the last run.
void TrimLastRun() {
  DirectoryListState& d = DirectoryList;
  if (d.Runs.empty() || d.EntriesLeft == 0) return;
  const uint16_t used = uint16_t(d.NextEntrySegment - d.Runs.back());
  if (used == 0) {
    dos::FreeMemory(d.Runs.back());
    d.Runs.pop_back();
  } else {
    dos::ResizeMemory(d.Runs.back(), used);
  }
  d.EntriesLeft = 0;
}

}  // namespace

void SortFileList() {
  ListRec& l = FileManagerScreen.FileListRec;
  std::vector<SortEntry> v;
  v.reserve(l.Count);
  for (ListEntry e = l.First; e; e = e.Next()) v.push_back(ReadSortEntry(e));
  const uint8_t field = SelectedSortField();
  const bool descending = DescendingOrder();
  const bool parent_elsewhere = std::any_of(v.begin() + (v.empty() ? 0 : 1), v.end(), [](const SortEntry& s) {
    return s.IsParent();
  });
  if (parent_elsewhere) {
    NeighbourSort(v, field, descending);
  } else if (field >= sortfield::kName && field <= sortfield::kSize) {
    // The neighbour exchange keeps equal keys in their order and stops at a
    // leading parent entry: a stable sort of the rest gives the same order
    // without its quadratic cost.
    const size_t from = !v.empty() && v.front().IsParent() ? 1 : 0;
    std::stable_sort(v.begin() + long(from), v.end(), [&](const SortEntry& a, const SortEntry& b) {
      if (a.IsDirectory() != b.IsDirectory()) return a.IsDirectory();
      const int c = CompareKeys(a, b, field);
      return descending ? c > 0 : c < 0;
    });
  }
  for (size_t k = 0; k < v.size(); ++k)
    WriteLinks(v[k].at, k > 0 ? v[k - 1].at : ListEntry{}, k + 1 < v.size() ? v[k + 1].at : ListEntry{});
  l.First = v.empty() ? ListEntry{} : v.front().at;
  l.Selected = l.Top = l.First;
  l.SelRow = 0;
  l.SelIndex = 0;
  MoveScrollThumb(l, l.TrackTop);
}

void ReadDirectory() {
  ListRec& l = FileManagerScreen.FileListRec;
  FreeFileList();
  DirectoryList.AllocationFailed = false;
  uint16_t count = 0;
  HideMouse();

  const uint16_t ds = dos::DataSegment();
  dos::SetDta(ds, kDtaOffset);
  ListEntry last;
  dos::Result found = dos::FindFirst(FileManagerDir + "\\*.*", kListedAttributes);
  while (found.ok) {
    const dos::FoundEntry f = dos::ReadFoundEntry(ds, kDtaOffset);
    if (MatchesFilter(f.name, f.attributes)) {
      const ListEntry e = NewEntryBlock();
      if (!e) {
        DirectoryList.AllocationFailed = true;
        break;
      }
      uint8_t bytes[ListEntry::kBlockBytes] = {};
      const std::string line = FormatListLine(f.name, f.attributes, f.size, f.date, f.time);
      bytes[0] = uint8_t(line.size());
      std::copy(line.begin(), line.end(), bytes + 1);
      bytes[ListEntry::kAttrOffset] = f.attributes;
      const uint32_t packed = uint32_t(f.date) << 16 | f.time;
      for (int k = 0; k < 4; ++k) bytes[ListEntry::kDateTimeOffset + k] = uint8_t(packed >> (8 * k));
      platform::WriteMemory(e.Address().seg, e.Address().off, bytes, sizeof bytes);
      if (last) {
        WriteLinks(e, last, ListEntry{});
        last.SetNext(e);
      } else {
        l.First = e;
      }
      last = e;
      ++count;
    }
    found = dos::FindNext();
  }
  Controls.ListSearchError = found.ok ? 0 : found.error;
  TrimLastRun();

  l.SelRow = 0;
  l.Count = count;
  l.Selected = l.Top = l.First;
  l.SelIndex = 0;
  RingFileList(count > 0);

  const unsigned shown = IsRootDirectory(FileManagerDir) || count == 0 ? count : count - 1u;
  FillRect(232, 68, 408, 84, kPanelColour);
  DrawCentred(232, 176, 68, std::to_string(shown) + " " + MessageText(msg::kFileListWord));

  if (SelectedSortField() != sortfield::kDirectoryOrder) SortFileList();
  SetUpScrollBar(l);
  if (DirectoryList.AllocationFailed) {
    ShowMouse();
    ShowDiskError(msg::kFileListMemory);
    HideMouse();
  }

  UpperCase(FileManagerDir);
  const std::string path = IsRootDirectory(FileManagerDir) ? FileManagerDir + "\\" : FileManagerDir;
  FillRect(16, 118, 608, 134, kPanelColour);
  DrawCentred(16, 608, 118, path);
  ShowMouse();
}

std::string SelectedFileName() {
  const ListEntry e = FileManagerScreen.FileListRec.Selected;
  if (!e) return {};
  std::string text = e.Text();
  text.resize(listline::kLength, ' ');
  std::string name = text.substr(listline::kName, listline::kNameLength) + "." +
                     text.substr(listline::kExtension, listline::kExtensionLength);
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool SelectedNameIsSafe() {
  const ListEntry e = FileManagerScreen.FileListRec.Selected;
  if (!e) return true;
  std::string text = e.Text();
  text.resize(listline::kLength, ' ');
  if (text.compare(listline::kName, 2, "..") == 0 && (e.Attr() & kDirectoryAttribute)) return true;
  for (const auto& [from, length] : {std::pair{listline::kName, listline::kNameLength},
                                     std::pair{listline::kExtension, listline::kExtensionLength}}) {
    std::string part = text.substr(from, length);
    part.erase(part.find_last_not_of(' ') + 1);
    for (const char c : part) {
      const uint8_t u = uint8_t(c);
      // A separator or wildcard makes DOS or a host tool take the name for
      // a path or a pattern; a blank or a dot inside would be lost or move
      // the extension; a control character cannot be typed back.
      if (u < 0x20 || u == 0x7F || std::string_view("/\\*?[]:. ").find(c) != std::string_view::npos) return false;
    }
  }
  return true;
}

bool FileSelected() {
  const ListEntry e = FileManagerScreen.FileListRec.Selected;
  return FileManagerScreen.FileListRec.Count > 0 && e && (e.Attr() & kDirectoryAttribute) == 0;
}

std::string LabelForDisplay(const std::string& found_name) {
  std::string label = found_name;
  const size_t dot = label.find('.');
  if (dot == std::string::npos) return label;
  label.erase(dot, 1);
  if (dot < 8) label.insert(dot, 8 - dot, ' ');
  return label;
}

void DrawDriveInfo() {
  HideMouse();
  FillRect(232, 20, 408, 84, kPanelColour);
  FillRect(32, 93, 104, 109, kPanelColour);
  const char letter = FileManagerDir.empty() ? 'C' : char(FileManagerDir[0] & ~0x20);
  const uint8_t drive = uint8_t(letter - 'A' + 1);

  const uint16_t ds = dos::DataSegment();
  dos::SetDta(ds, kDtaOffset);
  if (dos::FindFirst(std::string{letter, ':', '\\', '*', '.', '*'}, kLabelAttribute).ok)
    DrawCentred(232, 176, 20, LabelForDisplay(dos::ReadFoundEntry(ds, kDtaOffset).name));

  const dos::DiskSpace space = dos::GetDiskSpace(drive);
  uint64_t total_kb = 0, free_kb = 0;
  if (space.Valid()) {
    const uint64_t cluster = uint64_t(space.sectors_per_cluster) * space.bytes_per_sector;
    total_kb = cluster * space.clusters / 1024;
    free_kb = cluster * space.free_clusters / 1024;
  }
  DrawCentred(232, 176, 36, std::to_string(total_kb) + " " + MessageText(msg::kSummaryWord1));
  DrawCentred(232, 176, 52, std::to_string(free_kb) + " " + MessageText(msg::kSummaryWord2));

  const dos::AllocationInfo info = dos::GetAllocationInfo(drive);
  if (info.sectors_per_cluster != 0xFF && WorkSegment != 0) {
    const bool large = uint32_t(info.clusters) * info.sectors_per_cluster > kClassicReadSectors;
    if (dos::AbsoluteRead(uint8_t(drive - 1), 0, 1, WorkSegment, kBootSectorOffset, large, ds,
                          kAbsoluteReadBlockOffset) &&
        platform::Peek8(WorkSegment, kBootSectorOffset + kBootSignatureOffset) == kExtendedBootSignature) {
      const uint32_t serial = platform::Peek32(WorkSegment, kBootSectorOffset + kBootSerialOffset);
      char text[10];
      std::snprintf(text, sizeof text, "%04X-%04X", unsigned(serial >> 16), unsigned(serial & 0xFFFF));
      DrawText(32, 93, kTextColour, kTransparent, text);
    }
  }
  ShowMouse();
}

}  // namespace trevilon
