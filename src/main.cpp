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
    std::cout << "trevilon " TREVILON_VERSION "\n";
    return 0;
  }
  return host::Main(argc, argv);
}
