// The file manager of the real program on diskettes: headless runs driven
// by input scripts over FAT12 disks made here by mkfs.fat and mtools, judged
// afterwards by fsck.fat, mdir and mtype and by a host program that records
// what a command button hands it. On A:: browsing nested directories with
// keys and mouse, a full root paged to its end, the sort radios, deleting
// (read-only, hidden; cancelled; on a write-protected disk), describing and
// renaming an image file, a command line that changes the disk, another
// disk put in while the panel lists the drive, and a program assigned to a
// command button with the launcher editor. From C: to B:: an image file
// taken as the copy source and copied onto a blank disk.
//
// Set TREVILON_TEST_SHOTS to a directory to keep the screenshots there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/trevilon_run.h"
#include "fm_e2e.h"
#include "support/harness.h"
#include "support/png_pixels.h"

namespace fs = std::filesystem;
using fm_test::Differ;

namespace {

struct ShellResult {
  int code = -1;
  std::string out;
};

// A host command with mtools' drive checks off; output and errors together.
ShellResult Sh(const std::string& command) {
  ShellResult r;
  FILE* p = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Pixel positions of the panel.
constexpr int kRowsX1 = 128, kRowsX2 = 512, kTextX = 136, kRowsY = 140, kRowHeight = 16, kRows = 18;
// The drive radio of A: (first listed drive).
constexpr char kClickDriveA[] = "click 70 179\n";
// The main screen's buttons: open the file manager, start a copy.
constexpr char kOpenFileManager[] = "wait 300\nclick 320 358\nwait 500\n";
constexpr char kStartCopy[] = "click 320 252\n";
// Disk work after a key (a drive change, a delete three levels down, a
// directory read after a command) takes virtual time; a screenshot right
// after the key may come before it is done, one after this wait does not.
constexpr char kSettle[] = "wait 15000\n";
// The mouse cursor out of the way of the compared areas (it comes back to
// the middle of the screen after a command).
constexpr char kPark[] = "move 632 476\n";
// A disk prompt takes keys once it has looked at the drive.
constexpr char kPromptUp[] = "wait 300\n";

class DisketteFileManagerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    c = dir.path + "/c";
    fs::create_directories(c);
    fs::create_directories(dir.path + "/p");
    a = dir.path + "/a.img";
    record = dir.path + "/record.txt";
    recorder = dir.path + "/record.sh";
    // Each argument on a line of its own, each run closed by "--".
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + record +
                                   "\necho -- >> " + record + "\n";
    fs::permissions(recorder, fs::perms::owner_exec, fs::perm_options::add);
    if (const char* keep = std::getenv("TREVILON_TEST_SHOTS")) shots = keep;
  }

  // A 1.44 MB disk: L1\L2\L3 three deep, twenty more directories in L1 so
  // that L2 sorts below the window, and files at both ends of the tree.
  void MakeDiskA() {
    ASSERT_EQ(Sh("mkfs.fat -C -n FMDISK -i 1A2B3C4D " + a + " 1440").code, 0);
    std::string mmd = "mmd -i " + a + " ::L1 ::L1/L2 ::L1/L2/L3";
    for (int k = 1; k <= 20; ++k) mmd += std::string(" ::L1/D") + (k < 10 ? "0" : "") + std::to_string(k);
    ASSERT_EQ(Sh(mmd).code, 0);
    Put("README.TXT", "read me\n");
    Put("LOCKED.DAT", "locked\n");
    Put("RUN.BAT", "@echo off\n");
    Put("L1/L2/L3/DEEP.TXT", "deep\n");
    Put("L1/L2/L3/SECRET.SYS", "secret\n");
    ASSERT_EQ(Sh("mattrib -i " + a + " +r ::LOCKED.DAT").code, 0);
    ASSERT_EQ(Sh("mattrib -i " + a + " +r +h +s ::L1/L2/L3/SECRET.SYS").code, 0);
  }
  void Put(const std::string& name, const std::string& text) {
    const std::string host = dir.path + "/put.tmp";
    std::ofstream(host, std::ios::binary) << text;
    ASSERT_EQ(Sh("mcopy -i " + a + " " + host + " ::" + name).code, 0) << name;
  }

