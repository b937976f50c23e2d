// Virtual time of DOS file work on a diskette: a 300 KB file written to an
// empty disk in A: and read back through INT 21h, in 32 KB pieces as a
// program's buffer would pass them. bound_ms is one revolution for every
// track the file's sectors lie on plus a step and the head settle between
// its cylinders (spin-up and the first recalibrate not counted);
// unskewed_bound_ms adds what a disk formatted without cylinder skew costs
// whatever the reader does: after a step sector 1 has passed the head, and
// comes round a revolution later. For comparison the same file goes
// through the FAT12 view as DOS on the virtual PC did it before: one sector
// per BIOS call, the FAT and the entry written at every write call.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/disk_formats.h"
#include "machine/diskette_sectors.h"
#include "machine/fat12_view.h"
#include "machine/floppy_drive.h"
#include "machine/machine.h"

namespace {

struct Format {
  const char* name;
  uint8_t cmos;  // drive type of the virtual PC
  int kb;        // mkfs.fat size
};

const Format kFormats[] = {{"720K", 3, 720}, {"1.44M", 4, 1440}, {"2.88M", 5, 2880}};
constexpr uint32_t kFileBytes = 300 * 1024;
constexpr uint32_t kPiece = 32 * 1024;
constexpr uint16_t kNameSeg = 0x3000, kDataSeg = 0x4000;

// One sector per BIOS call, as the view asked before it moved runs.
class SectorBySector : public machine::SectorDevice {
 public:
  explicit SectorBySector(machine::DisketteSectors& d) : d_(d) {}
  uint8_t ReadSector(uint32_t lba, uint8_t* out) override { return d_.ReadSector(lba, out); }
  uint8_t WriteSector(uint32_t lba, const uint8_t* in) override { return d_.WriteSector(lba, in); }
  bool MediaChanged() override { return d_.MediaChanged(); }
  void SetGeometry(uint16_t spt, uint16_t heads) override { d_.SetGeometry(spt, heads); }

 private:
  machine::DisketteSectors& d_;
};

struct Outcome {
  double write_ms = 0, read_ms = 0, bound_ms = 0, unskewed_bound_ms = 0;
  bool data_ok = false;
};

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> p(kFileBytes);
  for (uint32_t i = 0; i < kFileBytes; ++i) p[i] = uint8_t(i * 13 + i / 509);
  return p;
}

double Ms(machine::Nanos t) { return double(t) / 1e6; }

