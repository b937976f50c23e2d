// The format command run by the real program: the format autostart with
// saved settings on disk images made in the test, judged by fsck.fat and
// the mtools, and byte for byte against what each mode may change.
#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fat_judges.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "support/headless_run.h"

using testing_support::TempDir;
using namespace format_judges;

namespace {

// Settings keys of the format screen.
constexpr int kKeyDrive = 71, kKeySize = 73, kKeyLayout = 75, kKeyMode = 77, kKeyLabel = 80, kKeySerial = 82;
constexpr int kKeyRepeat = 86, kKeyDiskChange = 87, kKeyWarn = 89, kKeySkew = 90, kKeyVerify = 91;
constexpr int kKeyWriteSerial = 92, kKeyClockSerial = 93;
// Mode values as stored.
const char* const kCheck = "0";
const char* const kClear = "1";
const char* const kFull = "2";
const char* const kRelabel = "3";

constexpr size_t k144 = 1474560;

std::map<int, std::string> BaseSettings(const char* mode) {
  return {{kKeyDrive, "0"},      {kKeySize, "2"},    {kKeyLayout, "0"},      {kKeyMode, mode},
          {kKeyLabel, "TESTDISK"}, {kKeySerial, "ABCD-1234"}, {kKeyRepeat, "0"}, {kKeyDiskChange, "1"},
          {kKeyWarn, "0"},       {kKeySkew, "1"},    {kKeyVerify, "0"},      {kKeyWriteSerial, "1"},
          {kKeyClockSerial, "0"}};
}

// Formats the disk in A: by the settings with the format autostart.
testing_support::Outcome Autostart(const std::string& dir, const std::map<int, std::string>& settings,
                                const std::string& host_options, const std::string& script = "") {
  testing_support::WriteSettings(dir, settings);
  return testing_support::RunHeadless(dir, host_options, "/AF /C2", script);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return v;
}

// A 1.44 MB disk made by mkfs.fat, with `files` files of a few KB (and a
// label when given).
std::string MkfsDisk(const std::string& dir, const std::string& name, const std::string& label, int files,
                     const std::string& extra_mkfs = "") {
  const std::string image = dir + "/" + name;
  std::string out;
  EXPECT_EQ(RunCommand("mkfs.fat -C '" + image + "' 1440 -i 0BADF00D " + (label.empty() ? "" : "-n " + label) + " " +
                           extra_mkfs + " >/dev/null",
                       &out),
            0)
      << out;
  for (int i = 0; i < files; ++i) {
    const std::string file = dir + "/in" + std::to_string(i) + ".bin";
    WriteBytes(file, RandomBytes(1000 + 3000 * size_t(i), uint32_t(i + 1)));
    EXPECT_EQ(RunCommand(Mtools("mcopy", image, "'" + file + "' ::F" + std::to_string(i) + ".BIN"), &out), 0) << out;
  }
  return image;
}

std::string Text(const std::vector<uint8_t>& v, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data() + at), n);
}

uint16_t Word(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }

// The positions where two images differ, as "offset" lines for a message.
std::string Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::string s;
  int shown = 0;
  if (a.size() != b.size()) s += "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + "\n";
  for (size_t i = 0; i < std::min(a.size(), b.size()) && shown < 20; ++i)
    if (a[i] != b[i]) {
      s += "offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]) + "\n";
      ++shown;
    }
  return s;
}

// A plausible label entry at `at` with this name: attribute 0x28, zeros
// where there is nothing, a date from this century.
void ExpectLabelEntry(const std::vector<uint8_t>& d, size_t at, const std::string& label) {
  std::string padded = label;
  padded.resize(11, ' ');
  EXPECT_EQ(Text(d, at, 11), padded);
  EXPECT_EQ(d[at + 11], 0x28);
  for (size_t k = 12; k < 22; ++k) EXPECT_EQ(d[at + k], 0) << k;
  for (size_t k = 26; k < 32; ++k) EXPECT_EQ(d[at + k], 0) << k;
  EXPECT_GE(Word(d, at + 24) >> 9, 2000 - 1980);
}