  // The shipped settings with all files listed, the start directory and
  // command line 1 given.
  void WriteSettings(const std::string& start_dir, const std::string& command1) {
    std::string ini = testing_support::ReadWholeFile(TREVILON_SOURCE_DIR "/assets/TREVILON.INI");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"45 = *.IMG,*.IMA,*.IMD", "45 = *.*"},
          {"\r\n50 =\r\n", "\r\n50 = " + start_dir + "\r\n"},
          {"\r\n55 =\r\n", "\r\n55 =" + (command1.empty() ? "" : " " + command1) + "\r\n"}}) {
      const size_t at = ini.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      ini.replace(at, from.size(), to);
    }
    std::ofstream(dir.path + "/p/TREVILON.INI", std::ios::binary) << ini;
  }

  int Start(const std::string& script, std::vector<std::string> disks) {
    std::vector<std::string> args = {"--comspec", "/bin/sh", "--mount", "C=" + c};
    args.insert(args.end(), disks.begin(), disks.end());
    const testing_support::RunResult r = testing_support::HeadlessRun(dir.path).Start(script + "key Esc\nkey Esc\n", args);
    out = r.out;
    return r.code;
  }

  std::string Shot(const std::string& name) const { return (shots.empty() ? dir.path : shots) + "/" + name + ".png"; }
  std::string TakeShot(const std::string& name) const { return "screenshot " + Shot(name) + "\n"; }
  std::vector<uint32_t> Pixels(const std::string& name) const { return testing_support::PngPixels(Shot(name)); }

  // The row of the list drawn in the selection colour, -1 for none: the one
  // row whose blank after the name (column 9 of the line) is not in the
  // colour all other rows have there.
  static int SelectedRow(const std::vector<uint32_t>& s) {
    if (s.size() != 640u * 480) return -2;
    constexpr int kBlankX = kTextX + 8 * 8 + 3;
    std::array<uint32_t, kRows> blank{};
    for (int row = 0; row < kRows; ++row) blank[size_t(row)] = s[size_t(kRowsY + row * kRowHeight + 8) * 640 + kBlankX];
    const auto count = [&](uint32_t colour) { return std::count(blank.begin(), blank.end(), colour); };
    int found = -1;
    for (int row = 0; row < kRows; ++row) {
      if (count(blank[size_t(row)]) != 1) continue;
      if (found >= 0) return -3;
      found = row;
    }
    return found;
  }

  // The runs of the recording program, one vector of arguments each.
  std::vector<std::vector<std::string>> Records() const {
    std::vector<std::vector<std::string>> runs(1);
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") runs.emplace_back();
      else runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
  }

  // The bare listing of a directory on a disk, hidden files included.
  static std::string Listing(const std::string& image, const std::string& path) {
    return Sh("mdir -a -b -i " + image + " ::" + path).out;
  }

  testing_support::TempDir dir;
  std::string c, a, record, recorder, shots, out;
};

// Down the tree on A: to the third level and back up: ".." selects the
// directory that was left, and scrolls it into view when it lies below the
// window; the recorder run from a command button tells where the panel is.
TEST_F(DisketteFileManagerRun, BrowsesNestedDirectoriesAndComesBack) {
  MakeDiskA();
  const std::string before = testing_support::ReadWholeFile(a);
  WriteSettings("C:", recorder + " %d %p %f");
  std::string s = kOpenFileManager + std::string(kPark) + TakeShot("c_root") + kClickDriveA + kPark + kSettle +
                  TakeShot("a_root");
  // To the list (through the mask); into L1, down to L2 (the last line), by hand.
  s += "key Tab\nkey Tab\nkey Enter\n" + TakeShot("l1") + "key PgDn\nkey PgDn\n" + TakeShot("l1_end");
  // Into L2 and L3; DEEP.TXT selected; command 1.
  s += "key Enter\nkey Down\nkey Enter\nkey Down\n" + TakeShot("l3") + "key Tab\nkey Enter\n" + kSettle + kPark +
       "key Shift+Tab\n" + TakeShot("l3_after_command");
  // ".." to L2 (L3 selected), ".." to L1 (L2 selected, scrolled), command 1.
  s += "key Up\nkey Enter\n" + TakeShot("l2_back") + "key Up\nkey Enter\n" + TakeShot("l1_back");
  s += "key Tab\nkey Enter\n" + std::string(kSettle) + kPark;
  // The selection is still L2: Enter goes into it; command 1 there.
  s += "key Shift+Tab\nkey Enter\nkey Tab\nkey Enter\n" + std::string(kSettle);
  // With the mouse: a double click on "..", the first line, comes back to L1 too.
  s += "dblclick 200 148\n" + std::string(kSettle) + kPark + TakeShot("l1_mouse");
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

  using Args = std::vector<std::string>;
  const std::vector<Args> expected = {{"A:", "a:/L1/L2/L3", "a:/L1/L2/L3/DEEP.TXT"},
                                      {"A:", "a:/L1", "a:/L1"},
                                      {"A:", "a:/L1/L2", "a:/L1/L2"}};
  EXPECT_EQ(Records(), expected) << out;

  const auto c_root = Pixels("c_root"), a_root = Pixels("a_root"), l1 = Pixels("l1"), l1_end = Pixels("l1_end"),
             l3 = Pixels("l3"), after = Pixels("l3_after_command"), l2_back = Pixels("l2_back"),
             l1_back = Pixels("l1_back");
  EXPECT_GT(Differ(c_root, a_root, kRowsX1, kRowsY, kRowsX2, kRowsY + 48), 300) << "A: lists other lines";
  EXPECT_EQ(SelectedRow(l1), 0) << "the parent line first";
  EXPECT_EQ(SelectedRow(l1_end), 17);
  EXPECT_EQ(SelectedRow(l3), 1);
  EXPECT_EQ(SelectedRow(l2_back), 1) << "L3 selected again";
  // Coming back to L1 looks exactly like going down to L2 by hand: the same
  // rows, the same selection on the last row, the thumb at the bottom.
  EXPECT_EQ(SelectedRow(l1_back), 17);
  EXPECT_EQ(Differ(l1_end, l1_back, kRowsX1, kRowsY - 8, kRowsX2, kRowsY + kRows * kRowHeight + 8), 0);
  EXPECT_EQ(Differ(l1_end, Pixels("l1_mouse"), kRowsX1, kRowsY - 8, kRowsX2, kRowsY + kRows * kRowHeight + 8), 0);
  // After the command the panel is back as it was, DEEP.TXT selected.
  EXPECT_EQ(Differ(l3, after, 0, 84, 640, 480), 0);

  // Browsing wrote nothing.
  EXPECT_TRUE(testing_support::ReadWholeFile(a) == before);
}

