#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "host/drives.h"
#include "machine/disk_formats.h"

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
