// The swap-and-run facility: runs another program while this one steps
// aside, and tells the program what its DOS names are called on the host.
//
// Run goes through DOS EXEC (INT 21h AX=4B00h) with a parameter block of the
// environment segment and the command tail, as the swapping kit does once it
// has moved the program out of the way. A tail longer than the 126
// characters DOS has room for is passed whole in a CMDLINE variable of a
// copy of the environment, with the tail length byte set to 127 (the
// convention of later DOS versions), so a long line is never cut.
//
// HostPath asks the facility (INT 21h AX=4BF0h, a service of this machine's
// swapper: DS:DX the DOS path, ES:DI a buffer of CX bytes; CX the length
// back) which host name a DOS path stands for: a directory or file of a
// mounted drive becomes its host path; a path on A: or B: becomes the name
// mtools knows it by ("a:/DIR/FILE").
//
//   int status = platform::spawn::Run(*dos::GetEnv("COMSPEC"), "/C mdir a:");
//   if (status == platform::spawn::kCannotRun) ...
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::spawn {

constexpr uint16_t kExec = 0x4B00;      // AX of DOS EXEC, load and run
constexpr uint16_t kHostPath = 0x4BF0;  // AX of the host-name service
constexpr uint16_t kReturnCode = 0x4D00;
constexpr uint8_t kLongTail = 127;      // tail length byte: see CMDLINE
constexpr size_t kTailMax = 126;
constexpr int kCannotRun = -1;

// Runs `program` (a DOS path) with `arguments` and the program's own
// environment; returns the program's exit code (0 to 255), or kCannotRun
// when it could not be started.
int Run(const std::string& program, const std::string& arguments);

// The host name of a DOS path; nullopt when the path names no place the host
// can reach (a drive that does not exist, a path leaving its mount).
std::optional<std::string> HostPath(const std::string& dos_path);

}  // namespace platform::spawn
