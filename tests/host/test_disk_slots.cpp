#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/fake_live_medium.h"
#include "support/harness.h"
#include "host/disk_slots.h"
#include "machine/disk_formats.h"
#include "support/unprivileged.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DiskSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path + "/disk.img";
    std::vector<uint8_t> image(737280);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i / 512);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    original = image;
    slots.notify = [this](const std::string& s) { messages.push_back(s); };
  }
  testing_support::TempDir dir;
  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots slots{m};
  std::string path;
  std::vector<uint8_t> original;
  std::vector<std::string> messages;
};

TEST_F(DiskSlotsTest, UnchangedDiskIsNotRewritten) {
  ASSERT_EQ(slots.Insert(0, path), "");
  auto before = std::filesystem::last_write_time(path);
  slots.Eject(0);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(m.Drive(0).Medium(), nullptr);
}

TEST_F(DiskSlotsTest, ChangedDiskIsWrittenBackOnEject) {
  ASSERT_EQ(slots.Insert(0, path), "");
  machine::Sector* s = m.Drive(0).Medium()->FindSector(0, 1, 3);
  ASSERT_NE(s, nullptr);
  s->data.assign(512, 0xAB);
  m.Drive(0).Medium()->SetModified(true);
  slots.Eject(0);
  auto saved = ReadAll(path);
  ASSERT_EQ(saved.size(), original.size());
  size_t at = (1 * 9 + 2) * 512;  // cylinder 0, head 1, sector 3 of a 720 KB disk
  EXPECT_EQ(saved[at], 0xAB);
  saved.erase(saved.begin() + long(at), saved.begin() + long(at + 512));
  auto rest = original;
  rest.erase(rest.begin() + long(at), rest.begin() + long(at + 512));
  EXPECT_EQ(saved, rest);
  EXPECT_TRUE(messages.empty());
}

TEST_F(DiskSlotsTest, DiskARawImageCannotHoldIsSavedAsImdBesideIt) {
  ASSERT_EQ(slots.Insert(0, path), "");
  machine::Disk* disk = m.Drive(0).Medium();
  // One track with an extra sector: no single geometry any more.
  machine::Track* t = disk->FindTrack(5, 0);
  ASSERT_NE(t, nullptr);
  machine::Sector extra = t->sectors.back();
  extra.r = 10;
  t->sectors.push_back(extra);
  disk->SetModified(true);
  slots.Eject(0);
  EXPECT_EQ(ReadAll(path), original);  // the raw file is left as it was
  std::string imd = dir.path + "/disk.imd";
  ASSERT_TRUE(std::filesystem::exists(imd));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("disk.imd"), std::string::npos);
  std::string err;
  auto back = machine::LoadDiskImage(imd, &err);
  ASSERT_NE(back, nullptr) << err;
  EXPECT_NE(back->FindSector(5, 0, 10), nullptr);
}

TEST_F(DiskSlotsTest, BlankDiskNeedsANewFile) {
  EXPECT_NE(slots.Insert(1, "blank:" + path).find("already exists"), std::string::npos);
  EXPECT_EQ(slots.Insert(1, "blank:" + dir.path + "/new.img"), "");
  ASSERT_NE(m.Drive(1).Medium(), nullptr);
  EXPECT_FALSE(m.Drive(1).Medium()->Formatted());
}

TEST_F(DiskSlotsTest, ReadOnlyFileIsWriteProtected) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  ASSERT_EQ(slots.Insert(0, path), "");
  EXPECT_TRUE(m.Drive(0).WriteProtected());
}

}  // namespace