// The layouts of every size, in the drive that takes it natively.
struct LayoutCase {
  const char* drive;
  const char* size;  // settings value
  const char* layout;
  unsigned sectors, cylinders, cluster, total;
  uint8_t media;
};

TEST(FormatRuns, AutostartFormatsEveryLayoutOnABlankDisk) {
  const LayoutCase cases[] = {
      {"360K", "5", "0", 9, 40, 2, 720, 0xFD},    {"720K", "4", "0", 9, 80, 2, 1440, 0xF9},
      {"1.2M", "3", "0", 15, 80, 1, 2400, 0xF9},  {"1.44M", "2", "0", 18, 80, 1, 2880, 0xF0},
      {"2.88M", "1", "0", 36, 80, 2, 5760, 0xF0}, {"360K", "5", "1", 10, 40, 2, 800, 0xFD},
      {"720K", "4", "1", 10, 80, 2, 1600, 0xF9},  {"1.2M", "3", "1", 16, 80, 2, 2560, 0xF9},
      {"1.44M", "2", "1", 19, 80, 1, 3040, 0xF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.drive << " drive, size " << c.size << ", layout " << c.layout);
    TempDir dir;
    auto s = BaseSettings(kFull);
    s[kKeySize] = c.size;
    s[kKeyLayout] = c.layout;
    s[kKeyLabel] = "FRESH?\?/7";
    const std::string image = dir.path + "/new.img";
    auto r = Autostart(dir.path, s, std::string("--drive-a ") + c.drive + " --disk-a blank:" + image);
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(ReadBytes(image).size(), size_t(c.sectors) * 512 * 2 * c.cylinders) << r.out;
    ExpectFsckClean(image);
    ExpectMinfo(image, {c.sectors, 2, c.cylinders, c.cluster, c.total, c.media});
    std::string listing;
    EXPECT_EQ(MdirLabel(image, &listing), "FRESH07");
    EXPECT_NE(listing.find("Serial Number is ABCD-1234"), std::string::npos) << listing;
    ExpectFillsAndReadsBack(image, dir.path);
  }
}

TEST(FormatRuns, SeriesNumbersTheLabelsAndCountsTheSerialUp) {
  TempDir dir;
  auto s = BaseSettings(kFull);
  s[kKeyRepeat] = "1";
  s[kKeyLabel] = "DISK?\?/1";
  s[kKeySerial] = "12/34";
  auto r = Autostart(dir.path, s, "--feed-a blank:" + dir.path + "/s?\?.img*3");
  ASSERT_EQ(r.code, 0) << r.out;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string image = dir.path + "/s0" + std::to_string(n) + ".img";
    ExpectFsckClean(image);
    std::string listing;
    EXPECT_EQ(MdirLabel(image, &listing), "DISK0" + std::to_string(n));
    EXPECT_NE(listing.find("Serial Number is 0000-123" + std::to_string(3 + n)), std::string::npos) << listing;
  }
}

TEST(FormatRuns, VerifiedFullFormatWithoutSkew) {
  TempDir dir;
  auto s = BaseSettings(kFull);
  s[kKeyVerify] = "1";
  s[kKeySkew] = "0";
  const std::string image = dir.path + "/new.img";
  auto r = Autostart(dir.path, s, "--disk-a blank:" + image);
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectFsckClean(image);
  EXPECT_EQ(MdirLabel(image), "TESTDISK");
}

// An extra-sector disk this program formatted counts its extra sector in
// its own BPB already: copied (source layout "extra sector"), it arrives
// whole, not read as one sector longer than its tracks.
TEST(FormatRuns, AnExtraSectorDiskOfOurOwnCopiesWhole) {
  TempDir dir;
  auto s = BaseSettings(kFull);
  s[kKeyLayout] = "1";
  const std::string source = dir.path + "/extra.img", copy = dir.path + "/copy.img";
  auto r = Autostart(dir.path, s, "--disk-a blank:" + source);
  ASSERT_EQ(r.code, 0) << r.out;
  s[1] = "1";  // the copy's source layout
  testing_support::WriteSettings(dir.path, s);
  r = testing_support::RunHeadless(dir.path, "--disk-a " + source + " --disk-b blank:" + copy, "/AC /C2");
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(ReadBytes(source).size(), 19u * 512 * 2 * 80);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(source));
  ExpectFsckClean(copy);
}

