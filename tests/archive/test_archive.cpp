// Image archives through trevilon-dsk: every format libdsk writes, made here
// by mkfs.fat, mcopy and dsktrans, loaded and copied to a raw disk, written
// back in its own format, with bad and deleted sectors, and the child process
// failing in every way it can (crash, hang, garbage, hostile files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/trevilon_run.h"
#include "harness.h"
#include "host/command_runner.h"
#include "host/disk_slots.h"
#include "host/helper_runner.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunTrevilon;

const std::string kHelper = TREVILON_BINARY_DIR "/src/trevilon-dsk";

int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string ReadFile(const std::string& p) { return testing_support::ReadWholeFile(p); }

void WriteFile(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A 1.44 MB FAT12 disk with a file on it, the same bytes every time.
std::string MakeFat(const std::string& dir, const std::string& name, const std::string& label) {
  std::string img = dir + "/" + name;
  std::string text = dir + "/" + label + ".TXT";
  std::ofstream(text) << "The text of " << label << ", over several sectors.\n" << std::string(3000, 'x') << "\n";
  EXPECT_EQ(Shell("/usr/sbin/mkfs.fat -C -n " + label + " -i 20261231 " + img + " 1440"), 0);
  EXPECT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + text + " ::/"), 0);
  return img;
}

// The archive of `raw` in libdsk's type `type`.
std::string MakeArchive(const std::string& raw, const std::string& type, const std::string& out) {
  EXPECT_EQ(Shell("dsktrans -itype raw " + raw + " -otype " + type + " " + out), 0) << type;
  return out;
}

// The sectors of the archive as dsktrans reads them back, as a raw image.
std::string ArchiveAsRaw(const std::string& archive, const std::string& type, const std::string& dir) {
  std::string out = dir + "/back-" + type + ".img";
  fs::remove(out);
  EXPECT_EQ(Shell("dsktrans -itype " + type + " " + archive + " -otype raw " + out), 0) << type;
  return ReadFile(out);
}

// Sets the FDC status bytes of one sector in an extended DSK file (its
// sector information list keeps ST1 and ST2 of the read that made it).
void MarkEdskSector(const std::string& path, int cyl, int head, int sector, uint8_t st1, uint8_t st2) {
  std::string b = ReadFile(path);
  ASSERT_EQ(b.compare(0, 8, "EXTENDED"), 0);
  const int sides = uint8_t(b[0x31]);
  size_t at = 256;
  bool done = false;
  while (at + 0x18 < b.size()) {
    ASSERT_EQ(b.compare(at, 10, "Track-Info"), 0);
    int t = uint8_t(b[at + 0x10]), h = uint8_t(b[at + 0x11]), n = uint8_t(b[at + 0x15]);
    if (t == cyl && h == head)
      for (int k = 0; k < n; ++k) {
        size_t info = at + 0x18 + size_t(8 * k);
        if (uint8_t(b[info + 2]) == sector) {
          b[info + 4] = char(st1);
          b[info + 5] = char(st2);
          done = true;
        }
      }
    at += size_t(uint8_t(b[0x34 + t * sides + h])) * 256;
  }
  ASSERT_TRUE(done);
  WriteFile(path, b);
}

// A program directory whose copies do not ask before overwriting a target.
std::string QuietProgramDir(const std::string& dir) {
  std::string p = dir + "/p";
  RunTrevilon({"--headless", "--program-dir", p, "/?"});
  std::string ini = ReadFile(p + "/TREVILON.INI");
  size_t at = ini.find("\n28 = 1");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) ini[at + 6] = '0';
  WriteFile(p + "/TREVILON.INI", ini);
  return p;
}

struct FormatCase {
  const char* type;
  const char* file;
};
// Every type dsktrans writes a 1.44 MB FAT12 disk in.
const FormatCase kFormats[] = {{"tele", "DISK.TD0"}, {"copyqm", "DISK.CQM"}, {"ldbs", "DISK.LDB"},
                               {"qrst", "DISK.QRS"}, {"cfi", "DISK.CFI"},    {"dsk", "DISK.DSK"},
                               {"edsk", "DISK.EDS"}};

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::SetArchiveHelper(host::ArchiveHelperRunner(kHelper));
    original = MakeFat(dir.path, "fat.img", "ARCHIVE");
  }
  void TearDown() override {
    machine::SetArchiveHelper(nullptr);
    unsetenv("TREVILON_DSK_FAULT");
  }
  testing_support::TempDir dir;
  std::string original;
};