// A host drive behind A:: the virtual drive follows what is done to it by hand.
TEST_F(DiskSlotsTest, AHostDriveFollowsTheDeviceAndIsNeverSaved) {
  auto owned = std::make_unique<testing_support::FakeDevice>();
  testing_support::FakeDevice& dev = *owned;
  slots.InsertLive(0, std::move(owned), "/dev/sdz");
  machine::FloppyDrive& a = m.Drive(0);
  ASSERT_TRUE(a.HasDisk());
  EXPECT_TRUE(a.Live());
  EXPECT_EQ(slots.File(0), "/dev/sdz");
  EXPECT_TRUE(a.DiskChanged());
  a.Step(true);  // a step with a disk in clears the line
  EXPECT_FALSE(a.DiskChanged());

  struct Case {
    const char* what;
    bool present, changed, write_protected;
    bool has_disk, change_line, protect;
  } cases[] = {
      {"nothing happened", true, false, false, true, false, false},
      {"tab set by hand", true, false, true, true, false, true},
      {"disk swapped", true, true, false, true, true, false},
      {"disk taken out", false, false, false, false, true, false},
      {"still empty", false, false, false, false, true, false},
      {"a disk put in", true, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool had = a.HasDisk();
    if (had) a.Medium()->SetModified(true);  // marks the disk that was in
    dev.present = c.present;
    dev.changed = c.changed;
    dev.write_protected = c.write_protected;
    slots.PollLive(true);
    EXPECT_EQ(a.HasDisk(), c.has_disk);
    EXPECT_EQ(a.DiskChanged(), c.change_line);
    if (a.HasDisk()) {
      EXPECT_EQ(a.WriteProtected(), c.protect);
      EXPECT_EQ(a.Medium()->Modified(), had && !c.changed);  // a swapped disk is a new one
    }
    a.Step(false);
  }
  // Written through already: ejecting, saving and the end of the run write no file.
  a.Medium()->SetModified(true);
  EXPECT_FALSE(slots.Modified(0));
  slots.SaveAll();
  EXPECT_TRUE(slots.Eject(0));
  EXPECT_TRUE(a.HasDisk());
  EXPECT_FALSE(std::filesystem::exists("/dev/sdz"));
  EXPECT_TRUE(messages.empty());
  // Polls are few unless asked for.
  const int polls = dev.polls;
  for (int i = 0; i < 100; ++i) slots.PollLive();
  EXPECT_LE(dev.polls - polls, 1);
}

namespace {

// A DOS with C: on `dir`, the drives' files held by the slots.
machine::MachineConfig MountedAt(const std::string& dir) {
  machine::MachineConfig c;
  c.dos.mounts = {{'C', dir}};
  return c;
}

// What a blank disk's file must be, checked when it goes in: never a
// device path, never a name a save could not replace through its
// temporary file. Nothing is made on the way.
TEST(DiskSlotsNames, ABlankDiskIsRefusedWhereNoSaveCouldMakeIt) {
  testing_support::TempDir dir;
  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots slots{m};
  const std::string too_long = dir.path + "/" + std::string(240, 'b') + ".img";
  struct Case {
    std::string file, says;
  } cases[] = {
      {"/dev/trevilon-no-such-device", "device"},
      {too_long, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string error = slots.Insert(1, "blank:" + c.file);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(c.file));
    EXPECT_FALSE(m.Drive(1).HasDisk());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// An image whose name leaves no room for the temporary file comes in
// write-protected, so a copy onto it stops before anything is written.
TEST(DiskSlotsNames, AnImageNoSaveCouldReplaceIsWriteProtected) {
  testing_support::TempDir dir;
  machine::Machine m{machine::MachineConfig{}};
  host::DiskSlots slots{m};
  std::vector<std::string> said;
  slots.notify = [&](const std::string& s) { said.push_back(s); };
  const std::string path = dir.path + "/" + std::string(240, 'i') + ".img";
  std::ofstream(path, std::ios::binary) << std::string(737280, 'x');
  ASSERT_EQ(slots.Insert(0, path), "");
  ASSERT_TRUE(m.Drive(0).HasDisk());
  EXPECT_TRUE(m.Drive(0).Medium()->WriteProtected());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("write-protected"), std::string::npos) << said[0];
  // A name with room is not.
  const std::string fine = dir.path + "/fine.img";
  std::ofstream(fine, std::ios::binary) << std::string(737280, 'x');
  ASSERT_EQ(slots.Insert(1, fine), "");
  EXPECT_FALSE(m.Drive(1).Medium()->WriteProtected());
  EXPECT_EQ(said.size(), 1u);
}

// A directory this user may not add to: a blank disk there is refused
// when it goes in, and an image there is write-protected (a save could
// only write it in place, and a kill then would tear it).
TEST(DiskSlotsNames, ADirectoryThatTakesNoNewFileTakesNoSave) {
  testing_support::TempDir dir;
  const std::string locked = dir.path + "/locked";
  std::filesystem::create_directories(locked);
  const std::string image = locked + "/disk.img";
  std::ofstream(image, std::ios::binary) << std::string(737280, 'x');
  chmod(dir.path.c_str(), 0755);
  chmod(image.c_str(), 0666);
  chmod(locked.c_str(), 0555);
  const int result = testing_support::AsUnprivileged([&] {
    machine::Machine m{machine::MachineConfig{}};
    host::DiskSlots slots{m};
    int notes = 0;
    slots.notify = [&](const std::string& s) { notes += s.find("write-protected") != std::string::npos; };
    if (slots.Insert(1, "blank:" + locked + "/new.img").find("add a file") == std::string::npos) return 1;
    if (m.Drive(1).HasDisk()) return 2;
    if (slots.Insert(0, image) != "" || !m.Drive(0).Medium()->WriteProtected() || notes != 1) return 3;
    return 0;
  });
  chmod(locked.c_str(), 0755);
  ASSERT_NE(result, testing_support::kCouldNotDropPrivileges);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(std::filesystem::exists(locked + "/new.img"));
}

// While a disk file is in a drive, the program cannot create, open for
// writing, delete or rename it through DOS, under any name for it; once the
// disk is out it can. Reading it stays open.
TEST(DiskSlotsNames, TheProgramCannotWriteTheFileOfADiskInADrive) {
  testing_support::TempDir dir;
  const std::string path = dir.path + "/TXT.img";
  std::ofstream(path, std::ios::binary) << std::string(737280, 't');
  std::filesystem::create_symlink("TXT.img", dir.path + "/other.img");
  machine::Machine m{MountedAt(dir.path)};
  host::DiskSlots slots{m};
  std::vector<std::string> said;
  slots.notify = [&](const std::string& s) { said.push_back(s); };
  ASSERT_EQ(slots.Insert(0, path), "");
  auto dos = [&](uint16_t ax, const std::string& name, const std::string& second = "") {
    platform::Regs r;
    m.memory.WriteBlock(platform::Linear(0x2000, 0), name.c_str(), name.size() + 1);
    m.memory.WriteBlock(platform::Linear(0x2000, 0x100), second.c_str(), second.size() + 1);
    r.ax = ax;
    r.ds = r.es = 0x2000;
    r.dx = 0;
    r.di = 0x100;
    m.dos.Service(r);
    if (!r.carry && (ax >> 8) != 0x41 && (ax >> 8) != 0x56) {
      platform::Regs c;
      c.ax = 0x3E00;
      c.bx = r.ax;
      m.dos.Service(c);
    }
    return r.carry ? r.ax : uint16_t(0);
  };
  const std::pair<uint16_t, std::string> refused[] = {
      {0x3C00, "C:\\TXT.IMG"}, {0x3C00, "C:\\OTHER.IMG"}, {0x3D01, "C:\\txt.img"},
      {0x3D02, "C:\\TXT.IMG"}, {0x4100, "C:\\TXT.IMG"},   {0x5600, "C:\\TXT.IMG"},
  };
  for (const auto& [ax, name] : refused) {
    SCOPED_TRACE(std::to_string(ax) + " " + name);
    EXPECT_EQ(dos(ax, name, "C:\\MOVED.IMG"), machine::doserr::kSharingViolation);
  }
  EXPECT_EQ(said.size(), std::size(refused));
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said[0].find("drive A:"), std::string::npos) << said[0];
  EXPECT_EQ(dos(0x3D00, "C:\\TXT.IMG"), 0);
  EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(737280, 't'));
  slots.Eject(0);
  EXPECT_EQ(dos(0x3C00, "C:\\TXT.IMG"), 0);
  EXPECT_TRUE(ReadAll(path).empty());
}

}  // namespace
