// The Intel 82077AA floppy disk controller in PC/AT mode.
//
// Ports: 0x3F2 DOR (write; reads back), 0x3F3 tape drive register, 0x3F4
// MSR (read) / DSR (write), 0x3F5 data FIFO, 0x3F7 DIR (read: bit 7 disk
// change) / CCR (write: data rate in bits 1-0). The bus should map
// 0x3F2-0x3F5 and 0x3F7 to it; 0x3F6 belongs to the hard disk.
//
// Data moves only by DMA on channel 2 of the 8237, gated by DOR bit 3
// together with IRQ 6, which goes to the 8259 on a rising edge of the
// controller's INT output. Commands run in the three phases of the data
// sheet: command bytes with exact counts (MSR RQM, DIO = 0, CB), execution
// (RQM = 0; seeks and recalibrates free the controller at once and show the
// drive-busy bits instead), result bytes (RQM, DIO = 1). The execution
// phase runs through the stages of Stage (start, ID search, data field,
// format fields), each a scheduled event or a wait for a drive or seek.
//
// Trace: with TREVILON_TRACE_FDC=stderr (or a file name) every command with
// its bytes, every phase and stage change, every ID passing under the head,
// every seek end and every result is written as one line with the virtual
// time, e.g. "fdc      402.015330 ms  command READ ID: 4A 00".
//
// Everything takes its physical time, scheduled on the machine's Clock:
// step pulses at the SPECIFY step rate (scaled with the data rate), the
// drive's 400 ms spin-up and 15 ms head settle, the head-load time, the
// wait until the wanted sector's ID comes round (the spindle angle is
// virtual time modulo a revolution), and the time each field takes to pass
// under the head. A command that cannot finish (no disk, motor off) waits
// as the chip does until the program gives up and resets it.
//
// As on the AT, the drive that the controller talks to on the cable is the
// one the DOR selects with its motor enabled: the drive-select bits of a
// command only name the unit for the controller's own bookkeeping (PCN,
// status bytes), exactly as the data sheet warns.
//
// Where the data sheet leaves a point open, the model does what 765-family
// controllers are known to do:
//  - a byte written to the FIFO when the MSR does not ask for one (during
//    execution, the result phase or reset) is ignored; a read outside the
//    result phase gives the last byte that crossed the register;
//  - INT drops when the first result byte is read; SENSE INTERRUPT STATUS
//    reports one pending drive status at a time, in unit order, and INT
//    drops with the last one (so the four statuses after a reset come from
//    one interrupt);
//  - the ID comparison is on C, H, R and N; IDs that do not match are passed
//    over whatever their CRC; a bad CRC on the matching ID ends the command
//    with DE (ST2 DD clear); WC/BC are reported only together with ND;
//    READ ID returns the first ID with a good CRC;
//  - a sector with the other data mark and SK = 0 is transferred with CM set
//    and ends the command with normal termination, R not advanced;
//  - reading or writing up to EOT without terminal count ends with EN, the
//    ID bytes advanced as after a last sector;
//  - FORMAT TRACK runs from index to index: sectors that do not fit before
//    the index are lost (the DMA is not asked for their IDs), terminal count
//    ends the ID list early, an overrun stops writing where it happened;
//  - an overrun on the first byte of a write leaves the sector as it was;
//    DMA lost in the middle of a field leaves that field with a bad CRC;
//  - non-DMA execution (SPECIFY ND = 1) is not modelled: the first data byte
//    overruns. The SCAN commands and power-down are not modelled either
//    (SCAN codes answer as invalid ones).
// A command that loses its drive in the middle of a field (disk out, motor
// off) waits for bytes that never come, like the chip; only a reset (DOR
// bit 2 or DSR bit 7) frees it. So does one whose host device finds its
// medium gone (floppy_drive.h: the drive is then not ready until a
// RECALIBRATE, or a read of the set change line, shows the software knows).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/disk.h"

