// One run of the program on a freshly built virtual PC.
#pragma once
#include <memory>
#include <string>

#include "host/options.h"
#include "machine/machine.h"

namespace host {

// Builds the machine configuration for these options: mounts (C: = current
// directory unless given), the program directory as drive P:, the program's
// path and parameters.
machine::MachineConfig MachineConfigFor(const Options& options, const std::string& program_dir);

// Runs the program on `m` until it ends; returns its exit code.
int RunProgram(machine::Machine& m);

// The whole of `trevilon`: parses, prepares, runs. Returns the exit code.
int Main(int argc, char** argv);

}  // namespace host
