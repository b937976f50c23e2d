// Loading an image archive through the child process: a full 1.44 MB FAT12
// disk (files of mixed text and noise, so that TeleDisk has something to
// pack) as a TeleDisk file, loaded by LoadDiskImage (trevilon-dsk reading
// it, the stream checked, the medium built), beside dsktrans converting the
// same file to a raw image in the same run, taking turns. Host time; the
// median of the rounds is the verdict. The load should take under 50 ms and
// at most twice what dsktrans takes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/helper_runner.h"
#include "machine/disk_formats.h"

namespace {

namespace fs = std::filesystem;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", 1);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("bench-archive-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string raw = (dir / "full.img").string(), td0 = (dir / "full.td0").string();
  if (Run({"/usr/sbin/mkfs.fat", "-C", "-n", "BENCH", raw, "1440"}) != 0) {
    std::fprintf(stderr, "mkfs.fat failed\n");
    return 1;
  }
  // Fill it: text that packs and noise that does not.
  std::mt19937 rng(5);
  for (int i = 0; i < 26; ++i) {
    std::string f = (dir / ("F" + std::to_string(i) + ".DAT")).string();
    std::ofstream out(f, std::ios::binary);
    for (int k = 0; k < 50000; ++k) out.put(i % 2 ? char(rng()) : char('a' + (k * 7 + i) % 26));
    out.close();
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    if (Run({"mcopy", "-i", raw, f, "::/"}) != 0) break;
  }
  if (Run({"dsktrans", "-itype", "raw", raw, "-otype", "tele", td0}) != 0) {
    std::fprintf(stderr, "dsktrans could not write the TeleDisk file\n");
    return 1;
  }
  machine::SetArchiveHelper(host::ArchiveHelperRunner((fs::path(TREVILON_EXE).parent_path() / "trevilon-dsk").string()));
  std::vector<double> load, trans;
  std::string back = (dir / "back.img").string();
  for (int round = 0; round < 15; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    std::string err;
    auto disk = machine::LoadDiskImage(td0, &err);
    auto t1 = std::chrono::steady_clock::now();
    if (!disk) {
      std::fprintf(stderr, "load failed: %s\n", err.c_str());
      return 1;
    }
    fs::remove(back);
    auto t2 = std::chrono::steady_clock::now();
    if (Run({"dsktrans", "-itype", "tele", td0, "-otype", "raw", back}) != 0) {
      std::fprintf(stderr, "dsktrans failed\n");
      return 1;
    }
    auto t3 = std::chrono::steady_clock::now();
    load.push_back(Ms(t1 - t0));
    trans.push_back(Ms(t3 - t2));
  }
  double ms = Median(load), dms = Median(trans);
  std::printf("case=td0_load ms=%.2f dsktrans_ms=%.2f ratio=%.3f goal=2 td0_bytes=%llu\n", ms, dms, ms / dms,
              (unsigned long long)fs::file_size(td0));
  fs::remove_all(dir);
  return 0;
}
