// A disk formatted by the program's own format command, holding files and a
// label, converted by the real program to another standard format (drive to
// drive, or through an image file): the converted disk must carry the boot
// sector a fresh format of the target format carries (same label and
// serial), show mdir the same label, serial and tree, pass fsck.fat, and
// boot in QEMU exactly as the freshly formatted disk does, with a hard disk
// behind it and without. The QEMU half is skipped when qemu-system-i386 is
// not installed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fat_judges.h"
#include "support/headless_run.h"
#include "support/harness.h"
#include "support/qemu_boot.h"

using testing_support::TempDir;
using namespace format_judges;
using namespace qemu_boot;

namespace {

// Settings keys: the format screen's, and the copy's.
constexpr int kKeyFormatDrive = 71, kKeyFormatSize = 73, kKeyFormatLayout = 75, kKeyFormatMode = 77,
              kKeyLabel = 80, kKeySerial = 82, kKeyFormatRepeat = 86, kKeyFormatDiskChange = 87,
              kKeyFormatWarn = 89, kKeyWriteSerial = 92, kKeyClockSerial = 93, kKeyFormatVerify = 91;
constexpr int kKeySourceLayout = 1, kKeySource = 2, kKeySourceName = 3, kKeyTargetFormat = 11, kKeyTarget = 12,
              kKeyTargetName = 13, kKeyUsedOnly = 23, kKeyConvert = 25, kKeyWarnOverwrite = 28, kKeyVerify = 31;
const char* const kFullFormat = "2";
const char* const kTargetImageFile = "2";
const char* const kTargetDriveB = "1";
const char* const kSourceImageFile = "2";
const char* const kLabel = "CONVERTED";
const char* const kSerial = "ABCD-1234";

struct Size {
  const char* drive;  // the drive model that takes it
  const char* value;  // format size and target format as stored
  size_t bytes;
};
const Size k360{"360K", "5", 368640}, k720{"720K", "4", 737280}, k1200{"1.2M", "3", 1228800},
    k1440{"1.44M", "2", 1474560}, k2880{"2.88M", "1", 2949120};

std::map<int, std::string> FormatSettings(const Size& s, bool labelled) {
  return {{kKeyFormatDrive, "0"},  {kKeyFormatSize, s.value}, {kKeyFormatLayout, "0"},
          {kKeyFormatMode, kFullFormat}, {kKeyLabel, labelled ? kLabel : ""},  {kKeySerial, kSerial},
          {kKeyFormatRepeat, "0"}, {kKeyFormatDiskChange, "1"}, {kKeyFormatWarn, "0"},
          {kKeyFormatVerify, "0"}, {kKeyWriteSerial, labelled ? "1" : "0"}, {kKeyClockSerial, "0"}};
}

// A blank disk in A: formatted by the format autostart.
void FormatDisk(const std::string& dir, const Size& s, bool labelled, const std::string& image) {
  const std::string prog = dir + "/fmt";
  std::filesystem::create_directories(prog);
  testing_support::WriteSettings(prog, FormatSettings(s, labelled));
  auto r = testing_support::RunHeadless(prog, std::string("--drive-a ") + s.drive + " --disk-a blank:" + image, "/AF /C2");
  ASSERT_EQ(r.code, 0) << r.out;
}

// Files in the root and two directories deep, one of them deleted again.
void AddFiles(const std::string& dir, const std::string& image) {
  std::string cmd;
  auto file = [&](const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + size);
    WriteBytes(dir + "/" + name, bytes);
  };
  file("small", 1);
  file("mid", 5000);
  file("big", 60000);
  std::string out;
  const std::string steps[] = {Mtools("mmd", image, "::SUB ::SUB/DEEP"),
                               Mtools("mcopy", image, dir + "/small ::ONE.TXT"),
                               Mtools("mcopy", image, dir + "/mid ::GONE.TXT"),
                               Mtools("mcopy", image, dir + "/big ::SUB/BIG.DAT"),
                               Mtools("mcopy", image, dir + "/mid ::SUB/DEEP/MID.DAT"),
                               Mtools("mdel", image, "::GONE.TXT")};
  for (const std::string& step : steps) ASSERT_EQ(RunCommand(step, &out), 0) << step << "\n" << out;
}

struct Conversion {
  const char* name;
  Size from, to;
  bool via_image = false;  // to an image file, then that copied to a drive
  bool labelled = true;    // formatted with label and serial, else with neither
};

