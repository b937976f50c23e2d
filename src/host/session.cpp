#include "host/session.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <memory>

#include "frame/startup.h"
#include "host/command_runner.h"
#include "host/drives.h"
#include "host/feeder.h"
#include "host/headless.h"
#include "host/paths.h"
#include "host/script.h"
#include "host/sdl_frontend.h"
#include "gui/demo_screen.h"
#include "platform/backend.h"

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

}  // namespace

int RunProgram(machine::Machine& m) {
  return RunAsProgram(m, [] { trevilon::RunProgram(); });
}

int Main(int argc, char** argv) {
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
  machine::Machine m(MachineConfigFor(o, program_dir));
  DiskSlots disks(m);
  disks.notify = [](const std::string& msg) { std::cerr << "trevilon: " << msg << "\n"; };
  for (int d = 0; d < 2; ++d) {
    if (!o.disk[d]) continue;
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
    feeder.notify = [](const std::string& msg) { std::cerr << "trevilon: " << msg << "\n"; };
    // Esc: what a person at the prompt does when there is no disk left.
    feeder.cancel = [&m] { m.keyboard.Push(27, 0x01); };
    m.on_disk_wanted = [&feeder](uint8_t d) { feeder.OnDiskWanted(d); };
  }
  // DOS ends lines with CR LF; a host terminal wants LF alone. In text mode
  // the program's console is the text screen as well.
  std::unique_ptr<CommandRunner> commands;
  m.console_out = [&commands](std::string_view s) {
    if (commands) commands->ConsoleText(s);
    std::string out;
    for (char ch : s)
      if (ch != '\r') out += ch;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };
  ScriptRunner runner(m, disks, std::move(script), o.timeout_s);
  runner.screenshot = [&m](const std::string& path) { return WriteScreenshot(m, path); };
  runner.notify = [&o](int line, const std::string& msg) {
    std::cerr << "trevilon: " << *o.script << ":" << line << ": " << msg << "\n";
  };
#ifdef TREVILON_HAVE_SDL
  std::unique_ptr<SdlFrontEnd> window;
  if (!o.headless) {
    std::string err;
    window = SdlFrontEnd::Open(m, disks, o.scale, &err);
    if (!window) std::cerr << "trevilon: no display (" << err << "); running without a window\n";
  }
  m.on_idle = [&runner, &window] {
    runner.OnIdle();
    if (window) window->Pump();
  };
  const bool windowed = window != nullptr;
#else
  if (!o.headless) std::cerr << "trevilon: built without window support; running without a window\n";
  m.on_idle = [&runner] { runner.OnIdle(); };
  const bool windowed = false;
#endif
  commands = std::make_unique<CommandRunner>(m, disks, HostShell(o.comspec), windowed || o.script.has_value());
  m.swap_run.run = [&commands](const machine::SwapRunRequest& r) { return commands->Run(r); };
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
  m.on_idle = nullptr;
  m.swap_run.run = nullptr;
  m.on_disk_wanted = nullptr;
  if (feeder.Active()) code = feeder.Finish(code);
  if (o.screenshot) {
    if (std::string err = WriteScreenshot(m, *o.screenshot); !err.empty()) {
      std::cerr << "trevilon: " << err << "\n";
      if (code == 0) code = 2;
    }
  }
  disks.SaveAll();
  // A disk still changed after the save holds work that was not kept.
  for (int d = 0; d < 2; ++d)
    if (disks.Modified(d) && !disks.File(d).empty()) code = 2;
  return code;
}

}  // namespace host