// A full root on A: (224 files, no room for more): paged down to its last
// line, which is deleted; the disk keeps the other 223 and stays consistent.
TEST_F(DisketteFileManagerRun, FullRootPagedToTheEndLosesItsLastFile) {
  const std::string files = dir.path + "/many";
  fs::create_directories(files);
  ASSERT_EQ(Sh("mkfs.fat -C " + a + " 1440").code, 0);
  ASSERT_EQ(Sh("cd " + files + " && for k in $(seq 0 223); do printf x%0$((k % 50))d 0 > F$k.$((k % 5)); done && mcopy -i " +
               a + " F* ::")
                .code,
            0);
  ASSERT_NE(Sh("touch " + dir.path + "/one.more && mcopy -i " + a + " " + dir.path + "/one.more ::").code, 0)
      << "the root is full";
  WriteSettings("A:", "");
  // By name, F99.4 is the last of the 224 lines.
  std::string s = kOpenFileManager + std::string(kPark);
  for (int k = 0; k < 14; ++k) s += "key PgDn\n";
  s += TakeShot("end") + "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Enter\n" + kPromptUp + TakeShot("question") +
       "key Enter\n" + kSettle + TakeShot("deleted");
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

  const ShellResult fsck = Sh("fsck.fat -n " + a);
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  const std::string listing = Sh("mdir -b -i " + a + " ::").out;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 223) << listing;
  EXPECT_EQ(listing.find("F99.4"), std::string::npos);
  EXPECT_NE(listing.find("F98.3"), std::string::npos);
  EXPECT_EQ(SelectedRow(Pixels("end")), 17) << "the last line at the bottom of the window";
  EXPECT_GT(Differ(Pixels("end"), Pixels("question"), 168, 200, 472, 300), 1000);
}

