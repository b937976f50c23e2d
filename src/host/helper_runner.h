// Helper programs shipped with trevilon, run as child processes beside the
// command runner's shell: trevilon-dsk, which runs libdsk on image archives
// for the machine (machine/disk_formats.h, SetArchiveHelper). A helper is
// found on one list (HelperProgramDirs, host/paths.h), gets its input on a
// socket, and is killed past its time limit or its output limit; what it
// writes to standard error comes back as one line.
//
//   InstallArchiveHelper();  // at start-up, before a disk is loaded
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/disk_formats.h"

namespace host {

constexpr char kArchiveHelperName[] = "trevilon-dsk";
constexpr int kArchiveHelperTimeoutMs = 10000;

// The first of HelperProgramDirs() that holds an executable `name`, ""
// when none does.
std::string FindHelperProgram(const std::string& name);
// The same over `dirs`, in their order.
std::string FindHelperProgramIn(const std::vector<std::string>& dirs, const std::string& name);

struct HelperCall {
  std::string exe;                // "" when there is no helper: `missing`
  std::vector<std::string> args;  // after the program's name
  std::vector<uint8_t> input;     // its standard input, then end of file
  int timeout_ms = kArchiveHelperTimeoutMs;
  size_t max_output = 0;                           // more on standard output kills it
  std::string role = "the helper";                 // who the error lines name
  std::string too_much = "sent more than it may";  // what they say past max_output
};
machine::HelperRun RunHelperProgram(const HelperCall& call);

// The machine's archive runner over trevilon-dsk at `exe` ("" when there is
// none), each run within `timeout_ms` and the stream's size limit.
machine::ArchiveHelperRunner ArchiveHelperRunner(const std::string& exe,
                                                 int timeout_ms = kArchiveHelperTimeoutMs);
// Hands the machine the runner over the trevilon-dsk FindHelperProgram finds.
void InstallArchiveHelper();

}  // namespace host
