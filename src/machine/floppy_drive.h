// A diskette drive of the virtual PC: its type, spindle, head carriage and
// the lines it drives on the cable (index, track 0, write protect, disk
// change). The controller decides when the drive is selected and sends it
// step pulses; the drive knows where its head is, when its motor is up to
// speed, when the head has settled, and which recorded track lies under it.
//
// Models (DriveModel, numbered as the CMOS codes of MachineConfig::drive_type):
//   360 KB  5.25", 300 rpm, 250 kbit/s, 40 tracks with a double-width head
//   1.2 MB  5.25", 360 rpm, 500 and 300 kbit/s (300 reads 360 KB media), 80 tracks
//   720 KB  3.5",  300 rpm, 250 kbit/s
//   1.44 MB 3.5",  300 rpm, 250 and 500 kbit/s
//   2.88 MB 3.5",  300 rpm, 250, 500 and 1000 kbit/s
//   none    nothing on the cable
// A drive turns the disk only while its motor is on; the disk reaches speed
// 400 ms after the motor starts, and data can be read 15 ms after the last
// step pulse. The angle of the spindle is virtual time modulo one revolution,
// so which field comes next under the head depends on time alone. Reading at
// a data rate the drive cannot use, or a medium of the other form factor,
// finds nothing on the track.
//
// A disk whose medium is live (Disk::Live, live_medium.h) is a view of a
// host device. The drive fetches the track under the head from the device
// when a command first looks for it there, and keeps it while the head
// stays, until something is written to it or a fetch showed a fault (so a
// retry reads the medium again and a verify reads what was really
// written). Sectors written by a command are held until the controller's
// FlushLive, then go out as runs; FormatLive formats the real track.
//
// A live disk is not ready from the moment it goes in, and again from the
// moment the device finds its medium gone (taken out, changed, the drive
// unplugged), until the software has taken note of the change: a
// RECALIBRATE that finds track 0 with the disk in, or a read of the change
// line while it is set. Until then the controller's transfers and formats
// find nothing turning and wait as on an empty drive, so the program times
// out: a pass that runs on past a change writes nothing onto a disk nobody
// asked for, and reads nothing back that was not written. READ ID still
// answers (a disk prompt's probe sees the new disk turn). The seeks of a
// pass do not count, though they clear the change line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/clock.h"
#include "machine/disk.h"

namespace machine {

enum class DriveModel : uint8_t { kNone = 0, k360 = 1, k1200 = 2, k720 = 3, k1440 = 4, k2880 = 5 };

class FloppyDrive {
 public:
  static constexpr Nanos kSettleTime = 15 * kMillisecond;
  static constexpr Nanos kSpinUpTime = 400 * kMillisecond;

  FloppyDrive(Clock& clock, DriveModel model);
  ~FloppyDrive();
  FloppyDrive(const FloppyDrive&) = delete;
  FloppyDrive& operator=(const FloppyDrive&) = delete;

  // --- the drive itself ---
  DriveModel Model() const { return model_; }
  bool Present() const { return model_ != DriveModel::kNone; }
  FormFactor Form() const;
  uint16_t Rpm() const;
  Nanos Revolution() const;  // 200 ms at 300 rpm, 166.67 ms at 360 rpm
  bool SupportsRate(uint8_t rate_code) const;
  // Highest head position the carriage reaches (its mechanical stop).
  uint8_t LastPosition() const;
  // A 360 KB drive's head covers two 96 tpi positions.
  bool WideHead() const { return model_ == DriveModel::k360; }

  // --- the medium ---
  // Puts a disk in; a disk already in the drive comes out first (and is
  // dropped). An absent drive takes no disk.
  void Insert(std::unique_ptr<Disk> disk);
  // Takes the disk out (null when there is none) and sets the change line.
  std::unique_ptr<Disk> Eject();
  Disk* Medium() { return disk_.get(); }
  const Disk* Medium() const { return disk_.get(); }
  bool HasDisk() const { return disk_ != nullptr; }

  // --- spindle ---
  void SetMotor(bool on);
  bool MotorOn() const { return motor_on_; }
  // True when a disk is in, the motor is on and up to speed: the index
  // pulses and the data come by.
  bool Turning() const;
  // When the disk will be up to speed (past when it is; UINT64_MAX while the
  // motor is off or no disk is in).
  Nanos SpeedAt() const;
  // Time of the first index pulse at or after `t` (exactly `t` when the
  // spindle is at the index then).
  Nanos IndexAtOrAfter(Nanos t) const;

