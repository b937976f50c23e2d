// Virtual time of reading and writing whole disks through the track
// operations, against a bound of two revolutions per cylinder plus one step
// and the head settle between cylinders (spin-up and the first recalibrate
// not counted). Methods: whole cylinders from a start sector advanced by the
// skew, head by head from sector 1, and one READ DATA per track from sector
// 1 as a BIOS-style copier issues it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "frame/startup.h"
#include "machine/disk_formats.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "platform/memory.h"
#include "store/memory_manager.h"

namespace {

using namespace trevilon;

struct Format {
  const char* name;
  uint8_t cmos;  // drive type of the virtual PC
  uint8_t code;  // the program's drive-type code
  uint8_t cylinders;
  uint8_t sectors;
  uint8_t rate;
};

const Format kFormats[] = {
    {"360K", 1, 3, 40, 9, kRate250},   {"400K", 1, 3, 40, 10, kRate250},  {"720K", 3, 4, 80, 9, kRate250},
    {"800K", 3, 4, 80, 10, kRate250},  {"1.2M", 2, 5, 80, 15, kRate500},  {"1.28M", 2, 5, 80, 16, kRate500},
    {"1.44M", 4, 6, 80, 18, kRate500}, {"1.52M", 4, 6, 80, 19, kRate500}, {"2.88M", 5, 7, 80, 36, kRate1000},
    {"2.96M", 5, 7, 80, 37, kRate1000},
};

uint8_t Pattern(uint32_t i) { return uint8_t(i * 7 + (i >> 9) * 13 + 5); }

// One READ or WRITE DATA of one head from sector 1 to the end of the track,
// without the multi-track bit, as a BIOS services a whole-track request.
void BiosStyleTrack(uint8_t drive, uint8_t cylinder, uint8_t head) {
  const bool reading = DmaMode != kDmaModeWrite;
  const uint8_t cmd[9] = {uint8_t(reading ? 0x66 : 0x45), uint8_t(head * 4 + drive), cylinder, head, 1, 2,
                          TrackSectors, RwGap, 0xFF};
  for (int i = 0; i < 9; ++i) CommandBuffer[i + 1] = cmd[i];
  DmaSetup(uint16_t(head * TrackSectors * 512), uint16_t(TrackSectors * 512));
  IrqArrived = 0;
  FdcSendCommand(9);
  if (FdcStatus != kFdcOk) return;
  if (!WaitForInterrupt()) {
    FdcStatus = kFdcTimeout;
    return;
  }
  FdcReadResult(7);
  if (FdcStatus == kFdcOk && (ResultBuffer[1] & 0xC0)) FdcStatus = kFdcError;
}

struct Outcome {
  double virtual_ms = 0, bound_ms = 0;
  int failed_cylinders = 0;
  uint8_t first_error = 0;
  bool data_ok = true;
};

Outcome RunCase(const Format& f, bool write, const std::string& method, uint8_t skew) {
  machine::MachineConfig config;
  config.drive_type[0] = f.cmos;
  config.drive_type[1] = 0;
  config.pacing = machine::Pacing::kWarp;
  machine::Machine m(config);
  platform::SetBackend(&m);
  ResetProgramState();

  const uint32_t track_bytes = uint32_t(f.sectors) * 512, cyl_bytes = 2 * track_bytes;
  const uint32_t bytes = f.cylinders * cyl_bytes;
  std::vector<uint8_t> pattern(bytes);
  for (uint32_t i = 0; i < bytes; ++i) pattern[i] = Pattern(i);
  std::string err;
  auto disk = machine::DiskFromRaw(write ? std::vector<uint8_t>(bytes, 0) : pattern, &err);
  Outcome out;
  if (!disk) {
    std::fprintf(stderr, "%s: %s\n", f.name, err.c_str());
    out.data_ok = false;
    platform::SetBackend(nullptr);
    return out;
  }
  m.Drive(0).Insert(std::move(disk));

  SaveInterruptVectors();
  InstallHooks();
  AllocateBuffers();
  SwapTrackBuffers();
  DriveType[0] = f.code;
  SourceDrive = TargetDrive = 0;
  SourceSectors = TargetSectors = f.sectors;
  SourceCylinders = TargetCylinders = f.cylinders;
  SourceDataRate = TargetDataRate = f.rate;
  SkewAdvance = skew;
  PrepareDrive(0, 0, 500, 0);
  SelectDriveFormat(0);

  const machine::Nanos t0 = m.clock.Now();
  StartSector = 1;
  if (method == "cylinder") StartSector = FdcReadId(0, 0) ? ResultBuffer[6] : 1;
  std::vector<uint8_t> got(bytes, 0);
  for (uint8_t c = 0; c < f.cylinders; ++c) {
    if (c > 0) FdcSeek(0, c);
    DmaMode = write ? kDmaModeWrite : kDmaModeRead;
    if (write) platform::WriteMemory(DmaBuffer, 0, pattern.data() + c * cyl_bytes, cyl_bytes);
    else platform::FillMemory(DmaBuffer, 0, 0, cyl_bytes);
    uint8_t status = 0;
    if (method == "cylinder") {
      StartSector = AdvanceSector(StartSector, skew, f.sectors);
      TransferCylinder(0, c);
      status = FdcStatus;
    } else {
      for (uint8_t head = 0; head < 2; ++head) {
        StartSector = 1;
        if (method == "track") TransferTrack(0, c, head);
        else BiosStyleTrack(0, c, head);
        if (FdcStatus != kFdcOk && status == 0) status = FdcStatus;
      }
    }
    if (status != 0) {
      FdcStatus = status;
      if (out.failed_cylinders++ == 0) out.first_error = DiskErrorCode();
    }
    if (!write) platform::ReadMemory(DmaBuffer, 0, got.data() + c * cyl_bytes, cyl_bytes);
  }
  out.virtual_ms = double(m.clock.Now() - t0) / 1e6;
  if (write) got = machine::DiskToRaw(*m.Drive(0).Medium(), *machine::RawGeometryForSize(bytes));
  out.data_ok = got == pattern;

  // Step pulses at the SPECIFY rate scaled with the data rate (3 ms at
  // 500 kbit/s), one per cylinder, then the drive's settle.
  const double rev_ms = double(m.Drive(0).Revolution()) / 1e6;
  const double step_ms = 3.0 * 500000.0 / double(machine::RateBitsPerSecond(f.rate));
  const double settle_ms = double(machine::FloppyDrive::kSettleTime) / 1e6;
  out.bound_ms = f.cylinders * 2 * rev_ms + (f.cylinders - 1) * (step_ms + settle_ms);

  RestoreInterruptVectors();
  platform::SetBackend(nullptr);
  return out;
}

}  // namespace

