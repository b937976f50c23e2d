// The whole program as a user runs it, against the tools a user would set
// it beside, measured in the same run: each case and its peer take turns
// for some rounds onto fresh files, and the median ratio of wall times is
// the verdict, as single runs swing by a third here.
//
//   copy:          one verified 1.44 MB image copy through the drives
//                  (--disk-a SRC --disk-b blank:OUT /AC /C2) against cp
//   series_drives: twenty verified copies of one source through the drives
//                  onto a numbered feed (repeat and disk change on) against
//                  twenty runs of cp
//   series_images: twenty numbered 1.44 MB images copied image to image
//                  (new source each copy, repeat) against one cp of the
//                  twenty files
//   format:        a batch format of a blank 1.44 MB image (/AF /C2)
//                  against mkfs.fat -C
//   start_quit:    a headless start that quits at once (two Esc), in ms
//   series_memory: the peak resident size of a 200-copy image series
//                  against a 20-copy one: what each further copy keeps
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string g_dir;

struct Ran {
  int code = -1;
  double ms = 0;
  double rss_mb = 0;
};

// Runs argv[0] (searched on PATH) with its output thrown away; wall time
// and the child's own peak resident size.
Ran Spawn(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<char*> argv;
  std::vector<std::string> store = args;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  Ran r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  int status = 0;
  rusage u{};
  while (wait4(pid, &status, 0, &u) < 0) {
  }
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.rss_mb = double(u.ru_maxrss) / 1024;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

void Sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "bench_host: %s failed\n", cmd.c_str());
    std::exit(1);
  }
}

std::string Path(const std::string& name) { return g_dir + "/" + name; }