// The sort radios clicked over a directory on A:: the first file after the
// parent line, as a command gets it, is the one each order puts there.
TEST_F(DisketteFileManagerRun, SortRadiosOrderTheDisketteDirectory) {
  ASSERT_EQ(Sh("mkfs.fat -C " + a + " 1440").code, 0);
  ASSERT_EQ(Sh("mmd -i " + a + " ::SORT").code, 0);
  // Written in this order (the directory order), with these sizes and dates.
  const struct {
    const char* name;
    size_t size;
    const char* stamp;
  } files[] = {{"B.ZZZ", 30, "1995-06-01 10:00"}, {"C.AAA", 10, "2010-06-01 10:00"}, {"A.MMM", 20, "2000-06-01 10:00"}};
  for (const auto& f : files) {
    const std::string host = dir.path + "/" + f.name;
    std::ofstream(host) << std::string(f.size, 'x');
    ASSERT_EQ(Sh("touch -d '" + std::string(f.stamp) + "' " + host).code, 0);
    ASSERT_EQ(Sh("mcopy -m -i " + a + " " + host + " ::SORT/" + f.name).code, 0);
  }
  WriteSettings("A:\\SORT", recorder + " %f");
  // Radios of the sort field (name ... directory order) and of the order.
  const int field_y[] = {172, 188, 204, 220, 236}, order_y[] = {277, 293};
  const struct {
    int field, order;  // from 0
    const char* first;
  } cases[] = {{0, 0, "A.MMM"}, {0, 1, "C.AAA"}, {1, 0, "C.AAA"}, {1, 1, "B.ZZZ"}, {2, 0, "B.ZZZ"},
               {2, 1, "C.AAA"}, {3, 0, "C.AAA"}, {3, 1, "B.ZZZ"}, {4, 0, "B.ZZZ"}};
  std::string s = kOpenFileManager;
  std::vector<std::vector<std::string>> expected;
  for (const auto& k : cases) {
    s += "click 540 " + std::to_string(field_y[k.field]) + "\nclick 540 " + std::to_string(order_y[k.order]) + "\n";
    // From the order radios back to the list, the first file, command 1.
    s += "key Shift+Tab\nkey Shift+Tab\nkey Shift+Tab\nkey Down\n" + std::string(kPark) +
         TakeShot("sorted" + std::to_string(&k - cases)) + "key Tab\nkey Enter\n" + kSettle;
    expected.push_back({std::string("a:/SORT/") + k.first});
  }
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;
  EXPECT_EQ(Records(), expected) << out;
}

// Another disk put in A: while the panel lists it: choosing A: again shows
// the new disk (its label, serial number and files), and a command run on
// its first file gets that file.
TEST_F(DisketteFileManagerRun, ChoosingTheDriveAgainShowsADiskChangedMeanwhile) {
  MakeDiskA();
  const std::string other = dir.path + "/other.img";
  ASSERT_EQ(Sh("mkfs.fat -C -n OTHER -i 5E6F7081 " + other + " 1440").code, 0);
  std::ofstream(dir.path + "/other.txt") << "other\n";
  ASSERT_EQ(Sh("mcopy -i " + other + " " + dir.path + "/other.txt ::OTHER.TXT").code, 0);
  const std::string first = testing_support::ReadWholeFile(a), second = testing_support::ReadWholeFile(other);
  WriteSettings("A:", recorder + " %f");
  std::string s = kOpenFileManager + std::string(kPark) + TakeShot("first") + "insert A " + other + "\n" +
                  kClickDriveA + kPark + kSettle + TakeShot("second");
  // From the drive list through the mask to the list, then command 1.
  s += "key Tab\nkey Tab\nkey Tab\nkey Enter\n" + std::string(kSettle);
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

  using Args = std::vector<std::string>;
  EXPECT_EQ(Records(), std::vector<Args>{{"a:/OTHER.TXT"}}) << out;
  EXPECT_TRUE(testing_support::ReadWholeFile(a) == first);
  EXPECT_TRUE(testing_support::ReadWholeFile(other) == second);
  const auto before = Pixels("first"), after = Pixels("second");
  EXPECT_GT(Differ(before, after, 232, 20, 408, 36), 100) << "the label";
  EXPECT_GT(Differ(before, after, 32, 93, 104, 109), 100) << "the serial number";
  EXPECT_GT(Differ(before, after, kTextX, kRowsY, kRowsX2 - 24, kRowsY + 4 * kRowHeight), 500) << "the files";
}

// A command line that changes the diskette (mtools on the image in A:):
// the panel comes back showing the disk as the command left it, and since
// the list changed, with the selection on its first line.
TEST_F(DisketteFileManagerRun, CommandThatChangesTheDisketteIsSeenAfterwards) {
  MakeDiskA();
  WriteSettings("A:", "mdel %f");
  // Root lines: L1, LOCKED.DAT, README.TXT, RUN.BAT; README.TXT selected.
  const std::string s = kOpenFileManager + std::string(kPark) + "key Down\nkey Down\n" + TakeShot("before") +
                        "key Tab\nkey Enter\n" + kSettle + kPark + "key Shift+Tab\n" + TakeShot("after");
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

  const ShellResult fsck = Sh("fsck.fat -n " + a);
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  const std::string listing = Listing(a, "/");
  EXPECT_EQ(listing.find("README.TXT"), std::string::npos) << listing;
  for (const char* kept : {"L1", "LOCKED.DAT", "RUN.BAT"}) EXPECT_NE(listing.find(kept), std::string::npos) << listing;

  const auto before = Pixels("before"), after = Pixels("after");
  EXPECT_EQ(SelectedRow(before), 2);
  EXPECT_EQ(SelectedRow(after), 0);
  EXPECT_EQ(Differ(before, after, kTextX, kRowsY + kRowHeight + 1, kRowsX2 - 24, kRowsY + 2 * kRowHeight), 0)
      << "LOCKED.DAT stays the second line";
  EXPECT_GT(Differ(before, after, kTextX, kRowsY + 2 * kRowHeight, kRowsX2 - 24, kRowsY + 4 * kRowHeight), 500)
      << "RUN.BAT moved up into the place of README.TXT";
}