namespace machine {

// Registers, bits and command codes of the 82077AA, as the data sheet names
// them. The BIOS and the tests program the controller with these too.
namespace fdc {
// Ports of the primary controller on an AT.
constexpr uint16_t kPortDor = 0x3F2;   // digital output register (read and write)
constexpr uint16_t kPortTdr = 0x3F3;   // tape drive register
constexpr uint16_t kPortMsr = 0x3F4;   // main status register (read)
constexpr uint16_t kPortDsr = 0x3F4;   // data rate select register (write)
constexpr uint16_t kPortFifo = 0x3F5;  // command and result bytes
constexpr uint16_t kPortDir = 0x3F7;   // digital input register (read)
constexpr uint16_t kPortCcr = 0x3F7;   // configuration control register (write)

// DOR
constexpr uint8_t kDorDriveSelect = 0x03;  // the unit the cable selects
constexpr uint8_t kDorNotReset = 0x04;     // 0 holds the controller in reset
constexpr uint8_t kDorDmaGate = 0x08;      // DRQ and INT reach the bus
constexpr uint8_t kDorMotor0 = 0x10;       // motor enables, one a unit from bit 4
constexpr uint8_t DorMotor(int unit) { return uint8_t(kDorMotor0 << (unit & 3)); }
// TDR
constexpr uint8_t kTdrTapeSelect = 0x03;
// MSR
constexpr uint8_t kMsrDriveBusy0 = 0x01;   // D0B..D3B: unit 0-3 seeking, one bit a unit
constexpr uint8_t kMsrCommandBusy = 0x10;  // CB
constexpr uint8_t kMsrNonDma = 0x20;       // NDM: execution without DMA
constexpr uint8_t kMsrDio = 0x40;          // 1: the controller has a byte for the processor
constexpr uint8_t kMsrRqm = 0x80;          // the FIFO is ready for a byte
// DSR (the rate bits are also the CCR's)
constexpr uint8_t kRateSelect = 0x03;        // DRATE: kRate500 ... kRate1000
constexpr uint8_t kDsrPrecompShift = 2;      // PRECOMP in bits 4-2
constexpr uint8_t kDsrPrecompMask = 0x07;
constexpr uint8_t kDsrPowerDown = 0x40;
constexpr uint8_t kDsrSoftwareReset = 0x80;  // self-clearing
// DIR
constexpr uint8_t kDirDiskChange = 0x80;

// First command byte: the code in bits 4-0 and the flags above it.
constexpr uint8_t kCodeMask = 0x1F;
constexpr uint8_t kFlagMt = 0x80;   // multi-track
constexpr uint8_t kFlagMfm = 0x40;  // MFM (0: FM)
constexpr uint8_t kFlagSk = 0x20;   // skip sectors with the other data mark
constexpr uint8_t kFlagsMask = kFlagMt | kFlagMfm | kFlagSk;
constexpr uint8_t kSeekRelative = 0x80;  // SEEK: RELATIVE SEEK
constexpr uint8_t kSeekInward = 0x40;    // RELATIVE SEEK: DIR, towards higher cylinders
constexpr uint8_t kLockOn = 0x80;        // LOCK: LOCK bit of the first byte

constexpr uint8_t kCmdReadTrack = 0x02;
constexpr uint8_t kCmdSpecify = 0x03;
constexpr uint8_t kCmdSenseDriveStatus = 0x04;
constexpr uint8_t kCmdWriteData = 0x05;
constexpr uint8_t kCmdReadData = 0x06;
constexpr uint8_t kCmdRecalibrate = 0x07;
constexpr uint8_t kCmdSenseInterruptStatus = 0x08;
constexpr uint8_t kCmdWriteDeletedData = 0x09;
constexpr uint8_t kCmdReadId = 0x0A;
constexpr uint8_t kCmdReadDeletedData = 0x0C;
constexpr uint8_t kCmdFormatTrack = 0x0D;
constexpr uint8_t kCmdDumpreg = 0x0E;
constexpr uint8_t kCmdSeek = 0x0F;
constexpr uint8_t kCmdVersion = 0x10;
constexpr uint8_t kCmdScanEqual = 0x11;
constexpr uint8_t kCmdPerpendicularMode = 0x12;
constexpr uint8_t kCmdConfigure = 0x13;
constexpr uint8_t kCmdLock = 0x14;
constexpr uint8_t kCmdVerify = 0x16;
constexpr uint8_t kCmdScanLowOrEqual = 0x19;
constexpr uint8_t kCmdScanHighOrEqual = 0x1D;

// Second byte of the drive commands: HDS and DS1-0.
constexpr uint8_t kUnitMask = 0x03;
constexpr uint8_t kHeadShift = 2;
constexpr uint8_t kVerifyEc = 0x80;  // VERIFY: count DTL sectors
// SPECIFY: SRT in bits 7-4 and HUT in 3-0 of byte 1, HLT in 7-1 and ND in 0 of byte 2.
constexpr uint8_t kSpecifySrtShift = 4;
constexpr uint8_t kSpecifyHutMask = 0x0F;
constexpr uint8_t kSpecifyHltShift = 1;
constexpr uint8_t kSpecifyNonDma = 0x01;
// CONFIGURE, byte 2.
constexpr uint8_t kConfigEis = 0x40;      // implied seeks
constexpr uint8_t kConfigEfifo = 0x20;    // 1: FIFO disabled
constexpr uint8_t kConfigPollOff = 0x10;  // no drive polling
constexpr uint8_t kConfigFifoThr = 0x0F;
// PERPENDICULAR MODE, byte 1 (also DUMPREG byte 8 with LOCK in bit 7).
constexpr uint8_t kPerpOw = 0x80;  // D3-D0 are written
constexpr uint8_t kPerpDrivesShift = 2;
constexpr uint8_t kPerpDrivesMask = 0x0F;
constexpr uint8_t kPerpGap = 0x02;
constexpr uint8_t kPerpWgate = 0x01;
constexpr uint8_t kDumpregLock = 0x80;
// LOCK result byte.
constexpr uint8_t kLockResult = 0x10;
// VERSION result byte of an 82077AA (an 8272A answers 0x80, as an invalid code).
constexpr uint8_t kVersion82077 = 0x90;

// ST0
constexpr uint8_t kSt0IcNormal = 0x00;
constexpr uint8_t kSt0IcAbnormal = 0x40;
constexpr uint8_t kSt0IcInvalid = 0x80;
constexpr uint8_t kSt0IcPolling = 0xC0;  // a drive changed its ready state
constexpr uint8_t kSt0Se = 0x20;         // seek end
constexpr uint8_t kSt0Ec = 0x10;         // equipment check
constexpr uint8_t kSt0Head = 0x04;
constexpr uint8_t kSt0Unit = 0x03;
// ST1
constexpr uint8_t kSt1En = 0x80;  // end of cylinder
constexpr uint8_t kSt1De = 0x20;  // data error (CRC)
constexpr uint8_t kSt1Or = 0x10;  // overrun or underrun
constexpr uint8_t kSt1Nd = 0x04;  // no data
constexpr uint8_t kSt1Nw = 0x02;  // not writable
constexpr uint8_t kSt1Ma = 0x01;  // missing address mark
// ST2
constexpr uint8_t kSt2Cm = 0x40;  // control mark (the other data mark)
constexpr uint8_t kSt2Dd = 0x20;  // data error in the data field
constexpr uint8_t kSt2Wc = 0x10;  // wrong cylinder
constexpr uint8_t kSt2Bc = 0x02;  // bad cylinder (C = FF)
constexpr uint8_t kSt2Md = 0x01;  // missing data address mark
// ST3
constexpr uint8_t kSt3Wp = 0x40;  // write protected
constexpr uint8_t kSt3Ry = 0x20;  // ready (always 1 on the 82077AA)
constexpr uint8_t kSt3T0 = 0x10;  // track 0
constexpr uint8_t kSt3Ts = 0x08;  // two-sided (always 1 on the 82077AA)
constexpr uint8_t kSt3Head = 0x04;
constexpr uint8_t kSt3Unit = 0x03;

// The command's name for traces and messages ("READ DATA"); "invalid" for
// a code the controller refuses.
const char* CommandName(uint8_t first_byte);
}  // namespace fdc

class Dma8237;
class FloppyDrive;
class Pic8259;

class Fdc82077 : public PortDevice {
 public:
  static constexpr int kDmaChannel = 2;
  static constexpr int kIrq = 6;
  // After a reset the controller polls the four (simulated) drives and
  // interrupts once, this long after the reset ends.
  static constexpr Nanos kPollDelay = 250 * kMicrosecond;

