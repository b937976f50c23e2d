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
#include "host/paths.h"
#include "host/progress.h"
#include "host/real_drives.h"
#include "host/script.h"
#include "host/sdl_frontend.h"
#include "host/terminal.h"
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

int Main(int argc, char** argv) {
  KeepRunningWithoutReader();
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    std::cerr << "trevilon: " << parsed.error << "\n";
    return 2;
  }
  const Options& o = parsed.options;
  if (o.help) {
    std::cout << HelpText();
    return 0;
  }
  if (o.list_drives) {
    std::cout << realdrive::DriveListText(realdrive::ListDrives(realdrive::SystemDeviceIo()));
    return 0;
  }
  if (std::string err = CheckSettings(o.settings); !err.empty()) {
    std::cerr << "trevilon: " << err << "\n";
    return 2;
  }
  // A script is checked as a whole before anything runs.
  std::vector<ScriptCommand> script;
  if (o.script) {
    std::string text;
    if (std::string err = ReadScriptFile(*o.script, &text); !err.empty()) {
      std::cerr << "trevilon: cannot use the script " << *o.script << ": " << err << "\n";
      return 2;
    }
    ScriptParse p = ParseScript(text);
    if (p.error_line != 0) {
      std::cerr << "trevilon: " << *o.script << ":" << p.error_line << ": " << p.error << "\n";
      return 2;
    }
    script = std::move(p.commands);
  }
  for (const auto& m : o.mounts) {
    std::error_code ec;
    fs::file_status st = fs::status(m.dir, ec);
    if (ec || !fs::is_directory(st)) {
      std::cerr << "trevilon: --mount " << m.letter << ": " << m.dir << ": "
                << (ec ? ec.message() : std::string("not a directory")) << "\n";
      return 2;
    }
  }
  std::string program_dir = o.program_dir.value_or(DefaultProgramDir());
  std::vector<std::string> notes;
  const std::string prepared = PrepareProgramDir(program_dir, ShippedAssetDirs(), &notes);
  for (const std::string& n : notes) std::cerr << "trevilon: " << n << "\n";
  if (!prepared.empty()) {
    std::cerr << "trevilon: " << prepared << "\n";
    return 2;
  }
  // Host drives are checked and opened before the machine exists: their
  // type is the virtual drive's unless one is given.
  RealDrives live;
  machine::MachineConfig config = MachineConfigFor(o, program_dir);
  if (std::string err = live.Open(o, &config, std::cerr); !err.empty()) {
    std::cerr << "trevilon: " << err << "\n";
    return 2;
  }
  machine::Machine m(config);
  ScratchFile settings_overlay;
  if (std::string err = OverlaySettings(m, o, &settings_overlay); !err.empty()) {
    std::cerr << "trevilon: " << err << "\n";
    return 2;
  }
  // Without a window (asked for, or none to be had) the run reports itself
  // on standard error; the mode is settled once the window is tried.
  const bool stderr_tty = isatty(2) == 1;
  const RunReport::Mode mode = ProgressModeFor(o.progress, true, stderr_tty);
  if (mode == RunReport::kLines || mode == RunReport::kJson) {
    // A line a cylinder need not cost a write each: the report flushes what
    // someone waits for, and cylinder lines every moment.
    static char buffer[1 << 16];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  }
  RunReport report(mode, stderr, true, TerminalColumns(2));
  DiskSlots disks(m);
  disks.notify = [&report](const std::string& msg) { report.Say(msg); };
  live.say = disks.notify;
  for (int d = 0; d < 2; ++d) {
    if (live.Has(d)) {
      disks.InsertLive(d, live.Take(d), *o.disk[d], o.protect[d]);
      continue;
    }
    if (!o.disk[d]) continue;
    if (o.disk[d]->rfind("blank:", 0) == 0) {
      // A new disk's directory is made for it, as a feed's is.
      const fs::path dir = fs::path(o.disk[d]->substr(6)).parent_path();
      std::error_code ec;
      if (!dir.empty() && !fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
          std::cerr << "trevilon: --disk-" << char('a' + d) << ": cannot make the directory " << dir.string() << ": "
                    << ec.message() << "\n";
          return 2;
        }
      }
    }
    if (std::string err = disks.Insert(d, *o.disk[d], o.protect[d]); !err.empty()) {
      std::cerr << "trevilon: " << err << "\n";
      return 2;
    }
  }
  // A first run that does something: with no disk named, the sample disk
  // in A: and a blank disk in B:, both kept in the program directory.
  if (!o.disk[0] && !o.disk[1] && !o.feed[0] && !o.feed[1]) {
    const fs::path sample = fs::path(program_dir) / "SAMPLE.IMG", blank = fs::path(program_dir) / "BLANK.IMG";
    std::error_code ec;
    // A drive that is not fitted stays empty.
    if (fs::exists(sample, ec)) disks.Insert(0, sample.string());
    disks.Insert(1, fs::exists(blank, ec) ? blank.string() : "blank:" + blank.string());
  }
  DiskFeeder feeder(disks);
  for (int d = 0; d < 2; ++d) {
    if (!o.feed[d]) continue;
    if (std::string err = feeder.SetFeed(d, *o.feed[d], o.protect[d]); !err.empty()) {
      std::cerr << "trevilon: " << err << "\n";
      return 2;
    }
  }
  if (feeder.Active()) {
    feeder.notify = [&report](const std::string& msg) { report.Say(msg); };
    feeder.on_disk = [&report](int d, size_t n, size_t total) { report.FedDisk(d, n, total); };
    // Esc: what a person at the prompt does when there is no disk left.
    feeder.cancel = [&m] { m.keyboard.Push(27, 0x01); };
    m.on_disk_wanted = [&feeder](uint8_t d) { feeder.OnDiskWanted(d); };
  }
  // DOS ends lines with CR LF; a host terminal wants LF alone. In text mode
  // the program's console is the text screen as well.
  std::unique_ptr<CommandRunner> commands;
  bool stdout_gone = false;
  m.console_out = [&commands, &report, &stdout_gone](std::string_view s) {
    if (commands) commands->ConsoleText(s);
    report.Interrupt();
    if (stdout_gone) return;
    std::string out;
    for (char ch : s)
      if (ch != '\r') out += ch;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    stdout_gone = std::ferror(stdout) != 0;  // nobody reads it any more
  };
  ScriptRunner runner(m, disks, std::move(script), o.timeout_s);
  runner.screenshot = [&m](const std::string& path) { return WriteScreenshot(m, path); };
  runner.notify = [&o, &report](int line, const std::string& msg) {
    report.Say(*o.script + ":" + std::to_string(line) + ": " + msg);
  };