// Deleting on A: with the confirmation: read-only and hidden system files
// go (the attributes are cleared first), Cancel keeps the file, and so does
// a write-protected disk, untouched; the disk stays consistent and keeps
// everything else.
TEST_F(DisketteFileManagerRun, DeletesWithTheConfirmationAndLeavesAConsistentDisk) {
  struct Case {
    const char* what;
    const char* start_dir;
    const char* dir;        // as mtools names it
    const char* select;     // keys from the first line of the list
    const char* answer;     // keys in the confirmation
    const char* name;
    bool deleted;
    std::vector<std::string> kept;
    bool protect = false;
  };
  const Case cases[] = {
      {"read-only file in the root", "A:", "/", "key Down\n", "key Enter\n", "LOCKED.DAT", true,
       {"README.TXT", "RUN.BAT", "L1"}},
      {"hidden, system, read-only file three deep", "A:\\L1\\L2\\L3", "/L1/L2/L3", "key Down\nkey Down\n",
       "key Enter\n", "SECRET.SYS", true, {"DEEP.TXT"}},
      {"cancelled", "A:", "/", "key Down\n", "key Right\nkey Enter\n", "LOCKED.DAT", false,
       {"README.TXT", "RUN.BAT", "L1"}},
      {"write-protected disk", "A:", "/", "key Down\nkey Down\n", "key Enter\n", "README.TXT", false,
       {"LOCKED.DAT", "RUN.BAT", "L1"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string shot = "delete" + std::to_string(&k - cases) + "_";
    MakeDiskA();
    const std::string made = testing_support::ReadWholeFile(a);
    WriteSettings(k.start_dir, "");
    std::vector<std::string> disk = {"--disk-a", a};
    if (k.protect) disk.push_back("--protect-a");
    // Delete is the first of the file buttons, four Tabs on from the list.
    const std::string s = kOpenFileManager + std::string(kPark) + k.select + "key Tab\nkey Tab\nkey Tab\nkey Tab\n" +
                          TakeShot(shot + "selected") + "key Enter\n" + kPromptUp + TakeShot(shot + "question") + k.answer +
                          kSettle + TakeShot(shot + "answered");
    ASSERT_EQ(Start(s, disk), 0) << out;
    EXPECT_EQ(testing_support::ReadWholeFile(a) == made, !k.deleted) << "only a delete changes the disk";

    const ShellResult fsck = Sh("fsck.fat -n " + a);
    EXPECT_EQ(fsck.code, 0) << fsck.out;
    EXPECT_EQ(fsck.out.find("\n  "), std::string::npos) << "no findings: " << fsck.out;
    const std::string listing = Listing(a, k.dir);
    EXPECT_EQ(listing.find(k.name) == std::string::npos, k.deleted) << listing;
    for (const std::string& name : k.kept) EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    // What stays reads back as it was written.
    const ShellResult readme = Sh("mtype -i " + a + " ::README.TXT");
    EXPECT_EQ(readme.out, "read me\n");

    const auto selected = Pixels(shot + "selected"), question = Pixels(shot + "question"), answered = Pixels(shot + "answered");
    EXPECT_GT(Differ(selected, question, 168, 200, 472, 300), 1000) << "the question is asked in a window";
    // The window is gone again. Cancelled, nothing changed; deleted, the
    // line is gone and the free space and the count above the panel changed.
    if (k.deleted) {
      EXPECT_EQ(Differ(selected, answered, 0, 0, 640, 84), Differ(selected, answered, 232, 52, 408, 84));
      EXPECT_GT(Differ(selected, answered, kRowsX1 + 8, kRowsY, kRowsX2 - 24, kRowsY + 4 * kRowHeight), 200);
    } else {
      EXPECT_EQ(Differ(selected, answered, 0, 0, 640, 480), 0);
    }
    fs::remove(a);
  }
}

// Directory entries whose names cannot name themselves (a slash, wildcards,
// a control character: none is a DOS name character, so a disk holding them
// was written by something else) are listed, but neither Delete nor a
// command line with %f acts on them: DOS would take the slash for a
// directory and delete SUB\C.TXT, and mdel would expand *.* and A?.TXT to
// other files. Each is refused with a message and the disk stays as it was.
TEST_F(DisketteFileManagerRun, NamesThatCannotNameThemselvesAreRefused) {
  const std::string c_txt = "real file in SUB\n";
  const auto make_disk = [&] {
    ASSERT_EQ(Sh("mkfs.fat -C -n ODDNAMES " + a + " 1440").code, 0);
    ASSERT_EQ(Sh("mmd -i " + a + " ::SUB").code, 0);
    Put("SUB/C.TXT", c_txt);
    for (const char* name : {"A.TXT", "B.TXT", "SUBXC.TXT", "STAR.X", "AQ.TXT", "XCTL.TXT"}) Put(name, name);
    // The names patched in the root directory, 11 bytes each as FAT keeps them.
    std::string disk = testing_support::ReadWholeFile(a);
    const auto word = [&](size_t at) { return size_t(uint8_t(disk[at])) | size_t(uint8_t(disk[at + 1])) << 8; };
    const size_t root = (word(14) + size_t(uint8_t(disk[16])) * word(22)) * 512;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"SUBXC   TXT", "SUB/C   TXT"},
                                   {"STAR    X  ", "*       *  "},
                                   {"AQ      TXT", "A?      TXT"},
                                   {"XCTL    TXT", "\x01" "CTL    TXT"}}) {
      const size_t at = disk.find(from, root);
      ASSERT_NE(at, std::string::npos) << from;
      ASSERT_LT(at, root + 224 * 32) << from;
      disk.replace(at, from.size(), to);
    }
    std::ofstream(a, std::ios::binary | std::ios::trunc) << disk;
  };
  // The list: SUB, ^ACTL.TXT, *.*, A.TXT, A?.TXT, B.TXT, SUB/C.TXT.
  struct Case {
    const char* what;
    int row;
    const char* action;  // keys from the selected line
  };
  const char* const kDelete = "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Enter\n";
  const char* const kCommand1 = "key Tab\nkey Enter\n";
  const Case cases[] = {
      {"delete SUB/C.TXT", 6, kDelete},     {"mdel %f on SUB/C.TXT", 6, kCommand1},
      {"delete *.*", 2, kDelete},           {"mdel %f on *.*", 2, kCommand1},
      {"mdel %f on A?.TXT", 4, kCommand1}, {"delete a name with a control character", 1, kDelete},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    make_disk();
    const std::string made = testing_support::ReadWholeFile(a);
    const std::string fsck_before = Sh("fsck.fat -n " + a).out, sub_before = Listing(a, "/SUB");
    WriteSettings("A:", "mdel %f");
    std::string s = kOpenFileManager + std::string(kPark);
    for (int r = 0; r < k.row; ++r) s += "key Down\n";
    // The refusal, then Enter, which would also confirm a delete question.
    s += TakeShot("chosen") + k.action + kPromptUp + TakeShot("refused") + "key Enter\n" + kSettle;
    ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

    EXPECT_TRUE(testing_support::ReadWholeFile(a) == made) << "the disk was changed";
    EXPECT_EQ(Sh("fsck.fat -n " + a).out, fsck_before);
    const std::string sub = Listing(a, "/SUB");
    EXPECT_EQ(sub, sub_before);
    EXPECT_NE(sub.find("C.TXT"), std::string::npos) << sub;
    EXPECT_EQ(Sh("mtype -i " + a + " ::SUB/C.TXT").out, c_txt);
    for (const char* kept : {"A.TXT", "B.TXT"}) EXPECT_NE(Listing(a, "/").find(kept), std::string::npos) << kept;
    EXPECT_GT(Differ(Pixels("chosen"), Pixels("refused"), 168, 200, 472, 300), 1000) << "a message says why";
    fs::remove(a);
  }
}