TEST_F(Archives, EveryFormatCopiesToARawDiskByteForByte) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.type);
    std::string archive = MakeArchive(original, f.type, dir.path + "/" + f.file);
    std::string before = ReadFile(archive);
    std::string out = dir.path + "/copy-" + f.type + ".img";
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", archive,
                          "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(ReadFile(out), ReadFile(original));
    EXPECT_EQ(Shell("fsck.fat -n " + out), 0);
    // The source archive was read, not rewritten.
    EXPECT_EQ(ReadFile(archive), before);
    // Loaded and saved as a raw image here, the same bytes.
    std::string err;
    auto disk = machine::LoadDiskImage(archive, &err);
    ASSERT_NE(disk, nullptr) << err;
    EXPECT_TRUE(machine::RawHoldsExactly(*disk));
    std::string saved = dir.path + "/saved-" + f.type + ".img";
    ASSERT_TRUE(machine::SaveDiskImage(*disk, saved, &err)) << err;
    EXPECT_EQ(ReadFile(saved), ReadFile(original));
  }
}

// Every diskette size through TeleDisk, in drives of its kind: the medium
// the archive makes (rate, rotation, 48 tpi tracks) is the one that was
// archived. (libdsk calls a 2.88 MB TeleDisk disk a 500 kbit/s one.)
TEST_F(Archives, EverySizeCopiesInItsOwnDrives) {
  const std::pair<int, const char*> sizes[] = {{360, "360K"}, {720, "720K"}, {1200, "1.2M"}, {1440, "1.44M"},
                                               {2880, "2.88M"}};
  for (const auto& [kb, drive] : sizes) {
    SCOPED_TRACE(kb);
    std::string raw = dir.path + "/size" + std::to_string(kb) + ".img";
    ASSERT_EQ(Shell("/usr/sbin/mkfs.fat -C -n SIZE " + raw + " " + std::to_string(kb)), 0);
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + raw + " " + dir.path + "/ARCHIVE.TXT ::/"), 0);
    std::string td0 = MakeArchive(raw, "tele", dir.path + "/SIZE" + std::to_string(kb) + ".TD0");
    std::string out = dir.path + "/copy" + std::to_string(kb) + ".img";
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--drive-a", drive,
                          "--drive-b", drive, "--disk-a", td0, "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(ReadFile(out), ReadFile(raw));
  }
}

TEST_F(Archives, AChangedArchiveGoesBackInItsOwnFormat) {
  std::string other = MakeFat(dir.path, "other.img", "OTHER");
  std::string pd = QuietProgramDir(dir.path);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.type);
    std::string archive = MakeArchive(original, f.type, dir.path + "/" + f.file);
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", pd, "--disk-a", other, "--disk-b",
                          archive, "/AC", "/C2", "/E-"});
    ASSERT_EQ(r.code, 0) << r.out;
    // libdsk reads it as the same type and finds the copied disk in it.
    EXPECT_EQ(ArchiveAsRaw(archive, f.type, dir.path), ReadFile(other));
    machine::ArchiveInfo info;
    ASSERT_TRUE(machine::ArchiveInfoOf(archive, &info));
    EXPECT_EQ(info.type, f.type);
    // Nothing beside it: no ImageDisk fallback, no temporary file.
    for (const auto& e : fs::directory_iterator(dir.path)) {
      std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(std::string(f.file) + "."), std::string::npos) << name;
      EXPECT_NE(e.path().extension(), ".imd") << name;
    }
  }
}

