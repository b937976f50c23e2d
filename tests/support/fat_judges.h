// The outside tools that judge the FAT12 disks the format engine writes:
// dosfstools' fsck.fat and the mtools, run on raw image files.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace format_judges {

inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int rc = pclose(p);
  if (output) *output = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = testing_support::ReadWholeFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// mtools refuse images whose geometry they find odd only with their
// check on; the BPB is what is judged here, so tell them the image.
inline std::string Mtools(const std::string& tool, const std::string& image, const std::string& args) {
  return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + tool + " -i '" + image + "' " + args;
}

// fsck.fat in read-only mode reports nothing but its summary line.
inline void ExpectFsckClean(const std::string& image) {
  std::string out;
  int rc = RunCommand("fsck.fat -n '" + image + "'", &out);
  EXPECT_EQ(rc, 0) << out;
  size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << out;
}

struct ExpectedGeometry {
  unsigned sectors, heads, cylinders, cluster_sectors, total_sectors;
  uint8_t media;
};

inline void ExpectMinfo(const std::string& image, const ExpectedGeometry& g) {
  std::string out;
  ASSERT_EQ(RunCommand(Mtools("minfo", image, "::"), &out), 0) << out;
  auto has = [&](const std::string& line) { EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out; };
  has("sectors per track: " + std::to_string(g.sectors) + "\n");
  has("heads: " + std::to_string(g.heads) + "\n");
  has("cylinders: " + std::to_string(g.cylinders) + "\n");
  has("cluster size: " + std::to_string(g.cluster_sectors) + " sectors");
  has("small size: " + std::to_string(g.total_sectors) + " sectors");
  char media[32];
  std::snprintf(media, sizeof media, "media descriptor byte: 0x%x", g.media);
  has(media);
}

// The volume label mdir shows ("" when it says the volume has none).
inline std::string MdirLabel(const std::string& image, std::string* listing = nullptr) {
  std::string out;
  EXPECT_EQ(RunCommand(Mtools("mdir", image, "-a ::"), &out), 0) << out;
  if (listing) *listing = out;
  const std::string has = " Volume in drive : is ";
  size_t at = out.find(has);
  if (at == std::string::npos) return "";
  size_t end = out.find('\n', at);
  std::string label = out.substr(at + has.size(), end - at - has.size());
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

// Bytes free on the disk as mdir counts them.
inline uint64_t MdirFreeBytes(const std::string& listing) {
  size_t at = listing.find(" bytes free");
  if (at == std::string::npos) return 0;
  size_t begin = listing.rfind('\n', at);
  std::string digits;
  for (size_t i = begin + 1; i < at; ++i)
    if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// Writes one file as large as the free space with mcopy, reads it back and
// compares; the disk must then be full and still clean.
inline void ExpectFillsAndReadsBack(const std::string& image, const std::string& dir) {
  std::string listing;
  MdirLabel(image, &listing);
  const uint64_t free_bytes = MdirFreeBytes(listing);
  ASSERT_GT(free_bytes, 0u) << listing;
  std::vector<uint8_t> data(free_bytes);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  const std::string in = dir + "/fill.bin", out = dir + "/back.bin";
  WriteBytes(in, data);
  std::string text;
  ASSERT_EQ(RunCommand(Mtools("mcopy", image, "'" + in + "' ::FILL.BIN"), &text), 0) << text;
  std::remove(out.c_str());
  ASSERT_EQ(RunCommand(Mtools("mcopy", image, "::FILL.BIN '" + out + "'"), &text), 0) << text;
  EXPECT_TRUE(ReadBytes(out) == data) << "file read back differs";
  MdirLabel(image, &listing);
  EXPECT_EQ(MdirFreeBytes(listing), 0u) << listing;
  ExpectFsckClean(image);
}

}  // namespace format_judges
