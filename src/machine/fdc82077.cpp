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
    drive->SetMotor(reg_.dor & DorMotor(unit));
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
  reg_ = {};
  for (FloppyDrive* d : drives_)
    if (d) d->SetMotor(false);
  EnterReset();
}

bool Fdc82077::SameStateAs(const Fdc82077& o) const {
  return phase_ == o.phase_ && stage_ == o.stage_ && (exec_event_ != 0) == (o.exec_event_ != 0) &&
         (poll_event_ != 0) == (o.poll_event_ != 0) && line_ == o.line_ && reg_ == o.reg_ && config_ == o.config_ &&
         perp_ == o.perp_ && fifo_ == o.fifo_ && irq_ == o.irq_ && pos_ == o.pos_ && seek_ == o.seek_ &&
         exec_ == o.exec_ && search_ == o.search_ && field_ == o.field_ && format_ == o.format_;
}

void Fdc82077::EnterReset() {
  CancelExec();
  CancelSeeks();
  if (poll_event_) clock_.Cancel(poll_event_);
  poll_event_ = 0;
  SetPhase(Phase::kReset);
  SetStage(Stage::kNone);
  fifo_ = {};
  irq_ = {};
  pos_ = {};
  exec_ = {};
  search_ = {};
  field_ = {};
  format_ = {};
  // The per-drive perpendicular bits survive a software reset (they are
  // registers); GAP and WGATE do not.
  perp_ = {};
  if (!reg_.lock) config_ = {};  // LOCK keeps the CONFIGURE values across software resets
  UpdateIrq();
}