// A writer that does not write what it was given: the old archive stays.
TEST_F(Archives, AnArchiveThatDoesNotReadBackIsNotReplaced) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/KEPT.TD0");
  std::string before = ReadFile(td0);
  std::string err;
  auto disk = machine::LoadDiskImage(td0, &err);
  ASSERT_NE(disk, nullptr) << err;
  disk->FindSector(0, 0, 1)->data[3] = 'W';
  setenv("TREVILON_DSK_FAULT", "miswrite", 1);
  EXPECT_FALSE(machine::SaveDiskImage(*disk, td0, &err));
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_NE(err.find("did not write the disk as it is"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(td0), before);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string().rfind("KEPT", 0) == 0;
  EXPECT_EQ(files, 1);
  // Without the fault the same save goes through and reads back.
  ASSERT_TRUE(machine::SaveDiskImage(*disk, td0, &err)) << err;
  auto back = machine::LoadDiskImage(td0, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(back->FindSector(0, 0, 1)->data[3], 'W');
}

TEST_F(Archives, BadAndDeletedSectorsKeepTheirMarks) {
  std::string edsk = MakeArchive(original, "edsk", dir.path + "/MARKED.EDS");
  MarkEdskSector(edsk, 2, 0, 3, 0x20, 0x20);  // data CRC error
  std::string err;
  auto disk = machine::LoadDiskImage(edsk, &err);
  ASSERT_NE(disk, nullptr) << err;
  int bad = 0;
  for (const auto& t : disk->Tracks())
    for (const auto& s : t.sectors) bad += s.data_crc_error;
  EXPECT_EQ(bad, 1);
  EXPECT_TRUE(disk->FindSector(2, 0, 3)->data_crc_error);
  // The data of the bad sector is what the archive holds.
  std::string raw = ReadFile(original);
  size_t at = (size_t(2 * 2 + 0) * 18 + 2) * 512;
  EXPECT_EQ(std::string(disk->FindSector(2, 0, 3)->data.begin(), disk->FindSector(2, 0, 3)->data.end()),
            raw.substr(at, 512));
  // libdsk's writers cannot record a CRC error: not saved in place.
  EXPECT_FALSE(machine::CanSaveInPlace(*disk, edsk));

  // The helper reads ImageDisk files too (the loader reads them itself):
  // a bad sector there is reported the same way. (libdsk's readers give no
  // deleted data marks back; the stream carries them for when they do.)
  std::vector<uint8_t> imd = machine::DiskToImd(*disk, "marks");
  std::string path = dir.path + "/marks.imd";
  WriteFile(path, std::string(imd.begin(), imd.end()));
  machine::ArchiveInfo info;
  auto via_helper = machine::LoadArchive(path, &info, &err);
  ASSERT_NE(via_helper, nullptr) << err;
  EXPECT_EQ(info.type, "imd");
  EXPECT_FALSE(via_helper->FindSector(2, 0, 2)->data_crc_error);
  EXPECT_TRUE(via_helper->FindSector(2, 0, 3)->data_crc_error);
}

TEST_F(Archives, ACopyReportsTheBadSectorAndCopiesItWhenIgnored) {
  std::string edsk = MakeArchive(original, "edsk", dir.path + "/BAD.EDS");
  MarkEdskSector(edsk, 2, 0, 3, 0x20, 0x20);
  std::string pd = QuietProgramDir(dir.path);
  // Without error boxes the copy ends at the sector with the CRC error.
  std::string out1 = dir.path + "/stopped.img";
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", pd, "--disk-a", edsk, "--disk-b",
                        "blank:" + out1, "/AC", "/C2", "/E-"});
  EXPECT_EQ(r.code, 46) << r.out;
  // With them: both disk prompts, then the CRC error box, answered Ignore.
  testing_support::Scripted run(dir.path, pd);
  std::string out2 = dir.path + "/ignored.img";
  r = run.Start("key Enter\nkey Enter\nscreenshot " + dir.path + "/box.png\nkey Right\nkey Enter\n",
                {"--disk-a", edsk, "--disk-b", "blank:" + out2, "/AC", "/C2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFile(out2), ReadFile(original));
}

TEST_F(Archives, ADiskWithABadSectorIsSavedAsImageDiskBeside) {
  std::string edsk = MakeArchive(original, "edsk", dir.path + "/KEEP.EDS");
  MarkEdskSector(edsk, 2, 0, 3, 0x20, 0x20);
  std::string before = ReadFile(edsk);
  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots slots{m};
  std::vector<std::string> told;
  slots.notify = [&](const std::string& s) { told.push_back(s); };
  ASSERT_EQ(slots.Insert(0, edsk), "");
  m.Drive(0).Medium()->FindSector(0, 0, 1)->data[3] = 'Z';
  m.Drive(0).Medium()->SetModified(true);
  ASSERT_TRUE(slots.Eject(0));
  EXPECT_EQ(ReadFile(edsk), before);
  std::string imd = dir.path + "/KEEP.imd";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("saved as " + imd), std::string::npos) << told[0];
  std::string err;
  auto back = machine::LoadDiskImage(imd, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(back->FindSector(0, 0, 1)->data[3], 'Z');
  EXPECT_TRUE(back->FindSector(2, 0, 3)->data_crc_error);
}

TEST_F(Archives, HostileArchivesEndWithTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/GOOD.TD0");
  std::string good = ReadFile(td0);
  std::vector<std::pair<std::string, std::string>> cases;
  cases.push_back({"truncated", good.substr(0, good.size() / 2)});
  cases.push_back({"header only", good.substr(0, 12)});
  std::mt19937 rng(22);
  for (int i = 0; i < 6; ++i) {
    std::string bad = good;
    for (int k = 0; k < 40; ++k) bad[rng() % bad.size()] = char(rng());
    cases.push_back({"mutated " + std::to_string(i), bad});
  }
  std::string copy_dqm = ReadFile(MakeArchive(original, "copyqm", dir.path + "/GOOD.CQM"));
  cases.push_back({"copyqm truncated", copy_dqm.substr(0, copy_dqm.size() - 100)});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string path = dir.path + "/HOSTILE.TD0";
    WriteFile(path, bytes);
    std::string target = dir.path + "/target.img";
    WriteFile(target, ReadFile(original));
    std::string target_before = ReadFile(target);
    auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", path,
                          "--disk-b", target, "/AC", "/C2", "/E-"});
    // Either libdsk refuses it (the image error) or it reads as some disk
    // the copy judges; a mutated archive may still hold a disk.
    if (r.code == 2) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      EXPECT_EQ(r.out.rfind("trevilon: " + path + ": ", 0), 0u) << r.out;
    } else {
      EXPECT_NE(r.code, 0) << r.out;
    }
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(ReadFile(target), target_before);
  }
}

