// File, directory and drive functions of INT 21h over the host directories
// (HostFs): names are read from the program's memory, results written back.
#include "machine/dos.h"

#include <algorithm>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "machine/dos_floppy.h"
#include "machine/dos_internal.h"
#include "machine/hostfs.h"
#include "machine/layout.h"
#include "machine/machine.h"
#include "platform/dos_limits.h"

namespace machine {

using namespace dos_internal;

namespace {

constexpr size_t kMaxName = platform::dos::kPathChars;

// Reads the ASCIIZ name a program passes at seg:off; false when it runs
// past kMaxName characters.
bool ReadName(const Memory& mem, uint16_t seg, uint16_t off, std::string* out) {
  out->clear();
  for (size_t i = 0; i <= kMaxName; ++i) {
    char c = char(mem.Read8(platform::Linear(seg, uint16_t(off + i))));
    if (!c) return true;
    out->push_back(c);
  }
  return false;
}

// Find first / find next: `step` works on the DTA at `at`, which is written
// back when it found something.
template <typename Step>
void SearchInDta(Memory& mem, uint32_t at, Regs& r, Step step) {
  Dta dta{};
  mem.ReadBlock(at, dta.data(), dta.size());
  uint16_t e = step(&dta);
  if (!e) {
    mem.WriteBlock(at, dta.data(), dta.size());
    r.ax = 0;
  }
  Finish(r, e);
}

// Function 42h: the new position in DX:AX.
void FinishSeek(Regs& r, uint16_t error, uint32_t position) {
  if (!error) {
    r.ax = uint16_t(position);
    r.dx = uint16_t(position >> 16);
  }
  Finish(r, error);
}

// The DOS date and time words of local seconds since 1970-01-01.
void DosStamp(int64_t seconds, uint16_t* date, uint16_t* time) {
  std::time_t t = std::time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int year = std::clamp(tm.tm_year + 1900, 1980, 2107) - 1980;
  *date = uint16_t(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

// Function 47h: the directory (at most 63 characters) at DS:SI.
void FinishCurrentDir(Memory& mem, Regs& r, uint16_t error, std::string cwd) {
  if (!error) {
    cwd.resize(std::min<size_t>(cwd.size(), 63));
    mem.WriteBlock(platform::Linear(r.ds, r.si), cwd.c_str(), cwd.size() + 1);
    r.ax = 0x0100;
  }
  Finish(r, error);
}

}  // namespace

// INT 21h on the virtual diskettes, one handler a function group; each
// answers false for a function or a drive that is not its own.
bool Dos::FloppyService(Regs& r) {
  return FloppyDriveService(r) || FloppyHandleService(r) || FloppyPathService(r);
}

// Disk space and the current directory of a diskette drive.
bool Dos::FloppyDriveService(Regs& r) {
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x1B:
    case 0x1C:
    case 0x36: {
      char l = r.ah() == 0x1B ? CurrentDrive() : DriveLetter(r.dl());
      if (!floppy_->IsFloppy(l)) return false;
      uint8_t spc = 0;
      uint32_t free_clusters = 0, clusters = 0;
      if (!floppy_->Space(l, &spc, &free_clusters, &clusters)) {
        if (r.ah() == 0x36) r.ax = 0xFFFF;
        else r.set_al(0xFF);  // 1Bh and 1Ch
        return true;
      }
      if (r.ah() == 0x36) {
        r.ax = spc;
        r.bx = uint16_t(free_clusters);
        r.cx = 512;
        r.dx = uint16_t(clusters);
      } else {  // 1Bh and 1Ch
        r.set_al(spc);
        r.cx = 512;
        r.dx = uint16_t(clusters);
        r.ds = layout::kDosDataSegment;
        r.bx = uint16_t(kMediaIdOffset + (l - 'A'));
      }
      return true;
    }
    case 0x47: {
      char l = DriveLetter(r.dl());
      if (!floppy_->IsFloppy(l)) return false;
      std::string cwd;
      uint16_t e = floppy_->GetCurrentDir(l, &cwd);
      FinishCurrentDir(mem, r, e, cwd);
      return true;
    }
    default:
      return false;
  }
}

// Reads, writes, seeks, stamps and closes of an open diskette file.
bool Dos::FloppyHandleService(Regs& r) {
  Memory& mem = m_.memory;
  uint16_t date = 0, time = 0;
  DosStamp(start_seconds_ + int64_t(m_.clock.Now() / kSecond), &date, &time);
  switch (r.ah()) {
    case 0x3E:
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      Finish(r, floppy_->Close(r.bx));
      return true;
    case 0x68:  // commit
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      Finish(r, floppy_->Commit(r.bx));
      return true;
    case 0x3F: {
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      std::span<uint8_t> buf = IoBuffer(r.cx);
      uint32_t done = 0;
      uint16_t e = floppy_->Read(r.bx, buf.data(), r.cx, &done);
      if (!e) {
        mem.WriteBlock(platform::Linear(r.ds, r.dx), buf.data(), done);
        r.ax = uint16_t(done);
      }
      Finish(r, e);
      return true;
    }
    case 0x40: {
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      std::span<uint8_t> buf = IoBuffer(r.cx);
      mem.ReadBlock(platform::Linear(r.ds, r.dx), buf.data(), buf.size());
      uint32_t done = 0;
      uint16_t e = floppy_->Write(r.bx, buf.data(), r.cx, &done, date, time);
      if (!e) r.ax = uint16_t(done);
      Finish(r, e);
      return true;
    }
    case 0x57: {
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      if (r.al() > 1) {
        SetError(r, doserr::kInvalidFunction);
        return true;
      }
      uint16_t d = r.dx, t = r.cx;
      uint16_t e = floppy_->FileStamp(r.bx, r.al() == 1, &d, &t);
      if (!e && r.al() == 0) {
        r.cx = t;
        r.dx = d;
      }
      Finish(r, e);
      return true;
    }
    case 0x42: {
      if (!FloppyDos::IsFloppyHandle(r.bx)) return false;
      uint32_t pos = 0;
      uint16_t e = floppy_->Seek(r.bx, r.al(), int32_t(uint32_t(r.cx) << 16 | r.dx), &pos);
      FinishSeek(r, e, pos);
      return true;
    }
    default:
      return false;
  }
}

// Opening, making, naming, searching and removing by a path on a diskette.
bool Dos::FloppyPathService(Regs& r) {
  Memory& mem = m_.memory;
  uint16_t date = 0, time = 0;
  DosStamp(start_seconds_ + int64_t(m_.clock.Now() / kSecond), &date, &time);
  std::string name;
  // A path without a drive is on the current drive.
  auto qualified = [this](std::string* path) {
    if (current_floppy_ && !FloppyDos::DriveOf(*path)) *path = std::string{current_floppy_, ':'} + *path;
  };
  auto on_floppy = [&](uint16_t seg, uint16_t off) {
    if (!ReadName(mem, seg, off, &name)) return false;
    qualified(&name);
    return floppy_->IsFloppy(FloppyDos::DriveOf(name));
  };
  switch (r.ah()) {
    case 0x3D: {
      if (!on_floppy(r.ds, r.dx)) return false;
      uint16_t h = 0;
      uint16_t e = floppy_->Open(name, uint8_t(r.al() & 0x07), &h);
      if (!e) r.ax = h;
      Finish(r, e);
      return true;
    }
    case 0x3C:
    case 0x5B: {
      if (!on_floppy(r.ds, r.dx)) return false;
      uint16_t h = 0;
      uint16_t e = floppy_->Create(name, r.cx, r.ah() == 0x5B, date, time, &h);
      if (!e) r.ax = h;
      Finish(r, e);
      return true;
    }
    case 0x39:
      if (!on_floppy(r.ds, r.dx)) return false;
      Finish(r, floppy_->MakeDir(name, date, time));
      return true;
    case 0x3A:
      if (!on_floppy(r.ds, r.dx)) return false;
      Finish(r, floppy_->RemoveDir(name));
      return true;
    case 0x3B:
      if (!on_floppy(r.ds, r.dx)) return false;
      Finish(r, floppy_->ChangeDir(name));
      return true;
    case 0x56: {
      if (!on_floppy(r.ds, r.dx)) return false;
      std::string to;
      if (!ReadName(mem, r.es, r.di, &to)) {
        SetError(r, doserr::kPathNotFound);
        return true;
      }
      qualified(&to);
      Finish(r, floppy_->Rename(name, to));
      return true;
    }
    case 0x43: {
      if (!on_floppy(r.ds, r.dx)) return false;
      if (r.al() == 1) {
        Finish(r, floppy_->SetAttributes(name, r.cx));
        return true;
      }
      if (r.al() != 0) {
        SetError(r, doserr::kInvalidFunction);
        return true;
      }
      uint16_t attr = 0;
      uint16_t e = floppy_->GetAttributes(name, &attr);
      if (!e) r.cx = r.ax = attr;
      Finish(r, e);
      return true;
    }
    case 0x4E:
      if (!on_floppy(r.ds, r.dx)) return false;
      SearchInDta(mem, platform::Linear(dta_seg_, dta_off_), r,
                  [&](Dta* dta) { return floppy_->FindFirst(name, r.cl(), dta); });
      return true;
    case 0x4F: {
      const uint8_t drive = mem.Read8(platform::Linear(dta_seg_, dta_off_));
      if (drive == 0 || !floppy_->IsFloppy(char('A' + drive - 1))) return false;
      SearchInDta(mem, platform::Linear(dta_seg_, dta_off_), r, [&](Dta* dta) { return floppy_->FindNext(dta); });
      return true;
    }
    case 0x41:
      if (!on_floppy(r.ds, r.dx)) return false;
      Finish(r, floppy_->Delete(name));
      return true;
    default:
      return false;
  }
}

// INT 21h on the host directories, after the diskettes: one handler a
// function group, each false for a function not its own.
bool Dos::FileService(Regs& r) {
  if (FloppyService(r)) return true;
  return HostDriveService(r) || HostHandleService(r) || HostPathService(r);
}

// Selecting a drive, disk space and the current directory.
bool Dos::HostDriveService(Regs& r) {
  Memory& mem = m_.memory;
  switch (r.ah()) {
    case 0x0E: {  // select drive; AL = number of drive letters
      const char wanted = r.dl() < 26 ? char('A' + r.dl()) : 0;
      if (floppy_->IsFloppy(wanted)) {
        current_floppy_ = wanted;  // selecting touches no disk
      } else if (wanted && fs_->SetCurrentDrive(wanted)) {
        current_floppy_ = 0;
        config_.current_drive = fs_->CurrentDrive();
      }
      char last = fs_->LastDrive();
      r.set_al(uint8_t(std::max(5, last ? last - 'A' + 1 : 0)));
      return true;
    }
    case 0x1B:
    case 0x1C: {  // allocation information
      char l = r.ah() == 0x1B ? CurrentDrive() : DriveLetter(r.dl());
      uint64_t free_bytes, total_bytes;
      if (!l || !fs_->SpaceOf(l, &free_bytes, &total_bytes)) {
        r.set_al(0xFF);
        return true;
      }
      r.set_al(kHostSectorsPerCluster);
      r.cx = kHostBytesPerSector;
      r.dx = HostClusters(total_bytes);
      r.ds = layout::kDosDataSegment;
      r.bx = uint16_t(kMediaIdOffset + (l - 'A'));
      return true;
    }
    case 0x36: {  // free space
      char l = DriveLetter(r.dl());
      uint64_t free_bytes, total_bytes;
      if (!l || !fs_->SpaceOf(l, &free_bytes, &total_bytes)) {
        r.ax = 0xFFFF;
        return true;
      }
      r.ax = kHostSectorsPerCluster;
      r.bx = HostClusters(free_bytes);
      r.cx = kHostBytesPerSector;
      r.dx = HostClusters(total_bytes);
      return true;
    }
    case 0x47: {
      std::string cwd;
      char l = DriveLetter(r.dl());
      uint16_t e = l ? fs_->CurrentDir(l, &cwd) : doserr::kInvalidDrive;
      FinishCurrentDir(mem, r, e, cwd);
      return true;
    }
    default:
      return false;
  }
}

// Reads, writes, seeks and closes of an open handle.
bool Dos::HostHandleService(Regs& r) {
  Memory& mem = m_.memory;
  using Kind = HostFs::HandleKind;
  switch (r.ah()) {
    case 0x3E:
      Finish(r, fs_->Close(r.bx));
      return true;
    case 0x68:  // commit: what is held back goes to the host
      Finish(r, fs_->Commit(r.bx));
      return true;
    case 0x3F: {
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) {
        SetError(r, doserr::kInvalidHandle);
      } else if (k != Kind::kFile) {
        r.ax = 0;  // no console input here: end of file
        Ok(r);
      } else {
        // Straight into the program's memory unless the buffer wraps.
        const uint32_t at = platform::Linear(r.ds, r.dx);
        uint8_t* direct = mem.Span(at, r.cx);
        std::span<uint8_t> buf = direct ? std::span<uint8_t>(direct, r.cx) : IoBuffer(r.cx);
        size_t done = 0;
        uint16_t e = fs_->Read(r.bx, buf.data(), buf.size(), &done);
        if (!e) {
          if (!direct) mem.WriteBlock(at, buf.data(), done);
          r.ax = uint16_t(done);
        }
        Finish(r, e);
      }
      return true;
    }
    case 0x40: {
      Kind k = fs_->Kind(r.bx);
      if (k == Kind::kFree) {
        SetError(r, doserr::kInvalidHandle);
        return true;
      }
      const uint32_t at = platform::Linear(r.ds, r.dx);
      uint8_t* direct = mem.Span(at, r.cx);
      std::span<uint8_t> buf = direct ? std::span<uint8_t>(direct, r.cx) : IoBuffer(r.cx);
      if (!direct) mem.ReadBlock(at, buf.data(), buf.size());
      if (k == Kind::kFile) {
        size_t done = 0;
        uint16_t e = fs_->Write(r.bx, buf.data(), buf.size(), &done);
        if (!e) r.ax = uint16_t(done);
        Finish(r, e);
      } else {
        if (k == Kind::kConsole) WriteConsole(std::string(buf.begin(), buf.end()));
        r.ax = r.cx;
        Ok(r);
      }
      return true;
    }
    case 0x42: {
      uint32_t pos = 0;
      uint16_t e = fs_->Seek(r.bx, r.al(), int32_t(uint32_t(r.cx) << 16 | r.dx), &pos);
      FinishSeek(r, e, pos);
      return true;
    }
    default:
      return false;
  }
}

// Opening, making, naming, searching and removing by a path.
bool Dos::HostPathService(Regs& r) {
  Memory& mem = m_.memory;
  std::string name, name2;
  auto path = [&](uint16_t seg, uint16_t off, std::string* out) {
    if (ReadName(mem, seg, off, out)) return true;
    SetError(r, doserr::kPathNotFound);
    return false;
  };
  switch (r.ah()) {
    case 0x39:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->MakeDir(name));
      return true;
    case 0x3A:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->RemoveDir(name));
      return true;
    case 0x3B:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->ChangeDir(name));
      return true;
    case 0x3C:
    case 0x5B:
    case 0x3D: {
      if (!path(r.ds, r.dx, &name)) return true;
      uint16_t h = 0;
      uint16_t e = r.ah() == 0x3D ? fs_->Open(name, uint8_t(r.al() & 0x07), &h)
                                  : fs_->Create(name, r.cx, r.ah() == 0x5B, &h);
      if (!e) r.ax = h;
      Finish(r, e);
      return true;
    }
    case 0x5A: {
      // The name is put behind the directory in the caller's buffer, which
      // has room for it.
      if (!path(r.ds, r.dx, &name)) return true;
      uint16_t h = 0;
      std::string made;
      uint16_t e = fs_->CreateUnique(name, r.cx, &h, &made);
      if (!e) {
        const std::string full = name + made;
        mem.WriteBlock(platform::Linear(r.ds, r.dx), full.c_str(), full.size() + 1);
        r.ax = h;
      }
      Finish(r, e);
      return true;
    }
    case 0x41:
      if (path(r.ds, r.dx, &name)) Finish(r, fs_->Delete(name));
      return true;
    case 0x43: {
      if (r.al() > 1) {
        SetError(r, doserr::kInvalidFunction);
        return true;
      }
      if (!path(r.ds, r.dx, &name)) return true;
      if (r.al() == 0) {
        uint16_t attr = 0;
        uint16_t e = fs_->GetAttributes(name, &attr);
        if (!e) r.cx = r.ax = attr;
        Finish(r, e);
      } else {
        Finish(r, fs_->SetAttributes(name, r.cx));
      }
      return true;
    }
    case 0x4E:
      if (!path(r.ds, r.dx, &name)) return true;
      SearchInDta(mem, platform::Linear(dta_seg_, dta_off_), r,
                  [&](Dta* dta) { return fs_->FindFirst(name, r.cl(), dta); });
      return true;
    case 0x4F:
      SearchInDta(mem, platform::Linear(dta_seg_, dta_off_), r, [&](Dta* dta) { return fs_->FindNext(dta); });
      return true;
    case 0x56:
      if (path(r.ds, r.dx, &name) && path(r.es, r.di, &name2)) Finish(r, fs_->Rename(name, name2));
      return true;
    default:
      return false;
  }
}

}  // namespace machine
