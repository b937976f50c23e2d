// Whole copies through the copy command on the virtual PC, in virtual time
// against the physical bound of their passes, and in host time.
//
//   virtual: every size, drive to drive, drive to image and image to drive,
//     with and without verification, the store in extended memory and in
//     the temporary file. The bound counts, per pass over a drive, two
//     revolutions a cylinder (four when verified: the read-back), one step
//     and the head settle between cylinders, as bench_disk_time counts it;
//     a formatting pass (blank target) a revolution a step instead, since a
//     format waits for the index pulse; an image side costs nothing.
//     Prompts answer at once (/C2 with disk change on), so what is measured
//     is the command from its start.
//   host: the CPU time of a verified 1.44 MB drive-to-drive copy in warp;
//     the same with the run report on (--progress: a line a cylinder, and
//     --progress=json), taking turns with a copy without it for some rounds
//     (the median ratio of CPU times is the verdict); a
//     series of 20 numbered 1.44 MB images copied image to image, against cp
//     of the same files, taking turns for some rounds (the median ratio is
//     the verdict); the same series by the program itself, headless, with
//     the pacing it chooses, with turbo and with warp; the peak resident
//     memory of the run.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "frame/main_loop.h"
#include "frame/startup.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/drive_bay.h"
#include "host/progress.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"
#include "store/track_store.h"
#include "support/trevilon_run.h"