  enum class Phase { kReset, kIdle, kCommand, kExecution, kResult };

  Fdc82077(Clock& clock, Pic8259& pic, Dma8237& dma);
  ~Fdc82077() override;
  Fdc82077(const Fdc82077&) = delete;
  Fdc82077& operator=(const Fdc82077&) = delete;

  // Connects `drive` as unit 0-3 (null: nothing on that select line). The
  // controller takes over the drive's on_change hook.
  void AttachDrive(int unit, FloppyDrive* drive);

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

  // Power-on: the RESET pin clears the DOR (controller held in reset, motors
  // off, DMA gate off) and sets every register to its defaults.
  void HardwareReset();

  // True while a command is executing and something will happen by itself
  // (a field coming round, a spin-up, a step), or a drive is stepping.
  bool Busy() const;

  // Trace of commands, phase changes and results, one line each with the
  // virtual time. The constructor sets it from TREVILON_TRACE_FDC ("stderr"
  // or a file name); an empty function turns it off.
  using TraceSink = std::function<void(const std::string& line)>;
  void SetTrace(TraceSink sink) { trace_ = std::move(sink); }

  // Whether every part of the state equals `other`'s (tests: a reset
  // leaves nothing of what went before).
  bool SameStateAs(const Fdc82077& other) const;