// An image file on C: taken as the copy source in the file manager, copied
// onto a blank disk in B:: the disk is the image's disk sector for sector.
TEST_F(DisketteFileManagerRun, TakesAnImageOnCAsSourceAndCopiesItToB) {
  const std::string raw = dir.path + "/raw.img", target = dir.path + "/OUT.img";
  ASSERT_EQ(Sh("mkfs.fat -C -n SAMPLE -i 1A2B3C4D " + raw + " 1440").code, 0);
  std::ofstream(dir.path + "/hello.txt") << "hello\n";
  ASSERT_EQ(Sh("mcopy -i " + raw + " " + dir.path + "/hello.txt ::HELLO.TXT").code, 0);
  const std::string bytes = testing_support::ReadWholeFile(raw);
  ASSERT_EQ(bytes.size(), 1474560u);
  const std::string image = fm_test::PlainImageFile(bytes, 80);
  std::ofstream(c + "/SAMPLE.IMG", std::ios::binary) << image;
  WriteSettings("C:", "");

  // SAMPLE.IMG is the only line; Source is the second file button.
  std::string s = kOpenFileManager + TakeShot("panel") + "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Down\nkey Enter\n" +
                  "key Esc\n" + TakeShot("taken");
  // The copy asks for the target disk, which is in B: already.
  s += kStartCopy + std::string(kSettle) + TakeShot("prompt") + "key Enter\nwait 120000\n" + TakeShot("copied");
  ASSERT_EQ(Start(s, {"--disk-b", "blank:" + target}), 0) << out;

  ASSERT_TRUE(fs::exists(target)) << out;
  EXPECT_TRUE(testing_support::ReadWholeFile(target) == bytes) << "the copy is the image's disk";
  const ShellResult fsck = Sh("fsck.fat -n " + target);
  EXPECT_EQ(fsck.code, 0) << fsck.out;
  EXPECT_EQ(Sh("mtype -i " + target + " ::HELLO.TXT").out, "hello\n");
  EXPECT_EQ(testing_support::ReadWholeFile(c + "/SAMPLE.IMG"), image) << "the source is left as it was";

  const auto panel = Pixels("panel"), taken = Pixels("taken"), prompt = Pixels("prompt"), copied = Pixels("copied");
  EXPECT_GT(Differ(panel, taken, 12, 84, 624, 468), 50000) << "the panel is closed";
  EXPECT_GT(Differ(taken, prompt, 168, 200, 472, 300), 3000) << "the target prompt";
  EXPECT_GT(Differ(taken, copied, 416, 88, 616, 216), 300) << "the target panel shows the copied disk";
}