namespace {

namespace fs = std::filesystem;
using namespace trevilon;

struct Size {
  const char* name;
  uint32_t kb;
  uint8_t cmos;
  uint8_t cylinders;
};
const Size kSizes[] = {{"360K", 360, 1, 40}, {"720K", 720, 3, 80}, {"1.2M", 1200, 2, 80}, {"1.44M", 1440, 4, 80},
                       {"2.88M", 2880, 5, 80}};

std::string g_dir;
bool g_trace = false;

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A FAT12 disk most of whose space is one file of noise.
std::string SourceDisk(const Size& s) {
  const std::string path = g_dir + "/src" + s.name + ".img";
  if (fs::exists(path)) return path;
  const std::string noise = g_dir + "/noise";
  std::vector<char> bytes(size_t(s.kb) * 1024 * 8 / 10);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = char(x >> 16);
  }
  std::ofstream(noise, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  Sh("mkfs.fat -C " + path + " " + std::to_string(s.kb));
  Sh("mcopy -i " + path + " " + noise + " ::/DATA.BIN");
  return path;
}

// The program on a fresh machine as start-up leaves it, without the screen
// being drawn.
class Run {
 public:
  Run(uint8_t cmos, uint32_t xms_kb) {
    machine::MachineConfig c;
    c.drive_type[0] = c.drive_type[1] = cmos;
    c.extended_kb = xms_kb;
    c.pacing = machine::Pacing::kWarp;
    c.dos.mounts.push_back({'C', g_dir});
    c.dos.current_drive = 'C';
    ResetProgramState();
    m = std::make_unique<machine::Machine>(c);
    if (g_trace) m->fdc.SetTrace([](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
    platform::SetBackend(m.get());
    testing_support::OpenTestScreen();
    SaveInterruptVectors();
    InstallHooks();
    InitExtendedStore();
    DetectDrives();
    DiskChangeMode = 2;
    ShowErrorMessages = 0;
    StartOnDiskChange.Checked = true;
    // The passes run while the store step is installed; the disk prompts,
    // drive preparation and spin-up around them are not counted, as
    // bench_disk_time does not count them.
    m->on_idle = [this] {
      const machine::Nanos now = m->clock.Now();
      if (in_pass) pass_ns += now - last;
      in_pass = TrackOps.StoreWork != nullptr;
      last = now;
    };
  }
  ~Run() {
    m->on_idle = nullptr;
    RestoreInterruptVectors();
    platform::SetBackend(nullptr);
    ResetProgramState();
  }
  // A blank disk for path "", a formatted empty one for "formatted:KB".
  void Insert(int d, const std::string& path) {
    if (path.rfind("formatted:", 0) == 0) {
      const std::string f = g_dir + "/formatted.img";
      fs::remove(f);
      Sh("mkfs.fat -C " + f + " " + path.substr(10));
      Insert(d, f);
      return;
    }
    std::string err;
    auto disk = path.empty() ? std::make_unique<machine::Disk>(m->Drive(d).Form()) : machine::LoadDiskImage(path, &err);
    m->Drive(d).Insert(std::move(disk));
  }
  // Runs the copy through the main loop's copy wrapper; returns the exit code.
  uint16_t Copy() {
    trevilon::CopyWrapper();
    return trevilon::LastError;
  }
  std::unique_ptr<machine::Machine> m;
  bool in_pass = false;
  machine::Nanos last = 0, pass_ns = 0;
};

// `cylinders` transferred, each `transfers` times over both heads, with a
// step and a settle before every one but the first of the pass. A pass that
// formats (a blank target) starts every cylinder with FORMAT TRACK, which
// begins at an index pulse; its tracks run from one pulse to the next, so
// the drive is ready after the step and settle only after the pulse has
// passed, and each step costs the revolution up to the next one (as
// bench_format counts it).
double PassBoundMs(machine::Machine& m, unsigned cylinders, unsigned steps, uint8_t rate, unsigned transfers,
                   bool formats = false) {
  const double rev_ms = double(m.Drive(0).Revolution()) / 1e6;
  const double step_ms = 3.0 * 500000.0 / double(machine::RateBitsPerSecond(rate));
  const double settle_ms = double(machine::FloppyDrive::kSettleTime) / 1e6;
  return cylinders * 2.0 * transfers * rev_ms + steps * (formats ? rev_ms : step_ms + settle_ms);
}

uint8_t RateOf(const Size& s) {
  if (s.kb == 2880) return machine::kRate1000;
  if (s.kb == 1440 || s.kb == 1200) return machine::kRate500;
  return machine::kRate250;
}

void VirtualCase(const Size& s, const char* path, bool verify, bool temp_file, bool blank) {
  const std::string src = SourceDisk(s);
  const std::string image = g_dir + "/I" + std::to_string(s.kb) + ".TRV";
  // An image to read from for the image-to-drive case.
  if (std::string(path) == "i2d" && !fs::exists(image)) {
    Run prep(s.cmos, 16384);
    prep.Insert(0, src);
    SourceDrive = kDriveA;
    TargetDrive = kImageFileDrive;
    MainScreen.TargetEditRec.Text = "C:\\" + fs::path(image).filename().string();
    prep.Copy();
  }
  Run run(s.cmos, temp_file ? 0 : 16384);
  VerifyWrites.Checked = verify;
  const std::string p = path;
  if (p == "d2d") {
    run.Insert(0, src);
    run.Insert(1, blank ? "" : "formatted:" + std::to_string(s.kb));
    SourceDrive = kDriveA;
    TargetDrive = kDriveB;
  } else if (p == "d2i") {
    run.Insert(0, src);
    SourceDrive = kDriveA;
    TargetDrive = kImageFileDrive;
    MainScreen.TargetEditRec.Text = "C:\\OUT.TRV";
    fs::remove(g_dir + "/OUT.TRV");
  } else {
    run.Insert(1, blank ? "" : "formatted:" + std::to_string(s.kb));
    SourceDrive = kImageFileDrive;
    TargetDrive = kDriveB;
    MainScreen.SourceEditRec.Text = "C:\\" + fs::path(image).filename().string();
  }
  const auto t0 = run.m->clock.Now();
  const uint16_t code = run.Copy();
  const double whole_ms = double(run.m->clock.Now() - t0) / 1e6;
  const double virtual_ms = double(run.pass_ns) / 1e6;
  double bound = 0;
  // The read pass proper starts at cylinder 1 (the analysis reads cylinder 0).
  if (p != "i2d") bound += PassBoundMs(*run.m, s.cylinders - 1u, s.cylinders - 1u, RateOf(s), 1);
  // A blank target is formatted head by head: one more revolution a track.
  if (p != "d2i")
    bound += PassBoundMs(*run.m, s.cylinders, s.cylinders - 1u, RateOf(s), (verify ? 2 : 1) + (blank ? 1 : 0), blank);
  const double ratio = virtual_ms / bound;
  std::printf("case=virtual format=%s path=%s verify=%d store=%s target=%s exit=%u virtual_ms=%.0f bound_ms=%.0f "
              "whole_ms=%.0f ratio=%.3f goal=1.06 %s\n",
              s.name, path, verify, temp_file ? "tempfile" : "xms", p == "d2i" ? "image" : blank ? "blank" : "formatted",
              code, virtual_ms, bound, whole_ms, ratio,
              ratio <= 1.06 && code == 0 ? "met" : "missed");
  std::fflush(stdout);
}

// What each speed switch costs: a drive-to-drive copy onto a formatted disk
// with verification, the start moving on 2 (/+), 3 (normal, /0) or 4 (/-)
// sectors a cylinder; time against the normal speed's.
void SpeedCases(bool quick) {
  struct Speed {
    const char* name;
    uint8_t disk_speed;
  } speeds[] = {{"normal", kDiskSpeedNormal}, {"/+", kDiskSpeedFast}, {"/-", kDiskSpeedSlow}};
  for (const Size& s : kSizes) {
    if (quick && s.kb != 1440) continue;
    const std::string src = SourceDisk(s);
    double normal_ms = 0;
    for (const Speed& sp : speeds) {
      Run run(s.cmos, 16384);
      VerifyWrites.Checked = true;
      DiskSpeed = sp.disk_speed;
      run.Insert(0, src);
      run.Insert(1, "formatted:" + std::to_string(s.kb));
      SourceDrive = kDriveA;
      TargetDrive = kDriveB;
      const uint16_t code = run.Copy();
      const double ms = double(run.pass_ns) / 1e6;
      if (sp.disk_speed == kDiskSpeedNormal) normal_ms = ms;
      const double bound = PassBoundMs(*run.m, s.cylinders - 1u, s.cylinders - 1u, RateOf(s), 1) +
                           PassBoundMs(*run.m, s.cylinders, s.cylinders - 1u, RateOf(s), 2);
      std::printf("case=speed format=%s switch=%s skew_advance=%u exit=%u virtual_ms=%.0f bound_ms=%.0f ratio=%.3f "
                  "vs_normal_ms=%+.0f vs_normal=%.3f\n",
                  s.name, sp.name, unsigned(SkewAdvance), code, ms, bound, ms / bound, ms - normal_ms,
                  normal_ms > 0 ? ms / normal_ms : 0.0);
      std::fflush(stdout);
    }
    DiskSpeed = kDiskSpeedNormal;
  }
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

void HostCopyCase() {
  const Size& s = kSizes[3];
  const std::string src = SourceDisk(s);
  Run run(s.cmos, 16384);
  run.Insert(0, src);
  run.Insert(1, "");
  SourceDrive = kDriveA;
  TargetDrive = kDriveB;
  VerifyWrites.Checked = true;
  const double c0 = CpuSeconds();
  const uint16_t code = run.Copy();
  const double cpu_ms = (CpuSeconds() - c0) * 1000;
  std::printf("case=host_copy format=1.44M path=d2d verify=1 exit=%u cpu_ms=%.0f goal_ms=500 %s\n", code, cpu_ms,
              cpu_ms < 500 && code == 0 ? "met" : "missed");
  std::fflush(stdout);
}

// One verified 1.44 MB drive-to-drive copy, with the run report in `mode`
// writing to `report_file` (kOff: none); its CPU time in ms.
double ReportedCopyMs(host::RunReport::Mode mode, const std::string& report_file, uint16_t* code) {
  const Size& s = kSizes[3];
  Run run(s.cmos, 16384);
  run.Insert(0, SourceDisk(s));
  run.Insert(1, "");
  SourceDrive = kDriveA;
  TargetDrive = kDriveB;
  VerifyWrites.Checked = true;
  // The displays the report takes its figures from, as the main screen
  // installs them.
  TrackOps.DrawProgressHook = &DrawProgress;
  TrackOps.ShowCylinderHeadHook = &ShowCylinderHead;
  std::FILE* out = std::fopen(report_file.c_str(), "w");
  host::RunReport report(mode, out, true);
  if (mode != host::RunReport::kOff)
    run.m->on_shown = [&report](platform::Shown w, uint16_t a, uint16_t b, uint16_t c, std::string_view t) {
      report.OnShown(w, a, b, c, t);
    };
  const double c0 = CpuSeconds();
  *code = std::max(*code, run.Copy());
  report.Finish(*code);
  std::fclose(out);
  const double ms = (CpuSeconds() - c0) * 1000;
  run.m->on_shown = nullptr;
  return ms;
}

// The report's cost: copies with and without it take turns, and the median
// ratio of their CPU times is the verdict, as single copies swing by more
// than the 5 % allowed.
void HostProgressCase(int rounds) {
  const std::string file = g_dir + "/report.txt";
  for (auto [name, mode] : {std::pair{"lines", host::RunReport::kLines}, std::pair{"json", host::RunReport::kJson}}) {
    std::vector<double> ratios;
    double off_ms = 0, on_ms = 0;
    uint16_t code = 0;
    size_t lines = 0;
    for (int round = 0; round < rounds; ++round) {
      const double off = ReportedCopyMs(host::RunReport::kOff, file, &code);
      const double on = ReportedCopyMs(mode, file, &code);
      ratios.push_back(on / off);
      off_ms += off / rounds;
      on_ms += on / rounds;
      std::ifstream in(file);
      lines = size_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    // The report must have reported: both passes' 80 cylinders at least.
    std::printf("case=host_copy_progress progress=%s format=1.44M path=d2d verify=1 exit=%u rounds=%d report_lines=%zu "
                "cpu_ms_off=%.0f cpu_ms_on=%.0f ratio=%.3f ratio_min=%.3f ratio_max=%.3f goal=1.05 %s\n",
                name, code, rounds, lines, off_ms, on_ms, ratio, ratios.front(), ratios.back(),
                ratio <= 1.05 && code == 0 && lines >= 160 ? "met" : "missed");
    std::fflush(stdout);
  }
}

// The copy and cp take turns, `rounds` times, each onto fresh files, and
// the median ratio is the verdict: host wall time here swings by a third
// between runs of the same binary.
void SeriesCase(int rounds) {
  const Size& s = kSizes[3];
  const std::string src = SourceDisk(s);
  const std::string first = g_dir + "/IN01.IMG";
  {
    Run prep(s.cmos, 16384);
    prep.Insert(0, src);
    SourceDrive = kDriveA;
    TargetDrive = kImageFileDrive;
    MainScreen.TargetEditRec.Text = "C:\\IN01.IMG";
    prep.Copy();
  }
  char name[32];
  for (int n = 2; n <= 20; ++n) {
    std::snprintf(name, sizeof name, "/IN%02d.IMG", n);
    fs::copy_file(first, g_dir + name, fs::copy_options::overwrite_existing);
  }
  std::vector<double> ratios;
  double copy_ms = 0, cp_ms = 0, user_ms = 0, sys_ms = 0, faults = 0;
  uint16_t code = 0, copies = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int n = 1; n <= 20; ++n) {
      std::snprintf(name, sizeof name, "/OUT%02d.IMG", n);
      fs::remove(g_dir + name);
      std::snprintf(name, sizeof name, "/cp/IN%02d.IMG", n);
      fs::remove(g_dir + name);
    }
    fs::create_directories(g_dir + "/cp");
    Run run(s.cmos, 16384);
    SourceDrive = TargetDrive = kImageFileDrive;
    MainScreen.SourceEditRec.Text = "C:\\IN??.IMG";
    MainScreen.TargetEditRec.Text = "C:\\OUT??.IMG";
    NewSourceEachCopy.Checked = RepeatCopy.Checked = true;
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    auto w0 = std::chrono::steady_clock::now();
    code = std::max(code, run.Copy());
    const double c_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    getrusage(RUSAGE_SELF, &r1);
    copies = CopyCount;
    w0 = std::chrono::steady_clock::now();
    Sh("cp " + g_dir + "/IN??.IMG " + g_dir + "/cp/");
    const double p_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    ratios.push_back(c_ms / p_ms);
    copy_ms += c_ms / rounds;
    cp_ms += p_ms / rounds;
    user_ms += (Ms(r1.ru_utime) - Ms(r0.ru_utime)) / rounds;
    sys_ms += (Ms(r1.ru_stime) - Ms(r0.ru_stime)) / rounds;
    faults += double(r1.ru_minflt - r0.ru_minflt) / rounds;
  }
  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios[ratios.size() / 2];
  std::printf("case=series format=1.44M path=i2i copies=%u exit=%u rounds=%d ms=%.0f user_ms=%.1f sys_ms=%.1f "
              "page_faults=%.0f cp_ms=%.1f ratio=%.2f ratio_min=%.2f ratio_max=%.2f goal=3 %s\n",
              copies, code, rounds, copy_ms, user_ms, sys_ms, faults, cp_ms, ratio, ratios.front(), ratios.back(),
              ratio <= 3 && copies == 20 && code == 0 ? "met" : "missed");
  std::fflush(stdout);
}

// The same series as a user runs it: the program headless, one 1.44 MB
// image onto 20 fed blank images, with the pacing it chooses itself (no
// window, no real drive), with --pacing turbo and with --pacing warp. The
// verdict: the default costs no more than warp does, give or take the
// host's swings (within 1.5 times, or 200 ms).
void SeriesPacingCase() {
  const std::string src = SourceDisk(kSizes[3]);
  const std::string prog = g_dir + "/pacing-prog";
  double ms[3] = {0, 0, 0};
  int codes[3] = {0, 0, 0};
  const char* modes[3] = {"", "turbo", "warp"};
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(g_dir + "/paced");
    std::vector<std::string> args = {"--headless", "--program-dir", prog, "--set", "22=1", "--set", "24=1",
                                     "--disk-a", src, "--feed-b", "blank:" + g_dir + "/paced/c??.img*20", "/AC",
                                     "/C2"};
    if (*modes[i]) args.insert(args.begin() + 1, {"--pacing", modes[i]});
    const auto w0 = std::chrono::steady_clock::now();
    codes[i] = testing_support::RunTrevilon(args).code;
    ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
  }
  const bool met = codes[0] == 0 && (ms[0] <= 1.5 * ms[2] || ms[0] <= ms[2] + 200);
  std::printf("case=series_pacing format=1.44M path=i2i copies=20 exit=%d ms=%.0f turbo_ms=%.0f warp_ms=%.0f "
              "ratio=%.2f goal=1.5 %s\n",
              std::max({codes[0], codes[1], codes[2]}), ms[0], ms[1], ms[2], ms[0] / ms[2], met ? "met" : "missed");
  std::fflush(stdout);
}

// Conversion copies, drive to drive in 1.44 MB drives, onto a formatted disk
// of the target format, verified: the passes against the read pass over the
// source's used cylinders and the write pass over the target cylinders the
// re-layout writes, counted as VirtualCase counts them (a 21-sector track,
// laid two to one, takes two revolutions to read). The write pass alone is
// set beside that of a plain used-cylinders copy of a disk of the target
// format holding the same file: what the re-layout adds to it.
struct ConvertFrom {
  const char* name;
  uint32_t kb;
  const char* mkfs;
  uint8_t rate;
  unsigned track_revolutions;
};

struct PassTimes {
  uint16_t code = 0;
  unsigned last_read = 0, written = 0;
  double read_ms = 0, write_ms = 0, read_bound_ms = 0, write_bound_ms = 0;
};

// A disk of `kb` holding one file of `bytes` of noise (the same noise for
// the same size), and the last cylinder holding a cluster in use.
std::string NoiseDisk(const std::string& name, uint32_t kb, const std::string& mkfs, size_t bytes, unsigned* last) {
  const std::string path = g_dir + "/" + name + ".img", noise = g_dir + "/conv" + std::to_string(bytes) + ".bin";
  if (!fs::exists(noise)) Sh("head -c " + std::to_string(bytes) + " /dev/urandom | tee " + noise);
  fs::remove(path);
  Sh("mkfs.fat -C " + mkfs + " " + path + " " + std::to_string(kb));
  Sh("mcopy -i " + path + " " + noise + " ::/DATA.BIN");
  std::vector<uint8_t> raw(size_t(fs::file_size(path)));
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  auto word = [&](size_t at) { return unsigned(raw[at] | raw[at + 1] << 8); };
  const unsigned sectors = raw[0x18], cluster = raw[0x0D], fat = word(0x16);
  const unsigned data = 1 + raw[0x10] * fat + word(0x11) * 32 / 512;
  *last = 0;
  for (unsigned c = 2; c < fat * 512 * 2 / 3; ++c) {
    const unsigned w = word(512 + c + c / 2), e = c & 1 ? w >> 4 : w & 0xFFF;
    if (e != 0) *last = (data + (c - 1) * cluster - 1) / (2 * sectors);
  }
  return path;
}

// One verified used-cylinders copy of `src` onto a formatted `to` disk,
// converted when `format_code` is not "as source".
PassTimes UsedCopy(const std::string& src, unsigned last_read, const ConvertFrom& from, const Size& to,
                   uint8_t format_code) {
  Run run(kSizes[3].cmos, 16384);
  run.Insert(0, src);
  run.Insert(1, "formatted:" + std::to_string(to.kb));
  SourceDrive = kDriveA;
  TargetDrive = kDriveB;
  VerifyWrites.Checked = UsedCylindersOnly.Checked = true;
  ConvertToFormat.Checked = format_code != formatcode::kAsSource;
  TargetFormatCode = format_code;
  // The read pass ends when the store step is first taken away.
  machine::Nanos read_ns = 0;
  auto counting = run.m->on_idle;
  run.m->on_idle = [&] {
    counting();
    if (read_ns == 0 && run.pass_ns != 0 && TrackOps.StoreWork == nullptr) read_ns = run.pass_ns;
  };
  PassTimes t;
  t.code = run.Copy();
  run.m->on_idle = counting;
  for (unsigned c = 0; c < kImageCylinders; ++c) t.written += CylinderStatus[c] != 0;
  t.last_read = last_read;
  t.read_ms = double(read_ns) / 1e6;
  t.write_ms = double(run.pass_ns - read_ns) / 1e6;
  // The read pass proper starts at cylinder 1 (the analysis reads cylinder 0).
  t.read_bound_ms = PassBoundMs(*run.m, last_read, last_read, from.rate, from.track_revolutions);
  t.write_bound_ms = PassBoundMs(*run.m, t.written, t.written - 1u, RateOf(to), 2);
  return t;
}

void ConvertCase(const ConvertFrom& from, const Size& to, uint8_t format_code) {
  // Noise filling 70% of the smaller disk, one file mcopy lays contiguously.
  const size_t bytes = size_t(std::min(from.kb, to.kb)) * 1024 * 7 / 10;
  unsigned last = 0, plain_last = 0;
  const std::string src = NoiseDisk(std::string("conv") + from.name, from.kb, from.mkfs, bytes, &last);
  const PassTimes c = UsedCopy(src, last, from, to, format_code);
  const std::string same = NoiseDisk(std::string("plain") + to.name, to.kb, "", bytes, &plain_last);
  const PassTimes p = UsedCopy(same, plain_last, {to.name, to.kb, "", RateOf(to), 1}, to, formatcode::kAsSource);
  // The goal is the re-layout's: the write pass against the target's bound.
  // The read pass is that of any copy of the source and is shown beside it.
  const double ratio = c.write_ms / c.write_bound_ms;
  const double whole = (c.read_ms + c.write_ms) / (c.read_bound_ms + c.write_bound_ms);
  std::printf("case=convert from=%s to=%s path=d2d verify=1 exit=%u read_cylinders=%u written_cylinders=%u "
              "read_ms=%.0f read_bound_ms=%.0f read_ratio=%.3f write_ms=%.0f write_bound_ms=%.0f "
              "plain_write_ratio=%.3f whole_ratio=%.3f ratio=%.3f goal=1.06 %s\n",
              from.name, to.name, c.code, c.last_read, c.written, c.read_ms, c.read_bound_ms,
              c.read_ms / c.read_bound_ms, c.write_ms, c.write_bound_ms, p.write_ms / p.write_bound_ms, whole, ratio,
              ratio <= 1.06 && c.code == 0 && p.code == 0 ? "met" : "missed");
  std::fflush(stdout);
}

void ConvertCases() {
  ConvertCase({"1.44M", 1440, "", machine::kRate500, 1}, kSizes[1], formatcode::k720);
  ConvertCase({"720K", 720, "", machine::kRate250, 1}, kSizes[3], formatcode::k1440);
  ConvertCase({"1.68M", 1680, "-g 2/21 -f 2 -r 224 -s 1 -M 0xF0", machine::kRate500, 2}, kSizes[3], formatcode::k1440);
}

}  // namespace

// Options: --quick keeps the 1.44 MB virtual cases in extended memory only;
// --case NAME (virtual, convert, host_copy, host_copy_progress, series) runs
// only that group, for
// profiling one of them; --rounds N sets the series' rounds (5); --trace
// writes the controller's trace of every run to standard error, to see where
// the revolutions go. peak_rss is always printed.
int main(int argc, char** argv) {
  char tmpl[] = "/tmp/trevilon-bench-copy-XXXXXX";
  bool quick = false;
  int rounds = 5;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--trace") {
      g_trace = true;
    } else if (a == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_copy [--quick] [--trace] [--case virtual|speed|convert|host_copy|host_copy_progress|series|"
                   "series_pacing] "
                   "[--rounds N]\n");
      return 2;
    }
  }
  auto runs = [&](const char* name) { return only.empty() || only == name; };
  g_dir = mkdtemp(tmpl);
  if (runs("virtual"))
    for (const Size& s : kSizes)
      for (const char* path : {"d2d", "d2i", "i2d"})
        for (bool verify : {true, false})
          for (bool temp_file : {false, true}) {
            if (quick && (s.kb != 1440 || temp_file)) continue;
            VirtualCase(s, path, verify, temp_file, false);
            if (std::string(path) == "d2d" && !temp_file) VirtualCase(s, path, verify, temp_file, true);
          }
  if (runs("speed")) SpeedCases(quick);
  if (runs("convert")) ConvertCases();
  if (runs("host_copy")) HostCopyCase();
  if (runs("host_copy_progress")) HostProgressCase(std::max(rounds * 3, 15));
  if (runs("series")) SeriesCase(rounds);
  if (runs("series_pacing")) SeriesPacingCase();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double rss_mb = double(u.ru_maxrss) / 1024;
  std::printf("case=peak_rss rss_mb=%.1f goal_mb=40 %s\n", rss_mb, rss_mb < 40 ? "met" : "missed");
  fs::remove_all(g_dir);
  return 0;
}
