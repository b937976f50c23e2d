// Start-up, command line and shutdown: from the DOS command line to the main
// loop and back, ending with the exit code of the last operation.
#pragma once
#include <cstdint>

#include "state/frame_state.h"
#include "frame/program_state.h"

namespace trevilon {

constexpr int kInternalRevision = 10;

// Modes of InitProgram: frame_state.h.

void ParseCommandLine();
void PrintUsage(bool advanced);
void InitProgram(uint8_t mode);
void DetectDrives();
// Shutdown: memory, drives, vectors, exit with `LastError`.
[[noreturn]] void Shutdown();

// The main program: start-up, main loop, shutdown. Does not return.
[[noreturn]] void RunProgram();

}  // namespace trevilon