TEST(FormatRuns, CheckThenFormatOnABlankDiskFormatsEverything) {
  TempDir dir;
  const std::string image = dir.path + "/new.img";
  auto r = Autostart(dir.path, BaseSettings(kCheck), "--disk-a blank:" + image);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(ReadBytes(image).size(), k144);
  ExpectFsckClean(image);
  EXPECT_EQ(MdirLabel(image), "TESTDISK");
  ExpectFillsAndReadsBack(image, dir.path);
}

TEST(FormatRuns, CheckThenFormatOnAGoodDiskRewritesOnlyCylinderZero) {
  TempDir dir;
  const std::string image = MkfsDisk(dir.path, "good.img", "OLD", 30);
  const std::vector<uint8_t> before = ReadBytes(image);
  // The disk's sectors are in plain order: the check keeps it only without skew.
  auto s = BaseSettings(kCheck);
  s[kKeySkew] = "0";
  auto r = Autostart(dir.path, s, "--disk-a " + image);
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<uint8_t> after = ReadBytes(image);
  ASSERT_EQ(after.size(), k144);
  const size_t cylinder = 2 * 18 * 512;
  EXPECT_TRUE(std::equal(before.begin() + cylinder, before.end(), after.begin() + cylinder))
      << Differences(std::vector<uint8_t>(before.begin() + cylinder, before.end()),
                     std::vector<uint8_t>(after.begin() + cylinder, after.end()));
  EXPECT_EQ(Text(after, 3, 8), "VESKORAN");
  ExpectFsckClean(image);
  EXPECT_EQ(MdirLabel(image), "TESTDISK");
}

TEST(FormatRuns, CheckThenFormatStartsAtTheFirstUnreadableCylinder) {
  TempDir dir;
  // A disk whose cylinders from 50 on were never formatted, as ImageDisk
  // keeps it.
  const std::vector<uint8_t> raw = RandomBytes(k144, 99);
  std::string err;
  std::unique_ptr<machine::Disk> disk = machine::DiskFromRaw(raw, &err);
  ASSERT_TRUE(disk) << err;
  for (uint8_t c = 50; c < 80; ++c)
    for (uint8_t h = 0; h < 2; ++h) disk->EraseTrack(c, h);
  const std::string image = dir.path + "/half.imd";
  WriteBytes(image, machine::DiskToImd(*disk, "half formatted"));

  auto s = BaseSettings(kCheck);
  s[kKeySkew] = "0";
  auto r = Autostart(dir.path, s, "--disk-a " + image);
  ASSERT_EQ(r.code, 0) << r.out;
  std::unique_ptr<machine::Disk> result = machine::LoadDiskImage(image, &err);
  ASSERT_TRUE(result) << err;
  ASSERT_EQ(result->Tracks().size(), 160u);
  const std::vector<uint8_t> after = machine::DiskToRaw(*result, *machine::RawGeometryForSize(k144));
  const size_t cylinder = 2 * 18 * 512;
  // Cylinders 1 to 49 were read, not written; 50 on are fresh.
  EXPECT_TRUE(std::equal(raw.begin() + cylinder, raw.begin() + 50 * cylinder, after.begin() + cylinder));
  EXPECT_TRUE(std::all_of(after.begin() + 50 * cylinder, after.end(), [](uint8_t b) { return b == 0xF6; }));
  EXPECT_EQ(Text(after, 3, 8), "VESKORAN");
}

TEST(FormatRuns, CheckThenFormatWithSkewReformatsADiskInPlainOrder) {
  TempDir dir;
  const std::string image = MkfsDisk(dir.path, "plain.img", "OLD", 30);
  auto r = Autostart(dir.path, BaseSettings(kCheck), "--disk-a " + image);
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<uint8_t> after = ReadBytes(image);
  ASSERT_EQ(after.size(), k144);
  const size_t cylinder = 2 * 18 * 512;
  EXPECT_TRUE(std::all_of(after.begin() + cylinder, after.end(), [](uint8_t b) { return b == 0xF6; }));
  ExpectFsckClean(image);
}

