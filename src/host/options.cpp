#include "host/options.h"

#include "host/disk_slots.h"

#include <cctype>
#include <charconv>

namespace host {

namespace {

bool ParseNumber(const std::string& s, uint32_t max, uint32_t* out) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string HelpText() {
  return R"(Usage: trevilon [HOST OPTIONS] [PROGRAM SWITCHES]

Trevilon copies and formats diskettes on a virtual PC whose drives hold disk
image files and whose DOS drives are host directories. Host options come
first; everything after them is the program's own command line (/?, /AC, ...).

Host options:
  --program-dir DIR     the program's directory (TREVILON.INI, TREVILON.LNG,
                        trevilon.dat); default ~/.config/trevilon. Missing
                        files are copied in from the shipped defaults.
  --mount X=DIR         show host directory DIR as DOS drive X: (C: to Z:
                        but P:, the program directory); default C: is the
                        current directory. DIR,net shows it as a network
                        drive, DIR,cdrom as a CD-ROM drive
  --xms KB              extended memory for the XMS driver (default 16384;
                        0 means no XMS driver)
  --conventional KB     conventional memory (default 640)
  --pacing MODE         warp (as fast as possible), real (true speed) or
                        turbo (fast disk work, real-time dialogs; default)
  --drive-a TYPE        drive A: type: 360K, 1.2M, 720K, 1.44M (default;
                        a host drive's own type), 2.88M or none; --drive-b
                        likewise for B:
  --disk-a FILE         the disk in A:, known by its content: a raw image
                        (.img/.ima), an ImageDisk file (.imd) or an image
                        archive libdsk reads (TeleDisk .td0, CopyQM .cqm,
                        .dsk, ...); blank:FILE is a new unformatted disk
                        saved to FILE;
                        a device /dev/sdX (USB floppy drive) or /dev/fdN
                        (PC floppy controller) puts that drive behind A:;
                        a flux board's tty (/dev/ttyACMn, or greaseweazle
                        for the first one plugged in) puts drive 0 on its
                        cable behind A: (--drive-a says which drive it is);
                        the same board named by --disk-b too is its drive 1;
                        --disk-b likewise for B:
  --protect-a           write-protect the disk in A: (--protect-b for B:)
  --list-drives         list the physical diskette drives the program takes
                        (USB floppy drives, PC floppy drives): path, stable
                        name under /dev/disk/by-id, USB port, model, drive
                        type or disk, whether a disk is in and what you may
                        do with it; and why any other removable device is
                        refused. Then end
  --feed-a LIST         a disk feeder for A: (--feed-b for B:): the disks of
                        LIST go into the drive one after another, the next
                        each time the program asks for a disk there; the
                        one taken out is saved. LIST is comma-separated
                        items, each FILE or blank:FILE; an item with a run
                        of ? and a count *N stands for N numbered disks:
                        blank:out/copy??.img*20 is out/copy01.img to
                        out/copy20.img. When the feed is used up the next
                        request is cancelled (Esc); the run ends with 0 when
                        every fed disk was used and every blank one written,
                        with 3 when disks were left or a blank one unwritten
                        (unless the program's own failure code says more)
  --headless            run without a window
  --scale N             window size: 640 x 480 times N (default 2)
  --screenshot FILE     write the screen as PNG when the program ends
  --script FILE         feed input from a script (see README)
  --timeout S           end with exit code 124 when the script is used up and
                        the program has waited S seconds (host time) for
                        input
  --comspec PROGRAM     the host shell run as the command interpreter (DOS
                        shell, command lines); default $SHELL, else /bin/sh;
                        an empty PROGRAM leaves COMSPEC unset
  --progress [MODE]     how a run without a window reports its disk work on
                        standard error: lines (one line a cylinder; the
                        mode of a bare --progress), json (one JSON object a
                        line, and an end line with the exit code and the
                        totals), status (one line kept up to date), off.
                        Default: status when standard error is a terminal,
                        else nothing
  --answer yes|no       answer the program's questions in a run without a
                        window once the script is used up: yes presses the
                        confirm button, no presses Cancel; an error box gets
                        its Cancel from both, and a question that comes back
                        unchanged ends the run with its message number.
                        Without it and without a terminal to answer on, a
                        question ends the run with 124
  --set KEY=VALUE       set settings key KEY (see TREVILON.INI) to VALUE
                        for this run only, without saving it; repeatable
  --tower SRC TARGET... a duplication tower: SRC (any disk the program copies
                        from: an image, an archive, a flux file or a drive)
                        is read once, then copied onto every TARGET at the
                        same time, one program per target: USB floppy or PC
                        drives, flux boards, image files or a series such
                        as blank:out/d??.img*50. A drive copies each disk
                        put in and waits for the next; a refused disk
                        (write-protected, bad, wrong size) is reported and
                        the drive goes on. q ends after the disks under
                        way, Ctrl+C abandons them. Exit code 0 when every
                        disk started came out good, else the failure code
                        of the first disk that did not. With --set for the
                        copy options and --progress=json for one JSON
                        object an event
  --copies N            with --tower: stop after N good copies in all
  --tower-log FILE      with --tower: append one JSON line a disk to FILE
                        (time, drive, disk, result, reason, SHA-256)
  --demo-screen         show the artwork instead of running the program
  --help                show this text
  --version             print the version
  --                    end of host options

An option's value follows it (--xms 1024) or is joined with = (--xms=1024);
a value that starts with -- must be joined with =. Options without a value
take none.
)";
}

namespace {

// Every host option and what its value is called; nullptr for those that
// take none.
struct KnownOption {
  const char* name;
  const char* value;
  // The value may be left out; then it is taken only when joined with = or
  // when the next argument is one of these words.
  const char* const* optional_words = nullptr;
};
const char* const kProgressModes[] = {"lines", "json", "status", "off", nullptr};
const KnownOption kOptions[] = {
    {"--help", nullptr},
    {"--version", nullptr},
    {"--headless", nullptr},
    {"--drive-a", "a drive type"},
    {"--drive-b", "a drive type"},
    {"--disk-a", "an image file"},
    {"--disk-b", "an image file"},
    {"--feed-a", "a list of disks"},
    {"--feed-b", "a list of disks"},
    {"--protect-a", nullptr},
    {"--protect-b", nullptr},
    {"--list-drives", nullptr},
    {"--scale", "a number"},
    {"--screenshot", "a file name"},
    {"--script", "a file name"},
    {"--timeout", "seconds"},
    {"--demo-screen", nullptr},
    {"--program-dir", "a directory"},
    {"--mount", "X=DIR"},
    {"--xms", "a size in KB"},
    {"--conventional", "a size in KB"},
    {"--pacing", "warp, real or turbo"},
    {"--comspec", "a program"},
    {"--progress", "lines, json, status or off", kProgressModes},
    {"--answer", "yes or no"},
    {"--set", "KEY=VALUE"},
    {"--tower", "a source disk"},
    {"--copies", "a number"},
    {"--tower-log", "a file name"},
};

bool IsWordOf(const char* const* words, const std::string& s) {
  for (; *words; ++words)
    if (s == *words) return true;
  return false;
}

}  // namespace

std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const KnownOption& o : kOptions) names.push_back(o.name);
  return names;
}

