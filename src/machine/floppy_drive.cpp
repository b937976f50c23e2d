#include "machine/floppy_drive.h"

#include <algorithm>

namespace machine {

FloppyDrive::FloppyDrive(Clock& clock, DriveModel model) : clock_(clock), model_(model) {
  // The carriage starts wherever it was left; a fresh machine has it at
  // track 0. The first step must not count as "settled" at time 0.
  last_step_ = 0;
}

FloppyDrive::~FloppyDrive() {
  on_change = nullptr;
  if (on_destroy) {
    auto hook = std::move(on_destroy);
    hook();
  }
}

FormFactor FloppyDrive::Form() const {
  return (model_ == DriveModel::k360 || model_ == DriveModel::k1200) ? FormFactor::k525 : FormFactor::k35;
}

uint16_t FloppyDrive::Rpm() const { return model_ == DriveModel::k1200 ? 360 : 300; }

Nanos FloppyDrive::Revolution() const { return (60 * kSecond + Rpm() / 2) / Rpm(); }

bool FloppyDrive::SupportsRate(uint8_t rate) const {
  rate &= 3;
  switch (model_) {
    case DriveModel::k360:
    case DriveModel::k720:
      return rate == kRate250;
    case DriveModel::k1200:
      return rate == kRate500 || rate == kRate300;
    case DriveModel::k1440:
      return rate == kRate500 || rate == kRate250;
    case DriveModel::k2880:
      return rate == kRate500 || rate == kRate250 || rate == kRate1000;
    case DriveModel::kNone:
      break;
  }
  return false;
}

uint8_t FloppyDrive::LastPosition() const {
  if (model_ == DriveModel::kNone) return 0;
  return model_ == DriveModel::k360 ? 41 : 83;
}

void FloppyDrive::Insert(std::unique_ptr<Disk> disk) {
  if (!Present()) return;
  if (disk_) Eject();
  disk_ = std::move(disk);
  disk_since_ = clock_.Now();
  Changed();
}

std::unique_ptr<Disk> FloppyDrive::Eject() {
  std::unique_ptr<Disk> d = std::move(disk_);
  if (d) changed_ = true;  // the door opened
  Changed();
  return d;
}

void FloppyDrive::SetMotor(bool on) {
  if (on == motor_on_) return;
  motor_on_ = on;
  if (on) motor_since_ = clock_.Now();
  Changed();
}

Nanos FloppyDrive::SpeedAt() const {
  if (!Present() || !motor_on_ || !disk_) return UINT64_MAX;
  // A disk put into a turning drive is clamped and brought up to speed too.
  return std::max(motor_since_, disk_since_) + kSpinUpTime;
}

bool FloppyDrive::Turning() const { return SpeedAt() <= clock_.Now(); }

Nanos FloppyDrive::IndexAtOrAfter(Nanos t) const {
  Nanos rev = Revolution();
  Nanos phase = t % rev;
  return phase == 0 ? t : t - phase + rev;
}

void FloppyDrive::Step(bool inward) {
  if (!Present()) return;
  if (inward) {
    if (position_ < LastPosition()) ++position_;
  } else if (position_ > 0) {
    --position_;
  }
  last_step_ = clock_.Now();
  if (disk_) changed_ = false;
  Changed();
}

Nanos FloppyDrive::ReadyAt() const {
  Nanos speed = SpeedAt();
  if (speed == UINT64_MAX) return UINT64_MAX;
  return std::max(speed, last_step_ + kSettleTime);
}

Track* FloppyDrive::TrackUnderHead(uint8_t head) {
  if (!disk_ || head > 1) return nullptr;
  return disk_->FindTrack(MediumPosition(), head);
}

bool FloppyDrive::CanRead(const Track& track, uint8_t rate) const {
  if (!disk_ || disk_->Form() != Form()) return false;
  if (!SupportsRate(rate)) return false;
  return track.ReadableAt(rate & 3, Rpm());
}

Track* FloppyDrive::RecordTrack(uint8_t head, uint8_t rate) {
  if (!disk_ || head > 1) return nullptr;
  Track t;
  t.cylinder = MediumPosition();
  t.head = head;
  t.rate = rate & 3;
  t.rpm = Rpm();
  if (WideHead()) disk_->EraseTrack(uint8_t(t.cylinder + 1), head);
  disk_->SetModified(true);
  return &disk_->PutTrack(std::move(t));
}

void FloppyDrive::NoteWritten() {
  if (disk_) disk_->SetModified(true);
}

void FloppyDrive::Changed() {
  if (on_change) on_change();
}

}  // namespace machine