// A clear-only or relabel-only run on a used disk: what it may change (the
// expected image made from the one before), and what mdir then lists.
struct InPlaceCase {
  const char* name;
  const char* mode;
  const char* old_label;
  int files;
  std::map<int, std::string> settings;  // over BaseSettings(mode)
  // Makes `expected` (a copy of `before`) into what the run may leave;
  // checks the entries whose bytes the program chooses.
  std::function<void(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                     std::vector<uint8_t>& expected)>
      expect;
  const char* listed_label;
  std::vector<std::string> listed;
};

constexpr size_t kRootOf144 = 512 + 2 * 9 * 512;

void ExpectTestSerialAndLabel(std::vector<uint8_t>& expected, const char* label11) {
  const uint8_t serial[4] = {0x34, 0x12, 0xCD, 0xAB};
  std::memcpy(&expected[0x27], serial, 4);
  std::memcpy(&expected[0x2B], label11, 11);
}

const InPlaceCase kInPlaceCases[] = {
    // ClearOnly may change the label and serial of the boot sector, the
    // FATs behind their first three bytes, the root directory (the label
    // becomes its first entry).
    {"clear-only empties the file system and nothing else", kClear, "OLDLABEL", 12, {},
     [](const std::vector<uint8_t>&, const std::vector<uint8_t>& after, std::vector<uint8_t>& expected) {
       ExpectTestSerialAndLabel(expected, "TESTDISK   ");
       const size_t fat = 512, fat_bytes = 9 * 512, root = 512 + 2 * fat_bytes, root_end = root + 224 * 32;
       std::fill(expected.begin() + fat + 3, expected.begin() + fat + fat_bytes, 0);
       std::fill(expected.begin() + fat + fat_bytes + 3, expected.begin() + root_end, 0);
       ExpectLabelEntry(after, root, "TESTDISK");
       std::memcpy(&expected[root], &after[root], 32);
     },
     "TESTDISK", {"No files", "Serial Number is ABCD-1234"}},
    {"relabel-only replaces the label and leaves the files", kRelabel, "OLDLABEL", 5, {{kKeyLabel, "NEW NAME"}},
     [](const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, std::vector<uint8_t>& expected) {
       ExpectTestSerialAndLabel(expected, "NEW NAME   ");
       // mkfs.fat put the old label first; the new one takes its slot.
       ASSERT_EQ(Text(before, kRootOf144, 11), "OLDLABEL   ");
       ExpectLabelEntry(after, kRootOf144, "NEW NAME");
       std::memcpy(&expected[kRootOf144], &after[kRootOf144], 32);
     },
     "NEW NAME", {"5 files"}},
    {"relabel-only with an empty label removes it", kRelabel, "OLDLABEL", 3, {{kKeyLabel, ""}, {kKeyWriteSerial, "0"}},
     [](const std::vector<uint8_t>&, const std::vector<uint8_t>&, std::vector<uint8_t>& expected) {
       // The label entry is deleted, not zeroed: a zero entry would end the
       // directory before the files behind it.
       std::fill(expected.begin() + kRootOf144, expected.begin() + kRootOf144 + 32, 0);
       expected[kRootOf144] = 0xE5;
       // The boot sector no longer names a label the root does not have.
       std::memcpy(&expected[0x2B], "NO NAME    ", 11);
     },
     "", {"3 files"}},
};