  // --- inspection for tests and the front end ---
  Phase CurrentPhase() const { return phase_; }
  uint8_t Msr() const;
  uint8_t Dor() const { return reg_.dor; }
  uint8_t DataRate() const { return reg_.rate; }
  uint8_t Pcn(int unit) const { return pos_.pcn[unit & 3]; }
  bool InterruptPending() const;
  // Whether drive `unit`'s motor enable bit is on (for a drive light).
  bool MotorEnabled(int unit) const { return reg_.dor & fdc::DorMotor(unit); }

 private:
  // What the executing command waits for next. Each command that touches
  // the medium runs through some of these in order: the start (seeks, head
  // load, drive ready), the search for its ID field, the data field, and
  // for FORMAT TRACK the ID fields it writes.
  enum class Stage {
    kNone,
    kWaitSeeks,        // another drive is seeking: nothing starts meanwhile
    kImpliedSeek,      // EIS: stepping to the command's cylinder
    kWaitDrive,        // no drive turns on the cable: waits for a change
    kHeadLoad,         // head load, spin-up or head settle running out
    kWaitIndex,        // FORMAT TRACK and READ TRACK start at the index hole
    kSearchNoDrive,    // the search lost its turning drive: waits for a change
    kSearchSettle,     // the search waits for the drive to be ready again
    kSearchId,         // the next ID field is passing under the head
    kSearchIndex,      // no ID field before the index hole: the hole comes next
    kDataFirst,        // first data byte of a field: DMA must answer
    kDataEnd,          // end of the data field (CRC)
    kDataMarkMissing,  // no data mark after the ID: ends when the separator gives up
    kFormatSector,     // FORMAT TRACK fetches the next ID by DMA
    kFormatEnd,        // FORMAT TRACK: gap 4b runs to the index
    kHung,             // waiting for bytes that will never come
    kLiveWait,         // the result waits until the host device has answered
  };
  static const char* StageName(Stage stage);
  static const char* PhaseName(Phase phase);
  enum class Op { kNone, kRead, kReadDeleted, kWrite, kWriteDeleted, kReadTrack, kVerify, kFormat, kReadId };

  struct Seek {
    bool active = false;
    bool recalibrate = false;
    bool implied = false;
    bool inward = false;
    uint8_t target = 0;
    int remaining = 0;  // relative seeks: pulses still to give
    int pulses = 0;     // recalibrate: pulses given
    Clock::EventId event = 0;
    bool operator==(const Seek&) const = default;
  };