TEST_F(Archives, TruncatedArchiveIsTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/CUT.TD0");
  std::string good = ReadFile(td0);
  WriteFile(td0, good.substr(0, good.size() / 2));
  std::string out = dir.path + "/never.img";
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", td0,
                        "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Archives, AHelperThatCrashesIsTheImageError) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/CRASH.TD0");
  std::string out = dir.path + "/never.img";
  setenv("TREVILON_DSK_FAULT", "abort", 1);
  auto r = RunTrevilon({"--headless", "--pacing", "warp", "--program-dir", dir.path + "/p", "--disk-a", td0,
                        "--disk-b", "blank:" + out, "/AC", "/C2", "/E-"});
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(r.out, "trevilon: " + td0 + ": the archive reader failed on it (signal 6)\n");
  EXPECT_FALSE(fs::exists(out));
}

// An archive inserted while the program runs (the script's insert, as drag
// and drop does) whose reader crashes: one line says so, and the program
// goes on with the disks it had, copying A: onto B: afterwards.
TEST_F(Archives, TheProgramGoesOnAfterAnInsertThatFails) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/LATE.TD0");
  std::string out = dir.path + "/after.img";
  testing_support::Scripted run(dir.path);
  setenv("TREVILON_DSK_FAULT", "abort", 1);
  auto r = run.Start("wait 300\ninsert A " + td0 + "\nwait 300\nclick 320 252\nwait 300\nkey Enter\nwait 300\n"
                     "key Enter\nwait 3000\nclick 320 292\n",
                     {"--disk-a", original, "--disk-b", "blank:" + out});
  unsetenv("TREVILON_DSK_FAULT");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find(td0 + ": the archive reader failed on it (signal 6)"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(out), ReadFile(original));
}

TEST_F(Archives, AFailingHelperLeavesTheDisksInTheDrives) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/FAULT.TD0");
  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots slots{m};
  std::string img = dir.path + "/kept.img";
  WriteFile(img, ReadFile(original));
  ASSERT_EQ(slots.Insert(0, img), "");
  machine::Disk* in_a = m.Drive(0).Medium();
  in_a->FindSector(0, 0, 1)->data[3] = 'Q';
  in_a->SetModified(true);
  machine::SetArchiveHelper(host::ArchiveHelperRunner(kHelper, 500));
  struct Fault {
    const char* mode;
    const char* says;
  };
  for (Fault f : {Fault{"abort", "failed on it (signal 6)"}, Fault{"hang", "did not finish"},
                  Fault{"garbage", "malformed"}}) {
    SCOPED_TRACE(f.mode);
    setenv("TREVILON_DSK_FAULT", f.mode, 1);
    std::string err = slots.Insert(0, td0);
    EXPECT_NE(err.find(f.says), std::string::npos) << err;
    // The disk that was in A: is still there, unsaved changes and all.
    EXPECT_EQ(m.Drive(0).Medium(), in_a);
    EXPECT_TRUE(in_a->Modified());
  }
  unsetenv("TREVILON_DSK_FAULT");
  ASSERT_TRUE(slots.Eject(0));
  EXPECT_EQ(ReadFile(img)[3], 'Q');
}

