// trevilon: host options, the virtual PC, the program.
#include <iostream>

#include "host/options.h"
#include "host/session.h"

#ifndef TREVILON_VERSION
#define TREVILON_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // --version answers before anything runs, as --help does; a bad option
  // beside it is still reported as one.
  host::ParseResult parsed = host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error.empty() && parsed.options.version && !parsed.options.help) {
    // The package's version, then the revision the program itself reports
    // (its information box and /ZuNo).
    std::cout << "trevilon " TREVILON_VERSION "\nprogram: Trevilon 2.0, internal revision 10\n";
    return 0;
  }
  return host::Main(argc, argv);
}