  // --- head ---
  uint8_t Position() const { return position_; }
  // One step pulse, towards the spindle (inward, higher cylinders) or out.
  // A pulse with a disk in clears the change line.
  void Step(bool inward);
  bool Track0() const { return Present() && position_ == 0; }
  // When data can be read after the last step (and the spin-up).
  Nanos ReadyAt() const;
  Nanos LastStepAt() const { return last_step_; }

  // --- lines ---
  bool WriteProtected() const { return disk_ && disk_->WriteProtected(); }
  bool DiskChanged() const { return Present() && changed_; }
  // The software reads the change line: set, with a disk in, it has seen
  // the change (a live disk becomes ready).
  void ChangeLineRead();
  // A RECALIBRATE ended with the head at track 0 (a live disk in becomes ready).
  void Recalibrated();

  // --- recorded data ---
  // The track under `head` at the current position, or null.
  Track* TrackUnderHead(uint8_t head);
  // The same, for a read at controller rate `rate`: a live medium is not
  // asked for a track at a rate it was not recorded at.
  Track* TrackUnderHead(uint8_t head, uint8_t rate);
  // Whether `track` can be read by this drive at controller rate `rate`.
  bool CanRead(const Track& track, uint8_t rate) const;
  // Records a new track under `head` at rate `rate` (FORMAT TRACK): the old
  // one is replaced (a wide head also wipes the neighbouring narrow track).
  // Null when there is no disk. Marks the disk modified.
  Track* RecordTrack(uint8_t head, uint8_t rate);
  // Notes that sector `s` of the track under `head` was rewritten (its data
  // and marks as they now stand).
  void NoteWritten(uint8_t head, const Sector& s);

  // --- a live medium ---
  bool Live() const { return disk_ && disk_->Live(); }
  // A live disk waiting for the software to take note of its change.
  bool NotReady() const { return disk_ && not_ready_; }
  // A controller command starts on this drive: device time counts from
  // here; tracks whose fetch showed a fault are fetched again, and so are
  // tracks written since their fetch when the command wants their data.
  void BeginCommand(LiveUse use);
  // Host time the device took since BeginCommand.
  Nanos LiveTime() const { return live_time_; }
  // Writes what the command wrote through to the device, in runs of
  // sectors; kOk when there was nothing to write. *failed is the sector
  // that failed. kNoMedium (here, from FormatLive or from a fetch) leaves
  // the disk not ready, its change line set and nothing of it kept.
  LiveOutcome FlushLive(uint8_t* failed);
  // Formats the track under `head` on the device as FORMAT TRACK laid it
  // out: `ids` C H R N per sector at controller rate `rate`.
  LiveOutcome FormatLive(uint8_t head, uint8_t rate, const std::vector<uint8_t>& ids, uint8_t size_code,
                         uint8_t gap3, uint8_t fill);

  // Called after anything that changes what the controller sees: a disk in
  // or out, the motor, a step.
  std::function<void()> on_change;
  // Called when the drive goes away, so that a controller still holding it
  // lets go (drives and controller may be destroyed in any order).
  std::function<void()> on_destroy;

 private:
  uint8_t MediumPosition() const { return WideHead() ? uint8_t(position_ * 2) : position_; }
  void Changed();
  // The medium's track at the head position, or -1 where the device has none.
  int LiveCylinder() const;
  bool WideMedium(uint8_t rate) const;
  void FetchLive(uint8_t head);
  void LiveMediumLost();
  void MakeReady();
  template <typename F>
  auto TimeLive(F&& f);

  // A track fetched at the current head position.
  struct Fetched {
    uint8_t head = 0;
    bool fault = false;    // the device failed a sector: read again by the next command
    bool unread = false;   // written, or laid out, since the device was last read
  };
  struct PendingWrite {
    uint8_t head = 0, r = 0;
    std::vector<uint8_t> data;
  };

  Clock& clock_;
  DriveModel model_;
  std::unique_ptr<Disk> disk_;
  bool motor_on_ = false;
  Nanos motor_since_ = 0;
  Nanos disk_since_ = 0;
  uint8_t position_ = 0;
  Nanos last_step_ = 0;
  bool changed_ = true;  // the line is active after power-on until a step with a disk in
  bool not_ready_ = false;  // a live disk whose change the software has not taken note of
  std::vector<Fetched> fetched_;
  std::vector<PendingWrite> pending_;
  Nanos live_time_ = 0;
  LiveUse live_use_ = LiveUse::kData;
};

}  // namespace machine
