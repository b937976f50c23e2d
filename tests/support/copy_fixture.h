// FAT12 diskettes made with mkfs.fat and mtools for the copy tests, and the
// judges every written disk must pass (fsck.fat, mdir).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace copy_test {

namespace fs = std::filesystem;

struct Size {
  const char* name;
  uint32_t kb;
  uint8_t cmos;       // drive type of the virtual PC that takes it
  uint8_t code;       // the program's drive-type code
  uint8_t sectors;
  uint8_t cylinders;
};
inline constexpr Size kSizes[] = {
    {"360K", 360, 1, 3, 9, 40},    {"720K", 720, 3, 4, 9, 80},    {"1.2M", 1200, 2, 5, 15, 80},
    {"1.44M", 1440, 4, 6, 18, 80}, {"2.88M", 2880, 5, 7, 36, 80},
};
inline const Size& SizeNamed(const std::string& n) {
  for (const Size& s : kSizes)
    if (n == s.name) return s;
  return kSizes[3];
}

inline int Sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = testing_support::ReadWholeFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Bytes that differ from file to file and from sector to sector.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// A FAT12 disk of `kb` KB at `path` with a label, nested directories, a
// deleted and a read-only file, and files from 0 bytes to `fill` percent
// of the disk in one file.
inline void MakeFloppy(const std::string& path, uint32_t kb, unsigned fill = 60, const std::string& label = "TESTDISK") {
  fs::remove(path);
  ASSERT_EQ(Sh("mkfs.fat -C -n " + label + " -i 1A2B3C4D " + Quote(path) + " " + std::to_string(kb)), 0);
  const std::string dir = path + ".files";
  fs::create_directories(dir);
  const std::string img = " -i " + Quote(path) + " ";
  ASSERT_EQ(Sh("mmd" + img + "::/DOCS ::/DOCS/OLD ::/DOCS/OLD/DEEP"), 0);
  struct File {
    const char* name;
    size_t bytes;
  } files[] = {{"EMPTY.TXT", 0}, {"ONE.BIN", 1}, {"SECTOR.BIN", 512}, {"ODD.BIN", 1537},
               {"DOCS/NOTE.TXT", 3000}, {"DOCS/OLD/DEEP/LAST.BIN", 9000}, {"GONE.BIN", 4096},
               {"LOCKED.TXT", 700}};
  uint32_t seed = kb;
  for (const File& f : files) {
    const std::string host = dir + "/" + std::to_string(seed);
    WriteBytes(host, Noise(f.bytes, seed++));
    ASSERT_EQ(Sh("mcopy" + img + Quote(host) + " ::/" + f.name), 0) << f.name;
  }
  const size_t big = size_t(kb) * 1024 * fill / 100;
  if (big > 0) {
    const std::string host = dir + "/big";
    WriteBytes(host, Noise(big, 99));
    ASSERT_EQ(Sh("mcopy" + img + Quote(host) + " ::/BIG.DAT"), 0);
  }
  ASSERT_EQ(Sh("mdel" + img + "::/GONE.BIN"), 0);
  ASSERT_EQ(Sh("mattrib" + img + "+r ::/LOCKED.TXT"), 0);
  fs::remove_all(dir);
}

// The judges of a written FAT12 disk.
inline void ExpectSoundFat(const std::string& path) {
  EXPECT_EQ(Sh("fsck.fat -n " + Quote(path)), 0) << path;
  EXPECT_EQ(Sh("mdir -i " + Quote(path) + " -/ ::/"), 0) << path;
}

}  // namespace copy_test