// An image file on A: activated in the list gets a description (and, when
// asked, a new name) written on the diskette: the trailer and its flag are
// in the file mtools reads back, the disk stays consistent. On a
// write-protected disk the save reports message 31 (also the exit code) and
// neither the disk nor the list line change.
TEST_F(DisketteFileManagerRun, DescribesAndRenamesAnImageFileOnA) {
  struct Case {
    const char* what;
    const char* rename_keys;  // in the name field
    const char* new_name;
    bool protect = false;
  };
  const Case cases[] = {{"description only", "", "DISK.IMG"},
                        {"description and a new name", "key End\nkey Backspace\nkey Backspace\nkey Backspace\n"
                                                       "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
                                                       "key Backspace\ntype new.img\n",
                         "NEW.IMG"},
                        {"write-protected disk", "", "DISK.IMG", true}};
  // A 360 KB disk as an image file: 40 plain cylinders of 9,216 bytes.
  const std::string raw = dir.path + "/raw360.img";
  ASSERT_EQ(Sh("mkfs.fat -C -n SMALL " + raw + " 360").code, 0);
  const std::string image = fm_test::PlainImageFile(testing_support::ReadWholeFile(raw), 40);
  const std::string host_image = dir.path + "/DISK.IMG";
  std::ofstream(host_image, std::ios::binary) << image;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove(a);
    ASSERT_EQ(Sh("mkfs.fat -C -n FMDISK " + a + " 1440").code, 0);
    ASSERT_EQ(Sh("mcopy -i " + a + " " + host_image + " ::DISK.IMG").code, 0);
    const std::string made = testing_support::ReadWholeFile(a);
    WriteSettings("A:", "");
    std::vector<std::string> disk = {"--disk-a", a};
    if (k.protect) disk.push_back("--protect-a");
    // DISK.IMG is the only line. The dialog starts on Cancel; Tab goes to
    // the name field, then the description; Save is the first button.
    std::string s = kOpenFileManager + std::string(kPark) + TakeShot("listed") + "key Enter\n" + kSettle + "key Tab\n" +
                    k.rename_keys + "key Tab\ntype Floppy image\nkey Enter\nkey Left\nkey Enter\n" + kSettle;
    if (k.protect) s += TakeShot("refused") + "key Enter\n" + kPromptUp;
    s += TakeShot("described");
    ASSERT_EQ(Start(s, disk), k.protect ? 31 : 0) << out;

    const ShellResult fsck = Sh("fsck.fat -n " + a);
    EXPECT_EQ(fsck.code, 0) << fsck.out;
    const auto listed = Pixels("listed"), described = Pixels("described");
    if (k.protect) {
      EXPECT_TRUE(testing_support::ReadWholeFile(a) == made) << "the disk is as it was";
      EXPECT_GT(Differ(listed, Pixels("refused"), 168, 200, 472, 300), 1000) << "the error is shown";
      EXPECT_EQ(Differ(listed, described, 0, 84, 640, 480), 0) << "the list line keeps the old size";
      continue;
    }
    const std::string listing = Listing(a, "/");
    EXPECT_NE(listing.find(k.new_name), std::string::npos) << listing;
    EXPECT_EQ(listing.find("DISK.IMG") == std::string::npos, std::string(k.new_name) != "DISK.IMG") << listing;
    const std::string back = dir.path + "/back.img";
    fs::remove(back);
    ASSERT_EQ(Sh("mcopy -i " + a + " ::" + k.new_name + " " + back).code, 0);
    const std::string got = testing_support::ReadWholeFile(back);
    const std::string text = "Floppy image";
    ASSERT_EQ(got.size(), image.size() + text.size() + 1);
    EXPECT_EQ(got.substr(0, 85), image.substr(0, 85));
    EXPECT_EQ(got[85], 0x06) << "packed records and a description";
    EXPECT_TRUE(got.compare(86, image.size() - 86, image, 86) == 0) << "the records are as they were";
    EXPECT_EQ(got.substr(image.size()), text + char(text.size()));
    // The dialog is closed; only the line changed: its new size (and name).
    EXPECT_EQ(Differ(listed, described, 0, 84, 640, 480),
              Differ(listed, described, kTextX, kRowsY, kRowsX2 - 24, kRowsY + kRowHeight));
    EXPECT_GT(Differ(listed, described, kTextX + 13 * 8, kRowsY, kTextX + 21 * 8, kRowsY + kRowHeight), 10);
  }
}

