// A fresh virtual PC and a fresh program state for one test.
#pragma once
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame/startup.h"
#include "machine/machine.h"
#include "platform/backend.h"

namespace testing_support {

class ProgramHarness {
 public:
  explicit ProgramHarness(machine::MachineConfig config = {}) {
    trevilon::ResetProgramState();
    machine = std::make_unique<machine::Machine>(config);
    machine->console_out = [this](std::string_view s) { console += s; };
    platform::SetBackend(machine.get());
  }
  ~ProgramHarness() {
    platform::SetBackend(nullptr);
    trevilon::ResetProgramState();
  }

  // Runs program code until it returns or ends the program; returns the
  // exit code when it ended, nullopt when it returned.
  std::optional<int> Run(const std::function<void()>& code) {
    try {
      code();
    } catch (const machine::ProgramExit& e) {
      return e.code;
    }
    return std::nullopt;
  }

  std::unique_ptr<machine::Machine> machine;
  std::string console;
};

// A temporary host directory removed at the end of the test. A directory
// that cannot be made ends the test with the reason (a test must not go on
// writing into "" or the current directory).
class TempDir {
 public:
  TempDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string tmpl = (base / "trevilon-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("cannot make a temporary directory " + tmpl + ": " + std::strerror(errno));
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline machine::MachineConfig ConfigWithArgs(std::vector<std::string> args,
                                             std::string program_path = "P:\\TREVILON.EXE") {
  machine::MachineConfig c;
  c.dos.args = std::move(args);
  c.dos.program_path = std::move(program_path);
  return c;
}

}  // namespace testing_support