TEST(FormatRuns, ClearOnlyAndRelabelOnlyChangeOnlyWhatTheyMay) {
  for (const InPlaceCase& c : kInPlaceCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string image = MkfsDisk(dir.path, "used.img", c.old_label, c.files);
    const std::vector<uint8_t> before = ReadBytes(image);
    auto s = BaseSettings(c.mode);
    for (const auto& [key, value] : c.settings) s[key] = value;
    auto r = Autostart(dir.path, s, "--disk-a " + image);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<uint8_t> after = ReadBytes(image);
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint8_t> expected = before;
    c.expect(before, after, expected);
    EXPECT_TRUE(after == expected) << Differences(after, expected);
    ExpectFsckClean(image);
    std::string listing;
    EXPECT_EQ(MdirLabel(image, &listing), c.listed_label);
    for (const std::string& text : c.listed) EXPECT_NE(listing.find(text), std::string::npos) << listing;
  }
}

TEST(FormatRuns, ClearOnlyAsksBeforeEmptyingADiskWithFiles) {
  TempDir dir;
  const std::string image = MkfsDisk(dir.path, "used.img", "KEEP", 2);
  const std::vector<uint8_t> before = ReadBytes(image);
  auto s = BaseSettings(kClear);
  s[kKeyWarn] = "1";
  auto r = Autostart(dir.path, s, "--disk-a " + image, "wait 3000\nkey Esc\n");
  EXPECT_EQ(r.code, 255) << r.out;
  EXPECT_TRUE(ReadBytes(image) == before);
  // OK goes on.
  r = Autostart(dir.path, s, "--disk-a " + image, "wait 3000\nkey Enter\n");
  EXPECT_EQ(r.code, 0) << r.out;
  std::string listing;
  MdirLabel(image, &listing);
  EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
}

TEST(FormatRuns, RelabelOnlyKeepsLongFileNames) {
  TempDir dir;
  const std::string image = dir.path + "/long.img";
  std::string out;
  ASSERT_EQ(RunCommand("mkfs.fat -C '" + image + "' 1440 >/dev/null", &out), 0) << out;
  const std::string file = dir.path + "/A long file name.txt";
  WriteBytes(file, RandomBytes(5000, 5));
  ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + file + "' ::", &out), 0) << out;
  auto r = Autostart(dir.path, BaseSettings(kRelabel), "--disk-a " + image);
  ASSERT_EQ(r.code, 0) << r.out;
  ExpectFsckClean(image);
  ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "' ::", &out), 0) << out;
  EXPECT_NE(out.find("A long file name.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("Volume in drive : is TESTDISK"), std::string::npos) << out;
}

TEST(FormatRuns, GarbageBootSectorIsRefusedAndNothingWritten) {
  for (const char* mode : {kClear, kRelabel}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::vector<uint8_t> disk = RandomBytes(k144, 7);
    disk[0x15] = 0x00;  // no media byte a diskette has
    const std::string image = dir.path + "/garbage.img";
    WriteBytes(image, disk);
    // The message box waits for its OK.
    auto r = Autostart(dir.path, BaseSettings(mode), "--disk-a " + image, "wait 3000\nkey Enter\n");
    EXPECT_EQ(r.code, 29) << r.out;
    EXPECT_TRUE(ReadBytes(image) == disk);
  }
}

TEST(FormatRuns, FullRootDirectoryGetsNoLabelAndNothingWritten) {
  TempDir dir;
  const std::string image = dir.path + "/full.img";
  std::string out;
  ASSERT_EQ(RunCommand("mkfs.fat -C '" + image + "' 1440 >/dev/null", &out), 0) << out;
  const std::string file = dir.path + "/x.bin";
  WriteBytes(file, {1, 2, 3});
  // One mcopy per name: mcopy takes one target for a single source.
  for (int i = 0; i < 224; ++i)
    ASSERT_EQ(RunCommand(Mtools("mcopy", image, "'" + file + "' ::F" + std::to_string(i) + ".X"), &out), 0) << out;
  const std::vector<uint8_t> before = ReadBytes(image);
  auto r = Autostart(dir.path, BaseSettings(kRelabel), "--disk-a " + image, "wait 3000\nkey Enter\n");
  EXPECT_EQ(r.code, 33) << r.out;
  EXPECT_TRUE(ReadBytes(image) == before);
}

TEST(FormatRuns, WriteProtectedDiskShowsTheErrorAndStaysAsItWas) {
  TempDir dir;
  const std::string image = MkfsDisk(dir.path, "locked.img", "LOCKED", 2);
  const std::vector<uint8_t> before = ReadBytes(image);
  const std::string shot = dir.path + "/protected.png";
  auto r = Autostart(dir.path, BaseSettings(kFull), "--protect-a --disk-a " + image,
                     "wait 3000\nscreenshot " + shot + "\nkey Esc\n");
  EXPECT_EQ(r.code, 42) << r.out;
  EXPECT_TRUE(ReadBytes(image) == before);
  EXPECT_GT(ReadBytes(shot).size(), 0u);
  if (const char* keep = std::getenv("TREVILON_KEEP_SHOTS")) {
    RunCommand(std::string("cp '") + shot + "' '" + keep + "/write_protected.png'");
  }
}

// With error messages off the failed diskette is finished without a box,
// and its error stays the exit code.
TEST(FormatRuns, WithoutErrorMessagesTheFailureIsStillTheExitCode) {
  TempDir dir;
  const std::string image = MkfsDisk(dir.path, "locked.img", "LOCKED", 1);
  const std::vector<uint8_t> before = ReadBytes(image);
  testing_support::WriteSettings(dir.path, BaseSettings(kFull));
  auto r = testing_support::RunHeadless(dir.path, "--protect-a --disk-a " + image, "/AF /C2 /E-");
  EXPECT_EQ(r.code, 42) << r.out;
  EXPECT_TRUE(ReadBytes(image) == before);
}

// The chosen command line runs after each diskette with the drive and
// the diskette's outcome filled in; the host gets the values quoted.
TEST(FormatRuns, CommandAfterEachDisketteGetsDriveAndOutcome) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "write-protected" : "formatted");
    TempDir dir;
    const std::string c_drive = dir.path + "/c";
    RunCommand("mkdir -p '" + c_drive + "'");
    auto s = BaseSettings(kFull);
    s[88] = "1";
    s[84] = "55";
    s[55] = "echo %d %e > done.txt";
    testing_support::WriteSettings(dir.path, s);
    const std::string image = MkfsDisk(dir.path, "disk.img", "", 0);
    auto r = testing_support::RunHeadless(dir.path, "--mount C=" + c_drive + (fails ? " --protect-a" : "") + " --disk-a " + image,
                               fails ? "/AF /C2 /E-" : "/AF /C2");
    EXPECT_EQ(r.code, fails ? 42 : 0) << r.out;
    EXPECT_EQ(testing_support::ReadWholeFile(c_drive + "/done.txt"), fails ? "A: 42\n" : "A: 0\n") << r.out;
  }
}