// The launcher editor puts a host program and a caption on command button
// 2; run on a file selected on A:, the program gets that file's name.
TEST_F(DisketteFileManagerRun, LauncherAssignsAProgramThatGetsTheSelectedFile) {
  MakeDiskA();
  WriteSettings("A:", "");
  // Root lines: L1, LOCKED.DAT, README.TXT, RUN.BAT. Activating RUN.BAT
  // opens the launcher with A:\RUN.BAT in its program field.
  std::string s = kOpenFileManager + std::string(kPark) + TakeShot("panel") + "key Down\nkey Down\nkey Down\nkey Enter\n" +
                  TakeShot("launcher") + "key Tab\nkey End\n";
  for (int k = 0; k < 10; ++k) s += "key Backspace\n";
  // Program and caption; from the sixth button four to the left is button 2.
  s += "type " + recorder + " %f\nkey Tab\ntype REC\nkey Enter\nkey Left\nkey Left\nkey Left\nkey Left\nkey Enter\n" +
       kPromptUp + TakeShot("stored") + "key Enter\n" + kPromptUp + "key Esc\n" + kPark + TakeShot("assigned");
  // README.TXT, then command button 2.
  s += "key Up\nkey Tab\nkey Right\nkey Enter\n" + std::string(kSettle) + kPark + "key Shift+Tab\n" +
       TakeShot("ran");
  ASSERT_EQ(Start(s, {"--disk-a", a}), 0) << out;

  using Args = std::vector<std::string>;
  EXPECT_EQ(Records(), std::vector<Args>{{"a:/README.TXT"}}) << out;
  EXPECT_EQ(Sh("mtype -i " + a + " ::README.TXT").out, "read me\n");

  const auto panel = Pixels("panel"), launcher = Pixels("launcher"), assigned = Pixels("assigned"), ran = Pixels("ran");
  EXPECT_GT(Differ(panel, launcher, 168, 170, 472, 320), 5000) << "the launcher window";
  // Button 2 has its new caption, the others keep theirs.
  EXPECT_GT(Differ(panel, assigned, 204, 442, 276, 460), 20);
  EXPECT_EQ(Differ(panel, assigned, 124, 442, 196, 460), 0);
  EXPECT_EQ(Differ(panel, assigned, 284, 442, 516, 460), 0);
  EXPECT_EQ(Differ(assigned, ran, 204, 442, 276, 460), 0) << "the caption outlives the program's run";
}

}  // namespace
