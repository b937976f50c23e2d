// Image archives through trevilon-dsk, read and written in the test's own
// process: bad and deleted sectors, saves that do not read back, kinds told
// by content, the stream's checks, and the child process failing in every
// way it can (crash, hang, garbage, hostile files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/command_runner.h"
#include "host/disk_slots.h"
#include "host/helper_runner.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "support/archive_fixture.h"
#include "support/harness.h"

namespace {

using namespace archive_test;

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
