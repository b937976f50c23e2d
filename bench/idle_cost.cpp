// Host cost of waiting: CPU used while the program busy-waits in Delay under
// real pacing, the peak resident memory of a headless start and quit for
// several sizes of extended memory, and what waiting for virtual hours
// leaves in the clock and in the process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fdc/fdc_driver.h"
#include "frame/startup.h"
#include "gui/input.h"
#include "machine/machine.h"
#include "platform/backend.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void DelayUnderRealPacing() {
  machine::MachineConfig c;
  c.pacing = machine::Pacing::kReal;
  machine::Machine m(c);
  platform::SetBackend(&m);
  trevilon::ResetProgramState();
  trevilon::SaveInterruptVectors();
  trevilon::InstallHooks();
  auto wall0 = std::chrono::steady_clock::now();
  double cpu0 = CpuSeconds();
  for (int i = 0; i < 5; ++i) trevilon::Delay(1000);
  double cpu = CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  trevilon::RestoreInterruptVectors();
  platform::SetBackend(nullptr);
  std::printf("case=delay_real wall_s=%.2f cpu_s=%.4f cpu_percent=%.2f goal_percent=2\n", wall, cpu,
              100.0 * cpu / wall);
}

void StartAndQuit(const std::string& exe, unsigned xms_kb) {
  std::string dir = std::filesystem::temp_directory_path() / ("trevilon-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Start, reach the main screen, leave it with two Escapes.
  std::string quit = dir + ".quit";
  std::FILE* f = std::fopen(quit.c_str(), "w");
  std::fputs("key Esc\nkey Esc\n", f);
  std::fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    std::string xms = std::to_string(xms_kb);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(exe.c_str(), exe.c_str(), "--headless", "--pacing", "warp", "--program-dir", dir.c_str(), "--xms",
          xms.c_str(), "--script", quit.c_str(), "--timeout", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  std::printf("case=headless_start_quit xms_kb=%u exit=%d peak_rss_mb=%.1f goal_mb=40\n", xms_kb,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, double(u.ru_maxrss) / 1024.0);
  std::filesystem::remove_all(dir);
  std::filesystem::remove(quit);
}

struct Waited {
  double wall_s = 0, cpu_s = 0, rss_mb = 0;
  int exit = -1;
};

// The program on its main screen with `script`, headless at `pacing`, ended
// by its time-out or the script: wall and processor time, peak memory.
Waited WaitOnMainScreen(const std::string& exe, const char* name, const char* pacing, const char* script_text,
                        const char* timeout_s) {
  std::string dir = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string script = dir + ".script";
  std::FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(script_text, f);
  std::fclose(f);
  auto wall0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(exe.c_str(), exe.c_str(), "--headless", "--pacing", pacing, "--program-dir", dir.c_str(), "--script",
          script.c_str(), "--timeout", timeout_s, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  Waited w;
  w.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  w.cpu_s = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  w.rss_mb = double(u.ru_maxrss) / 1024.0;
  w.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove_all(dir);
  std::filesystem::remove(script);
  return w;
}

// The program on its main screen waiting for the user, at true speed, until
// the time-out ends it.
void MainScreenWaiting(const std::string& exe) {
  const Waited w = WaitOnMainScreen(exe, "trevilon-bench-wait-", "real", "wait 4000\n", "10");
  std::printf("case=main_screen_waiting_real wall_s=%.2f cpu_s=%.3f cpu_percent=%.2f exit=%d goal_percent=2\n",
              w.wall_s, w.cpu_s, 100.0 * w.cpu_s / w.wall_s, w.exit);
}

// A bare machine left waiting: the clock holds only what is pending.
void MachineWaitingHours() {
  machine::Machine m{machine::MachineConfig{}};
  m.RunFor(machine::kSecond);
  size_t settled = m.clock.TableEntries();
  m.RunFor(4 * 3600 * machine::kSecond);
  std::printf("case=machine_waiting_4h clock_entries_start=%zu clock_entries_end=%zu goal=no_growth\n", settled,
              m.clock.TableEntries());
}

// The program on its main screen, warp pacing, waiting through virtual hours
// of a script's wait: the peak resident memory of the whole run.
void MainScreenWaitingWarp(const std::string& exe) {
  const Waited w =
      WaitOnMainScreen(exe, "trevilon-bench-warp-", "warp", "wait 14400000\nkey Esc\nkey Esc\n", "600");  // four hours
  std::printf("case=main_screen_waiting_warp_4h wall_s=%.2f peak_rss_mb=%.1f exit=%d goal_mb=40\n", w.wall_s,
              w.rss_mb, w.exit);
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : TREVILON_EXE;
  DelayUnderRealPacing();
  MainScreenWaiting(exe);
  MachineWaitingHours();
  MainScreenWaitingWarp(exe);
  for (unsigned kb : {0u, 16384u, 65535u}) StartAndQuit(exe, kb);
  return 0;
}
