// The host side of the swap-and-run facility: runs the host's shell where
// the program asks for its command interpreter (COMSPEC).
//
// The shell is `--comspec PROGRAM`, else the user's $SHELL, else /bin/sh.
// "/C line" runs `shell -c line`; an empty argument text an interactive
// shell. It starts in the host directory of the DOS current directory, with
// every DOS drive exported (TREVILON_A=/image/in/a.img, TREVILON_C=/dir, ...)
// and MTOOLSRC naming a generated mtools configuration with the images of
// A: and B:, so `mdir a:` works. Changed disks are written to their files
// before the command, and a file the command changed is read into its drive
// again afterwards.
//
// With a window or a script the shell runs in a pseudo-terminal shown on the
// virtual PC's text screen (TextTerminal); keys from the window or the
// script go to it, and virtual time runs at wall-clock speed meanwhile so a
// script's waits mean what they say. Otherwise it runs in the terminal that
// started the program (its standard input and output).
//
//   CommandRunner runner(m, disks, HostShell(options.comspec), windowed || scripted);
//   m.swap_run.run = [&](const machine::SwapRunRequest& r) { return runner.Run(r); };
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk_slots.h"
#include "host/terminal.h"
#include "machine/machine.h"

namespace host {

// --comspec, else $SHELL, else /bin/sh.
std::string HostShell(const std::optional<std::string>& comspec_option);
// The argument vector for a DOS argument text.
std::vector<std::string> ShellArgv(const std::string& shell, const std::string& arguments);
// An mtools configuration naming `images[0]` as a: and `images[1]` as b:
// (empty names are left out); mtools cannot quote, so the names must hold no
// double quote or backslash.
std::string MtoolsConfig(const std::string images[2]);
// NAME=value strings the command gets besides the host's own environment.
std::vector<std::string> DriveExports(const machine::Machine& m, const std::string images[2]);

class CommandRunner {
 public:
  CommandRunner(machine::Machine& m, DiskSlots& disks, std::string shell, bool on_text_screen);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Runs the request; its exit code, or -1 when the shell cannot be started.
  int Run(const machine::SwapRunRequest& request);
  // Console output of the program while the screen is in text mode.
  void ConsoleText(std::string_view text);
  TextTerminal& Terminal() { return terminal_; }

 private:
  int RunOnTextScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& dir);
  int RunInCallerTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& dir);
  // Lets the machine live through one pass of the wait: time, keys, window.
  void Pump();
  std::vector<std::string> Environment(const std::string images[2]);

  machine::Machine& m_;
  DiskSlots& disks_;
  std::string shell_;
  bool on_text_screen_;
  TextTerminal terminal_;
  std::string temp_dir_;
  int master_ = -1;
  std::chrono::steady_clock::time_point last_pump_{};
};

}  // namespace host