ParseResult ParseOptions(const std::vector<std::string>& argv) {
  ParseResult res;
  Options& o = res.options;
  auto fail = [&](std::string msg) {
    res.error = std::move(msg);
    return res;
  };
  size_t i = 0;
  for (; i < argv.size(); ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;  // the program's command line starts here
    std::string name = arg, value;
    bool has_value = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const KnownOption* known = nullptr;
    for (const KnownOption& s : kOptions)
      if (name == s.name) known = &s;
    if (!known) return fail("unknown option " + name + " (see trevilon --help)");
    if (!known->value && has_value) return fail(name + " takes no value");
    if (known->optional_words && !has_value) {
      if (i + 1 < argv.size() && IsWordOf(known->optional_words, argv[i + 1])) value = argv[++i];
    } else if (known->value && !has_value) {
      // A missing value must not swallow the next option; a value that
      // starts with -- is given as NAME=VALUE.
      if (i + 1 >= argv.size() || argv[i + 1].rfind("--", 0) == 0)
        return fail(name + " needs " + known->value +
                    (i + 1 < argv.size() ? " (write " + name + "=VALUE for a value starting with --)" : ""));
      value = argv[++i];
    }
    const int d = name.back() - 'a';  // the drive of the -a/-b options
    if (name == "--help") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else if (name == "--headless") {
      o.headless = true;
    } else if (name == "--list-drives") {
      o.list_drives = true;
    } else if (name == "--drive-a" || name == "--drive-b") {
      auto t = ParseDriveModel(value);
      if (!t) return fail(name + " takes 360K, 1.2M, 720K, 1.44M, 2.88M or none, not '" + value + "'");
      o.drive_type[d] = *t;
      o.drive_type_given[d] = true;
    } else if (name == "--disk-a" || name == "--disk-b") {
      if (value.empty()) return fail(name + " needs an image file");
      o.disk[d] = value;
    } else if (name == "--feed-a" || name == "--feed-b") {
      if (o.feed[d]) return fail(name + " is given twice; list every disk in one " + name);
      o.feed[d] = value;
    } else if (name == "--protect-a" || name == "--protect-b") {
      o.protect[d] = true;
    } else if (name == "--scale") {
      uint32_t v = 0;
      if (!ParseNumber(value, 8, &v) || v < 1) return fail("--scale takes a number from 1 to 8");
      o.scale = v;
    } else if (name == "--screenshot") {
      o.screenshot = value;
    } else if (name == "--script") {
      o.script = value;
    } else if (name == "--timeout") {
      uint32_t v = 0;
      if (!ParseNumber(value, 86400, &v)) return fail("--timeout takes seconds from 0 to 86400");
      o.timeout_s = v;
    } else if (name == "--comspec") {
      o.comspec = value;
    } else if (name == "--progress") {
      if (value.empty()) value = "lines";
      if (!IsWordOf(kProgressModes, value))
        return fail("--progress takes lines, json, status or off, not '" + value + "'");
      o.progress = value;
    } else if (name == "--answer") {
      if (value != "yes" && value != "no") return fail("--answer takes yes or no, not '" + value + "'");
      o.answer = value == "yes";
    } else if (name == "--set") {
      const size_t eq = value.find('=');
      uint32_t key = 0;
      if (eq == std::string::npos || !ParseNumber(value.substr(0, eq), 32767, &key))
        return fail("--set takes KEY=VALUE with a settings key number, for example --set 22=1, not '" + value + "'");
      o.settings.push_back({int(key), value.substr(eq + 1)});
    } else if (name == "--tower") {
      if (value.empty()) return fail("--tower needs a source disk");
      o.tower = value;
    } else if (name == "--copies") {
      uint32_t v = 0;
      if (!ParseNumber(value, 1000000, &v) || v < 1) return fail("--copies takes a number from 1 to 1000000");
      o.copies = v;
    } else if (name == "--tower-log") {
      if (value.empty()) return fail("--tower-log needs a file name");
      o.tower_log = value;
    } else if (name == "--demo-screen") {
      o.demo_screen = true;
    } else if (name == "--program-dir") {
      if (value.empty()) return fail("--program-dir needs a directory");
      o.program_dir = value;
    } else if (name == "--mount") {
      if (value.size() < 3 || value[1] != '=' || !std::isalpha(uint8_t(value[0])))
        return fail("--mount takes X=DIR, for example D=/home/me/disks");
      char letter = char(std::toupper(uint8_t(value[0])));
      if (letter < 'C') return fail("--mount: A: and B: are the diskette drives; use C: to Z:");
      if (letter == kProgramDriveLetter)
        return fail(std::string("--mount: ") + kProgramDriveLetter + ": is the program directory; use --program-dir");
      for (const Mount& m : o.mounts)
        if (m.letter == letter) return fail(std::string("--mount: ") + letter + ": is given twice");
      std::string dir = value.substr(2);
      auto kind = machine::DosMount::Kind::kFixed;
      for (const auto& [suffix, k] : {std::pair{std::string(",net"), machine::DosMount::Kind::kNetwork},
                                      std::pair{std::string(",cdrom"), machine::DosMount::Kind::kCdRom}})
        if (dir.size() > suffix.size() && dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) == 0) {
          dir.resize(dir.size() - suffix.size());
          kind = k;
        }
      o.mounts.push_back({letter, dir, kind});
    } else if (name == "--xms") {
      if (!ParseNumber(value, 65535, &o.xms_kb)) return fail("--xms takes a size in KB from 0 to 65535");
    } else if (name == "--conventional") {
      if (!ParseNumber(value, 640, &o.conventional_kb) || o.conventional_kb < 128)
        return fail("--conventional takes a size in KB from 128 to 640");
    } else if (name == "--pacing") {
      auto p = machine::ParsePacing(value);
      if (!p) return fail("--pacing takes warp, real or turbo, not '" + value + "'");
      o.pacing = *p;
      o.pacing_given = true;
    }
  }
  for (int d = 0; d < 2; ++d)
    if (o.feed[d] && o.drive_type[d] == 0)
      return fail(std::string("--feed-") + char('a' + d) + ": drive " + char('A' + d) + ": is not fitted");
  for (int d = 0; d < 2; ++d)
    if (o.disk[d] && o.feed[d])
      return fail(std::string("--disk-") + char('a' + d) + " and --feed-" + char('a' + d) + " both say what is in " +
                  char('A' + d) + ":; a fed drive starts empty and gets the feed's first disk at the first request");
  o.program_args.assign(argv.begin() + long(i), argv.end());
  if (!o.tower && (o.copies || o.tower_log)) return fail(std::string(o.copies ? "--copies" : "--tower-log") + " belongs to --tower");
  if (o.tower) {
    if (o.program_args.empty()) return fail("--tower SRC needs at least one target after the options");
    for (int d = 0; d < 2; ++d)
      if (o.disk[d] || o.feed[d])
        return fail("--tower names its own disks: its targets follow the options, not --disk-" +
                    std::string(1, char('a' + d)) + " or --feed-" + char('a' + d));
  }
  return res;
}

}  // namespace host