// A command line names only raw images to mtools: an archive in a drive,
// whatever its name, is no FAT12 image mtools could write into.
TEST_F(Archives, MtoolsIsNotGivenAnArchiveAsAnImage) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/looks-raw.img");
  std::string before = ReadFile(td0);
  fs::create_directories(dir.path + "/c");
  machine::MachineConfig config;
  config.dos.mounts = {{'C', dir.path + "/c"}};
  machine::Machine m{config};
  host::DiskSlots slots{m};
  ASSERT_EQ(slots.Insert(0, td0), "");
  host::CommandRunner runner(m, slots, "/bin/sh", false);
  EXPECT_EQ(runner.Run({"C:\\COMMAND.COM",
                        "/C echo \"[$TREVILON_A]\" > out.txt; grep -c 'drive a:' \"$MTOOLSRC\" >> out.txt; true"}),
            0);
  EXPECT_EQ(ReadFile(dir.path + "/c/out.txt"), "[]\n0\n");
  EXPECT_NE(runner.Run({"C:\\COMMAND.COM", "/C echo new > n.txt && mcopy -o n.txt a:NEW.TXT 2>/dev/null"}), 0);
  EXPECT_EQ(ReadFile(td0), before);
}

TEST_F(Archives, NotAnArchiveSaysWhatItIsNot) {
  std::string path = dir.path + "/notes.txt";
  WriteFile(path, "just some text, 33 bytes of it..\n");
  std::string err;
  EXPECT_EQ(machine::LoadDiskImage(path, &err), nullptr);
  EXPECT_EQ(err, "not a known diskette image size (33 bytes), nor an image archive libdsk reads");
  // Without the helper the same file says what is missing.
  const std::string found = host::FindHelperProgram(host::kArchiveHelperName);
  machine::SetArchiveHelper(host::ArchiveHelperRunner(found));
  if (found.empty()) {
    EXPECT_EQ(machine::LoadDiskImage(path, &err), nullptr);
    EXPECT_EQ(err,
              "not a known diskette image size (33 bytes); image archives need trevilon-dsk, which is not "
              "installed beside the program");
  }
}

