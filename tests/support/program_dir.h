// A program directory for start-up tests: the shipped settings and language
// files and the built data file in a temporary directory, mounted as C: and
// as P:, the program's own drive.
#pragma once
#include <filesystem>
#include <string>

#include "machine/machine.h"

namespace testing_support {

inline machine::MachineConfig WithProgramDir(const std::string& dir) {
  for (const char* f : {"TREVILON.INI", "TREVILON.LNG"})
    std::filesystem::copy_file(std::string(TREVILON_SOURCE_DIR) + "/assets/" + f, dir + "/" + f);
  std::filesystem::copy_file(std::string(TREVILON_BINARY_DIR) + "/assets/trevilon.dat", dir + "/trevilon.dat");
  machine::MachineConfig c;
  c.dos.mounts = {{'C', dir}, {'P', dir}};
  c.dos.program_path = "P:\\TREVILON.EXE";
  return c;
}

}  // namespace testing_support