Outcome RunCase(const Format& f, bool runs, const std::string& image) {
  machine::MachineConfig config;
  config.drive_type[0] = f.cmos;
  config.drive_type[1] = 0;
  config.pacing = machine::Pacing::kWarp;
  machine::Machine m(config);
  std::string err;
  auto disk = machine::LoadDiskImage(image, &err);
  Outcome out;
  if (!disk) {
    std::fprintf(stderr, "%s: %s\n", f.name, err.c_str());
    return out;
  }
  m.Drive(0).Insert(std::move(disk));
  const std::vector<uint8_t> data = Pattern();
  std::vector<uint8_t> got(kFileBytes, 0);
  machine::DisketteSectors sectors(m, 0);
  SectorBySector single(sectors);
  machine::FatView view(single);
  // Mounted before the clock starts: spin-up and recalibrate are not the
  // transfer's.
  if (runs) {
    machine::Regs r;
    r.ax = 0x3600;
    r.dx = 1;
    m.Int(0x21, r);
  } else if (view.Mount() != 0) {
    return out;
  }

  auto dos = [&](uint16_t ax, uint16_t bx, uint16_t cx) {
    machine::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.ds = kNameSeg;
    r.dx = 0;
    if (ax >> 8 == 0x3F || ax >> 8 == 0x40) r.ds = kDataSeg;
    m.Int(0x21, r);
    return r;
  };
  const std::string name = "A:\\BENCH.BIN";
  m.memory.WriteBlock(platform::Linear(kNameSeg, 0), name.c_str(), name.size() + 1);

  machine::Nanos t0 = m.clock.Now();
  if (runs) {
    machine::Regs c = dos(0x3C00, 0, 0);
    if (c.carry) return out;
    for (uint32_t done = 0; done < kFileBytes; done += kPiece) {
      const uint32_t n = std::min(kPiece, kFileBytes - done);
      m.memory.WriteBlock(platform::Linear(kDataSeg, 0), data.data() + done, n);
      if (dos(0x4000, c.ax, uint16_t(n)).carry) return out;
    }
    dos(0x3E00, c.ax, 0);
  } else {
    machine::FatEntry file;
    if (view.Create("\\BENCH.BIN", 0, false, 0, 0, &file) != 0) return out;
    for (uint32_t done = 0; done < kFileBytes; done += kPiece) {
      uint32_t wrote = 0;
      if (view.Write(&file, done, data.data() + done, std::min(kPiece, kFileBytes - done), &wrote, 0, 0)) return out;
    }
  }
  out.write_ms = Ms(m.clock.Now() - t0);

  t0 = m.clock.Now();
  if (runs) {
    machine::Regs o = dos(0x3D00, 0, 0);
    if (o.carry) return out;
    for (uint32_t done = 0; done < kFileBytes; done += kPiece) {
      machine::Regs r = dos(0x3F00, o.ax, uint16_t(std::min(kPiece, kFileBytes - done)));
      if (r.carry) return out;
      m.memory.ReadBlock(platform::Linear(kDataSeg, 0), got.data() + done, r.ax);
    }
    dos(0x3E00, o.ax, 0);
  } else {
    machine::FatEntry file;
    if (view.Find("\\BENCH.BIN", &file) != 0) return out;
    for (uint32_t done = 0; done < kFileBytes; done += kPiece) {
      uint32_t read = 0;
      if (view.Read(file, done, got.data() + done, std::min(kPiece, kFileBytes - done), &read)) return out;
    }
  }
  out.read_ms = Ms(m.clock.Now() - t0);
  out.data_ok = got == data;

  // The file lies from the first data sector on (an empty disk fills first-fit).
  machine::FatView geometry(sectors);
  if (geometry.Mount() != 0) return out;
  const machine::Fat12Geometry& g = geometry.Geometry();
  const uint32_t first = g.data_sector, last = g.data_sector + (kFileBytes + 511) / 512 - 1;
  const uint32_t tracks = last / g.sectors_per_track - first / g.sectors_per_track + 1;
  const uint32_t per_cylinder = uint32_t(g.sectors_per_track) * g.heads;
  const uint32_t cylinders = last / per_cylinder - first / per_cylinder + 1;
  const double rev_ms = Ms(m.Drive(0).Revolution());
  // Step pulses as the BIOS's SPECIFY sets them at 500 kbit/s (3 ms), scaled with the rate.
  const double step_ms = f.cmos == 3 ? 6.0 : f.cmos == 5 ? 1.5 : 3.0;
  const double settle_ms = Ms(machine::FloppyDrive::kSettleTime);
  out.bound_ms = tracks * rev_ms + (cylinders - 1) * (step_ms + settle_ms);
  out.unskewed_bound_ms = (tracks + cylinders - 1) * rev_ms;
  return out;
}

}  // namespace

int main() {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  char dir[] = "/tmp/trevilon-bench-dos-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  int failures = 0;
  for (const Format& f : kFormats) {
    const std::string image = std::string(dir) + "/disk.img";
    const std::string make = "rm -f " + image + " && mkfs.fat -C " + image + " " + std::to_string(f.kb) + " >/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    double single_write = 0, single_read = 0;
    for (bool runs : {false, true}) {
      Outcome o = RunCase(f, runs, image);
      if (!o.data_ok) ++failures;
      const char* method = runs ? "dos" : "sector_calls_write_through";
      for (bool write : {true, false}) {
        const double ms = write ? o.write_ms : o.read_ms;
        std::printf(
            "case=%s_300K format=%s method=%s ms=%.0f bound_ms=%.0f ratio=%.2f unskewed_bound_ms=%.0f "
            "unskewed_ratio=%.2f data=%s",
            write ? "write" : "read", f.name, method, ms, o.bound_ms, o.bound_ms > 0 ? ms / o.bound_ms : 0.0,
            o.unskewed_bound_ms, o.unskewed_bound_ms > 0 ? ms / o.unskewed_bound_ms : 0.0,
            o.data_ok ? "exact" : "differs");
        const double before = write ? single_write : single_read;
        if (runs && ms > 0) std::printf(" gain=%.1f", before / ms);
        std::printf("\n");
        std::fflush(stdout);
      }
      if (!runs) {
        single_write = o.write_ms;
        single_read = o.read_ms;
      }
    }
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  return failures == 0 ? 0 : 1;
}