void Fdc82077::LeaveReset() {
  SetPhase(Phase::kIdle);
  if (!config_.poll_off) {
    // Every drive is taken to be not ready at reset; the first polling round
    // sees all four become ready and interrupts (four SENSE INTERRUPT STATUS
    // answers C0..C3).
    poll_event_ = clock_.ScheduleIn(kPollDelay, [this] {
      poll_event_ = 0;
      if (phase_ == Phase::kReset) return;
      for (int u = 0; u < 4; ++u) {
        irq_.pending[u] = true;
        irq_.pending_st0[u] = uint8_t(kSt0IcPolling | u);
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
      return reg_.dor;
    case kPortTdr:
      return reg_.tdr;
    case kPortMsr:
      return Msr();
    case kPortFifo:
      return ReadData();
    case kPortDir: {
      // Bits 6-0 belong to the hard-disk adapter on an AT; the controller
      // leaves them undriven, and nothing else answers here.
      FloppyDrive* d = Selected();
      const uint8_t dir = (d && d->DiskChanged()) ? kDirDiskChange : 0x00;
      if (d) d->ChangeLineRead();
      return dir;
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
      reg_.tdr = v & kTdrTapeSelect;
      break;
    case kPortDsr:
      reg_.rate = v & kRateSelect;
      reg_.precomp = (v >> kDsrPrecompShift) & kDsrPrecompMask;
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
      reg_.rate = v & kRateSelect;
      Reconsider();
      break;
    default:
      break;
  }
}

void Fdc82077::WriteDor(uint8_t v) {
  uint8_t old = reg_.dor;
  reg_.dor = v;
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
      if (reg_.nd) m |= kMsrNonDma;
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
  if (phase_ != Phase::kResult || fifo_.res_pos >= fifo_.res_len) return reg_.last_data;
  uint8_t v = fifo_.res[fifo_.res_pos++];
  reg_.last_data = v;
  if (irq_.int_result) {  // reading the first result byte clears INT
    irq_.int_result = false;
    UpdateIrq();
  }
  if (fifo_.res_pos >= fifo_.res_len) ToIdle();
  return v;
}

void Fdc82077::WriteData(uint8_t v) {
  reg_.last_data = v;
  if (phase_ == Phase::kIdle) {
    fifo_.cmd[0] = v;
    fifo_.cmd_len = 1;
    fifo_.cmd_need = CommandLength(v);
    if (fifo_.cmd_need == 0) {
      if (trace_) TraceBytes("command invalid:", fifo_.cmd.data(), 1);
      StartResult({kSt0IcInvalid});  // invalid command: one result byte, no interrupt
      return;
    }
    if (fifo_.cmd_need == 1)
      ExecuteCommand();
    else
      SetPhase(Phase::kCommand);
    return;
  }
  if (phase_ == Phase::kCommand) {
    fifo_.cmd[fifo_.cmd_len++] = v;
    if (fifo_.cmd_len >= fifo_.cmd_need) ExecuteCommand();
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
  n = std::min<int>(n, int(fifo_.res.size()));
  std::memcpy(fifo_.res.data(), bytes, size_t(n));
  fifo_.res_len = n;
  fifo_.res_pos = 0;
  fifo_.cmd_len = 0;
  if (trace_) TraceBytes("result:", fifo_.res.data(), n);
  SetPhase(n > 0 ? Phase::kResult : Phase::kIdle);
}

void Fdc82077::ToIdle() {
  SetPhase(Phase::kIdle);
  fifo_.cmd_len = fifo_.cmd_need = 0;
  fifo_.res_len = fifo_.res_pos = 0;
}

bool Fdc82077::InterruptPending() const {
  if (irq_.int_result) return true;
  for (bool p : irq_.pending)
    if (p) return true;
  return false;
}

void Fdc82077::UpdateIrq() {
  // In AT mode DOR bit 3 gates INT (and DRQ) onto the bus.
  bool line = InterruptPending() && (reg_.dor & kDorDmaGate) && phase_ != Phase::kReset;
  if (line && !line_) pic_.Raise(kIrq);
  line_ = line;
}

uint8_t Fdc82077::St0(uint8_t ic) const { return uint8_t(ic | (exec_.se ? kSt0Se : 0) | (exec_.hds ? kSt0Head : 0) | (exec_.ds & kSt0Unit)); }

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
  const uint8_t b0 = fifo_.cmd[0];
  TraceBytes(std::string("command ") + CommandName(b0) + ":", fifo_.cmd.data(), fifo_.cmd_len);
  const int unit = fifo_.cmd[1] & kUnitMask;
  switch (b0 & kCodeMask) {
    case kCmdSpecify:
      reg_.srt = fifo_.cmd[1] >> kSpecifySrtShift;
      reg_.hut = fifo_.cmd[1] & kSpecifyHutMask;
      reg_.hlt = fifo_.cmd[2] >> kSpecifyHltShift;
      reg_.nd = fifo_.cmd[2] & kSpecifyNonDma;
      ToIdle();
      break;
    case kCmdSenseDriveStatus: {
      FloppyDrive* d = Selected();
      uint8_t st3 = kSt3Ry | kSt3Ts | (fifo_.cmd[1] & (kSt3Head | kSt3Unit));
      if (d && d->WriteProtected()) st3 |= kSt3Wp;
      if (d && d->Track0()) st3 |= kSt3T0;
      StartResult({st3});
      break;
    }
    case kCmdRecalibrate:
      StartRecalibrate(unit);
      ToIdle();
      break;
    case kCmdSenseInterruptStatus: {
      int u = 0;
      while (u < 4 && !irq_.pending[u]) ++u;
      if (u == 4) {
        StartResult({kSt0IcInvalid});
        break;
      }
      irq_.pending[u] = false;
      StartResult({irq_.pending_st0[u], pos_.pcn[u]});
      UpdateIrq();
      break;
    }
    case kCmdSeek:
      if (b0 & kSeekRelative)
        StartRelativeSeek(unit, fifo_.cmd[2], b0 & kSeekInward);
      else
        StartSeekTo(unit, fifo_.cmd[2], false);
      ToIdle();
      break;
    case kCmdVersion:
      StartResult({kVersion82077});
      break;
    case kCmdPerpendicularMode:
      if (fifo_.cmd[1] & kPerpOw) reg_.perp_drives = (fifo_.cmd[1] >> kPerpDrivesShift) & kPerpDrivesMask;
      perp_.gap = fifo_.cmd[1] & kPerpGap;
      perp_.wgate = fifo_.cmd[1] & kPerpWgate;
      ToIdle();
      break;
    case kCmdConfigure:
      config_.eis = fifo_.cmd[2] & kConfigEis;
      config_.efifo = fifo_.cmd[2] & kConfigEfifo;
      config_.poll_off = fifo_.cmd[2] & kConfigPollOff;
      config_.fifothr = fifo_.cmd[2] & kConfigFifoThr;
      config_.pretrk = fifo_.cmd[3];
      ToIdle();
      break;
    case kCmdDumpreg: {
      uint8_t r[10] = {pos_.pcn[0],
                       pos_.pcn[1],
                       pos_.pcn[2],
                       pos_.pcn[3],
                       uint8_t(reg_.srt << kSpecifySrtShift | reg_.hut),
                       uint8_t(reg_.hlt << kSpecifyHltShift | (reg_.nd ? kSpecifyNonDma : 0)),
                       reg_.sc_eot,
                       uint8_t((reg_.lock ? kDumpregLock : 0) | reg_.perp_drives << kPerpDrivesShift |
                               (perp_.gap ? kPerpGap : 0) | (perp_.wgate ? kPerpWgate : 0)),
                       uint8_t((config_.eis ? kConfigEis : 0) | (config_.efifo ? kConfigEfifo : 0) |
                               (config_.poll_off ? kConfigPollOff : 0) | config_.fifothr),
                       config_.pretrk};
      StartResult(r, 10);
      break;
    }
    case kCmdLock:
      reg_.lock = b0 & kLockOn;
      StartResult({uint8_t(reg_.lock ? kLockResult : 0x00)});
      break;
    case kCmdReadId:
      if (BeginExecution(Op::kReadId)) PlanStart();
      break;
    case kCmdFormatTrack:
      format_.n = fifo_.cmd[2];
      format_.sc = fifo_.cmd[3];
      format_.gpl = fifo_.cmd[4];
      format_.fill = fifo_.cmd[5];
      reg_.sc_eot = format_.sc;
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
  return at_500k * 500000 / RateBitsPerSecond(reg_.rate);
}
// At 500 kbit/s: SRT gives 16 - SRT ms, HLT 2 ms per count (0 = 256 ms),
// HUT 16 ms per count (0 = 256 ms); 1 Mbit/s halves, 300 kbit/s multiplies
// by 5/3, 250 kbit/s doubles them.
Nanos Fdc82077::StepTime() const { return ScaleForRate(Nanos(16 - reg_.srt) * kMillisecond); }
Nanos Fdc82077::HeadLoadTime() const { return ScaleForRate(Nanos(reg_.hlt ? reg_.hlt : 128) * 2 * kMillisecond); }
Nanos Fdc82077::HeadUnloadTime() const { return ScaleForRate(Nanos(reg_.hut ? reg_.hut : 16) * 16 * kMillisecond); }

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
  bool perpendicular_1m = (perp_.gap && perp_.wgate) || (((reg_.perp_drives >> exec_.ds) & 1) && reg_.rate == kRate1000);
  return perpendicular_1m ? mfm::kGap2Perpendicular : mfm::kGap2;
}

// ---------------------------------------------------------------------------
// Drives

FloppyDrive* Fdc82077::Selected() const {
  // On the AT cable a drive answers when its select line and its motor
  // enable are both on (the adapter gates one with the other).
  int u = reg_.dor & kDorDriveSelect;
  FloppyDrive* d = drives_[u];
  if (!d || !d->Present() || !(reg_.dor & DorMotor(u))) return nullptr;
  return d;
}

void Fdc82077::DriveChanged() { Reconsider(); }

bool Fdc82077::DmaReady() const { return (reg_.dor & kDorDmaGate) && !reg_.nd && dma_.Ready(kDmaChannel); }

bool Fdc82077::Readable(FloppyDrive* d, Track** track) const {
  *track = nullptr;
  if (!d) return false;
  *track = d->TrackUnderHead(exec_.hds, reg_.rate);
  if (!*track) return false;
  // The medium is all MFM: in FM mode the controller finds no mark.
  return (exec_.flags & kFlagMfm) && d->CanRead(**track, reg_.rate);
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

Fdc82077::Seek& Fdc82077::BeginSeek(int unit) {
  Seek& s = seek_[unit];
  if (s.event) clock_.Cancel(s.event);
  s = Seek{};
  s.active = true;
  s.remaining = -1;  // not a relative seek
  s.event = clock_.ScheduleIn(0, [this, unit] { SeekStep(unit); });
  return s;
}

void Fdc82077::StartRecalibrate(int unit) {
  Seek& s = BeginSeek(unit);
  s.recalibrate = true;
  pos_.pcn[unit] = 0;  // the PCN is cleared at once, then the head is stepped out
}

void Fdc82077::StartSeekTo(int unit, uint8_t cylinder, bool implied) {
  Seek& s = BeginSeek(unit);
  s.target = cylinder;
  s.implied = implied;
}

void Fdc82077::StartRelativeSeek(int unit, uint8_t steps, bool inward) {
  Seek& s = BeginSeek(unit);
  s.remaining = steps;
  s.inward = inward;
}

void Fdc82077::SeekStep(int unit) {
  Seek& s = seek_[unit];
  s.event = 0;
  FloppyDrive* d = Selected();
  bool in;
  if (s.recalibrate) {
    if (d && d->Track0()) {
      d->Recalibrated();
      return SeekDone(unit, uint8_t(kSt0Se | unit));
    }
    if (s.pulses >= kRecalibratePulses) return SeekDone(unit, uint8_t(kSt0IcAbnormal | kSt0Se | kSt0Ec | unit));
    ++s.pulses;
    in = false;
  } else if (s.remaining >= 0) {  // relative seek
    if (s.remaining == 0) return SeekDone(unit, uint8_t(kSt0Se | unit));
    --s.remaining;
    in = s.inward;
    pos_.pcn[unit] = uint8_t(in ? pos_.pcn[unit] + 1 : pos_.pcn[unit] - 1);
  } else {
    if (pos_.pcn[unit] == s.target) return SeekDone(unit, uint8_t(kSt0Se | unit));
    in = s.target > pos_.pcn[unit];
    pos_.pcn[unit] = uint8_t(in ? pos_.pcn[unit] + 1 : pos_.pcn[unit] - 1);
  }
  Nanos next = StepTime();
  s.event = clock_.ScheduleIn(next, [this, unit] { SeekStep(unit); });
  // The pulse reaches the drive on the cable now (none if nothing is selected).
  if (d) d->Step(in);
}

void Fdc82077::SeekDone(int unit, uint8_t st0) {
  bool implied = seek_[unit].implied;
  if (trace_) {
    const uint8_t status[2] = {st0, pos_.pcn[unit]};
    TraceBytes(std::string(implied ? "implied seek" : "seek") + " end, unit " + char('0' + unit) + ", ST0 PCN:",
               status, 2);
  }
  seek_[unit] = Seek{};
  if (!implied) {
    irq_.pending[unit] = true;
    irq_.pending_st0[unit] = st0;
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

bool Fdc82077::Held(const FloppyDrive* d) const { return exec_.op != Op::kReadId && d->NotReady(); }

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
  exec_.op = op;
  exec_.flags = fifo_.cmd[0] & kFlagsMask;
  exec_.ds = fifo_.cmd[1] & kUnitMask;
  exec_.hds = (fifo_.cmd[1] >> kHeadShift) & 1;
  exec_.st1 = exec_.st2 = 0;
  exec_.se = exec_.tc = false;
  exec_.sectors_done = 0;
  exec_.head_load_pending = true;
  search_.index_seen = 0;
  search_.id_seen = search_.bad_id_seen = false;
  search_.wc_bits = 0;
  exec_.start = clock_.Now();
  exec_.live_format = LiveOutcome::kOk;
  if (drives_[exec_.ds]) drives_[exec_.ds]->BeginCommand(LiveUseOf(op));
  SetPhase(Phase::kExecution);
  if (op == Op::kWrite || op == Op::kWriteDeleted || op == Op::kFormat) {
    FloppyDrive* d = Selected();
    if (d && d->WriteProtected()) {
      exec_.st1 |= kSt1Nw;
      EndCommand(kSt0IcAbnormal);
      return false;
    }
  }
  return true;
}

void Fdc82077::StartTransfer(Op op) {
  reg_.c = fifo_.cmd[2];
  reg_.h = fifo_.cmd[3];
  reg_.r = fifo_.cmd[4];
  reg_.n = fifo_.cmd[5];
  exec_.eot = fifo_.cmd[6];
  exec_.gpl = fifo_.cmd[7];
  exec_.dtl = fifo_.cmd[8];
  exec_.ec = op == Op::kVerify && (fifo_.cmd[1] & kVerifyEc);
  reg_.sc_eot = exec_.eot;
  if (BeginExecution(op)) PlanStart();
}

void Fdc82077::PlanStart() {
  CancelExec();
  // A transfer waits while any drive is seeking (the 765 family does not
  // start a read or write then).
  if (AnySeekActive()) {
    SetStage(seek_[exec_.ds].active && seek_[exec_.ds].implied ? Stage::kImpliedSeek : Stage::kWaitSeeks);
    return;
  }
  bool uses_cylinder = exec_.op != Op::kFormat && exec_.op != Op::kReadId;
  if (uses_cylinder && config_.eis && !exec_.se && pos_.pcn[exec_.ds] != reg_.c) {
    exec_.se = true;  // implied seek: its end shows as SE in the result's ST0
    SetStage(Stage::kImpliedSeek);
    StartSeekTo(exec_.ds, reg_.c, true);
    return;
  }
  Nanos now = clock_.Now();
  if (exec_.head_load_pending) {
    exec_.head_load_pending = false;
    bool loaded = pos_.head_unit == exec_.ds && now < pos_.head_unload_at;
    exec_.head_loaded_at = now + (loaded ? 0 : HeadLoadTime());
  }
  FloppyDrive* d = Selected();
  if (!d || d->ReadyAt() == UINT64_MAX || Held(d)) {  // nothing turns: wait for a change
    SetStage(Stage::kWaitDrive);
    return;
  }
  Nanos ready = std::max(exec_.head_loaded_at, d->ReadyAt());
  if (ready > now) {
    ScheduleExec(ready, Stage::kHeadLoad);
    return;
  }
  if (exec_.op == Op::kFormat || exec_.op == Op::kReadTrack) {
    ScheduleExec(d->IndexAtOrAfter(now), Stage::kWaitIndex);
    return;
  }
  search_.index_seen = 0;
  search_.id_seen = false;
  search_.wc_bits = 0;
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
  if (index == search_.last_index) index += rev;
  Track* t = nullptr;
  int best = -1;
  Nanos best_end = UINT64_MAX;
  const bool readable = Readable(d, &t);
  if (Held(d)) {  // the fetch found the live medium gone
    SetStage(Stage::kSearchNoDrive);
    return;
  }
  if (readable) {
    // The ID that ends first is the one that starts first from now on: the
    // lowest cell at or past the head's angle, else the lowest of all in
    // the next revolution. A cell's time lies at or past the angle when
    // cell * rev >= angle * cells, which needs no division; only the
    // winner's time is worked out. (A cell lasts hundreds of nanoseconds,
    // so distinct cells never share a time.)
    const uint32_t cells = t->Cells();
    const Nanos angle = now % rev;
    int ahead = -1, first = -1;
    for (size_t i = 0; i < t->sectors.size(); ++i) {
      const Sector& s = t->sectors[i];
      if (s.IdEndCell() > cells) continue;
      const uint32_t cell = s.id_cell;
      if (first < 0 || cell < t->sectors[size_t(first)].id_cell) first = int(i);
      if (Nanos(cell) * rev >= angle * cells && (ahead < 0 || cell < t->sectors[size_t(ahead)].id_cell))
        ahead = int(i);
    }
    best = ahead >= 0 ? ahead : first;
    if (best >= 0) best_end = TimeAtCell(d, cells, now, t->sectors[size_t(best)].id_cell) + Dur(d, cells, mfm::kIdField);
  }
  if (best >= 0 && best_end <= index) {
    search_.planned_sector = best;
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
      if (!d || d != field_.drive || !d->Turning()) {
        // No more bits arrive: the controller waits for bytes that never
        // come, as a real one does, until it is reset.
        CancelExec();
        SetStage(Stage::kHung);
      } else if (d->Position() != field_.position || reg_.rate != field_.rate) {
        field_.damaged = true;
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
      OnId(search_.planned_sector);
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
      if (exec_.op == Op::kFormat) {
        FormatBegin();
      } else {  // READ TRACK starts at the index hole, which does not count
        search_.last_index = clock_.Now();
        search_.index_seen = 0;
        search_.id_seen = false;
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
      FinishCommand(exec_.live_ic);
      break;
    case Stage::kNone:
    case Stage::kHung:
      break;
  }
}

void Fdc82077::OnIndex() {
  search_.last_index = clock_.Now();
  if (++search_.index_seen < 2) {
    PlanSearch();
    return;
  }
  // Two index pulses without the sector.
  if (exec_.op == Op::kReadId) {
    exec_.st1 |= kSt1Ma;
    if (search_.bad_id_seen) exec_.st1 |= kSt1De;
  } else if (exec_.op == Op::kReadTrack && search_.id_seen) {
    exec_.st1 |= kSt1En;  // fewer sectors on the track than asked for
  } else if (!search_.id_seen) {
    exec_.st1 |= kSt1Ma;
  } else {
    exec_.st1 |= kSt1Nd;
    exec_.st2 |= search_.wc_bits;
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
  search_.id_seen = true;
  if (trace_) {
    const uint8_t id[4] = {s.c, s.h, s.r, s.n};
    TraceBytes(s.id_crc_error ? "ID (bad CRC):" : "ID:", id, 4);
  }
  if (exec_.op == Op::kReadId) {
    if (s.id_crc_error) {  // READ ID reports the first correct ID
      search_.bad_id_seen = true;
      PlanSearch();
      return;
    }
    reg_.c = s.c;
    reg_.h = s.h;
    reg_.r = s.r;
    reg_.n = s.n;
    EndCommand(0);
    return;
  }
  if (exec_.op == Op::kReadTrack) {
    // Every sector in turn, whatever its ID; a mismatch or bad CRC is noted
    // and the command goes on.
    if (!(s.c == reg_.c && s.h == reg_.h && s.r == reg_.r && s.n == reg_.n)) exec_.st1 |= kSt1Nd;
    if (s.id_crc_error) exec_.st1 |= kSt1De;
    BeginData(s, now);
    return;
  }
  bool match = s.c == reg_.c && s.h == reg_.h && s.r == reg_.r && s.n == reg_.n;
  if (!match) {
    if (s.c != reg_.c) search_.wc_bits |= uint8_t(kSt2Wc | (s.c == 0xFF ? kSt2Bc : 0));
    PlanSearch();
    return;
  }
  if (s.id_crc_error) {
    exec_.st1 |= kSt1De;  // CRC error in the ID field (ST2 DD stays 0)
    EndCommand(kSt0IcAbnormal);
    return;
  }
  BeginData(s, now);
}

void Fdc82077::BeginData(const Sector& s, Nanos id_end) {
  FloppyDrive* d = Selected();
  Track* t = d->TrackUnderHead(exec_.hds);
  uint32_t cells = t->Cells();
  field_.drive = d;
  field_.position = d->Position();
  field_.rate = reg_.rate;
  field_.damaged = false;
  field_.skip = false;
  field_.stop_after = false;
  field_.id_cell = s.id_cell;
  field_.id[0] = s.c;
  field_.id[1] = s.h;
  field_.id[2] = s.r;
  field_.id[3] = s.n;
  const bool writing = exec_.op == Op::kWrite || exec_.op == Op::kWriteDeleted;
  uint32_t data_cell;
  if (writing) {
    // The write gate opens after gap 2 whether or not a field was there.
    data_cell = s.no_data ? s.IdEndCell() + (Gap2() + mfm::kSync) * mfm::kCellsPerByte : s.data_cell;
  } else {
    data_cell = s.data_cell;
  }
  uint32_t gap = (data_cell + cells - s.IdEndCell() % cells) % cells;
  if (!writing && (s.no_data || gap > (Gap2() + mfm::kSync + kDataMarkSlack) * mfm::kCellsPerByte)) {
    if (exec_.op == Op::kReadTrack) {  // noted; the next ID is read
      exec_.st1 |= kSt1Ma;
      exec_.st2 |= kSt2Md;
      ++exec_.sectors_done;
      if (exec_.sectors_done >= exec_.eot) {
        EndCommand(kSt0IcAbnormal);
        return;
      }
      PlanSearch();
      return;
    }
    exec_.st1 |= kSt1Ma;
    exec_.st2 |= kSt2Md;
    ScheduleExec(id_end + Dur(d, cells, Gap2() + mfm::kSync + kDataMarkSlack), Stage::kDataMarkMissing);
    return;
  }
  field_.data_cell = data_cell;
  if (!writing && exec_.op != Op::kReadTrack) {
    bool want_deleted = exec_.op == Op::kReadDeleted;
    if (s.deleted != want_deleted) {
      exec_.st2 |= kSt2Cm;
      if (exec_.flags & kFlagSk)
        field_.skip = true;  // not transferred; the next sector follows
      else
        field_.stop_after = true;  // transferred, then the command ends
    }
  }
  uint32_t size = reg_.n ? SectorSizeForCode(reg_.n) : 128;
  Nanos start = id_end + gap * d->Revolution() / cells;
  field_.end = start + Dur(d, cells, mfm::kMark + size + mfm::kCrc);
  if (field_.skip || exec_.op == Op::kVerify)
    ScheduleExec(field_.end, Stage::kDataEnd);
  else
    ScheduleExec(start + Dur(d, cells, mfm::kMark + 1), Stage::kDataFirst);
}

void Fdc82077::DataFirst() {
  if (!DmaReady()) {  // the first byte found no DMA acknowledge: overrun
    exec_.st1 |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
    return;
  }
  ScheduleExec(field_.end, Stage::kDataEnd);
}

void Fdc82077::DataEnd() {
  FloppyDrive* d = field_.drive;
  Track* t = d ? d->TrackUnderHead(exec_.hds) : nullptr;
  Sector* s = nullptr;
  if (t) {
    for (Sector& x : t->sectors)
      if (x.id_cell == field_.id_cell && x.c == field_.id[0] && x.h == field_.id[1] && x.r == field_.id[2] &&
          x.n == field_.id[3]) {
        s = &x;
        break;
      }
  }
  if (!s) field_.damaged = true;
  const uint32_t size = reg_.n ? SectorSizeForCode(reg_.n) : 128;
  const size_t want = reg_.n ? size : std::min<size_t>(exec_.dtl, 128);
  const bool writing = exec_.op == Op::kWrite || exec_.op == Op::kWriteDeleted;

  if (!writing) {
    if (!field_.skip && exec_.op != Op::kVerify) {
      std::vector<uint8_t> buf(want, mfm::kGapFill);
      if (s) std::copy_n(s->data.begin(), std::min(want, s->data.size()), buf.begin());
      DmaResult r;
      if (DmaReady()) r = dma_.Transfer(kDmaChannel, buf.data(), want, DmaDirection::kToMemory);
      if (r.terminal_count) {
        exec_.tc = true;
      } else if (r.moved < want) {
        exec_.st1 |= kSt1Or;
        EndCommand(kSt0IcAbnormal);
        return;
      }
    }
    bool crc = !s || s->data_crc_error || s->data.size() != size || field_.damaged;
    if (exec_.op == Op::kReadTrack) {
      if (crc) {
        exec_.st1 |= kSt1De;
        exec_.st2 |= kSt2Dd;
      }
      ++exec_.sectors_done;
      reg_.r = uint8_t(reg_.r + 1);
      if (exec_.tc || exec_.sectors_done >= exec_.eot) {
        EndCommand((exec_.st1 | exec_.st2) ? kSt0IcAbnormal : 0);
        return;
      }
      PlanSearch();
      return;
    }
    if (crc && !field_.skip) {
      exec_.st1 |= kSt1De;
      exec_.st2 |= kSt2Dd;
      EndCommand(kSt0IcAbnormal);
      return;
    }
    if (field_.stop_after) {  // a sector with the other data mark ends the command; R is not advanced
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
  if (r.terminal_count) exec_.tc = true;
  if (s && t) {
    uint32_t cells = t->Cells();
    if (s->no_data) s->data_cell = field_.data_cell;
    uint32_t old_end = s->no_data ? s->data_cell : s->DataEndCell();
    s->data = std::move(buf);
    s->no_data = false;
    s->deleted = exec_.op == Op::kWriteDeleted;
    s->data_crc_error = overrun || field_.damaged;
    uint32_t new_end = s->DataEndCell();
    d->NoteWritten(exec_.hds, *s);
    if (new_end > old_end) t->Overwrite(old_end % cells, new_end % cells, s);  // s is gone after this
  }
  if (overrun) {
    exec_.st1 |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
    return;
  }
  SectorDone();
}

void Fdc82077::AdvanceRegisters(bool* switched) {
  *switched = false;
  if (reg_.r != exec_.eot) {
    reg_.r = uint8_t(reg_.r + 1);
    return;
  }
  if ((exec_.flags & kFlagMt) && exec_.hds == 0) {
    // Multi-track: on to side 1, sector 1 (the LSB of H is complemented).
    reg_.h ^= 1;
    exec_.hds = 1;
    reg_.r = 1;
    *switched = true;
    return;
  }
  reg_.c = uint8_t(reg_.c + 1);
  reg_.r = 1;
  if (exec_.flags & kFlagMt) reg_.h ^= 1;
}

void Fdc82077::SectorDone() {
  ++exec_.sectors_done;
  bool at_eot = reg_.r == exec_.eot;
  bool switched = false;
  if (exec_.tc) {  // terminal count: the command ends after this sector
    AdvanceRegisters(&switched);
    EndCommand(0);
    return;
  }
  if (exec_.op == Op::kVerify && exec_.ec && exec_.sectors_done >= exec_.dtl) {  // VERIFY with EC: DTL sectors
    AdvanceRegisters(&switched);
    EndCommand(0);
    return;
  }
  AdvanceRegisters(&switched);
  if (at_eot && !switched) {
    if (exec_.op == Op::kVerify && !exec_.ec) {
      EndCommand(0);  // VERIFY without EC ends at EOT normally
    } else {
      exec_.st1 |= kSt1En;  // read or written up to EOT without terminal count
      EndCommand(kSt0IcAbnormal);
    }
    return;
  }
  search_.index_seen = 0;
  search_.id_seen = false;
  search_.wc_bits = 0;
  PlanSearch();
}

// --- FORMAT TRACK ---

void Fdc82077::FormatBegin() {
  FloppyDrive* d = Selected();
  if (!d || !d->Turning()) {
    PlanStart();
    return;
  }
  field_.drive = d;
  field_.position = d->Position();
  field_.rate = reg_.rate;
  field_.damaged = false;
  format_.start = clock_.Now();
  format_.index = 0;
  format_.pos = mfm::kPreamble;
  format_.sectors.clear();
  format_.more = true;
  Track probe;
  probe.rate = reg_.rate;
  probe.rpm = d->Rpm();
  format_.cells = probe.Cells();
  PlanFormatSector();
}

void Fdc82077::PlanFormatSector() {
  FloppyDrive* d = field_.drive;
  Nanos end = format_.start + d->Revolution();
  if (!format_.more || format_.index >= format_.sc) {
    ScheduleExec(end, Stage::kFormatEnd);
    return;
  }
  uint64_t id_cell = (format_.pos + mfm::kSync) * mfm::kCellsPerByte;
  if (id_cell + uint64_t(mfm::kIdField) * mfm::kCellsPerByte > format_.cells) {
    // The index comes before this ID: the rest of the sectors are lost.
    format_.more = false;
    ScheduleExec(end, Stage::kFormatEnd);
    return;
  }
  ScheduleExec(format_.start + id_cell * d->Revolution() / format_.cells, Stage::kFormatSector);
}

void Fdc82077::FormatSector() {
  const uint32_t id_cell = uint32_t((format_.pos + mfm::kSync) * mfm::kCellsPerByte);
  uint8_t id[4] = {format_.last[0], format_.last[1], format_.last[2], format_.last[3]};
  DmaResult r;
  if (DmaReady()) r = dma_.Transfer(kDmaChannel, id, 4, DmaDirection::kFromMemory);
  if (r.moved < 4 && !r.terminal_count) {
    // Overrun: writing stops here; what lay beyond on the track survives.
    FormatEnd(false);
    return;
  }
  for (size_t i = r.moved; i < 4; ++i) id[i] = r.moved ? id[r.moved - 1] : 0;  // the last byte stays on the bus
  if (r.terminal_count) {
    exec_.tc = true;
    format_.more = false;  // terminal count: this is the last sector; gap 4b follows
  }
  Sector s;
  s.c = id[0];
  s.h = id[1];
  s.r = id[2];
  s.n = id[3];
  uint32_t size = format_.n ? SectorSizeForCode(format_.n) : 128;
  s.data.assign(size, format_.fill);
  s.id_cell = id_cell;
  s.data_cell = s.IdEndCell() + (Gap2() + mfm::kSync) * mfm::kCellsPerByte;
  if (s.DataEndCell() > format_.cells) {
    // Cut off by the index.
    if (s.data_cell + mfm::kMark * mfm::kCellsPerByte > format_.cells)
      s.no_data = true;
    else
      s.data_crc_error = true;
  }
  format_.sectors.push_back(std::move(s));
  std::memcpy(format_.last.data(), id, 4);
  format_.pos += mfm::SectorBytes(size, format_.gpl, Gap2());
  ++format_.index;
  PlanFormatSector();
}

void Fdc82077::FormatEnd(bool complete) {
  FloppyDrive* d = field_.drive;
  uint32_t written_end = complete ? format_.cells : uint32_t((format_.pos + mfm::kSync) * mfm::kCellsPerByte);
  Disk* disk = d ? d->Medium() : nullptr;
  if (disk && disk->Form() == d->Form()) {
    // What survives of the old track beyond the point where writing stopped.
    std::vector<Sector> kept;
    Track* old = complete ? nullptr : d->TrackUnderHead(exec_.hds);
    if (old && old->rate == field_.rate && old->rpm == d->Rpm()) {
      Track copy = *old;
      copy.Overwrite(0, written_end);
      kept = std::move(copy.sectors);
    }
    Track* t = d->RecordTrack(exec_.hds, field_.rate);
    // A drive that cannot write at this rate, or a format disturbed on the
    // way, leaves flux nobody can read.
    if (t && d->SupportsRate(field_.rate) && !field_.damaged) {
      t->sectors = format_.sectors;
      for (Sector& k : kept) t->sectors.push_back(std::move(k));
      std::sort(t->sectors.begin(), t->sectors.end(),
                [](const Sector& a, const Sector& b) { return a.id_cell < b.id_cell; });
    }
    if (d->Live() && complete && !field_.damaged) {
      std::vector<uint8_t> ids;
      for (const Sector& s : format_.sectors) ids.insert(ids.end(), {s.c, s.h, s.r, s.n});
      exec_.live_format = d->FormatLive(exec_.hds, field_.rate, ids, format_.n, format_.gpl, format_.fill);
    }
  }
  format_.sectors.clear();
  reg_.c = format_.last[0];
  reg_.h = format_.last[1];
  reg_.r = format_.last[2];
  reg_.n = format_.last[3];
  if (!complete) {
    exec_.st1 |= kSt1Or;
    EndCommand(kSt0IcAbnormal);
  } else {
    EndCommand(0);
  }
}

void Fdc82077::EndCommand(uint8_t ic) {
  FloppyDrive* d = drives_[exec_.ds];
  if (d && d->Live()) {
    // What the command wrote reaches the device before the result phase,
    // and the result waits for the device however the clock is paced.
    uint8_t failed = 0;
    LiveOutcome o = d->FlushLive(&failed);
    if (o == LiveOutcome::kOk) o = exec_.live_format;
    else reg_.r = failed;
    if (o == LiveOutcome::kNoMedium) {
      // The medium went away under the command: no result comes, as from
      // a drive whose disk was pulled out, until the program resets.
      Trace("the host device lost its medium");
      CancelExec();
      SetStage(Stage::kHung);
      return;
    }
    ic = LiveStatus(o, ic);
    const Nanos done = exec_.start + d->LiveTime();
    if (done > clock_.Now()) {
      exec_.live_ic = ic;
      ScheduleExec(done, Stage::kLiveWait);
      return;
    }
  }
  FinishCommand(ic);
}

uint8_t Fdc82077::LiveStatus(LiveOutcome o, uint8_t ic) {
  switch (o) {
    case LiveOutcome::kOk:
    case LiveOutcome::kDeleted: return ic;  // a mark of a read track: the sector's own status says it
    case LiveOutcome::kWriteProtected: exec_.st1 |= kSt1Nw; break;
    case LiveOutcome::kDataError:
    case LiveOutcome::kIdError: exec_.st1 |= kSt1De; break;
    case LiveOutcome::kNotFound: exec_.st1 |= kSt1Nd; break;
    // Departure from the chip: a layout the host device cannot make is
    // refused as an invalid command, after the fact, with the full result.
    case LiveOutcome::kUnsupported: return kSt0IcInvalid;
    case LiveOutcome::kNoMedium:  // no result at all (EndCommand)
    case LiveOutcome::kFault: break;
  }
  return kSt0IcAbnormal;
}

void Fdc82077::FinishCommand(uint8_t ic) {
  CancelExec();
  SetStage(Stage::kNone);
  pos_.head_unit = exec_.ds;
  pos_.head_unload_at = clock_.Now() + HeadUnloadTime();
  uint8_t r[7] = {St0(ic), exec_.st1, exec_.st2, reg_.c, reg_.h, reg_.r, reg_.n};
  exec_.op = Op::kNone;
  StartResult(r, 7);
  irq_.int_result = true;
  UpdateIrq();
}

}  // namespace machine
