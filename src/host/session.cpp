#include "host/session.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "frame/startup.h"
#include "host/drives.h"
#include "host/paths.h"
#include "platform/backend.h"

namespace fs = std::filesystem;

namespace host {

machine::MachineConfig MachineConfigFor(const Options& o, const std::string& program_dir) {
  machine::MachineConfig c;
  c.conventional_kb = o.conventional_kb;
  c.extended_kb = o.xms_kb;
  c.pacing = o.pacing;
  c.drive_type[0] = o.drive_type[0];
  c.drive_type[1] = o.drive_type[1];
  bool have_c = false;
  for (const auto& m : o.mounts) {
    c.dos.mounts.push_back({m.letter, fs::absolute(m.dir).lexically_normal().string()});
    have_c |= m.letter == 'C';
  }
  if (!have_c) c.dos.mounts.insert(c.dos.mounts.begin(), {'C', fs::current_path().string()});
  c.dos.mounts.push_back({kProgramDrive, fs::absolute(program_dir).lexically_normal().string()});
  c.dos.current_drive = 'C';
  c.dos.program_path = std::string(1, kProgramDrive) + ":\\TREVILON.EXE";
  c.dos.args = o.program_args;
  return c;
}

int RunProgram(machine::Machine& m) {
  platform::SetBackend(&m);
  int code = 0;
  try {
    trevilon::RunProgram();
  } catch (const machine::ProgramExit& e) {
    code = e.code;
  }
  platform::SetBackend(nullptr);
  return code;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseResult parsed = ParseOptions(args);
  if (!parsed.error.empty()) {
    std::cerr << "trevilon: " << parsed.error << "\n";
    return 2;
  }
  const Options& o = parsed.options;
  if (o.help) {
    std::cout << HelpText();
    return 0;
  }
  std::string program_dir = o.program_dir.value_or(DefaultProgramDir());
  if (std::string err = PrepareProgramDir(program_dir, ShippedAssetDirs()); !err.empty()) {
    std::cerr << "trevilon: " << err << "\n";
    return 2;
  }
  for (const auto& m : o.mounts) {
    std::error_code ec;
    if (!fs::is_directory(m.dir, ec)) {
      std::cerr << "trevilon: --mount " << m.letter << ": " << m.dir << " is not a directory\n";
      return 2;
    }
  }
  machine::Machine m(MachineConfigFor(o, program_dir));
  DiskSlots disks(m);
  disks.notify = [](const std::string& msg) { std::cerr << "trevilon: " << msg << "\n"; };
  for (int d = 0; d < 2; ++d) {
    if (!o.disk[d]) continue;
    if (std::string err = disks.Insert(d, *o.disk[d], o.protect[d]); !err.empty()) {
      std::cerr << "trevilon: " << err << "\n";
      return 2;
    }
  }
  // DOS ends lines with CR LF; a host terminal wants LF alone.
  m.console_out = [](std::string_view s) {
    std::string out;
    for (char ch : s)
      if (ch != '\r') out += ch;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  };
  int code = RunProgram(m);
  disks.SaveAll();
  return code;
}

}  // namespace host
