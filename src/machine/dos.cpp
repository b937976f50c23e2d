#include "machine/dos.h"

#include <string>
#include <vector>

#include "machine/bios.h"
#include "machine/dos_floppy.h"
#include "machine/dos_internal.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

Dos::Dos(Machine& m, DosConfig config) : m_(m), config_(std::move(config)) {
  std::vector<HostFs::Mount> mounts;
  for (const auto& mt : config_.mounts) mounts.push_back({mt.letter, mt.host_dir});
  fs_ = std::make_unique<HostFs>(mounts, config_.current_drive, config_.volume_labels);
  floppy_ = std::make_unique<FloppyDos>(m);
  std::tm start{};
  if (config_.start_time) {
    start = *config_.start_time;
  } else {
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &start);
  }
  start_seconds_ = SecondsOf(start);
}
Dos::~Dos() = default;

void Dos::Install(uint32_t conventional_kb) {
  using namespace layout;
  LayOutProgram(conventional_kb);
  LayOutDosData();

  for (uint8_t n : {0x20, 0x21, 0x25, 0x26}) {
    FarPtr at{uint16_t(n * 16), kDosCodeSegment};
    m_.cpu.SetVector(n, at);
    if (n == 0x21) m_.cpu.DefineRoutine(at, [this](Regs& r) { Service(r); });
    if (n == 0x25) m_.cpu.DefineRoutine(at, [this](Regs& r) { AbsoluteRead(r); });
    if (n == 0x20)
      m_.cpu.DefineRoutine(at, [this](Regs&) {
        floppy_->CommitAll();  // the program's files are closed
        fs_->Sync();
        m_.Terminate(0);
      });
  }
}

uint16_t Dos::HostPath(const std::string& dos_path, std::string* out) const { return fs_->HostPath(dos_path, out); }

void Dos::SyncHostFiles() { fs_->Sync(); }

void Dos::HoldForDrive(int slot, const std::string& host_path) { fs_->HoldForDrive(slot, host_path); }

void Dos::OnHeldFile(std::function<void(const std::string&, int)> told) { fs_->on_held = std::move(told); }

void Dos::ReadInstead(const std::string& host_path, const std::string& instead) {
  fs_->ReadInstead(host_path, instead);
}

std::string Dos::HostCurrentDirectory() const {
  std::string dir;
  return fs_->HostPath(".", &dir) == 0 ? dir : std::string();
}

void Dos::WriteConsole(const std::string& s) {
  if (m_.console_out) m_.console_out(s);
}

void Dos::Service(Regs& r) {
  m_.pacer.Spend(Machine::kInterruptCallTime);
  if (r.ah() == 0x3F || r.ah() == 0x40) m_.NoteWork();
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x02:
      WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x06:
      if (r.dl() != 0xFF) WriteConsole(std::string(1, char(r.dl())));
      break;
    case 0x09: {
      std::string s;
      uint32_t a = platform::Linear(r.ds, r.dx);
      for (int i = 0; i < 65536; ++i) {
        char c = char(mem.Read8(a + uint32_t(i)));
        if (c == '$') break;
        s += c;
      }
      WriteConsole(s);
      break;
    }
    case 0x0D:  // disk reset: the diskettes are read afresh, held writes go out
      floppy_->ResetDisks();
      fs_->PassOnHeld();
      break;
    case 0x19:
      r.set_al(uint8_t(CurrentDrive() - 'A'));
      break;
    case 0x1A:
      dta_seg_ = r.ds;
      dta_off_ = r.dx;
      break;
    case 0x2F:
      r.es = dta_seg_;
      r.bx = dta_off_;
      break;
    case 0x25:
      m_.cpu.SetVector(r.al(), FarPtr{r.dx, r.ds});
      break;
    case 0x35: {
      FarPtr v = m_.cpu.Vector(r.al());
      r.es = v.seg;
      r.bx = v.off;
      break;
    }
    case 0x30:
      r.ax = 0x1606;  // DOS 6.22
      r.bx = 0xFF00;  // OEM Microsoft
      r.cx = 0;
      break;
    case 0x2A:
    case 0x2C:
      DateTime(r);
      break;
    case 0x38:
      CountryInfo(r);
      break;
    case 0x44:
      IoCtl(r);
      break;
    case 0x52:
      r.es = layout::kDosDataSegment;
      r.bx = kListOfListsOffset;
      break;
    case 0x48:
      Allocate(r);
      break;
    case 0x49:
      Free(r);
      break;
    case 0x4A:
      Resize(r);
      break;
    case 0x4C:
      floppy_->CommitAll();  // the program's files are closed
      fs_->Sync();
      m_.Terminate(r.al());
    case 0x51:
    case 0x62:
      r.bx = layout::kPspSegment;
      break;
    default:
      if (!FileService(r)) SetError(r, doserr::kInvalidFunction);
      break;
  }
}

char Dos::CurrentDrive() const { return current_floppy_ ? current_floppy_ : fs_->CurrentDrive(); }

char Dos::DriveLetter(uint8_t number) const {
  return number == 0 ? CurrentDrive() : number <= 26 ? char('A' + number - 1) : 0;
}

uint8_t Dos::FloppyType(char letter) const {
  if (letter != 'A' && letter != 'B') return 0;
  return m_.Config().drive_type[letter - 'A'];
}

}  // namespace machine
