#include "machine/bios_disk.h"

#include <algorithm>

#include "machine/bios.h"
#include "machine/dma8237.h"
#include "machine/fdc82077.h"
#include "machine/layout.h"
#include "machine/machine.h"

namespace machine {

namespace {
// The diskette parameter table a BIOS points INT 1Eh at (1.44 MB values).
constexpr uint8_t kParameterTable[11] = {0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
constexpr uint16_t kParameterTableOffset = 0xEFC7;  // where AT BIOSes keep it
// Bytes of the table a transfer uses (programs may point INT 1Eh elsewhere).
constexpr uint8_t kDptMotorOff = 2;  // timer ticks the motor stays on after an operation
constexpr uint8_t kDptSizeCode = 3;
constexpr uint8_t kDptGapLength = 5;
constexpr uint8_t kDptDataLength = 6;

// 0040:003E: bit 7 the diskette interrupt arrived, bits 0-3 drive recalibrated.
constexpr uint8_t kInterruptSeen = 0x80;
// 0040:0090 + drive: the media state.
constexpr uint8_t kMediaRateShift = 6;
constexpr uint8_t kMediaDoubleStep = 0x20;
constexpr uint8_t kMediaEstablished = 0x10;
constexpr uint8_t kMediaStateKnown = 0x07;  // "media and drive established" in the low bits

// How long a BIOS waits for the controller to interrupt.
constexpr Nanos kInterruptTimeout = 2 * kSecond;

// Data rates to try for a drive's media, most likely first (the CCR codes).
std::initializer_list<uint8_t> RatesFor(uint8_t cmos_type) {
  static constexpr std::initializer_list<uint8_t> k360 = {kRate250};
  static constexpr std::initializer_list<uint8_t> k1200 = {kRate500, kRate300};
  static constexpr std::initializer_list<uint8_t> k1440 = {kRate500, kRate250};
  static constexpr std::initializer_list<uint8_t> k2880 = {kRate1000, kRate500, kRate250};
  switch (cmos_type) {
    case 1:
    case 3: return k360;
    case 2: return k1200;
    case 5: return k2880;
    default: return k1440;
  }
}
}  // namespace

uint8_t DisketteBios::SectorsPerTrack(uint8_t t) {
  switch (t) {
    case 1: return 9;
    case 2: return 15;
    case 3: return 9;
    case 4: return 18;
    case 5: return 36;
    default: return 0;
  }
}

uint8_t DisketteBios::LastCylinder(uint8_t t) { return t == 1 ? 39 : (t >= 2 && t <= 5 ? 79 : 0); }

void DisketteBios::Install() {
  m_.memory.WriteBlock(platform::Linear(layout::kBiosRomSegment, kParameterTableOffset), kParameterTable,
                       sizeof kParameterTable);
  m_.cpu.SetVector(0x1E, FarPtr{kParameterTableOffset, layout::kBiosRomSegment});
  InstallBiosVector(m_, 0x13, [](Machine& m, Regs& r) { m.diskette_bios.Service(r); });
}

bool DisketteBios::SendByte(uint8_t v) {
  for (int i = 0; i < 10000; ++i) {
    uint8_t msr = m_.In(fdc::kPortMsr);
    if (msr == 0xFF) return false;  // nothing answers at the controller's ports
    if ((msr & (fdc::kMsrRqm | fdc::kMsrDio)) == fdc::kMsrRqm) {
      m_.Out(fdc::kPortFifo, v);
      return true;
    }
  }
  return false;
}

bool DisketteBios::ReadByte(uint8_t* v) {
  for (int i = 0; i < 10000; ++i) {
    uint8_t msr = m_.In(fdc::kPortMsr);
    if (msr == 0xFF) return false;
    if ((msr & (fdc::kMsrRqm | fdc::kMsrDio)) == (fdc::kMsrRqm | fdc::kMsrDio)) {
      *v = m_.In(fdc::kPortFifo);
      return true;
    }
  }
  return false;
}

bool DisketteBios::Send(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (!SendByte(b)) return false;
  return true;
}

bool DisketteBios::WaitInterrupt() {
  Memory& mem = m_.memory;
  m_.EnableInterrupts();
  Nanos until = m_.clock.Now() + kInterruptTimeout;
  while (!(mem.Read8(bda::kDisketteRecal) & kInterruptSeen) && m_.clock.Now() < until) m_.Idle();
  uint8_t recal = mem.Read8(bda::kDisketteRecal);
  mem.Write8(bda::kDisketteRecal, recal & ~kInterruptSeen);
  return recal & kInterruptSeen;
}

bool DisketteBios::SenseSeekEnd() {
  uint8_t st0 = 0, pcn = 0;
  if (!SendByte(fdc::kCmdSenseInterruptStatus) || !ReadByte(&st0) || !ReadByte(&pcn)) return false;
  return (st0 & (fdc::kSt0IcInvalid | fdc::kSt0IcAbnormal | fdc::kSt0Ec)) == 0 && (st0 & fdc::kSt0Se);
}

void DisketteBios::MotorOn(uint8_t drive) {
  Memory& mem = m_.memory;
  mem.Write8(bda::kMotorCountdown, 0xFF);  // not while the operation runs
  mem.Write8(bda::kDisketteMotor, uint8_t((mem.Read8(bda::kDisketteMotor) & 0xF0) | (1u << drive)));
  m_.Out(fdc::kPortDor, uint8_t(fdc::DorMotor(drive) | fdc::kDorDmaGate | fdc::kDorNotReset | drive));
}

uint8_t DisketteBios::ResetController() {
  Memory& mem = m_.memory;
  uint8_t motors = mem.Read8(bda::kDisketteMotor) & 0x0F;
  mem.Write8(bda::kDisketteRecal, mem.Read8(bda::kDisketteRecal) & 0x70);  // every drive to recalibrate
  m_.Out(fdc::kPortDor, uint8_t(motors * fdc::kDorMotor0 | fdc::kDorDmaGate));  // reset pulse, DMA gate kept
  m_.IoDelay();
  m_.Out(fdc::kPortDor, uint8_t(motors * fdc::kDorMotor0 | fdc::kDorDmaGate | fdc::kDorNotReset));
  if (m_.In(fdc::kPortMsr) == 0xFF) return diskstatus::kOk;  // nothing answers at the controller's ports
  // The reset ends with one interrupt for the four drive statuses.
  if (!WaitInterrupt()) return diskstatus::kTimeout;
  for (int unit = 0; unit < 4; ++unit) {
    uint8_t st0 = 0, cyl = 0;
    if (!SendByte(fdc::kCmdSenseInterruptStatus) || !ReadByte(&st0) || !ReadByte(&cyl)) return diskstatus::kController;
  }
  if (!Send({fdc::kCmdSpecify, kParameterTable[0], kParameterTable[1]})) return diskstatus::kController;
  return diskstatus::kOk;
}

uint8_t DisketteBios::Recalibrate(uint8_t drive) {
  Memory& mem = m_.memory;
  if (mem.Read8(bda::kDisketteRecal) & (1u << drive)) return diskstatus::kOk;
  // Two tries: one recalibrate gives up after 79 steps, more than an
  // 80-track drive may need from its stop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Send({fdc::kCmdRecalibrate, drive})) return diskstatus::kController;
    if (!WaitInterrupt()) return diskstatus::kTimeout;
    if (SenseSeekEnd()) {
      mem.Write8(bda::kDisketteRecal, uint8_t(mem.Read8(bda::kDisketteRecal) | (1u << drive)));
      mem.Write8(bda::kCurrentCylinder + drive, 0);
      return diskstatus::kOk;
    }
  }
  return diskstatus::kSeekFailed;
}

uint8_t DisketteBios::CheckChangeLine(uint8_t drive) {
  if (!(m_.In(fdc::kPortDir) & fdc::kDirDiskChange)) return diskstatus::kOk;
  // The medium may be another: find its rate again. A step with a disk in
  // clears the line: seek to cylinder 1 and back to 0.
  Memory& mem = m_.memory;
  mem.Write8(bda::kMediaState + drive, 0);
  uint8_t status = Recalibrate(drive);
  if (status == diskstatus::kOk) status = SeekTo(drive, 1);
  if (status == diskstatus::kOk) status = SeekTo(drive, 0);
  if (status != diskstatus::kOk) return status;
  return (m_.In(fdc::kPortDir) & fdc::kDirDiskChange) ? diskstatus::kTimeout : diskstatus::kMediaChanged;
}

uint8_t DisketteBios::SeekTo(uint8_t drive, uint8_t cylinder) {
  Memory& mem = m_.memory;
  const bool double_step = mem.Read8(bda::kMediaState + drive) & kMediaDoubleStep;
  const uint8_t physical = uint8_t(double_step ? cylinder * 2 : cylinder);
  if (mem.Read8(bda::kCurrentCylinder + drive) == physical) return diskstatus::kOk;
  if (!Send({fdc::kCmdSeek, drive, physical})) return diskstatus::kController;
  if (!WaitInterrupt()) return diskstatus::kTimeout;
  if (!SenseSeekEnd()) return diskstatus::kSeekFailed;
  mem.Write8(bda::kCurrentCylinder + drive, physical);
  return diskstatus::kOk;
}

uint8_t DisketteBios::StatusOf(const uint8_t* res) {
  if ((res[0] & (fdc::kSt0IcInvalid | fdc::kSt0IcAbnormal)) == fdc::kSt0IcNormal) return diskstatus::kOk;
  const uint8_t st1 = res[1], st2 = res[2];
  if (st1 & fdc::kSt1Nw) return diskstatus::kWriteProtected;
  if (st1 & fdc::kSt1Or) return diskstatus::kDmaOverrun;
  if (st1 & fdc::kSt1De) return diskstatus::kCrc;
  if ((st1 & (fdc::kSt1Nd | fdc::kSt1En)) || (st2 & (fdc::kSt2Wc | fdc::kSt2Bc))) return diskstatus::kSectorNotFound;
  if (st1 & fdc::kSt1Ma) return diskstatus::kAddressMark;
  return diskstatus::kController;
}

uint8_t DisketteBios::SetRate(uint8_t drive, uint8_t rate) {
  m_.Out(fdc::kPortCcr, rate);
  // 2.88 MB media are recorded perpendicularly: the controller must use the
  // long gap 2 for that drive at 1 Mbit/s.
  // Sent every time: the program may have changed the setting meanwhile.
  const uint8_t bit = uint8_t(1u << drive);
  perpendicular_ = rate == kRate1000 ? uint8_t(perpendicular_ | bit) : uint8_t(perpendicular_ & ~bit);
  return Send({fdc::kCmdPerpendicularMode, uint8_t(fdc::kPerpOw | perpendicular_ << fdc::kPerpDrivesShift)})
             ? diskstatus::kOk
             : diskstatus::kController;
}

uint8_t DisketteBios::EstablishMedia(uint8_t drive) {
  Memory& mem = m_.memory;
  const uint8_t state = mem.Read8(bda::kMediaState + drive);
  if (state & kMediaEstablished) return SetRate(drive, uint8_t(state >> kMediaRateShift));
  const uint8_t type = m_.Config().drive_type[drive];
  uint8_t status = diskstatus::kAddressMark;
  for (uint8_t rate : RatesFor(type)) {
    if (SetRate(drive, rate) != diskstatus::kOk) return diskstatus::kController;
    if (!Send({uint8_t(fdc::kCmdReadId | fdc::kFlagMfm), drive})) return diskstatus::kController;
    if (!WaitInterrupt()) {
      ResetController();
      return diskstatus::kTimeout;  // nothing turns: no disk
    }
    uint8_t res[7];
    for (uint8_t& b : res)
      if (!ReadByte(&b)) return diskstatus::kController;
    status = StatusOf(res);
    if (status != diskstatus::kOk) continue;
    // A 360 KB disk in a 1.2 MB drive: 40 tracks at 300 kbit/s, two steps each.
    bool double_step = type == 2 && rate == kRate300;
    mem.Write8(bda::kMediaState + drive, uint8_t(rate << kMediaRateShift | kMediaEstablished | kMediaStateKnown |
                                                 (double_step ? kMediaDoubleStep : 0)));
    return diskstatus::kOk;
  }
  return status;
}

void DisketteBios::Transfer(Regs& r) {
  Memory& mem = m_.memory;
  const uint8_t fn = r.ah(), drive = r.dl(), count = r.al();
  const uint8_t cylinder = r.ch(), sector = r.cl() & 0x3F, head = r.dh() & 1;
  FarPtr table = m_.cpu.Vector(0x1E);
  auto dpt = [&](uint8_t i) { return mem.Read8(platform::Linear(table.seg, uint16_t(table.off + i))); };
  const uint8_t n = dpt(kDptSizeCode);
  const uint32_t bytes = uint32_t(count) << (7 + std::min<uint8_t>(n, 7));
  const uint32_t linear = platform::Linear(r.es, r.bx);
  uint8_t status = diskstatus::kOk;
  uint8_t done = 0;
  if (drive > 1 || m_.Config().drive_type[drive] == 0 || count == 0 || sector == 0) {
    status = diskstatus::kBadCommand;
  } else if (fn != diskfn::kVerify && (linear & 0xFFFF) + bytes > 0x10000) {
    status = diskstatus::kDmaBoundary;  // the 8237 cannot cross a 64 KiB page
  } else {
    // A controller still held in reset (nothing has used it since power-on)
    // is brought up first, as the power-on test of a BIOS would have.
    if (!(m_.In(fdc::kPortDor) & fdc::kDorNotReset)) status = ResetController();
    MotorOn(drive);
    if (status == diskstatus::kOk) status = CheckChangeLine(drive);
    if (status == diskstatus::kOk) status = Recalibrate(drive);
    if (status == diskstatus::kOk) status = EstablishMedia(drive);
    if (status == diskstatus::kOk) status = SeekTo(drive, cylinder);
    if (status == diskstatus::kOk) {
      const uint8_t mode = fn == diskfn::kRead    ? dma::kModeToMemory
                           : fn == diskfn::kWrite ? dma::kModeFromMemory
                                                  : dma::kModeVerify;
      m_.Out(dma::kPortSingleMask, uint8_t(dma::kMaskSet | Fdc82077::kDmaChannel));
      m_.Out(dma::kPortMode, uint8_t(dma::kModeSingle | mode | Fdc82077::kDmaChannel));
      m_.Out(dma::kPortClearFlipFlop, 0);
      m_.Out(dma::kPortAddress2, uint8_t(linear));
      m_.Out(dma::kPortAddress2, uint8_t(linear >> 8));
      m_.Out(dma::kPortPage2, uint8_t(linear >> 16));
      m_.Out(dma::kPortCount2, uint8_t(bytes - 1));
      m_.Out(dma::kPortCount2, uint8_t((bytes - 1) >> 8));
      m_.Out(dma::kPortSingleMask, Fdc82077::kDmaChannel);
      const uint8_t code = fn == diskfn::kWrite ? uint8_t(fdc::kCmdWriteData | fdc::kFlagMfm)
                                                : uint8_t(fdc::kCmdReadData | fdc::kFlagMfm);
      const uint8_t last = uint8_t(sector + count - 1);
      uint8_t res[7] = {};
      if (!Send({code, uint8_t(head << fdc::kHeadShift | drive), cylinder, head, sector, n, last, dpt(kDptGapLength),
                 dpt(kDptDataLength)})) {
        status = diskstatus::kController;
      } else if (!WaitInterrupt()) {
        ResetController();
        status = diskstatus::kTimeout;
      } else {
        for (uint8_t& b : res)
          if (!ReadByte(&b)) status = diskstatus::kController;
        if (status == diskstatus::kOk) status = StatusOf(res);
        // Sectors done: up to the ID the controller stopped at.
        done = status == diskstatus::kOk ? count : uint8_t(res[5] > sector ? res[5] - sector : 0);
        if (done > count) done = count;
      }
    }
    mem.Write8(bda::kMotorCountdown, dpt(kDptMotorOff));
  }
  mem.Write8(bda::kDisketteStatus, status);
  r.set_ah(status);
  r.set_al(done);
  r.carry = status != diskstatus::kOk;
}

void DisketteBios::Reset(Regs& r) {
  uint8_t status = ResetController();
  m_.memory.Write8(bda::kDisketteStatus, status);
  r.set_ah(status);
  r.carry = status != diskstatus::kOk;
}

void DisketteBios::Service(Regs& r) {
  const auto& cfg = m_.Config();
  uint8_t drive = r.dl();
  int drives = (cfg.drive_type[0] != 0) + (cfg.drive_type[1] != 0);
  switch (r.ah()) {
    case diskfn::kReset:
      Reset(r);
      break;
    case diskfn::kStatus: {
      uint8_t last = m_.memory.Read8(bda::kDisketteStatus);
      r.set_ah(last);
      r.carry = last != diskstatus::kOk;
      break;
    }
    case diskfn::kRead:
    case diskfn::kWrite:
    case diskfn::kVerify:
      Transfer(r);
      break;
    case diskfn::kChangeLine: {
      uint8_t status = diskstatus::kBadCommand;
      if (drive < 2 && cfg.drive_type[drive] != 0) {
        MotorOn(drive);
        status = (m_.In(fdc::kPortDir) & fdc::kDirDiskChange) ? diskstatus::kMediaChanged : diskstatus::kOk;
        m_.memory.Write8(bda::kMotorCountdown, kParameterTable[kDptMotorOff]);
      }
      r.set_ah(status);
      r.carry = status != diskstatus::kOk;
      break;
    }
    case diskfn::kParameters: {
      if (drive > 1) {
        r.set_ah(0x01);
        r.carry = true;
        break;
      }
      uint8_t type = cfg.drive_type[drive];
      r.ax = 0;
      r.carry = false;
      if (type == 0) {
        // No such drive: everything zero but the count.
        r.bx = 0;
        r.cx = 0;
        r.dx = uint16_t(drives);
        r.es = 0;
        r.di = 0;
        break;
      }
      r.set_bl(type);
      r.set_bh(0);
      r.set_ch(LastCylinder(type));
      r.set_cl(SectorsPerTrack(type));
      r.set_dh(1);
      r.set_dl(uint8_t(drives));
      r.es = layout::kBiosRomSegment;
      r.di = kParameterTableOffset;
      break;
    }
    case diskfn::kDiskType:
      r.carry = false;
      r.set_ah(drive < 2 && cfg.drive_type[drive] != 0 ? 0x02 : 0x00);
      break;
    default:
      r.set_ah(0x01);
      r.carry = true;
      break;
  }
}

}  // namespace machine
