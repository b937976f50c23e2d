#include "host/options.h"

#include "host/drives.h"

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
  --mount X=DIR         show host directory DIR as DOS drive X: (C: to Z:);
                        default C: is the current directory
  --xms KB              extended memory for the XMS driver (default 16384;
                        0 means no XMS driver)
  --conventional KB     conventional memory (default 640)
  --pacing MODE         warp (as fast as possible), real (true speed) or
                        turbo (fast disk work, real-time dialogs; default)
  --drive-a TYPE        drive A: type: 360K, 1.2M, 720K, 1.44M (default),
                        2.88M or none; --drive-b likewise for B:
  --disk-a FILE         the image in A: (.img/.ima raw, .imd ImageDisk);
                        blank:FILE is a new unformatted disk saved to FILE;
                        --disk-b likewise for B:
  --protect-a           write-protect the disk in A: (--protect-b for B:)
  --headless            run without a window
  --scale N             window size: 640 x 480 times N (default 2)
  --screenshot FILE     write the screen as PNG when the program ends
  --script FILE         feed input from a script (see README)
  --timeout S           end with exit code 124 when the script is used up and
                        the program has waited S seconds for input
  --demo-screen         show the artwork instead of running the program
  --help                show this text
  --                    end of host options
)";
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
    auto take = [&](const char* what) -> bool {
      if (has_value) return true;
      if (i + 1 >= argv.size()) {
        res.error = name + " needs " + what;
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (name == "--help") {
      o.help = true;
    } else if (name == "--headless") {
      o.headless = true;
    } else if (name == "--drive-a" || name == "--drive-b") {
      int d = name.back() - 'a';
      if (!take("a drive type")) return res;
      auto t = ParseDriveType(value);
      if (!t) return fail(name + " takes 360K, 1.2M, 720K, 1.44M, 2.88M or none, not '" + value + "'");
      o.drive_type[d] = *t;
    } else if (name == "--disk-a" || name == "--disk-b") {
      int d = name.back() - 'a';
      if (!take("an image file")) return res;
      o.disk[d] = value;
    } else if (name == "--protect-a" || name == "--protect-b") {
      o.protect[name.back() - 'a'] = true;
    } else if (name == "--scale") {
      uint32_t v = 0;
      if (!take("a number") || !ParseNumber(value, 8, &v) || v < 1)
        return fail(res.error.empty() ? "--scale takes a number from 1 to 8" : res.error);
      o.scale = v;
    } else if (name == "--screenshot") {
      if (!take("a file name")) return res;
      o.screenshot = value;
    } else if (name == "--script") {
      if (!take("a file name")) return res;
      o.script = value;
    } else if (name == "--timeout") {
      uint32_t v = 0;
      if (!take("seconds") || !ParseNumber(value, 86400, &v))
        return fail(res.error.empty() ? "--timeout takes seconds from 0 to 86400" : res.error);
      o.timeout_s = v;
    } else if (name == "--demo-screen") {
      o.demo_screen = true;
    } else if (name == "--program-dir") {
      if (!take("a directory")) return res;
      o.program_dir = value;
    } else if (name == "--mount") {
      if (!take("X=DIR")) return res;
      if (value.size() < 3 || value[1] != '=' || !std::isalpha(uint8_t(value[0])))
        return fail("--mount takes X=DIR, for example D=/home/me/disks");
      char letter = char(std::toupper(uint8_t(value[0])));
      if (letter < 'C') return fail("--mount: A: and B: are the diskette drives; use C: to Z:");
      o.mounts.push_back({letter, value.substr(2)});
    } else if (name == "--xms") {
      if (!take("a size in KB") || !ParseNumber(value, 65535, &o.xms_kb))
        return fail(res.error.empty() ? "--xms takes a size in KB from 0 to 65535" : res.error);
    } else if (name == "--conventional") {
      if (!take("a size in KB") || !ParseNumber(value, 640, &o.conventional_kb) || o.conventional_kb < 128)
        return fail(res.error.empty() ? "--conventional takes a size in KB from 128 to 640" : res.error);
    } else if (name == "--pacing") {
      if (!take("warp, real or turbo")) return res;
      auto p = machine::ParsePacing(value);
      if (!p) return fail("--pacing takes warp, real or turbo, not '" + value + "'");
      o.pacing = *p;
      o.pacing_given = true;
    } else {
      return fail("unknown option " + name + " (see trevilon --help)");
    }
  }
  o.program_args.assign(argv.begin() + long(i), argv.end());
  return res;
}

}  // namespace host