// One copy by the copy autostart with these settings, A: to B:.
void CopyRun(const std::string& dir, const std::map<int, std::string>& settings, const std::string& host) {
  const std::string prog = dir + "/copy";
  std::filesystem::create_directories(prog);
  testing_support::WriteSettings(prog, settings);
  auto r = testing_support::RunHeadless(prog, "--mount C=" + dir + " " + host, "/AC /C2");
  ASSERT_EQ(r.code, 0) << r.out;
}

// `source` converted by the copy command onto the blank disk `out`.
void Convert(const std::string& dir, const Conversion& c, const std::string& source, const std::string& out) {
  const std::string to_b = std::string("--drive-b ") + c.to.drive + " --disk-b blank:" + out;
  CopyRun(dir,
          {{kKeySourceLayout, "0"},
           {kKeySource, "0"},
           {kKeyTargetFormat, c.to.value},
           {kKeyTarget, c.via_image ? kTargetImageFile : kTargetDriveB},
           {kKeyTargetName, "C:\\OUT.IMG"},
           {kKeyUsedOnly, "1"},
           {kKeyConvert, "1"},
           {kKeyWarnOverwrite, "0"},
           {kKeyVerify, "1"}},
          std::string("--drive-a ") + c.from.drive + " --disk-a " + source + (c.via_image ? "" : " " + to_b));
  if (!c.via_image || ::testing::Test::HasFatalFailure()) return;
  CopyRun(dir,
          {{kKeySourceLayout, "0"},
           {kKeySource, kSourceImageFile},
           {kKeySourceName, "C:\\OUT.IMG"},
           {kKeyTargetFormat, "0"},
           {kKeyTarget, kTargetDriveB},
           {kKeyUsedOnly, "0"},
           {kKeyConvert, "0"},
           {kKeyWarnOverwrite, "0"},
           {kKeyVerify, "1"}},
          to_b);
}

std::string Listing(const std::string& image) {
  std::string out;
  EXPECT_EQ(RunCommand(Mtools("mdir", image, "-/ -a ::") + " | grep -v 'bytes free'", &out), 0) << out;
  return out;
}

// What fsck.fat -n reports, without its version and summary lines.
std::string FsckFindings(const std::string& image) {
  std::string out;
  RunCommand("fsck.fat -n '" + image + "' | sed '1d;$d'", &out);
  return out;
}