  // --- registers and phases ---
  void EnterReset();
  void LeaveReset();
  void WriteDor(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadData();
  int CommandLength(uint8_t first) const;  // 0 = invalid
  void ExecuteCommand();
  void StartResult(std::initializer_list<uint8_t> bytes);
  void StartResult(const uint8_t* bytes, int n);
  void ToIdle();
  void UpdateIrq();
  uint8_t St0(uint8_t ic_bits) const;
  void Trace(const std::string& what) const;
  void TraceBytes(const std::string& what, const uint8_t* bytes, int n) const;

  // --- timing from SPECIFY, scaled with the data rate ---
  Nanos ScaleForRate(Nanos at_500k) const;
  Nanos StepTime() const;
  Nanos HeadLoadTime() const;
  Nanos HeadUnloadTime() const;

  // --- drives ---
  FloppyDrive* Selected() const;  // the drive the cable selects now, or null
  void DriveChanged();

  // --- seeks ---
  // One entry a kind of head movement; `implied` is the seek EIS makes
  // before a transfer, which ends without an interrupt.
  void StartRecalibrate(int unit);
  void StartSeekTo(int unit, uint8_t cylinder, bool implied);
  void StartRelativeSeek(int unit, uint8_t steps, bool inward);
  Seek& BeginSeek(int unit);
  void SeekStep(int unit);
  void SeekDone(int unit, uint8_t st0);
  void CancelSeeks();
  bool AnySeekActive() const;

  // --- execution ---
  // Takes the unit and flags of a drive command and enters execution; false
  // when the command has already ended (a write to a protected disk).
  bool BeginExecution(Op op);
  void StartTransfer(Op op);
  void SetStage(Stage stage);
  void SetPhase(Phase phase);
  void ScheduleExec(Nanos at, Stage stage);
  void CancelExec();
  void ExecEvent();
  void Reconsider();
  void PlanStart();
  void PlanSearch();
  void OnIndex();
  void OnId(int sector_index);
  void BeginData(const Sector& s, Nanos id_end);
  void DataFirst();
  void DataEnd();
  void SectorDone();
  void AdvanceRegisters(bool* switched_head);
  void FormatBegin();
  void PlanFormatSector();
  void FormatSector();
  void FormatEnd(bool complete);
  void EndCommand(uint8_t ic_bits);
  void FinishCommand(uint8_t ic_bits);
  static LiveUse LiveUseOf(Op op);
  // A live disk not ready after a change holds every command but READ ID.
  bool Held(const FloppyDrive* d) const;
  // Status bits for what the device made of the command; the IC to report.
  uint8_t LiveStatus(LiveOutcome outcome, uint8_t ic_bits);
  bool DmaReady() const;
  bool Readable(FloppyDrive* d, Track** track) const;
  // Times on the spindle of drive `d` for a track of `cells` cells.
  Nanos Dur(const FloppyDrive* d, uint32_t cells, uint64_t bytes) const;
  Nanos TimeAtCell(const FloppyDrive* d, uint32_t cells, Nanos t, uint32_t cell) const;
  uint32_t Gap2() const;

  Clock& clock_;
  TraceSink trace_;
  Pic8259& pic_;
  Dma8237& dma_;
  std::array<FloppyDrive*, 4> drives_{};

  // The state, grouped by what clears it. A hardware reset sets every
  // group to its start; a software reset (DOR or DSR) every group but the
  // registers, and the configuration only when it is not locked. A member
  // added to a group is reset with it.
  Phase phase_ = Phase::kReset;
  Stage stage_ = Stage::kNone;
  Clock::EventId exec_event_ = 0;
  Clock::EventId poll_event_ = 0;
  bool line_ = false;  // INT as the 8259 sees it (follows the state, UpdateIrq)

  // Registers a software reset keeps: DOR, TDR, data rate, SPECIFY, LOCK,
  // the perpendicular drive bits, and the ID registers a command leaves.
  struct Registers {
    uint8_t dor = 0, tdr = 0;
    uint8_t rate = kRate250;  // the data sheet's default after a hardware reset
    uint8_t precomp = 0;
    uint8_t last_data = 0;
    // SPECIFY values are undefined after reset; power-on leaves the slowest.
    uint8_t srt = 0, hut = 0, hlt = 0;
    bool nd = false;
    bool lock = false;
    uint8_t perp_drives = 0;  // D3-D0
    uint8_t sc_eot = 0;       // SC of the last FORMAT or EOT of the last transfer (DUMPREG)
    uint8_t c = 0, h = 0, r = 0, n = 2;
    bool operator==(const Registers&) const = default;
  } reg_;
  // CONFIGURE: kept across software resets under LOCK.
  struct Configuration {
    bool eis = false, efifo = true, poll_off = false;
    uint8_t fifothr = 0, pretrk = 0;
    bool operator==(const Configuration&) const = default;
  } config_;
  // PERPENDICULAR MODE's GAP and WGATE: cleared by every reset.
  struct Perpendicular {
    bool gap = false, wgate = false;
    bool operator==(const Perpendicular&) const = default;
  } perp_;
  // The command and result bytes.
  struct Fifo {
    std::array<uint8_t, 16> cmd{};
    int cmd_len = 0, cmd_need = 0;
    std::array<uint8_t, 16> res{};
    int res_len = 0, res_pos = 0;
    bool operator==(const Fifo&) const = default;
  } fifo_;
  struct Interrupts {
    bool int_result = false;            // result phase of an execution command
    std::array<bool, 4> pending{};      // seek / recalibrate / polling status waiting for SENSE INTERRUPT
    std::array<uint8_t, 4> pending_st0{};
    bool operator==(const Interrupts&) const = default;
  } irq_;
  // Where the heads are, and which is loaded until when.
  struct Heads {
    std::array<uint8_t, 4> pcn{};
    int head_unit = -1;
    Nanos head_unload_at = 0;
    bool operator==(const Heads&) const = default;
  } pos_;
  std::array<Seek, 4> seek_{};
  // The executing command.
  struct Command {
    Op op = Op::kNone;
    uint8_t flags = 0;  // MT, MFM, SK of the first byte
    bool ec = false;    // VERIFY: count DTL sectors instead of ending at EOT
    uint8_t ds = 0, hds = 0;
    uint8_t eot = 0, gpl = 0, dtl = 0;
    uint8_t st1 = 0, st2 = 0;
    bool se = false;  // an implied seek happened
    bool tc = false;
    bool head_load_pending = true;
    Nanos head_loaded_at = 0;
    int sectors_done = 0;
    // a live medium (live_medium.h)
    Nanos start = 0;
    LiveOutcome live_format = LiveOutcome::kOk;
    uint8_t live_ic = 0;
    bool operator==(const Command&) const = default;
  } exec_;
  // The search for an ID field.
  struct Search {
    int index_seen = 0;
    Nanos last_index = UINT64_MAX;
    bool id_seen = false;
    bool bad_id_seen = false;
    uint8_t wc_bits = 0;
    int planned_sector = -1;  // kSearchId: the sector whose ID comes
    bool operator==(const Search&) const = default;
  } search_;
  // The data field in progress.
  struct Field {
    FloppyDrive* drive = nullptr;
    uint8_t position = 0;
    uint8_t rate = 0;
    bool damaged = false;
    bool skip = false;
    bool stop_after = false;
    uint32_t id_cell = 0;
    uint32_t data_cell = 0;
    Nanos end = 0;
    std::array<uint8_t, 4> id{};
    bool operator==(const Field&) const = default;
  } field_;
  // FORMAT TRACK in progress.
  struct Format {
    uint8_t n = 2, sc = 0, gpl = 0, fill = 0;
    Nanos start = 0;
    int index = 0;
    uint64_t pos = 0;  // byte position of the next sector's sync
    uint32_t cells = 0;
    std::vector<Sector> sectors;
    bool more = true;
    std::array<uint8_t, 4> last{};
    bool operator==(const Format&) const = default;
  } format_;
};

}  // namespace machine
