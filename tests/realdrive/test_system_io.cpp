// LinuxDeviceIo against the running kernel: the refusals of devices this
// machine really has (its system disk, loop devices, files), and the errno
// each call gives where no drive is.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "realdrive/device_io.h"
#include "realdrive/open_real_drive.h"

namespace realdrive {
namespace {

std::string TempFile(const char* name, size_t size) {
  std::string path = ::testing::TempDir() + "/realdrive_" + name + "_" + std::to_string(getpid());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, '\0');
  return path;
}

std::string Refusal(const std::string& path) {
  std::string error;
  EXPECT_EQ(OpenRealDrive(path, &error), nullptr) << path;
  return error;
}

TEST(SystemIo, AnImageFileIsRefused) {
  std::string path = TempFile("image", 1474560);
  EXPECT_EQ(Refusal(path), path + ": a regular file, not a drive (give /dev/sdX or /dev/fdN)");
  // The file is as it was.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(in.tellg(), std::streamoff(1474560));
  unlink(path.c_str());
}

TEST(SystemIo, ASymbolicLinkIsJudgedByWhatItNames) {
  std::string target = TempFile("target", 512);
  std::string link = target + ".link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(Refusal(link), link + ": a regular file, not a drive (give /dev/sdX or /dev/fdN)");
  unlink(link.c_str());
  unlink(target.c_str());
}

TEST(SystemIo, DevNullDirectoriesAndMissingPathsAreRefused) {
  EXPECT_EQ(Refusal("/dev/null"), "/dev/null: a character device, not a drive's block device");
  EXPECT_EQ(Refusal("/"), "/: a directory, not a drive");
  EXPECT_EQ(Refusal("/dev/no-such-drive"), "/dev/no-such-drive: no such device");
}

TEST(SystemIo, LoopDevicesAreRefused) {
  FileInfo info;
  if (SystemDeviceIo().Stat("/dev/loop0", &info) != 0 || info.kind != FileInfo::kBlockDevice) {
    GTEST_SKIP() << "no /dev/loop0 here";
  }
  EXPECT_EQ(Refusal("/dev/loop0"), "/dev/loop0: a loop device, not a diskette drive");
}

TEST(SystemIo, TheMachinesFixedDisksAreRefused) {
  // Every whole disk sysfs calls not removable: never a diskette drive.
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) GTEST_SKIP() << "no /sys/block";
  int seen = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name[0] == '.' || name.rfind("loop", 0) == 0) continue;
    std::string removable;
    if (!SystemDeviceIo().ReadSmallFile("/sys/block/" + name + "/removable", &removable)) continue;
    FileInfo info;
    if (removable.rfind("0", 0) != 0 || SystemDeviceIo().Stat("/dev/" + name, &info) != 0) continue;
    std::string error = Refusal("/dev/" + name);
    EXPECT_EQ(error.rfind("/dev/" + name + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    ++seen;
  }
  closedir(dir);
  if (seen == 0) GTEST_SKIP() << "no fixed disk visible";
}

TEST(SystemIo, CallsGiveErrnoWhereNoDriveIs) {
  LinuxDeviceIo io;
  EXPECT_EQ(io.Open("/dev/no-such-drive", O_RDONLY), -ENOENT);
  std::string path = TempFile("calls", 4096);
  int fd = io.Open(path, O_RDWR);
  ASSERT_GE(fd, 0);
  FileInfo info;
  ASSERT_EQ(io.Fstat(fd, &info), 0);
  EXPECT_EQ(info.kind, FileInfo::kRegular);

  std::vector<uint8_t> out(1024), in(1024);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 3);
  EXPECT_EQ(io.Pwrite(fd, out.data(), out.size(), 512), 1024);
  EXPECT_EQ(io.Pread(fd, in.data(), in.size(), 512), 1024);
  EXPECT_EQ(in, out);

  // No SCSI device and no floppy driver behind a file.
  uint8_t buf[36];
  ScsiReply r = io.Scsi(fd, {0x12, 0, 0, 0, 36, 0}, ScsiDirection::kFromDevice, buf, sizeof buf, 1000);
  EXPECT_NE(r.error, 0);
  floppy_struct prm;
  EXPECT_EQ(io.FloppyIoctl(fd, FDGETPRM, &prm), -ENOTTY);
  floppy_raw_cmd raw;
  std::memset(&raw, 0, sizeof raw);
  EXPECT_EQ(io.FloppyRawCommand(fd, &raw), -ENOTTY);
  io.Close(fd);
  EXPECT_EQ(io.Pread(fd, in.data(), 512, 0), -EBADF);
  unlink(path.c_str());

  std::string text;
  EXPECT_TRUE(io.ReadSmallFile("/proc/self/mountinfo", &text));
  EXPECT_NE(text.find(" / "), std::string::npos);
  EXPECT_FALSE(io.ReadSmallFile("/sys/dev/block/0:0/partition", &text));
  uint64_t a = io.NowNanos(), b = io.NowNanos();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace realdrive
