// The directory listing: line layout in every country format, masks, the
// listing of a host directory (parent entry, count, path line, hidden and
// read-only files), sorting by every field in both orders, the fast sort
// against the neighbour-exchange order on random lists, the selected name,
// the label as shown, and running out of DOS memory.
#include "filemanager/directory_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/fm_fixture.h"
#include "gui/controls.h"
#include "config/messages.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "platform/dos_find.h"
#include "platform/memory.h"

using namespace trevilon;
using fm_test::FileManagerFixture;
using fm_test::MakeFile;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t Date(int y, int m, int d) { return uint16_t((y - 1980) << 9 | m << 5 | d); }
constexpr uint16_t Time(int h, int m) { return uint16_t(h << 11 | m << 5); }

struct LineCase {
  const char* what;
  std::string name;
  uint8_t attr;
  uint32_t size;
  uint16_t date, time;
  uint8_t order;
  bool clock24;
  char date_sep, time_sep;
  std::string line;
};

class ListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLine, HasItsColumns) {
  const LineCase& c = GetParam();
  CountryFormat = CountryFormatRec{c.order, c.clock24, c.date_sep, c.time_sep};
  const std::string line = FormatListLine(c.name, c.attr, c.size, c.date, c.time);
  EXPECT_EQ(line, c.line);
  EXPECT_EQ(line.size(), 44u);
  CountryFormat = CountryFormatRec{};
}

