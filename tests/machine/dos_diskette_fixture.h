// A machine whose DOS is called directly (INT 21h and friends) on disks that
// mkfs.fat and mtools make in a scratch directory: the fixture the tests of
// DOS on the diskettes share.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fat_scratch.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/regs.h"

namespace machine {

class DosDiskette : public ::testing::Test, public FatScratch {
 protected:
  // Path names go at kNameSeg:0 (a second one at kNameSeg:100h), data at kDataSeg:0.
  static constexpr uint16_t kNameSeg = 0x3000, kDataSeg = 0x4000;

  explicit DosDiskette(const char* tag) : FatScratch(tag) {}

  Machine& M() {
    if (!m) m = std::make_unique<Machine>(config);
    return *m;
  }
  // Inserts disk.img, made by `make` (a shell command on $IMG), into drive 0 or 1.
  void Insert(const std::string& make, int drive = 0) {
    Sh("IMG=" + Path("disk.img") + "; rm -f $IMG; " + make);
    auto disk = LoadDiskImage(Path("disk.img"), &err);
    ASSERT_NE(disk, nullptr) << err;
    M().Drive(drive).Insert(std::move(disk));
  }
  // Saves A: to disk.img and has fsck.fat look at it.
  void SaveAndCheck() {
    ASSERT_TRUE(SaveDiskImage(*M().Drive(0).Medium(), Path("disk.img"), &err)) << err;
    Sh("fsck.fat -n " + Path("disk.img") + " > " + Path("fsck.txt") + " 2>&1 || { cat " + Path("fsck.txt") +
       "; false; }");
  }
  Regs Call(Regs r, uint8_t vector = 0x21) {
    M().Int(vector, r);
    return r;
  }
  Regs PathCall(uint16_t ax, const std::string& path, uint16_t cx = 0, const std::string& path2 = "") {
    M().memory.WriteBlock(platform::Linear(kNameSeg, 0), path.c_str(), path.size() + 1);
    M().memory.WriteBlock(platform::Linear(kNameSeg, 0x100), path2.c_str(), path2.size() + 1);
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds = kNameSeg;
    r.dx = 0;
    r.es = kNameSeg;
    r.di = 0x100;
    return Call(r);
  }
  Regs HandleCall(uint16_t ax, uint16_t handle, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = handle;
    r.cx = cx;
    r.dx = dx;
    r.ds = kDataSeg;
    return Call(r);
  }
  // The current directory of `drive` (0 the current drive, 1 A:) by 47h.
  std::string CurrentDir(uint8_t drive) {
    Regs r;
    r.ax = 0x4700;
    r.set_dl(drive);
    r.ds = kNameSeg;
    r.si = 0x200;
    r = Call(r);
    EXPECT_FALSE(r.carry) << r.ax;
    char buf[65] = {};
    M().memory.ReadBlock(platform::Linear(kNameSeg, 0x200), buf, 64);
    return std::string(buf);
  }
  // Writes `data` through handle `h` in pieces of at most `piece` bytes;
  // the bytes DOS says it wrote.
  size_t WriteAll(uint16_t h, const std::string& data, size_t piece = 60000) {
    size_t done = 0;
    while (done < data.size()) {
      size_t n = std::min(piece, data.size() - done);
      M().memory.WriteBlock(platform::Linear(kDataSeg, 0), data.data() + done, n);
      Regs r = HandleCall(0x4000, h, uint16_t(n));
      EXPECT_FALSE(r.carry) << r.ax;
      if (r.carry) break;
      done += r.ax;
      if (r.ax < n) break;
    }
    return done;
  }

  MachineConfig config;
  std::unique_ptr<Machine> m;
  std::string err;
};

}  // namespace machine