TEST(FormatRuns, LabelAndSerialFieldsGiveValidEntries) {
  const struct {
    const char* label_field;
    const char* serial_field;
    const char* label;
    const char* serial;
  } cases[] = {
      {"DISK?\?/1", "1234-ABCD", "DISK01", "1234-ABCD"},
      {"work/7", "12/34", "WORK_7", "0000-1234"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "FF12345678", "ABCDEFGHIJK", "1234-5678"},
      {"??????????????????????", "zz", "00000000000", "0000-0000"},
      {"a.b*c+d,e", "abc", "A_B_C_D_E", "0000-0ABC"},
      {"x[1]|y<2>?/5", "/", "X_1__Y_2_5", "0000-0000"},
      {"L", "x9", "L", "0000-0009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label_field);
    TempDir dir;
    const std::string image = MkfsDisk(dir.path, "disk.img", "", 1);
    auto s = BaseSettings(kRelabel);
    s[kKeyLabel] = c.label_field;
    s[kKeySerial] = c.serial_field;
    auto r = Autostart(dir.path, s, "--disk-a " + image);
    ASSERT_EQ(r.code, 0) << r.out;
    ExpectFsckClean(image);
    std::string listing;
    EXPECT_EQ(MdirLabel(image, &listing), c.label);
    EXPECT_NE(listing.find(std::string("Serial Number is ") + c.serial), std::string::npos) << listing;
  }
}

}  // namespace