//                                 1........9.2.......................4
//                                 12345678901234567890123456789012345678901234
INSTANTIATE_TEST_SUITE_P(
    Table, ListLine,
    ::testing::Values(
        LineCase{"file", "SETUP.EXE", 0x20, 12345, Date(1996, 3, 5), Time(14, 5), 1, true, '.', ':',
                 "SETUP    EXE    12345  05.03.96  14:05  -A--"},
        LineCase{"directory", "WORK", 0x10, 0, Date(2001, 12, 31), Time(0, 0), 1, true, '.', ':',
                 "WORK              DIR  31.12.01  00:00  ----"},
        LineCase{"parent", "..", 0x10, 0, Date(2020, 1, 2), Time(9, 7), 0, true, '/', ':',
                 "..                DIR  01/02/20  09:07  ----"},
        LineCase{"no extension", "README", 0x21, 7, Date(1999, 7, 4), Time(23, 59), 2, true, '-', '.',
                 "README              7  99-07-04  23.59  RA--"},
        LineCase{"size to column 14", "BIG.IMG", 0x07, 12345678, Date(1980, 1, 1), Time(12, 0), 1, true, '.', ':',
                 "BIG      IMG 12345678  01.01.80  12:00  R-HS"},
        LineCase{"ten digits in KB", "HUGE.IMG", 0x20, 4000000000u, Date(2020, 1, 1), Time(12, 0), 1, true, '.', ':',
                 "HUGE     IMG 3906250K  01.01.20  12:00  -A--"},
        LineCase{"12-hour past midnight", "A.B", 0, 0, Date(2010, 5, 6), Time(0, 30), 0, false, '-', ':',
                 "A        B          0  05-06-10  12:30a ----"},
        LineCase{"12-hour afternoon", "A.B", 0, 1, Date(2010, 5, 6), Time(13, 5), 0, false, '-', ':',
                 "A        B          1  05-06-10  01:05p ----"},
        LineCase{"12-hour noon", "A.B", 0, 1, Date(2010, 5, 6), Time(12, 0), 0, false, '-', ':',
                 "A        B          1  05-06-10  12:00p ----"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

struct MatchCase {
  std::string name, mask;
  bool match;
};

TEST(WildcardMatch, Table) {
  const MatchCase cases[] = {
      {"SETUP.EXE", "*.EXE", true},  {"setup.exe", "*.EXE", true},  {"SETUP.EXE", "*.COM", false},
      {"README.", "*.*", true},       {"README.", "*.", true},       {"README.TXT", "*.", false},
      {"A.", "A?", true},             {"AB.", "A?", false},          {"AB.C", "A?.?", true},
      {"DISK001.IMG", "DISK???.IMG", true}, {"DISK01.IMG", "DISK???.IMG", false}, {"X.IMG", "", true},
      {"ABC.D", "A*C.D", true},       {"ABXC.D", "A*C.D", true},     {"AB.D", "A*C.D", false},
      {"A.B", "*", true},             {"A.B", "A.B*", true},         {"A.B", "?*", true},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(WildcardMatch(c.name, c.mask), c.match) << c.name << " / " << c.mask;
}

TEST(MatchesFilter, Table) {
  struct Case {
    std::string masks, name;
    uint8_t attr;
    bool listed;
  };
  const Case cases[] = {
      {"*.EXE,*.COM,*.BAT", "SETUP.EXE", 0, true}, {"*.EXE,*.COM,*.BAT", "RUN.BAT", 0, true},
      {"*.EXE,*.COM,*.BAT", "DISK.IMG", 0, false}, {"*.EXE,*.COM,*.BAT", "WORK", 0x10, true},
      {"", "DISK.IMG", 0, false},                  {"", "WORK", 0x10, true},
      {"*.*", "README", 0, true},                  {"*.", "README", 0, true},
      {"*.*", ".", 0x10, false},                   {"*.*", "..", 0x10, true},
      {"*.IMG, *.IMA", "A.IMA", 0, true},           {"*.IMG", "a.img", 0, true},
  };
  for (const Case& c : cases) {
    FileManagerScreen.MaskEditRec.Text = c.masks;
    EXPECT_EQ(MatchesFilter(c.name, c.attr), c.listed) << c.masks << " / " << c.name;
  }
  FileManagerScreen.MaskEditRec.Text.clear();
}

TEST(LabelForDisplay, PutsTheExtensionAtColumnNine) {
  EXPECT_EQ(LabelForDisplay("MYDISK.ABC"), "MYDISK  ABC");
  EXPECT_EQ(LabelForDisplay("ABCDEFGH.IJK"), "ABCDEFGHIJK");
  EXPECT_EQ(LabelForDisplay("BACKUP"), "BACKUP");
  EXPECT_EQ(LabelForDisplay("A.B"), "A       B");
}

class DirectoryListing : public FileManagerFixture {
 protected:
  void SetUp() override {
    FileManagerFixture::SetUp();
    // SUB: two directories, files of several sizes, dates and extensions.
    const std::string s = root + "/SUB";
    fs::create_directories(s + "/ZED");
    fs::create_directories(s + "/ALPHA");
    MakeFile(s + "/B.IMG", 300, 1996, 3, 5, 14, 5);
    MakeFile(s + "/A.TXT", 20, 2001, 1, 1, 8, 0);
    MakeFile(s + "/C.IMG", 1000, 1990, 6, 1, 8, 0);
    MakeFile(s + "/D", 5, 2010, 1, 1, 0, 0);
    MakeFile(s + "/E.BAT", 20, 1996, 3, 5, 14, 4);
    MakeFile(root + "/ROOT.IMG", 1);
    BuildScreens();
    FileManagerScreen.MaskEditRec.Text = "*.*";
  }
  void ReadSorted(uint8_t field, uint8_t order) {
    SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[field - 1];
    SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[order - 1];
    ASSERT_FALSE(h->Run([] { ReadDirectory(); }).has_value());
  }
};

TEST_F(DirectoryListing, SubdirectoryHasTheParentFirstAndCountsWithoutIt) {
  FileManagerDir = "C:\\SUB";
  ReadSorted(sortfield::kName, sortorder::kAscending);
  auto names = Names();
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "..");
  EXPECT_EQ(FileManagerScreen.FileListRec.Count, 8u);
  EXPECT_EQ(FileManagerScreen.FileListRec.Selected, FileManagerScreen.FileListRec.First);
  EXPECT_EQ(FileManagerScreen.FileListRec.SelIndex, 0u);
  // The list is in the ring between the mask and the command buttons.
  EXPECT_EQ(MaskEdit.Next, &FileList);
  EXPECT_EQ(FileList.Next, &CommandButtons);
  EXPECT_EQ(FileManagerDir, "C:\\SUB");
}

TEST_F(DirectoryListing, RootHasNoParentAndAnEmptyListLeavesTheRing) {
  FileManagerDir = "C:";
  FileManagerScreen.MaskEditRec.Text = "*.IMG";
  ReadSorted(sortfield::kName, sortorder::kAscending);
  EXPECT_EQ(Names(), (std::vector<std::string>{"SUB", "ROOT     IMG"}));
  fs::create_directories(root + "/EMPTY");
  FileManagerDir = "C:\\EMPTY";
  FileManagerScreen.MaskEditRec.Text = "*.XYZ";
  FocusItem = &FileList;
  ReadSorted(sortfield::kName, sortorder::kAscending);
  // Only the parent entry: the list still has it.
  EXPECT_EQ(Names(), (std::vector<std::string>{".."}));
  FileManagerDir = "C:\\NOWHERE";
  ReadSorted(sortfield::kName, sortorder::kAscending);
  EXPECT_EQ(FileManagerScreen.FileListRec.Count, 0u);
  EXPECT_EQ(MaskEdit.Next, &CommandButtons);
  EXPECT_EQ(CommandButtons.Prev, &MaskEdit);
  EXPECT_EQ(FocusItem, &MaskEdit);
  EXPECT_NE(Controls.ListSearchError, 0u);
  EXPECT_NE(Controls.ListSearchError, 18u);
}

struct SortCase {
  uint8_t field, order;
  std::vector<std::string> names;
};

TEST_F(DirectoryListing, SortsByEveryFieldInBothOrders) {
  FileManagerDir = "C:\\SUB";
  const SortCase cases[] = {
      {sortfield::kName, sortorder::kAscending,
       {"..", "ALPHA", "ZED", "A        TXT", "B        IMG", "C        IMG", "D", "E        BAT"}},
      {sortfield::kName, sortorder::kDescending,
       {"..", "ZED", "ALPHA", "E        BAT", "D", "C        IMG", "B        IMG", "A        TXT"}},
      // Equal extensions keep the order they had (name order here).
      {sortfield::kExtension, sortorder::kAscending,
       {"..", "ALPHA", "ZED", "D", "E        BAT", "B        IMG", "C        IMG", "A        TXT"}},
      {sortfield::kExtension, sortorder::kDescending,
       {"..", "ALPHA", "ZED", "A        TXT", "B        IMG", "C        IMG", "E        BAT", "D"}},
      {sortfield::kDateTime, sortorder::kAscending,
       {"..", "ALPHA", "ZED", "C        IMG", "E        BAT", "B        IMG", "A        TXT", "D"}},
      {sortfield::kDateTime, sortorder::kDescending,
       {"..", "ALPHA", "ZED", "D", "A        TXT", "B        IMG", "E        BAT", "C        IMG"}},
      {sortfield::kSize, sortorder::kAscending,
       {"..", "ALPHA", "ZED", "D", "A        TXT", "E        BAT", "B        IMG", "C        IMG"}},
      {sortfield::kSize, sortorder::kDescending,
       {"..", "ALPHA", "ZED", "C        IMG", "B        IMG", "A        TXT", "E        BAT", "D"}},
  };
  // Start from name order so that ties are predictable, then sort in place.
  for (const SortCase& c : cases) {
    ReadSorted(sortfield::kName, sortorder::kAscending);
    SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[c.field - 1];
    SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[c.order - 1];
    ASSERT_FALSE(h->Run([] { SortFileList(); }).has_value());
    EXPECT_EQ(Names(), c.names) << "field " << int(c.field) << " order " << int(c.order);
    // The links run both ways.
    ListEntry last;
    for (ListEntry e = FileManagerScreen.FileListRec.First; e; e = e.Next()) {
      EXPECT_EQ(e.Prev(), last);
      last = e;
    }
    EXPECT_EQ(FileManagerScreen.FileListRec.Selected, FileManagerScreen.FileListRec.First);
  }
}

TEST_F(DirectoryListing, DirectoryOrderIsTheOrderDosGives) {
  FileManagerDir = "C:\\SUB";
  ReadSorted(sortfield::kDirectoryOrder, sortorder::kAscending);
  std::vector<std::string> dos_order;
  ASSERT_FALSE(h->Run([&] {
    platform::dos::SetDta(platform::dos::DataSegment(), kDtaOffset);
    for (auto r = platform::dos::FindFirst("C:\\SUB\\*.*", kListedAttributes); r.ok; r = platform::dos::FindNext()) {
      std::string n = platform::dos::ReadFoundEntry(platform::dos::DataSegment(), kDtaOffset).name;
      if (n != ".") dos_order.push_back(n);
    }
  }).has_value());
  std::vector<std::string> shown;
  for (const std::string& l : Lines()) {
    std::string n = l.substr(0, 8), e = l.substr(9, 3);
    n.erase(n.find_last_not_of(' ') + 1);
    e.erase(e.find_last_not_of(' ') + 1);
    shown.push_back(e.empty() || n == ".." ? n : n + "." + e);
  }
  EXPECT_EQ(shown, dos_order);
}

TEST_F(DirectoryListing, SelectedFileNameJoinsNameAndExtension) {
  FileManagerDir = "C:\\SUB";
  ReadSorted(sortfield::kName, sortorder::kAscending);
  std::vector<std::string> names;
  for (ListEntry e = FileManagerScreen.FileListRec.First; e; e = e.Next()) {
    FileManagerScreen.FileListRec.Selected = e;
    names.push_back(SelectedFileName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"..", "ALPHA", "ZED", "A.TXT", "B.IMG", "C.IMG", "D", "E.BAT"}));
}

TEST_F(DirectoryListing, ReadOnlyFilesShowTheirLetter) {
  MakeFile(root + "/RO.IMG", 3);
  fs::permissions(root + "/RO.IMG", fs::perms::owner_write, fs::perm_options::remove);
  FileManagerDir = "C:";
  ReadSorted(sortfield::kName, sortorder::kAscending);
  bool seen = false;
  for (const std::string& l : Lines())
    if (l.compare(0, 12, "RO       IMG") == 0) {
      EXPECT_EQ(l.substr(40, 4), "RA--");
      seen = true;
    }
  EXPECT_TRUE(seen);
}

TEST_F(DirectoryListing, OutOfDosMemoryKeepsWhatWasReadAndSaysSo) {
  FileManagerDir = "C:\\SUB";
  // Leave room for three entry blocks only.
  ASSERT_FALSE(h->Run([] {
    uint16_t largest = 0;
    platform::dos::AllocateMemory(0xFFFF, &largest);
    platform::dos::AllocateMemory(uint16_t(largest - 3 * (kEntryParagraphs + 1) + 1));
  }).has_value());
  ShowErrorMessages = 0;  // message 35 shows all the same: its box takes an Enter
  KeysFrom(500, {{13, 0x1C}});
  ReadSorted(sortfield::kName, sortorder::kAscending);
  EXPECT_TRUE(DirectoryList.AllocationFailed);
  EXPECT_EQ(LastError, 35u);
  EXPECT_GE(FileManagerScreen.FileListRec.Count, 1u);
  EXPECT_LT(FileManagerScreen.FileListRec.Count, 8u);
  EXPECT_EQ(Names().size(), FileManagerScreen.FileListRec.Count);
}

// The fast sort gives the order of the neighbour exchange for any list:
// random names, extensions, sizes and stamps with many ties.
TEST_F(DirectoryListing, FastSortKeepsTheNeighbourExchangeOrder) {
  std::mt19937 rng(7);
  const std::string s = root + "/RND";
  fs::create_directories(s);
  for (int k = 0; k < 60; ++k) {
    const std::string name = std::string(1, char('A' + rng() % 4)) + std::to_string(k);
    if (rng() % 5 == 0) {
      fs::create_directories(s + "/" + name);
      continue;
    }
    const char* exts[] = {"", ".A", ".B", ".IMG"};
    MakeFile(s + "/" + name + exts[rng() % 4], rng() % 3 * 100, 1990 + int(rng() % 3), 1, 1, int(rng() % 2), 0);
  }
  FileManagerDir = "C:\\RND";
  for (uint8_t field = 1; field <= 4; ++field)
    for (uint8_t order = 1; order <= 2; ++order) {
      ReadSorted(sortfield::kDirectoryOrder, sortorder::kAscending);
      // Reference: exchange neighbours pass after pass over the whole list.
      struct E {
        std::string text;
        uint8_t attr;
        uint32_t stamp;
      };
      std::vector<E> ref;
      for (ListEntry e = FileManagerScreen.FileListRec.First; e; e = e.Next())
        ref.push_back({e.Text(), e.Attr(), e.DateTime()});
      auto key_less = [&](const E& a, const E& b, bool greater) {
        int c = 0;
        if (field == 1) c = a.text.substr(0, 8).compare(b.text.substr(0, 8));
        if (field == 2) c = a.text.substr(9, 3).compare(b.text.substr(9, 3));
        if (field == 3) {
          const int16_t da = int16_t(a.stamp >> 16), db = int16_t(b.stamp >> 16);
          c = da != db ? (da < db ? -1 : 1) : (uint16_t(a.stamp) < uint16_t(b.stamp) ? -1 : uint16_t(a.stamp) > uint16_t(b.stamp));
        }
        if (field == 4) c = a.text.substr(14, 10).compare(b.text.substr(14, 10));
        return greater ? c > 0 : c < 0;
      };
      for (size_t pairs = ref.size() - 1; pairs > 0; --pairs)
        for (size_t k = 0; k < pairs; ++k) {
          const E &a = ref[k], &b = ref[k + 1];
          const bool adir = a.attr & 0x10, bdir = b.attr & 0x10;
          bool swap;
          if (a.text.rfind("..", 0) == 0) swap = false;
          else if (!adir && bdir) swap = true;
          else if (adir && !bdir) swap = false;
          else swap = key_less(a, b, order == 1);
          if (swap) std::swap(ref[k], ref[k + 1]);
        }
      SortFieldGroup.Radio = &FileManagerScreen.SortFieldRadios[field - 1];
      SortOrderGroup.Radio = &FileManagerScreen.SortOrderRadios[order - 1];
      ASSERT_FALSE(h->Run([] { SortFileList(); }).has_value());
      std::vector<std::string> expected;
      for (const E& e : ref) expected.push_back(e.text);
      EXPECT_EQ(Lines(), expected) << "field " << int(field) << " order " << int(order);
    }
}

}  // namespace

namespace {

// The drive panel: the label with its extension from column 9, the total and
// free size in KB as DOS reports them; the same texts drawn by hand give the
// same pixels.
class DriveInfo : public FileManagerFixture {
 protected:
  void Configure(machine::MachineConfig& c) override { c.dos.volume_labels['C'] = "MYDISK  ABC"; }
  std::vector<uint8_t> Panel() const {
    std::vector<uint8_t> px(640 * 480);
    h->machine->vga.RenderIndexed(px.data());
    std::vector<uint8_t> panel;
    for (int y = 20; y < 110; ++y)
      for (int x = 32; x < 408; ++x) panel.push_back(px[size_t(y) * 640 + size_t(x)]);
    return panel;
  }
};

TEST_F(DriveInfo, ShowsLabelAndSizes) {
  BuildScreens();
  FileManagerDir = "C:";
  std::vector<uint8_t> drawn, expected;
  ASSERT_FALSE(h->Run([&] {
    HideMouse();
    DrawDriveInfo();
    drawn = Panel();
    const platform::dos::DiskSpace s = platform::dos::GetDiskSpace(3);
    ASSERT_TRUE(s.Valid());
    const uint64_t cluster = uint64_t(s.sectors_per_cluster) * s.bytes_per_sector;
    FillRect(232, 20, 408, 84, 13);
    FillRect(32, 93, 104, 109, 13);
    const std::string lines[3] = {"MYDISK  ABC", std::to_string(cluster * s.clusters / 1024) + " " + MessageText(10),
                                  std::to_string(cluster * s.free_clusters / 1024) + " " + MessageText(11)};
    for (int k = 0; k < 3; ++k)
      DrawText(CenterX(232, uint16_t(lines[k].size()), 176), uint16_t(20 + 16 * k), 0, 255, lines[k]);
    expected = Panel();
  }).has_value());
  EXPECT_EQ(drawn, expected);
  // A drive DOS does not know shows nothing but zero sizes.
  FileManagerDir = "Q:";
  ASSERT_FALSE(h->Run([&] {
    DrawDriveInfo();
    drawn = Panel();
    FillRect(232, 20, 408, 84, 13);
    for (int k = 0; k < 2; ++k) {
      const std::string line = "0 " + MessageText(10 + k);
      DrawText(CenterX(232, uint16_t(line.size()), 176), uint16_t(36 + 16 * k), 0, 255, line);
    }
    expected = Panel();
  }).has_value());
  EXPECT_EQ(drawn, expected);
}

}  // namespace
