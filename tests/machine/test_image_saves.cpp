// Where a save of a disk image writes: through a symbolic link to the file
// it names, under a hidden temporary name that carries the saving process,
// clearing what a killed save left, and only where that name fits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"
#include "machine/disk.h"
#include "machine/disk_formats.h"
#include "machine/hostfs.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> RawDisk() {
  std::vector<uint8_t> v(737280);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i / 512 + i);
  return v;
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A PID that no process has: a child that has ended and been reaped.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// The disk of a loaded file with one byte of cylinder 3 changed.
std::unique_ptr<Disk> ChangedDisk(const std::string& path) {
  std::string err;
  auto disk = LoadDiskImage(path, &err);
  EXPECT_NE(disk, nullptr) << err;
  if (!disk) return disk;
  disk->FindSector(3, 0, 1)->data[0] ^= 0xFF;
  return disk;
}

TEST(ImageSaves, ASymbolicLinkIsWrittenThroughAndStaysALink) {
  for (const char* name : {"DISK.img", "DISK.imd"}) {
    SCOPED_TRACE(name);
    testing_support::TempDir dir;
    fs::create_directories(dir.path + "/real");
    fs::create_directories(dir.path + "/links");
    const std::string real = dir.path + "/real/" + name, link = dir.path + "/links/link";
    const std::string seed = dir.path + "/seed.img";
    Write(seed, RawDisk());
    {
      std::string err;
      auto raw = LoadDiskImage(seed, &err);
      ASSERT_NE(raw, nullptr) << err;
      ASSERT_TRUE(SaveDiskImage(*raw, real, &err)) << err;
    }
    fs::create_symlink("../real/" + std::string(name), link);
    auto disk = ChangedDisk(link);
    ASSERT_NE(disk, nullptr);
    std::string err;
    ASSERT_TRUE(SaveDiskImage(*disk, link, &err)) << err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../real/" + std::string(name));
    auto back = LoadDiskImage(real, &err);
    ASSERT_NE(back, nullptr) << err;
    EXPECT_EQ(back->FindSector(3, 0, 1)->data, disk->FindSector(3, 0, 1)->data);
    EXPECT_EQ(Entries(dir.path + "/real"), std::set<std::string>{name});
    EXPECT_EQ(Entries(dir.path + "/links"), std::set<std::string>{"link"});
  }
}

// A save writes under ".NAME.PID-N"; one a killed process left is removed
// by the next save beside it, one a live process writes is not, nor any
// file of the user's that only looks alike.
TEST(ImageSaves, WhatAKilledSaveLeftIsClearedAndNothingElse) {
  testing_support::TempDir dir;
  const std::string img = dir.path + "/DISK.img";
  Write(img, RawDisk());
  std::string temp, err;
  const int fd = CreateFileBeside(img, &temp, &err);
  ASSERT_GE(fd, 0) << err;
  close(fd);
  pid_t pid = 0;
  EXPECT_TRUE(IsBesideFileOf(fs::path(temp).filename().string(), "DISK.img", &pid)) << temp;
  EXPECT_EQ(pid, getpid());
  fs::remove(temp);

  const std::string stale = ".DISK.img." + std::to_string(DeadPid()) + "-4";
  const std::string live = ".DISK.img." + std::to_string(getppid()) + "-2";
  for (const std::string& name : {stale, live, std::string("DISK.img.A1b2C3"), std::string(".DISK.img.12x-3")})
    Write(dir.path + "/" + name, RawDisk());
  auto disk = ChangedDisk(img);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(SaveDiskImage(*disk, img, &err)) << err;
  EXPECT_EQ(Entries(dir.path),
            (std::set<std::string>{"DISK.img", live, "DISK.img.A1b2C3", ".DISK.img.12x-3"}));
}

TEST(ImageSaves, ATemporaryNameMustFitTheDirectory) {
  testing_support::TempDir dir;
  const std::string beside_room = ".." + std::to_string(getpid()) + "-" + "4294967295";
  const size_t longest = size_t(NAME_MAX) - beside_room.size();
  EXPECT_TRUE(BesideNameFits(dir.path + "/" + std::string(longest, 'n')));
  EXPECT_FALSE(BesideNameFits(dir.path + "/" + std::string(longest + 1, 'n')));
  EXPECT_FALSE(BesideNameFits(dir.path + "/" + std::string(250, 'n')));
  // Such a file is never half replaced: the save fails and says why.
  const std::string img = dir.path + "/" + std::string(longest + 1, 'n');
  Write(img, RawDisk());
  auto disk = ChangedDisk(img);
  ASSERT_NE(disk, nullptr);
  std::string err;
  EXPECT_FALSE(SaveDiskImage(*disk, img, &err));
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
  EXPECT_EQ(Bytes(img), RawDisk());
  EXPECT_EQ(Entries(dir.path).size(), 1u);
}

}  // namespace
}  // namespace machine