int main() {
  for (const Format& f : kFormats) {
    for (bool write : {false, true}) {
      // The cylinder method at each disk speed: /+, normal and /-.
      struct Method {
        const char* name;
        uint8_t skew;
        const char* speed;
      } methods[] = {{"cylinder", 2, "/+"}, {"cylinder", 3, "normal"}, {"cylinder", 4, "/-"}, {"track", 0, "-"},
                     {"bios", 0, "-"}};
      double best = 0;
      for (const Method& me : methods) {
        Outcome o = RunCase(f, write, me.name, me.skew);
        double ratio = o.bound_ms > 0 ? o.virtual_ms / o.bound_ms : 0;
        if (std::string(me.name) == "cylinder" && (best == 0 || ratio < best)) best = ratio;
        std::printf(
            "format=%s pass=%s method=%s speed=%s skew=%u virtual_ms=%.0f bound_ms=%.0f ratio=%.3f "
            "failed_cylinders=%d first_error=0x%02X data=%s\n",
            f.name, write ? "write" : "read", me.name, me.speed, me.skew, o.virtual_ms, o.bound_ms, ratio,
            o.failed_cylinders,
            o.first_error, o.data_ok ? "exact" : "differs");
        std::fflush(stdout);
      }
      std::printf("format=%s pass=%s best_cylinder_ratio=%.3f goal=1.06 %s\n", f.name, write ? "write" : "read", best,
                  best <= 1.06 ? "met" : "missed");
    }
  }
  return 0;
}