TEST_F(Archives, KindsComeFromContentNotName) {
  std::string td0 = MakeArchive(original, "tele", dir.path + "/looks-raw.img");
  EXPECT_EQ(machine::ImageKindForFile(td0), machine::ImageKind::kArchive);
  std::string err;
  auto disk = machine::LoadDiskImage(td0, &err);
  ASSERT_NE(disk, nullptr) << err;
  // An ImageDisk file under a raw name.
  std::string imd = dir.path + "/imagedisk.ima";
  std::vector<uint8_t> bytes = machine::DiskToImd(*disk, "x");
  WriteFile(imd, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(machine::ImageKindForFile(imd), machine::ImageKind::kImd);
  ASSERT_NE(machine::LoadDiskImage(imd, &err), nullptr) << err;
  EXPECT_EQ(machine::ImageKindForFile(original), machine::ImageKind::kRaw);
  EXPECT_EQ(machine::ImageKindForFile(dir.path + "/new.imd"), machine::ImageKind::kImd);
  EXPECT_EQ(machine::ImageKindForFile(dir.path + "/new.td0"), machine::ImageKind::kRaw);
}

// The decoder on streams our encoder makes, and on every cut of one.
TEST(ArchiveStream, RoundTripsAndRefusesEveryCut) {
  machine::Disk disk(machine::FormFactor::k35);
  for (uint8_t c = 0; c < 3; ++c)
    for (uint8_t h = 0; h < 2; ++h) {
      machine::Track t;
      t.cylinder = c;
      t.head = h;
      t.rate = machine::kRate500;
      for (uint8_t r = 1; r <= 18; ++r) {
        machine::Sector s;
        s.c = c;
        s.h = h;
        s.r = r;
        s.data.assign(512, uint8_t(c * 40 + h * 20 + r));
        s.deleted = r == 4;
        s.data_crc_error = r == 5;
        t.sectors.push_back(s);
      }
      t.LayOut(machine::ImageLayoutGap3(18, 512, t.Cells()));
      disk.PutTrack(t);
    }
  std::vector<uint8_t> stream = machine::DiskToArchiveStream(disk, "tele");
  machine::ArchiveInfo info;
  std::string err;
  auto back = machine::DiskFromArchiveStream(stream, &info, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(info.type, "tele");
  ASSERT_EQ(back->Tracks().size(), 6u);
  EXPECT_EQ(back->FindSector(2, 1, 9)->data, disk.FindSector(2, 1, 9)->data);
  EXPECT_TRUE(back->FindSector(1, 0, 4)->deleted);
  EXPECT_TRUE(back->FindSector(1, 0, 5)->data_crc_error);
  EXPECT_EQ(back->Tracks()[0].rate, machine::kRate500);
  for (size_t cut = 0; cut < stream.size(); cut += 97) {
    std::vector<uint8_t> part(stream.begin(), stream.begin() + long(cut));
    EXPECT_EQ(machine::DiskFromArchiveStream(part, nullptr, &err), nullptr) << cut;
  }
  // A byte too many after the end, and a wrong track count.
  std::vector<uint8_t> longer = stream;
  longer.push_back(0);
  EXPECT_EQ(machine::DiskFromArchiveStream(longer, nullptr, &err), nullptr);
  std::vector<uint8_t> miscounted = stream;
  miscounted[miscounted.size() - 2] ^= 1;
  EXPECT_EQ(machine::DiskFromArchiveStream(miscounted, nullptr, &err), nullptr);
}

}  // namespace

namespace {

// An archive behind a symbolic link is written through: the file it leads
// to is replaced in its own type, and the link stays a link.
TEST_F(Archives, ASymlinkedArchiveIsWrittenThroughInItsOwnType) {
  fs::create_directories(dir.path + "/real");
  const std::string td0 = MakeArchive(original, "tele", dir.path + "/real/DISK.TD0");
  fs::create_symlink("real/DISK.TD0", dir.path + "/link.td0");
  std::string err;
  auto disk = machine::LoadDiskImage(dir.path + "/link.td0", &err);
  ASSERT_NE(disk, nullptr) << err;
  disk->FindSector(0, 0, 1)->data[3] = 'L';
  ASSERT_TRUE(machine::SaveDiskImage(*disk, dir.path + "/link.td0", &err)) << err;
  EXPECT_TRUE(fs::is_symlink(dir.path + "/link.td0"));
  machine::ArchiveInfo info;
  ASSERT_TRUE(machine::ArchiveInfoOf(td0, &info));
  EXPECT_EQ(info.type, "tele");
  auto back = machine::LoadDiskImage(td0, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_EQ(back->FindSector(0, 0, 1)->data[3], 'L');
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path + "/real"), {}), 1);
}

// A file system too full for the new archive: the save says so, and the
// old archive stays as it was with nothing beside it.
TEST_F(Archives, AFullDiskUnderAnArchiveSaveSaysNoSpace) {
  const std::string mnt = dir.path + "/small";
  fs::create_directories(mnt);
  if (Shell("mount -t tmpfs -o size=256k tmpfs " + mnt) != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string td0 = MakeArchive(original, "tele", mnt + "/FULL.TD0");
  const std::string before = ReadFile(td0);
  std::string err;
  auto disk = machine::LoadDiskImage(td0, &err);
  // Everything else the file system holds taken by another file.
  {
    std::ofstream filler(mnt + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), std::streamsize(block.size()))) {
    }
  }
  bool saved = true;
  if (disk) {
    for (int c = 0; c < 80; ++c) disk->FindSector(uint8_t(c), 0, 1)->data.assign(512, uint8_t(c * 7 + 1));
    saved = machine::SaveDiskImage(*disk, td0, &err);
  }
  const std::string after = ReadFile(td0);
  const auto entries = std::distance(fs::directory_iterator(mnt), {});
  Shell("umount " + mnt);
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(saved);
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(after, before);
  EXPECT_EQ(entries, 2);
}

}  // namespace
