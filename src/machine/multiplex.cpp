#include "machine/multiplex.h"

#include "machine/bios.h"
#include "machine/machine.h"

namespace machine {

void Multiplex::Install() {
  InstallBiosVector(m_, 0x2F, [](Machine& m, Regs& r) { m.multiplex.Service(r); });
}

void Multiplex::Service(Regs& r) {
  switch (r.ax) {
    case 0x1681:
      critical_.push_back({true, m_.clock.Now()});
      break;
    case 0x1682:
      critical_.push_back({false, m_.clock.Now()});
      break;
    case 0x4300:
      if (m_.xms.Present()) r.set_al(0x80);
      break;
    case 0x4310:
      if (m_.xms.Present()) {
        FarPtr entry = m_.xms.Entry();
        r.es = entry.seg;
        r.bx = entry.off;
      }
      break;
    case 0x150B: {
      // The CD-ROM extension is there only when a CD-ROM drive is mounted;
      // without it BX stays as it was, not 0xADAD.
      bool any = false;
      for (const DosMount& mt : m_.dos.Config().mounts) any |= mt.kind == DosMount::Kind::kCdRom;
      const bool cd = r.cx < 26 && m_.dos.MountKind(char('A' + r.cx)) == DosMount::Kind::kCdRom;
      if (any) r.bx = 0xADAD;
      r.ax = cd ? 0x5AD8 : 0;
      break;
    }
    default:
      break;
  }
}

}  // namespace machine
