// The swap-and-run facility of the virtual PC: DOS EXEC (INT 21h AX=4B00h)
// and the exit code of the last child (AH=4Dh), hooked in front of DOS.
// There is no DOS program to load here: a request to run the command
// interpreter that COMSPEC names goes to the host, which runs its own shell
// (host/command_runner.h); anything else is "file not found".
//
// A request to run TRVDSK.EXE (the archive converter the program ships,
// in whatever directory) converts an image archive to an ImageDisk file
// through the host's trevilon-dsk: TRVDSK.EXE ARCHIVE OUT.IMD, both on
// drives that stand for host directories.
//
// It also answers AX=4BF0h, the host name of a DOS path: DS:DX the ASCIIZ
// path, ES:DI a buffer of CX bytes; the name is written there and its length
// returned in CX. Paths on mounted drives give their host path; paths on A:
// and B: the name mtools gives them ("a:/DIR/FILE").
//
//   m.swap_run.run = [](const machine::SwapRunRequest& r) { return RunHostShell(r); };
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/regs.h"

namespace machine {

class Machine;

struct SwapRunRequest {
  std::string program;    // the DOS path EXEC was given
  std::string arguments;  // the whole argument text (CMDLINE for a long one)
};

class SwapRun {
 public:
  static constexpr uint16_t kExec = 0x4B00;
  static constexpr uint16_t kHostPath = 0x4BF0;
  static constexpr uint8_t kGetReturnCode = 0x4D;
  static constexpr uint8_t kLongTail = 127;
  static constexpr int kCannotRun = -1;

  explicit SwapRun(Machine& m) : m_(m) {}
  // Goes in front of the DOS handler on INT 21h (after Dos::Install).
  void Install();
  void Service(platform::Regs& r);

  // The host side: runs the request and returns its exit code (0 to 255),
  // or kCannotRun when it could not be started. Unset: nothing can run.
  std::function<int(const SwapRunRequest&)> run;

  // The host name of a DOS path (see above); nullopt when there is none.
  std::optional<std::string> HostPath(const std::string& dos_path) const;
  // The value of a variable in the program's environment.
  std::optional<std::string> Environment(const std::string& name) const;

  // Requests that reached the host, for tests.
  int Runs() const { return runs_; }

 private:
  void Exec(platform::Regs& r);
  uint8_t RunConverter(const std::string& arguments);
  std::string ReadAsciiz(uint16_t seg, uint16_t off) const;

  Machine& m_;
  platform::FarPtr dos_handler_{};
  uint8_t return_code_ = 0;
  int runs_ = 0;
};

}  // namespace machine