// The program headless, warp-paced, in its own program directory, with the
// settings a case gives on top of the shipped ones.
std::vector<std::string> Program(std::vector<std::string> args) {
  std::vector<std::string> a = {TREVILON_EXE, "--headless", "--pacing", "warp", "--program-dir", Path("prog"),
                                "--mount", "C=" + g_dir};
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

struct Verdict {
  double ratio = 0, lo = 0, hi = 0, ms = 0, peer_ms = 0;
  int code = 0;
};

// `prepare` clears what the last round left; `mine` and `peer` then take
// turns, the program first in even rounds and second in odd ones.
Verdict Paired(int rounds, const std::function<void()>& prepare, const std::function<Ran()>& mine,
               const std::function<Ran()>& peer) {
  std::vector<double> ratios;
  Verdict v;
  for (int round = 0; round < rounds; ++round) {
    prepare();
    Ran a, b;
    if (round % 2 == 0) {
      a = mine();
      b = peer();
    } else {
      b = peer();
      a = mine();
    }
    v.code = std::max(v.code, a.code);
    ratios.push_back(a.ms / b.ms);
    v.ms += a.ms / rounds;
    v.peer_ms += b.ms / rounds;
  }
  std::sort(ratios.begin(), ratios.end());
  v.ratio = ratios[ratios.size() / 2];
  v.lo = ratios.front();
  v.hi = ratios.back();
  return v;
}

void Print(const char* name, const char* peer, const Verdict& v, double goal, const char* extra = "") {
  const bool met = v.code == 0 && v.ratio <= goal;
  std::printf("case=%s format=1.44M exit=%d ms=%.1f %s_ms=%.1f ratio=%.2f ratio_min=%.2f ratio_max=%.2f goal=%.1f%s %s\n",
              name, v.code, v.ms, peer, v.peer_ms, v.ratio, v.lo, v.hi, goal, extra, met ? "met" : "missed");
  std::fflush(stdout);
}

void RemoveMatching(const std::string& dir, const std::string& prefix) {
  if (!fs::exists(dir)) return;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_host [--case copy|series_drives|series_images|format|start_quit|series_memory] "
                   "[--rounds N]\n");
      return 2;
    }
  }
  auto runs = [&](const char* name) { return only.empty() || only == name; };
  char tmpl[] = "/tmp/trevilon-bench-host-XXXXXX";
  g_dir = mkdtemp(tmpl);
  // A source disk full of files, made as a user would.
  Sh("mkfs.fat -C -n SOURCE " + Path("SRC.IMG") + " 1440 >/dev/null");
  Sh("dd if=/dev/urandom of=" + Path("payload") + " bs=1k count=1300 status=none");
  Sh("mcopy -i " + Path("SRC.IMG") + " " + Path("payload") + " ::PAYLOAD.BIN");
  // The program directory made by a first run.
  Spawn(Program({"--version"}));

  if (runs("copy")) {
    const Verdict v = Paired(
        rounds, [] { fs::remove(Path("OUT.IMG")), fs::remove(Path("CP.IMG")); },
        [] { return Spawn(Program({"--disk-a", Path("SRC.IMG"), "--disk-b", "blank:" + Path("OUT.IMG"), "/AC", "/C2"})); },
        [] { return Spawn({"cp", Path("SRC.IMG"), Path("CP.IMG")}); });
    Print("copy", "cp", v, 3, " verify=1");
  }
  if (runs("series_drives")) {
    fs::create_directories(Path("out"));
    fs::create_directories(Path("cp"));
    const Verdict v = Paired(
        rounds, [] { RemoveMatching(Path("out"), "copy"), RemoveMatching(Path("cp"), "copy"); },
        [] {
          return Spawn(Program({"--set", "22=1", "--set", "24=1", "--disk-a", Path("SRC.IMG"), "--feed-b",
                                "blank:" + Path("out/copy??.img*20"), "/AC", "/C2"}));
        },
        [] {
          Ran all;
          all.code = 0;
          char name[32];
          for (int n = 1; n <= 20; ++n) {
            std::snprintf(name, sizeof name, "cp/copy%02d.img", n);
            const Ran one = Spawn({"cp", Path("SRC.IMG"), Path(name)});
            all.ms += one.ms;
          }
          return all;
        });
    Print("series_drives", "cp20", v, 2.5, " copies=20 verify=1");
  }
  if (runs("series_images") || runs("series_memory")) {
    char name[32];
    for (int n = 1; n <= 20; ++n) {
      std::snprintf(name, sizeof name, "IN%02d.IMG", n);
      fs::copy_file(Path("SRC.IMG"), Path(name), fs::copy_options::overwrite_existing);
    }
  }
  auto image_series = [](const std::string& source) {
    return Spawn(Program({"--set", "2=2", "--set", "3=" + source, "--set", "12=2", "--set", "13=C:\\OUT???.IMG",
                          "--set", "21=1", "--set", "22=1", "--set", "28=0", "/AC", "/C2"}));
  };
  if (runs("series_images")) {
    fs::create_directories(Path("cpi"));
    const Verdict v = Paired(
        rounds, [] { RemoveMatching(g_dir, "OUT"), RemoveMatching(Path("cpi"), "IN"); },
        [&] { return image_series("C:\\IN??.IMG"); },
        [] { return Spawn({"sh", "-c", "cp " + Path("IN??.IMG") + " " + Path("cpi/")}); });
    Print("series_images", "cp", v, 1.5, " copies=20");
  }
  if (runs("format")) {
    const Verdict v = Paired(
        rounds, [] { fs::remove(Path("NEW.IMG")), fs::remove(Path("MKFS.IMG")); },
        [] { return Spawn(Program({"--disk-a", "blank:" + Path("NEW.IMG"), "/AF", "/C2"})); },
        [] { return Spawn({"mkfs.fat", "-C", Path("MKFS.IMG"), "1440"}); });
    Print("format", "mkfs_fat", v, 3);
  }
  if (runs("start_quit")) {
    {
      std::ofstream(Path("quit.txt")) << "key Esc\nkey Esc\n";
    }
    std::vector<double> ms;
    int code = 0;
    for (int round = 0; round < std::max(rounds, 9); ++round) {
      const Ran r = Spawn(Program({"--script", Path("quit.txt")}));
      code = std::max(code, r.code);
      ms.push_back(r.ms);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("case=start_quit exit=%d ms=%.1f ms_min=%.1f ms_max=%.1f goal_ms=5 %s\n", code, median, ms.front(),
                ms.back(), code == 0 && median <= 5 ? "met" : "missed");
    std::fflush(stdout);
  }
  if (runs("series_memory")) {
    // The source series runs out after twenty images; numbered from /1 on
    // with three digits, two hundred copies need two hundred sources.
    char name[32];
    for (int n = 1; n <= 200; ++n) {
      std::snprintf(name, sizeof name, "M%03d.IMG", n);
      fs::create_hard_link(Path("SRC.IMG"), Path(name));
    }
    RemoveMatching(g_dir, "OUT");
    const Ran all = image_series("C:\\M???.IMG");
    RemoveMatching(g_dir, "OUT");
    // Twenty sources only: the series ends at the twenty-first.
    for (int n = 21; n <= 200; ++n) {
      std::snprintf(name, sizeof name, "M%03d.IMG", n);
      fs::rename(Path(name), Path(std::string("X") + (name + 1)));
    }
    const Ran twenty = image_series("C:\\M???.IMG");
    RemoveMatching(g_dir, "OUT");
    const double per_copy_kb = (all.rss_mb - twenty.rss_mb) * 1024 / 180;
    std::printf("case=series_memory copies=200 exit=%d rss_mb=%.1f rss_mb_20=%.1f kb_per_copy=%.1f goal_kb=4 %s\n",
                std::max(all.code, twenty.code), all.rss_mb, twenty.rss_mb, per_copy_kb,
                std::max(all.code, twenty.code) == 0 && per_copy_kb <= 4 ? "met" : "missed");
    std::fflush(stdout);
  }
  fs::remove_all(g_dir);
  return 0;
}
