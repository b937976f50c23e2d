// Handing the machine to the command interpreter and back: the DOS shell
// (main command 5) and the user command lines run after a copy, a format or
// from the file manager.
//
// RunDosCommand gives back the drives, the memory block (and, unless mode is
// kInitAfterCopyProgram, the extended-memory store), sets text mode 3,
// removes the interrupt hooks, runs the interpreter named by COMSPEC through
// the swap-and-run facility (platform/spawn.h), and rebuilds the program with
// InitProgram; the command button names survive the reload. "%W" in the
// command (case-sensitive) waits for a key or click afterwards.
//
// A user command line runs on the host, whose names are case-sensitive:
// callers give it as the user typed it (never upper-cased) and fill its
// placeholders with SubstituteCommandValue, which turns a DOS path into its
// host path and quotes every value for the host shell, so that no file name
// can add a command or an argument:
//
//   RunCommandLine(CopyCommandChoice, {{"%d", "A:", CommandValue::kDrive},
//                                      {"%f", TargetName, CommandValue::kDosPath},
//                                      {"%e", std::to_string(LastError), CommandValue::kText}},
//                  kInitAfterCopyProgram);
//   SetScreenBlank(0);
//
// which is, spelled out:
//
//   std::string line = CommandLines[CopyCommandChoice - 1];
//   SubstituteCommandValue(line, "%d", "A:", CommandValue::kDrive);  // ... %f, %e
//   RunDosCommand(line, "/C " + line, kInitAfterCopyProgram);
//
// SubstitutePlaceholder is the plain replacement (the image description
// template uses it): the value goes in as it is.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trevilon {

inline constexpr char kShellTitle[] = "Type EXIT to return to Trevilon ...";
inline constexpr char kCannotExecute[] = "Could not execute COMMAND.COM";
inline constexpr char kWaitPlaceholder[] = "%W";
constexpr size_t kRunTextMax = 79;
constexpr int kCommandButtonCount = 5;
constexpr int kCommandButtonKey = 200;  // language keys 200 to 204
constexpr size_t kCommandButtonNameMax = 8;

// How the program is rebuilt after the interpreter returns: the frame's
// InitProgram, which sets it on every start-up (the shell sits below the
// frame and must not call up into it).
inline void (*RebuildProgram)(uint8_t mode) = nullptr;

// Runs the interpreter with `command` as its argument text ("/C line", or
// empty for an interactive shell) under `title`; mode kInitAfterProgram (1)
// or kInitAfterCopyProgram (3). Returns with the main screen drawn and the
// screen refresh off; the caller switches it on (SetScreenBlank(0)).
void RunDosCommand(const std::string& title, const std::string& command, uint8_t mode);

// Main command 5.
void DosShell();

// Replaces the first `placeholder` in `text` (or, when there is none, its
// upper-case form) by `value`; the text keeps at most 255 characters.
void SubstitutePlaceholder(std::string& text, std::string_view placeholder, std::string_view value);

// What a value filled into a user command line stands for.
enum class CommandValue : uint8_t {
  kText,     // a number or word, quoted as it is
  kDrive,    // "A:": A: and B: stay (mtools names them so), C: and up become their host directory
  kDosPath,  // a DOS file or directory name, given as its host path
};

// The value as the host shell should see it: converted by kind, then quoted
// so that the shell takes it as one word with nothing expanded.
std::string HostCommandValue(std::string_view value, CommandValue kind);
// `text` in single quotes for a POSIX shell; every "%" is followed by an
// empty quoted pair, so a value never holds a placeholder of its own.
std::string ShellQuote(std::string_view text);
// SubstitutePlaceholder with HostCommandValue; the line may grow past 255
// characters (the host has room for it, a cut would change the command).
void SubstituteCommandValue(std::string& line, std::string_view placeholder, std::string_view value,
                            CommandValue kind);

// One value for RunCommandLine.
struct CommandFill {
  std::string_view placeholder;
  std::string value;
  CommandValue kind;
};

// Runs user command line `choice` (1 to 5; 0, or an empty line, runs
// nothing) with the values filled in by SubstituteCommandValue, under the
// line itself as title. True when something was run.
bool RunCommandLine(uint8_t choice, std::initializer_list<CommandFill> fills, uint8_t mode);

}  // namespace trevilon
