// A temporary directory for disks that mkfs.fat and mtools make in a test;
// removed at the end. A failing mkdtemp fails the test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace machine {

class FatScratch {
 public:
  explicit FatScratch(const char* tag) {
    std::string tmpl = std::string("/tmp/trevilon-") + tag + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    if (!made) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    dir_ = made ? made : "/nonexistent";
    setenv("MTOOLS_SKIP_CHECK", "1", 1);  // mtools on images without a partition table
  }
  ~FatScratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FatScratch(const FatScratch&) = delete;
  FatScratch& operator=(const FatScratch&) = delete;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Sh(const std::string& cmd) const { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  void HostFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::vector<uint8_t> Bytes(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  // The file `dos_name` of disk.img as mcopy reads it.
  std::string Mcopy(const std::string& dos_name) const {
    Sh("rm -f " + Path("out.bin") + " && mcopy -n -i " + Path("disk.img") + " ::" + dos_name + " " + Path("out.bin"));
    std::vector<uint8_t> b = Bytes("out.bin");
    return std::string(b.begin(), b.end());
  }
  // What mdir lists of `dir` on disk.img, with `options` ("-b": names only).
  std::string Mdir(const std::string& dir, const std::string& options = "") const {
    Sh("mdir " + options + " -i " + Path("disk.img") + " ::" + dir + " > " + Path("dir.txt") + " 2>&1 || true");
    std::ifstream in(Path("dir.txt"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // A FAT12 image of `kb` KB by mkfs.fat holding HELLO.TXT with `text`.
  std::string FatImage(const std::string& name, int kb, const std::string& text) const {
    std::string img = Path(name);
    HostFile("hello.txt", text);
    Sh("rm -f " + img + " && mkfs.fat -C " + img + " " + std::to_string(kb) + " >/dev/null && mcopy -i " + img + " " +
       Path("hello.txt") + " ::HELLO.TXT");
    return img;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace machine