#ifdef TREVILON_HAVE_SDL
  std::unique_ptr<SdlFrontEnd> window;
  if (!o.headless) {
    std::string err;
    window = SdlFrontEnd::Open(m, disks, o.scale, &err);
    if (!window) std::cerr << "trevilon: no display (" << err << "); running without a window\n";
  }
  const bool windowed = window != nullptr;
#else
  if (!o.headless) std::cerr << "trevilon: built without window support; running without a window\n";
  const bool windowed = false;
#endif
  if (windowed) report = RunReport(RunReport::kOff, stderr, false);
  // Without a window and without a real drive nobody sees the work go by:
  // it runs as fast as the host allows, unless --pacing says otherwise.
  if (!windowed && !o.pacing_given && !disks.IsLive(0) && !disks.IsLive(1))
    m.pacer.SetMode(machine::Pacing::kUnattended);
  // Without a window the terminal that started the run is its keyboard.
  std::optional<HostKeyboard> keyboard;
  if (!windowed) keyboard.emplace(0);
  const bool typing = keyboard && keyboard->Active();
  if (!windowed && !typing && !o.script && !o.demo_screen && !RunsByItself(o.program_args)) {
    std::cerr << "trevilon: nothing can happen in this run: there is no window (no display), no terminal to type "
                 "on, no --script and no autostart switch; run it on a display, from a terminal, with "
                 "--script FILE, or with /AC (copy) or /AF (format) and /C2 for a batch job\n";
    return 2;
  }
  std::unique_ptr<Questions> questions;
  if (!windowed) {
    questions = std::make_unique<Questions>(m, disks, runner, Questions::Ways{o.answer, typing, !o.demo_screen});
    questions->fed = [&o](uint8_t d) { return o.feed[d].has_value(); };
    questions->say = [&report](const std::string& msg) { report.Say(msg); };
    questions->ask = [&report](const std::string& q) { report.Ask(q); };
  }
  StopSignals stop_signals;
  // The hook also runs inside service calls, and those come from the
  // program's destructors too (a mouse pointer shown again at the end of a
  // scope) and from the unwinding of the program's end: an end of the run
  // found there is kept and acted on at the next idle pass, the program's
  // own wait, where nothing is being destroyed.
  std::optional<int> ending;
  m.on_idle = [&] {
    const bool may_end = m.InIdlePass() && std::uncaught_exceptions() == 0;
    try {
      if (const int signo = StopSignals::Caught()) throw RunEnded{128 + signo};
      if (ending) throw RunEnded{*ending};
      disks.PollLive();
      if (typing && m.InIdlePass())
        for (const BiosKey& k : keyboard->Read())
          if (!questions->OnKey(k)) runner.Type({k});
      runner.OnIdle();
#ifdef TREVILON_HAVE_SDL
      if (window) window->Pump();
#endif
      if (questions && m.InIdlePass() && runner.Done() && runner.Settled())
        questions->OnIdle(runner.WaitingForAPerson());
    } catch (const RunEnded& e) {
      if (may_end) throw;
      if (!ending) ending = e.code;
    }
  };
  if (report.GetMode() != RunReport::kOff || !windowed)
    m.on_shown = [&report, &questions, &runner, &live, &m](platform::Shown what, uint16_t a, uint16_t b, uint16_t c,
                                                           std::string_view t) {
      report.OnShown(what, a, b, c, t);
      live.OnShown(m, what, a, b);
      if (questions) questions->OnShown(what, a, b, c, t);
      if (what == platform::Shown::kCylinder || what == platform::Shown::kTrack) runner.NoteProgress();
    };
  commands = std::make_unique<CommandRunner>(m, disks, HostShell(o.comspec), windowed || o.script.has_value());
  m.swap_run.run = [&commands, &report, &keyboard](const machine::SwapRunRequest& r) {
    report.Interrupt();
    // A command in the terminal reads it as it was.
    if (keyboard) keyboard->Release();
    const auto done = commands->Run(r);
    if (keyboard) keyboard->Take();
    return done;
  };
  int code = 0;
  if (o.demo_screen) {
    code = RunAsProgram(m, [&] {
      trevilon::DemoScreen();
      // The picture stays up while the script has something left to do, and
      // in a window until it is closed (or the timeout ends it). Keys are
      // taken and dropped, so that the script sees a program waiting for input.
      while (!runner.Done() || (windowed && !o.script)) {
        platform::Regs r;
        r.ax = 0x0100;  // INT 16h: is a key there?
        m.Int(0x16, r);
        if (!r.zero) {
          r.ax = 0x0000;  // take it
          m.Int(0x16, r);
        }
        m.Idle();
        runner.CheckTimeout();
      }
    });
  } else {
    code = RunProgram(m);
  }
  const int program_code = code;
  m.on_idle = nullptr;
  m.swap_run.run = nullptr;
  m.on_disk_wanted = nullptr;
  m.on_shown = nullptr;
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
    return 128 + signo;
  }
  // The program has ended on its own: its disks are whole and are saved,
  // even when a signal comes meanwhile (the save is atomic); the run then
  // ends as the signal asks and says what was kept.
  std::string changed_file[2];
  for (int d = 0; d < 2; ++d)
    if (disks.Modified(d)) changed_file[d] = disks.File(d);
  if (feeder.Active()) code = feeder.Finish(code);
  if (o.screenshot) {
    if (std::string err = WriteEndScreenshot(m, *o.screenshot); !err.empty()) {
      report.Say(err);
      if (code == 0) code = 2;
    }
  }
  disks.SaveAll();
  // A disk still changed after the save holds work that was not kept.
  for (int d = 0; d < 2; ++d)
    if (disks.Modified(d) && !disks.File(d).empty()) code = 2;
  live.OnExit(code);
  if (const int signo = StopSignals::Caught()) {
    for (int d = 0; d < 2; ++d)
      if (!changed_file[d].empty() && disks.File(d) == changed_file[d])
        report.Say(std::string(stop_word[signo == SIGINT ? 0 : 1]) + " as the run ended: the changes to " +
                   char('A' + d) + ": were " + (disks.Modified(d) ? "not saved to " : "saved to ") + changed_file[d]);
    report.Finish(128 + signo);
    return 128 + signo;
  }
  if (code == program_code) TellEndingMessage(m, report, code);
  report.Finish(code);
  return code;
}

}  // namespace host
