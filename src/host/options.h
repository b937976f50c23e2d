// Host options of `trevilon` (GNU style). They come before the program's own
// DOS switches; the first argument that is not a host option, and all after
// it (or everything after "--"), form the program's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/dos.h"
#include "machine/pacing.h"

namespace host {

// The DOS drive letter the program directory is shown as.
constexpr char kProgramDriveLetter = 'P';

struct Mount {
  char letter;
  std::string dir;
  machine::DosMount::Kind kind = machine::DosMount::Kind::kFixed;  // ",net" / ",cdrom" after DIR
};

struct Options {
  std::optional<std::string> program_dir;  // default: the per-user directory
  std::vector<Mount> mounts;               // default: C: = current directory
  uint32_t xms_kb = 16384;
  uint32_t conventional_kb = 640;
  machine::Pacing pacing = machine::Pacing::kTurbo;
  bool pacing_given = false;
  bool headless = false;
  bool help = false;
  bool version = false;  // print the version and end
  bool list_drives = false;  // list the physical drives and end
  // Diskette drives: CMOS types (default 1.44M for both), the image each
  // holds ("blank:FILE" for a new disk), write protection.
  uint8_t drive_type[2] = {4, 4};
  bool drive_type_given[2] = {};  // else a host drive behind it gives its own type
  std::optional<std::string> disk[2];
  bool protect[2] = {false, false};
  // Disk feeders: the disks a drive is given one after another whenever the
  // program asks for one (see feeder.h for the list syntax).
  std::optional<std::string> feed[2];
  // Front end.
  unsigned scale = 2;
  std::optional<std::string> screenshot;  // PNG written when the program ends
  std::optional<std::string> script;      // input script
  std::optional<uint32_t> timeout_s;      // end an idle, scripted-out run (exit 124)
  // The host program run as the command interpreter; "" leaves COMSPEC out
  // of the program's environment.
  std::optional<std::string> comspec;
  bool demo_screen = false;               // paint the artwork instead of running the program
  // How a headless run reports its disk work on standard error: "" (a
  // status line on a terminal, else nothing), "lines", "json", "status",
  // "off".
  std::string progress;
  // Questions answered in a batch run: true the confirm button, false Cancel.
  std::optional<bool> answer;
  // Settings keys set for this run only (--set KEY=VALUE), in order.
  struct Setting {
    int key;
    std::string value;
  };
  std::vector<Setting> settings;
  // A duplication tower (--tower SRC): the source, read once, is copied onto
  // every target named where the program's command line would be, one
  // program per target.
  std::optional<std::string> tower;
  std::optional<uint32_t> copies;          // stop after this many good copies in all
  std::optional<std::string> tower_log;    // one JSON line a disk appended here
  std::vector<std::string> program_args;   // in a tower: the targets
};

struct ParseResult {
  Options options;
  std::string error;  // empty on success
};

ParseResult ParseOptions(const std::vector<std::string>& argv);
std::string HelpText();
// The names of all host options ("--help", ...), as the parser knows them.
std::vector<std::string> OptionNames();

}  // namespace host