// What mdir says about the volume: its label and serial lines.
std::string VolumeLines(const std::string& listing) {
  std::string lines;
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    if (line.find(" Volume ") != std::string::npos) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

const Conversion kConversions[] = {
    {"1.44M to 720K", k1440, k720},
    {"720K to 1.44M", k720, k1440},
    {"1.2M to 1.44M", k1200, k1440},
    {"360K to 720K", k360, k720},
    {"2.88M to 1.44M", k2880, k1440},
    {"1.44M to 360K", k1440, k360},
    {"1.44M to 2.88M", k1440, k2880},
    {"720K to 1.2M", k720, k1200},
    {"1.44M to 720K through an image file", k1440, k720, true},
    {"720K to 1.44M without label or serial", k720, k1440, false, false},
};

struct Prepared {
  std::string name, converted, fresh, fresh_kind;
};

TEST(ConvertBoot, ConvertedDiskCarriesTheFreshFormatsBootSectorAndBootsLikeIt) {
  TempDir dir;
  std::vector<Prepared> disks;
  for (size_t i = 0; i < std::size(kConversions); ++i) {
    const Conversion& c = kConversions[i];
    SCOPED_TRACE(c.name);
    const std::string sub = dir.path + "/c" + std::to_string(i);
    std::filesystem::create_directories(sub);
    const std::string src = sub + "/src.img", fresh = sub + "/fresh.img", out = sub + "/out.img";
    FormatDisk(sub, c.from, c.labelled, src);
    FormatDisk(sub, c.to, c.labelled, fresh);
    AddFiles(sub, src);
    Convert(sub, c, src, out);
    if (HasFatalFailure()) return;

    const std::vector<uint8_t> got = ReadBytes(out), want = ReadBytes(fresh);
    ASSERT_EQ(got.size(), c.to.bytes);
    // fsck.fat finds on it what it finds on the fresh disk: nothing, when
    // a label is given (a fresh format without label or serial leaves a
    // boot-sector label of zeros, which fsck.fat reports on both).
    EXPECT_EQ(FsckFindings(out), FsckFindings(fresh));
    if (c.labelled) ExpectFsckClean(out);
    EXPECT_EQ(Listing(out), Listing(src));
    // Label and serial as the source had them, as mdir shows them.
    std::string listing, fresh_listing;
    EXPECT_EQ(MdirLabel(out, &listing), c.labelled ? kLabel : "");
    EXPECT_EQ(MdirLabel(fresh, &fresh_listing), c.labelled ? kLabel : "");
    EXPECT_EQ(VolumeLines(listing), VolumeLines(fresh_listing));
    if (c.labelled) {
      EXPECT_NE(listing.find(std::string("Serial Number is ") + kSerial), std::string::npos) << listing;
    }
    // Byte for byte the boot sector of a fresh format with this label and
    // serial: no field of the source's geometry or layout is left behind.
    for (size_t at = 0; at < 512; ++at) EXPECT_EQ(got[at], want[at]) << "boot sector offset " << at;
    disks.push_back({c.name, out, fresh, std::string(c.to.value) + (c.labelled ? "L" : "")});
  }

  if (!QemuInstalled()) GTEST_SKIP() << kQemu << " is not installed";
  const std::string hd = dir.path + "/hd.img";
  WriteBytes(hd, MarkerHardDisk());
  // Every converted disk, and one fresh disk of each kind they are set
  // beside; each booted with the hard disk behind it and without.
  std::vector<std::string> images;
  std::map<std::string, size_t> fresh_of;  // fresh disk of a kind to its image
  std::vector<size_t> fresh_image(disks.size());
  for (const Prepared& p : disks) images.push_back(p.converted);
  for (size_t d = 0; d < disks.size(); ++d) {
    auto [it, added] = fresh_of.emplace(disks[d].fresh_kind, images.size());
    if (added) images.push_back(disks[d].fresh);
    fresh_image[d] = it->second;
  }
  std::vector<std::unique_ptr<Qemu>> qemus;
  for (const std::string& image : images)
    for (bool with_hd : {true, false}) qemus.push_back(std::make_unique<Qemu>(image, with_hd ? hd : ""));
  auto with_hd = [](size_t i) { return i % 2 == 0; };
  std::vector<std::vector<std::string>> screens(qemus.size());
  WaitAll(
      qemus, screens,
      [&](size_t i, const std::vector<std::string>& s) {
        return with_hd(i) ? CountRows(s, kMbrLine) > 0 : CountRows(s, kLine2) > 0;
      },
      30s);
  for (size_t d = 0; d < disks.size(); ++d) {
    SCOPED_TRACE(disks[d].name);
    for (size_t k = 0; k < 2; ++k) {
      const auto& converted = screens[2 * d + k];
      const auto& fresh = screens[2 * fresh_image[d] + k];
      EXPECT_EQ(CountRows(converted, kLine1), 1u) << Show(converted);
      EXPECT_EQ(CountRows(converted, kMbrLine), k == 0 ? 1u : 0u) << Show(converted);
      EXPECT_EQ(CountRows(converted, kLine2), k == 0 ? 0u : 1u) << Show(converted);
      EXPECT_EQ(Show(converted), Show(fresh));
    }
  }
  // Without a hard disk a key boots again: the converted disk's program runs
  // a second time, as the fresh disk's does.
  std::vector<std::unique_ptr<Qemu>> waiting;
  for (size_t i = 0; i < qemus.size(); ++i)
    if (!with_hd(i)) {
      qemus[i]->Key("ret");
      waiting.push_back(std::move(qemus[i]));
    }
  qemus.clear();
  std::vector<std::vector<std::string>> again(waiting.size());
  WaitAll(
      waiting, again, [](size_t, const std::vector<std::string>& s) { return CountRows(s, kLine2) >= 2; }, 30s);
  for (size_t d = 0; d < disks.size(); ++d) {
    SCOPED_TRACE(disks[d].name);
    EXPECT_EQ(CountRows(again[d], kLine1), 2u) << Show(again[d]);
    EXPECT_EQ(CountRows(again[d], kLine2), 2u) << Show(again[d]);
    EXPECT_EQ(Show(again[d]), Show(again[fresh_image[d]]));
  }
}

}  // namespace
