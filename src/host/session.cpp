#include "host/session.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "config/config_reader.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "fdc/disk_dialogs.h"
#include "frame/demo_screen.h"
#include "frame/startup.h"
#include "host/answers.h"
#include "host/command_runner.h"
#include "host/disk_slots.h"
#include "host/feeder.h"
#include "host/headless.h"
#include "host/helper_runner.h"
#include "host/paths.h"
#include "host/progress.h"
#include "host/real_drives.h"
#include "host/script.h"
#include "host/sdl_frontend.h"
#include "host/terminal.h"
#include "host/tower.h"
#include "host/settings_override.h"
#include "platform/backend.h"
#include "realdrive/drive_list.h"
#include "state/frame_state.h"

namespace fs = std::filesystem;

namespace host {

machine::MachineConfig MachineConfigFor(const Options& o, const std::string& program_dir) {
  machine::MachineConfig c;
  c.conventional_kb = o.conventional_kb;
  c.extended_kb = o.xms_kb;
  c.pacing = o.pacing;
  c.drive_type[0] = o.drive_type[0];
  c.drive_type[1] = o.drive_type[1];
  bool have_c = false;
  for (const auto& m : o.mounts) {
    c.dos.mounts.push_back({m.letter, fs::absolute(m.dir).lexically_normal().string(), m.kind});
    have_c |= m.letter == 'C';
  }
  if (!have_c) c.dos.mounts.insert(c.dos.mounts.begin(), {'C', fs::current_path().string()});
  c.dos.mounts.push_back({kProgramDriveLetter, fs::absolute(program_dir).lexically_normal().string()});
  c.dos.current_drive = 'C';
  c.dos.program_path = std::string(1, kProgramDriveLetter) + ":\\TREVILON.EXE";
  c.dos.args = o.program_args;
  if (o.comspec && o.comspec->empty())
    std::erase_if(c.dos.environment, [](const std::string& s) { return s.rfind("COMSPEC=", 0) == 0; });
  return c;
}

namespace {

// Ctrl+C or a SIGTERM: the run ends at the machine's next pass, not in the
// middle of a host call, and without saving (the disk work may be half done).
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int signo) { g_stop_signal = signo; }

// A report or console whose reader has gone (a pipe into `head`) must not
// end the run before it saves: writes fail with EPIPE instead, and each
// writer goes quiet. A handler rather than SIG_IGN, so that the programs a
// command line starts get the default back at exec.
void OnBrokenPipe(int) {}

void KeepRunningWithoutReader() {
  struct sigaction sa {};
  sa.sa_handler = OnBrokenPipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

// The handlers for the length of a run; the old ones come back after it.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // A device call under way finishes first: the check comes after it.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  static int Caught() { return g_stop_signal; }

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

// Runs `body` as the program until it returns or the run ends; the exit code.
int RunAsProgram(machine::Machine& m, const std::function<void()>& body) {
  platform::SetBackend(&m);
  int code = 0;
  try {
    body();
  } catch (const machine::ProgramExit& e) {
    code = e.code;
  } catch (const RunEnded& e) {
    code = e.code;
  }
  platform::SetBackend(nullptr);
  return code;
}

unsigned TerminalColumns(int fd) {
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

// The DOS name of the settings file the program starts with: P:\TREVILON.INI
// or the last /I= among its switches, as the program reads them.
std::string StartSettingsFile(const std::vector<std::string>& program_args) {
  std::string name = std::string(1, kProgramDriveLetter) + ":\\TREVILON.INI";
  for (const std::string& a : program_args)
    if (a.size() >= 2 && a[0] == '/' && (a[1] == 'I' || a[1] == 'i')) name = a.size() > 3 ? a.substr(3) : "";
  return name;
}

// A file that is removed when the run ends.
struct ScratchFile {
  std::string path;
  ~ScratchFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// The settings file of the run with the --set values in it, served to the
// program in place of its own; "" or why it cannot be.
std::string OverlaySettings(machine::Machine& m, const Options& o, ScratchFile* scratch) {
  if (o.settings.empty()) return "";
  const std::string dos_name = StartSettingsFile(o.program_args);
  std::string host_path;
  std::error_code ec;
  if (dos_name.empty() || m.dos.HostPath(dos_name.substr(0, trevilon::kConfigNameMax), &host_path) != 0 ||
      !fs::is_regular_file(host_path, ec))
    return "--set: the settings file " + dos_name + " cannot be read";
  std::ifstream in(host_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return "--set: the settings file " + host_path + " cannot be read";
  const std::string changed = SettingsWithOverrides(text.str(), o.settings);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trevilon-settings-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return "--set: cannot make a scratch file in " + fs::path(pattern).parent_path().string();
  scratch->path = pattern;
  const bool written = write(fd, changed.data(), changed.size()) == ssize_t(changed.size());
  close(fd);
  if (!written) return "--set: cannot write the scratch file " + pattern;
  m.dos.ReadInstead(fs::canonical(host_path, ec).string(), pattern);
  return "";
}

// Whether the program's switches give it something to do by itself: an
// autostart, or a usage or revision text, after which it ends.
bool RunsByItself(const std::vector<std::string>& program_args) {
  for (const std::string& a : program_args) {
    if (a == "/ZuNo") return true;
    if (a.size() >= 2 && a[0] == '/' && std::string("AaHh?").find(a[1]) != std::string::npos) return true;
  }
  return false;
}

// The message the program ended with goes into the report, and is said
// when error boxes were off (/E-) and nobody saw it.
void TellEndingMessage(machine::Machine& m, RunReport& report, int code) {
  if (code < trevilon::msg::kSourceImageNotOpened || code > trevilon::kMessageCount) return;
  platform::SetBackend(&m);
  const std::string text = trevilon::MessageText(code);
  const bool unseen = trevilon::ShowErrorMessages == 0;
  platform::SetBackend(nullptr);
  if (!text.empty()) report.EndedWith(code, text, unseen);
}

}  // namespace

int RunProgram(machine::Machine& m) {
  return RunAsProgram(m, [] { trevilon::RunProgram(); });
}


namespace {

// How a run ends before or instead of the program: the exit code, a line
// for standard error (said as "trevilon: LINE") and a text for standard
// output (the help, the drive list).
struct Exit {
  int code = 0;
  std::string error;
  std::string output;
};
// A step goes on (nullopt) or ends the run.
using Step = std::optional<Exit>;

Exit Ended(int code) { return Exit{code, {}, {}}; }
Exit Failed(std::string line) { return Exit{2, std::move(line), {}}; }

// One run, step by step. The members are declared in the order the steps
// make them, so each is made after what it works on and goes before it.
class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Exit Run();

 private:
  // The steps, in the order they run.
  Step CheckOptions();
  Step PrepareProgramDirectory();
  Step OpenLiveDrives();
  Step BuildMachine();
  void StartReport();
  Step FillSlots();
  Step StartFeeder();
  void WireConsoleAndScript();
  void OpenWindow();
  Step WireKeyboardAndQuestions();
  void WireHooks();
  int RunTheProgram();
  Exit Finish(int code);

  // The hooks.
  void ConsoleOut(std::string_view s);
  void OnIdle();
  void OnShown(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view t);
  int RunCommand(const machine::SwapRunRequest& r);
  void ShowDemoScreen();

  const Options& o_;
  // A script is checked as a whole before anything runs.
  std::vector<ScriptCommand> script_;
  std::string program_dir_;
  // Host drives are checked and opened before the machine exists: their
  // type is the virtual drive's unless one is given.
  RealDrives live_;
  machine::MachineConfig config_;
  std::optional<machine::Machine> m_;
  ScratchFile settings_overlay_;
  std::optional<RunReport> report_;
  std::optional<DiskSlots> disks_;
  std::optional<DiskFeeder> feeder_;
  // Made last of all, but the console reaches it from the start.
  std::unique_ptr<CommandRunner> commands_;
  bool stdout_gone_ = false;
  std::optional<ScriptRunner> runner_;
#ifdef TREVILON_HAVE_SDL
  std::unique_ptr<SdlFrontEnd> window_;
#endif
  bool windowed_ = false;
  std::optional<HostKeyboard> keyboard_;
  bool typing_ = false;
  std::unique_ptr<Questions> questions_;
  std::optional<StopSignals> stop_signals_;
  // The end of the run found where it cannot be acted on (OnIdle).
  std::optional<int> ending_;
};

Exit Session::Run() {
  if (Step e = CheckOptions()) return *e;
  if (Step e = PrepareProgramDirectory()) return *e;
  if (Step e = OpenLiveDrives()) return *e;
  if (Step e = BuildMachine()) return *e;
  StartReport();
  if (Step e = FillSlots()) return *e;
  if (Step e = StartFeeder()) return *e;
  WireConsoleAndScript();
  OpenWindow();
  if (Step e = WireKeyboardAndQuestions()) return *e;
  WireHooks();
  return Finish(RunTheProgram());
}

Step Session::CheckOptions() {
  if (o_.help) return Exit{0, {}, HelpText()};
  if (o_.list_drives) return Exit{0, {}, realdrive::DriveListText(realdrive::ListDrives(realdrive::SystemDeviceIo()))};
  if (std::string err = CheckSettings(o_.settings); !err.empty()) return Failed(err);
  if (o_.script) {
    std::string text;
    if (std::string err = ReadScriptFile(*o_.script, &text); !err.empty())
      return Failed("cannot use the script " + *o_.script + ": " + err);
    ScriptParse p = ParseScript(text);
    if (p.error_line != 0) return Failed(*o_.script + ":" + std::to_string(p.error_line) + ": " + p.error);
    script_ = std::move(p.commands);
  }
  for (const auto& m : o_.mounts) {
    std::error_code ec;
    fs::file_status st = fs::status(m.dir, ec);
    if (ec || !fs::is_directory(st))
      return Failed(std::string("--mount ") + m.letter + ": " + m.dir + ": " +
                    (ec ? ec.message() : std::string("not a directory")));
  }
  return std::nullopt;
}

Step Session::PrepareProgramDirectory() {
  program_dir_ = o_.program_dir.value_or(DefaultProgramDir());
  std::vector<std::string> notes;
  const std::string prepared = PrepareProgramDir(program_dir_, ShippedAssetDirs(), &notes);
  for (const std::string& n : notes) std::cerr << "trevilon: " << n << "\n";
  if (!prepared.empty()) return Failed(prepared);
  return std::nullopt;
}

Step Session::OpenLiveDrives() {
  config_ = MachineConfigFor(o_, program_dir_);
  if (std::string err = live_.Open(o_, &config_, std::cerr); !err.empty()) return Failed(err);
  return std::nullopt;
}

Step Session::BuildMachine() {
  InstallArchiveHelper();
  m_.emplace(config_);
  m_->video_bios.keep_last_graphics = o_.screenshot.has_value();
  if (std::string err = OverlaySettings(*m_, o_, &settings_overlay_); !err.empty()) return Failed(err);
  return std::nullopt;
}

void Session::StartReport() {
  // Without a window (asked for, or none to be had) the run reports itself
  // on standard error; the mode is settled once the window is tried.
  const bool stderr_tty = isatty(2) == 1;
  const RunReport::Mode mode = ProgressModeFor(o_.progress, true, stderr_tty);
  if (mode == RunReport::kLines || mode == RunReport::kJson) {
    // A line a cylinder need not cost a write each: the report flushes what
    // someone waits for, and cylinder lines every moment.
    static char buffer[1 << 16];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  }
  report_.emplace(mode, stderr, true, TerminalColumns(2));
}

Step Session::FillSlots() {
  DiskSlots& disks = disks_.emplace(*m_);
  disks.notify = [this](const std::string& msg) { report_->Say(msg); };
  live_.say = disks.notify;
  for (int d = 0; d < 2; ++d) {
    if (live_.Has(d)) {
      disks.InsertLive(d, live_.Take(d), *o_.disk[d], o_.protect[d]);
      continue;
    }
    if (!o_.disk[d]) continue;
    if (o_.disk[d]->rfind("blank:", 0) == 0) {
      // A new disk's directory is made for it, as a feed's is.
      const fs::path dir = fs::path(o_.disk[d]->substr(6)).parent_path();
      std::error_code ec;
      if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
          return Failed(std::string("--disk-") + char('a' + d) + ": cannot make the directory " + dir.string() +
                        ": " + ec.message());
      }
    }
    if (std::string err = disks.Insert(d, *o_.disk[d], o_.protect[d]); !err.empty()) return Failed(err);
  }
  // A first run that does something: with no disk named, the sample disk
  // in A: and a blank disk in B:, both kept in the program directory.
  if (!o_.disk[0] && !o_.disk[1] && !o_.feed[0] && !o_.feed[1]) {
    const fs::path sample = fs::path(program_dir_) / "SAMPLE.IMG", blank = fs::path(program_dir_) / "BLANK.IMG";
    std::error_code ec;
    // A drive that is not fitted stays empty.
    if (fs::exists(sample, ec)) disks.Insert(0, sample.string());
    disks.Insert(1, fs::exists(blank, ec) ? blank.string() : "blank:" + blank.string());
  }
  return std::nullopt;
}

Step Session::StartFeeder() {
  DiskFeeder& feeder = feeder_.emplace(*disks_);
  for (int d = 0; d < 2; ++d) {
    if (!o_.feed[d]) continue;
    if (std::string err = feeder.SetFeed(d, *o_.feed[d], o_.protect[d]); !err.empty()) return Failed(err);
  }
  if (feeder.Active()) {
    feeder.notify = [this](const std::string& msg) { report_->Say(msg); };
    feeder.on_disk = [this](int d, size_t n, size_t total) { report_->FedDisk(d, n, total); };
    // Esc: what a person at the prompt does when there is no disk left.
    feeder.cancel = [this] { m_->keyboard.Push(27, 0x01); };
    m_->on_disk_wanted = [this](uint8_t d) { feeder_->OnDiskWanted(d); };
  }
  return std::nullopt;
}

// DOS ends lines with CR LF; a host terminal wants LF alone. In text mode
// the program's console is the text screen as well.
void Session::ConsoleOut(std::string_view s) {
  if (commands_) commands_->ConsoleText(s);
  report_->Interrupt();
  if (stdout_gone_) return;
  std::string out;
  for (char ch : s)
    if (ch != '\r') out += ch;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  stdout_gone_ = std::ferror(stdout) != 0;  // nobody reads it any more
}

void Session::WireConsoleAndScript() {
  m_->console_out = [this](std::string_view s) { ConsoleOut(s); };
  ScriptRunner& runner = runner_.emplace(*m_, *disks_, std::move(script_), o_.timeout_s);
  runner.screenshot = [this](const std::string& path) { return WriteScreenshot(*m_, path); };
  runner.notify = [this](int line, const std::string& msg) {
    report_->Say(*o_.script + ":" + std::to_string(line) + ": " + msg);
  };
}

void Session::OpenWindow() {
#ifdef TREVILON_HAVE_SDL
  if (!o_.headless) {
    std::string err;
    window_ = SdlFrontEnd::Open(*m_, *disks_, o_.scale, &err);
    if (!window_) std::cerr << "trevilon: no display (" << err << "); running without a window\n";
  }
  windowed_ = window_ != nullptr;
#else
  if (!o_.headless) std::cerr << "trevilon: built without window support; running without a window\n";
#endif
  if (windowed_) report_ = RunReport(RunReport::kOff, stderr, false);
  // Without a window and without a real drive nobody sees the work go by:
  // it runs as fast as the host allows, unless --pacing says otherwise.
  if (!windowed_ && !o_.pacing_given && !disks_->IsLive(0) && !disks_->IsLive(1))
    m_->pacer.SetMode(machine::Pacing::kUnattended);
}

Step Session::WireKeyboardAndQuestions() {
  // Without a window the terminal that started the run is its keyboard.
  if (!windowed_) keyboard_.emplace(0);
  typing_ = keyboard_ && keyboard_->Active();
  if (!windowed_ && !typing_ && !o_.script && !o_.demo_screen && !RunsByItself(o_.program_args))
    return Failed(
        "nothing can happen in this run: there is no window (no display), no terminal to type "
        "on, no --script and no autostart switch; run it on a display, from a terminal, with "
        "--script FILE, or with /AC (copy) or /AF (format) and /C2 for a batch job");
  if (!windowed_) {
    const Questions::Ways ways{o_.answer, typing_, !o_.demo_screen};
    questions_ = std::make_unique<Questions>(*m_, *disks_, *runner_, ways);
    questions_->fed = [this](uint8_t d) { return o_.feed[d].has_value(); };
    questions_->say = [this](const std::string& msg) { report_->Say(msg); };
    questions_->ask = [this](const std::string& q) { report_->Ask(q); };
  }
  return std::nullopt;
}

// The hook also runs inside service calls, and those come from the
// program's destructors too (a mouse pointer shown again at the end of a
// scope) and from the unwinding of the program's end: an end of the run
// found there is kept and acted on at the next idle pass, the program's
// own wait, where nothing is being destroyed.
void Session::OnIdle() {
  machine::Machine& m = *m_;
  const bool may_end = m.InIdlePass() && std::uncaught_exceptions() == 0;
  try {
    if (const int signo = StopSignals::Caught()) throw RunEnded{128 + signo};
    if (ending_) throw RunEnded{*ending_};
    disks_->PollLive();
    if (typing_ && m.InIdlePass())
      for (const BiosKey& k : keyboard_->Read())
        if (!questions_->OnKey(k)) runner_->Type({k});
    runner_->OnIdle();
#ifdef TREVILON_HAVE_SDL
    if (window_) window_->Pump();
#endif
    if (questions_ && m.InIdlePass() && runner_->Done() && runner_->Settled())
      questions_->OnIdle(runner_->WaitingForAPerson());
  } catch (const RunEnded& e) {
    if (may_end) throw;
    if (!ending_) ending_ = e.code;
  }
}

void Session::OnShown(platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view t) {
  report_->OnShown(what, a, b, c, t);
  live_.OnShown(*m_, what, a, b);
  if (questions_) questions_->OnShown(what, a, b, c, t);
  if (what == platform::Shown::kCylinder || what == platform::Shown::kTrack) runner_->NoteProgress();
}

int Session::RunCommand(const machine::SwapRunRequest& r) {
  report_->Interrupt();
  // A command in the terminal reads it as it was.
  if (keyboard_) keyboard_->Release();
  const auto done = commands_->Run(r);
  if (keyboard_) keyboard_->Take();
  return done;
}

void Session::WireHooks() {
  stop_signals_.emplace();
  m_->on_idle = [this] { OnIdle(); };
  if (report_->GetMode() != RunReport::kOff || !windowed_)
    m_->on_shown = [this](platform::Shown what, uint16_t a, uint16_t b, uint16_t c, std::string_view t) {
      OnShown(what, a, b, c, t);
    };
  commands_ = std::make_unique<CommandRunner>(*m_, *disks_, HostShell(o_.comspec), windowed_ || o_.script.has_value());
  m_->swap_run.run = [this](const machine::SwapRunRequest& r) { return RunCommand(r); };
}

void Session::ShowDemoScreen() {
  trevilon::DemoScreen();
  // The picture stays up while the script has something left to do, and
  // in a window until it is closed (or the timeout ends it). Keys are
  // taken and dropped, so that the script sees a program waiting for input.
  while (!runner_->Done() || (windowed_ && !o_.script)) {
    platform::Regs r;
    r.ax = 0x0100;  // INT 16h: is a key there?
    m_->Int(0x16, r);
    if (!r.zero) {
      r.ax = 0x0000;  // take it
      m_->Int(0x16, r);
    }
    m_->Idle();
    runner_->CheckTimeout();
  }
}

int Session::RunTheProgram() {
  const int code = o_.demo_screen ? RunAsProgram(*m_, [this] { ShowDemoScreen(); }) : RunProgram(*m_);
  m_->on_idle = nullptr;
  m_->swap_run.run = nullptr;
  m_->on_disk_wanted = nullptr;
  m_->on_shown = nullptr;
  return code;
}

Exit Session::Finish(const int program_code) {
  RunReport& report = *report_;
  DiskSlots& disks = *disks_;
  int code = program_code;
  const char* const stop_word[] = {"interrupted", "terminated"};
  if (const int signo = StopSignals::Caught(); signo && code == 128 + signo) {
    // What the program was doing may be half done: a disk that changed
    // keeps its file as it was, and the user is told which.
    report.StopWork();
    for (int d = 0; d < 2; ++d)
      if (disks.Modified(d) && !disks.File(d).empty())
        report.Say(std::string(stop_word[signo == SIGINT ? 0 : 1]) + ": the changes to " + char('A' + d) +
                   ": were not saved to " + disks.File(d));
    report.Finish(128 + signo);
    return Ended(128 + signo);
  }
  // The program has ended on its own: its disks are whole and are saved,
  // even when a signal comes meanwhile (the save is atomic); the run then
  // ends as the signal asks and says what was kept.
  std::string changed_file[2];
  for (int d = 0; d < 2; ++d)
    if (disks.Modified(d)) changed_file[d] = disks.File(d);
  if (feeder_->Active()) code = feeder_->Finish(code);
  if (o_.screenshot) {
    if (std::string err = WriteEndScreenshot(*m_, *o_.screenshot); !err.empty()) {
      report.Say(err);
      if (code == 0) code = 2;
    }
  }
  disks.SaveAll();
  // A disk still changed after the save holds work that was not kept.
  for (int d = 0; d < 2; ++d)
    if (disks.Modified(d) && !disks.File(d).empty()) code = 2;
  live_.OnExit(code);
  if (const int signo = StopSignals::Caught()) {
    for (int d = 0; d < 2; ++d)
      if (!changed_file[d].empty() && disks.File(d) == changed_file[d])
        report.Say(std::string(stop_word[signo == SIGINT ? 0 : 1]) + " as the run ended: the changes to " +
                   char('A' + d) + ": were " + (disks.Modified(d) ? "not saved to " : "saved to ") + changed_file[d]);
    report.Finish(128 + signo);
    return Ended(128 + signo);
  }
  if (code == program_code) TellEndingMessage(*m_, report, code);
  report.Finish(code);
  return Ended(code);
}

// The one place a run's end is said.
int Say(const Exit& e) {
  if (!e.output.empty()) std::cout << e.output;
  if (!e.error.empty()) std::cerr << "trevilon: " << e.error << "\n";
  return e.code;
}

}  // namespace

int Main(int argc, char** argv) {
  KeepRunningWithoutReader();
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseOptions(args);
  if (!parsed.error.empty()) return Say(Failed(parsed.error));
  if (parsed.options.tower && !parsed.options.help) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Say(Failed("--tower: cannot find this program's executable: " + ec.message()));
    return RunTower(parsed.options, self.string());
  }
  Session session(parsed.options);
  return Say(session.Run());
}

}  // namespace host
