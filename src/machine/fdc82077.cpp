#include "machine/fdc82077.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "machine/dma8237.h"
#include "machine/floppy_drive.h"
#include "machine/pic8259.h"

namespace machine {

using namespace fdc;

namespace {
// How far beyond gap 2 and the sync the data separator still looks for the
// data address mark before it reports it missing.
constexpr uint32_t kDataMarkSlack = 9;
// A recalibrate gives up after this many step pulses without track 0.
constexpr int kRecalibratePulses = 79;
}  // namespace

namespace {
// The sink TREVILON_TRACE_FDC asks for: "stderr", or a file that the first
// controller of the process truncates and later ones append to.
Fdc82077::TraceSink TraceFromEnvironment() {
  const char* where = std::getenv("TREVILON_TRACE_FDC");
  if (!where || !*where) return {};
  if (std::strcmp(where, "stderr") == 0)
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  static std::set<std::string> opened;
  bool first = opened.insert(where).second;
  std::FILE* f = std::fopen(where, first ? "w" : "a");
  if (!f) {
    std::fprintf(stderr, "trevilon: cannot write the controller trace %s: %s\n", where, std::strerror(errno));
    return {};
  }
  std::shared_ptr<std::FILE> file(f, std::fclose);
  return [file](const std::string& line) {
    std::fprintf(file.get(), "%s\n", line.c_str());
    std::fflush(file.get());  // a trace is read after a crash too
  };
}
}  // namespace

Fdc82077::Fdc82077(Clock& clock, Pic8259& pic, Dma8237& dma)
    : clock_(clock), trace_(TraceFromEnvironment()), pic_(pic), dma_(dma) {
  HardwareReset();
}

Fdc82077::~Fdc82077() {
  CancelExec();
  CancelSeeks();
  if (poll_event_) clock_.Cancel(poll_event_);
  for (FloppyDrive* d : drives_)
    if (d) {
      d->on_change = nullptr;
      d->on_destroy = nullptr;
    }
}

void Fdc82077::AttachDrive(int unit, FloppyDrive* drive) {
  unit &= 3;
  if (drives_[unit]) {
    drives_[unit]->on_change = nullptr;
    drives_[unit]->on_destroy = nullptr;
  }
  drives_[unit] = drive;
  if (drive) {
    drive->on_change = [this] { DriveChanged(); };
    drive->on_destroy = [this, unit] {
      drives_[unit] = nullptr;
      Reconsider();  // a command that was using it now waits forever
    };
    drive->SetMotor(dor_ & DorMotor(unit));
  }
  Reconsider();
}

// ---------------------------------------------------------------------------
// Trace

void Fdc82077::Trace(const std::string& what) const {
  if (!trace_) return;
  Nanos now = clock_.Now();
  char time[40];
  std::snprintf(time, sizeof time, "fdc %8llu.%06llu ms  ", static_cast<unsigned long long>(now / kMillisecond),
                static_cast<unsigned long long>(now % kMillisecond));
  trace_(time + what);
}

void Fdc82077::TraceBytes(const std::string& what, const uint8_t* bytes, int n) const {
  if (!trace_) return;
  std::string line = what;
  char hex[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    line += hex;
  }
  Trace(line);
}

const char* Fdc82077::PhaseName(Phase p) {
  switch (p) {
    case Phase::kReset: return "reset";
    case Phase::kIdle: return "idle";
    case Phase::kCommand: return "command";
    case Phase::kExecution: return "execution";
    case Phase::kResult: return "result";
  }
  return "?";
}

const char* Fdc82077::StageName(Stage s) {
  switch (s) {
    case Stage::kNone: return "none";
    case Stage::kWaitSeeks: return "wait for seeks";
    case Stage::kImpliedSeek: return "implied seek";
    case Stage::kWaitDrive: return "wait for a turning drive";
    case Stage::kHeadLoad: return "head load";
    case Stage::kWaitIndex: return "wait for the index";
    case Stage::kSearchNoDrive: return "search: wait for a turning drive";
    case Stage::kSearchSettle: return "search: wait for the drive";
    case Stage::kSearchId: return "search: ID field";
    case Stage::kSearchIndex: return "search: index";
    case Stage::kDataFirst: return "data: first byte";
    case Stage::kDataEnd: return "data: end of field";
    case Stage::kDataMarkMissing: return "data: no data mark";
    case Stage::kFormatSector: return "format: ID field";
    case Stage::kFormatEnd: return "format: gap 4b";
    case Stage::kHung: return "hung";
    case Stage::kLiveWait: return "wait for the host device";
  }
  return "?";
}

void Fdc82077::SetPhase(Phase p) {
  if (p == phase_) return;
  phase_ = p;
  if (trace_) Trace(std::string("phase ") + PhaseName(p));
}

void Fdc82077::SetStage(Stage s) {
  if (s == stage_) return;
  stage_ = s;
  if (trace_ && s != Stage::kNone) Trace(std::string("stage ") + StageName(s));
}

// ---------------------------------------------------------------------------
// Reset

void Fdc82077::HardwareReset() {
  lock_ = false;
  perp_drives_ = 0;
  rate_ = kRate250;  // the data sheet's default after a hardware reset
  precomp_ = 0;
  tdr_ = 0;
  // SPECIFY values are undefined after reset; power-on leaves the slowest.
  srt_ = 0;
  hut_ = 0;
  hlt_ = 0;
  nd_ = false;
  sc_eot_ = 0;
  last_data_ = 0;
  c_ = h_ = r_ = 0;
  n_ = 2;
  dor_ = 0;
  for (FloppyDrive* d : drives_)
    if (d) d->SetMotor(false);
  EnterReset();
}

void Fdc82077::EnterReset() {
  CancelExec();
  CancelSeeks();
  if (poll_event_) clock_.Cancel(poll_event_);
  poll_event_ = 0;
  SetPhase(Phase::kReset);
  op_ = Op::kNone;
  SetStage(Stage::kNone);
  int_result_ = false;
  pending_.fill(false);
  pending_st0_.fill(0);
  pcn_.fill(0);
  cmd_len_ = cmd_need_ = 0;
  res_len_ = res_pos_ = 0;
  st1_ = st2_ = 0;
  head_unit_ = -1;
  head_unload_at_ = 0;
  if (!lock_) {  // LOCK keeps the CONFIGURE values across software resets
    eis_ = false;
    efifo_ = true;
    poll_off_ = false;
    fifothr_ = 0;
    pretrk_ = 0;
  }
  // A reset clears GAP and WGATE; the per-drive bits survive a software
  // reset (HardwareReset clears them).
  perp_gap_ = perp_wgate_ = false;
  UpdateIrq();
}

void Fdc82077::LeaveReset() {
  SetPhase(Phase::kIdle);
  if (!poll_off_) {
    // Every drive is taken to be not ready at reset; the first polling round
    // sees all four become ready and interrupts (four SENSE INTERRUPT STATUS
    // answers C0..C3).
    poll_event_ = clock_.ScheduleIn(kPollDelay, [this] {
      poll_event_ = 0;
      if (phase_ == Phase::kReset) return;
      for (int u = 0; u < 4; ++u) {
        pending_[u] = true;
        pending_st0_[u] = uint8_t(kSt0IcPolling | u);
      }
      UpdateIrq();
    });
  }
  UpdateIrq();
}

// ---------------------------------------------------------------------------
// Ports

uint8_t Fdc82077::PortRead(uint16_t port) {
  switch (port) {
    case kPortDor:
      return dor_;
    case kPortTdr:
      return tdr_;
    case kPortMsr:
      return Msr();
    case kPortFifo:
      return ReadData();
    case kPortDir: {
      // Bits 6-0 belong to the hard-disk adapter on an AT; the controller
      // leaves them undriven, and nothing else answers here.
      FloppyDrive* d = Selected();
      return (d && d->DiskChanged()) ? kDirDiskChange : 0x00;
    }
    default:
      return 0xFF;  // an undriven bus
  }
}

void Fdc82077::PortWrite(uint16_t port, uint8_t v) {
  switch (port) {
    case kPortDor:
      WriteDor(v);
      break;
    case kPortTdr:
      tdr_ = v & kTdrTapeSelect;
      break;
    case kPortDsr:
      rate_ = v & kRateSelect;
      precomp_ = (v >> kDsrPrecompShift) & kDsrPrecompMask;
      // kDsrPowerDown is not modelled: the controller stays awake.
      if ((v & kDsrSoftwareReset) && phase_ != Phase::kReset) {
        EnterReset();
        LeaveReset();
      }
      Reconsider();
      break;
    case kPortFifo:
      WriteData(v);
      break;
    case kPortCcr:
      rate_ = v & kRateSelect;
      Reconsider();
      break;
    default:
      break;
  }
}

void Fdc82077::WriteDor(uint8_t v) {
  uint8_t old = dor_;
  dor_ = v;
  if ((old & kDorNotReset) && !(v & kDorNotReset)) EnterReset();
  for (int u = 0; u < 4; ++u)
    if (drives_[u]) drives_[u]->SetMotor(v & DorMotor(u));
  if (!(old & kDorNotReset) && (v & kDorNotReset)) LeaveReset();
  UpdateIrq();   // the DMA gate also gates INT
  Reconsider();  // another drive may be on the cable now
}

uint8_t Fdc82077::Msr() const {
  if (phase_ == Phase::kReset) return 0x00;
  uint8_t m = 0;
  for (int u = 0; u < 4; ++u)
    if (seek_[u].active) m |= uint8_t(kMsrDriveBusy0 << u);
  switch (phase_) {
    case Phase::kIdle:
      m |= kMsrRqm;
      break;
    case Phase::kCommand:
      m |= kMsrRqm | kMsrCommandBusy;
      break;
    case Phase::kExecution:
      m |= kMsrCommandBusy;
      if (nd_) m |= kMsrNonDma;
      break;
    case Phase::kResult:
      m |= kMsrRqm | kMsrDio | kMsrCommandBusy;
      break;
    case Phase::kReset:
      break;
  }
  return m;
}

uint8_t Fdc82077::ReadData() {
  // Outside the result phase the data sheet leaves the register undefined;
  // it gives back the last byte that crossed it.
  if (phase_ != Phase::kResult || res_pos_ >= res_len_) return last_data_;
  uint8_t v = res_[res_pos_++];
  last_data_ = v;
  if (int_result_) {  // reading the first result byte clears INT
    int_result_ = false;
    UpdateIrq();
  }
  if (res_pos_ >= res_len_) ToIdle();
  return v;
}

void Fdc82077::WriteData(uint8_t v) {
  last_data_ = v;
  if (phase_ == Phase::kIdle) {
    cmd_[0] = v;
    cmd_len_ = 1;
    cmd_need_ = CommandLength(v);
    if (cmd_need_ == 0) {
      if (trace_) TraceBytes("command invalid:", cmd_.data(), 1);
      StartResult({kSt0IcInvalid});  // invalid command: one result byte, no interrupt
      return;
    }
    if (cmd_need_ == 1)
      ExecuteCommand();
    else
      SetPhase(Phase::kCommand);
    return;
  }
  if (phase_ == Phase::kCommand) {
    cmd_[cmd_len_++] = v;
    if (cmd_len_ >= cmd_need_) ExecuteCommand();
    return;
  }
  // A byte written while the controller does not ask for one (execution,
  // result phase, reset) is ignored.
}

int Fdc82077::CommandLength(uint8_t b) const {
  const uint8_t flags = b & kFlagsMask;
  switch (b & kCodeMask) {
    case kCmdReadData:  // MT MFM SK
    case kCmdReadDeletedData:
    case kCmdVerify:
      return 9;
    case kCmdWriteData:  // MT MFM
    case kCmdWriteDeletedData:
      return (b & kFlagSk) ? 0 : 9;
    case kCmdReadTrack:  // MFM only
      return (b & (kFlagMt | kFlagSk)) ? 0 : 9;
    case kCmdFormatTrack:
      return (b & (kFlagMt | kFlagSk)) ? 0 : 6;
    case kCmdReadId:
      return (b & (kFlagMt | kFlagSk)) ? 0 : 2;
    case kCmdSeek:  // SEEK, or RELATIVE SEEK: 1 DIR 0 01111
      if (flags == 0) return 3;
      return (flags & ~kSeekInward) == kSeekRelative ? 3 : 0;
    case kCmdLock:  // LOCK 0 0 10100
      return (flags & ~kLockOn) == 0 ? 1 : 0;
    case kCmdSpecify:
      return flags == 0 ? 3 : 0;
    case kCmdSenseDriveStatus:
      return flags == 0 ? 2 : 0;
    case kCmdRecalibrate:
      return flags == 0 ? 2 : 0;
    case kCmdSenseInterruptStatus:
    case kCmdDumpreg:
    case kCmdVersion:
      return flags == 0 ? 1 : 0;
    case kCmdPerpendicularMode:
      return flags == 0 ? 2 : 0;
    case kCmdConfigure:
      return flags == 0 ? 4 : 0;
    default:
      // The SCAN commands are not modelled and answer as invalid codes do,
      // like every other code.
      return 0;
  }
}

void Fdc82077::StartResult(std::initializer_list<uint8_t> bytes) {
  StartResult(bytes.begin(), int(bytes.size()));
}

void Fdc82077::StartResult(const uint8_t* bytes, int n) {
  n = std::min<int>(n, int(res_.size()));
  std::memcpy(res_.data(), bytes, size_t(n));
  res_len_ = n;
  res_pos_ = 0;
  cmd_len_ = 0;
  if (trace_) TraceBytes("result:", res_.data(), n);
  SetPhase(n > 0 ? Phase::kResult : Phase::kIdle);
}

void Fdc82077::ToIdle() {
  SetPhase(Phase::kIdle);
  cmd_len_ = cmd_need_ = 0;
  res_len_ = res_pos_ = 0;
}

bool Fdc82077::InterruptPending() const {
  if (int_result_) return true;
  for (bool p : pending_)
    if (p) return true;
  return false;
}

void Fdc82077::UpdateIrq() {
  // In AT mode DOR bit 3 gates INT (and DRQ) onto the bus.
  bool line = InterruptPending() && (dor_ & kDorDmaGate) && phase_ != Phase::kReset;
  if (line && !line_) pic_.Raise(kIrq);
  line_ = line;
}

uint8_t Fdc82077::St0(uint8_t ic) const { return uint8_t(ic | (se_ ? kSt0Se : 0) | (hds_ ? kSt0Head : 0) | (ds_ & kSt0Unit)); }

bool Fdc82077::Busy() const {
  if (phase_ == Phase::kExecution && exec_event_ != 0) return true;
  if (poll_event_ != 0) return true;
  return AnySeekActive();
}

// ---------------------------------------------------------------------------
// Commands

const char* fdc::CommandName(uint8_t b) {
  switch (b & kCodeMask) {
    case kCmdReadTrack: return "READ TRACK";
    case kCmdSpecify: return "SPECIFY";
    case kCmdSenseDriveStatus: return "SENSE DRIVE STATUS";
    case kCmdWriteData: return "WRITE DATA";
    case kCmdReadData: return "READ DATA";
    case kCmdRecalibrate: return "RECALIBRATE";
    case kCmdSenseInterruptStatus: return "SENSE INTERRUPT STATUS";
    case kCmdWriteDeletedData: return "WRITE DELETED DATA";
    case kCmdReadId: return "READ ID";
    case kCmdReadDeletedData: return "READ DELETED DATA";
    case kCmdFormatTrack: return "FORMAT TRACK";
    case kCmdDumpreg: return "DUMPREG";
    case kCmdSeek: return (b & kSeekRelative) ? "RELATIVE SEEK" : "SEEK";
    case kCmdVersion: return "VERSION";
    case kCmdPerpendicularMode: return "PERPENDICULAR MODE";
    case kCmdConfigure: return "CONFIGURE";
    case kCmdLock: return "LOCK";
    case kCmdVerify: return "VERIFY";
    default: return "invalid";
  }
}

void Fdc82077::ExecuteCommand() {
  const uint8_t b0 = cmd_[0];
  TraceBytes(std::string("command ") + CommandName(b0) + ":", cmd_.data(), cmd_len_);
  const int unit = cmd_[1] & kUnitMask;
  switch (b0 & kCodeMask) {
    case kCmdSpecify:
      srt_ = cmd_[1] >> kSpecifySrtShift;
      hut_ = cmd_[1] & kSpecifyHutMask;
      hlt_ = cmd_[2] >> kSpecifyHltShift;
      nd_ = cmd_[2] & kSpecifyNonDma;
      ToIdle();
      break;
    case kCmdSenseDriveStatus: {
      FloppyDrive* d = Selected();
      uint8_t st3 = kSt3Ry | kSt3Ts | (cmd_[1] & (kSt3Head | kSt3Unit));
      if (d && d->WriteProtected()) st3 |= kSt3Wp;
      if (d && d->Track0()) st3 |= kSt3T0;
      StartResult({st3});
      break;
    }
    case kCmdRecalibrate:
      StartSeek(unit, 0, true, false, 0, false);
      ToIdle();
      break;
    case kCmdSenseInterruptStatus: {
      int u = 0;
      while (u < 4 && !pending_[u]) ++u;
      if (u == 4) {
        StartResult({kSt0IcInvalid});
        break;
      }
      pending_[u] = false;
      StartResult({pending_st0_[u], pcn_[u]});
      UpdateIrq();
      break;
    }
    case kCmdSeek:
      if (b0 & kSeekRelative)
        StartSeek(unit, 0, false, false, cmd_[2], b0 & kSeekInward);
      else
        StartSeek(unit, cmd_[2], false, false, 0, false);
      ToIdle();
      break;
    case kCmdVersion:
      StartResult({kVersion82077});
      break;
    case kCmdPerpendicularMode:
      if (cmd_[1] & kPerpOw) perp_drives_ = (cmd_[1] >> kPerpDrivesShift) & kPerpDrivesMask;
      perp_gap_ = cmd_[1] & kPerpGap;
      perp_wgate_ = cmd_[1] & kPerpWgate;
      ToIdle();
      break;
    case kCmdConfigure:
      eis_ = cmd_[2] & kConfigEis;
      efifo_ = cmd_[2] & kConfigEfifo;
      poll_off_ = cmd_[2] & kConfigPollOff;
      fifothr_ = cmd_[2] & kConfigFifoThr;
      pretrk_ = cmd_[3];
      ToIdle();
      break;
    case kCmdDumpreg: {
      uint8_t r[10] = {pcn_[0],
                       pcn_[1],
                       pcn_[2],
                       pcn_[3],
                       uint8_t(srt_ << kSpecifySrtShift | hut_),
                       uint8_t(hlt_ << kSpecifyHltShift | (nd_ ? kSpecifyNonDma : 0)),
                       sc_eot_,
                       uint8_t((lock_ ? kDumpregLock : 0) | perp_drives_ << kPerpDrivesShift |
                               (perp_gap_ ? kPerpGap : 0) | (perp_wgate_ ? kPerpWgate : 0)),
                       uint8_t((eis_ ? kConfigEis : 0) | (efifo_ ? kConfigEfifo : 0) |
                               (poll_off_ ? kConfigPollOff : 0) | fifothr_),
                       pretrk_};
      StartResult(r, 10);
      break;
    }
    case kCmdLock:
      lock_ = b0 & kLockOn;
      StartResult({uint8_t(lock_ ? kLockResult : 0x00)});
      break;
    case kCmdReadId:
      if (BeginExecution(Op::kReadId)) PlanStart();
      break;
    case kCmdFormatTrack:
      fmt_n_ = cmd_[2];
      fmt_sc_ = cmd_[3];
      fmt_gpl_ = cmd_[4];
      fmt_fill_ = cmd_[5];
      sc_eot_ = fmt_sc_;
      if (BeginExecution(Op::kFormat)) PlanStart();
      break;
    case kCmdReadData:
      StartTransfer(Op::kRead);
      break;
    case kCmdReadDeletedData:
      StartTransfer(Op::kReadDeleted);
      break;
    case kCmdWriteData:
      StartTransfer(Op::kWrite);
      break;
    case kCmdWriteDeletedData:
      StartTransfer(Op::kWriteDeleted);
      break;
    case kCmdReadTrack:
      StartTransfer(Op::kReadTrack);
      break;
    case kCmdVerify:
      StartTransfer(Op::kVerify);
      break;
    default:
      StartResult({kSt0IcInvalid});
      break;
  }
}

// ---------------------------------------------------------------------------
// Timing

Nanos Fdc82077::ScaleForRate(Nanos at_500k) const {
  return at_500k * 500000 / RateBitsPerSecond(rate_);
}
// At 500 kbit/s: SRT gives 16 - SRT ms, HLT 2 ms per count (0 = 256 ms),
// HUT 16 ms per count (0 = 256 ms); 1 Mbit/s halves, 300 kbit/s multiplies
// by 5/3, 250 kbit/s doubles them.
Nanos Fdc82077::StepTime() const { return ScaleForRate(Nanos(16 - srt_) * kMillisecond); }
Nanos Fdc82077::HeadLoadTime() const { return ScaleForRate(Nanos(hlt_ ? hlt_ : 128) * 2 * kMillisecond); }
Nanos Fdc82077::HeadUnloadTime() const { return ScaleForRate(Nanos(hut_ ? hut_ : 16) * 16 * kMillisecond); }

Nanos Fdc82077::Dur(const FloppyDrive* d, uint32_t cells, uint64_t bytes) const {
  if (cells == 0) return 0;
  return bytes * mfm::kCellsPerByte * d->Revolution() / cells;
}

Nanos Fdc82077::TimeAtCell(const FloppyDrive* d, uint32_t cells, Nanos t, uint32_t cell) const {
  Nanos rev = d->Revolution();
  Nanos base = t - t % rev;
  Nanos at = base + (cells ? Nanos(cell % cells) * rev / cells : 0);
  if (at < t) at += rev;
  return at;
}

uint32_t Fdc82077::Gap2() const {
  bool perpendicular_1m = (perp_gap_ && perp_wgate_) || (((perp_drives_ >> ds_) & 1) && rate_ == kRate1000);
  return perpendicular_1m ? mfm::kGap2Perpendicular : mfm::kGap2;
}

// ---------------------------------------------------------------------------
// Drives

FloppyDrive* Fdc82077::Selected() const {
  // On the AT cable a drive answers when its select line and its motor
  // enable are both on (the adapter gates one with the other).
  int u = dor_ & kDorDriveSelect;
  FloppyDrive* d = drives_[u];
  if (!d || !d->Present() || !(dor_ & DorMotor(u))) return nullptr;
  return d;
}

void Fdc82077::DriveChanged() { Reconsider(); }

bool Fdc82077::DmaReady() const { return (dor_ & kDorDmaGate) && !nd_ && dma_.Ready(kDmaChannel); }

bool Fdc82077::Readable(FloppyDrive* d, Track** track) const {
  *track = nullptr;
  if (!d) return false;
  *track = d->TrackUnderHead(hds_, rate_);
  if (!*track) return false;
  // The medium is all MFM: in FM mode the controller finds no mark.
  return (flags_ & kFlagMfm) && d->CanRead(**track, rate_);
}

// ---------------------------------------------------------------------------
// Seeks

bool Fdc82077::AnySeekActive() const {
  for (const Seek& s : seek_)
    if (s.active) return true;
  return false;
}

void Fdc82077::CancelSeeks() {
  for (Seek& s : seek_) {
    if (s.event) clock_.Cancel(s.event);
    s = Seek{};
  }
}

void Fdc82077::StartSeek(int unit, uint8_t target, bool recalibrate, bool implied, int relative, bool inward) {
  Seek& s = seek_[unit];
  if (s.event) clock_.Cancel(s.event);
  s = Seek{};
  s.active = true;
  s.recalibrate = recalibrate;
  s.implied = implied;
  s.target = target;
  s.remaining = relative;
  s.inward = inward;
  if (recalibrate) pcn_[unit] = 0;  // the PCN is cleared at once, then the head is stepped out
  if (relative == 0 && !recalibrate) s.remaining = -1;
  s.event = clock_.ScheduleIn(0, [this, unit] { SeekStep(unit); });
}

void Fdc82077::SeekStep(int unit) {
  Seek& s = seek_[unit];
  s.event = 0;
  FloppyDrive* d = Selected();
  bool in;
  if (s.recalibrate) {
    if (d && d->Track0()) return SeekDone(unit, uint8_t(kSt0Se | unit));
    if (s.pulses >= kRecalibratePulses) return SeekDone(unit, uint8_t(kSt0IcAbnormal | kSt0Se | kSt0Ec | unit));
    ++s.pulses;
    in = false;
  } else if (s.remaining >= 0) {  // relative seek
    if (s.remaining == 0) return SeekDone(unit, uint8_t(kSt0Se | unit));
    --s.remaining;
    in = s.inward;
    pcn_[unit] = uint8_t(in ? pcn_[unit] + 1 : pcn_[unit] - 1);
  } else {
    if (pcn_[unit] == s.target) return SeekDone(unit, uint8_t(kSt0Se | unit));
    in = s.target > pcn_[unit];
    pcn_[unit] = uint8_t(in ? pcn_[unit] + 1 : pcn_[unit] - 1);
  }
  Nanos next = StepTime();
  s.event = clock_.ScheduleIn(next, [this, unit] { SeekStep(unit); });
  // The pulse reaches the drive on the cable now (none if nothing is selected).
  if (d) d->Step(in);
}

void Fdc82077::SeekDone(int unit, uint8_t st0) {
  bool implied = seek_[unit].implied;
  if (trace_) {
    const uint8_t status[2] = {st0, pcn_[unit]};
    TraceBytes(std::string(implied ? "implied seek" : "seek") + " end, unit " + char('0' + unit) + ", ST0 PCN:",
               status, 2);
  }
  seek_[unit] = Seek{};
  if (!implied) {
    pending_[unit] = true;
    pending_st0_[unit] = st0;
    UpdateIrq();
  }
  Reconsider();  // a command may wait for the seek
}

// ---------------------------------------------------------------------------
// Execution

void Fdc82077::ScheduleExec(Nanos at, Stage stage) {
  CancelExec();
  SetStage(stage);
  exec_event_ = clock_.ScheduleAt(at, [this] {
    exec_event_ = 0;
    ExecEvent();
  });
}

void Fdc82077::CancelExec() {
  if (exec_event_) clock_.Cancel(exec_event_);
  exec_event_ = 0;
}

LiveUse Fdc82077::LiveUseOf(Op op) {
  switch (op) {
    case Op::kWrite:
    case Op::kWriteDeleted:
    case Op::kFormat: return LiveUse::kWrite;
    case Op::kReadId: return LiveUse::kIds;
    default: return LiveUse::kData;
  }
}

bool Fdc82077::BeginExecution(Op op) {
  op_ = op;
  flags_ = cmd_[0] & kFlagsMask;
  ds_ = cmd_[1] & kUnitMask;
  hds_ = (cmd_[1] >> kHeadShift) & 1;
  st1_ = st2_ = 0;
  se_ = tc_ = false;
  sectors_done_ = 0;
  head_load_pending_ = true;
  index_seen_ = 0;
  id_seen_ = bad_id_seen_ = false;
  wc_bits_ = 0;
  exec_start_ = clock_.Now();
  live_format_ = LiveOutcome::kOk;
  if (drives_[ds_]) drives_[ds_]->BeginCommand(LiveUseOf(op));
  SetPhase(Phase::kExecution);
  if (op == Op::kWrite || op == Op::kWriteDeleted || op == Op::kFormat) {
    FloppyDrive* d = Selected();
    if (d && d->WriteProtected()) {
      st1_ |= kSt1Nw;
      EndCommand(kSt0IcAbnormal);
      return false;
    }
  }
  return true;
}

void Fdc82077::StartTransfer(Op op) {
  c_ = cmd_[2];
  h_ = cmd_[3];
  r_ = cmd_[4];
  n_ = cmd_[5];
  eot_ = cmd_[6];
  gpl_ = cmd_[7];
  dtl_ = cmd_[8];
  ec_ = op == Op::kVerify && (cmd_[1] & kVerifyEc);
  sc_eot_ = eot_;
  if (BeginExecution(op)) PlanStart();
}

void Fdc82077::PlanStart() {
  CancelExec();
  // A transfer waits while any drive is seeking (the 765 family does not
  // start a read or write then).
  if (AnySeekActive()) {
    SetStage(seek_[ds_].active && seek_[ds_].implied ? Stage::kImpliedSeek : Stage::kWaitSeeks);
    return;
  }
  bool uses_cylinder = op_ != Op::kFormat && op_ != Op::kReadId;
  if (uses_cylinder && eis_ && !se_ && pcn_[ds_] != c_) {
    se_ = true;  // implied seek: its end shows as SE in the result's ST0
    SetStage(Stage::kImpliedSeek);
    StartSeek(ds_, c_, false, true, 0, false);
    return;
  }
  Nanos now = clock_.Now();
  if (head_load_pending_) {
    head_load_pending_ = false;
    bool loaded = head_unit_ == ds_ && now < head_unload_at_;
    head_loaded_at_ = now + (loaded ? 0 : HeadLoadTime());
  }
  FloppyDrive* d = Selected();
  if (!d || d->ReadyAt() == UINT64_MAX) {  // nothing turns: wait for a change
    SetStage(Stage::kWaitDrive);
    return;
  }
  Nanos ready = std::max(head_loaded_at_, d->ReadyAt());
  if (ready > now) {
    ScheduleExec(ready, Stage::kHeadLoad);
    return;
  }
  if (op_ == Op::kFormat || op_ == Op::kReadTrack) {
    ScheduleExec(d->IndexAtOrAfter(now), Stage::kWaitIndex);
    return;
  }
  index_seen_ = 0;
  id_seen_ = false;
  wc_bits_ = 0;
  PlanSearch();
}

void Fdc82077::PlanSearch() {
  CancelExec();
  FloppyDrive* d = Selected();
  if (!d || d->ReadyAt() == UINT64_MAX) {  // no index pulses: wait
    SetStage(Stage::kSearchNoDrive);
    return;
  }
  Nanos now = clock_.Now();
  if (now < d->ReadyAt()) {  // spinning up or settling after a step
    ScheduleExec(d->ReadyAt(), Stage::kSearchSettle);
    return;
  }
  Nanos rev = d->Revolution();
  Nanos index = d->IndexAtOrAfter(now);
  if (index == last_index_) index += rev;
  Track* t = nullptr;
  int best = -1;
  Nanos best_end = UINT64_MAX;
  if (Readable(d, &t)) {
    uint32_t cells = t->Cells();
    for (size_t i = 0; i < t->sectors.size(); ++i) {
      const Sector& s = t->sectors[i];
      if (s.IdEndCell() > cells) continue;
      Nanos end = TimeAtCell(d, cells, now, s.id_cell) + Dur(d, cells, mfm::kIdField);
      if (end < best_end) {
        best_end = end;
        best = int(i);
      }
    }
  }
  if (best >= 0 && best_end <= index) {
    planned_sector_ = best;
    ScheduleExec(best_end, Stage::kSearchId);
  } else {
    ScheduleExec(index, Stage::kSearchIndex);
  }
}

void Fdc82077::Reconsider() {
  if (phase_ != Phase::kExecution) return;
  switch (stage_) {
    case Stage::kWaitSeeks:
    case Stage::kImpliedSeek:
    case Stage::kWaitDrive:
    case Stage::kHeadLoad:
    case Stage::kWaitIndex:
      PlanStart();
      break;
    case Stage::kSearchNoDrive:
    case Stage::kSearchSettle:
    case Stage::kSearchId:
    case Stage::kSearchIndex:
      PlanSearch();
      break;
    case Stage::kDataFirst:
    case Stage::kDataEnd:
    case Stage::kFormatSector:
    case Stage::kFormatEnd: {
      FloppyDrive* d = Selected();
      if (!d || d != field_drive_ || !d->Turning()) {
        // No more bits arrive: the controller waits for bytes that never
        // come, as a real one does, until it is reset.
        CancelExec();
        SetStage(Stage::kHung);
      } else if (d->Position() != field_position_ || rate_ != field_rate_) {
        damaged_ = true;
      }
      break;
    }
    case Stage::kNone:
    case Stage::kDataMarkMissing:
    case Stage::kHung:
    case Stage::kLiveWait:
      break;
  }
}

void Fdc82077::ExecEvent() {
  switch (stage_) {
    case Stage::kWaitSeeks:
    case Stage::kImpliedSeek:
    case Stage::kWaitDrive:
    case Stage::kHeadLoad:
      PlanStart();
      break;
    case Stage::kSearchNoDrive:
    case Stage::kSearchSettle:
      PlanSearch();
      break;
    case Stage::kSearchId:
      OnId(planned_sector_);
      break;
    case Stage::kSearchIndex:
      OnIndex();
      break;
    case Stage::kDataFirst:
      DataFirst();
      break;
    case Stage::kDataEnd:
      DataEnd();
      break;
    case Stage::kDataMarkMissing:
      EndCommand(kSt0IcAbnormal);
      break;
    case Stage::kWaitIndex:
      if (op_ == Op::kFormat) {
        FormatBegin();
      } else {  // READ TRACK starts at the index hole, which does not count
        last_index_ = clock_.Now();
        index_seen_ = 0;
        id_seen_ = false;
        PlanSearch();
      }
      break;
    case Stage::kFormatSector:
      FormatSector();
      break;
    case Stage::kFormatEnd:
      FormatEnd(true);
      break;
    case Stage::kLiveWait:
      FinishCommand(live_ic_);
      break;
    case Stage::kNone:
    case Stage::kHung:
      break;
  }
}

void Fdc82077::OnIndex() {
  last_index_ = clock_.Now();
  if (++index_seen_ < 2) {
    PlanSearch();
    return;
  }
  // Two index pulses without the sector.
  if (op_ == Op::kReadId) {
    st1_ |= kSt1Ma;
    if (bad_id_seen_) st1_ |= kSt1De;
  } else if (op_ == Op::kReadTrack && id_seen_) {
    st1_ |= kSt1En;  // fewer sectors on the track than asked for
  } else if (!id_seen_) {
    st1_ |= kSt1Ma;
  } else {
    st1_ |= kSt1Nd;
    st2_ |= wc_bits_;
  }
  EndCommand(kSt0IcAbnormal);
}

void Fdc82077::OnId(int i) {
  FloppyDrive* d = Selected();
  Track* t = nullptr;
  if (!Readable(d, &t) || i < 0 || size_t(i) >= t->sectors.size()) {
    PlanSearch();
    return;
  }
  const Sector& s = t->sectors[size_t(i)];
  Nanos now = clock_.Now();
  id_seen_ = true;
  if (trace_) {
    const uint8_t id[4] = {s.c, s.h, s.r, s.n};
    TraceBytes(s.id_crc_error ? "ID (bad CRC):" : "ID:", id, 4);
  }
  if (op_ == Op::kReadId) {
    if (s.id_crc_error) {  // READ ID reports the first correct ID
      bad_id_seen_ = true;
      PlanSearch();
      return;
    }
    c_ = s.c;
    h_ = s.h;
    r_ = s.r;
    n_ = s.n;
    EndCommand(0);
    return;
  }
  if (op_ == Op::kReadTrack) {
    // Every sector in turn, whatever its ID; a mismatch or bad CRC is noted
    // and the command goes on.
    if (!(s.c == c_ && s.h == h_ && s.r == r_ && s.n == n_)) st1_ |= kSt1Nd;
    if (s.id_crc_error) st1_ |= kSt1De;
    BeginData(s, now);
    return;
  }
  bool match = s.c == c_ && s.h == h_ && s.r == r_ && s.n == n_;
  if (!match) {
    if (s.c != c_) wc_bits_ |= uint8_t(kSt2Wc | (s.c == 0xFF ? kSt2Bc : 0));
    PlanSearch();
    return;
  }
  if (s.id_crc_error) {
    st1_ |= kSt1De;  // CRC error in the ID field (ST2 DD stays 0)
    EndCommand(kSt0IcAbnormal);
    return;
  }
  BeginData(s, now);
}

void Fdc82077::BeginData(const Sector& s, Nanos id_end) {
  FloppyDrive* d = Selected();
  Track* t = d->TrackUnderHead(hds_);
  uint32_t cells = t->Cells();
  field_drive_ = d;
  field_position_ = d->Position();
  field_rate_ = rate_;
  damaged_ = false;
  skip_ = false;
  stop_after_ = false;
  cur_id_cell_ = s.id_cell;
  cur_id_[0] = s.c;
  cur_id_[1] = s.h;
  cur_id_[2] = s.r;
  cur_id_[3] = s.n;
  const bool writing = op_ == Op::kWrite || op_ == Op::kWriteDeleted;
  uint32_t data_cell;
  if (writing) {
    // The write gate opens after gap 2 whether or not a field was there.
    data_cell = s.no_data ? s.IdEndCell() + (Gap2() + mfm::kSync) * mfm::kCellsPerByte : s.data_cell;
  } else {
    data_cell = s.data_cell;
  }
  uint32_t gap = (data_cell + cells - s.IdEndCell() % cells) % cells;
  if (!writing && (s.no_data || gap > (Gap2() + mfm::kSync + kDataMarkSlack) * mfm::kCellsPerByte)) {
    if (op_ == Op::kReadTrack) {  // noted; the next ID is read
      st1_ |= kSt1Ma;
      st2_ |= kSt2Md;
      ++sectors_done_;
      if (sectors_done_ >= eot_) {
        EndCommand(kSt0IcAbnormal);
        return;
      }
      PlanSearch();
      return;
    }
    st1_ |= kSt1Ma;
    st2_ |= kSt2Md;
    ScheduleExec(id_end + Dur(d, cells, Gap2() + mfm::kSync + kDataMarkSlack), Stage::kDataMarkMissing);
    return;
  }
  cur_data_cell_ = data_cell;
  if (!writing && op_ != Op::kReadTrack) {
    bool want_deleted = op_ == Op::kReadDeleted;
    if (s.deleted != want_deleted) {
      st2_ |= kSt2Cm;
      if (flags_ & kFlagSk)
        skip_ = true;  // not transferred; the next sector follows
      else
        stop_after_ = true;  // transferred, then the command ends
    }
  }
  uint32_t size = n_ ? SectorSizeForCode(n_) : 128;
  Nanos start = id_end + gap * d->Revolution() / cells;
  field_end_ = start + Dur(d, cells, mfm::kMark + size + mfm::kCrc);
  if (skip_ || op_ == Op::kVerify)
    ScheduleExec(field_end_, Stage::kDataEnd);
  else
    ScheduleExec(start + Dur(d, cells, mfm::kMark + 1), Stage::kDataFirst);
}

void Fdc82077::DataFirst() {
  if (!DmaReady()) {  // the first byte found no DMA acknowledge: overrun
    st1_ |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
    return;
  }
  ScheduleExec(field_end_, Stage::kDataEnd);
}

void Fdc82077::DataEnd() {
  FloppyDrive* d = field_drive_;
  Track* t = d ? d->TrackUnderHead(hds_) : nullptr;
  Sector* s = nullptr;
  if (t) {
    for (Sector& x : t->sectors)
      if (x.id_cell == cur_id_cell_ && x.c == cur_id_[0] && x.h == cur_id_[1] && x.r == cur_id_[2] &&
          x.n == cur_id_[3]) {
        s = &x;
        break;
      }
  }
  if (!s) damaged_ = true;
  const uint32_t size = n_ ? SectorSizeForCode(n_) : 128;
  const size_t want = n_ ? size : std::min<size_t>(dtl_, 128);
  const bool writing = op_ == Op::kWrite || op_ == Op::kWriteDeleted;

  if (!writing) {
    if (!skip_ && op_ != Op::kVerify) {
      std::vector<uint8_t> buf(want, mfm::kGapFill);
      if (s) std::copy_n(s->data.begin(), std::min(want, s->data.size()), buf.begin());
      DmaResult r;
      if (DmaReady()) r = dma_.Transfer(kDmaChannel, buf.data(), want, DmaDirection::kToMemory);
      if (r.terminal_count) {
        tc_ = true;
      } else if (r.moved < want) {
        st1_ |= kSt1Or;
        EndCommand(kSt0IcAbnormal);
        return;
      }
    }
    bool crc = !s || s->data_crc_error || s->data.size() != size || damaged_;
    if (op_ == Op::kReadTrack) {
      if (crc) {
        st1_ |= kSt1De;
        st2_ |= kSt2Dd;
      }
      ++sectors_done_;
      r_ = uint8_t(r_ + 1);
      if (tc_ || sectors_done_ >= eot_) {
        EndCommand((st1_ | st2_) ? kSt0IcAbnormal : 0);
        return;
      }
      PlanSearch();
      return;
    }
    if (crc && !skip_) {
      st1_ |= kSt1De;
      st2_ |= kSt2Dd;
      EndCommand(kSt0IcAbnormal);
      return;
    }
    if (stop_after_) {  // a sector with the other data mark ends the command; R is not advanced
      EndCommand(0);
      return;
    }
    SectorDone();
    return;
  }

  // Writing: the bytes come from memory; after terminal count the rest of
  // the field is written as zeros.
  std::vector<uint8_t> buf(size, 0x00);
  DmaResult r;
  if (DmaReady()) r = dma_.Transfer(kDmaChannel, buf.data(), want, DmaDirection::kFromMemory);
  bool overrun = r.moved < want && !r.terminal_count;
  if (overrun) std::fill(buf.begin() + std::ptrdiff_t(r.moved), buf.end(), 0x00);
  if (r.terminal_count) tc_ = true;
  if (s && t) {
    uint32_t cells = t->Cells();
    if (s->no_data) s->data_cell = cur_data_cell_;
    uint32_t old_end = s->no_data ? s->data_cell : s->DataEndCell();
    s->data = std::move(buf);
    s->no_data = false;
    s->deleted = op_ == Op::kWriteDeleted;
    s->data_crc_error = overrun || damaged_;
    uint32_t new_end = s->DataEndCell();
    d->NoteWritten(hds_, *s);
    if (new_end > old_end) t->Overwrite(old_end % cells, new_end % cells, s);  // s is gone after this
  }
  if (overrun) {
    st1_ |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
    return;
  }
  SectorDone();
}

void Fdc82077::AdvanceRegisters(bool* switched) {
  *switched = false;
  if (r_ != eot_) {
    r_ = uint8_t(r_ + 1);
    return;
  }
  if ((flags_ & kFlagMt) && hds_ == 0) {
    // Multi-track: on to side 1, sector 1 (the LSB of H is complemented).
    h_ ^= 1;
    hds_ = 1;
    r_ = 1;
    *switched = true;
    return;
  }
  c_ = uint8_t(c_ + 1);
  r_ = 1;
  if (flags_ & kFlagMt) h_ ^= 1;
}

void Fdc82077::SectorDone() {
  ++sectors_done_;
  bool at_eot = r_ == eot_;
  bool switched = false;
  if (tc_) {  // terminal count: the command ends after this sector
    AdvanceRegisters(&switched);
    EndCommand(0);
    return;
  }
  if (op_ == Op::kVerify && ec_ && sectors_done_ >= dtl_) {  // VERIFY with EC: DTL sectors
    AdvanceRegisters(&switched);
    EndCommand(0);
    return;
  }
  AdvanceRegisters(&switched);
  if (at_eot && !switched) {
    if (op_ == Op::kVerify && !ec_) {
      EndCommand(0);  // VERIFY without EC ends at EOT normally
    } else {
      st1_ |= kSt1En;  // read or written up to EOT without terminal count
      EndCommand(kSt0IcAbnormal);
    }
    return;
  }
  index_seen_ = 0;
  id_seen_ = false;
  wc_bits_ = 0;
  PlanSearch();
}

// --- FORMAT TRACK ---

void Fdc82077::FormatBegin() {
  FloppyDrive* d = Selected();
  if (!d || !d->Turning()) {
    PlanStart();
    return;
  }
  field_drive_ = d;
  field_position_ = d->Position();
  field_rate_ = rate_;
  damaged_ = false;
  fmt_start_ = clock_.Now();
  fmt_index_ = 0;
  fmt_pos_ = mfm::kPreamble;
  fmt_sectors_.clear();
  fmt_more_ = true;
  Track probe;
  probe.rate = rate_;
  probe.rpm = d->Rpm();
  fmt_cells_ = probe.Cells();
  PlanFormatSector();
}

void Fdc82077::PlanFormatSector() {
  FloppyDrive* d = field_drive_;
  Nanos end = fmt_start_ + d->Revolution();
  if (!fmt_more_ || fmt_index_ >= fmt_sc_) {
    ScheduleExec(end, Stage::kFormatEnd);
    return;
  }
  uint64_t id_cell = (fmt_pos_ + mfm::kSync) * mfm::kCellsPerByte;
  if (id_cell + uint64_t(mfm::kIdField) * mfm::kCellsPerByte > fmt_cells_) {
    // The index comes before this ID: the rest of the sectors are lost.
    fmt_more_ = false;
    ScheduleExec(end, Stage::kFormatEnd);
    return;
  }
  ScheduleExec(fmt_start_ + id_cell * d->Revolution() / fmt_cells_, Stage::kFormatSector);
}

void Fdc82077::FormatSector() {
  const uint32_t id_cell = uint32_t((fmt_pos_ + mfm::kSync) * mfm::kCellsPerByte);
  uint8_t id[4] = {fmt_last_[0], fmt_last_[1], fmt_last_[2], fmt_last_[3]};
  DmaResult r;
  if (DmaReady()) r = dma_.Transfer(kDmaChannel, id, 4, DmaDirection::kFromMemory);
  if (r.moved < 4 && !r.terminal_count) {
    // Overrun: writing stops here; what lay beyond on the track survives.
    FormatEnd(false);
    return;
  }
  for (size_t i = r.moved; i < 4; ++i) id[i] = r.moved ? id[r.moved - 1] : 0;  // the last byte stays on the bus
  if (r.terminal_count) {
    tc_ = true;
    fmt_more_ = false;  // terminal count: this is the last sector; gap 4b follows
  }
  Sector s;
  s.c = id[0];
  s.h = id[1];
  s.r = id[2];
  s.n = id[3];
  uint32_t size = fmt_n_ ? SectorSizeForCode(fmt_n_) : 128;
  s.data.assign(size, fmt_fill_);
  s.id_cell = id_cell;
  s.data_cell = s.IdEndCell() + (Gap2() + mfm::kSync) * mfm::kCellsPerByte;
  if (s.DataEndCell() > fmt_cells_) {
    // Cut off by the index.
    if (s.data_cell + mfm::kMark * mfm::kCellsPerByte > fmt_cells_)
      s.no_data = true;
    else
      s.data_crc_error = true;
  }
  fmt_sectors_.push_back(std::move(s));
  std::memcpy(fmt_last_, id, 4);
  fmt_pos_ += mfm::SectorBytes(size, fmt_gpl_, Gap2());
  ++fmt_index_;
  PlanFormatSector();
}

void Fdc82077::FormatEnd(bool complete) {
  FloppyDrive* d = field_drive_;
  uint32_t written_end = complete ? fmt_cells_ : uint32_t((fmt_pos_ + mfm::kSync) * mfm::kCellsPerByte);
  Disk* disk = d ? d->Medium() : nullptr;
  if (disk && disk->Form() == d->Form()) {
    // What survives of the old track beyond the point where writing stopped.
    std::vector<Sector> kept;
    Track* old = complete ? nullptr : d->TrackUnderHead(hds_);
    if (old && old->rate == field_rate_ && old->rpm == d->Rpm()) {
      Track copy = *old;
      copy.Overwrite(0, written_end);
      kept = std::move(copy.sectors);
    }
    Track* t = d->RecordTrack(hds_, field_rate_);
    // A drive that cannot write at this rate, or a format disturbed on the
    // way, leaves flux nobody can read.
    if (t && d->SupportsRate(field_rate_) && !damaged_) {
      t->sectors = fmt_sectors_;
      for (Sector& k : kept) t->sectors.push_back(std::move(k));
      std::sort(t->sectors.begin(), t->sectors.end(),
                [](const Sector& a, const Sector& b) { return a.id_cell < b.id_cell; });
    }
    if (d->Live() && complete && !damaged_) {
      std::vector<uint8_t> ids;
      for (const Sector& s : fmt_sectors_) ids.insert(ids.end(), {s.c, s.h, s.r, s.n});
      live_format_ = d->FormatLive(hds_, field_rate_, ids, fmt_n_, fmt_gpl_, fmt_fill_);
    }
  }
  fmt_sectors_.clear();
  c_ = fmt_last_[0];
  h_ = fmt_last_[1];
  r_ = fmt_last_[2];
  n_ = fmt_last_[3];
  if (!complete) {
    st1_ |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
  } else {
    EndCommand(0);
  }
}

void Fdc82077::EndCommand(uint8_t ic) {
  FloppyDrive* d = drives_[ds_];
  if (d && d->Live()) {
    // What the command wrote reaches the device before the result phase,
    // and the result waits for the device however the clock is paced.
    uint8_t failed = 0;
    LiveOutcome o = d->FlushLive(&failed);
    if (o == LiveOutcome::kOk) o = live_format_;
    else r_ = failed;
    ic = LiveStatus(o, ic);
    const Nanos done = exec_start_ + d->LiveTime();
    if (done > clock_.Now()) {
      live_ic_ = ic;
      ScheduleExec(done, Stage::kLiveWait);
      return;
    }
  }
  FinishCommand(ic);
}

uint8_t Fdc82077::LiveStatus(LiveOutcome o, uint8_t ic) {
  switch (o) {
    case LiveOutcome::kOk: return ic;
    case LiveOutcome::kWriteProtected: st1_ |= kSt1Nw; break;
    case LiveOutcome::kDataError:
    case LiveOutcome::kIdError: st1_ |= kSt1De; break;
    case LiveOutcome::kNotFound: st1_ |= kSt1Nd; break;
    case LiveOutcome::kNoMedium: st1_ |= kSt1Ma; break;
    // Departure from the chip: a layout the host device cannot make is
    // refused as an invalid command, after the fact, with the full result.
    case LiveOutcome::kUnsupported: return kSt0IcInvalid;
    case LiveOutcome::kFault: break;
  }
  return kSt0IcAbnormal;
}

void Fdc82077::FinishCommand(uint8_t ic) {
  CancelExec();
  SetStage(Stage::kNone);
  head_unit_ = ds_;
  head_unload_at_ = clock_.Now() + HeadUnloadTime();
  uint8_t r[7] = {St0(ic), st1_, st2_, c_, h_, r_, n_};
  op_ = Op::kNone;
  StartResult(r, 7);
  int_result_ = true;
  UpdateIrq();
}

}  // namespace machine
