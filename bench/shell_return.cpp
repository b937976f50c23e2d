// Host time of coming back from an external command: everything RunDosCommand
// does after the command has ended (InitProgram in both modes, the command
// button names, the main screen drawn), in warp pacing, with the host side
// of the facility returning at once. Also the whole round trip with a real
// /bin/sh running `true`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_start.h"
#include "frame/startup.h"
#include "gui/graphics.h"
#include "host/command_runner.h"
#include "host/disk_slots.h"
#include "host/paths.h"
#include "host/session.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "shell/dos_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, worst = 0;
};

Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path() / "trevilon-bench-shell";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (std::string err = host::PrepareProgramDir(dir, host::ShippedAssetDirs()); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  machine::MachineConfig c;
  c.pacing = machine::Pacing::kWarp;
  c.dos.mounts = {{'C', dir}, {'P', dir}};
  c.dos.program_path = "P:\\TREVILON.EXE";
  machine::Machine m(c);
  m.console_out = [](std::string_view) {};
  host::DiskSlots disks(m);
  host::CommandRunner shell(m, disks, "/bin/sh", false);
  Clock::time_point returned;
  bool real_shell = false;
  m.swap_run.run = [&](const machine::SwapRunRequest& r) {
    int code = real_shell ? shell.Run(r) : 0;
    returned = Clock::now();
    return code;
  };
  platform::SetBackend(&m);
  trevilon::ResetProgramState();
  testing_support::StartToMainScreen();

  for (uint8_t mode : {trevilon::kInitAfterProgram, trevilon::kInitAfterCopyProgram}) {
    std::vector<double> after;
    for (int i = 0; i < 20; ++i) {
      trevilon::RunDosCommand("bench", "/C true", mode);
      trevilon::SetScreenBlank(0);
      after.push_back(Ms(Clock::now() - returned));
    }
    Figures f = Summarise(after);
    std::printf("case=return_from_command mode=%u median_ms=%.2f worst_ms=%.2f goal_ms=100\n", mode, f.median,
                f.worst);
  }
  real_shell = true;
  std::vector<double> whole;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    trevilon::RunDosCommand("bench", "/C true", trevilon::kInitAfterProgram);
    whole.push_back(Ms(Clock::now() - t0));
  }
  Figures f = Summarise(whole);
  std::printf("case=round_trip_bin_sh median_ms=%.2f worst_ms=%.2f\n", f.median, f.worst);
  trevilon::RestoreInterruptVectors();
  platform::SetBackend(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
