// bench_tower: the tower's speed-up. k copies onto n image drives paced at a
// real drive's speed (--pacing real) against the same k copies onto one
// drive; the drives are independent and the source is read once, so n
// drives should come close to n times one.
//
//   build/bench/bench_tower [K]   (default 4: about half a minute)
//
// prints: case=tower drives=4 copies=4 one_ms=... tower_ms=... ratio=... goal=3.6
// The targets are formatted images and only the cylinders that hold data are
// copied (key 23), so that a copy at true speed takes seconds, not minutes.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/trevilon_run.h"

namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Milliseconds for the tower onto `drives` drives of `per_drive` disks each.
double TowerMs(const std::string& dir, int drives, int per_drive) {
  std::vector<std::string> args{"--program-dir=" + dir + "/p", "--pacing=real", "--set=23=1", "--set=28=0",
                                "--progress=off", "--tower", dir + "/SRC.img"};
  for (int d = 0; d < drives; ++d) {
    std::string list;
    for (int n = 0; n < per_drive; ++n) {
      const std::string t = dir + "/t" + std::to_string(d) + "_" + std::to_string(n) + ".img";
      fs::copy_file(dir + "/EMPTY.img", t, fs::copy_options::overwrite_existing);
      list += (list.empty() ? "" : ",") + t;
    }
    args.push_back(list);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto r = testing_support::RunTrevilon(args);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (r.code != 0) {
    std::fprintf(stderr, "bench_tower: the tower ended with %d:\n%s", r.code, r.out.c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int k = argc > 1 ? std::atoi(argv[1]) : 4;
  const int drives = 4;
  if (k < drives || k % drives) {
    std::fprintf(stderr, "usage: bench_tower [K], K a multiple of %d\n", drives);
    return 2;
  }
  char tmpl[] = "/tmp/trevilon-bench-tower-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::ofstream(dir + "/f.txt") << std::string(60000, 'b');
  if (!Shell("mkfs.fat -C " + dir + "/SRC.img 1440") || !Shell("mcopy -i " + dir + "/SRC.img " + dir + "/f.txt ::F.TXT") ||
      !Shell("mkfs.fat -C " + dir + "/EMPTY.img 1440")) {
    std::fprintf(stderr, "bench_tower: needs mkfs.fat and mcopy\n");
    return 1;
  }
  testing_support::RunTrevilon({"--headless", "--program-dir=" + dir + "/p", "/?"});
  const double one = TowerMs(dir, 1, k);
  const double tower = TowerMs(dir, drives, k / drives);
  std::printf("case=tower drives=%d copies=%d one_ms=%.0f tower_ms=%.0f ratio=%.2f goal=3.6\n", drives, k, one, tower,
              one / tower);
  fs::remove_all(dir);
  return 0;
}
